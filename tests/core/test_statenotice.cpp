/*
 * Checks that StateNotice reports Started once when its condition begins to hold, and reports
 * Ended only after the condition has stayed false for the whole quiet time. The helper feeds each
 * (holds, time) pair to update in order and turns the results into a string of S and E. The table
 * test uses that string to cover flicker and a clock that goes backwards. The second test follows
 * said() through the same cycle.
 */
#include "core/statenotice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Say = StateNotice::Say;

// Feeds a run of (holds, seconds) and collects what is said, as S and E.
std::string sayings(const std::vector<std::pair<bool, double>>& run, double quiet = 60.0) {
    StateNotice notice(quiet);
    std::string said;
    for (const auto& [holds, now] : run) {
        const Say say = notice.update(holds, now);
        // Only Started and Ended add a letter, so an update that says nothing leaves the string
        // unchanged.
        if (say == Say::Started) said += 'S';
        if (say == Say::Ended) said += 'E';
    }
    return said;
}

}  // namespace

TEST(StateNotice, SaysAStartOnceAndTheEndOnlyAfterTheQuietTime) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, double>> run;
        const char* said;
    };
    // In "ends and stays away" the first false reading is at 1. At 60.9 only 59.9 s have passed,
    // so nothing is said, and at 61 exactly 60 s have passed, which gives E. When the clock goes
    // back, the quiet time restarts at 50, so 109 is one second short and 110 ends it.
    const std::vector<Case> cases = {
        {"never holds", {{false, 0}, {false, 100}}, ""},
        {"holds for good", {{true, 0}, {true, 1}, {true, 500}}, "S"},
        {"ends and stays away", {{true, 0}, {false, 1}, {false, 60.9}, {false, 61}, {false, 200}}, "SE"},
        {"flickers every spectrum",
         {{true, 0}, {false, 0.1}, {true, 0.2}, {false, 0.3}, {true, 0.4}, {false, 0.5}, {true, 59}, {false, 100}},
         "S"},
        {"flickers, then away for the quiet time", {{true, 0}, {false, 1}, {true, 30}, {false, 31}, {false, 91}}, "SE"},
        {"comes back after it was said to end", {{true, 0}, {false, 1}, {false, 70}, {true, 71}, {false, 72}}, "SES"},
        {"a clock that goes back restarts the quiet time", {{true, 100}, {false, 101}, {false, 50}, {false, 109}, {false, 110}},
         "SE"},
    };
    for (const Case& c : cases) EXPECT_EQ(sayings(c.run), c.said) << c.what;
}

TEST(StateNotice, SaidFollowsWhatTheOperatorWasTold) {
    StateNotice notice(10.0);
    EXPECT_FALSE(notice.said());
    notice.update(true, 0.0);
    EXPECT_TRUE(notice.said());
    // said() stays true through the quiet time. It turns false only at 11, which is 10 s after the
    // false reading at 1.
    notice.update(false, 1.0);
    EXPECT_TRUE(notice.said());
    notice.update(false, 11.0);
    EXPECT_FALSE(notice.said());
}

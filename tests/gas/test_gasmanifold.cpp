// The multi-inlet manifold: its file, block cycle, timed and batch stepping
// with the port bits they set, the valve test and the settings save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gas/gasmanifold.h"
#include "tests/gas/gastest.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Counts the places where `what` occurs; the search resumes one character after each match, so
// overlapping matches count, e.g. count("aaa", "aa") is 2.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Builds GasManifold objects from text written into the fixture's directory, on the fixture's
// board object rmm, with its clock and port recorder.
class Manifold : public BoardFixture {
protected:
    // Writes the text as kez.ini and constructs the manifold while standard output and error are
    // captured; the output goes to `out`, and the error text is handed back only when err is
    // given, otherwise it is dropped unchecked.
    std::unique_ptr<GasManifold> load(const std::string& text, std::string* err = nullptr) {
        dir.write("kez.ini", text);
        CaptureStdout();
        CaptureStderr();
        auto m = std::make_unique<GasManifold>(dir.path(), "kez.ini", nullptr, rmm.get());
        const std::string e = GetCapturedStderr();
        out = GetCapturedStdout();
        if (err != nullptr) *err = e;
        return m;
    }
    // Port A and B bits as set for card 0.
    int bits() const { return rmm->getPort(0, 'A') | rmm->getPort(0, 'B') << 8; }
    // Standard output of the most recent load; the block tests expect it to hold only the
    // initialising line.
    std::string out;
};

// The file decides the block order: one UNK block per unknown loop and one REF block when
// reference rows exist, with REF first only for START_W_REF Y or y.
TEST_F(Manifold, BlockCycleFromTheFile) {
    // One file variant: the rows added to the ports, the expected block list, the loop count and
    // the reference-first flag.
    struct Case {
        std::string extra;
        std::vector<std::string> blocks;
        int loops;
        bool ref;
    };
    // Two unknown ports and one reference port; the two unknown ports still give one UNK block per
    // loop.
    const std::string ports = "UNK 1 60 a\nUNK 2 60 b\nREF 9 30 r\n";
    // Without NUM_UNK_LOOPS the loop count is 0 and only REF remains, while an explicit 0 becomes
    // 1 loop; keys match in either case, and "yes" leaves the reference last.
    const std::vector<Case> cases = {
        {"", {"REF"}, 0, false},
        {"NUM_UNK_LOOPS 0\n", {"UNK", "REF"}, 1, false},
        {"NUM_UNK_LOOPS 3\n", {"UNK", "UNK", "UNK", "REF"}, 3, false},
        {"num_unk_loops 2\nSTART_W_REF y\n", {"REF", "UNK", "UNK"}, 2, true},
        {"NUM_UNK_LOOPS 2\nSTART_W_REF N\n", {"UNK", "UNK", "REF"}, 2, false},
        {"NUM_UNK_LOOPS 2\nSTART_W_REF yes\n", {"UNK", "UNK", "REF"}, 2, false},
    };
    // None of these files has KEZ_ENABLED, so every manifold here loads disabled.
    for (const auto& c : cases) {
        auto m = load(ports + c.extra + "RMM416_NUMBER 0\n");
        EXPECT_EQ(m->blockSequence, c.blocks) << c.extra;
        EXPECT_EQ(m->numUnkLoops, c.loops);
        EXPECT_EQ(m->startWithRef, c.ref);
        EXPECT_FALSE(m->enabled);
        EXPECT_EQ(out, "Initializing gas manifold controller.\n");
    }
    // A loop count beyond 32767 is held at 32767.
    EXPECT_EQ(load(ports + "NUM_UNK_LOOPS 50000\nRMM416_NUMBER 0\n")->numUnkLoops, 32767);
    // With no REF rows the cycle has no REF block at all.
    EXPECT_EQ(load("UNK 1 5 a\nNUM_UNK_LOOPS 2\nRMM416_NUMBER 0\n")->blockSequence,
              (std::vector<std::string>{"UNK", "UNK"}));
}

// Bad rows are reported with the file name and their line, counted from 1, and later good rows
// still load.
TEST_F(Manifold, BadRowsAreRefusedWithTheirLine) {
    std::string err;
    auto m = load(
        "UNK 0 10 zero\n"
        "UNK 17 10 seventeen\n"
        "UNK 3 x name\n"
        "UNK 3\n"
        "REF\n"
        "UNK 3 10\n"
        "REF 16 20 \"Tank   B\"\n"
        "RMM416_NUMBER 9\n"
        "NUM_UNK_LOOPS many\n"
        "OTHER 1\n"
        "KEZ_ENABLED y\n",
        &err);
    // Rows 6, 7 and 11 are taken; the other rows give seven refusals between them.
    EXPECT_EQ(count(err, "refused"), 7) << err;
    EXPECT_NE(err.find("kez.ini line 1 "), std::string::npos);
    // Card 9 is not taken, so the stated default card 0 is used.
    EXPECT_NE(err.find("no RMM416_NUMBER; using card 0"), std::string::npos);
    // Of the unknown rows only row 6 is taken: valves 0 and 17 are not, nor rows whose dwell is
    // "x" or missing; a row without a name keeps an empty one.
    EXPECT_EQ(m->unkValves, std::vector<std::int32_t>{3});
    EXPECT_EQ(m->unkNames, std::vector<std::string>{""});
    // The quoted name loses its quotes and its run of spaces shrinks to one.
    EXPECT_EQ(m->refNames, std::vector<std::string>{"Tank B"});
    // The refused "many" leaves the loop count at 0, so the cycle is the reference block alone and
    // its valve 16 is the current one.
    EXPECT_EQ(m->numUnkLoops, 0);
    EXPECT_TRUE(m->enabled);
    EXPECT_EQ(m->getStatus(), "KEZ:16 Tank B");  // loops 0: only the reference block
    EXPECT_EQ(m->getCurrValveNum(), 16);
    EXPECT_EQ(m->getCurrValveName(), "Tank B");

    // With a nameless unknown port the status still ends with the space before the name.
    auto noName = load("UNK 3 10\nNUM_UNK_LOOPS 1\nRMM416_NUMBER 0\n");
    EXPECT_EQ(noName->getCurrValveName(), "");
    EXPECT_EQ(noName->getStatus(), "KEZ:3 ");

    // No file: no ports, nothing to step, the empty answers.
    std::filesystem::remove(dir.file("kez.ini"));
    // Without a file the constructor reports it and loads no ports; its standard output is
    // discarded.
    CaptureStdout();
    CaptureStderr();
    GasManifold none(dir.path(), "kez.ini", nullptr, rmm.get());
    EXPECT_NE(GetCapturedStderr().find("Can't open gas manifold file"), std::string::npos);
    GetCapturedStdout();
    // Even when forced on, update and batch stepping find no port to open, and the queries give 0,
    // "NULL" and an empty status with every line low.
    none.enabled = true;
    none.update();
    none.updateInBatch(true);
    EXPECT_EQ(none.getCurrValveNum(), 0);
    EXPECT_EQ(none.getCurrValveName(), "NULL");
    EXPECT_EQ(none.getStatus(), "");
    EXPECT_EQ(bits(), 0);
}

// One unknown-gas port of 60 s and one reference port of 30 s, two loops,
// reference last: the unknown valve stays open about 120 s with one opening
// line, then the reference valve about 30 s, then the cycle begins again.
TEST_F(Manifold, TimedCycleSetsThePortBits) {
    // KEZ_ENABLED Y makes the manifold act from its first update.
    auto m = load("UNK 1 60 Sample\nREF 9 30 Tank\nNUM_UNK_LOOPS 2\nKEZ_ENABLED Y\nRMM416_NUMBER 0\n");
    // Each entry is the tick time at which the card 0 port bits took a new value, with that value.
    std::vector<std::pair<double, int>> changes;  // time, port bits
    int last = -1;
    CaptureStderr();
    // Update runs before the clock advances, so the first entry is stamped 0; the half-second
    // ticks set the tolerances below.
    for (double t = 0; t < 400; t += 0.5) {
        m->update();
        // last starts at -1, which no bit pattern equals, so the first reading is always recorded.
        if (bits() != last) changes.emplace_back(t, last = bits());
        clock.advance(0.5);
    }
    const std::string err = GetCapturedStderr();
    // Stopping here keeps the indexing below in range; over 400 s the bits change near 0, 120,
    // 150, 270 and 300 s.
    ASSERT_GE(changes.size(), 5u);
    EXPECT_EQ(changes[0], (std::pair<double, int>{0.0, 0x0001}));
    EXPECT_EQ(changes[1].second, 0x0100);  // valve 9: port B line 0
    // Two loops of the unknown dwell of 60 end near 120 s.
    EXPECT_NEAR(changes[1].first, 120, 1.5);
    EXPECT_EQ(changes[2].second, 0x0001);
    // 120 s of the unknown plus the reference dwell of 30 gives about 150 s.
    EXPECT_NEAR(changes[2].first, 150, 2.5);
    EXPECT_NEAR(changes[3].first - changes[2].first, 120, 2.5);
    // Across both loops of the same unknown port, one opening line for valve 1 is written before
    // valve 9 opens.
    EXPECT_EQ(count(err.substr(0, err.find("===> KEZ opening valve: 9")), "===> KEZ opening valve: 1"), 1) << err;

    // The hardware follows at the board update.
    rmm->update(0);
    // The board update copies the card's port A and B values into the recorded port bytes.
    EXPECT_EQ(ports.byteAt(0x300 + 12), rmm->getPort(0, 'A'));
    EXPECT_EQ(ports.byteAt(0x300 + 13), rmm->getPort(0, 'B'));

    // stop drops every line; restart returns the cycle to its first block with no valve open, so
    // the next update opens valve 1 again.
    m->stop();
    EXPECT_EQ(bits(), 0);
    m->restart();
    EXPECT_EQ(m->blockIdx, 0u);
    EXPECT_EQ(m->openValveNum, 0);
    CaptureStderr();
    m->update();
    GetCapturedStderr();
    EXPECT_EQ(bits(), 0x0001);

    // Disabled: nothing moves.
    m->enabled = false;
    // With enabled false, a restart and an update leave every line low.
    m->restart();
    m->update();
    EXPECT_EQ(bits(), 0);
}

TEST_F(Manifold, ValveNumbersAndBatchStepping) {
    // With a loop count of 1 and the reference last, the cycle is valves 8, 8 and 16, then 9; a
    // call with false opens the current port and a call with true closes it and moves on.
    auto m = load("UNK 8 10 a\nUNK 8 10 b\nUNK 16 10 c\nREF 9 10 r\nNUM_UNK_LOOPS 1\nKEZ_ENABLED Y\nRMM416_NUMBER 0\n");
    CaptureStderr();
    m->updateInBatch(false);
    EXPECT_EQ(bits(), 0x0080);  // valve 8: port A line 7
    m->updateInBatch(false);    // the port stays open, no new opening
    m->updateInBatch(true);
    EXPECT_EQ(bits(), 0);
    m->updateInBatch(false);  // the same valve again: opened again after the close
    EXPECT_EQ(bits(), 0x0080);
    m->updateInBatch(true);
    m->updateInBatch(false);
    EXPECT_EQ(bits(), 0x8000);  // valve 16: port B line 7
    m->updateInBatch(true);
    m->updateInBatch(false);
    EXPECT_EQ(bits(), 0x0100);
    m->updateInBatch(true);
    EXPECT_EQ(m->getCurrValveNum(), 8);  // the cycle starts again
    const std::string err = GetCapturedStderr();
    // Valve 8 opens twice because it closes between its two ports, and each of the four true calls
    // closes one valve.
    EXPECT_EQ(count(err, "===> KEZ opening valve: 8"), 2) << err;
    EXPECT_EQ(count(err, "===> KEZ closing valve: "), 4);

    // With the Kez not in control and no Dravik attached.
    m->kezInControl(false);
    EXPECT_EQ(m->getCurrValveNum(), -1);
    EXPECT_EQ(m->getStatus(), "");
}

TEST_F(Manifold, ValveTestMakesOnePassThenNormalOperation) {
    const double before = clock.monotonicSeconds();
    // TEST_VALVES Y makes the constructor switch each of the 16 valves on and off in turn before
    // normal operation.
    auto m = load("UNK 1 10 a\nNUM_UNK_LOOPS 1\nTEST_VALVES Y\nKEZ_ENABLED Y\nRMM416_NUMBER 0\n");
    EXPECT_EQ(count(out, ":ON:OFF"), 16) << out;
    EXPECT_EQ(count(out, "Bank: A"), 8);
    EXPECT_EQ(count(out, "Bank: B"), 8);
    // 48 s of virtual clock over 16 valves is 3 s per valve.
    EXPECT_DOUBLE_EQ(clock.monotonicSeconds() - before, 48.0);
    // Every line is low after the pass, and the first update then opens valve 1.
    EXPECT_EQ(bits(), 0);
    CaptureStderr();
    m->update();
    GetCapturedStderr();
    EXPECT_EQ(bits(), 1);
}

TEST_F(Manifold, SaveWritesTheFileOnlyOnChangeAndReadsBack) {
    // Card 2 is loaded so that the saved file can be checked for it.
    auto m = load("UNK 1 10 a\nTEST_VALVES Y\nKEZ_ENABLED Y\nRMM416_NUMBER 2\n");
    CaptureStderr();
    // A lone unknown valve 0 is refused, and so is a call whose dwell list is shorter than its
    // valve list; each refusal prints the message and keeps the loaded settings.
    m->saveSettings({0}, {10}, {"x"}, {}, {}, {}, 2, 1);
    m->saveSettings({1, 2}, {10}, {"x", "y"}, {}, {}, {}, 2, 1);
    EXPECT_EQ(count(GetCapturedStderr(), "Invalid KEZ config. Settings not saved."), 2);
    EXPECT_EQ(m->unkValves, std::vector<std::int32_t>{1});

    // Valid settings take effect in memory at once: the loop count stays 50000 there, and the
    // final 1 puts the reference block first.
    m->saveSettings({3, 4}, {60, 90}, {"Line \"one\"", "two  words"}, {12}, {30}, {"Tank"}, 50000, 1);
    EXPECT_EQ(m->numUnkLoops, 50000);
    EXPECT_EQ(m->blockSequence.front(), "REF");
    const std::string text = dir.read("kez.ini");
    // Fields are tab separated, and the name is wrapped in quotes with its inner quotes written as
    // they are.
    EXPECT_NE(text.find("UNK\t3\t60\t\"Line \"one\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("REF\t12\t30\t\"Tank\"\n"), std::string::npos);
    EXPECT_NE(text.find("NUM_UNK_LOOPS\t50000\n"), std::string::npos);
    EXPECT_NE(text.find("START_W_REF\tY\n"), std::string::npos);
    EXPECT_NE(text.find("KEZ_ENABLED\tY\n"), std::string::npos);
    EXPECT_NE(text.find("RMM416_NUMBER\t2\n"), std::string::npos);
    // TEST_VALVES is not written, so a reload does not repeat the valve pass.
    EXPECT_EQ(text.find("TEST_VALVES"), std::string::npos);
    // rfind from position 0 matches only at the start, so this checks that the file begins with
    // the header.
    EXPECT_EQ(text.rfind("# Gas manifold settings\n#\n# TYPE\tVALVE\tMINUTES\tNAME\n", 0), 0u);

    // Equal inodes before and after a save of the same settings show that the file was not
    // replaced.
    struct stat before{}, after{};
    ::stat(dir.file("kez.ini").c_str(), &before);
    m->saveSettings({3, 4}, {60, 90}, {"Line \"one\"", "two  words"}, {12}, {30}, {"Tank"}, 50000, 1);
    ::stat(dir.file("kez.ini").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // unchanged: not rewritten

    std::string err;
    dir.write("copy.ini", text);
    // load writes the saved text back as kez.ini and reads it; an empty error text means every
    // saved row is accepted.
    auto back = load(text, &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(back->unkValves, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(back->unkDwell, (std::vector<std::int32_t>{60, 90}));
    // The inner quotes survive the round trip, while the double space in the second name shrinks
    // to one.
    EXPECT_EQ(back->unkNames, (std::vector<std::string>{"Line \"one\"", "two words"}));
    EXPECT_EQ(back->refValves, std::vector<std::int32_t>{12});
    EXPECT_EQ(back->refNames, std::vector<std::string>{"Tank"});
    // The 50000 held in memory reads back capped at 32767.
    EXPECT_EQ(back->numUnkLoops, 32767);
    EXPECT_TRUE(back->startWithRef);
    EXPECT_TRUE(back->enabled);
    EXPECT_EQ(back->cardNumber, 2);
    EXPECT_FALSE(back->testValves);
}

// The shipped simulation file loads with nothing on standard error and gives four blocks.
TEST_F(Manifold, ExampleFileLoadsCleanly) {
    CaptureStdout();
    CaptureStderr();
    GasManifold m(std::string(VREL_SOURCE_DIR) + "/config/sim", "manifold.ini", nullptr, rmm.get());
    EXPECT_EQ(GetCapturedStderr(), "");
    GetCapturedStdout();
    EXPECT_EQ(m.blockSequence.size(), 4u);
}

}  // namespace

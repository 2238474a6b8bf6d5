// The clock and zone interface: the Gregorian day limit, the range and zone
// checks that guard every backend, the argument vectors, the default build's
// printing backend and the zone reload.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/system/systemclock.h"

namespace {

namespace fs = std::filesystem;
namespace sc = vrel::systemclock;

// daysInMonth is checked against std::chrono's last-day-of-month for every month from 1600 to
// 2500. The range covers the century rule both ways: 1700, 1800, 1900, 2100 and 2500 are not leap
// years, while 1600, 2000 and 2400 are.
TEST(SystemClock, DaysInMonthAgreesWithTheCalendarLibrary) {
    using namespace std::chrono;
    for (int y = 1600; y <= 2500; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            const year_month_day_last last{year{y}, month_day_last{month{m}}};
            // last.day() is a std::chrono::day, so it goes through unsigned to reach an int.
            // ASSERT stops at the first mismatch, and the message names that month and year.
            ASSERT_EQ(sc::daysInMonth(y, static_cast<int>(m)), static_cast<int>(static_cast<unsigned>(last.day())))
                << m << "/" << y;
        }
    }
    // A month outside 1..12 gives 0 rather than a day count, so callers can treat 0 as "no such
    // month".
    EXPECT_EQ(sc::daysInMonth(2024, 0), 0);
    EXPECT_EQ(sc::daysInMonth(2024, 13), 0);
}

// Each case pairs a date and time with whether it must pass. For example, 2100-02-29 fails because
// 2100 is divisible by 100 but not by 400, and 2000-02-29 passes because 2000 is divisible by 400.
// Hour 24, minute 60, second 60 and a negative hour are rejected, and so are the years 1969 and
// 10000.
TEST(SystemClock, DateAndTimeFieldsAreRangeChecked) {
    const std::vector<std::pair<sc::DateTime, bool>> cases = {
        {{2024, 2, 29, 23, 59, 59}, true},  {{2100, 2, 29, 0, 0, 0}, false}, {{2000, 2, 29, 0, 0, 0}, true},
        {{2025, 4, 31, 0, 0, 0}, false},    {{2025, 0, 1, 0, 0, 0}, false},  {{2025, 13, 1, 0, 0, 0}, false},
        {{2025, 1, 0, 0, 0, 0}, false},     {{2025, 1, 1, 24, 0, 0}, false}, {{2025, 1, 1, 0, 60, 0}, false},
        {{2025, 1, 1, 0, 0, 60}, false},    {{2025, 1, 1, -1, 0, 0}, false}, {{1969, 12, 31, 0, 0, 0}, false},
        {{10000, 1, 1, 0, 0, 0}, false},
    };
    for (const auto& [t, ok] : cases) {
        std::string why;
        EXPECT_EQ(sc::validDateTime(t, why), ok) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
                                                 << t.minute << ":" << t.second;
        // why must be filled exactly when the time is rejected and stay empty when it is accepted,
        // so a caller can report it without checking twice.
        EXPECT_EQ(why.empty(), ok);
    }
}

// Builds a throwaway zone tree. It holds a regular Berlin file, a directory link Alias, a file
// link CET to Berlin, a link Escape to a file outside the tree, and a sibling folder whose name
// begins with the same text as the zone root.
class ZoneRoot : public testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "vrel_zones_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of name, and the
        // returned pointer is that same buffer.
        dir_ = ::mkdtemp(name.data());
        root_ = dir_ + "/zoneinfo";
        fs::create_directories(root_ + "/Europe");
        std::ofstream(root_ + "/Europe/Berlin") << "TZif";
        std::ofstream(dir_ + "/outside") << "TZif";
        fs::create_directory_symlink(root_ + "/Europe", root_ + "/Alias");
        fs::create_symlink(root_ + "/Europe/Berlin", root_ + "/CET");
        fs::create_symlink(dir_ + "/outside", root_ + "/Escape");
        // zoneinfo-other starts with the zone root's text but lies outside it. It catches a check
        // that compares path prefixes as plain strings.
        fs::create_directories(dir_ + "/zoneinfo-other");
        std::ofstream(dir_ + "/zoneinfo-other/Zone") << "TZif";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_, root_;
};

TEST_F(ZoneRoot, OnlyRegularFilesInsideTheZoneFolderAreAccepted) {
    // Expectations use the canonical form because the temporary directory may itself sit behind
    // links.
    const std::string berlin = fs::canonical(root_ + "/Europe/Berlin").string();
    // An empty expected path means the request must be rejected. Links are followed, and they
    // count only when their target ends inside the root as a regular file, so Escape, a directory,
    // the root itself, a missing file and the sibling folder all fail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {root_ + "/Europe/Berlin", berlin},
        {root_ + "/CET", berlin},
        {root_ + "/Alias/Berlin", berlin},
        {root_ + "/Europe/../Europe/Berlin", berlin},
        {root_ + "/Escape", ""},
        {root_ + "/../outside", ""},
        {root_ + "/Europe", ""},
        {root_, ""},
        {root_ + "/Europe/Nowhere", ""},
        {dir_ + "/zoneinfo-other/Zone", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        std::string canonical, why;
        const bool ok = sc::resolveZoneFile(path, canonical, why, root_);
        EXPECT_EQ(ok, !expected.empty()) << path << ": " << why;
        // A rejection must always explain itself in why.
        if (ok) EXPECT_EQ(canonical, expected) << path;
        else EXPECT_FALSE(why.empty()) << path;
    }
}

// The recorder only sees requests that passed the zone and date checks. The escaping zone and
// 2100-02-29 leave commands empty.
TEST_F(ZoneRoot, RecorderSeesOnlyCheckedRequestsWithTheResolvedPath) {
    sc::RecordingSystemClock clock;
    clock.setZoneInfoRoot(root_);
    EXPECT_FALSE(clock.setZone(root_ + "/Escape").ok());
    EXPECT_FALSE(clock.setDateTime({2100, 2, 29, 0, 0, 0}).ok());
    EXPECT_TRUE(clock.commands.empty());

    EXPECT_TRUE(clock.setZone(root_ + "/CET").ok());
    EXPECT_TRUE(clock.setDateTime({2024, 2, 29, 7, 8, 9}).ok());
    // failProgram makes the hwclock run report status 3, which comes back as the sync's outcome
    // while the command is still recorded.
    clock.failProgram("/sbin/hwclock", 3);
    const vrel::process::Outcome hw = clock.syncHardwareClock();
    EXPECT_EQ(hw.status, 3);
    // The zone link uses the resolved Berlin file even though the request named CET. The date goes
    // out as MM/DD/YYYY HH:MM:SS, and every program runs under sudo -n.
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/sudo", "-n", "/bin/ln", "-sf", fs::canonical(root_ + "/Europe/Berlin").string(), "/etc/localtime"},
        {"/usr/bin/sudo", "-n", "/bin/date", "-s", "02/29/2024 07:08:09"},
        {"/usr/bin/sudo", "-n", "/sbin/hwclock", "--utc", "--systohc"},
    };
    EXPECT_EQ(clock.commands, expected);
}

// The printing backend writes one "would run:" line per command instead of running it. The date
// argument holds a space, so it is printed in single quotes, while the recorded vectors keep it
// unquoted.
TEST_F(ZoneRoot, PrintingBackendPrintsTheCommandLineAndRunsNothing) {
    sc::PrintingSystemClock clock;
    clock.setZoneInfoRoot(root_);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(clock.setZone(root_ + "/Europe/Berlin").ok());
    EXPECT_TRUE(clock.setDateTime({2025, 12, 31, 23, 59, 58}).ok());
    EXPECT_TRUE(clock.syncHardwareClock().ok());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string berlin = fs::canonical(root_ + "/Europe/Berlin").string();
    EXPECT_EQ(out, "would run: /usr/bin/sudo -n /bin/ln -sf " + berlin +
                       " /etc/localtime\n"
                       "would run: /usr/bin/sudo -n /bin/date -s '12/31/2025 23:59:58'\n"
                       "would run: /usr/bin/sudo -n /sbin/hwclock --utc --systohc\n");
}

// reloadLocalZone must leave TZ as it found it: a set value stays set with the same text, and an
// unset TZ stays unset.
TEST(SystemClock, ZoneReloadRestoresTheEnvironment) {
    sc::PrintingSystemClock clock;
    const char* before = std::getenv("TZ");
    // The value is copied because the pointer getenv returns may not survive the setenv and
    // unsetenv calls below.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    clock.reloadLocalZone();
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
    ::unsetenv("TZ");
    clock.reloadLocalZone();
    EXPECT_EQ(std::getenv("TZ"), nullptr);
    // Restores the caller's TZ, and tzset makes the C library re-read it for later tests.
    if (before != nullptr) ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
}

#ifdef VREL_TARGET_SYSTEM
// The instrument build runs the programs through the process runner.
class RecordingRunner final : public vrel::process::Runner {
public:
    std::vector<std::vector<std::string>> runs;
    int status = 0;
    // Records each argument vector and answers with the current status and no output. The optional
    // second argument is ignored.
    vrel::process::Outcome run(const std::vector<std::string>& argv, const std::optional<std::string>&) override {
        runs.push_back(argv);
        return vrel::process::Outcome{status, {}};
    }
};

// set(nullptr) selects the build's default backend, which here goes through the installed runner.
// No zone is set, so only date and hwclock run, and the failing hwclock status 1 is both returned
// and reported on stderr by program path.
TEST(SystemClock, InstrumentBackendRunsTheArgumentVectorsAndReportsTheStatus) {
    sc::set(nullptr);
    RecordingRunner runner;
    vrel::process::setRunner(&runner);
    EXPECT_TRUE(sc::current().setDateTime({2024, 2, 29, 1, 2, 3}).ok());
    runner.status = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sc::current().syncHardwareClock().status, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/sbin/hwclock"), std::string::npos);
    // Uninstalls the runner before the local runner goes out of scope.
    vrel::process::setRunner(nullptr);
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/sudo", "-n", "/bin/date", "-s", "02/29/2024 01:02:03"},
        {"/usr/bin/sudo", "-n", "/sbin/hwclock", "--utc", "--systohc"}};
    EXPECT_EQ(runner.runs, expected);
}
#else
// Without the instrument target, the default backend only prints the command and reports success.
TEST(SystemClock, DefaultBackendOfThisBuildOnlyPrints) {
    sc::set(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sc::current().syncHardwareClock().ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "would run: /usr/bin/sudo -n /sbin/hwclock --utc --systohc\n");
}
#endif

}  // namespace

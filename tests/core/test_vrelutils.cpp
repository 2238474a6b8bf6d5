/*
 * Tests the shared helpers: time-stamp formatting in six forms, unit conversion with its stderr
 * warning, the running dot symbol, the disk-space percentage, and the stopwatch. The VirtualTime
 * fixture installs a virtual clock through vrel::clock::set, which VRELclock and stopWatch then
 * read. TearDown uninstalls that clock so later tests get the normal clock. The stopwatch tests
 * move time only through advance or setWall, so every expected duration is exact.
 */
#include "core/vrelutils.h"

#include <gtest/gtest.h>

#include "core/stopwatch.h"
#include "core/vreltypes.h"
#include "platform/system/clock.h"

namespace {

TEST(TimeStamps, AllSixForms) {
    VRELDAQType daq{};
    // 2007-03-04 05:06:07 UTC; TZ=UTC in tests, so local and UTC forms agree.
    daq.startTime = 1172984767.0;
    const struct {
        int form;
        double t;
        const char* text;
    } cases[] = {
        {0, 0.5, "03/04/07 05:06:07.500"},  {1, 0.5, "04/03/07 05:06:07.500"},
        {2, 0.007, "03/04/07 05:06:07.007"}, {3, 60.25, "04/03/07 05:07:07.250"},
        {4, 12.3456, "    12.346"},           {5, 3725.5, "0001:02:05.500"},
        {5, 100000.0, "0027:46:40.000"},      {6, 1.0, ""},
        {-1, 1.0, ""},
    };
    // Form 4 is seconds since start, right-aligned with three decimals. Form 5 is
    // hours:minutes:seconds since start, so 3725.5 gives 1 h 2 min 5.5 s. Its hours do not wrap at
    // 24, so 100000 gives 27 h 46 min 40 s. Forms outside 0 to 5 give an empty string.
    for (const auto& c : cases) EXPECT_EQ(getTime(&daq, c.form, c.t), c.text) << c.form << " " << c.t;
}

TEST(TimeStamps, LocalFormsFollowTheZone) {
    VRELDAQType daq{};
    daq.startTime = 1172984767.0;
    // TZ is saved and put back afterwards, with tzset each time so the C library rereads it, so
    // later tests keep the same zone.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5", 1);
    tzset();
    // EST5 is five hours behind UTC. The local form 0 therefore shows 00:06:07, while form 2 stays
    // at 05:06:07.
    EXPECT_EQ(getTime(&daq, 0, 0.0), "03/04/07 00:06:07.000");
    EXPECT_EQ(getTime(&daq, 2, 0.0), "03/04/07 05:06:07.000");
    setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST(Units, ConversionTable) {
    const struct {
        const char* unit;
        double in, out;
    } cases[] = {
        {"ppb", 1.5, 1500.0},   {"PPT", 2.0, 2e6},      {"MicroSec", 3e-6, 3.0}, {"Kelvin", 20.0, 293.15},
        {"PPM", 7.0, 7.0},      {"pp_mil", 7.0, 7.0},   {"SEC", 7.0, 7.0},       {"hz", 7.0, 7.0},
        {"celsius", 7.0, 7.0},  {"TORR", 7.0, 7.0},     {"VOLTS", 7.0, 7.0},     {"BITS", 7.0, 7.0},
        {"GHZ", 7.0, 7.0},      {"POINTS", 7.0, 7.0},   {"UNDEF", 7.0, 7.0},
    };
    // Unit names match in any letter case. A ppb value is multiplied by 1000, ppt by 1e6 and
    // microseconds by 1e6, and Kelvin adds 273.15. Every other listed unit passes the value
    // through unchanged, and no known unit writes to stderr.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(unitsConv(c.unit, c.in), c.out) << c.unit;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.unit;
    }
    testing::internal::CaptureStderr();
    // An unknown unit returns its input unchanged and names the unit, upper-cased, in a warning on
    // stderr.
    EXPECT_EQ(unitsConv("furlong", 2.0), 2.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FURLONG not defined in concUnitsConv().\n");
}

TEST(RunningSymbol, AdvancesOncePerChangedTick) {
    const int ticks[] = {0, 0, 1, 1, 2, 3, 4, 5, 6};
    const char* expected[] = {" ", " ", " . ", " . ", " . . ", " . . . ", " . . . . ", " . . . . . ", " "};
    RunningSymbol symbol;
    // Repeating a tick returns the same string. Each new tick adds " ." until there are five dots,
    // and the next change goes back to a single space.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(symbol.at(ticks[i]), expected[i]) << i;
}

TEST(DiskSpace, PercentOfAvailableBlocks) {
    const int percent = getDiskSpaceAvailable("/");
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    // A path that cannot be queried gives -99 instead of a percentage.
    EXPECT_EQ(getDiskSpaceAvailable("/nonexistent/path"), -99);
}

class VirtualTime : public testing::Test {
protected:
    void SetUp() override { vrel::clock::set(&clock); }
    void TearDown() override { vrel::clock::set(nullptr); }
    vrel::clock::VirtualClock clock{1.0e9, 500.0};
};

TEST_F(VirtualTime, ClockReadsTheInstalledClock) {
    EXPECT_DOUBLE_EQ(VRELclock(), 1.0e9);
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(VRELclock(), 1.0e9 + 0.25);
}

TEST_F(VirtualTime, StopWatchCountsRunsAndTotals) {
    stopWatch w;
    EXPECT_EQ(w.currentTime(), 0.0);
    w.start();
    clock.advance(3.0);
    EXPECT_EQ(w.currentTime(), 3.0);
    w.stop();
    EXPECT_EQ(w.total, 3.0);
    EXPECT_EQ(w.currentTime(), 3.0);
    clock.advance(10.0);  // stopped: nothing accrues
    w.start();
    clock.advance(2.0);
    EXPECT_EQ(w.currentTime(), 2.0);  // the current run only
    w.stop();
    EXPECT_EQ(w.total, 5.0);
    // After reset, the total is zero and the watch is already running a new run.
    w.reset();
    EXPECT_TRUE(w.running);
    EXPECT_EQ(w.total, 0.0);
    clock.advance(1.5);
    EXPECT_EQ(w.currentTime(), 1.0);  // whole seconds
}

TEST_F(VirtualTime, StopWatchIgnoresWallClockJumps) {
    stopWatch w;
    w.start();
    // setWall moves only the wall reading. The watch still shows the 4 s that advance added.
    clock.setWall(0.0);  // the operator sets the date back
    clock.advance(4.0);
    EXPECT_EQ(w.currentTime(), 4.0);
}

TEST(Cond, StartsWithAnEmptyDescription) {
    cond c;
    EXPECT_TRUE(c.description.empty());
}

}  // namespace

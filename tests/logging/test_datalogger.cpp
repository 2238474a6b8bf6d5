// The data logger: storing values in blocks, the bounded history, the flags,
// names, units, formatters, and the statistics and series over the history.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "logging/datalogger.h"

namespace {

struct Item {
    dataFlag flag;
    double value;
};

// A logger whose history, newest first, is `items` (one value per block).
DataLogger historyOf(const std::vector<Item>& newestFirst, int capacity = 1000) {
    DataLogger logger(capacity);
    // Walks the list from its last (oldest) item to its first so that the newest value is stored
    // last. Testing `i-- > 0` before using `i` stops cleanly at zero even for an empty list, where
    // an unsigned `i >= 0` test would never end.
    for (std::size_t i = newestFirst.size(); i-- > 0;) {
        // Times rise by one per value from 101. For three items the oldest is stored at 101 and
        // the newest at 103, so each value lands at a distinct, increasing time. With the default
        // averaging count, each call completes one block.
        logger.setData(newestFirst[i].flag, 100.0 + static_cast<double>(newestFirst.size() - i), newestFirst[i].value);
    }
    return logger;
}

struct Flagged {
    // `n` is passed both ways. It goes into the logger as the window and comes back as the count
    // of values used.
    int n;
    double avg, sd, se, ci95, ci99;
};

Flagged flagged(DataLogger& logger, int window, dataFlag flag) {
    // The -1 placeholders mark outputs the call never wrote, so a missed assignment fails
    // `expectFlagged` instead of passing silently.
    Flagged f{window, -1, -1, -1, -1, -1};
    logger.getFlaggedAvg(f.n, f.avg, f.sd, f.se, f.ci95, f.ci99, flag);
    return f;
}

Flagged flagged3sigma(DataLogger& logger, int window, dataFlag flag) {
    Flagged f{window, -1, -1, -1, -1, -1};
    logger.getFlaggedAvg3sigma(f.n, f.avg, f.sd, f.se, f.ci95, f.ci99, flag);
    return f;
}

// Mean, population standard deviation and standard error of a list,
// computed directly in long double.
Flagged direct(const std::vector<double>& x) {
    long double sum = 0;
    for (double v : x) sum += v;
    const long double mean = sum / x.size();
    long double s = 0;
    for (double v : x) s += (v - mean) * (v - mean);
    // sqrt(s)/N equals the population deviation divided by sqrt(N). For {1, 3}: mean 2, s = 2,
    // deviation 1, se = sqrt(2)/2 ≈ 0.7071, and ci95 = 1.95996 × 0.7071 ≈ 1.385901.
    const double se = x.size() > 1 ? static_cast<double>(std::sqrt(s) / x.size()) : 0.0;
    return {static_cast<int>(x.size()), static_cast<double>(mean),
            x.size() > 1 ? static_cast<double>(std::sqrt(s / x.size())) : 0.0, se, 1.95996 * se, 2.57583 * se};
}

void expectFlagged(const Flagged& got, const Flagged& want) {
    EXPECT_EQ(got.n, want.n);
    // An absolute tolerance, so it is only meaningful because every value in these tests stays
    // within a few hundred.
    EXPECT_NEAR(got.avg, want.avg, 1e-12);
    EXPECT_NEAR(got.sd, want.sd, 1e-12);
    EXPECT_NEAR(got.se, want.se, 1e-12);
    EXPECT_NEAR(got.ci95, want.ci95, 1e-12);
    EXPECT_NEAR(got.ci99, want.ci99, 1e-12);
}

}  // namespace

TEST(DataLogger, BlockStatisticsTable) {
    struct Case {
        std::vector<double> values;
        double avg, sd, se;
    };
    // The three-value row gives mean 2 and squared deviations 1, 0, 1 (sum 2), so sd = sqrt(2/3)
    // and se = sqrt(2)/3. The eight-value row gives mean 5 and squared deviations summing to 32,
    // so sd = sqrt(32/8) = 2. The two-value row expects zero spread from `getStdev` and `getSE`.
    const Case cases[] = {
        {{5.0}, 5.0, 0.0, 0.0},
        {{4.0, 6.0}, 5.0, 0.0, 0.0},  // two values: no spread
        {{1.0, 2.0, 3.0}, 2.0, std::sqrt(2.0 / 3.0), std::sqrt(2.0) / 3.0},
        {{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, 5.0, 2.0, 2.0 / std::sqrt(8.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        EXPECT_DOUBLE_EQ(DataLogger::getAvg(c.values), c.avg);
        EXPECT_NEAR(DataLogger::getStdev(c.values), c.sd, 1e-15);
        EXPECT_NEAR(DataLogger::getSE(c.values), c.se, 1e-15);

        // The same figures come out of a block of that many values, with the
        // flag and time of the value that completed it.
        DataLogger logger(10);
        // Setting the count to the list length makes the whole list exactly one block.
        logger.setNumToAvg(static_cast<int>(c.values.size()));
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // Only the completing value is CAL, so the checks below show that the block takes its
            // flag from that value.
            const dataFlag flag = i + 1 == c.values.size() ? CAL : REC_SIG;
            logger.setData(flag, 1000.0 + static_cast<double>(i), c.values[i]);
        }
        EXPECT_EQ(logger.getHistoryCount(), 1);
        EXPECT_DOUBLE_EQ(logger.getNewestData(), c.avg);
        EXPECT_EQ(logger.getNewestFlag(), CAL);
        // The first value at 1000 sets the time origin. The completing value at 1000 + (n−1)
        // therefore reports n−1, for example 2 for three values.
        EXPECT_DOUBLE_EQ(logger.getNewestTime(), static_cast<double>(c.values.size() - 1));
    }
}

TEST(DataLogger, TimeOriginAndClear) {
    DataLogger first(10);
    first.setData(REC_SIG, 1000.0, 5.0);
    // Without a preset origin, the first value's own time becomes zero.
    EXPECT_EQ(first.getNewestTime(), 0.0);
    EXPECT_EQ(first.getNewestFlag(), REC_SIG);
    first.setData(REC_SIG, 1002.5, 6.0);
    EXPECT_EQ(first.getNewestTime(), 2.5);

    DataLogger preset(10);
    // A preset origin is kept: 1000 − 990 gives 10.
    preset.setT0(990.0);
    preset.setData(NORMAL, 1000.0, 1.0);
    EXPECT_EQ(preset.getNewestTime(), 10.0);

    // Clearing keeps the origin, the count and the name; the block in
    // progress goes.
    DataLogger logger(10);
    logger.setName("CO2");
    logger.setNumToAvg(2);
    logger.setData(NORMAL, 50.0, 1.0);
    logger.setData(NORMAL, 51.0, 3.0);
    logger.setData(NORMAL, 52.0, 100.0);  // pending
    logger.clearLogs();
    EXPECT_EQ(logger.getHistoryCount(), 0);
    // After clearing, the newest accessors fall back to 0 and NORMAL.
    EXPECT_EQ(logger.getNewestData(), 0.0);
    EXPECT_EQ(logger.getNewestTime(), 0.0);
    EXPECT_EQ(logger.getNewestFlag(), NORMAL);
    EXPECT_EQ(logger.getNumToAvg(), 2);
    logger.setData(NORMAL, 60.0, 4.0);
    logger.setData(NORMAL, 61.0, 6.0);
    EXPECT_EQ(logger.getHistoryCount(), 1);
    EXPECT_EQ(logger.getNewestData(), 5.0);
    // 61 − 50 = 11, so the origin survived the clear. The average of 5 rather than (100 + 4)/2
    // shows that the pending 100 was dropped.
    EXPECT_EQ(logger.getNewestTime(), 11.0);
}

TEST(DataLogger, CapacityEvictsTheOldest) {
    DataLogger logger(2);
    logger.setData(NORMAL, 0.0, 1.0);
    logger.setData(CAL, 1.0, 2.0);
    logger.setData(REC_SIG, 2.0, 3.0);
    EXPECT_EQ(logger.getHistoryCount(), 2);
    EXPECT_EQ(logger.getNewestData(), 3.0);
    // `getAvg(-1)` averages the whole held history, which is now 2 and 3.
    EXPECT_EQ(logger.getAvg(-1), 2.5);  // 1 is gone

    // Many rounds past the capacity: the history is always the newest
    // `capacity` values, newest first.
    DataLogger ring(7);
    for (int i = 0; i < 100; ++i) {
        ring.setData(REC_SIG, i, i);
        const int held = std::min(i + 1, 7);
        ASSERT_EQ(ring.getHistoryCount(), held);
        const std::vector<double> series = ring.getData(REC_SIG, 100);
        // The series excludes the oldest held entry, so at full capacity 7 it returns 6 values.
        ASSERT_EQ(series.size(), static_cast<std::size_t>(held - 1));  // the oldest is left out
        // Newest first: at round i, entry k holds the value i − k.
        for (std::size_t k = 0; k < series.size(); ++k) EXPECT_EQ(series[k], i - static_cast<double>(k));
    }

    // A capacity below 1 holds one entry.
    DataLogger tiny(0);
    tiny.setData(NORMAL, 0.0, 1.0);
    tiny.setData(NORMAL, 1.0, 2.0);
    EXPECT_EQ(tiny.getHistoryCount(), 1);
    EXPECT_EQ(tiny.getNewestData(), 2.0);
}

TEST(DataLogger, AveragingCountChanges) {
    DataLogger logger(10);
    logger.setNumToAvg(3);
    logger.setData(NORMAL, 0.0, 1.0);
    logger.setData(NORMAL, 1.0, 2.0);
    logger.setNumToAvg(3);  // same count: the two values stay
    logger.setData(NORMAL, 2.0, 3.0);
    EXPECT_EQ(logger.getHistoryCount(), 1);
    // The block is 1, 2, 3, giving 2.
    EXPECT_EQ(logger.getNewestData(), 2.0);

    logger.setData(NORMAL, 3.0, 10.0);
    logger.setData(NORMAL, 4.0, 20.0);
    // The pending 10 and 20 are discarded here, so the next block starts fresh.
    logger.setNumToAvg(4);  // new count: both dropped
    for (double v : {1.0, 1.0, 1.0}) logger.setData(NORMAL, 5.0, v);
    EXPECT_EQ(logger.getHistoryCount(), 1);
    logger.setData(NORMAL, 6.0, 5.0);
    EXPECT_EQ(logger.getHistoryCount(), 2);
    // The block 1, 1, 1, 5 gives 8/4 = 2, with no trace of 10 or 20.
    EXPECT_EQ(logger.getNewestData(), 2.0);
    EXPECT_EQ(logger.getNumToAvg(), 4);
}

TEST(DataLogger, ReadAndClearFlags) {
    DataLogger logger(10);
    logger.setNumToAvg(2);
    logger.setData(NORMAL, 0.0, 1.0);
    EXPECT_FALSE(logger.isDataReady());
    logger.setData(NORMAL, 1.0, 1.0);
    EXPECT_TRUE(logger.isDataReady());
    // The ready flag is read-and-clear: a second read without a new block returns false.
    EXPECT_FALSE(logger.isDataReady());
    logger.setData(NORMAL, 2.0, 1.0);
    logger.setData(NORMAL, 3.0, 1.0);  // completes
    // The flag follows only the latest `setData`. An incomplete call resets what the previous
    // completed block had set.
    logger.setData(NORMAL, 4.0, 1.0);  // does not: cleared
    EXPECT_FALSE(logger.isDataReady());

    struct Case {
        std::vector<dataFlag> flags;
        bool finished;
    };
    const Case cases[] = {
        {{CAL, CAL, NORMAL}, true},
        {{CAL, BOOTSTRAP, CAL, NORMAL}, true},
        {{CAL, CAL}, false},
        {{NORMAL, REC_SIG}, false},
    };
    for (const Case& c : cases) {
        DataLogger cal(10);
        cal.setNumToAvg(5);  // the flag follows raw values, not blocks
        for (dataFlag f : c.flags) cal.setData(f, 0.0, 1.0);
        EXPECT_EQ(cal.finishedACal(), c.finished);
        // Like the ready flag, it is cleared by being read.
        EXPECT_FALSE(cal.finishedACal());
    }
}

TEST(DataLogger, NamesUnitsAndFormatters) {
    DataLogger logger(1);
    logger.setName("CO2");
    logger.setUnits("PPM");
    // Names are right-aligned to 15 characters: "CO2_ppm" is 7 characters, so 8 spaces lead.
    EXPECT_EQ(logger.getName(""), "        CO2_ppm");
    EXPECT_EQ(logger.getName("_A"), "      CO2_ppm_A");
    logger.setUnits("SCCM");
    // SCCM has an empty label, so no "_" suffix is added.
    EXPECT_EQ(logger.getName(""), "            CO2");
    logger.setName("ABCDEFGHIJKLMNOPQRST");
    // Longer names are kept whole, not cut to the width.
    EXPECT_EQ(logger.getName(""), "ABCDEFGHIJKLMNOPQRST");

    struct Case {
        const char* word;
        dataLoggerUnits units;
        const char* label;
    };
    const Case cases[] = {
        {"ppm", PPM, "ppm"},        {"PPB", PPB, "ppb"},   {"Del", DEL, "del"},
        {"pp_mil", PP_MIL, ""},     {"PP-MIL", PP_MIL, ""}, {"torr", TORR, "torr"},
        {"celsius", CELSIUS, "C"},  {"MICROSECONDS", MICROSECONDS, "us"}, {"sccm", SCCM, ""},
        {"volts", VOLTS, ""},       {"v", VOLTS, ""},      {"GHz", GHZ, "ghz"},
        {"points", POINTS, ""},     {"undef", UNDEF, ""},  {"u", UNDEF, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(DataLogger::getDataLoggerUnits(c.word), c.units);
        logger.setUnits(c.word);
        EXPECT_EQ(logger.getUnits(), c.label);
    }

    testing::internal::CaptureStderr();
    EXPECT_EQ(DataLogger::getDataLoggerUnits("furlongs"), UNDEF);
    // The unknown word is reported upper-cased, on stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in getDataLoggerUnits():FURLONGS\n");

    EXPECT_EQ(DataLogger::toString(3.14159, false, 2, 8), "    3.14");
    EXPECT_EQ(DataLogger::toString(12345.678, true, 3, 0), "1.235e+04");
    // Precision 0 falls back to six fractional digits. Width 0 adds no padding.
    EXPECT_EQ(DataLogger::toString(0.5, false, 0, 0), "0.500000");
    EXPECT_EQ(DataLogger::toString(-1.5e-300, true, 1, 0), "-1.5e-300");
    EXPECT_EQ(DataLogger::toString(42, 5), "   42");
    EXPECT_EQ(DataLogger::toString(-42, 0), "-42");
    // The string overload pads on the left and never truncates (next line).
    EXPECT_EQ(DataLogger::toString(std::string("abc"), 5), "  abc");
    EXPECT_EQ(DataLogger::toString(std::string("abcdef"), 3), "abcdef");
}

TEST(DataLoggerStatistics, FlaggedAverageOfTheNewestRun) {
    // Newest first.
    DataLogger logger = historyOf({{NORMAL, 9}, {REC_SIG, 1}, {REC_SIG, 3}, {CAL, 7}, {REC_SIG, 5}});

    struct Case {
        int window;
        dataFlag flag;
        std::vector<double> run;
    };
    // The window counts entries from the newest, including skipped entries of other flags. That is
    // why window 2 reaches only the value 1.
    const Case cases[] = {
        {-1, REC_SIG, {1, 3}},  // 9 skipped, stops at the CAL entry
        {50, REC_SIG, {1, 3}},
        {2, REC_SIG, {1}},      // the window holds 9 and 1
        {1, REC_SIG, {}},       // only the NORMAL entry
        {-1, CAL, {7}},
        {-1, NORMAL, {9}},
        {-1, BOOTSTRAP, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " flag " << c.flag);
        // An empty run is expected to report n = 0 with every figure 0.
        expectFlagged(flagged(logger, c.window, c.flag), c.run.empty() ? Flagged{0, 0, 0, 0, 0, 0} : direct(c.run));
    }
    // The figures of the first case, worked by hand.
    const Flagged f = flagged(logger, -1, REC_SIG);
    EXPECT_NEAR(f.se, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(f.ci95, 1.385901, 1e-6);
    EXPECT_NEAR(f.ci99, 1.821387, 1e-6);

    // `getAvg` ignores flags: (9 + 1 + 3)/3 = 13/3.
    EXPECT_NEAR(logger.getAvg(3), 13.0 / 3.0, 1e-12);
    // A window larger than the history averages all five: 25/5 = 5.
    EXPECT_EQ(logger.getAvg(50), 5.0);
    EXPECT_EQ(logger.getAvg(0), 0.0);
    // An empty logger averages to 0.
    EXPECT_EQ(DataLogger(5).getAvg(3), 0.0);
}

TEST(DataLoggerStatistics, FlaggedAverageOverARandomMixedHistory) {
    std::mt19937 random(17);
    std::uniform_real_distribution<double> value(-50.0, 50.0);
    std::uniform_int_distribution<int> flag(0, 3);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Item> items(30);
        // About a quarter of the entries get flag value 0 and the rest flag value 3.
        for (Item& it : items) it = {static_cast<dataFlag>(flag(random) == 0 ? 0 : 3), value(random)};
        DataLogger logger = historyOf(items);
        for (int window : {-1, 1, 5, 17, 30, 31}) {
            // The run by its definition: skip other flags, take REC_SIG
            // entries until the next other flag, inside the window.
            const std::size_t w = window < 0 || window > 30 ? 30 : static_cast<std::size_t>(window);
            std::vector<double> run;
            std::size_t i = 0;
            while (i < w && items[i].flag != REC_SIG) ++i;
            while (i < w && items[i].flag == REC_SIG) run.push_back(items[i++].value);
            SCOPED_TRACE(testing::Message() << "trial " << trial << " window " << window);
            expectFlagged(flagged(logger, window, REC_SIG), run.empty() ? Flagged{0, 0, 0, 0, 0, 0} : direct(run));
        }
    }
}

TEST(DataLoggerStatistics, ThreeSigmaPasses) {
    // Eleven CAL entries 1..11: the three passes keep 4..8, then 5..7 twice.
    std::vector<Item> items;
    for (int v = 11; v >= 1; --v) items.push_back({CAL, static_cast<double>(v)});
    DataLogger logger = historyOf(items);
    testing::internal::CaptureStdout();
    const Flagged f = flagged3sigma(logger, -1, CAL);
    const std::string printed = testing::internal::GetCapturedStdout();
    // n stays 11, the run length, while the other figures come from the last kept set {5, 6, 7}:
    // ci95 = 1.95996 × 0.4714 ≈ 0.9239.
    expectFlagged(f, {11, 6.0, direct({5, 6, 7}).sd, direct({5, 6, 7}).se, direct({5, 6, 7}).ci95,
                      direct({5, 6, 7}).ci99});
    EXPECT_NEAR(f.ci95, 0.923934, 1e-6);
    EXPECT_NEAR(f.ci99, 1.214258, 1e-6);
    EXPECT_EQ(printed,
              " avg=  6  stdev=  3.16228\n"
              "cycle= 0  cnt=  5 avg=  6 stdev= 1.41421\n"
              "cycle= 1  cnt=  3 avg=  6 stdev= 0.816497\n"
              "cycle= 2  cnt=  3 avg=  6 stdev= 0.816497\n");

    // No passes: a run of ten, a run without spread, a REC_SIG run. One line each.
    std::vector<Item> ten(items.begin() + 1, items.end());
    std::vector<Item> flat(12, {CAL, 4.0});
    std::vector<Item> rec;
    for (const Item& it : items) rec.push_back({REC_SIG, it.value});
    // In each of these cases the figures equal those of the whole run, and only the summary line
    // is printed.
    for (const auto* history : {&ten, &flat, &rec}) {
        DataLogger l = historyOf(*history);
        const dataFlag flag = history->front().flag;
        std::vector<double> values;
        for (const Item& it : *history) values.push_back(it.value);
        testing::internal::CaptureStdout();
        expectFlagged(flagged3sigma(l, -1, flag), direct(values));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }

    // An empty run prints nothing.
    DataLogger none = historyOf({{REC_SIG, 1.0}});
    testing::internal::CaptureStdout();
    expectFlagged(flagged3sigma(none, -1, CAL), {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DataLoggerStatistics, ThreeSigmaReachesOlderRunsAndSurvivesAnEmptyPass) {
    // A newer CAL run of 11 around 10, NORMAL entries, then an older CAL run
    // with one value close to 10 and one far away.
    std::vector<Item> items;
    const double newer[] = {9.0, 11.0, 9.5, 10.5, 10.0, 9.8, 10.2, 9.9, 10.1, 10.0, 10.0};
    for (double v : newer) items.push_back({CAL, v});
    items.push_back({NORMAL, 10.0});
    items.push_back({CAL, 10.05});
    items.push_back({CAL, 50.0});
    DataLogger logger = historyOf(items);

    // Independent passes over the window.
    std::vector<double> run(std::begin(newer), std::end(newer));
    Flagged want = direct(run);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> kept;
        for (const Item& it : items) {
            // The reference filter takes every CAL entry in the window, not only the newest run.
            // So the older 10.05 can join while 50 is rejected, and the strict less-than matters.
            if (it.flag == CAL && std::fabs(it.value - want.avg) < 3.0 * want.se) kept.push_back(it.value);
        }
        want = direct(kept);
    }
    testing::internal::CaptureStdout();
    const Flagged got = flagged3sigma(logger, -1, CAL);
    testing::internal::GetCapturedStdout();
    want.n = 11;  // the run length, not the kept count
    expectFlagged(got, want);

    // Pass 0 keeps equal values only (no spread left), so pass 1 keeps
    // nothing: n = 0 and zeros, no division by zero.
    std::vector<Item> spiky(11, {CAL, 5.0});
    // One spike among ten 5s: mean ≈ 95.45 and 3se ≈ 259, so pass 0 keeps only the ten 5s. Their
    // se is 0, and |5 − 5| < 0 is false, so pass 1 keeps nothing.
    spiky[0].value = 1000.0;
    DataLogger empty = historyOf(spiky);
    testing::internal::CaptureStdout();
    const Flagged e = flagged3sigma(empty, -1, CAL);
    const std::string out = testing::internal::GetCapturedStdout();
    expectFlagged(e, {0, 0, 0, 0, 0, 0});
    EXPECT_NE(out.find("cycle= 1  cnt=  0"), std::string::npos) << out;
}

TEST(DataLoggerSeries, DataAndTime) {
    DataLogger logger = historyOf({{NORMAL, 9}, {REC_SIG, 1}, {REC_SIG, 3}, {CAL, 7}, {REC_SIG, 5}});
    // The series skips the newer NORMAL 9 and stops at the CAL 7, newest first.
    EXPECT_EQ(logger.getData(REC_SIG, 10), (std::vector<double>{1, 3}));
    EXPECT_EQ(logger.getData(REC_SIG, 1), (std::vector<double>{1}));
    EXPECT_EQ(logger.getData(REC_SIG, 0), (std::vector<double>{1}));  // below 1 acts as 1
    EXPECT_EQ(logger.getData(CAL, 10), (std::vector<double>{7}));
    // A REC_SIG entry that is the oldest is never part of a series.
    EXPECT_TRUE(historyOf({{NORMAL, 1}, {REC_SIG, 2}}).getData(REC_SIG, 10).empty());
    EXPECT_EQ(historyOf({{REC_SIG, 1}, {REC_SIG, 2}, {REC_SIG, 3}}).getData(REC_SIG, 10),
              (std::vector<double>{1, 2}));
    // An empty logger yields one zero rather than an empty series.
    EXPECT_EQ(DataLogger(5).getData(REC_SIG, 10), (std::vector<double>{0.0}));
    EXPECT_TRUE(historyOf({{REC_SIG, 1}}).getData(REC_SIG, 10).empty());

    // Times 0, 10, 20, 30 (oldest first).
    DataLogger timed(10);
    for (int t : {0, 10, 20, 30}) timed.setData(REC_SIG, 500.0 + t, 1.0);
    // Newest first with the oldest entry excluded. With `true`, each time is measured from the
    // oldest returned time (10), giving 20, 10, 0.
    EXPECT_EQ(timed.getTime(REC_SIG, false, 10), (std::vector<double>{30, 20, 10}));
    EXPECT_EQ(timed.getTime(REC_SIG, true, 10), (std::vector<double>{20, 10, 0}));
    EXPECT_EQ(DataLogger(5).getTime(REC_SIG, true, 10), (std::vector<double>{0.0}));
    EXPECT_TRUE(historyOf({{REC_SIG, 1}}).getTime(REC_SIG, true, 10).empty());
}

TEST(DataLoggerSeries, MovingAndRunningAverages) {
    // Series 4, 2, 6 newest first (a fourth, oldest entry is left out).
    DataLogger logger = historyOf({{REC_SIG, 4}, {REC_SIG, 2}, {REC_SIG, 6}, {REC_SIG, 100}});
    // The window reaches toward older values and shrinks at the end: (4 + 2)/2 = 3, (2 + 6)/2 = 4,
    // then 6 alone.
    EXPECT_EQ(logger.getMovingAvgData(2, REC_SIG), (std::vector<double>{3, 4, 6}));
    // Each entry averages itself and everything older: (4 + 2 + 6)/3 = 4, (2 + 6)/2 = 4, then 6.
    EXPECT_EQ(logger.getRunningAvgData(REC_SIG), (std::vector<double>{4, 4, 6}));
    EXPECT_TRUE(historyOf({{REC_SIG, 1}}).getMovingAvgData(2, REC_SIG).empty());
    EXPECT_TRUE(historyOf({{REC_SIG, 1}}).getRunningAvgData(REC_SIG).empty());

    // A long random series against averages taken window by window, limited
    // to the newest 1000 values.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(0.0, 10.0);
    std::vector<Item> items(1200);
    for (Item& it : items) it = {REC_SIG, value(random)};
    // Capacity 2000 holds all 1200 entries, so the 1000-value limit comes from the series
    // functions, not from eviction.
    DataLogger big = historyOf(items, 2000);
    const std::vector<double> running = big.getRunningAvgData(REC_SIG);
    const std::vector<double> moving = big.getMovingAvgData(7, REC_SIG);
    ASSERT_EQ(running.size(), 1000u);
    ASSERT_EQ(moving.size(), 1000u);
    for (std::size_t i = 0; i < 1000; i += 37) {
        double sum = 0;
        for (std::size_t j = i; j < 1000; ++j) sum += items[j].value;
        EXPECT_NEAR(running[i], sum / (1000 - i), 1e-9);
        // The reference window of seven is clipped at index 999, matching the shrinking window at
        // the old end.
        const std::size_t last = std::min<std::size_t>(i + 6, 999);
        double msum = 0;
        for (std::size_t j = i; j <= last; ++j) msum += items[j].value;
        EXPECT_NEAR(moving[i], msum / (last - i + 1), 1e-12);
    }
    // A window below 1 averages each value alone.
    EXPECT_EQ(logger.getMovingAvgData(0, REC_SIG), (std::vector<double>{4, 2, 6}));
}

/*
 * Tests for the page-file reader and the row builder that display pages share. readPageFile takes
 * a list of PageKey entries, each holding a keyword, the kinds of its values, a handler that
 * receives the parsed values, and a default text that is reported when the keyword never appears.
 * getMsg reads the rest of a line as a label, and valveStateMessage frames a message with a symbol
 * that steps once per clock second. RowBuilder turns PageRow entries into parallel label and value
 * lists, using statistics of the newest recorded run held by a DataLoggerManager.
 */
#include "displays/pagefile.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

#include "core/vreltypes.h"
#include "logging/dataloggermanager.h"
#include "platform/system/clock.h"
#include "tests/core/testutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vrel::pages::PageKey;
using vrel::pages::PageRow;
using vrel::pages::PageValues;
using vrel::pages::RowBuilder;
using vrel::pages::ValueKind;

// ---- grammar ------------------------------------------------------------------------

struct Settings {
    std::string name = "none";
    int count = 7;
    bool on = false;
    std::vector<std::string> rows;  // word|int|flag|text of each ROW line
};

// The handlers capture s by reference, so s must outlive the returned keys. Each default text
// matches the field's initial value, so a stated default agrees with what the field actually
// holds.
std::vector<PageKey> keysOf(Settings& s) {
    return {
        {"NAME", {ValueKind::Word}, [&s](const PageValues& v) { s.name = v[0].word; }, "none"},
        {"COUNT", {ValueKind::Int}, [&s](const PageValues& v) { s.count = v[0].integer; }, "7"},
        {"ON", {ValueKind::Flag}, [&s](const PageValues& v) { s.on = v[0].flag; }, "N"},
        {"ROW",
         {ValueKind::Word, ValueKind::Int, ValueKind::Flag, ValueKind::Text},
         [&s](const PageValues& v) {
             // ROW's Text value arrives in the word member, and the four values are joined with
             // "|" so one string comparison can check a whole row.
             s.rows.push_back(v[0].word + "|" + std::to_string(v[1].integer) + "|" + (v[2].flag ? "Y" : "N") +
                              "|" + v[3].word);
         },
         ""},
    };
}

// Shown in these cases: "+1" reads as 1, "yes" reads as not set, and a ROW without text gets an
// empty text.
TEST(PageFile, ReadsKeysInAnyCaseAndKeepsValuesAsWritten) {
    ScratchDir dir;
    const std::string path = dir.write("page.ini",
                                       "# a page\n"
                                       "\n"
                                       "name First\n"
                                       "ROW co2 3 y   \"CO2   dry\"  \n"
                                       "Row h2o -2 yes H2O\t\\n vapour\n"
                                       "ROW ch4 +1 Y\n"
                                       "NAME lower\n"
                                       "COUNT 12\n");
    Settings s;
    CaptureStderr();
    EXPECT_TRUE(vrel::pages::readPageFile(path, keysOf(s)));
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(s.name, "lower");  // the last occurrence wins
    EXPECT_EQ(s.count, 12);
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.rows, (std::vector<std::string>{"co2|3|Y|CO2 dry", "h2o|-2|N|H2O \nvapour", "ch4|1|Y|"}));
    // ON was not given: its default is stated; the others were given.
    EXPECT_EQ(errors, path + ": ON not given; N used.\n");
}

// A line with a leading blank is not treated as a comment, and a blank-only line is skipped
// without a message. COUNT never gets a valid value, so it is reported both per line and as not
// given.
TEST(PageFile, RefusesBadLinesWithPathAndLineAndKeepsTheDefaults) {
    ScratchDir dir;
    const std::string path = dir.write("page.ini",
                                       "COUNT many\n"     // 1: not an integer
                                       "COUNT 3.5\n"      // 2: not an integer
                                       "ROW only\n"       // 3: values missing
                                       "WIDTH 3\n"        // 4: unknown keyword
                                       " #COUNT 9\n"      // 5: not a comment; keyword "#COUNT"
                                       "  \t \n"          // 6: blanks only, skipped
                                       "COUNT\n"          // 7: value missing
                                       "NAME x\nON Y\nROW a 1 N\n");
    Settings s;
    CaptureStderr();
    vrel::pages::readPageFile(path, keysOf(s));
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(s.count, 7);
    // A bad line does not stop the reading: the valid lines after it still take effect.
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.rows, (std::vector<std::string>{"a|1|N|"}));
    for (int line : {1, 2, 3, 4, 5, 7}) {
        EXPECT_NE(errors.find(path + " line " + std::to_string(line) + " "), std::string::npos)
            << "line " << line << ":\n"
            << errors;
    }
    EXPECT_EQ(errors.find(" line 6 "), std::string::npos);
    EXPECT_NE(errors.find("COUNT not given; 7 used."), std::string::npos);  // never accepted
}

TEST(PageFile, AMissingFileKeepsTheDefaultsSilently) {
    ScratchDir dir;
    Settings s;
    CaptureStderr();
    EXPECT_FALSE(vrel::pages::readPageFile(dir.file("absent.ini"), keysOf(s)));
    // A folder cannot be read as a page either, and it too gives false without any output.
    EXPECT_FALSE(vrel::pages::readPageFile(dir.path(), keysOf(s)));  // a folder
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(s.count, 7);
}

// Runs of blanks and tabs shrink to one space. Quotes are stripped only when they enclose the
// whole text. A separate "\n" word becomes a line break that keeps the space before it and drops
// the space after it, and a trailing break is dropped completely.
TEST(PageFile, MessageRule) {
    const struct {
        const char* words;
        const char* text;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"Hello", "Hello"},
        {"CO2  \t  dry   air", "CO2 dry air"},
        {"\"Quoted label\"", "Quoted label"},
        {"say \"hi\" there", "say \"hi\" there"},
        {"\"", ""},
        {"\"\"", ""},
        {"first \\n second", "first \nsecond"},
        {"ends \\n", "ends "},  // the break itself is the dropped last character
        {"two \\n \\n breaks", "two \n\nbreaks"},
        {"\\n", ""},
        {"\\nx", "\\nx"},  // only the exact two characters break the line
    };
    for (const auto& c : cases) {
        std::istringstream in(c.words);
        EXPECT_EQ(vrel::pages::getMsg(in), c.text) << "words: " << c.words;
    }
    // The words already taken stay taken.
    std::istringstream line("DISPLAY KEY  the label");
    std::string key, value;
    line >> key >> value;
    EXPECT_EQ(vrel::pages::getMsg(line), "the label");
}

TEST(PageFile, ValveStateMessageIsFramedByDotsThatGrowEachSecond) {
    // The clock starts a quarter of a second into a whole second. Adding 0.5 stays in the same
    // second, and adding 1.0 more reaches the next one.
    vrel::clock::VirtualClock clock(1.0e9 + 0.25);
    vrel::clock::set(&clock);
    RunningSymbol symbol;
    EXPECT_EQ(vrel::pages::valveStateMessage("Flushing", false, symbol), "Flushing");
    auto frame = [](const std::string& message) {
        const std::size_t at = message.find("Flushing");
        EXPECT_NE(at, std::string::npos);
        const std::string left = message.substr(0, at);
        EXPECT_EQ(message.substr(at + 8), left);  // the same symbol on both sides
        return left;
    };
    const std::string a = frame(vrel::pages::valveStateMessage("Flushing", true, symbol));
    clock.advance(0.5);  // the same whole second: no step
    EXPECT_EQ(frame(vrel::pages::valveStateMessage("Flushing", true, symbol)), a);
    clock.advance(1.0);
    const std::string b = frame(vrel::pages::valveStateMessage("Flushing", true, symbol));
    // One more " ." each second, back to one blank after the sixth.
    const std::string expected = a.size() >= 11 ? std::string(" ") : (a == " " ? " . " : a + ". ");
    EXPECT_EQ(b, expected);
    vrel::clock::set(nullptr);
}

// ---- data rows ----------------------------------------------------------------------------

class Rows : public ::testing::Test {
protected:
    // EMPTY gets no data at all, and TEMP gets one run with no NORMAL entry after it.
    void SetUp() override {
        dir.write("loggers.ini",
                  "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 100\n"
                  "CH4 CH4 R Y PPM 0\n"
                  "TEMP GasT C N CELSIUS 0\n"
                  "EMPTY Empty C N CELSIUS 0\n");
        testing::internal::CaptureStdout();
        manager = std::make_unique<DataLoggerManager>(dir.path(), "loggers.ini");
        testing::internal::GetCapturedStdout();
        daq.dataLoggerManager = manager.get();
        // CH4 newest first: 2.5 2.5 (REC) | 9 (NORMAL) | 1 2 3 (REC) ...
        DataLogger* ch4 = manager->dlfr("CH4");
        double t = 0;
        // The timestamps rise in the order the values are written, so the last two 2.5 entries are
        // the newest CH4 data.
        for (double v : {3.0, 2.0, 1.0}) ch4->setData(REC_SIG, ++t, v);
        ch4->setData(NORMAL, ++t, 9.0);
        for (double v : {2.5, 2.5}) ch4->setData(REC_SIG, ++t, v);
        // TEMP: a run of three, mean 20, spread sqrt(2)/3
        DataLogger* temp = manager->dlfr("TEMP");
        for (double v : {19.0, 20.0, 21.0}) temp->setData(REC_SIG, ++t, v);
        // The variable-rate CH4 logger has its own history.
        for (double v : {4.0, 6.0}) manager->dlvr("CH4")->setData(REC_SIG, ++t, v);
    }

    // The output lists are filled with "old" first, so the expected results show that build
    // replaces their contents instead of appending to them.
    std::pair<std::vector<std::string>, std::vector<std::string>> build(const RowBuilder& builder,
                                                                        const std::vector<PageRow>& rows, bool batch,
                                                                        int nFits, std::string* errors = nullptr) {
        std::vector<std::string> labels{"old"}, values{"old"};
        CaptureStderr();
        builder.build(daq, rows, batch, nFits, labels, values);
        const std::string e = GetCapturedStderr();
        if (errors) *errors = e;
        return {labels, values};
    }

    ScratchDir dir;
    std::unique_ptr<DataLoggerManager> manager;
    VRELDAQType daq{};
    // The fields follow the DISPLAY columns: key, units, scientific flag, digits, standard-error
    // flag, label.
    const PageRow ch4{"CH4", "PPB", false, 1, false, "Methane"};
    const PageRow temp{"TEMP", "CELSIUS", false, 2, false, "Gas T"};
    const PageRow kelvin{"TEMP", "KELVIN", false, 2, false, "Gas T"};
    const PageRow empty{"EMPTY", "KELVIN", false, 3, false, "Empty"};
    const PageRow missing{"NOPE", "PPM", false, 3, false, "Nope"};
};

// Mode 0 adds no run-mode row, mode 1 adds "SIMULATION", and mode 2 adds a row whose value is two
// blanks.
TEST_F(Rows, RunModeRowComesFirst) {
    const RowBuilder builder("NumericFormController", vrel::pages::BatchSource::FixedRate);
    const struct {
        int mode;
        std::vector<std::string> labels, values;
    } cases[] = {
        {0, {"Gas T ="}, {"20.00 CELSIUS"}},
        {1, {" ", "Gas T ="}, {"SIMULATION", "20.00 CELSIUS"}},
        {2, {" ", "Gas T ="}, {"  ", "20.00 CELSIUS"}},
    };
    for (const auto& c : cases) {
        daq.acquisitionMode = c.mode;
        const auto [labels, values] = build(builder, {temp}, false, 10);
        EXPECT_EQ(labels, c.labels) << "mode " << c.mode;
        EXPECT_EQ(values, c.values) << "mode " << c.mode;
    }
}

// PPM to PPB multiplies by 1000, so 2.5 is shown as 2500.0 at one digit.
TEST_F(Rows, StatisticsOfTheNewestRecordedRunInTheRowsUnits) {
    const RowBuilder builder("NumericFormController", vrel::pages::BatchSource::FixedRate);
    // nFits 2 covers the newest run (2.5 ppm twice); nFits 10 still stops at
    // the NORMAL entry; the empty logger gives 0, which KELVIN shows as 273.15.
    const auto [labels, values] = build(builder, {ch4, empty}, false, 10);
    EXPECT_EQ(labels, (std::vector<std::string>{"Methane =", "Empty ="}));
    EXPECT_EQ(values, (std::vector<std::string>{"2500.0 PPB", "273.150 KELVIN"}));

    // With nFits 1, the statistics cover only the newest point.
    auto stats = builder.statistics(manager.get(), ch4, false, 1);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->n, 1);
    // The spread of the TEMP run, converted: kelvin moves the mean, not the spread.
    stats = builder.statistics(manager.get(), kelvin, false, 3);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->n, 3);
    EXPECT_DOUBLE_EQ(stats->mean, 293.15);
    EXPECT_NEAR(stats->stdErr, std::sqrt(2.0) / 3.0, 1e-12);
    EXPECT_EQ(stats->meanText, "293.15");
    EXPECT_EQ(stats->stdErrText, "0.47");
}

// The message names the owner text given to the builder, and it repeats on every build.
TEST_F(Rows, AMissingKeyIsReportedAtEveryRefreshAndAddsNoRow) {
    const RowBuilder builder("SpectraFormController", vrel::pages::BatchSource::FixedRate);
    for (int refresh = 0; refresh < 2; ++refresh) {
        std::string errors;
        const auto [labels, values] = build(builder, {missing, temp}, false, 5, &errors);
        EXPECT_EQ(errors, "Map key NOPE in SpectraFormController doesn't exist.\n");
        EXPECT_EQ(labels, (std::vector<std::string>{"Gas T ="}));
    }
}

// Even with nFits 1, batch rows cover whole runs: TEMP's spread of 0.47 comes from all three
// points, and CH4's two equal values give 0.0. The N row shows the length of CH4's run, 2.
TEST_F(Rows, BatchRowsShowTheStandardErrorAndEndWithTheLastRunsLength) {
    daq.acquisitionMode = 1;
    const RowBuilder fixed("NumericFormController", vrel::pages::BatchSource::FixedRate);
    auto [labels, values] = build(fixed, {temp, missing, ch4}, true, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{" ", "Gas T =", "Methane =", "N ="}));
    EXPECT_EQ(values, (std::vector<std::string>{"SIMULATION", "20.00 +/- 0.47 CELSIUS", "2500.0 +/- 0.0 PPB", "2"}));

    // The last row line's key is missing: no "N =" row.
    std::tie(labels, values) = build(fixed, {ch4, temp, missing}, true, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{" ", "Methane =", "Gas T ="}));

    // The variable-rate source reads the key's variable-rate logger in batch
    // mode (4 and 6: mean 5, spread sqrt(2)/2), and falls back to the
    // fixed-rate logger of a key that has none.
    const RowBuilder variable("TimeChartFormController", vrel::pages::BatchSource::VariableRate);
    std::tie(labels, values) = build(variable, {temp, ch4}, true, 1);
    // 4 and 6 ppm give a spread of 0.7071 ppm, which is 707.1 at one digit in PPB, and N is again
    // 2.
    EXPECT_EQ(values, (std::vector<std::string>{"SIMULATION", "20.00 +/- 0.47 CELSIUS", "5000.0 +/- 707.1 PPB", "2"}));
    // ... but not outside batch mode.
    std::tie(labels, values) = build(variable, {ch4}, false, 10);
    EXPECT_EQ(values, (std::vector<std::string>{"SIMULATION", "2500.0 PPB"}));
}

TEST_F(Rows, APageFormatsItsOwnRowsOutsideBatchMode) {
    const RowBuilder builder("NumericFormController", vrel::pages::BatchSource::FixedRate);
    std::vector<std::string> labels, values;
    int calls = 0;
    // The default "label =" formatting is replaced by the callback, which runs once for each data
    // row. The zeroed acquisition record is in mode 0, so no run-mode row is added.
    builder.build(daq, {temp, ch4}, false, 10, labels, values,
                  [&calls](const PageRow& row, const vrel::pages::RowStatistics& stats, std::vector<std::string>& l,
                           std::vector<std::string>& v) {
                      ++calls;
                      l.push_back(stats.meanText + "  : ");
                      v.push_back(row.label + " " + row.units);
                  });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(labels, (std::vector<std::string>{"20.00  : ", "2500.0  : "}));
    EXPECT_EQ(values, (std::vector<std::string>{"Gas T CELSIUS", "Methane PPB"}));
}

}  // namespace

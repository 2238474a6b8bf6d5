// The isotope calibration table: its lookup over the main, fine and user
// tables, the calibration with a reference gas and the calibration file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fit/isocaltable.h"
#include "platform/system/clock.h"
#include "tests/core/testutil.h"

namespace {

namespace fs = std::filesystem;

// Folder of the example tables, fixed at build time by VREL_TEST_DATA_DIR; copy() only reads from
// it, so tests never change the fixtures themselves.
const std::string kData = VREL_TEST_DATA_DIR;
// Expected value wherever a lookup has no answer; expectValues tests it with isnan, because NaN
// never compares equal to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads a whole file as raw bytes so a test can compare a calibration file before and after a
// call; a file that cannot be opened gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Straight line through (x0, y0) and (x1, y1), evaluated at x.
double line(double x, double x0, double y0, double x1, double y1) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }

// A scratch configuration folder and data root, and a clock standing at a
// known time. The example tables are copied in as a test asks for them.
class IsoCalTest : public testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX of name in place, so the buffer must be writable; the
    // data subfolder becomes VREL_DATA_ROOT, which is where the table looks for the user
    // calibration.ini.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "vrel_isocal_XXXXXX").string();
        dir_ = ::mkdtemp(name.data());
        fs::create_directory(dir_ + "/data");
        ::setenv("VREL_DATA_ROOT", (dir_ + "/data").c_str(), 1);
        // The table takes its time stamps from the installed clock, so clock_ decides every
        // calTime a test sees.
        vrel::clock::set(&clock_);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the clock and the data root are detached before the
        // folder goes, so a later test never sees them.
        vrel::clock::set(nullptr);
        ::unsetenv("VREL_DATA_ROOT");
        // remove_all also clears what tests leave behind, such as an iso.tbl.cal that is a folder
        // or a freshly written calibration file.
        fs::remove_all(dir_);
    }
    // overwrite_existing lets a test replace a table or calibration file it copied earlier.
    void copy(const std::string& fixture, const std::string& as) {
        fs::copy_file(kData + "/" + fixture, dir_ + "/" + as, fs::copy_options::overwrite_existing);
    }
    // Binary mode keeps CR-LF line ends and exact bytes as the test gives them.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Builds the table quietly; what it printed is kept.
    std::unique_ptr<isoCalTable> build(const std::string& file = "iso.tbl", int n = 3) {
        // Both streams are captured around construction only, so out_ and err_ hold just what
        // loading the tables and the calibration file printed; each build replaces them.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The default n = 3 matches the three value columns of the example tables after the
        // concentration column.
        auto table = std::make_unique<isoCalTable>(dir_, file, n);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return table;
    }

    std::string dir_;
    // The virtual clock stands at 1.0e9 seconds, which is why a freshly created calibration file
    // carries the stamp 1000000000.
    vrel::clock::VirtualClock clock_{1.0e9};
    std::string out_;
    std::string err_;
};

// Compares entry by entry within 1e-12 of the expected magnitude (at least 1e-12 absolute); the
// size ASSERT ends the check before any index could run past got.
void expectValues(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        // A NaN in the expectation means the lookup should give no value.
        if (std::isnan(want[k])) {
            EXPECT_TRUE(std::isnan(got[k])) << what << " value " << k << " is " << got[k];
        } else {
            EXPECT_NEAR(got[k], want[k], 1e-12 * std::max(1.0, std::fabs(want[k]))) << what << " value " << k;
        }
    }
}

// The main table alone (no fine table, no user table, no calibration file):
// the first and last intervals give the end rows' values, the inner ones are
// interpolated, and at or beyond the ends there is no value.
TEST_F(IsoCalTest, MainTableLookupAcrossRowsAtTheEndsAndOutside) {
    copy("isocal_main.tbl", "iso.tbl");
    auto table = build();
    EXPECT_FALSE(table->isFineTableLoaded());
    EXPECT_FALSE(table->isUserTableLoaded());
    // The main example table has five rows, 100 to 500 in steps of 100, and the loader reports the
    // count.
    EXPECT_NE(out_.find(".... read in 5 points."), std::string::npos);

    // Row 200 is returned exactly at 200; the first interval gives row 100 and the last interval
    // row 500 throughout.
    const std::vector<double> row100{1.10, 0.50, -0.20}, row200{1.05, 0.30, -0.10}, row500{0.95, -0.30, 0.20};
    struct Case {
        double conc;
        std::vector<double> want;
    };
    // Worked example at 250: the factor is 1.05 + (1.00 - 1.05) * 50 / 100 = 1.025, halfway
    // between rows 200 and 300.
    const std::vector<Case> cases{
        {100.5, row100},
        {150, row100},
        {199.5, row100},  // the first interval is not interpolated
        {200, row200},
        {250, {line(250, 200, 1.05, 300, 1.00), line(250, 200, 0.3, 300, 0.1), line(250, 200, -0.1, 300, 0.0)}},
        {325, {line(325, 300, 1.00, 400, 0.98), line(325, 300, 0.1, 400, -0.1), line(325, 300, 0.0, 400, 0.1)}},
        {399.9, {line(399.9, 300, 1.00, 400, 0.98), line(399.9, 300, 0.1, 400, -0.1), line(399.9, 300, 0.0, 400, 0.1)}},
        {400, row500},  // nor is the last
        {450, row500},
        {499.9, row500},
    };
    for (const Case& c : cases) expectValues(table->getiCal(c.conc), c.want, "conc " + std::to_string(c.conc));

    // Both table ends, 100 and 500, count as outside, alongside far, negative, NaN and infinite
    // inputs; each gives one NaN per column and a message on stdout.
    for (double outside : {100.0, 500.0, 50.0, 1e9, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
        testing::internal::CaptureStdout();
        const std::vector<double> values = table->getiCal(outside);
        const std::string said = testing::internal::GetCapturedStdout();
        expectValues(values, {kNaN, kNaN, kNaN}, "outside " + std::to_string(outside));
        EXPECT_NE(said.find(" outside calibrated table"), std::string::npos) << said;
    }
    // One case checks the whole message, including that 100 is printed without decimals.
    testing::internal::CaptureStdout();
    table->getiCal(100.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Conc 100 outside calibrated table\n");
}

// With only two rows the single interval is both first and last, so nothing is interpolated: row
// 100 throughout, and 200 itself is outside.
TEST_F(IsoCalTest, TwoRowTableGivesTheFirstRowBetweenItsEnds) {
    // Two value columns after the concentration, hence n = 2 in build.
    write("iso.tbl", "100 2.0 1.0\n200 3.0 5.0\n");
    auto table = build("iso.tbl", 2);
    for (double conc : {100.001, 150.0, 199.999}) expectValues(table->getiCal(conc), {2.0, 1.0}, "two rows");
    expectValues(table->getiCal(200.0), {kNaN, kNaN}, "end");
}

// The stored adjustment multiplies the factor and adds to the shifts.
TEST_F(IsoCalTest, CalibrationFileAdjustsTheLookup) {
    copy("isocal_main.tbl", "iso.tbl");
    copy("isocal_main.tbl.cal", "iso.tbl.cal");
    // Kept to show below that loading a present calibration file leaves it byte for byte
    // unchanged.
    const std::string before = readText(path("iso.tbl.cal"));
    auto table = build();
    EXPECT_EQ(err_, "");
    // calTime comes from the file, not from the virtual clock at 1.0e9.
    EXPECT_EQ(table->getCalTime(), 1797000000);
    EXPECT_EQ(table->getCalGas(), (std::vector<double>{400, -8.5, 0}));
    EXPECT_EQ(table->getCalTable(), (std::vector<double>{1.00251, 0.4, -0.3}));
    // Worked example at 250: factor 1.025 * 1.00251, first shift 0.2 + 0.4 = 0.6, second shift
    // -0.05 - 0.3 = -0.35.
    expectValues(table->getiCal(250),
                 {line(250, 200, 1.05, 300, 1.00) * 1.00251, line(250, 200, 0.3, 300, 0.1) + 0.4,
                  line(250, 200, -0.1, 300, 0.0) - 0.3},
                 "adjusted");
    EXPECT_EQ(readText(path("iso.tbl.cal")), before);  // reading does not rewrite it
    // The selector picks the form: 0 a long text, 1 the short numeric form that also follows the
    // stamp in the file.
    EXPECT_EQ(table->getCalTimeStr(0), "Fri Dec 11 14:40:00 2026");
    EXPECT_EQ(table->getCalTimeStr(1), "12/11/26");
}

// The fine table is looked up at the concentration corrected by the main
// table, the user table at the one corrected by the fine table; the shift
// columns use the same abscissas.
TEST_F(IsoCalTest, FineAndUserTablesFollowTheCorrectedConcentration) {
    // The fine table sits beside the main one with the suffix .fine; the user table is
    // calibration.ini under the data root.
    copy("isocal_main.tbl", "iso.tbl");
    copy("isocal_main.tbl.fine", "iso.tbl.fine");
    copy("isocal_user.ini", "data/calibration.ini");
    auto table = build();
    ASSERT_TRUE(table->isFineTableLoaded());
    ASSERT_TRUE(table->isUserTableLoaded());

    // Main rows at 350: m0 = 1.00 + (0.98 - 1.00) * 0.5 = 0.99, m1 = 0.0, m2 = 0.05.
    const double conc = 350;
    const double m0 = line(conc, 300, 1.00, 400, 0.98), m1 = line(conc, 300, 0.1, 400, -0.1),
                 m2 = line(conc, 300, 0.0, 400, 0.1);
    const double x1 = m0 * conc;  // 346.5: between the fine rows 250 and 450
    const double f0 = line(x1, 250, 1.00, 450, 0.99), f1 = line(x1, 250, 0.0, 450, -0.02),
                 f2 = line(x1, 250, 0.0, 450, 0.02);
    // Factors multiply and shifts add across the three stages; each stage's abscissa is conc times
    // the factors found before it.
    const double x2 = m0 * f0 * conc;  // about 345: between the user rows 300 and 600
    const double u0 = line(x2, 300, 1.01, 600, 1.02), u1 = line(x2, 300, 0.2, 600, 0.4),
                 u2 = line(x2, 300, -0.1, 600, -0.2);
    expectValues(table->getiCal(conc), {m0 * f0 * u0, m1 + f1 + u1, m2 + f2 + u2}, "fine and user");
}

// With no fine table the user table is looked up at the main-corrected concentration, 0.99 * 350 =
// 346.5.
TEST_F(IsoCalTest, UserTableWithoutFineTableUsesTheMainCorrectedConcentration) {
    copy("isocal_main.tbl", "iso.tbl");
    copy("isocal_user.ini", "data/calibration.ini");
    auto table = build();
    EXPECT_FALSE(table->isFineTableLoaded());
    EXPECT_NE(out_.find("  .... Fine Table not found."), std::string::npos);
    const double conc = 350, m0 = line(conc, 300, 1.00, 400, 0.98), x1 = m0 * conc;
    expectValues(table->getiCal(conc),
                 {m0 * line(x1, 300, 1.01, 600, 1.02), line(conc, 300, 0.1, 400, -0.1) + line(x1, 300, 0.2, 600, 0.4),
                  line(conc, 300, 0.0, 400, 0.1) + line(x1, 300, -0.1, 600, -0.2)},
                 "user only");
}

TEST_F(IsoCalTest, MissingUserTableIsReportedAndSkipped) {
    copy("isocal_main.tbl", "iso.tbl");
    // Absence of calibration.ini is not fatal: the message names its path and the 4 columns it
    // expects, the concentration plus three values.
    auto table = build();
    EXPECT_NE(out_.find("Load User Input Calibration Table " + dir_ + "/data/calibration.ini  Expecting 4 columns."),
              std::string::npos)
        << out_;
    EXPECT_NE(out_.find("  .... User Table not found."), std::string::npos);
    EXPECT_FALSE(table->isUserTableLoaded());
}

// First start: the calibration file is created with the default gas and
// adjustment and the present time.
TEST_F(IsoCalTest, FirstStartWritesTheDefaultCalibrationFile) {
    // With no .cal file the defaults are gas 1000 with zero deltas and adjustment factor 1 with
    // zero shifts, stamped with the clock's time.
    copy("isocal_main.tbl", "iso.tbl");
    auto table = build();
    EXPECT_NE(out_.find("No calibration file found:  creating default " + path("iso.tbl.cal")), std::string::npos);
    EXPECT_EQ(table->getCalGas(), (std::vector<double>{1000, 0, 0}));
    EXPECT_EQ(table->getCalTable(), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(table->getCalTime(), 1000000000);
    // The exact layout: a comment heading before each section, and each value followed by one
    // space.
    EXPECT_EQ(readText(path("iso.tbl.cal")),
              "# Time stamp of last calibration:\n"
              "1000000000 09/09/01\n"
              "# Cal Gas used: conc, del1..n\n"
              "1000 0 0 \n"
              "# Adjustment to isoCalTable: fac, shift1..n\n"
              "1 0 0 \n");
    EXPECT_EQ(table->getCalTimeStr(0), "Sun Sep  9 01:46:40 2001");
    // Selector 2 gives empty text.
    EXPECT_EQ(table->getCalTimeStr(2), "");
}

// The calibration of the example: the factor times 400/398, the shifts
// plus 0.4 and -0.3; the file rewritten and read back to the same values.
TEST_F(IsoCalTest, SetCalibrationExampleWrittenAndReadBack) {
    copy("isocal_main.tbl", "iso.tbl");
    auto table = build();
    // setCalGas stores the nominal values of the reference gas; setCalibration compares the
    // measured values against them.
    table->setCalGas({400, -8.5, 0});
    // Moving the clock on by 3600 s shows the stamp is taken when the calibration is made:
    // 1000003600.
    clock_.advance(3600);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(table->setCalibration({398, -8.9, 0.3}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Writing Calibration File:  " + path("iso.tbl.cal")),
              std::string::npos);
    // Worked example: the factor is nominal over measured, 400 / 398 ≈ 1.005025; the shifts are
    // nominal minus measured, -8.5 - (-8.9) = 0.4 and 0 - 0.3 = -0.3.
    const std::vector<double> expected{400.0 / 398.0, -8.5 - (-8.9), 0.0 - 0.3};
    expectValues(table->getCalTable(), expected, "adjustment");
    EXPECT_EQ(table->getCalTime(), 1000003600);

    // A second table built on the same folder reads the rewritten file; exact equality with the
    // first shows no digit was lost.
    auto again = build();
    EXPECT_EQ(err_, "");
    EXPECT_EQ(again->getCalTable(), table->getCalTable());  // every digit kept
    EXPECT_EQ(again->getCalGas(), (std::vector<double>{400, -8.5, 0}));
    EXPECT_EQ(again->getCalTime(), 1000003600);
    // At 150 (first interval, row 100) the new adjustment gives 1.10 * 400 / 398, 0.5 + 0.4 and
    // -0.2 - 0.3.
    expectValues(again->getiCal(150), {1.10 * 400.0 / 398.0, 0.5 + 0.4, -0.2 - 0.3}, "after calibration");

    // A second calibration builds on the first.
    EXPECT_TRUE(table->setCalibration({400, -8.5, 0}));
    // Measuring exactly the nominal gas multiplies by 400 / 400 and adds zeros, so the adjustment
    // stays the same.
    expectValues(table->getCalTable(), expected, "unchanged by a matching gas");
}

// Formats and parses without a table; 0.1 + 0.2, 1e-300 and values one step off round numbers
// would change under any writer that keeps fewer digits.
TEST_F(IsoCalTest, CalibrationFileKeepsFullPrecision) {
    isoCalFileData data;
    data.calTime = 1797000000;
    data.calGas = {0.1 + 0.2, -8.123456789012345, 1e-300};
    data.calTable = {1.0000000000000002, 0.4000000000000001, -std::nextafter(0.3, 1.0)};
    const std::string text = formatIsoCalFile(data);
    isoCalFileData back;
    std::string why;
    // parseIsoCalFile takes the expected column count and sets why when it refuses the text.
    ASSERT_TRUE(parseIsoCalFile(text, 3, back, why)) << why;
    EXPECT_EQ(back.calTime, data.calTime);
    EXPECT_EQ(back.calGas, data.calGas);
    EXPECT_EQ(back.calTable, data.calTable);
    // Formatting the parsed data gives back the same text, so the written form is fixed by the
    // values alone.
    EXPECT_EQ(formatIsoCalFile(back), text);
    EXPECT_NE(text.find("1797000000 12/11/26\n"), std::string::npos) << text;
}

TEST_F(IsoCalTest, SetCalibrationRefusesBadMeasurements) {
    copy("isocal_main.tbl", "iso.tbl");
    copy("isocal_main.tbl.cal", "iso.tbl.cal");
    auto table = build();
    const std::string file = readText(path("iso.tbl.cal"));
    // Every refused measurement must leave the adjustment, the time and the file exactly as they
    // were.
    const std::vector<double> adjustment = table->getCalTable();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> measured;
        std::string message;
    };
    // The measurement must hold as many values as the gas; 1e-320 is finite and positive, yet 400
    // / 1e-320 is not finite.
    const std::vector<Case> cases{
        {{398, -8.9}, "Problem in setCalibration: calGas.size != measGas.size"},
        {{398, -8.9, 0.3, 1}, "Problem in setCalibration: calGas.size != measGas.size"},
        {{0, -8.9, 0.3}, "is not above 0"},
        {{-398, -8.9, 0.3}, "is not above 0"},
        {{kNaN, -8.9, 0.3}, "not a finite number"},
        {{398, kNaN, 0.3}, "not a finite number"},
        {{inf, -8.9, 0.3}, "not a finite number"},
        {{1e-320, -8.9, 0.3}, "no finite, positive adjustment"},  // 400 / 1e-320 overflows
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(table->setCalibration(c.measured));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(table->getCalTable(), adjustment);
        EXPECT_EQ(table->getCalTime(), 1797000000);
        EXPECT_EQ(readText(path("iso.tbl.cal")), file);
    }

    // A calibration gas that does not fit the table's columns, or one of no
    // concentration, is refused the same way.
    table->setCalGas({400, -8.5});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table->setCalibration({398, -8.9, 0.3}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("calGas.size != measGas.size"), std::string::npos);
    // A gas of concentration 0 gives the factor 0 / 398 = 0, which is not positive, so it is
    // refused even though the measurement is sound.
    table->setCalGas({0, -8.5, 0});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table->setCalibration({398, -8.9, 0.3}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no finite, positive adjustment"), std::string::npos);
    EXPECT_EQ(readText(path("iso.tbl.cal")), file);
}

// A calibration file that cannot be read is reported and replaced by the
// default, as a missing one would be.
TEST_F(IsoCalTest, ShortOrCorruptCalibrationFileGivesTheDefault) {
    copy("isocal_main.tbl", "iso.tbl");
    // A valid start up to the gas heading, reused by the cases that break a later section.
    const std::string head = "# Time stamp of last calibration:\n1797000000 12/11/26\n# Cal Gas used: conc, del1..n\n";
    // Each case pairs a file text with a phrase its error must contain; the 23-digit stamp does
    // not fit a whole number of seconds.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "it is empty"},
        {"# Time stamp of last calibration:\n", "the time stamp is missing"},
        {"# Time stamp of last calibration:\nyesterday 12/11/26\n", "is not a whole number of seconds"},
        {"# Time stamp of last calibration:\n99999999999999999999999 12/11/26\n", "is not a whole number of seconds"},
        {head, "the calibration gas holds 0 of 3 values"},
        {head + "400 -8.5\n", "the calibration gas holds 2 of 3 values"},
        {head + "400 -8.5 0 \n# Adjustment to isoCalTable: fac, shift1..n\n1.0 0.4\n", "the adjustment holds 2 of 3"},
        {head + "400 x 0 \n# Adjustment\n1 0 0\n", "value 2 of the calibration gas, \"x\", is not a finite number"},
        {head + "400 -8.5 0 \n# Adjustment\n1 nan 0\n", "is not a finite number"},
        {head + "400 -8.5 0 \n# Adjustment\n0 0.4 -0.3\n", "the adjustment factor is not above 0"},
        {head + "-400 -8.5 0 \n# Adjustment\n1 0.4 -0.3\n", "the calibration gas concentration is not above 0"},
    };
    // After each failure the default is written, so parsing the file afterwards must succeed and
    // give factor 1.
    for (const auto& [text, reason] : cases) {
        write("iso.tbl.cal", text);
        auto table = build();
        EXPECT_NE(err_.find(reason), std::string::npos) << "for\n" << text << "\nsaid: " << err_;
        EXPECT_NE(err_.find("creating default"), std::string::npos) << err_;
        EXPECT_EQ(table->getCalTable(), (std::vector<double>{1, 0, 0}));
        EXPECT_EQ(table->getCalGas(), (std::vector<double>{1000, 0, 0}));
        isoCalFileData written;
        std::string why;
        EXPECT_TRUE(parseIsoCalFile(readText(path("iso.tbl.cal")), 3, written, why)) << why;
        EXPECT_EQ(written.calTable, (std::vector<double>{1, 0, 0}));
    }
}

// A calibration file written by the six-digit writer, with the numbers
// spread over lines, and one of a CR-LF editor read as well.
TEST_F(IsoCalTest, CalibrationFileNumbersMayStandOnAnyLine) {
    copy("isocal_main.tbl", "iso.tbl");
    // Numbers of a section may stand on any line after its heading, and CR-LF line ends are
    // accepted alongside plain LF.
    write("iso.tbl.cal",
          "# Time stamp of last calibration:\r\n1797000000 12/11/26\r\n# Cal Gas used: conc, del1..n\r\n400\r\n"
          "-8.5 0 \r\n# Adjustment to isoCalTable: fac, shift1..n\r\n1.00503 0.4\n-0.3\r\n");
    auto table = build();
    EXPECT_EQ(err_, "");
    EXPECT_EQ(table->getCalGas(), (std::vector<double>{400, -8.5, 0}));
    EXPECT_EQ(table->getCalTable(), (std::vector<double>{1.00503, 0.4, -0.3}));
}

TEST_F(IsoCalTest, CalibrationTimeOfZeroHasNoText) {
    copy("isocal_main.tbl", "iso.tbl");
    // A stamp of 0 with no date after it loads without error; it then has no text in any form.
    write("iso.tbl.cal", "# Time stamp of last calibration:\n0 \n# Cal Gas used\n400 0 0\n# Adjustment\n1 0 0\n");
    auto table = build();
    EXPECT_EQ(err_, "");
    EXPECT_EQ(table->getCalTime(), 0);
    EXPECT_EQ(table->getCalTimeStr(0), "");
    EXPECT_EQ(table->getCalTimeStr(1), "");
}

// A calibration file that cannot be written is reported; the new adjustment
// still applies.
TEST_F(IsoCalTest, UnwritableCalibrationFileKeepsTheAdjustmentInMemory) {
    copy("isocal_main.tbl", "iso.tbl");
    fs::create_directory(path("iso.tbl.cal"));  // no file can be renamed over a folder
    // Writing the default fails because the path is a folder; construction reports it on stderr
    // and goes on.
    auto table = build();
    EXPECT_NE(err_.find("Error writing calibration file"), std::string::npos) << err_;
    table->setCalGas({400, 0, 0});
    testing::internal::CaptureStderr();
    // Returns false because the file cannot be written, yet the factor 400 / 500 = 0.8 is already
    // in effect.
    EXPECT_FALSE(table->setCalibration({500, 0, 0}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error writing calibration file"), std::string::npos);
    EXPECT_DOUBLE_EQ(table->getCalTable()[0], 0.8);
    EXPECT_TRUE(fs::is_directory(path("iso.tbl.cal")));
}

TEST_F(IsoCalTest, LeftoverOfAnInterruptedRewriteIsRemovedOnReading) {
    copy("isocal_main.tbl", "iso.tbl");
    copy("isocal_main.tbl.cal", "iso.tbl.cal");
    // A file named after the calibration file plus a .tmp suffix stands for a half-done rewrite;
    // loading removes it and reads the real file.
    write("iso.tbl.cal.tmpAb12Cd", "half a file");
    auto table = build();
    EXPECT_FALSE(fs::exists(path("iso.tbl.cal.tmpAb12Cd")));
    EXPECT_EQ(table->getCalTable(), (std::vector<double>{1.00251, 0.4, -0.3}));
}

// Ragged rows, words that are not numbers and rows out of order are refused
// one by one; the rest of the table is used. A comment sign after blanks
// does not make a comment.
TEST_F(IsoCalTest, DamagedTableRowsAreRefused) {
    // readIsoCalTableFile fills the concentration column plus n value columns, so four for n = 3;
    // each column has size() and data().
    isoCalColumns columns;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readIsoCalTableFile(kData + "/isocal_ragged.tbl", 3, columns));
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(columns.size(), 4u);
    ASSERT_EQ(columns[0].size(), 3);
    EXPECT_EQ(std::vector<double>(columns[0].data(), columns[0].data() + 3), (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(std::vector<double>(columns[3].data(), columns[3].data() + 3), (std::vector<double>{-0.2, -0.1, 0.0}));
    // Each refused row is named on stderr by its line in the file, and exactly six lines say
    // refused.
    for (const char* line : {"line 3 ", "line 4 ", "line 5 ", "line 6 ", "line 9 ", "line 10 "})
        EXPECT_NE(said.find(line), std::string::npos) << line << " in " << said;
    std::istringstream lines(said);
    int refused = 0;
    for (std::string l; std::getline(lines, l);) refused += l.find("refused") != std::string::npos;
    EXPECT_EQ(refused, 6) << said;

    // Both a missing path and a folder make the reader return false.
    EXPECT_FALSE(readIsoCalTableFile(path("no-such-table"), 3, columns));
    EXPECT_FALSE(readIsoCalTableFile(dir_, 3, columns));  // a folder
}

TEST_F(IsoCalTest, FineTableWithoutUsableRowsIsNotApplied) {
    copy("isocal_main.tbl", "iso.tbl");
    // The only data row has too few values, so the fine file holds no usable rows and lookups
    // match the main table alone.
    write("iso.tbl.fine", "# nothing but comments\n\n50 1.0\n");
    auto table = build();
    EXPECT_FALSE(table->isFineTableLoaded());
    EXPECT_NE(err_.find("the fine table is not applied"), std::string::npos) << err_;
    expectValues(table->getiCal(150), {1.10, 0.5, -0.2}, "without fine");
}

TEST_F(IsoCalTest, StaticLookupUsesTheTableGivenAsContext) {
    copy("isocal_main.tbl", "iso.tbl");
    auto table = build();
    // The static form takes the table as a void context pointer and gives the same values; a null
    // context gives an empty vector.
    EXPECT_EQ(isoCalTable::getiCal(static_cast<void*>(table.get()), 250.0), table->getiCal(250.0));
    EXPECT_TRUE(isoCalTable::getiCal(nullptr, 250.0).empty());
}

TEST(IsoCalModels, ColumnsByInstrumentModel) {
    const std::vector<std::pair<const char*, int>> cases{
        {"Gorvath", 2}, {"Mardovan", 3}, {"Tirzel", 3}, {"Halvind", 4}, {"Pelquist", 4},
        {"gorvath", 0}, {"Brevol", 0},   {"SIM_CH4", 0}, {"", 0},
    };
    // The name match is case-sensitive: a lowercase spelling, an unknown model or an empty name
    // gives 0 columns.
    for (const auto& [name, n] : cases) EXPECT_EQ(isoCalTable::columnsForModel(name), n) << name;
}

// A main table that cannot be read ends the start-up: the message names it,
// and the status is a failure.
TEST_F(IsoCalTest, UnusableMainTableEndsTheStartUpWithAFailureStatus) {
    // One full row and one short row leave fewer than two usable rows, which ends start-up.
    write("one.tbl", "100 1 0 0\n200 1 0\n");
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"absent.tbl", "Cannot open " + dir_ + "/absent.tbl to construct isoCalTable SHUTTING DOWN\n"},
        {"", "Cannot open " + dir_ + "/ to construct isoCalTable SHUTTING DOWN\n"},
        {"one.tbl", dir_ + "/one.tbl holds fewer than two usable rows to construct isoCalTable SHUTTING DOWN\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        // shutDownOf runs the construction and gives the exit status and error output the start-up
        // ended with.
        const ShutDownOutcome outcome = shutDownOf([&] { isoCalTable(dir_, c.file, 3); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(outcome.status, EXIT_FAILURE) << c.file;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.file << ": " << outcome.err;
    }
}

}  // namespace

// Calibration against a reference gas: the line-strength factors of a line
// model through the line fitter's slots, the scales of a basis model and the
// carbon isotopologue calibration through the basis calculator, each with
// its messages and the calibration file read back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "fit/gasconct.h"
#include "fit/nrfitfactoryt.h"
#include "platform/system/clock.h"
#include "spectra/spectrat.h"
#include "tests/fit/fit_rig.h"

using fittest::Line;
using fittest::Rig;
using fittest::RigSetup;

namespace {

// The virtual clock's fixed reading. Every successful or failed calibration below is expected to
// stamp its lines with this value cast to an integer, while a line never calibrated keeps a time
// of 0.
constexpr double kNow = 1.7e9;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Installs a virtual clock before each test and removes it afterwards, so calibration times are
// fixed. CarbonIsotopeCalibration advances it by 60 to tell two calibrations of one model apart.
class ClockFixture : public testing::Test {
protected:
    void SetUp() override { vrel::clock::set(&clock_); }
    void TearDown() override { vrel::clock::set(nullptr); }
    vrel::clock::VirtualClock clock_{kNow};
};

// Reads a whole file into one string. The tests search it for "nan" and "inf" text, or compare it
// before and after, to see what a calibration wrote.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Three methane lines, the second not reported, and a water line.
struct LineCal {
    Rig rig;
    std::vector<peak*> lines;
    LineCal() : rig(setup()) { rig.model->getAllPeaks(lines); }
    static RigSetup setup() {
        std::vector<Line> l = fittest::spread(4, 2.0);
        for (Line& x : l) x.molecule = "CH4";
        l[1].report = "N";
        l[3].molecule = "H2O";
        RigSetup s;
        s.definition = fittest::definition(l, "FIT_WINDOW_0 20 360\n", 2.0, -1.0);
        s.calibration = fittest::calibration(l.size());
        return s;
    }
    // The calibration file the rig wrote, which a calibration rewrites and a second SpectraT reads
    // back.
    std::string calPath() const { return rig.dir.path() + "/cal.ini"; }
};

}  // namespace

using LineCalibration = ClockFixture;

// One CH4 entry reaches all three CH4 lines, the unreported one included, so three set/get pairs
// print before the water refusal. A NaN entry is refused with a message and leaves its line at
// 2.0. Entering a gas stamps no time.
TEST_F(LineCalibration, GasEntrySetsEveryLineOfTheMolecule) {
    LineCal c;
    testing::internal::CaptureStdout();
    c.rig.fitter->setCalGasConcentrations(std::map<moleculeName, double>{{MOL_CH4, 2000.0}, {MOL_H2O, kNaN}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Set Cal Gas Conc: 0 = 2000\nGet Cal Gas Conc: 2000\n"
              "Set Cal Gas Conc: 0 = 2000\nGet Cal Gas Conc: 2000\n"
              "Set Cal Gas Conc: 0 = 2000\nGet Cal Gas Conc: 2000\n"
              "H2O calibration gas concentration nan refused: not a positive number.\n");
    EXPECT_EQ(c.lines[1]->getCalConc(), 2000.0);  // reported or not
    EXPECT_EQ(c.lines[3]->getCalConc(), 2.0);     // refused: unchanged
    EXPECT_EQ(c.lines[0]->getCalTime(), 0);       // no calibration yet
}

TEST_F(LineCalibration, FactorsTable) {
    struct Case {
        double measured;
        double factor;  // the computed factor
        double kept;    // the factor the line keeps
        bool failed;
    };
    // The expected factor is measured / 2000 with a previous factor of 1: 1900 gives 0.95 and 20
    // gives 0.01, both kept; 10 gives 0.005 and 300000 gives 150, both reset to 1 with a failure
    // message; 200000 gives 100, kept.
    const Case cases[] = {{1900.0, 0.95, 0.95, false}, {10.0, 0.005, 1.0, true}, {300000.0, 150.0, 1.0, true},
                          {20.0, 0.01, 0.01, false},   {200000.0, 100.0, 100.0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.measured);
        LineCal c;
        // Sets the reference of every CH4 line to 2000 before calibrating, so each computed factor
        // comes from this reference.
        c.rig.fitter->setCalGasConcentrations(std::map<moleculeName, double>{{MOL_CH4, 2000.0}});
        c.lines[0]->setLSFudge(1.0);
        testing::internal::CaptureStdout();
        const std::map<moleculeName, double> result =
            c.rig.fitter->setCalCoefficients(std::map<moleculeName, double>{{MOL_CH4, k.measured}, {MOL_CO2, 5.0}});
        const std::string out = testing::internal::GetCapturedStdout();
        std::ostringstream expected;
        // Lines 0 and 2 are reported; line 1 is not calibrated.
        for (int line = 0; line < 2; ++line) {
            // Each of the two reported lines, 0 and 2, prints the reference, the previous factor
            // and the computed factor, followed by a failure note when the factor is out of range.
            expected << "In gasConc: CalConc= 2000\nIn gasConc: LSFudge= 1\nIn gasConc: m[name] = " << k.factor << "\n";
            if (k.failed) expected << "CH4 cal failed. LSF reset.\n";
        }
        EXPECT_EQ(out, expected.str());
        ASSERT_EQ(result.size(), 1u);  // CO2 matches no line
        EXPECT_NEAR(result.at(MOL_CH4), k.factor, 1e-12);
        EXPECT_NEAR(c.lines[0]->getLSFudge(), k.kept, 1e-12);
        EXPECT_EQ(c.lines[0]->getCalTime(), static_cast<long>(kNow));
        EXPECT_EQ(c.lines[1]->getLSFudge(), 1.0);
        EXPECT_EQ(c.lines[1]->getCalTime(), 0);
        EXPECT_EQ(c.lines[3]->getCalTime(), 0);

        // The calibration file carries the new factor, the gas and the time.
        SpectraT<peak> again(false, c.rig.dir.path(), "def.ini", "cal.ini");
        // A second model built from the same files shows what was written to disk, not what is
        // held in memory.
        std::vector<peak*> read;
        again.getAllPeaks(read);
        ASSERT_EQ(read.size(), 4u);
        // The tolerance is relative to the kept factor, because the factor returns through the
        // file's text.
        EXPECT_NEAR(read[0]->getLSFudge(), k.kept, 1e-6 * k.kept);
        EXPECT_EQ(read[0]->getCalConc(), 2000.0);
        EXPECT_EQ(read[0]->getCalTime(), static_cast<long>(kNow));
        EXPECT_EQ(read[1]->getCalConc(), 2000.0);  // the entered gas is saved with the calibration
    }
}

// Zero, negative, NaN and infinite measured values are each refused with one message. The result
// is empty, the factor of 0.8 and the time stay untouched, and no "nan" or "inf" text reaches the
// calibration file.
TEST_F(LineCalibration, MeasuredValuesThatAreNotPositiveAreRefused) {
    for (double measured : {0.0, -5.0, kNaN, kInf}) {
        SCOPED_TRACE(measured);
        LineCal c;
        c.lines[0]->setLSFudge(0.8);
        testing::internal::CaptureStdout();
        const std::map<moleculeName, double> result =
            c.rig.fitter->setCalCoefficients(std::map<moleculeName, double>{{MOL_CH4, measured}});
        const std::string out = testing::internal::GetCapturedStdout();
        std::ostringstream expected;
        expected << "CH4 cal refused: measured concentration " << measured << " is not a positive number.\n";
        EXPECT_EQ(out, expected.str());
        EXPECT_TRUE(result.empty());
        EXPECT_EQ(c.lines[0]->getLSFudge(), 0.8);
        EXPECT_EQ(c.lines[0]->getCalTime(), 0);
        const std::string text = fileText(c.calPath());
        EXPECT_EQ(text.find("nan"), std::string::npos);
        EXPECT_EQ(text.find("inf"), std::string::npos);
    }
}

// With a reference of 0, measured / reference gives no finite factor. The calibration fails, the
// factor is reset from 0.7 to 1, and the file holds no "nan" or "inf".
TEST_F(LineCalibration, AReferenceOfZeroFailsWithoutAFactorThatIsNotANumber) {
    LineCal c;
    c.lines[0]->setCalConc(0.0);
    c.lines[0]->setLSFudge(0.7);
    testing::internal::CaptureStdout();
    c.rig.fitter->setCalCoefficients(std::map<moleculeName, double>{{MOL_CH4, 1900.0}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CH4 cal failed. LSF reset."), std::string::npos);
    EXPECT_EQ(c.lines[0]->getLSFudge(), 1.0);
    const std::string text = fileText(c.calPath());
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

// The string-keyed and (total, delta) overloads belong to the basis calculator. On the line fitter
// they print nothing, return an empty map, leave every line's factor, reference and time as
// loaded, and leave the calibration file byte for byte the same.
TEST_F(LineCalibration, TheBasisSlotsOfTheLineFitterDoNothing) {
    LineCal c;
    const std::string before = fileText(c.calPath());
    testing::internal::CaptureStdout();
    c.rig.fitter->setCalCoefficients(400.0, -40.0);
    EXPECT_TRUE(c.rig.fitter->setCalCoefficients(std::map<std::string, double>{{"CH4", 1.0}}).empty());
    c.rig.fitter->setCalGasConcentrations(std::map<std::string, double>{{"totalPPM", 400.0}, {"delta", -40.0}});
    c.rig.fitter->setCalGasConcentrations1(std::map<std::string, double>{{"CH4", 400.0}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const peak* p : c.lines) {
        EXPECT_EQ(p->getLSFudge(), 1.0);
        EXPECT_EQ(p->getCalConc(), 2.0);
        EXPECT_EQ(p->getCalTime(), 0);
    }
    EXPECT_EQ(fileText(c.calPath()), before);
}

// ---------------------------------------------------------------------------
// Basis scales and the carbon isotopologues

namespace {

// Builds basis CSV text: a title, a "10,50" row, an offset row, then 60 rows with x from -1.5 in
// steps of 0.06. Each row holds a Gaussian of the given depth, centre and width 0.3, plus twice
// that value. For example, with depth 0.05 and centre -0.5, x = 0 gives 0.05·exp(-(0.5/0.3)²) ≈
// 0.0031.
std::string basisFunction(double depth, double centre, double offset = 0.0) {
    std::ostringstream out;
    // Twelve significant digits, so the shapes are read back almost exactly as computed.
    out.precision(12);
    out << "test basis\n10,50\n" << offset << "," << offset << "\n";
    for (int r = 0; r < 60; ++r) {
        const double x = -1.5 + 0.06 * r;
        const double g = depth * std::exp(-std::pow((x - centre) / 0.3, 2));
        out << x << "," << g << "," << 2 * g << "\n";
    }
    return out.str();
}

// A scratch directory with two shape files, a definition of four bases, and a calibration file.
// The file gives C12, C13 and X a factor of 1 and references of 1.8, 0.02 and 3, and has no row
// for S. c12 and c13 point into model, so they are valid only while model lives.
struct BasisCal {
    fittest::Scratch dir;
    std::unique_ptr<SpectraT<basis>> model;
    gasConcT<basis> calc{0};
    basis* c12 = nullptr;
    basis* c13 = nullptr;
    BasisCal() {
        // The b directory must exist before the shape files are written into it.
        std::filesystem::create_directory(dir.path() + "/b");
        dir.write("b/a.csv", basisFunction(0.05, -0.5));
        // Depth 0 with offset 1, so every shape value is 0.
        dir.write("b/s.csv", basisFunction(0.0, 0.0, 1.0));  // a flat transmitted intensity
        dir.write("def.ini",
                  "CELSIUS 30\nTORR 140\nTAU 10\nBASELINE 0 2000 50 0 0 T T F F\nBASIS_DIR b\n"
                  "BASIS 0 C12 L12 1 0 1 0.1 0.3 AmSh 0 0.5 1.5 1.0 Y a.csv\n"
                  "BASIS 1 C13 L13 1 0 1 0.1 0.3 Am 0 0.5 1.5 1.0 Y a.csv\n"
                  "BASIS 2 X LX 1 0 1 0.1 0.3 Am 0 0.5 1.5 1.0 N a.csv\n"
                  "BASIS 3 S LS 1 0 1 0 0 - 0 0.5 1.5 1.0 N s.csv\n");
        // Tab-separated rows of name, factor, reference and date, under a header row.
        dir.write("cal.ini", "#NAME\tLSF\tREF[PPM]\tDATE\nC12\t1\t1.8\t0\t\nC13\t1\t0.02\t0\t\nX\t1\t3\t0\t\n");
        model = std::make_unique<SpectraT<basis>>(false, dir.path(), "def.ini", "cal.ini");
        std::vector<basis*> b;
        model->getAllPeaks(b);
        // at() throws if the model has fewer than two bases, so a failed load stops the test here.
        c12 = b.at(0);
        c13 = b.at(1);
    }
    // The scales and references as the calibration file gives them back.
    std::map<std::string, std::pair<double, double>> readBack() const {
        // Builds a fresh model from the files on disk and maps each basis name to its (scale,
        // reference) pair.
        SpectraT<basis> again(false, dir.path(), "def.ini", "cal.ini");
        std::vector<basis*> b;
        again.getAllPeaks(b);
        std::map<std::string, std::pair<double, double>> out;
        for (const basis* x : b) out[x->name] = {x->scale, x->refConc};
        return out;
    }
};

// 13C/12C of a delta (per mil) and the split of a total.
void split(double total, double delta, double& c12, double& c13) {
    // Computes r = 0.0112372 · (1 + delta/1000) and splits total so that c12 + c13 = total and
    // c13/c12 = r. For total 400 and delta -40, r = 0.0107877, c12 ≈ 395.731 and c13 ≈ 4.269. A
    // delta of -1000 makes r = 0, which puts everything in c12.
    const double r = 0.001 * 0.0112372 * (delta + 1000.0);
    c12 = total / (1.0 + r);
    c13 = total * r / (1.0 + r);
}

}  // namespace

using BasisCalibration = ClockFixture;

TEST_F(BasisCalibration, ScalesTable) {
    struct Case {
        double measured;
        double scale;
        double kept;
        bool failed;
    };
    const Case cases[] = {{2.0, 0.9, 0.9, false}, {0.0036, 500.0, 500.0, false}, {0.0009, 2000.0, 1.0, true},
                          {400.0, 0.0045, 1.0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.measured);
        BasisCal c;
        testing::internal::CaptureStdout();
        const std::map<std::string, double> result =
            c.calc.setCalCoefficients(c.model.get(), {{"C12", k.measured}, {"Y", 1.0}});
        const std::string out = testing::internal::GetCapturedStdout();
        std::ostringstream expected;
        expected << "In gasConc: CalConc= 1.8\nIn gasConc: LSFudge= 1\nIn gasConc: m[name] = " << k.scale << "\n";
        if (k.failed) expected << "C12 cal failed. LSF reset.\n";
        EXPECT_EQ(out, expected.str());
        ASSERT_EQ(result.size(), 1u);
        EXPECT_NEAR(result.at("C12"), k.scale, 1e-9 * k.scale);
        EXPECT_NEAR(c.c12->scale, k.kept, 1e-9 * k.kept);
        // C12 is stamped even when its scale failed. C13 was not in the request and keeps a time
        // of 0.
        EXPECT_EQ(c.c12->calTime, static_cast<std::int64_t>(kNow));
        EXPECT_EQ(c.c13->calTime, 0);
        // The kept scale, not the computed one, is what the file gives back.
        EXPECT_NEAR(c.readBack().at("C12").first, k.kept, 1e-5 * k.kept);
    }
}

// Gas entry accepts a positive C12 value and refuses -1 and NaN, each with its own line, leaving
// C13 at 0.02. Calibration then refuses a measured 0 and a NaN, returns an empty map, and leaves
// the scale at 1 and the time at 0.
TEST_F(BasisCalibration, GasEntryAndRefusals) {
    BasisCal c;
    testing::internal::CaptureStdout();
    c.calc.setCalGasConc(c.model.get(), {{"C12", 1.9}, {"C13", -1.0}, {"X", kNaN}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Set Cal Gas Conc: C12 = 1.9\nGet Cal Gas Conc: 1.9\n"
              "C13 calibration gas concentration -1 refused: not a positive number.\n"
              "X calibration gas concentration nan refused: not a positive number.\n");
    EXPECT_EQ(c.c12->refConc, 1.9);
    EXPECT_EQ(c.c13->refConc, 0.02);

    testing::internal::CaptureStdout();
    const auto result = c.calc.setCalCoefficients(c.model.get(), {{"C12", 0.0}, {"C13", kNaN}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "C12 cal refused: measured concentration 0 is not a positive number.\n"
              "C13 cal refused: measured concentration nan is not a positive number.\n");
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(c.c12->scale, 1.0);
    EXPECT_EQ(c.c12->calTime, 0);
}

// A valid total and delta set the C12 and C13 references silently to the split of the total. A NaN
// total, an infinite delta or a negative total prints a refusal and keeps the file's 1.8 and 0.02.
// No case stamps a time or writes the file.
TEST_F(BasisCalibration, CarbonGasFromTotalAndDelta) {
    struct Case {
        double total, delta;
        bool refused;
    };
    const Case cases[] = {{400.0, -40.0, false}, {400.0, 0.0, false}, {400.0, -1000.0, false},
                          {kNaN, 0.0, true},     {400.0, kInf, true},  {-3.0, 0.0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.delta);
        BasisCal c;
        testing::internal::CaptureStdout();
        c.calc.setCarbonConcFromPPMAndDelta(c.model.get(), k.total, k.delta);
        const std::string out = testing::internal::GetCapturedStdout();
        if (k.refused) {
            // rfind with position 0 returns 0 only when the output starts with the given text.
            EXPECT_EQ(out.rfind("Carbon calibration gas refused", 0), 0u) << out;
            EXPECT_EQ(c.c12->refConc, 1.8);
            EXPECT_EQ(c.c13->refConc, 0.02);
            continue;
        }
        EXPECT_EQ(out, "");
        double c12 = 0, c13 = 0;
        split(k.total, k.delta, c12, c13);
        // The tolerance scales with the total, as both parts are fractions of it.
        EXPECT_NEAR(c.c12->refConc, c12, 1e-12 * k.total);
        EXPECT_NEAR(c.c13->refConc, c13, 1e-12 * k.total);
        EXPECT_EQ(c.c12->calTime, 0);  // no calibration, no file
    }
    BasisCal c;
    // With delta -1000 the split is exact: all 400 goes to C12 and C13 becomes 0.
    c.calc.setCarbonConcFromPPMAndDelta(c.model.get(), 400.0, -1000.0);
    EXPECT_EQ(c.c12->refConc, 400.0);
    EXPECT_EQ(c.c13->refConc, 0.0);
}

// References come from 400 ppm at delta -40; the measured gas is 380 at -30. The new C12 scale is
// ref12/m12, about 395.731/375.903 ≈ 1.0527. The C13 scale multiplies the previous 1.2 by
// ref13/m13. Both bases are stamped and written, and X keeps its scale of 1.
TEST_F(BasisCalibration, CarbonIsotopeCalibration) {
    BasisCal c;
    c.c13->scale = 1.2;
    c.calc.setCarbonConcFromPPMAndDelta(c.model.get(), 400.0, -40.0);
    const double ref12 = c.c12->refConc, ref13 = c.c13->refConc;
    c.calc.setCarbonIsotopeCalCoefficients(c.model.get(), 380.0, -30.0);
    double m12 = 0, m13 = 0;
    split(380.0, -30.0, m12, m13);
    EXPECT_NEAR(c.c12->scale, ref12 / m12, 1e-12);
    EXPECT_NEAR(c.c13->scale, ref13 / m13 * 1.2, 1e-12);
    EXPECT_EQ(c.c12->calTime, static_cast<std::int64_t>(kNow));
    EXPECT_EQ(c.c13->calTime, static_cast<std::int64_t>(kNow));
    const auto back = c.readBack();
    EXPECT_NEAR(back.at("C12").first, ref12 / m12, 1e-5);
    EXPECT_NEAR(back.at("C13").second, ref13, 1e-5 * ref13);
    EXPECT_EQ(back.at("X").first, 1.0);

    // A measured delta of -1000 leaves no 13C: that basis is refused, the
    // other calibrated.
    const double scale13 = c.c13->scale;
    // Moves the clock on by 60, so a new stamp can be told apart from the first calibration's.
    clock_.advance(60);
    testing::internal::CaptureStdout();
    c.calc.setCarbonIsotopeCalCoefficients(c.model.get(), 380.0, -1000.0);
    const std::string out = testing::internal::GetCapturedStdout();
    // At -1000 the measured C13 is 0, so C13 is refused and keeps both its scale and its earlier
    // time. C12 is still calibrated and stamped at kNow + 60.
    EXPECT_EQ(out.rfind("C13 cal refused: measured concentration 0", 0), 0u) << out;
    EXPECT_EQ(c.c13->scale, scale13);
    EXPECT_EQ(c.c13->calTime, static_cast<std::int64_t>(kNow));
    EXPECT_EQ(c.c12->calTime, static_cast<std::int64_t>(kNow + 60));
    const std::string text = fileText(c.dir.path() + "/cal.ini");
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
}

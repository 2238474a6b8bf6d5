// Physical constants, molecule table, conversions and the data-file reader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "lines/physicalconsts.h"

namespace {

using PC = physicalConsts;

// Lays out the five a1/a2 pairs index by index, so that a single array comparison checks all ten
// coefficients and a failure prints them in that order.
std::array<double, 10> deltaCoefficients(const PC::DeltaCalibrations& d) {
    return {d.a1[0], d.a2[0], d.a1[1], d.a2[1], d.a1[2], d.a2[2], d.a1[3], d.a2[3], d.a1[4], d.a2[4]};
}

const std::array<double, 10> kStartValues = deltaCoefficients(PC::DeltaCalibrations{});

}  // namespace

TEST(PartitionFunction, Table) {
    for (double T : {200.0, 296.0, 320.0}) {
        // The partition sums are asserted to match pairwise at each temperature, and MOL_UNKNOWN
        // gives 0 with no NaN.
        EXPECT_EQ(PC::QT(MOL_O2, T), PC::QT(MOL_C2H2, T)) << T;
        EXPECT_EQ(PC::QT(MOL_UNKNOWN, T), 0.0) << T;
        EXPECT_EQ(PC::QT(MOL_CH4, T), PC::QT(MOL_12CH4, T)) << T;
    }
    // For N2O the expected value is worked out from a quadratic in T; at 296 K this is 1680.744 -
    // 189.8396 + 3507.348 = 4998.25.
    EXPECT_NEAR(PC::QT(MOL_N2O, 296.0), 1680.744 - 0.64135 * 296 + 0.04003 * 296 * 296, 1e-9);
    // Against the published total internal partition sums at 296 K
    // (12CH4 590.48, H2O 174.58, 12C16O2 286.09) to the fit's accuracy.
    EXPECT_NEAR(PC::QT(MOL_12CH4, 296.0), 590.48, 1.0);
    EXPECT_NEAR(PC::QT(MOL_H2O, 296.0), 174.58, 0.5);
    EXPECT_NEAR(PC::QT(MOL_12CO2, 296.0), 286.09, 1.0);
}

TEST(PartitionFunction, UnusedValuesAreRefused) {
    // Each value here yields NaN and one message without a newline, while 24, whose name lookup
    // fails below, still yields a finite sum.
    for (int v : {26, 27, 31, -1, 40}) {
        testing::internal::CaptureStderr();
        const double q = PC::QT(static_cast<moleculeName>(v), 296.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad molecule name in physicalConsts") << v;
        EXPECT_TRUE(std::isnan(q)) << v;
    }
    EXPECT_TRUE(std::isfinite(PC::QT(static_cast<moleculeName>(24), 296.0)));
}

TEST(MoleculeTable, NamesRoundTrip) {
    const std::vector<std::pair<int, std::string>> table = {
        {0, "CH4"},       {1, "12CH4"}, {2, "13CH4"}, {3, "CO2"},   {4, "12CO2"},  {5, "13CO2"},   {6, "12C16O18O"},
        {7, "12C16O17O"}, {8, "N2O"},   {9, "NNO"},   {10, "NNOA"}, {11, "NNOB"},  {12, "NN15O"},  {13, "N15NO"},
        {14, "NNO18"},    {15, "NNO17"}, {16, "H2O"}, {17, "H2O16"}, {18, "H2O18"}, {19, "H2O17"}, {20, "HOD"},
        {21, "CO"},       {22, "12CO"}, {23, "13CO"}, {25, "HF"},   {28, "O2"},    {29, "C2H2"}};
    // Both directions are checked for every pair, so a name that maps to the wrong value, or a
    // value that maps to the wrong name, fails with the offending entry printed.
    for (const auto& [value, text] : table) {
        EXPECT_EQ(PC::getMoleculeEnum(text), value) << text;
        EXPECT_EQ(PC::getMoleculeName(static_cast<moleculeName>(value)), text) << value;
    }
    EXPECT_EQ(PC::getMoleculeEnum("NULL"), MOL_CH4);
    EXPECT_EQ(PC::getMoleculeName(MOL_NULL), "_null_");
    EXPECT_EQ(PC::getMoleculeName(MOL_UNKNOWN), "unknown");
}

TEST(MoleculeTable, UnknownTextsAndValues) {
    // Matching is exact: case, a trailing space, the empty text and the two reserved names all
    // fall back to MOL_UNKNOWN, and each call writes one line naming the text.
    for (const std::string text : {"ch4", "_null_", "unknown", "", "CH4 "}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(PC::getMoleculeEnum(text), MOL_UNKNOWN) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No enum associated with " + text + "\n");
    }
    // Each value writes the same unterminated message once from the name lookup and once from the
    // mass lookup, hence the doubled text.
    for (int v : {24, 26, 27, 32, -3}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(PC::getMoleculeName(static_cast<moleculeName>(v)), "") << v;
        EXPECT_EQ(PC::getMass(static_cast<moleculeName>(v)), -1.0) << v;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Bad molecule name in moleculeDefsBad molecule name in moleculeDefs")
            << v;
    }
    // MOL_UNKNOWN and MOL_NULL return the -1 mass without writing anything.
    testing::internal::CaptureStderr();
    EXPECT_EQ(PC::getMass(MOL_UNKNOWN), -1.0);
    EXPECT_EQ(PC::getMass(MOL_NULL), -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MoleculeTable, Masses) {
    // Monoisotopic masses of the common isotopologues.
    EXPECT_NEAR(PC::getMass(MOL_CH4), 16.0313, 1e-12);
    EXPECT_NEAR(PC::getMass(MOL_13CH4), 17.034654, 1e-12);
    EXPECT_NEAR(PC::getMass(MOL_H2O), 18.010565, 1e-5);
    EXPECT_NEAR(PC::getMass(MOL_HOD), 19.016841, 1e-5);
    EXPECT_NEAR(PC::getMass(MOL_12CO2), 43.989829, 1e-5);
    EXPECT_NEAR(PC::getMass(MOL_N2O), 44.001062, 1e-5);
}

TEST(Conversions, FrequencyAndBroadening) {
    // c / 1.65 um
    EXPECT_NEAR(PC::micronsToGHz(1.65), 299792458.0 / 1.65e-6 * 1e-9, 1e-6);
    for (double f : {1.0e5, 181692.4, 2.3e5}) EXPECT_NEAR(PC::micronsToGHz(PC::GHzTomicrons(f)), f, 1e-10 * f);
    // 1 cm-1 is 29.9792458 GHz and 1 atm 760 Torr; the program's cmGHz is
    // 1/30 to thirteen decimals.
    EXPECT_NEAR(PC::cmPerAtmToGHzPerTorr(0.06), 0.06 * 30.0 / 760.0, 1e-12);
    for (double g : {0.0015, 0.07}) EXPECT_NEAR(PC::cmPerAtmToGHzPerTorr(PC::gHzPerTorrToCmPerAtm(g)), g, 1e-16);
}

TEST(Conversions, DopplerWidth) {
    // Textbook Doppler HWHM in cm-1: 3.581e-7 nu0 sqrt(T / M), M in g/mol.
    const double nu0 = 6046.95;  // cm-1, a CH4 line near 1.65 um
    for (moleculeName m : {MOL_12CH4, MOL_13CH4, MOL_H2O, MOL_12CO2}) {
        // The prefactor holds everything but the square root of temperature, so multiplying by
        // sqrt(296) gives the HWHM at 296 K, checked to 0.02 percent.
        const double hwhm = PC::dopplerWidthPrefactor(m, nu0) * std::sqrt(296.0);
        EXPECT_NEAR(hwhm, 3.581e-7 * nu0 * std::sqrt(296.0 / PC::getMass(m)), 2e-4 * hwhm) << m;
    }
    testing::internal::CaptureStderr();
    // An unknown molecule gives a zero width rather than NaN, and the message has no newline.
    EXPECT_EQ(PC::dopplerWidthPrefactor(MOL_UNKNOWN, nu0), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad molecule name in physicalConsts");
}

TEST(Conversions, NumberDensity) {
    // Loschmidt's number at 296 K: 2.4794e19 molecules per cm3 at 1 atm, so
    // 1 ppm is 2.4794e13.
    EXPECT_NEAR(PC::ppm2numDen(1.0, 760.0, 296.0), 2.4794e13, 2e-4 * 2.4794e13);
    const double n = 4.6e13;
    EXPECT_NEAR(PC::ppm2numDen(PC::numDen2ppm(n, 140.0, 318.0), 140.0, 318.0), n, 1e-12 * n);
    // Zero, tiny and negative pressures, and likewise non-positive temperatures below, give 0 in
    // both directions rather than a division result.
    for (double P : {0.0, 1e-10, -5.0}) {
        EXPECT_EQ(PC::numDen2ppm(n, P, 296.0), 0.0) << P;
        EXPECT_EQ(PC::ppm2numDen(2.0, P, 296.0), 0.0) << P;
    }
    EXPECT_EQ(PC::ppm2numDen(2.0, 760.0, 0.0), 0.0);
    EXPECT_EQ(PC::ppm2numDen(2.0, 760.0, -10.0), 0.0);
}

TEST(Conversions, BoltzmannFactor) {
    // 1.438775 is the second radiation constant in cm K; for 104.77 cm-1 at 296 K the exponent is
    // about -0.509, giving a factor near 0.601.
    EXPECT_NEAR(PC::Z_Et(296.0, 104.77), std::exp(-1.438775 * 104.77 / 296.0), 1e-15);
    EXPECT_EQ(PC::Z_Et(296.0, 0.0), 1.0);
    // At or below absolute zero: the limit from above.
    EXPECT_EQ(PC::Z_Et(0.0, 104.77), 0.0);
    EXPECT_EQ(PC::Z_Et(-5.0, 104.77), 0.0);
    EXPECT_EQ(PC::Z_Et(0.0, 0.0), 1.0);
}

TEST(DataFile, MissingFileLeavesStartValues) {
    const std::array<double, 10> start{0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0};
    EXPECT_EQ(kStartValues, start);
    testing::internal::CaptureStderr();
    // The message names the folder and file joined by a slash, and the returned struct keeps its
    // start values.
    const PC::DeltaCalibrations read = PC::readData(VREL_TEST_DATA_DIR, "physconsts_missing.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open " VREL_TEST_DATA_DIR "/physconsts_missing.dat; the delta calibrations stay as they are.\n");
    EXPECT_EQ(deltaCoefficients(read), kStartValues);
}

// A file that sets no delta calibration at all (empty, or garbage) is said.
TEST(DataFile, FileWithoutACalibrationIsReported) {
    // mkdtemp replaces the XXXXXX in place, so it is given the string's writable buffer, and on
    // success name holds the new folder.
    std::string name = testing::TempDir() + "vrel_physconsts_XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const std::string dir = name;
    // Each text overwrites the same file, since mode "w" truncates, so every pass reads only its
    // own contents.
    for (const char* text : {"", "# only comments\n", "\x7f\x01garbage\nDEL_A1\n"}) {
        std::FILE* f = std::fopen((dir + "/physconsts_empty.dat").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        testing::internal::CaptureStderr();
        const PC::DeltaCalibrations read = PC::readData(dir, "physconsts_empty.dat");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(deltaCoefficients(read), kStartValues);
        // The report is searched for rather than compared, so that any other lines the reader
        // writes for unparsable content do not fail the test.
        EXPECT_NE(err.find(dir + "/physconsts_empty.dat holds no usable DEL_A1 or DEL_A2 line; the delta calibrations stay "
                                 "as they are."),
                  std::string::npos)
            << err;
    }
    // The file is removed first, because rmdir only deletes an empty folder.
    std::remove((dir + "/physconsts_empty.dat").c_str());
    ::rmdir(dir.c_str());
}

TEST(DataFile, KeywordsAndElementsInAnyCase) {
    const PC::DeltaCalibrations before;
    testing::internal::CaptureStderr();
    const PC::DeltaCalibrations valid = PC::readData(VREL_TEST_DATA_DIR, "physconsts_valid.dat");
    // Commented-out lines, unknown elements and unknown keywords in the valid file are skipped
    // without writing anything.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(valid.a1[0], 0.5);     // hydrogen
    EXPECT_EQ(valid.a2[2], 1.0021);  // carbon
    EXPECT_EQ(valid.a1[2], -4.5);    // the later line wins
    EXPECT_EQ(valid.a2[4], 0.97);    // nitrogen
    EXPECT_EQ(valid.a2[3], 0.15);    // sulfur
    EXPECT_EQ(valid.a1[1], before.a1[1]);  // oxygen: commented out, unknown element, unknown keyword
    EXPECT_EQ(valid.a2[1], before.a2[1]);

    // A number that does not parse is refused; the coefficient stays.
    testing::internal::CaptureStderr();
    const PC::DeltaCalibrations bad = PC::readData(VREL_TEST_DATA_DIR, "physconsts_badnumber.dat");
    const std::string err = testing::internal::GetCapturedStderr();
    // Each refused line is echoed as it appears in the file, both one with an unparsable number
    // and one with no number at all.
    EXPECT_NE(err.find("DEL_A1  OXYGEN   abc"), std::string::npos) << err;
    EXPECT_NE(err.find("DEL_A2  OXYGEN\n"), std::string::npos) << err;
    EXPECT_EQ(bad.a1[1], before.a1[1]);
    EXPECT_EQ(bad.a2[1], before.a2[1]);
    // A good line in the same file is still applied next to the refused ones.
    EXPECT_EQ(bad.a2[0], 0.9);
}

TEST(DataFile, ShippedSimulationFileReads) {
    testing::internal::CaptureStderr();
    // The shipped file is read without messages, and the checked coefficients come out as the
    // neutral a1 = 0 and a2 = 1.
    const PC::DeltaCalibrations read = PC::readData(VREL_SOURCE_DIR "/config/sim", "physconsts.dat");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read.a1[2], 0.0);
    EXPECT_EQ(read.a2[2], 1.0);
    EXPECT_EQ(read.a2[0], 1.0);
    EXPECT_EQ(read.a2[1], 1.0);
}

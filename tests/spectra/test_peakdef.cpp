// The peak definition file: a fixture with a table of expectations, the
// word and line-end rules, refused lines, and the files that make no model.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <cmath>

#include "spectra/spectrat.h"
#include "tests/spectra/spectra_testutil.h"

using spectratest::LineData;

namespace {

std::unique_ptr<SpectraT<peak>> load(const ScratchDir& dir, const std::string& def, std::size_t calEntries) {
    dir.write("def.ini", def);
    dir.write("cal.ini", spectratest::calibration(calEntries));
    return std::make_unique<SpectraT<peak>>(false, dir.path(), "def.ini", "cal.ini");
}

}  // namespace

TEST(PeakDefinitionFile, FixtureTable) {
    SpectraT<peak> m(true, VREL_TEST_DATA_DIR, "peakdef.ini", "peakdef_cal.ini");
    // Keywords in any case, the later value of a repeated scalar, and
    // accumulating baselines.
    EXPECT_FALSE(m.twoFit());  // "yes" is not "YES"
    int first = 0, count = 0;
    m.getFitWindow(first, count, 0);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(count, 200);
    m.getFitWindow(first, count, 1);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(m.getSimCelsius(), 22.85);
    EXPECT_EQ(m.getSimTorr(), 100.0);
    EXPECT_EQ(m.getSimTau(), 12.5);
    EXPECT_EQ(m.zeroPeak, 1);
    EXPECT_EQ(m.shiftGHz, 0.25);
    EXPECT_EQ(m.baselineKind, 2);
    EXPECT_EQ(m.baselineCoefficients, (std::vector<double>{1, 0, 0, 0, 10, 20, 30, 40}));
    EXPECT_EQ(m.baselineFitFlags0, (std::vector<bool>{true, true, false, false, false, false, false, false}));
    EXPECT_EQ(m.baselineFitFlags1, (std::vector<bool>{true, true, true, true, true, false, false, true}));
    // CONC: the later line for a molecule wins; a line molecule without CONC
    // gets 0 ppm.
    EXPECT_EQ(m.configuredConcs.at(MOL_13CH4), 1.0);
    EXPECT_EQ(m.configuredConcs.at(MOL_12CH4), 1.9);
    EXPECT_EQ(m.configuredConcs.at(MOL_CH4), 5.0);
    EXPECT_EQ(m.configuredConcs.at(MOL_H2O), 0.0);

    // Per line: molecule, description as written, strengths divided by the
    // natural abundance of an isotopologue only, positions with the offset,
    // air broadening times its factor, report words, flag words.
    struct Row {
        moleculeName molecule;
        const char* desc;
        double strength;
        double position;
        double airCmPerAtm;
        bool report;
        std::vector<bool> flags0, flags1;
    };
    const double shifted = 299792458.0e-3 / (299792458.0e-3 / 1.65 + 1.0);
    const std::vector<Row> rows = {
        {MOL_13CH4, "c13a", 1e-19, 1.65, 0.06, true, {true, true, false, false}, {false, false, false, false}},
        {MOL_CH4, "Ch4b", 2.22062e-21, shifted, 0.10, true, {false, false, true, true}, {false, true, false, false}},
        {MOL_12CH4, "m12", 1.4e-21 / 0.988274, 1.6509, 0.06, false, {false, false, false, false},
         {true, true, true, true}},
        {MOL_H2O, "w", 2e-23 / 0.997317, 1.651, 0.09, false, {true, true, true, true}, {false, false, false, true}},
    };
    std::vector<peak*> lines;
    m.getAllPeaks(lines);
    ASSERT_EQ(lines.size(), rows.size());
    EXPECT_LT(shifted, 1.65);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(lines[i]->getName(), r.molecule) << i;
        EXPECT_EQ(lines[i]->getDesc(), r.desc) << i;
        EXPECT_NEAR(m.lineStrengths[i], r.strength, 1e-9 * r.strength) << i;
        EXPECT_EQ(lines[i]->getLineStrength(), m.lineStrengths[i]) << i;
        EXPECT_NEAR(m.linePositions[i], r.position, 1e-12) << i;
        EXPECT_NEAR(m.lineAirBroadening[i] * 760.0 * 0.0333333333333, r.airCmPerAtm, 1e-12) << i;
        EXPECT_EQ(lines[i]->wantConc(), r.report) << i;
        EXPECT_EQ(lines[i]->getFitFlags(0), r.flags0) << i;
        EXPECT_EQ(lines[i]->getFitFlags(1), r.flags1) << i;
    }
    EXPECT_EQ(m.lineGasConcKeys[2], "12CH4");
    EXPECT_EQ(m.lineGasPpm[3], 5000.0);
    EXPECT_EQ(m.lineWaterPpm[1], 200.0);
    EXPECT_EQ(m.lineLowerStateEnergies[3], 500.0);
    EXPECT_EQ(m.lineRanges[0], 0.3);
    EXPECT_EQ(m.lineTemperatureExponents[1], 0.70);
    // Ties in file order, one list per line.
    EXPECT_EQ(m.xSlaveTies, (std::vector<std::vector<int>>{{2, 1}, {}, {}, {}}));
    EXPECT_EQ(m.areaSlaveTies, (std::vector<std::vector<int>>{{}, {3}, {}, {}}));
    EXPECT_EQ(m.dwSlaveTies.size(), 4u);
    // The reference line (1) lies at SHIFT.
    EXPECT_NEAR(lines[1]->getOrigParam(0), 0.25, 1e-9);
}

TEST(PeakDefinitionFile, WordsAndLineEnds) {
    // Flags and switches are compared exactly as written; a carriage return
    // before the line feed stays part of the last word, while a number
    // before it still reads.
    struct Case {
        const char* name;
        std::string extra;
        bool twoFit;
        bool lastBaselineFlag;
    };
    const std::vector<Case> cases = {
        {"TRUE", "TWO_FIT TRUE\n", true, true},
        {"YES then FALSE", "TWO_FIT YES\nTWO_FIT FALSE\n", true, true},
        {"lower-case yes", "TWO_FIT yes\n", false, true},
        {"one", "TWO_FIT 1\n", false, true},
        {"TRUE with CR", "TWO_FIT TRUE\r\n", false, true},
        {"baseline flag with CR", "", false, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string baselineLine = std::string("BASELINE 0 2000 50 0 0 T T F F T T T ") +
                                         (c.lastBaselineFlag ? "T\n" : "T\r\n");
        std::string def = spectratest::definition({LineData{}}, c.extra, baselineLine);
        def += "TORR 120\r\n";
        auto m = load(dir, def, 1);
        EXPECT_EQ(m->twoFit(), c.twoFit) << c.name;
        EXPECT_EQ(m->getBaseline()->getFitFlags(1)[3], c.lastBaselineFlag) << c.name;
        EXPECT_EQ(m->getSimTorr(), 120.0) << c.name;
    }
}

TEST(PeakDefinitionFile, BadLinesAreRefusedWithPlaceAndReason) {
    // One bad line among good ones: it is refused on standard error with the
    // path, its line number and the reason, and the model is built without
    // it. Line numbers count every line of the file.
    struct Case {
        std::string bad;
        std::string reason;
        std::size_t lines;  // lines of the model built
    };
    LineData unknown;
    unknown.molecule = "XYZ";
    LineData zeroWave;
    zeroWave.microns = 0.0;
    std::string shortPeak = spectratest::peakLine(1, LineData{});
    shortPeak = shortPeak.substr(0, shortPeak.rfind(' ')) + "\n";
    std::string wordStrength = spectratest::peakLine(1, LineData{});
    wordStrength.replace(wordStrength.find("1.4e-21"), 7, "strong");
    const std::vector<Case> cases = {
        {shortPeak, "\"PEAK\" takes 20 fields, the line has 19", 1},
        {wordStrength, "field 6 is not a number", 1},
        {spectratest::peakLine(1, unknown), "unknown molecule \"XYZ\"", 1},
        {spectratest::peakLine(1, zeroWave), "the wavelength must be above 0", 1},
        {"CONC Methane 2\n", "unknown molecule \"Methane\"", 1},
        {"CONC 12CH4 lots\n", "field 2 is not a number", 1},
        {"BASELINE 0 1 2 3\n", "\"BASELINE\" takes 13 fields, the line has 4", 1},
        {"X_SLAVE 5 0\n", "line 5 is not defined above", 1},
        {"X_SLAVE 0 7\n", "line 7 is not defined", 1},
        {"AREA_SLAVE 0 0\n", "a line cannot follow itself", 1},
        {"DW_SLAVE 0 x\n", "a tie needs two line numbers", 1},
        {"ZERO_PEAK 9\n", "\"ZERO_PEAK\" 9 names no line; line 0 is the reference", 1},
        {"FIT_WINDOW_0 1e30 10\n", "the fit window needs two point numbers", 1},
        {"CELSIUS -300\n", "the temperature lies at or below absolute zero", 1},
        {"TAU nan\n", "field 1 is not a number", 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The bad line is line 17 of the file: 8 heading lines, one PEAK
        // line, then seven comment lines.
        const std::string def = spectratest::definition({LineData{}}, "#\n#\n#\n#\n#\n#\n#\n" + c.bad);
        testing::internal::CaptureStderr();
        auto m = load(dir, def, c.lines);
        const std::string err = testing::internal::GetCapturedStderr();
        // Refusals show at most the first 80 characters of the line.
        const std::string text = c.bad.substr(0, c.bad.size() - 1);
        const std::string shown = text.size() > 80 ? text.substr(0, 80) + "..." : text;
        const std::string expected = dir.file("def.ini") + " line 17 \"" + shown + "\" refused: " + c.reason + ".";
        EXPECT_NE(err.find(expected), std::string::npos) << "expected: " << expected << "\ngot: " << err;
        std::vector<peak*> lines;
        m->getAllPeaks(lines);
        EXPECT_EQ(lines.size(), c.lines) << c.bad;
        EXPECT_TRUE(m->xSlaveTies[0].empty()) << c.bad;
        EXPECT_EQ(m->zeroPeak, 0) << c.bad;
        EXPECT_GT(m->getSimCelsius(), 0.0) << c.bad;
        EXPECT_TRUE(std::isfinite(m->getSimTau())) << c.bad;
    }
}

TEST(PeakDefinitionFile, FilesThatMakeNoModel) {
    // The constructor refuses; at start-up the process ends with the message
    // and a non-zero status.
    struct Case {
        const char* name;
        std::string def;  // empty: no definition file
        std::size_t calEntries;
        bool writeCal;
        std::string message;
        std::vector<std::string> named;  // the files the shutdown message names
    };
    const std::vector<Case> cases = {
        {"no definition file", "", 0, true, "Can't open ", {"def.ini"}},
        {"no baseline", "CELSIUS 45\nTORR 140\n", 0, true, ": no \"BASELINE\" line", {"def.ini"}},
        {"three lines, two calibrations", spectratest::definition(spectratest::triplet()), 2, true,
         "Peak and Cal ini files have different number of peaks! ABORTING", {"def.ini", "cal.ini"}},
        {"lines without calibration file", spectratest::definition(spectratest::triplet()), 0, false,
         "Peak and Cal ini files have different number of peaks! ABORTING", {"def.ini", "cal.ini"}},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        ScratchDir dir;
        if (!c.def.empty()) dir.write("def.ini", c.def);
        if (c.writeCal) dir.write("cal.ini", spectratest::calibration(c.calEntries));
        try {
            SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
            ADD_FAILURE() << c.name << ": built a model";
        } catch (const vrel::SpectraLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
        const ShutDownOutcome outcome =
            shutDownOf([&] { vrel::loadSpectraOrShutDown<peak>(false, dir.path(), "def.ini", "cal.ini"); });
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_THAT(outcome.err, testing::HasSubstr(c.message)) << c.name;
        // The line that ends the start-up says which file it rests on.
        for (const std::string& file : c.named)
            EXPECT_THAT(outcome.shutdownMessage(), testing::HasSubstr(dir.file(file))) << c.name << "\n" << outcome.err;
    }
    {
        // The mismatch names both files and their counts.
        ScratchDir dir;
        dir.write("def.ini", spectratest::definition(spectratest::triplet()));
        dir.write("cal.ini", spectratest::calibration(2));
        testing::internal::CaptureStderr();
        EXPECT_THROW(SpectraT<peak>(false, dir.path(), "def.ini", "cal.ini"), vrel::SpectraLoadError);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(dir.path() + "/def.ini defines 3 lines, " + dir.path() +
                                                              "/cal.ini calibrates 2."),
                  std::string::npos);
    }
    // A model without lines and without a calibration file is a model.
    ScratchDir dir;
    dir.write("def.ini", spectratest::definition({}));
    SpectraT<peak> empty(false, dir.path(), "def.ini", "cal.ini");
    EXPECT_EQ(empty.getParams(false).size(), 4u);
}

// The basis model: its definition file, the assembly of the bases with the
// smoothing basis and the ties, its calibration file, and the model as the
// fit sees it (value, forward-difference derivatives, layout, smoothing,
// shift).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "lines/nr.h"
#include "spectra/spectrat.h"
#include "tests/core/testutil.h"

namespace {

// A basis-function file of `points` rows from x = -1.5 in steps of 0.0075,
// with a Gaussian feature of the given depth at `centre`, at two
// temperatures (the second twice as deep), both columns raised by `offset`.
std::string basisFile(double depth, double centre, int points = 60, double offset = 0.0) {
    std::ostringstream out;
    out.precision(12);
    out << "test basis\n10,50\n" << offset << "," << offset << "\n";
    for (int r = 0; r < points; ++r) {
        const double x = -1.5 + 0.0075 * 8 * r;
        const double g = depth * std::exp(-std::pow((x - centre) / 0.3, 2));
        out << x << "," << g << "," << 2 * g << "\n";
    }
    return out.str();
}

std::string basisLine(const std::string& name, const std::string& label, double amplitude, double shift,
                      double stretch, double range, const std::string& flags, int tie, const std::string& report,
                      const std::string& file) {
    std::ostringstream out;
    out << "BASIS 0 " << name << " " << label << " " << amplitude << " " << shift << " " << stretch << " 0.1 " << range
        << " " << flags << " " << tie << " 0.5 1.5 1.0 " << report << " " << file << "\n";
    return out.str();
}

const char* kHead = "CELSIUS 30\nTORR 140\nTAU 10\nBASELINE 0 2000 50 0 0 T T F F\n";

struct BasisModel {
    ScratchDir dir;
    std::unique_ptr<SpectraT<basis>> model;
    explicit BasisModel(const std::string& definition, const std::string& calibration = "", bool noTies = false) {
        std::filesystem::create_directory(dir.file("b"));
        dir.write("b/a.csv", basisFile(0.05, -0.5));
        dir.write("b/c.csv", basisFile(0.02, 0.4));
        // The smoothing basis: the transmitted intensity of an empty cell, flat.
        dir.write("b/s.csv", basisFile(0.0, 0.0, 60, 1.0));
        dir.write("def.ini", definition);
        if (!calibration.empty()) dir.write("cal.ini", calibration);
        model = std::make_unique<SpectraT<basis>>(noTies, dir.path(), "def.ini", "cal.ini");
    }
    SpectraT<basis>* operator->() { return model.get(); }
};

// Three bases: A and C fitted, S the smoothing basis; C tied to A by `tie`.
std::string threeBases(int tie = 1, const std::string& extra = "") {
    return std::string(kHead) + "BASIS_DIR b\n" + basisLine("A", "LA", 1.0, 0.0, 1.0, 0.3, "AmSh", 3, "Y", "a.csv") +
           basisLine("C", "LC", 0.8, 0.05, 1.0, 0.0, "Am", tie, "N", "c.csv") +
           basisLine("S", "LS", 1.0, 0.0, 1.0, 0.0, "-", 1, "Y", "s.csv") + extra;
}

NRVec<double> toNR(const std::vector<double>& v) {
    NRVec<double> out(static_cast<int>(v.size()));
    for (int k = 0; k < out.size(); ++k) out[k] = v[k];
    return out;
}

}  // namespace

TEST(BasisDefinitionFile, FixtureTable) {
    // Keywords in any case, fit windows truncated, two BASELINE and FREQ2PTS
    // lines accumulating, the flag words, the same name on two lines,
    // BASIS_DIR after the BASIS lines, comments and refused lines.
    const std::string def =
        "# comment\n"
        "  # a comment after blanks is a keyword of no meaning\n"
        "two_fit yes\n"
        "TWO_FIT TRUE\n"
        "TWO_FIT FALSE\n"
        "FIT_WINDOW_0 10.9 200.99\n"
        "FIT_WINDOW_1 -1.5 7\n"
        "BASELINE 1 0.1 0 0 0 T t F TRUE\n"
        "BASELINE 2 2000 50 0 0 F F T T\n"
        "FREQ2PTS 1 2 3 4 5\n"
        "FREQ2PTS 6 7 8 9 10\n"
        "celsius 31.5\nTORR 35\nTAU 9.5\nDAQ_TIME 0.25\n"
        "TIE_C13_TO_C12 1\nTIE_H2O_TO_C12 0\n"
        "TORR many\n"                                                   // refused: keeps 35
        "BASIS 0 A LA 1 0 1 0.1 0.3 AmSt 1 0.5 1.5 1 Y a.csv\n"
        "BASIS 0 A LA2 2 0.1 1 0.2 0.4 Amplitude 2 0.5 1.5 3 y c.csv\n"  // same name: later per-name values
        "BASIS 0 C LC 1 0 1 0.1 0 am 0 0.5 1.5 1 YES c.csv\n"
        "BASIS 0 D LD 1 0 1 0.1 0 Am 0 0.5 1.5 1 Y\n"                   // refused: 14 fields
        "BASIS 0 D LD 1 0 x 0.1 0 Am 0 0.5 1.5 1 Y c.csv\n"             // refused: not a number
        "BASIS 0 D LD 1 0 1 0.1 0 Am 0 0 1.5 1 Y c.csv\n"               // refused: step 0
        "BASIS 0 D LD 1 0 1 0.1 0 Am 0 0.5 1.5 1 Y ../c.csv\n"          // refused: leaves the folder
        "BASIS 0 D LD 1 0 1 0.1 0 Am 0 0.5 1.5 1 Y /etc/c.csv\n"        // refused: absolute
        "BASIS 0 S LS 1 0 1 0 0 - 0 0.5 1.5 1 N s.csv\r\n"
        "basis_dir b\n";
    testing::internal::CaptureStderr();
    BasisModel m(def);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* why : {"field 1 is not a number", "15 fields, the line has 14", "field 6 is not a number",
                            "must be above 0", "\"../c.csv\" must lie inside", "\"/etc/c.csv\" must lie inside"})
        EXPECT_NE(err.find(why), std::string::npos) << why << "\n" << err;

    EXPECT_TRUE(m->twoFit());
    int first = 0, count = 0;
    m->getFitWindow(first, count, 0);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(count, 200);
    m->getFitWindow(first, count, 1);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(m->baselineKind, 2);
    EXPECT_EQ(m->baselineCoefficients, (std::vector<double>{0.1, 0, 0, 0, 2000, 50, 0, 0}));
    EXPECT_EQ(m->baselineFitFlags0, (std::vector<bool>{true, true, false, false, false, false, true, true}));
    EXPECT_EQ(m->freq2ptsCoefficients, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(m->getSimCelsius(), 31.5);
    EXPECT_EQ(m->getSimTorr(), 35.0);
    EXPECT_EQ(m->getSimTau(), 9.5);
    EXPECT_EQ(m->daqTime, 0.25);
    EXPECT_EQ(m->gettype(), (std::vector<std::string>{"A", "A", "C", "S"}));
    EXPECT_EQ(m->basisSecondNames, (std::vector<std::string>{"LA", "LA2", "LC", "LS"}));
    EXPECT_EQ(m->basisTieModes, (std::vector<int>{1, 2, 0, 0}));
    EXPECT_EQ(m->elementReportFlags, (std::vector<bool>{true, true, false, false}));

    std::vector<basis*> all;
    m->getAllPeaks(all);
    ASSERT_EQ(all.size(), 3u);
    // Both "A" lines take the later line's per-name values.
    for (int k : {0, 1}) {
        EXPECT_EQ(all[k]->params, (std::vector<double>{2, 0.1, 1})) << k;
        EXPECT_EQ(all[k]->center, 0.2);
        EXPECT_EQ(all[k]->range, 0.4);
        EXPECT_EQ(all[k]->concFactor, 3.0);
        EXPECT_EQ(all[k]->getFitFlags(0), (std::vector<bool>{true, false, false}));  // "Amplitude"
        EXPECT_EQ(all[k]->filePath, m.dir.path() + "/b/c.csv");
    }
    EXPECT_EQ(all[0]->paramLabel, "LA");
    EXPECT_EQ(all[1]->paramLabel, "LA2");
    EXPECT_EQ(all[2]->getFitFlags(0), (std::vector<bool>{false, false, false}));  // "am"
    EXPECT_FALSE(all[2]->wantConc());                                              // "YES"
    // The tie of line 2 (mode 2) binds it to line 1; line 1's mode is not used.
    EXPECT_TRUE(all[1]->isShiftSlave);
    EXPECT_FALSE(all[1]->isStretchSlave);
    EXPECT_FALSE(all[2]->isShiftSlave || all[2]->isStretchSlave);
    EXPECT_EQ(m->smoothingBasis->filePath, m.dir.path() + "/b/s.csv");  // the carriage return is not in the name
    // Fit-flag words.
    struct Flags {
        const char* word;
        std::vector<bool> flags;
    };
    for (const Flags& f : std::vector<Flags>{{"AmSt", {true, false, true}},
                                             {"ShAm", {true, true, false}},
                                             {"-", {false, false, false}},
                                             {"AMSHST", {false, false, false}},
                                             {"xxStxxSh", {false, true, true}}}) {
        m.dir.write("def.ini", std::string(kHead) + "BASIS_DIR b\n" +
                                   basisLine("A", "LA", 1, 0, 1, 0, f.word, 0, "Y", "a.csv") +
                                   basisLine("S", "LS", 1, 0, 1, 0, "-", 0, "Y", "s.csv"));
        m->resetEverything(20.0);
        std::vector<basis*> one;
        m->getAllPeaks(one);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0]->getFitFlags(0), f.flags) << f.word;
    }
}

TEST(BasisAssembly, ElementsSmoothingBasisAndTies) {
    const std::string cal = "#NAME\tLSF\tREF[PPM]\tDATE\n#---\nA\t1.5\t400\t1700000000\tx\nC\t0.5\t2\t0\t\n"
                            "S\t9\t9\t9\t\n";
    BasisModel m(threeBases(1), cal);
    std::vector<basis*> all;
    m->getAllPeaks(all);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->name, "A");
    EXPECT_EQ(all[1]->name, "C");
    ASSERT_EQ(m->allBases.size(), 3u);
    EXPECT_EQ(m->allBases[2], m->smoothingBasis);
    EXPECT_EQ(m->smoothingBasis->name, "S");
    // Calibration by name; the smoothing basis takes none.
    EXPECT_EQ(all[0]->scale, 1.5);
    EXPECT_EQ(all[0]->refConc, 400.0);
    EXPECT_EQ(all[0]->getCalTime(), 1700000000L);
    EXPECT_EQ(all[1]->scale, 0.5);
    EXPECT_EQ(m->smoothingBasis->scale, 0.0);
    EXPECT_EQ(m->smoothingBasis->refConc, 0.0);
    EXPECT_EQ(m->smoothingBasis->getCalTime(), 0L);
    // C follows A in shift and stretch; the smoothing basis's mode is unused.
    EXPECT_EQ(all[0]->shiftSlaves, std::vector<basis*>{all[1]});
    EXPECT_EQ(all[0]->stretchSlaves, std::vector<basis*>{all[1]});
    EXPECT_FALSE(m->smoothingBasis->isShiftSlave);
    for (basis* b : m->allBases) EXPECT_EQ(b->f2pts, std::vector<double>{});

    // Ranges: only A has one.
    std::vector<basis*> ranged{nullptr, nullptr};
    m->getPeaksWithRange(ranged);
    EXPECT_EQ(ranged, std::vector<basis*>{all[0]});
    // The line slots of the pair leave the caller's vector as it was.
    peak* marker = reinterpret_cast<peak*>(&m);
    std::vector<peak*> lines{marker};
    m->getAllPeaks(lines);
    m->getPeaksWithRange(lines);
    EXPECT_EQ(lines, std::vector<peak*>{marker});

    // Tie modes 2, 3 and others; the simulation model builds the ties too.
    struct Tie {
        int mode;
        bool shift, stretch;
    };
    for (const Tie& t : {Tie{2, true, false}, Tie{3, false, true}, Tie{0, false, false}, Tie{4, false, false}}) {
        BasisModel tied(threeBases(t.mode), "", true);
        std::vector<basis*> b;
        tied->getAllPeaks(b);
        EXPECT_EQ(b[1]->isShiftSlave, t.shift) << t.mode;
        EXPECT_EQ(b[1]->isStretchSlave, t.stretch) << t.mode;
    }

    // One "BASIS" line: the smoothing basis alone.
    BasisModel single(std::string(kHead) + "BASIS_DIR b\n" + basisLine("S", "LS", 1, 0, 1, 0, "Am", 1, "Y", "s.csv"));
    single->getAllPeaks(all);
    EXPECT_TRUE(all.empty());
    EXPECT_NE(single->smoothingBasis, nullptr);
    EXPECT_EQ(single->getParams(false).size(), 4u);
    single->setPTTT(140, 30, 0, 10, 10);
    single->skew();
    EXPECT_DOUBLE_EQ(single->f(0.1, 3), single->baseline_f(0.1, 3));
}

TEST(BasisAssembly, ModelsThatCannotBeBuiltAreRefused) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("b"));
    dir.write("b/a.csv", basisFile(0.05, 0.0));
    dir.write("b/short.csv", basisFile(0.05, 0.0, 30));
    dir.write("b/empty.csv", "// nothing but a comment\n");
    const std::string a = basisLine("A", "LA", 1, 0, 1, 0, "Am", 0, "Y", "a.csv");
    const std::string s = basisLine("S", "LS", 1, 0, 1, 0, "-", 0, "Y", "a.csv");
    // Definition text (empty: no file), the reason given and the file the
    // shutdown message names.
    struct Case {
        std::string definition;
        std::string message;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"", "Can't open " + dir.file("def.ini"), "def.ini"},
        {std::string(kHead), "no \"BASIS\" line; the smoothing basis is missing", "def.ini"},
        {"BASIS_DIR b\n" + a + s, "no \"BASELINE\" line", "def.ini"},
        {std::string(kHead) + "BASIS_DIR b\n" + a + basisLine("S", "LS", 1, 0, 1, 0, "-", 0, "Y", "gone.csv"),
         "basis \"S\" has no data (" + dir.file("b/gone.csv") + ")", "b/gone.csv"},
        {std::string(kHead) + "BASIS_DIR b\n" + basisLine("A", "LA", 1, 0, 1, 0, "Am", 0, "Y", "empty.csv") + s,
         "basis \"A\" has no data", "b/empty.csv"},
        {std::string(kHead) + "BASIS_DIR b\n" + basisLine("A", "LA", 1, 0, 1, 0, "Am", 0, "Y", "short.csv") + s,
         "basis \"A\" has 30 grid points (" + dir.file("b/short.csv") + "), the smoothing basis \"S\" 60 (" +
             dir.file("b/a.csv") + ")",
         "b/short.csv"},
    };
    for (const auto& [definition, message, named] : cases) {
        std::filesystem::remove(dir.file("def.ini"));
        if (!definition.empty()) dir.write("def.ini", definition);
        testing::internal::CaptureStderr();
        try {
            SpectraT<basis> model(false, dir.path(), "def.ini", "cal.ini");
            ADD_FAILURE() << "built: " << message;
        } catch (const vrel::SpectraLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        testing::internal::GetCapturedStderr();
        // The start-up ends naming the file.
        const ShutDownOutcome outcome =
            shutDownOf([&] { vrel::loadSpectraOrShutDown<basis>(false, dir.path(), "def.ini", "cal.ini"); });
        EXPECT_EQ(outcome.status, 1) << message;
        EXPECT_NE(outcome.shutdownMessage().find(dir.file(named)), std::string::npos) << outcome.err;
    }
    // Start-up ends with the message and a failure status.
    dir.write("def.ini", kHead);
    const ShutDownOutcome outcome =
        shutDownOf([&] { vrel::loadSpectraOrShutDown<basis>(false, dir.path(), "def.ini", "cal.ini"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("the smoothing basis is missing"), std::string::npos) << outcome.err;
    // Without BASIS_DIR the files lie in the model's folder; an absolute
    // BASIS_DIR is used as written.
    dir.write("a.csv", basisFile(0.05, 0.0));
    dir.write("def.ini", std::string(kHead) + a + s);
    testing::internal::CaptureStderr();
    SpectraT<basis> here(false, dir.path(), "def.ini", "cal.ini");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't open " + dir.file("cal.ini")), std::string::npos);
    EXPECT_EQ(here.smoothingBasis->filePath, dir.file("a.csv"));
    dir.write("def.ini", std::string(kHead) + "BASIS_DIR " + dir.file("b") + "\n" + a + s);
    std::filesystem::remove(dir.file("a.csv"));
    testing::internal::CaptureStderr();
    SpectraT<basis> absolute(false, dir.path(), "def.ini", "cal.ini");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(absolute.smoothingBasis->filePath, dir.file("b") + "/a.csv");
}

// A reported basis without a scale above 0 (none in the file, or one refused
// there) cannot measure: its concentration is not a number, never 0, and the
// log says why.
TEST(BasisCalibrationFile, AReportedBasisWithoutAScaleCannotMeasure) {
    for (const std::string& cal : {std::string(""), std::string("A\t0\t2\t0\n"), std::string("A\t-2\t2\t0\n")}) {
        testing::internal::CaptureStderr();
        BasisModel m(threeBases(), cal);
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<basis*> b;
        m->getAllPeaks(b);
        EXPECT_TRUE(std::isnan(b[0]->scale)) << cal;
        EXPECT_EQ(b[1]->scale, 0.0);  // not reported: no concentration to spoil
        EXPECT_NE(err.find(m.dir.file("cal.ini") + " gives basis \"A\" no scale above 0: its concentration cannot be "
                                                   "measured and is reported as not a number."),
                  std::string::npos)
            << err;
        if (!cal.empty()) {
            EXPECT_NE(err.find("line 1 \"" + cal.substr(0, cal.size() - 1) + "\" refused: scale "), std::string::npos)
                << err;
        }
    }
}

TEST(BasisCalibrationFile, WrittenAndReadBack) {
    const std::string cal = "#NAME\tLSF\tREF[PPM]\tDATE\n"
                            "# a comment\n"
                            "\n"
                            "A 2 3 4\n"
                            "A\t1.23456789\t401.5\t2156123648\t(old date)\n"  // later line of the same name wins
                            "C\t0.5\n"                                          // refused: short
                            "C\t0.5\tx\t0\n"                                    // refused: not a number
                            "Unused\t7\t7\t7\n";
    testing::internal::CaptureStderr();
    BasisModel m(threeBases(), cal);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the line has 1"), std::string::npos) << err;
    EXPECT_NE(err.find("field 2 is not a number"), std::string::npos) << err;
    std::vector<basis*> b;
    m->getAllPeaks(b);
    EXPECT_EQ(b[0]->scale, 1.23456789);
    EXPECT_EQ(b[0]->refConc, 401.5);
    EXPECT_EQ(b[0]->getCalTime(), 2156123648L);
    EXPECT_EQ(b[1]->scale, 0.0);  // not in the file
    EXPECT_EQ(b[1]->getCalTime(), 0L);
    EXPECT_EQ(m->getCalConc(), (std::map<std::string, double>{{"A", 401.5}, {"C", 0.0}}));
    EXPECT_EQ(m->getCalTime(1), (std::map<std::string, std::string>{{"A", "04/29/38"}, {"C", ""}}));

    b[1]->setScale(1e-7);
    b[1]->refConc = 2.5;
    m->writeCalData();
    const std::string golden = "#NAME\tLSF\tREF[PPM]\tDATE\n#" + std::string(54, '-') +
                               "\n"
                               "A\t1.23457\t401.5\t2156123648\t04/29/38\n"
                               "C\t1e-07\t2.5\t0\t\n";
    EXPECT_EQ(m.dir.read("cal.ini"), golden);
    // Read back: the same values to six digits, and rewritten unchanged.
    m->resetEverything(0.0);
    m->getAllPeaks(b);
    EXPECT_NEAR(b[0]->scale, 1.23456789, 5e-6);
    EXPECT_EQ(b[0]->getCalTime(), 2156123648L);
    EXPECT_EQ(b[1]->scale, 1e-7);
    EXPECT_EQ(b[1]->refConc, 2.5);
    m->writeCalData();
    EXPECT_EQ(m.dir.read("cal.ini"), golden);
    // A write that fails is reported (a folder stands where the file was).
    std::filesystem::remove(m.dir.file("cal.ini"));
    std::filesystem::create_directory(m.dir.file("cal.ini"));
    testing::internal::CaptureStderr();
    m->writeCalData();
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(std::filesystem::is_directory(m.dir.file("cal.ini")));
}

// A basis named with a leading "#" is written so that its calibration reads
// back: at the start of its line the name would make it a comment.
TEST(BasisCalibrationFile, ANameThatBeginsWithAHashReadsBack) {
    std::string definition = threeBases();
    definition.replace(definition.find("BASIS 0 A "), 10, "BASIS 0 #A ");
    testing::internal::CaptureStderr();
    BasisModel m(definition, "");
    testing::internal::GetCapturedStderr();  // no scale yet
    std::vector<basis*> b;
    m->getAllPeaks(b);
    ASSERT_EQ(b[0]->name, "#A");
    b[0]->setScale(1.5);
    b[0]->refConc = 2.25;
    b[0]->setCalTime(1700000000L);
    m->writeCalData();
    EXPECT_NE(m.dir.read("cal.ini").find("\n #A\t1.5\t2.25\t1700000000\t"), std::string::npos) << m.dir.read("cal.ini");
    m->resetEverything(0.0);
    m->getAllPeaks(b);
    EXPECT_EQ(b[0]->scale, 1.5);
    EXPECT_EQ(b[0]->refConc, 2.25);
    EXPECT_EQ(b[0]->getCalTime(), 1700000000L);
}

TEST(BasisModelValue, ValueDerivativesAndLayout) {
    BasisModel m(threeBases(0));
    m->setPTTT(140, 30, 0, 10, 10);
    std::vector<basis*> b;
    m->getAllPeaks(b);
    const std::vector<double> p = m->getParams(false);
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(m->paramBlockLengths, (std::vector<int>{4, 3, 3}));
    EXPECT_EQ(m->getParamNames(), (std::vector<std::string>{"BL0T", "BL1T", "BL2F", "BL3F", "LA_AMPT", "LA_SHFT",
                                                            "LA_STRF", "LC_AMPT", "LC_SHFF", "LC_STRF"}));
    EXPECT_EQ(m->getFitFlags(), (std::vector<bool>{true, true, false, false, true, true, false, true, false, false}));
    EXPECT_EQ(m->getPrintFlag(),
              (std::vector<bool>{true, true, true, true, true, true, true, false, false, false}));
    for (double x : {-1.4, -0.5, 0.0, 0.4, 1.2}) {
        const double B = 2000 + 50 * x;
        EXPECT_NEAR(m->f(x, 3), B / (1 + b[0]->f(x) + b[1]->f(x)), 1e-9 * B);
    }

    // Forward differences at the model's step (1e-12 of the value): against central differences of
    // f, written only where flagged, the model left at a.
    std::vector<double> moved = p;
    moved[4] = 1.3;
    moved[5] = 0.0;  // step 1e-12
    moved[6] = -1.0; // step -1e-12
    moved[7] = 0.6;
    const NRVec<double> a = toNR(moved);
    NRVec<bool> ia(true, 10);
    ia[3] = false;
    for (int i : {61, 131, 203, 291}) {
        const double x = -1.5 + 0.0075 * i;
        NRVec<double> dyda(-7.0, 10);
        double y = 0.0;
        m->funcs(x, i, a, y, dyda, ia);
        EXPECT_EQ(m->getParams(false), moved);
        EXPECT_EQ(dyda[3], -7.0);
        m->setParams(a);
        EXPECT_DOUBLE_EQ(y, m->f(x, i));
        for (int k = 0; k < 10; ++k) {
            if (!ia[k]) continue;
            const double h = std::max(1e-4, 1e-4 * std::fabs(moved[k]));
            NRVec<double> q = a;
            q[k] = moved[k] + h;
            m->setParams(q);
            const double up = m->f(x, i);
            q[k] = moved[k] - h;
            m->setParams(q);
            const double down = m->f(x, i);
            const double central = (up - down) / (2 * h);
            // The forward step of 1e-12 of the value carries a few roundings
            // of f divided by the step.
            const double step = std::max(1e-12, 1e-12 * std::fabs(moved[k]));
            const double rounding = 8 * std::numeric_limits<double>::epsilon() * std::fabs(y) / step;
            EXPECT_NEAR(dyda[k], central, 1e-3 * std::fabs(central) + rounding) << "point " << i << " k " << k;
        }
        m->setParams(a);
    }

    // shiftPeaks lowers every basis shift; the smoothing basis stays.
    m->getParams(false);
    const double s0 = b[0]->getParam(BASIS_SHIFT), s1 = b[1]->getParam(BASIS_SHIFT);
    const double c0 = b[0]->getCenter();
    m->shiftPeaks(0.5);
    EXPECT_DOUBLE_EQ(b[0]->getParam(BASIS_SHIFT), s0 - 0.5);
    EXPECT_DOUBLE_EQ(b[1]->getParam(BASIS_SHIFT), s1 - 0.5);
    EXPECT_DOUBLE_EQ(b[0]->getCenter(), c0 + 0.5);
    EXPECT_EQ(m->smoothingBasis->getParam(BASIS_SHIFT), 0.0);

    // Resets bring the configured parameters back; conditions are stored.
    m->resetSpectraFeedForward();
    EXPECT_EQ(b[0]->params, b[0]->origParams);
    m->setPTTT(100, 45, 5, 8, 9);
    EXPECT_EQ(m->getSimTorr(), 100.0);
    EXPECT_EQ(m->getSimCelsius(), 45.0);
    EXPECT_EQ(m->getSimTau(), 8.0);
    EXPECT_EQ(m->tauReference, 9.0);
    EXPECT_EQ(m->smoothingBasis->tau, 8.0);
    EXPECT_EQ(b[1]->tauReference, 9.0);
    // Skew: the smoothing basis, then every element against it.
    m->setPTTT(100, 45, 5, 8, 9);
    m->skew();
    EXPECT_FALSE(m->smoothingBasis->skewed);
    EXPECT_TRUE(b[0]->skewed && b[1]->skewed);
    EXPECT_GT(b[0]->kernelLength, 0);
    m->updateAllConcDependence({{"A", 5.0}}, 100.0);  // nothing for bases
    EXPECT_EQ(b[0]->params, b[0]->origParams);
}

TEST(BasisModelValue, ReloadBuildsTheSameModel) {
    BasisModel m(threeBases(1, "TWO_FIT TRUE\nFIT_WINDOW_0 20 30\n"));
    const std::vector<double> before = m->getParams(false);
    const std::vector<std::string> names = m->getParamNames();
    EXPECT_TRUE(m->twoFit());
    m->setPTTT(90, 20, 0, 10, 10);
    m.dir.write("def.ini", threeBases(1));
    m->resetEverything(-999.0);
    EXPECT_FALSE(m->twoFit());
    EXPECT_EQ(m->getSimTorr(), 140.0);
    EXPECT_EQ(m->getParams(false), before);
    EXPECT_EQ(m->getParamNames(), names);
    int first = 0, count = 0;
    m->getFitWindow(first, count, 0);
    EXPECT_EQ(first, 20);  // kept from the earlier load
    EXPECT_EQ(m->allBases.size(), 3u);
    EXPECT_EQ(m->paramBlock, std::vector<double>(4, 0.0));
    // A reload that fails leaves no basis behind.
    std::filesystem::remove(m.dir.file("b/s.csv"));
    testing::internal::CaptureStderr();
    EXPECT_THROW(m->resetEverything(20.0), vrel::SpectraLoadError);
    testing::internal::GetCapturedStderr();
    std::vector<basis*> all{nullptr};
    m->getAllPeaks(all);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(m->allBases.empty());
    EXPECT_EQ(m->smoothingBasis, nullptr);
    m->skew();
    EXPECT_EQ(m->getParams(false).size(), 4u);
}

TEST(BasisModelValue, DerivativesAreThoseOfWholeParameterVectors) {
    // Tied bases, every parameter flagged: each derivative is exactly the
    // forward difference of the model value over a whole stepped vector,
    // ties included (a follower's tied parameter has derivative 0).
    BasisModel m(threeBases(1));
    m->setPTTT(140, 30, 0, 8, 10);
    m->setPTTT(140, 30, 0, 8, 10);
    m->skew();
    std::vector<double> p = m->getParams(false);
    p[4] = 1.2;
    p[5] = 0.03;
    p[6] = 0.97;
    p[7] = 0.7;
    const NRVec<double> a = toNR(p);
    const NRVec<bool> ia(true, a.size());
    for (int i : {70, 150, 260}) {
        const double x = -1.5 + 0.0075 * i;
        NRVec<double> dyda(0.0, a.size());
        double y = 0.0;
        m->funcs(x, i, a, y, dyda, ia);
        for (int k = 0; k < a.size(); ++k) {
            double h = 1e-12 * a[k];
            if (std::fabs(h) < 1e-12) h = 1e-12;
            NRVec<double> w = a;
            w[k] += h;
            m->setParams(w);
            const double up = m->f(x, i);
            m->setParams(a);
            EXPECT_EQ(dyda[k], (up - m->f(x, i)) / h) << "point " << i << " position " << k;
        }
        EXPECT_EQ(dyda[8], 0.0);  // C's shift follows A
        EXPECT_EQ(dyda[9], 0.0);  // and its stretch
    }
}

TEST(BasisModelValue, UntiedDerivativesAreThoseOfWholeParameterVectorsOnAndOffTheGrid) {
    // Bases without ties, every parameter flagged, at grid points, between
    // them and off the grid: each derivative is exactly the forward
    // difference of the model value over a whole stepped vector, and the
    // model is left at a.
    BasisModel m(threeBases(0));
    m->setPTTT(140, 30, 0, 8, 10);
    m->setPTTT(140, 30, 0, 8, 10);
    m->skew();
    std::vector<double> p = m->getParams(false);
    p[4] = 1.2;
    p[5] = 0.0;  // step 1e-12
    p[6] = 1.0;  // A's grid points are points of the model
    p[7] = -0.7;
    p[8] = 0.031;
    p[9] = 1.05;
    const NRVec<double> a = toNR(p);
    const NRVec<bool> ia(true, a.size());
    const std::vector<double>& grid = m->allBases[0]->grid;
    for (double x : {grid[0], grid[7], grid[8] + 0.01, grid[30], grid[31] - 1e-13, grid.back(), -3.0, 2.0}) {
        NRVec<double> dyda(0.0, a.size());
        double y = 0.0;
        m->funcs(x, 5, a, y, dyda, ia);
        EXPECT_EQ(m->getParams(false), p);
        for (int k = 0; k < a.size(); ++k) {
            double h = 1e-12 * a[k];
            if (std::fabs(h) < 1e-12) h = 1e-12;
            NRVec<double> w = a;
            w[k] += h;
            m->setParams(w);
            const double up = m->f(x, 5);
            m->setParams(a);
            const double at = m->f(x, 5);
            EXPECT_EQ(y, at);
            EXPECT_EQ(dyda[k], (up - at) / h) << "x " << x << " position " << k;
        }
    }
}

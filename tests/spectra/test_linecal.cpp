// The line calibration file: reading, the rewrite against a golden file and
// back, a failed rewrite, refused lines and the calibration summaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "spectra/spectrat.h"
#include "tests/spectra/spectra_testutil.h"

namespace {

struct CalModel {
    ScratchDir dir;
    std::unique_ptr<SpectraT<peak>> model;
    std::vector<peak*> lines;
    explicit CalModel(const std::string& calText) {
        setenv("TZ", "UTC", 1);
        tzset();
        dir.write("def.ini", spectratest::definition(spectratest::triplet()));
        dir.write("cal.ini", calText);
        model = std::make_unique<SpectraT<peak>>(false, dir.path(), "def.ini", "cal.ini");
        model->getAllPeaks(lines);
    }
};

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VREL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(LineCalibrationFile, ReadsEntriesInFileOrder) {
    CalModel m(fixture("linecal_in.ini"));
    // Comments, the empty line and "OTHER" are skipped; "peak" is a PEAK
    // line; the index column is not used; the bracketed date is ignored.
    EXPECT_EQ(m.model->lineCalLSF, (std::vector<double>{1.0, 1.0, 1.25}));
    EXPECT_EQ(m.model->lineCalAC, (std::vector<std::vector<double>>{{0.5, 1e-7, -3}, {0, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(m.model->lineCalConcs, (std::vector<double>{2000, 2, 2}));
    EXPECT_EQ(m.lines[2]->getLSFudge(), 1.25);
    EXPECT_EQ(m.lines[0]->getCalConc(), 2000.0);
    EXPECT_EQ(m.lines[1]->getCalTime(), 0);
}

TEST(LineCalibrationFile, RewriteMatchesGoldenFileAndReadsBack) {
    CalModel m(fixture("linecal_in.ini"));
    m.lines[0]->setLSFudge(1.0234567);
    m.lines[0]->setCalConc(2000.5);
    m.lines[0]->setCalTime(1700000000L);
    m.lines[1]->setLSFudge(0.5);
    m.lines[1]->setCalConc(1.98);
    m.lines[1]->setCalTime(4102444800L);  // past 2038: needs 64 bits
    m.model->writeCalData();
    EXPECT_EQ(m.dir.read("cal.ini"), fixture("linecal_golden.ini"));

    SpectraT<peak> back(false, m.dir.path(), "def.ini", "cal.ini");
    std::vector<peak*> lines;
    back.getAllPeaks(lines);
    EXPECT_NEAR(back.lineCalLSF[0], 1.0234567, 1e-5);  // six significant digits
    EXPECT_EQ(back.lineCalLSF[1], 0.5);
    EXPECT_EQ(back.lineCalAC, m.model->lineCalAC);
    EXPECT_EQ(back.lineCalConcs, (std::vector<double>{2000.5, 1.98, 2}));
    EXPECT_EQ(back.lineCalTimes, (std::vector<std::int64_t>{1700000000LL, 4102444800LL, 0}));
    EXPECT_EQ(lines[1]->getCalTime(), 4102444800L);
    // Unchanged content: the rewrite gives the same bytes again.
    back.writeCalData();
    EXPECT_EQ(m.dir.read("cal.ini"), fixture("linecal_golden.ini"));
}

TEST(LineCalibrationFile, FailedRewriteIsReportedAndKeepsTheOldFile) {
    CalModel m(spectratest::calibration(3));
    // The calibration path now names a folder with a file in it: the new
    // text cannot replace it.
    std::filesystem::remove(m.dir.file("cal.ini"));
    std::filesystem::create_directory(m.dir.file("cal.ini"));
    m.dir.write("cal.ini/keep", "old");
    m.lines[0]->setLSFudge(3.0);
    testing::internal::CaptureStderr();
    m.model->writeCalData();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't write " + m.dir.file("cal.ini")), std::string::npos) << err;
    EXPECT_EQ(m.dir.read("cal.ini/keep"), "old");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m.dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // def.ini and cal.ini: no temporary file left
}

// The strength factor divides the concentration: a factor of 0 or below (or
// one that is not a number) is refused with path, line and value. On a line
// whose concentration is reported no factor in its place would give the
// concentration measured, and the model cannot be built (the start-up ends);
// a line that reports none keeps the factor 1, so the model still has a
// calibration per line.
TEST(LineCalibrationFile, AStrengthFactorNotAboveZeroIsRefused) {
    const std::string head = spectratest::calibration(0);
    for (const char* lsf : {"-1", "0", "-0.5"}) {
        SCOPED_TRACE(lsf);
        const std::string bad = std::string("PEAK\t0 ") + lsf + " 0 1 0  2 0 ()";
        const std::string good = "PEAK\t0 1 0 1 0  2 0 ()";
        const std::string refused = " is not above 0";
        // The third line, F1, reports no concentration.
        {
            ScratchDir dir;
            dir.write("def.ini", spectratest::definition(spectratest::triplet()));
            dir.write("cal.ini", head + good + "\n" + good + "\n" + bad + "\n");
            testing::internal::CaptureStderr();
            SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(dir.file("cal.ini") + " line 5 \"" + bad + "\" refused: line-strength factor "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find(refused), std::string::npos) << err;
            EXPECT_EQ(m.lineCalLSF.back(), 1.0);
        }
        // The first line, A2, reports its concentration.
        {
            ScratchDir dir;
            dir.write("def.ini", spectratest::definition(spectratest::triplet()));
            dir.write("cal.ini", head + bad + "\n" + good + "\n" + good + "\n");
            testing::internal::CaptureStderr();
            std::string what;
            try {
                SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
            } catch (const vrel::SpectraLoadError& e) {
                what = e.what();
            }
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(dir.file("cal.ini") + " line 3 \"" + bad + "\" refused: line-strength factor "),
                      std::string::npos)
                << err;
            // The start-up ends naming the calibration file.
            const ShutDownOutcome outcome =
                shutDownOf([&] { vrel::loadSpectraOrShutDown<peak>(false, dir.path(), "def.ini", "cal.ini"); });
            EXPECT_EQ(outcome.status, 1);
            EXPECT_NE(outcome.shutdownMessage().find(dir.file("cal.ini")), std::string::npos) << outcome.err;
            EXPECT_EQ(what, dir.file("cal.ini") + " line 3: line 0 (A2) reports its concentration, which cannot be "
                                                  "measured without its line-strength factor");
        }
    }
}

TEST(LineCalibrationFile, BadLinesAreRefused) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"PEAK\t2 1 0 1", "\"PEAK\" takes 7 fields, the line has 4"},
        {"PEAK\tx 1 0 1 0  2 0 ()", "field 1 is not a whole number"},
        {"PEAK\t2 1 0 one 0  2 0 ()", "field 4 is not a number"},
        {"PEAK\t2 1 0 1 0  2 1.5e9 ()", "field 7 is not a time in whole seconds"},
        {"PEAK\t2 1 0 1 0  2 (01/01/70)", "field 7 is not a time in whole seconds"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("def.ini", spectratest::definition(spectratest::triplet()));
        dir.write("cal.ini", spectratest::calibration(2) + c.line + "\n");
        testing::internal::CaptureStderr();
        try {
            SpectraT<peak> m(false, dir.path(), "def.ini", "cal.ini");
            ADD_FAILURE() << c.line << ": accepted";
        } catch (const vrel::SpectraLoadError& e) {
            EXPECT_NE(std::string(e.what()).find("different number of peaks"), std::string::npos);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string expected =
            dir.file("cal.ini") + " line 5 \"" + c.line + "\" refused: " + c.reason + ".";
        EXPECT_NE(err.find(expected), std::string::npos) << "expected: " << expected << "\ngot: " << err;
    }
}

TEST(LineCalibrationFile, SummariesOfReportedLines) {
    CalModel m(spectratest::calibration(3));
    m.lines[0]->setCalConc(1.5);
    m.lines[0]->setCalTime(1700000000L);
    m.lines[2]->setCalConc(9.0);  // F1 is not reported
    EXPECT_EQ(m.model->getCalConc(), (std::map<std::string, double>{{"A2", 1.5}, {"F2", 2.0}}));
    const std::map<std::string, std::string> times = m.model->getCalTime(0);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times.at("A2"), "Tue Nov 14 22:13:20 2023");
    EXPECT_EQ(times.at("F2"), "");
}

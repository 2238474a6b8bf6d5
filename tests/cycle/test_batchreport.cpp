// The results report that ends a batch: the report lines per model from the
// recorded-signal averages of the loggers.
#include <gtest/gtest.h>

#include <memory>

#include "cycle/batchreport.h"
#include "logging/dataloggermanager.h"
#include "tests/cycle/cycletest.h"

namespace {

// Builds a logger manager with eleven recorded keys and fills them so each model's report has the
// values it reads.
class BatchReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string def = "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 10\n";
        for (const char* key : {"CH4", "DELTA", "CO2", "DELTA18", "DELTA17", "N2O", "D15NA", "D15NB", "D18O", "D15N",
                                "D13C"})
            def += std::string(key) + " " + key + " R Y PPM 0\n";
        scratch_.write("loggers.ini", def);
        loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        double t = 0.0;
        // Each value gets a time one greater than the last (1, 2, 3, ...), so the order of the put
        // calls is the loggers' time order.
        auto put = [&](const char* key, dataFlag flag, double v) { loggers_->dlfr(key)->setData(flag, t += 1.0, v); };
        // CH4: an older recorded run, then the batch's run of three, then a
        // newer value of another flag that the average passes over.
        put("CH4", REC_SIG, 5.0);
        put("CH4", NORMAL, 0.0);
        // These three are the batch run: mean 2.0. The 0.04714 in kCH4 is sqrt(0.02 / 3) /
        // sqrt(3), the spread about the mean over n, divided by sqrt(n). The 5.0 before the NORMAL
        // value is left out.
        for (double v : {1.9, 2.0, 2.1}) put("CH4", REC_SIG, v);
        put("CH4", CAL, 9.0);
        const std::pair<const char*, double> single[] = {{"DELTA", -47.5}, {"CO2", 400.125}, {"DELTA18", 1.5},
                                                         {"DELTA17", 0.75}, {"N2O", 0.3251},  {"D15NA", 1.0},
                                                         {"D15NB", 2.0},    {"D18O", 3.0},    {"D15N", 1.5},
                                                         {"D13C", -47.25}};
        // Each remaining key holds one recorded value, so its line reports n=1 and a spread of
        // zero.
        for (const auto& [key, v] : single) put(key, REC_SIG, v);
    }

    CycleScratch scratch_;
    std::unique_ptr<DataLoggerManager> loggers_;
};

const std::string kCH4 = "[CH4] =   2.0000 +/- 0.04714 ppm (n=3)\n";

TEST_F(BatchReportTest, EachModelReportsItsLinesInOutputOrder) {
    struct Case {
        int code;
        const char* model;
        std::string text;  // the lines in output order
    };
    // Names are matched case for case: "brevol" gives nothing. N2O's 0.3251 ppm prints as 325.1000
    // ppb. Gorvath's d13C comes from D13C, while Tirzel's comes from DELTA. Only under code 4 does
    // Gorvath's output hold empty lines, and Brevol reports only under code 4.
    const Case cases[] = {
        {4, "Brevol", kCH4 + "delta = -47.5000 +/- 0.00000 (n=1)\n"},
        {4, "Sorvane", kCH4 + "delta = -47.5000 +/- 0.00000 (n=1)\n"},
        {4, "Tirzel",
         "[CO2] = 400.1250 +/- 0.00000 ppm (n=1)\nd13C = -47.5000 +/- 0.00000 (n=1)\n"
         "d18O = 1.5000 +/- 0.00000 (n=1)\n"},
        {4, "Pelquist",
         "[CO2] = 400.1250 +/- 0.00000 ppm (n=1)\nd13C = -47.5000 +/- 0.00000 (n=1)\n"
         "d18O = 1.5000 +/- 0.00000 (n=1)\nd17O = 0.7500 +/- 0.00000 (n=1)\n"},
        {4, "Halvind",
         "[N2O] = 325.1000 +/- 0.00000 ppb (n=1)\nd15N = 1.5000 +/- 0.00000 (n=1)\n"
         "d15Na = 1.0000 +/- 0.00000 (n=1)\nd15Nb = 2.0000 +/- 0.00000 (n=1)\nd18O = 3.0000 +/- 0.00000 (n=1)\n"},
        {4, "Gorvath", "[CH4] = 2.0000 +/- 0.04714 ppm (n=3)\n\nd13C = -47.2500 +/- 0.00000 (n=1)\n\n\n"},
        {4, "brevol", ""},
        {6, "Gorvath", "[CH4] = 2.0000 +/- 0.04714 ppm (n=3)\nd13C = -47.2500 +/- 0.00000 (n=1)\n"},
        {6, "Brevol", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.code));
        // Captured so the report's printing stays out of the test output; the text is thrown away.
        testing::internal::CaptureStdout();
        const BatchReport report = formBatchReport(c.code, c.model, loggers_.get());
        testing::internal::GetCapturedStdout();
        std::string text;
        for (const std::string& line : report.inOutputOrder()) text += line;
        EXPECT_EQ(text, c.text);
        // The question text is the same lines followed by "Results will be saved to", a newline
        // and the given path.
        EXPECT_EQ(report.questionText("/d/b.txt"), c.text + "Results will be saved to\n/d/b.txt");
    }
}

TEST_F(BatchReportTest, AMissingLoggerLeavesItsLineOutWithAMessage) {
    testing::internal::CaptureStderr();
    // With no logger manager, every key is missing: the report has no lines, and standard error
    // names each key.
    const BatchReport report = formBatchReport(4, "Brevol", nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.questionText(""), "Results will be saved to\n");
    EXPECT_NE(err.find("No logger CH4"), std::string::npos) << err;
    EXPECT_NE(err.find("No logger DELTA"), std::string::npos) << err;
}

}  // namespace

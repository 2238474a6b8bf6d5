// The end of a batch: the save question with the report of the batch, and
// what Save, Discard and a question closed without an answer do to the batch
// files.
#include "tests/app/promptrig.h"
#include "tests/screenshot.h"

#include <memory>

#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"

namespace {

using namespace promptrig;
namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class BatchReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.write("loggers.ini", "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 10\nCH4 CH4 R Y PPM 0\n"
                                      "DELTA DELTA R Y PPM 0\n");
        loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        double t = 0.0;
        for (double v : {1.9, 2.0, 2.1}) loggers_->dlfr("CH4")->setData(REC_SIG, t += 1.0, v);
        loggers_->dlfr("DELTA")->setData(REC_SIG, t += 1.0, -47.5);
        form_.daqRecord.dataLoggerManager = loggers_.get();
    }

    // A data-file manager with an open batch holding one data row.
    void openBatch(const std::string& root) {
        fs::create_directories(root);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        files_ = std::make_unique<FileHandleManager>(scratch_.path(), "none.ini", root, "T_");
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        files_->SAVE_INI_FILES = false;
        files_->setTools({"/usr/bin/zip", "/usr/bin/gpg", scratch_.path()});
        form_.daqRecord.fileHandleManager = files_.get();
        form_.daqRecord.batchActive = true;
        files_->openFiles(true);
        files_->writeDataToBatchFile("batch row\n");
    }

    Scratch scratch_;
    std::unique_ptr<DataLoggerManager> loggers_;
    std::unique_ptr<FileHandleManager> files_;
    TMainForm form_;
};

const std::string kCH4 = "[CH4] =   2.0000 +/- 0.04714 ppm (n=3)\n";

// Save keeps the batch with the report at its head, Discard deletes it, a
// question closed without an answer keeps it too; each time the next batch
// files are opened with their header and the step passes.
TEST_F(BatchReportTest, SaveAndDiscardTheBatchFiles) {
    struct Case {
        int code;
        const char* answer;  // "" when no question is expected
        bool kept;
        std::string head;  // what the kept batch file starts with
    };
    const std::string brevol = kCH4 + "delta = -47.5000 +/- 0.00000 (n=1)\n";
    const Case cases[] = {
        {4, "ok", true, brevol},
        {4, "cancel", false, ""},
        {4, "none", true, brevol},
        {6, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.answer);
        openBatch(scratch_.path() + "/data" + std::to_string(&c - cases));
        const std::string batchPath = files_->batchFilePath;
        ScriptedSequencer seq;
        seq.sequences[1] = {{c.code, "Save the batch results?"}, {0, "next batch"}};
        Operator op;
        op.answers = {c.answer};
        op.inspectQuestion = [](TYesNoQuery& q) { vrel::test::saveScreenshot(q, "batch_question"); };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        form_.checkVCPrompt(seq, 50.0, "Brevol");
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();

        if (c.code == 4) {
            ASSERT_EQ(op.shown.size(), 1u);
            EXPECT_EQ(op.shown[0].label1, "Save the batch results?");
            EXPECT_EQ(op.shown[0].label2, brevol + "Results will be saved to\n" + batchPath);
            EXPECT_EQ(op.shown[0].ok, "Save");
            EXPECT_EQ(op.shown[0].cancel, "Discard");
        } else {
            EXPECT_TRUE(op.shown.empty());
        }
        // The next batch is open with its header and nothing of the last one.
        const std::string nextPath = files_->batchFilePath;
        EXPECT_TRUE(files_->filesOpen());
        files_->closeFiles();
        const std::string next = readText(nextPath);
        EXPECT_NE(next.find("Time"), std::string::npos) << next;
        EXPECT_EQ(next.find("batch row"), std::string::npos) << next;
        if (c.kept) {
            EXPECT_NE(nextPath, batchPath);
            const std::string text = readText(batchPath);
            EXPECT_EQ(text.substr(0, c.head.size()), c.head);
            EXPECT_NE(text.find("batch row\n"), std::string::npos);
        }
        EXPECT_EQ(fs::exists(files_->archiveZipPath), c.kept);
        ASSERT_EQ(seq.answers.size(), 1u);
        EXPECT_EQ(seq.answers[0], (Answer{0.0, 100.0, true, -1}));
        EXPECT_EQ(seq.promptMessage(), "next batch");
    }
}

}  // namespace

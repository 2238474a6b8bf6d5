// The USB file-transfer dialog over a scratch data folder and a scratch
// "stick": copies with the overwrite answers, folder copy and delete, the
// panes' roots, and links on the stick.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "screens/filetransfer.h"
#include "screens/overwrite_c.h"
#include "screens/progresswin_c.h"
#include "screens/yesnoquery_c.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        std::string name = (fs::temp_directory_path() / "vrel_transfer_XXXXXX").string();
        scratch_ = fs::canonical(::mkdtemp(name.data()));
        data_ = scratch_ / "data";
        stick_ = scratch_ / "usb" / "qyrflash3";
        fs::create_directories(data_);
        fs::create_directories(stick_);
        // The scripted operator: answers the overwrite questions from a queue,
        // the delete question with deleteAnswer_, and records what was asked.
        clx::TForm::SetModalHandler([this](clx::TForm& form) {
            if (auto* q = dynamic_cast<TOverwrite*>(&form)) {
                asked_.push_back(q->Message1->Caption());
                const int answer = overwriteAnswers_.empty() ? TOverwrite::kNo : overwriteAnswers_.front();
                if (!overwriteAnswers_.empty()) overwriteAnswers_.pop_front();
                switch (answer) {
                    case TOverwrite::kYes: q->YesClick(); break;
                    case TOverwrite::kYesAll: q->YesAllClick(); break;
                    case TOverwrite::kNoAll: q->NoAllClick(); break;
                    default: q->NoClick(); break;
                }
            } else if (auto* y = dynamic_cast<TYesNoQuery*>(&form)) {
                asked_.push_back(y->Label1->Caption());
                if (deleteAnswer_) y->OKClick();
                else y->CancelClick();
            } else if (auto* t = dynamic_cast<TTransferDialog*>(&form)) {
                if (operatorScript_) operatorScript_(*t);
            }
        });
    }
    void TearDown() override {
        clx::TForm::SetModalHandler(nullptr);
        dialog_.reset();
        fs::remove_all(scratch_);
    }
    // The dialog as the main window sets it up: left pane on the data folder,
    // right pane moved to the stick.
    TTransferDialog& open() {
        dialog_ = std::make_unique<TTransferDialog>(nullptr, data_.string());
        dialog_->FView2->SetDirectory(stick_.string());
        dialog_->RefreshRemoteDir();
        return *dialog_;
    }

    fs::path scratch_, data_, stick_;
    std::deque<int> overwriteAnswers_;
    bool deleteAnswer_ = true;
    std::vector<std::string> asked_;
    std::function<void(TTransferDialog&)> operatorScript_;
    std::unique_ptr<TTransferDialog> dialog_;
};

TEST_F(Transfer, CopiesAFolderWithItsSubfoldersAndExitGivesTwo) {
    writeText(data_ / "01Jan2026" / "a.dat", "alpha");
    writeText(data_ / "01Jan2026" / "sub" / "b.dat", std::string(200000, 'b'));
    writeText(data_ / "01Jan2026" / ".hidden", "h");
    writeText(data_ / "top.dat", "top");
    TTransferDialog& d = open();
    EXPECT_EQ(d.localRoot, data_.string() + "/");
    EXPECT_EQ(d.remoteRoot, stick_.string() + "/");
    EXPECT_EQ(d.LocLHS->ItemIndex(), 0);
    EXPECT_EQ(d.LocRHS->ItemIndex(), 1);
    EXPECT_EQ(d.DirLoc2->text().toStdString(), stick_.string() + "/");

    // The job list: each folder before its contents.
    std::vector<fparam> jobs;
    d.FilesInDir(data_.string() + "/", stick_.string() + "/", jobs);
    std::vector<std::string> order;
    for (const fparam& j : jobs) order.push_back(j.srcDir.substr(data_.string().size()) + j.name);
    EXPECT_EQ(order, (std::vector<std::string>{"/01Jan2026", "/01Jan2026/.hidden", "/01Jan2026/a.dat",
                                                "/01Jan2026/sub", "/01Jan2026/sub/b.dat", "/top.dat"}));

    operatorScript_ = [](TTransferDialog& t) {
        t.FView1->SelectNames({"01Jan2026", "top.dat"});
        t.CopyRClick();
        t.ExitClick();
    };
    EXPECT_EQ(d.ShowModal(), 2);
    EXPECT_TRUE(asked_.empty());  // nothing existed: no question
    EXPECT_EQ(readText(stick_ / "01Jan2026" / "a.dat"), "alpha");
    EXPECT_EQ(readText(stick_ / "01Jan2026" / "sub" / "b.dat"), std::string(200000, 'b'));
    EXPECT_EQ(readText(stick_ / "01Jan2026" / ".hidden"), "h");
    EXPECT_EQ(readText(stick_ / "top.dat"), "top");
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(stick_)) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 4);
    const std::vector<std::string> listed = d.FView2->Captions();
    EXPECT_EQ(listed, (std::vector<std::string>{"01Jan2026", "top.dat"}));  // the pane was listed afresh
}

// Three conflicting files (a, b, c, in that order) and one new file (n): which
// are replaced and how many questions the answers lead to.
TEST_F(Transfer, OverwriteAnswersHoldForOneFileOrForTheRestOfTheCommand) {
    struct Case {
        std::vector<int> answers;
        std::string replaced;  // of a, b, c
        std::size_t questions;
    };
    using O = TOverwrite;
    const std::vector<Case> cases{{{O::kYes, O::kNo, O::kYes}, "ac", 3},
                                  {{O::kYesAll}, "abc", 1},
                                  {{O::kNo, O::kNoAll}, "", 2},
                                  {{O::kNo, O::kYesAll}, "bc", 2},
                                  {{O::kNoAll}, "", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replaced + " after " + std::to_string(c.answers.size()) + " answers");
        fs::remove_all(data_ / "run");
        fs::remove_all(stick_ / "run");
        for (const char* f : {"a", "b", "c", "n"}) writeText(data_ / "run" / f, std::string("new ") + f);
        for (const char* f : {"a", "b", "c"}) writeText(stick_ / "run" / f, std::string("old ") + f);
        TTransferDialog& d = open();
        overwriteAnswers_.assign(c.answers.begin(), c.answers.end());
        asked_.clear();
        d.FView1->SelectNames({"run"});
        d.CopyRClick();
        EXPECT_EQ(asked_.size(), c.questions);
        for (const char f : std::string("abc")) {
            const bool replaced = c.replaced.find(f) != std::string::npos;
            EXPECT_EQ(readText(stick_ / "run" / std::string(1, f)), (replaced ? "new " : "old ") + std::string(1, f));
        }
        EXPECT_EQ(readText(stick_ / "run" / "n"), "new n");  // a new file is copied without a question
        EXPECT_EQ(d.ModalResult(), 0);                        // passing files over is no failure
    }
    // The question names the full destination path; a new command asks again.
    TTransferDialog& d = open();
    overwriteAnswers_ = {O::kNoAll};
    asked_.clear();
    d.FView1->SelectNames({"run"});
    d.CopyRClick();
    overwriteAnswers_ = {O::kNoAll};
    d.FView1->SelectNames({"run"});  // listing afresh cleared the selection
    d.CopyRClick();
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[0], "The file \"" + (stick_ / "run").string() +
                             "/a\" already exists. \n\nWould you like to replace it?");
}

TEST_F(Transfer, DeletesAFolderAfterItsFilesAndOnlyOnOk) {
    writeText(stick_ / "old" / "x.dat", "x");
    writeText(stick_ / "old" / "y.dat", "y");
    TTransferDialog& d = open();
    d.Delete2Click();  // nothing selected: nothing asked
    EXPECT_TRUE(asked_.empty());

    deleteAnswer_ = false;
    d.FView2->SelectNames({"old"});
    d.Delete2Click();
    EXPECT_EQ(asked_, std::vector<std::string>{"Delete these 3 files?"});
    EXPECT_TRUE(fs::exists(stick_ / "old" / "x.dat"));

    deleteAnswer_ = true;
    d.FView2->SelectNames({"old"});
    d.Delete2Click();
    EXPECT_FALSE(fs::exists(stick_ / "old"));
    EXPECT_TRUE(d.FView2->Captions().empty());
}

TEST_F(Transfer, APaneNeverLeavesItsRoot) {
    fs::create_directories(data_ / "sub" / "deeper");
    fs::create_directories(scratch_ / "outside");
    fs::create_directory_symlink(scratch_ / "outside", data_ / "escape");
    fs::create_directory_symlink(data_ / "sub", data_ / "alias");  // a link, even one that stays inside
    TTransferDialog& d = open();
    const std::string root = data_.string() + "/";
    struct Case {
        std::string typed;
        std::string shown;  // folder afterwards
    };
    const std::vector<Case> cases{
        {root + "sub/deeper", root + "sub/deeper/"},
        {root + "sub/deeper/../..", root},
        {root + "sub/../../outside/", root},  // prefix matches, but it resolves outside
        {root + "escape/", root},
        {root + "alias/", root},
        {"/etc/", root},
        {data_.string(), root},  // the root without its "/" does not begin with the root
        {root + "missing/", root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        d.FView1->SetDirectory(root);
        d.DirLoc1->setText(QString::fromStdString(c.typed));
        QTest::keyClick(d.DirLoc1, Qt::Key_Return);
        EXPECT_EQ(d.FView1->Directory(), c.shown);
        EXPECT_EQ(d.DirLoc1->text().toStdString(), c.shown);  // a refused text is replaced
    }
    // Up at the root does nothing; inside it goes one folder up.
    d.LHSDirUpClick();
    EXPECT_EQ(d.FView1->Directory(), root);
    d.FView1->SetDirectory(root + "sub/deeper/");
    d.LHSDirUpClick();
    EXPECT_EQ(d.FView1->Directory(), root + "sub/");
    // The left pane switched to the stick shows the stick's root, and its Up stops there.
    d.LocLHS->Click(1);
    EXPECT_EQ(d.FView1->Directory(), stick_.string() + "/");
    d.LHSDirUpClick();
    EXPECT_EQ(d.FView1->Directory(), stick_.string() + "/");
    EXPECT_FALSE(d.FView1->SetDirectory(root));  // the data folder is outside the stick
    d.LocLHS->Click(0);
    EXPECT_EQ(d.FView1->Directory(), root);
}

TEST_F(Transfer, LinksOnTheStickAreNeitherFollowedNorCopied) {
    writeText(scratch_ / "secret" / "passwd", "secret");
    fs::create_symlink(scratch_ / "secret" / "passwd", stick_ / "passwd");
    fs::create_directory_symlink(scratch_ / "secret", stick_ / "dir");
    writeText(stick_ / "folder" / "plain.dat", "plain");
    fs::create_symlink(scratch_ / "secret" / "passwd", stick_ / "folder" / "inner");
    TTransferDialog& d = open();
    EXPECT_FALSE(d.FView2->SetDirectory(stick_.string() + "/dir/"));

    testing::internal::CaptureStderr();
    d.FView2->SelectNames({"passwd", "dir", "folder"});
    d.CopyLClick();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readText(data_ / "folder" / "plain.dat"), "plain");
    for (const fs::path& p : {data_ / "passwd", data_ / "dir", data_ / "folder" / "inner"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    }
    // Deleting the links removes the links, never what they name.
    d.FView2->SelectNames({"passwd", "dir"});
    d.Delete2Click();
    EXPECT_FALSE(fs::exists(fs::symlink_status(stick_ / "passwd")));
    EXPECT_EQ(readText(scratch_ / "secret" / "passwd"), "secret");
}

TEST_F(Transfer, AFailedCopyKeepsTheOldEntryAndEndsTheDialogWithOne) {
    writeText(data_ / "clash", "file");
    writeText(data_ / "good", "good");
    writeText(stick_ / "clash" / "keep", "kept");  // a folder where the file would go
    TTransferDialog& d = open();
    overwriteAnswers_ = {TOverwrite::kYesAll};
    operatorScript_ = [](TTransferDialog& t) {
        t.FView1->SelectNames({"clash", "good"});
        t.CopyRClick();
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.ShowModal(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.DirLoc2->text().toStdString(), "File Transfer Error");
    EXPECT_EQ(readText(stick_ / "clash" / "keep"), "kept");
    EXPECT_EQ(readText(stick_ / "good"), "good");  // the command went on
}

TEST_F(Transfer, CancelInTheProgressWindowStopsBeforeTheNextFile) {
    for (const char* f : {"a", "b", "c"}) writeText(data_ / f, f);
    TTransferDialog& d = open();
    d.FView1->SelectNames({"a", "b", "c"});
    // The operator presses Cancel as soon as the window takes input.
    QTimer::singleShot(0, &d, [&d] {
        for (TProgressWin* p : d.findChildren<TProgressWin*>()) p->CancelClick();
    });
    d.CopyRClick();
    // Seen before the first file: nothing was copied.
    for (const char* f : {"a", "b", "c"}) EXPECT_FALSE(fs::exists(stick_ / f)) << f;
    EXPECT_TRUE(d.CopyR->isEnabled());  // the controls are back
    EXPECT_TRUE(d.findChildren<TProgressWin*>().isEmpty());
}

TEST_F(Transfer, NewFolderIsOfferedForRenaming) {
    TTransferDialog& d = open();
    d.Show();
    d.MkDir1Click();
    d.MkDir1Click();  // the folder exists: no second one
    int folders = 0;
    for (const auto& e : fs::directory_iterator(data_)) folders += e.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(d.FView1->currentItem()->text(0).toStdString(), "NewFolder");
    // The name editor is open, and the folder watcher's news of the new
    // folder (which comes after) must not list the pane afresh under it.
    EXPECT_TRUE(d.FView1->Editing());
    d.FView1->FolderChanged();
    EXPECT_TRUE(d.FView1->Editing());
    EXPECT_EQ(d.FView1->currentItem()->text(0).toStdString(), "NewFolder");
    EXPECT_TRUE(d.FView1->RenameEntry("NewFolder", "Results"));
    EXPECT_FALSE(d.FView1->RenameEntry("Results", "../escaped"));
    EXPECT_TRUE(fs::is_directory(data_ / "Results"));
}

TEST_F(Transfer, Screenshot) {
    writeText(data_ / "12Dec2026" / "vrel_12Dec2026_0800.dat", "x");
    writeText(data_ / "archive" / "12Dec2026.zip", "x");
    writeText(stick_ / "copied.dat", "x");
    TTransferDialog& d = open();
    d.SetBounds(0, 0, 837, 491);
    d.SetColor(clx::clMidlight());
    d.Show();
    EXPECT_NE(vrel::test::saveScreenshot(d, "filetransfer"), "");
}

}  // namespace

// The notice form, the question, overwrite and progress dialogs, the top
// strip and the calibration-entry form, driven offscreen by a scripted
// operator.
#include "screens/entercaldataform.h"
#include "screens/gstring.h"
#include "screens/overwrite_c.h"
#include "screens/progresswin_c.h"
#include "screens/wait_msg.h"
#include "screens/yesnoquery_c.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture shared by every test below: each one starts with the one Qt application in place and
// VREL_IMG_DIR set. It ends with no modal handler left installed.
class Dialogs : public ::testing::Test {
protected:
    // The Qt application is obtained before any form is built, and VREL_IMG_DIR is set with
    // overwrite on, so any value from the environment is replaced.
    void SetUp() override {
        vrel::test::qtApp();
        ::setenv("VREL_IMG_DIR", VREL_PICTURE_DIR, 1);  // the pictures drawn by the build
    }
    // Handlers capture a test's locals by reference. Clearing the handler here stops a later
    // ShowModal from calling a lambda whose captured variables no longer exist.
    void TearDown() override {
        clx::TForm::SetModalHandler(nullptr);
        ::unsetenv("VREL_IMG_DIR");
    }
};

// Returns the text after the last '/'. With no slash, find_last_of gives npos and npos + 1 wraps
// to 0, so the whole path comes back. An empty path gives "", which the tests read as "no picture
// set yet".
std::string pictureName(const clx::TImage* image) {
    const std::string& path = image->PicturePath();
    return path.substr(path.find_last_of('/') + 1);
}

// ---- notices ----------------------------------------------------------------------

TEST_F(Dialogs, EachNoticeKindShowsItsPanelTextsAndButtons) {
    // One row per notice kind: which panel should show, the two captions on it, and whether its OK
    // and Cancel images are visible.
    struct Case {
        int kind;
        const char* panel;  // "" for none
        const char* title;
        const char* line;
        bool okShown;
        bool cancelShown;
    };
    // Kinds 0 to 7 each select a panel. Kind 5 and kind 6 reuse the USB panel with other texts.
    // The out-of-range kinds 8 and -1 must leave every panel hidden.
    const Case cases[] = {
        {0, "USB", "Please Insert USB Memory Device", "Press OK when ready", true, true},
        {1, "HighFlow", "High Flow Mode", "Verify that external pump is ON", true, false},
        {2, "Halt", "Halting Acquisition", "Saving data. Please wait...", false, false},
        {3, "Shutdown", "Shutdown Menu", "Press \"OK\" to shutdown the Instrument", true, true},
        {4, "Setup", "Setup Menu", "Press \"OK\" to pause Instrument and enter Setup Mode", true, true},
        {5, "USB", "It is now safe", "to remove USB Memory Device", false, false},
        {6, "USB", "File Transfer Error", "Restarting Acquisition", false, false},
        {7, "HighFlow", "Slow Flow Mode", "Verify that external pump is OFF", true, false},
        {8, "", "", "", false, false},
        {-1, "", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh form for each kind, so nothing shown by an earlier kind can leak into this
        // check.
        TWaitForm form(nullptr);
        form.WhichWaitForm(c.kind);
        form.Show();
        // The kind is recorded as given, even for 8 and -1, which show no panel.
        EXPECT_EQ(form.CurrentWaitForm, c.kind);
        // Every kind, including the out-of-range ones, gives the same window geometry.
        EXPECT_EQ(form.geometry(), QRect(197, 144, 450, 217));

        // Maps each panel name to its widgets so one loop can check all five panels. Halt has no
        // buttons, so its entries are null.
        struct Panel {
            const char* name;
            clx::TPanel* panel;
            clx::TLabel* title;
            clx::TLabel* line;
            QWidget* ok;
            QWidget* cancel;
        };
        const Panel panels[] = {
            {"USB", form.USBPanel, form.Label2, form.Label1, form.USBOKButton, form.USBCancelButton},
            {"HighFlow", form.HighFlowPanel, form.Label5, form.Label6, form.FFOKButton, form.FFCancelButton},
            {"Halt", form.HaltPanel, form.Label14, form.Label15, nullptr, nullptr},
            {"Shutdown", form.ShutdownPanel, form.Label3, form.PasswordLabel, form.ShutOKButton, form.ShutCancelButton},
            {"Setup", form.SetupPanel, form.Label7, form.Label8, form.SetOKButton, form.SetCancelButton},
        };
        for (const Panel& p : panels) {
            // For kinds 8 and -1 the expected panel is "", which matches no name. All five panels
            // must then be hidden.
            const bool mine = std::string(p.name) == c.panel;
            EXPECT_EQ(p.panel->isVisible(), mine) << p.name;
            if (!mine) continue;
            EXPECT_EQ(p.title->Caption(), c.title);
            EXPECT_EQ(p.line->Caption(), c.line);
            // A null button (Halt) short-circuits to false, so it counts as "not shown".
            EXPECT_EQ(p.ok && p.ok->isVisible(), c.okShown);
            EXPECT_EQ(p.cancel && p.cancel->isVisible(), c.cancelShown);
        }
        // On kinds 5 and 6 the USB panel carries no OK or Cancel, so the labels beside those
        // images must be hidden too.
        if (c.kind == 5 || c.kind == 6) {
            EXPECT_FALSE(form.USBOKLabel->isVisible());
            EXPECT_FALSE(form.USBCancelLabel->isVisible());
        }
    }
}

// OK on the insert-USB notice does not close at once. It shows a do-not-remove warning, and only
// the one-second timer closes the form with OK.
TEST_F(Dialogs, UsbOkClosesWithOneOnlyAfterTheOneSecondWait) {
    TWaitForm form(nullptr);
    form.WhichWaitForm(TWaitForm::kInsertUSB);
    bool checked = false;
    // The handler runs in place of the event loop while ShowModal is open. ShowModal then returns
    // the modal result the handler left behind.
    clx::TForm::SetModalHandler([&](clx::TForm& shown) {
        auto& notice = dynamic_cast<TWaitForm&>(shown);
        // The click handler is called directly. After it, the form is still open and the timer is
        // armed at 1000 ms with the flag still 0.
        notice.USBOKButtonClick();
        // The warning is up and the form still open until the timer fires.
        EXPECT_EQ(notice.ModalResult(), clx::mrNone);
        EXPECT_EQ(notice.Label2->Caption(), "Do not remove USB Memory Device");
        EXPECT_EQ(notice.Label1->Caption(), "Until prompted to do so");
        EXPECT_FALSE(notice.USBOKButton->isVisible());
        EXPECT_FALSE(notice.USBCancelButton->isVisible());
        EXPECT_TRUE(notice.GeneralWaitTimer->Enabled());
        EXPECT_EQ(notice.GeneralWaitTimer->Interval(), 1000);
        EXPECT_EQ(notice.GeneralWaitTimerFlag, 0);
        // One simulated tick: it sets the modal result to OK, sets the flag to 1 and stops the
        // timer.
        notice.GeneralWaitTimer->Fire();
        EXPECT_FALSE(notice.GeneralWaitTimer->Enabled());
        // Proves the handler really ran. Otherwise every expectation inside it would have been
        // skipped silently.
        checked = true;
    });
    EXPECT_EQ(form.ShowModal(), clx::mrOk);
    EXPECT_TRUE(checked);
    EXPECT_EQ(form.GeneralWaitTimerFlag, 1);
    vrel::test::saveScreenshot(form, "notice_usb_wait");
}

// Each case pairs a kind and a button with the result ShowModal must return: 1 for OK, 2 for
// Cancel. USB OK is left out because it waits for the timer. Kind 1 is only tried with OK because
// its Cancel is hidden.
TEST_F(Dialogs, NoticeOkAndCancelGiveOneAndTwoAtOnce) {
    struct Case {
        int kind;
        bool ok;
        int result;
    };
    for (const Case& c : {Case{0, false, 2}, Case{3, true, 1}, Case{3, false, 2}, Case{4, true, 1},
                          Case{4, false, 2}, Case{1, true, 1}}) {
        SCOPED_TRACE(c.kind);
        TWaitForm form(nullptr);
        form.WhichWaitForm(c.kind);
        clx::TForm::SetModalHandler([&](clx::TForm& shown) {
            auto& notice = dynamic_cast<TWaitForm&>(shown);
            // The image is chosen by kind. The Cancel chain falls through to the setup panel for
            // kind 4. Kind 1 never reaches the Cancel chain because its only case clicks OK.
            QWidget* okImage = c.kind == 0 ? notice.USBOKButton
                               : c.kind == 1 ? notice.FFOKButton
                               : c.kind == 3 ? notice.ShutOKButton
                                             : notice.SetOKButton;
            QWidget* cancelImage = c.kind == 0 ? notice.USBCancelButton
                                   : c.kind == 3 ? notice.ShutCancelButton
                                                 : notice.SetCancelButton;
            // A real mouse click goes through the widget's own click handling, rather than a
            // direct call to the handler method.
            QTest::mouseClick(c.ok ? okImage : cancelImage, Qt::LeftButton);
        });
        EXPECT_EQ(form.ShowModal(), c.result);
        // Only USB OK arms the timer, so every immediate close must leave it stopped.
        EXPECT_FALSE(form.GeneralWaitTimer->Enabled());
    }
}

TEST_F(Dialogs, NoticeButtonPicturesFollowTheFormsOwnKind) {
    // Two notices at once: each chooses its buttons by its own kind.
    TWaitForm shutdown(nullptr);
    TWaitForm setup(nullptr);
    shutdown.WhichWaitForm(TWaitForm::kShutdown);
    setup.WhichWaitForm(TWaitForm::kSetup);

    // Hovering on the shutdown notice changes only the shutdown OK picture. Its setup OK keeps an
    // empty path, so the picture follows the form's own kind.
    shutdown.OKButtonEnter();
    EXPECT_EQ(pictureName(shutdown.ShutOKButton), "ButtonOKOv.bmp");
    EXPECT_EQ(pictureName(shutdown.SetOKButton), "");
    shutdown.CancelButtonEnter();
    EXPECT_EQ(pictureName(shutdown.ShutCancelButton), "ButtonExitOv.bmp");
    shutdown.CancelButtonLeave();
    EXPECT_EQ(pictureName(shutdown.ShutCancelButton), "ButtonExitUp.bmp");
    // Clicking setup's OK shows the pressed picture and sets OK without ShowModal. The shutdown
    // form's hover picture stays put, so the two forms share no picture state.
    setup.OKButtonClick();
    EXPECT_EQ(pictureName(setup.SetOKButton), "ButtonOKDn.bmp");
    EXPECT_EQ(pictureName(shutdown.ShutOKButton), "ButtonOKOv.bmp");
    EXPECT_EQ(setup.ModalResult(), clx::mrOk);

    // The flow notice swaps its OK picture; its hidden Cancel never changes.
    TWaitForm flow(nullptr);
    flow.WhichWaitForm(TWaitForm::kHighFlow);
    flow.OKButtonEnter();
    EXPECT_EQ(pictureName(flow.FFOKButton), "ButtonOKOv.bmp");
    flow.OKButtonLeave();
    EXPECT_EQ(pictureName(flow.FFOKButton), "ButtonOKUp.bmp");
    // Enter and click on the hidden flow Cancel must both leave its picture path empty.
    flow.CancelButtonEnter();
    flow.CancelButtonClick();
    EXPECT_EQ(pictureName(flow.FFCancelButton), "");

    // The safe-to-remove message changes pictures on hover only, never on click.
    TWaitForm safe(nullptr);
    safe.WhichWaitForm(TWaitForm::kSafeToRemove);
    // On kind 5 a click sets no picture, while hover sets the hover picture.
    safe.OKButtonClick();
    EXPECT_EQ(pictureName(safe.USBOKButton), "");
    safe.OKButtonEnter();
    EXPECT_EQ(pictureName(safe.USBOKButton), "ButtonOKOv.bmp");
}

// Draws each shown notice kind, 0 to 7, and saves a picture of it.
TEST_F(Dialogs, NoticesRenderAtTheirSize) {
    const struct {
        int kind;
        const char* name;
    } shots[] = {{0, "notice_0_usb"},     {1, "notice_1_highflow"}, {2, "notice_2_halt"},
                 {3, "notice_3_shutdown"}, {4, "notice_4_setup"},    {5, "notice_5_safe"},
                 {6, "notice_6_error"},    {7, "notice_7_slowflow"}};
    for (const auto& shot : shots) {
        TWaitForm form(nullptr);
        form.WhichWaitForm(shot.kind);
        form.Show();
        // A non-empty returned string is taken as a picture having been written.
        EXPECT_FALSE(vrel::test::saveScreenshot(form, shot.name).empty());
    }
}

// ---- question ------------------------------------------------------------------------

TEST_F(Dialogs, QuestionCountsDownAndExpires) {
    // The timeout given to the question, and the Label2 text expected after each successive timer
    // tick.
    struct Case {
        double timeout;
        std::vector<std::string> texts;  // Label2 after each tick
    };
    const std::string expired = "Time expired.\nClick to refresh system.";
    // A timeout of 3 shows 3, 2, 1, 0, and the fifth tick shows the expiry text. 2.7 shows 2 on
    // the first tick and 0 on two ticks before expiring, so the fraction is never rounded up. 0
    // expires on its second tick, -1 on its first. kNoTimeout never touches the label.
    const Case cases[] = {
        {3, {"Time remaining: 3", "Time remaining: 2", "Time remaining: 1", "Time remaining: 0", expired, expired}},
        {0, {"Time remaining: 0", expired, expired}},
        {2.7, {"Time remaining: 2", "Time remaining: 1", "Time remaining: 0", "Time remaining: 0", expired}},
        {-1, {expired, expired}},
        {TYesNoQuery::kNoTimeout, {"caller", "caller", "caller"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        int answer = 0;
        TYesNoQuery query(nullptr, &answer, c.timeout);
        // The timer runs at 1000 ms even when no timeout is wanted.
        EXPECT_TRUE(query.Timer1->Enabled());
        EXPECT_EQ(query.Timer1->Interval(), 1000);
        // Gives Label2 a known text, so the kNoTimeout case can prove that ticks leave it alone.
        query.Label2->SetCaption("caller");
        for (const std::string& text : c.texts) {
            // Taken before the tick so the last check can show expiry is one-way.
            const bool wasExpired = query.Expired();
            query.Timer1->Fire();
            EXPECT_EQ(query.Label2->Caption(), text);
            EXPECT_EQ(query.Expired(), text == expired);
            // The label turns red exactly when the expiry text is up, and at no other time.
            EXPECT_EQ(query.Label2->FontColor() == clx::clRed(), text == expired);
            EXPECT_TRUE(!wasExpired || query.Expired());  // never returns from expired
        }
    }
}

// Timeout, ticks fired before showing, button pressed, and the answer written to the caller's
// variable.
TEST_F(Dialogs, QuestionAnswersBeforeAndAfterExpiry) {
    struct Case {
        double timeout;
        int ticks;
        bool ok;
        int answer;
    };
    // OK answers 1 before expiry and 2 after; Cancel answers 0 either way. A timeout of 1 is still
    // live after 2 ticks (showing 1 then 0) but expired after 3. A timeout of 0 is expired after
    // 2.
    for (const Case& c : {Case{TYesNoQuery::kNoTimeout, 5, true, 1}, Case{TYesNoQuery::kNoTimeout, 0, false, 0},
                          Case{1, 2, true, 1}, Case{1, 3, true, 2}, Case{1, 3, false, 0}, Case{0, 2, true, 2}}) {
        SCOPED_TRACE(testing::Message() << c.timeout << " after " << c.ticks << (c.ok ? " OK" : " Cancel"));
        // -5 lies outside 0 to 2, so each case proves the dialog actually wrote its answer.
        int answer = -5;
        TYesNoQuery query(nullptr, &answer, c.timeout);
        // The ticks run before ShowModal, so the expiry state is already settled when the button
        // is clicked.
        for (int i = 0; i < c.ticks; ++i) query.Timer1->Fire();
        clx::TForm::SetModalHandler([&](clx::TForm& shown) {
            auto& q = dynamic_cast<TYesNoQuery&>(shown);
            QTest::mouseClick(c.ok ? q.OK : q.Cancel, Qt::LeftButton);
        });
        query.ShowModal();
        EXPECT_EQ(answer, c.answer);
        EXPECT_FALSE(query.isVisible());
    }
}

TEST_F(Dialogs, EachQuestionAnswersIntoItsOwnCallersVariable) {
    int first = 0;
    int second = 0;
    auto one = std::make_unique<TYesNoQuery>(nullptr, &first, TYesNoQuery::kNoTimeout);
    auto two = std::make_unique<TYesNoQuery>(nullptr, &second, TYesNoQuery::kNoTimeout);
    // OKClick is called directly. It must write only into the pointer given to that question.
    clx::TForm::SetModalHandler([](clx::TForm& shown) { dynamic_cast<TYesNoQuery&>(shown).OKClick(); });
    one->ShowModal();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // A question that has closed writes nothing more into its caller's variable.
    first = 7;
    // The question closed on OK above. A later Cancel must leave the caller's 7 untouched.
    one->CancelClick();
    EXPECT_EQ(first, 7);

    // Destroying the question writes exactly this one line to stderr, and nothing else.
    testing::internal::CaptureStderr();
    one.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Destroying YNQ.\n");

    clx::TForm::SetModalHandler([](clx::TForm& shown) { dynamic_cast<TYesNoQuery&>(shown).CancelClick(); });
    // 9 is overwritten by Cancel's 0. That shows the second question still writes through its own
    // pointer after the first was destroyed.
    second = 9;
    two->ShowModal();
    EXPECT_EQ(second, 0);
}

TEST_F(Dialogs, QuestionLayoutAsCallersAdaptIt) {
    int answer = 0;
    // A 30-second question's default window, button places and panel picture, before a caller
    // rearranges them.
    TYesNoQuery query(nullptr, &answer, 30);
    EXPECT_EQ(query.geometry(), QRect(180, 146, 480, 225));
    EXPECT_EQ(query.OK->geometry(), QRect(262, 190, 73, 25));
    EXPECT_EQ(query.Cancel->geometry(), QRect(366, 190, 73, 25));
    EXPECT_EQ(pictureName(query.Image1), "GeneralPanel.bmp");
    // The valve prompt with a count-down: OK moved, Cancel hidden.
    query.Label1->SetCaption("Connect the calibration gas to the inlet and press OK when the flow is steady.");
    query.OK->move(350, 190);
    query.Cancel->hide();
    // One tick, so the first screenshot shows the countdown text.
    query.Timer1->Fire();
    query.Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(query, "question_countdown").empty());
    // With the earlier tick this makes 32. By the countdown table's pattern (a timeout of 3
    // expires on the fifth tick), that is where a timeout of 30 first shows the expiry text.
    for (int i = 0; i < 31; ++i) query.Timer1->Fire();
    EXPECT_FALSE(vrel::test::saveScreenshot(query, "question_expired").empty());

    int saved = 0;
    TYesNoQuery batch(nullptr, &saved, TYesNoQuery::kNoTimeout);
    // Callers may relabel the two buttons. The screenshot captures the relabelled form.
    batch.OK->setText("Save");
    batch.Cancel->setText("Discard");
    batch.Label1->SetCaption("Batch complete.");
    batch.Label2->SetCaption("CH4 = 1.923 ppm\nResults will be saved to\n/home/qyr/data/batch_01.txt");
    batch.Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(batch, "question_batch").empty());

    // The isotope model's report: two result lines, the blank slots and a
    // real batch-file path, whole inside the label (it takes a smaller font).
    batch.Label1->SetCaption("Save the batch results?");
    batch.Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);  // as the batch step sets it
    batch.Label2->SetCaption(
        "[CH4] = 2.0204 +/- 0.00039 ppm (n=144)\n\nd13C = -38.7367 +/- 0.27103 (n=144)\n\n\n\nResults will be saved "
        "to\n/home/qyr/data/13Dec2026/batch/DEV_13Dec2026_b0000.txt");
    // Lays the text out with the label's own alignment plus word wrap inside its contents
    // rectangle. If the needed rectangle spills outside, part of the report would be cut off.
    const QRect area = batch.Label2->contentsRect();
    const QRect need = QFontMetrics(batch.Label2->font())
                           .boundingRect(area, int(batch.Label2->alignment()) | Qt::TextWordWrap, batch.Label2->text());
    EXPECT_TRUE(area.contains(need)) << need.height() << " of " << area.height();
    // The file name at the end must survive in the stored caption, not be shortened.
    EXPECT_NE(batch.Label2->Caption().find("DEV_13Dec2026_b0000.txt"), std::string::npos);
    EXPECT_FALSE(vrel::test::saveScreenshot(batch, "question_batch_report").empty());
}

// ---- overwrite and progress ---------------------------------------------------------------

TEST_F(Dialogs, OverwriteAnswersEachButtonAndCloses) {
    // A pointer to a button member, so one loop can click each of the four buttons on a fresh
    // dialog.
    struct Case {
        QPushButton* TOverwrite::*button;
        int answer;
    };
    // No, Yes, Yes-to-all and No-to-all answer 0, 1, 2 and 3.
    for (const Case& c : {Case{&TOverwrite::No, 0}, Case{&TOverwrite::Yes, 1}, Case{&TOverwrite::YesAll, 2},
                          Case{&TOverwrite::NoAll, 3}}) {
        SCOPED_TRACE(c.answer);
        // -1 lets No's answer of 0 be told apart from "nothing written".
        int answer = -1;
        TOverwrite dialog(nullptr, &answer);
        dialog.Message1->SetCaption("File data_01.txt exists. Overwrite?");
        clx::TForm::SetModalHandler([&](clx::TForm& shown) {
            auto& d = dynamic_cast<TOverwrite&>(shown);
            // Dereferences the member pointer on the shown dialog to reach the button this case
            // clicks.
            QTest::mouseClick(d.*c.button, Qt::LeftButton);
        });
        dialog.ShowModal();
        EXPECT_EQ(answer, c.answer);
        EXPECT_FALSE(dialog.isVisible());
    }
    int answer = 0;
    TOverwrite dialog(nullptr, &answer);
    // The default window geometry of the overwrite dialog.
    EXPECT_EQ(dialog.geometry(), QRect(240, 195, 320, 150));
    // A real data path: the question breaks inside it and fits its label.
    const std::string question =
        "The file \"/home/qyr/data/12Dec2026/flow/SIM_12Dec2026_f0001.txt\" already exists. \n\n"
        "Would you like to replace it?";
    dialog.Message1->SetCaption(question);
    EXPECT_EQ(dialog.Message1->Caption(), question);
    // Same fit check as the batch report: the wrapped question must fit inside the label's
    // contents rectangle.
    const QRect area = dialog.Message1->contentsRect();
    const QRect need = QFontMetrics(dialog.Message1->font())
                           .boundingRect(area, int(dialog.Message1->alignment()) | Qt::TextWordWrap,
                                         dialog.Message1->text());
    EXPECT_TRUE(area.contains(need)) << "needs " << need.width() << " x " << need.height();
    dialog.Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(dialog, "overwrite_data_path").empty());
    dialog.Message1->SetCaption("The file /mnt/qyrflash1/12Dec2026/data_01.txt exists. Overwrite it?");
    dialog.Show();
    EXPECT_FALSE(vrel::test::saveScreenshot(dialog, "overwrite").empty());
}

// Unlike the other dialogs, the progress window's Cancel only raises the caller's flag. The window
// stays open so the copy loop can see the flag and stop.
TEST_F(Dialogs, ProgressCancelOnlySetsTheFlagAndStaysOpen) {
    int cancel = 0;
    TProgressWin progress(nullptr, &cancel);
    progress.Show();
    progress.Label1->SetCaption("Copying...");
    progress.Label2->SetCaption("12Dec2026/data_20261212_0000.zip");
    progress.ProgressBar1->setRange(0, 10);
    progress.ProgressBar1->setValue(4);
    EXPECT_FALSE(vrel::test::saveScreenshot(progress, "progress").empty());

    // The click writes 1 and leaves the window visible.
    QTest::mouseClick(progress.Cancel, Qt::LeftButton);
    EXPECT_EQ(cancel, 1);
    EXPECT_TRUE(progress.isVisible());
    // Reset between clicks, so the second click is shown to write 1 again rather than count
    // upwards.
    cancel = 0;
    QTest::mouseClick(progress.Cancel, Qt::LeftButton);
    EXPECT_EQ(cancel, 1);

    // Once closed, it no longer writes.
    progress.Hide();
    cancel = 0;
    // Called directly after Hide; a hidden window must leave the flag at 0.
    progress.CancelClick();
    EXPECT_EQ(cancel, 0);
}

TEST_F(Dialogs, TopStripIsAnEmptyBorderlessForm) {
    TGStringForm strip(nullptr);
    // Non-widget children such as helpers are allowed. The strip passes as long as none of its
    // children is a widget.
    EXPECT_TRUE(strip.children().isEmpty() ||
                std::none_of(strip.children().begin(), strip.children().end(),
                             [](QObject* o) { return o->isWidgetType(); }));
    EXPECT_TRUE(strip.windowFlags() & Qt::FramelessWindowHint);
}

// ---- calibration entry --------------------------------------------------------------------

TEST_F(Dialogs, EntryFormStartsFreshAndReturnsItsTextsOnOk) {
    TEnterCalData form(nullptr);
    // The entry form's default geometry and title.
    EXPECT_EQ(form.geometry(), QRect(0, 0, 800, 518));
    EXPECT_EQ(form.windowTitle().toStdString(), "EnterCalData");
    form.Show();
    struct Row {
        const char* text;
        bool label, edit, check;
    };
    // Expected fresh state per row. Row 0 holds 1.2 and the rest 3.4. Row 3 shows no check box,
    // and row 4 shows nothing at all.
    const Row rows[] = {{"1.2", true, true, true},
                        {"3.4", true, true, true},
                        {"3.4", true, true, true},
                        {"3.4", true, true, false},
                        {"3.4", false, false, false}};
    // The expected table has five entries, so this loop relies on kRows being no more than five.
    for (int row = 0; row < TEnterCalData::kRows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form.rowEdit(row)->text().toStdString(), rows[row].text);
        EXPECT_EQ(form.rowLabel(row)->Caption(), "Total XXX concentration in ppm");
        EXPECT_EQ(form.rowLabel(row)->isVisible(), rows[row].label);
        EXPECT_EQ(form.rowEdit(row)->isVisible(), rows[row].edit);
        EXPECT_EQ(form.rowCheckBox(row)->isVisible(), rows[row].check);
        // All check boxes start unticked.
        EXPECT_FALSE(form.rowCheckBox(row)->isChecked());
    }
    EXPECT_EQ(form.Title->Caption(), "Enter Calibration Data");
    EXPECT_FALSE(vrel::test::saveScreenshot(form, "entercaldata_fresh").empty());
    form.Hide();

    // A caller relabels two rows and fills them; OK hands back what is in the fields.
    form.Edit0Label->SetCaption("Total CH4 concentration in ppm");
    form.Edit0->setText("1.85");
    form.Edit1Label->SetCaption("Total H2O concentration in ppm");
    // The form takes non-numeric text as it is. OK hands back the field texts unchecked.
    form.Edit1->setText("not a number");
    form.CheckBox1->setChecked(true);
    // Hides every row after the two the caller uses, as a caller asking for two values would.
    for (int row = 2; row < TEnterCalData::kRows; ++row) {
        form.rowLabel(row)->hide();
        form.rowEdit(row)->hide();
        form.rowCheckBox(row)->hide();
    }
    clx::TForm::SetModalHandler([](clx::TForm& shown) {
        QTest::mouseClick(dynamic_cast<TEnterCalData&>(shown).OKButton, Qt::LeftButton);
    });
    // OK closes the modal form, which the next line checks by its being hidden.
    form.ShowModal();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Edit0->text().toStdString(), "1.85");
    EXPECT_EQ(form.Edit1->text().toStdString(), "not a number");
    EXPECT_FALSE(form.CheckBox0->isChecked());
    EXPECT_TRUE(form.CheckBox1->isChecked());
    // Asking for a row past the last one gives a null pointer.
    EXPECT_EQ(form.rowEdit(5), nullptr);
}

TEST_F(Dialogs, EntryFormClickIntoTheFirstFieldSendsTheMessage) {
    TEnterCalData form(nullptr);
    form.Show();
    // Focus starts in another field, so the click must move focus into the first one.
    form.Edit1->setFocus();
    // Both a single click and a double click must work.
    for (bool dbl : {false, true}) {
        // Stdout is captured for each pass. The click must print the message line, and focus must
        // end on the first field.
        testing::internal::CaptureStdout();
        if (dbl) QTest::mouseDClick(form.Edit0, Qt::LeftButton);
        else QTest::mouseClick(form.Edit0, Qt::LeftButton);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Msg sent\n"), std::string::npos) << out;
        // Any of the three ways of reporting focus is accepted as the first field having it.
        EXPECT_TRUE(form.Edit0->hasFocus() || QApplication::focusWidget() == form.Edit0 ||
                    form.focusWidget() == form.Edit0);
    }
}

}  // namespace

// The dashboard strip: press sequences through its one-shot button timer,
// notices answered by a scripted operator, the value texts and visibility,
// and the clock on a virtual clock.
#include "screens/maindashboard.h"

#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "displays/displaymanager.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "screens/mainactions.h"
#include "screens/wait_msg.h"
#include "tests/core/testutil.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The rate table: FAST with three rates (index 0 can only be lowered, index 2
// only raised), the current one marked.
std::string rateTable(int current) {
    // Three FAST rows, 10 s, 5 s and 2 s, with the row at current marked y. For example,
    // rateTable(1) marks only the 5 s row.
    std::string text = "ICON_ROOT\t/usr/vrel/img\n";
    const char* lines[] = {"10s\t10\t10\t3\t10\t1\tRate10s.bmp", "5s\t10\t5\t3\t10\t1\tRate5s.bmp",
                           "2s\t10\t2\t3\t10\t1\tRate2s.bmp"};
    // Each row ends with a tab after the picture name.
    for (int i = 0; i < 3; ++i) text += std::string("FAST\t") + (i == current ? "y" : ".") + "\t" + lines[i] + "\t\n";
    return text;
}

// Three pages in the order NUMERIC, SPECTRA, TIMECHART, each with its up, over and down picture.
const char* const kSelector =
    "ICON_ROOT /usr/vrel/img\n"
    "DISPLAY_ORDER NUMERIC\nDISPLAY_ORDER SPECTRA\nDISPLAY_ORDER TIMECHART\n"
    "DISPLAY NUMERIC UP ButtonNumericUp.bmp\nDISPLAY NUMERIC OVER ButtonNumericOv.bmp\n"
    "DISPLAY NUMERIC DOWN ButtonNumericDn.bmp\n"
    "DISPLAY SPECTRA UP ButtonSpectraUp.bmp\nDISPLAY SPECTRA OVER ButtonSpectraOv.bmp\n"
    "DISPLAY SPECTRA DOWN ButtonSpectraDn.bmp\n"
    "DISPLAY TIMECHART UP ButtonChartUp.bmp\nDISPLAY TIMECHART OVER ButtonChartOv.bmp\n"
    "DISPLAY TIMECHART DOWN ButtonChartDn.bmp\n";

// Records, by name, which main-window actions the dashboard starts.
class RecordingMainWindow : public MainWindowActions {
public:
    void NumericButtonClick(QObject*) override { calls.push_back("display"); }
    void SetupButtonClick(QObject*) override { calls.push_back("setup"); }
    void FileTransferButtonClick(QObject*) override { calls.push_back("transfer"); }
    std::vector<std::string> calls;
};

std::string pictureName(const clx::TImage* image) {
    const std::string& path = image->PicturePath();
    // With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path comes
    // back.
    return path.substr(path.find_last_of('/') + 1);
}

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        ::setenv("VREL_IMG_DIR", VREL_PICTURE_DIR, 1);  // the pictures drawn by the build
        // Stderr stays captured for the whole test and is released in TearDown.
        testing::internal::CaptureStderr();
        build(1);
    }
    void TearDown() override {
        // The dashboard goes first, while stderr is still captured, so anything it prints on
        // destruction is swallowed.
        dash.reset();
        testing::internal::GetCapturedStderr();
        clx::TForm::SetModalHandler(nullptr);
        vrel::clock::set(nullptr);
        ::unsetenv("VREL_IMG_DIR");
    }

    void build(int rateIndex) {
        // The old dashboard is destroyed before the managers it reaches through daq are replaced.
        dash.reset();
        dir.write("rates.ini", rateTable(rateIndex));
        dir.write("display.ini", kSelector);
        rates = std::make_unique<RateManager>(dir.path(), "rates.ini");
        displays = std::make_unique<DisplayManager>(dir.path(), "display.ini");
        daq.quitRequested = false;
        daq.rateManager = rates.get();
        daq.displayManager = displays.get();
        dash = std::make_unique<TDashboard>(nullptr, &daq, &data, &mainWindow);
        dash->GUI_RefreshDisplayMode();  // as start-up leaves it
        dash->Show();
    }

    // The scripted operator answers every notice with OK or Cancel and notes its kind.
    void answerNotices(bool ok) {
        // Each shown form must be a TWaitForm, since dynamic_cast on a reference throws otherwise.
        // The notice kind is logged before the answer, so cancelled notices are counted too.
        clx::TForm::SetModalHandler([this, ok](clx::TForm& shown) {
            auto& notice = dynamic_cast<TWaitForm&>(shown);
            notices.push_back(notice.CurrentWaitForm);
            if (!ok) return notice.SetModalResult(clx::mrCancel);
            // The USB notice needs its OK press and then its wait timer's expiry to finish; the
            // other notices finish on OK.
            if (notice.CurrentWaitForm == TWaitForm::kInsertUSB) {
                notice.USBOKButtonClick();
                notice.GeneralWaitTimer->Fire();
            } else {
                notice.OKButtonClick();
            }
        });
    }

    // The button timer expires (a disabled timer runs nothing).
    void fire() { dash->ButtonTimer->Fire(); }

    ScratchDir dir;
    std::unique_ptr<RateManager> rates;
    std::unique_ptr<DisplayManager> displays;
    VRELDAQType daq;
    VRELDataType data;
    RecordingMainWindow mainWindow;
    std::unique_ptr<TDashboard> dash;
    std::vector<int> notices;
};

// Each case rebuilds the dashboard at its rate index, scripts the operator, runs the steps, and
// then checks the notices, main-window calls, quit flag and final rate. Every case must end with
// nothing pending and the timer stopped.
TEST_F(Dashboard, PressSequencesRunTheLaterPressOnce) {
    using Step = std::function<void(TDashboard&)>;
    const Step setup = [](TDashboard& d) { d.SetupButtonClick(); };
    const Step exit = [](TDashboard& d) { d.ExitButtonClick(); };
    const Step file = [](TDashboard& d) { d.FileButtonClick(); };
    const Step rateUp = [](TDashboard& d) { d.RateUpButtonClick(); };
    const Step rateDn = [](TDashboard& d) { d.RateDnButtonClick(); };
    const Step fire = [](TDashboard& d) { d.ButtonTimer->Fire(); };
    struct Case {
        const char* name;
        int rateIndex;
        bool ok;
        std::vector<Step> steps;
        std::vector<int> notices;
        std::vector<std::string> calls;
        bool quit;
        int rateAfter;
    };
    // Within the timer's 50 ms, a later press replaces the pending action. An arrow at its limit
    // leaves the pending action alone, so in "setup then rate down at limit" setup still runs, and
    // at index 2 the rate stays 2. In "arrow at limit when idle", the second arrow press finds
    // nothing pending, so its fire runs nothing and "display" appears once.
    const Case cases[] = {
        // Right after start-up the display action is pending: an arrow at its
        // limit only starts the timer, so the current page is shown again.
        {"arrow at limit after start-up", 0, true, {rateUp, fire}, {}, {"display"}, false, 0},
        {"arrow at limit when idle", 0, true, {rateUp, fire, rateUp, fire}, {}, {"display"}, false, 0},
        {"two setup clicks in 50 ms", 1, true, {setup, setup, fire}, {4}, {"setup"}, false, 1},
        {"setup then exit in 50 ms", 1, true, {setup, exit, fire}, {3}, {}, true, 1},
        {"exit cancelled", 1, false, {exit, fire}, {3}, {}, false, 1},
        {"setup cancelled", 1, false, {setup, fire}, {4}, {}, false, 1},
        {"file transfer", 1, true, {file, fire}, {0}, {"transfer"}, false, 1},
        {"file transfer cancelled", 1, false, {file, fire}, {0}, {}, false, 1},
        {"rate up", 1, true, {rateUp, fire}, {}, {}, false, 0},
        {"rate down", 1, true, {rateDn, fire}, {}, {}, false, 2},
        {"rate up then setup", 1, true, {rateUp, setup, fire}, {4}, {"setup"}, false, 1},
        {"setup then rate down at limit", 2, true, {setup, rateDn, fire}, {4}, {"setup"}, false, 2},
        {"exit, then setup after the first run", 1, false, {exit, fire, setup, fire}, {3, 4}, {}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.rateIndex);
        mainWindow.calls.clear();
        notices.clear();
        answerNotices(c.ok);
        for (const Step& step : c.steps) step(*dash);
        // Notice kinds are compared as the plain ints the handler logged.
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(mainWindow.calls, c.calls);
        EXPECT_EQ(daq.quitRequested, c.quit);
        EXPECT_EQ(rates->getRateIndex(), c.rateAfter);
        EXPECT_EQ(displays->currentDisplay(), "NUMERIC");  // no press here advances the page
        EXPECT_EQ(dash->pendingAction, TDashboard::kIdle);
        EXPECT_FALSE(dash->ButtonTimer->Enabled());
    }
}

// Enter shows the over picture and a click shows the down picture, with a 50 ms timer started.
// Leaving keeps the down picture only while that button's own action is pending. Once exit takes
// over, setup answers the pointer again, and the cancelled exit notice restores the exit picture
// without quitting.
TEST_F(Dashboard, PendingButtonKeepsItsPressedPictureUntilThePointerCrossesIt) {
    dash->SetupButtonEnter();
    EXPECT_EQ(pictureName(dash->SetupButton), "ButtonSetupOv.bmp");
    dash->SetupButtonClick();
    EXPECT_EQ(pictureName(dash->SetupButton), "ButtonSetupDn.bmp");
    EXPECT_TRUE(dash->ButtonTimer->Enabled());
    EXPECT_EQ(dash->ButtonTimer->Interval(), 50);
    dash->SetupButtonLeave();  // its own action pending: the picture stays
    EXPECT_EQ(pictureName(dash->SetupButton), "ButtonSetupDn.bmp");

    dash->ExitButtonClick();  // the later press wins
    EXPECT_EQ(dash->pendingAction, TDashboard::kExit);
    dash->SetupButtonEnter();
    EXPECT_EQ(pictureName(dash->SetupButton), "ButtonSetupOv.bmp");

    answerNotices(false);
    fire();
    EXPECT_EQ(pictureName(dash->ExitButton), "ButtonExitUp.bmp");  // the action puts it back
    EXPECT_EQ(notices, std::vector<int>{TWaitForm::kShutdown});
    EXPECT_FALSE(daq.quitRequested);
}

// A lost leave (the dashboard came up under the pointer while a modal
// screen held its events) must not keep a button lit: the clock's timer puts
// back the normal picture of a button the pointer is not on.
TEST_F(Dashboard, AButtonThePointerIsNotOnLosesItsOverPicture) {
    // The pointer is placed at (5, 5) of the strip, a spot no button covers, so every enter below
    // is stale.
    QCursor::setPos(dash->mapToGlobal(QPoint(5, 5)));  // on the strip, on no button
    dash->ExitButtonEnter();
    dash->FileButtonEnter();
    dash->SetupButtonClick();  // pending: keeps its pressed picture
    ASSERT_EQ(pictureName(dash->ExitButton), "ButtonExitOv.bmp");
    // The GUI update timer resets the over pictures of buttons the pointer is not on, but leaves
    // the pending setup button pressed.
    dash->DoGUIUpdateTimer();
    EXPECT_EQ(pictureName(dash->ExitButton), "ButtonExitUp.bmp");
    EXPECT_EQ(pictureName(dash->FileButton), "ButtonFileUp.bmp");
    EXPECT_EQ(pictureName(dash->SetupButton), "ButtonSetupDn.bmp");
    QCursor::setPos(dash->ExitButton->mapToGlobal(QPoint(25, 25)));
    // The last check runs only if the cursor really landed on the exit button, since setting the
    // cursor position may not take effect on every platform.
    if (dash->ExitButton->rect().contains(dash->ExitButton->mapFromGlobal(QCursor::pos()))) {
        dash->ExitButtonEnter();
        dash->DoGUIUpdateTimer();
        EXPECT_EQ(pictureName(dash->ExitButton), "ButtonExitOv.bmp");  // still on it
    }
}

// The up arrow shows its limit picture at index 0 and the down arrow at index 2, and the rate
// button always shows the rate manager's icon.
TEST_F(Dashboard, RateArrowsShowTheirLimits) {
    struct Case {
        int rateIndex;
        const char* up;
        const char* down;
    };
    for (const Case& c : {Case{0, "RateUpMax.bmp", "RateDnUp.bmp"}, Case{1, "RateUpUp.bmp", "RateDnUp.bmp"},
                          Case{2, "RateUpUp.bmp", "RateDnMax.bmp"}}) {
        SCOPED_TRACE(c.rateIndex);
        build(c.rateIndex);
        dash->updateRateDisplay();
        EXPECT_EQ(dash->RateButton->PicturePath(), rates->getIcon());
        EXPECT_EQ(pictureName(dash->RateUpButton), c.up);
        EXPECT_EQ(pictureName(dash->RateDnButton), c.down);
    }

    // At the top limit pointer and click leave the limit picture and the rate alone.
    build(0);
    dash->updateRateDisplay();
    dash->RateUpButtonEnter();
    dash->RateUpButtonClick();
    dash->RateUpButtonLeave();
    EXPECT_EQ(pictureName(dash->RateUpButton), "RateUpMax.bmp");
    // The start-up display action is still pending, so the click at the limit did not replace it.
    EXPECT_EQ(dash->pendingAction, TDashboard::kDisplay);

    // One step down reaches the bottom: both pictures follow after the action.
    build(1);
    dash->updateRateDisplay();
    dash->RateDnButtonEnter();
    EXPECT_EQ(pictureName(dash->RateDnButton), "RateDnOv.bmp");
    dash->RateDnButtonClick();
    EXPECT_EQ(pictureName(dash->RateDnButton), "RateDnDn.bmp");
    // The rate changes only when the timer runs the action; after that, both arrow pictures and
    // the rate picture are refreshed for index 2.
    fire();
    EXPECT_EQ(rates->getRateIndex(), 2);
    EXPECT_EQ(pictureName(dash->RateDnButton), "RateDnMax.bmp");
    EXPECT_EQ(pictureName(dash->RateUpButton), "RateUpUp.bmp");
    EXPECT_EQ(pictureName(dash->RateButton), "Rate2s.bmp");
}

// A release advances the page only inside the button, edges included: (0,0) and (50,50) count,
// while 51 or -1 on either axis does not. An inside release advances the page at once and leaves a
// display action for the timer. Three releases go NUMERIC, SPECTRA, TIMECHART and back to NUMERIC,
// and each fire reports "display".
TEST_F(Dashboard, DisplayReleaseInsideAdvancesThePageOutsideDoesNothing) {
    EXPECT_EQ(pictureName(dash->DisplayButton), "ButtonNumericUp.bmp");

    dash->DisplayButtonEnter();
    EXPECT_EQ(pictureName(dash->DisplayButton), "ButtonNumericOv.bmp");
    QTest::mousePress(dash->DisplayButton, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(pictureName(dash->DisplayButton), "ButtonNumericDn.bmp");
    // x = 51 is one pixel past the right edge, so the release is outside.
    QTest::mouseRelease(dash->DisplayButton, Qt::LeftButton, {}, QPoint(51, 25));
    EXPECT_EQ(displays->currentDisplay(), "NUMERIC");
    EXPECT_FALSE(dash->ButtonTimer->Enabled());
    EXPECT_TRUE(mainWindow.calls.empty());
    // After an outside release, the down picture stays until DisplayButtonLeave runs.
    EXPECT_EQ(pictureName(dash->DisplayButton), "ButtonNumericDn.bmp");  // until the pointer leaves
    dash->DisplayButtonMouseUp(25, -1);
    dash->DisplayButtonMouseUp(-1, 25);
    dash->DisplayButtonMouseUp(25, 51);
    EXPECT_EQ(displays->currentDisplay(), "NUMERIC");
    dash->DisplayButtonLeave();
    EXPECT_EQ(pictureName(dash->DisplayButton), "ButtonNumericUp.bmp");

    // Inside, edges included: three pages come round to the first.
    const struct {
        int x, y;
        const char* page;
        const char* picture;
    } releases[] = {{50, 50, "SPECTRA", "ButtonSpectraUp.bmp"}, {0, 0, "TIMECHART", "ButtonChartUp.bmp"}, {25, 25, "NUMERIC", "ButtonNumericUp.bmp"}};
    for (const auto& r : releases) {
        dash->DisplayButtonMouseDown(r.x, r.y);
        dash->DisplayButtonMouseUp(r.x, r.y);
        EXPECT_EQ(displays->currentDisplay(), r.page);
        EXPECT_EQ(pictureName(dash->DisplayButton), r.picture);
        EXPECT_EQ(dash->pendingAction, TDashboard::kDisplay);
        EXPECT_TRUE(dash->ButtonTimer->Enabled());
        fire();
    }
    EXPECT_EQ(mainWindow.calls, (std::vector<std::string>{"display", "display", "display"}));
}

TEST_F(Dashboard, ChangeTextWritesItsSlot) {
    // The settings file does not exist; only the two file names set below are read.
    FileHandleManager files(dir.path(), "no-such-settings.ini", dir.path(), "TEST");
    files.flowFileName = "TEST_12Dec2026_0001.txt";
    files.batchFileName = "TEST_B_12Dec2026_0002.txt";
    daq.fileHandleManager = &files;
    struct Case {
        int slot;
        const char* text;
        clx::TLabel* TDashboard::*label;  // null: nothing changes
        const char* shown;
    };
    // Slot 0 is pressure, 1 temperature and 2 ring-down time. Slot 4 shows the flow file name and
    // slot 5 the batch file name, whatever text comes with them. Slots 3, 6 and -1 change no
    // label.
    const Case cases[] = {
        {0, "755.12", &TDashboard::PressureText, "755.12"},
        {1, "45.01", &TDashboard::TemperatureText, "45.01"},
        {2, "12.345", &TDashboard::TauText, "12.345"},
        {3, "ignored", nullptr, nullptr},
        {4, "Opening File...", &TDashboard::FilenameText, "TEST_12Dec2026_0001.txt"},
        {5, "anything", &TDashboard::FilenameText, "TEST_B_12Dec2026_0002.txt"},
        {6, "ignored", nullptr, nullptr},
        {-1, "ignored", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // The list also holds the status and disk labels, which no slot may touch.
        const std::vector<clx::TLabel*> texts = {dash->PressureText, dash->TemperatureText, dash->TauText,
                                                 dash->FilenameText, dash->KezStatusText, dash->DiskSpaceLabel};
        std::vector<std::string> before;
        for (clx::TLabel* t : texts) before.push_back(t->Caption());
        dash->GUI_ChangeText(c.slot, c.text);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // dash.get()->*c.label turns the member pointer into this dashboard's label. Every
            // other label must keep its caption from before the call.
            if (c.label && texts[i] == dash.get()->*c.label) EXPECT_EQ(texts[i]->Caption(), c.shown);
            else EXPECT_EQ(texts[i]->Caption(), before[i]) << i;
        }
    }
    dash->GUI_KezStatus("Unknown Gas 2");
    EXPECT_EQ(dash->KezStatusText->Caption(), "Unknown Gas 2");
    daq.fileHandleManager = nullptr;
}

// Readings as the main window prints them into the strip's fixed places: a
// reading is drawn whole (every digit and its sign inside its label, in a
// font no smaller than the smallest value font), or, when even that font
// cannot hold it, as the overflow mark; never cut at the label's edge. The
// labels keep their places.
TEST_F(Dashboard, EveryReadingIsDrawnWholeOrAsTheOverflowMark) {
    FileHandleManager files(dir.path(), "no-such-settings.ini", dir.path(), "TEST");
    daq.fileHandleManager = &files;
    const QRect temperaturePlace = dash->TemperatureText->geometry();
    const QRect pressurePlace = dash->PressureText->geometry();
    struct Case {
        const char* what;
        std::function<void()> show;
        clx::TLabel* label;
        std::string text;  // what must be drawn whole
        bool whole;        // false: the overflow mark
    };
    char text[64];
    // Formats as the main window does. For example, "%7.2f" of 120.14 gives " 120.14", seven wide
    // with one leading space, and the label must show "120.14". -120.14 fills all seven places.
    auto printed = [&text](const char* format, double v) {
        std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    // The slot and text are copied into the returned closure, so it stays valid after the
    // arguments go away.
    auto change = [this](int slot, std::string t) { return [this, slot, t] { dash->GUI_ChangeText(slot, t); }; };
    auto file = [&files, this](std::string name) {
        return [&files, this, name] {
            files.flowFileName = name;
            // Slot 4 takes the flow file name from the file manager, so the text passed here is
            // empty.
            dash->GUI_ChangeText(4, "");
        };
    };
    const std::string longName = "VREL_VERY_LONG_INSTRUMENT_NAME_12Dec2026_f0001.txt";
    // "%7.2f" of 1.2e12 gives 16 characters and of 1e15 gives 19, more than the smallest font can
    // hold, so both must show the overflow mark. The long file name expects no exact text; only
    // its fit is checked.
    const Case cases[] = {
        {"six characters", change(1, printed("%7.2f", 120.14)), dash->TemperatureText, "120.14", true},
        {"negative", change(1, printed("%7.2f", -12.0)), dash->TemperatureText, "-12.00", true},
        {"negative, six characters", change(1, printed("%7.2f", -120.14)), dash->TemperatureText, "-120.14", true},
        {"too large", change(1, printed("%7.2f", 1.2e12)), dash->TemperatureText, clx::kOverflowMark, false},
        {"pressure of seven characters", change(0, printed("%7.2f", 1013.25)), dash->PressureText, "1013.25", true},
        {"negative pressure", change(0, printed("%7.2f", -999.99)), dash->PressureText, "-999.99", true},
        {"not a number", change(0, printed("%7.2f", std::nan(""))), dash->PressureText, "nan", true},
        {"pressure too large", change(0, printed("%7.2f", 1e15)), dash->PressureText, clx::kOverflowMark, false},
        {"two lasers' ring-down", change(2, "A:100.25us B:-99.50us"), dash->TauText, "A:100.25us B:-99.50us", true},
        {"ring-down", change(2, printed("%6.2f us", 12345.67)), dash->TauText, "12345.67 us", true},
        {"disk space", [this] { dash->GUI_DiskSpace(-2147483647); }, dash->DiskSpaceLabel, "HD Free: -2147483647%",
         true},
        {"long file name", file(longName), dash->FilenameText, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        clx::TLabel& label = *c.label;
        const QString shown = QString::fromStdString(label.ShownText());
        // An empty expected text with whole false means only the width and font-size checks below
        // apply.
        if (c.whole) {
            EXPECT_EQ(label.ShownText(), c.text);
        } else if (!c.text.empty()) {
            EXPECT_EQ(label.ShownText(), c.text);
        }
        // Measures the shown text in the label's current font against the label's content width,
        // with the smallest allowed font as the floor.
        EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(shown), label.contentsRect().width())
            << label.ShownText() << " at " << QFontInfo(label.font()).pixelSize() << " px";
        EXPECT_GE(QFontInfo(label.font()).pixelSize(), clx::kSmallestValuePixels);
    }
    // A name too long for its place is cut in its middle, with a mark of it,
    // keeping both ends.
    const std::string name = dash->FilenameText->ShownText();
    EXPECT_NE(name.find("\u2026"), std::string::npos) << name;
    EXPECT_EQ(name.substr(0, 4), "VREL");
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    EXPECT_EQ(dash->FilenameText->Caption(), longName);

    // A short reading after a long one is drawn in the strip's own font again.
    dash->GUI_ChangeText(1, printed("%7.2f", 45.0));
    EXPECT_EQ(dash->TemperatureText->ShownText(), "45.00");
    // 12 px is the strip's own value font. Caption keeps the printf padding, while the shown text
    // drops it.
    EXPECT_EQ(QFontInfo(dash->TemperatureText->font()).pixelSize(), 12);
    EXPECT_EQ(dash->TemperatureText->Caption(), "  45.00");
    EXPECT_EQ(dash->TemperatureText->geometry(), temperaturePlace);
    EXPECT_EQ(dash->PressureText->geometry(), pressurePlace);

    dash->GUI_ChangeText(1, printed("%7.2f", -120.14));
    dash->GUI_ChangeText(0, printed("%7.2f", 1013.25));
    vrel::test::saveScreenshot(*dash, "dashboard_long_readings");
    daq.fileHandleManager = nullptr;
}

TEST_F(Dashboard, DiskSpaceTextTurnsRedBelowTen) {
    struct Case {
        int percent;
        const char* text;
        bool red;
    };
    // Ten is the threshold: 10% stays black, 9% turns red, and so do 0 and negative values.
    for (const Case& c : {Case{55, "HD Free: 55%", false}, Case{10, "HD Free: 10%", false}, Case{9, "HD Free: 9%", true},
                          Case{0, "HD Free: 0%", true}, Case{-99, "HD Free: -99%", true}}) {
        dash->GUI_DiskSpace(c.percent);
        EXPECT_EQ(dash->DiskSpaceLabel->Caption(), c.text);
        EXPECT_EQ(dash->DiskSpaceLabel->FontColor(), c.red ? clx::clRed() : clx::clBlack()) << c.percent;
    }
}

TEST_F(Dashboard, VisibilityOfTextsButtonsAndBlockingPanel) {
    const std::vector<QWidget*> valueTexts = {dash->DiskSpaceLabel, dash->FilenameText, dash->KezStatusText,
                                              dash->PressureText,   dash->PressureUnit, dash->TauText,
                                              dash->TemperatureText, dash->TempUnit1,   dash->TempUnit2,
                                              dash->TimeText};
    const std::vector<QWidget*> buttons = {dash->DisplayButton, dash->ExitButton,   dash->ExitLabel,
                                           dash->FileButton,    dash->FileLabel,    dash->NumericLabel,
                                           dash->Panel1,        dash->RateButton,   dash->RateDnButton,
                                           dash->RateLabel,     dash->RateUpButton, dash->SetupButton,
                                           dash->SetupLabel};
    auto allVisible = [](const std::vector<QWidget*>& ws, bool v) {
        for (QWidget* w : ws)
            if (w->isVisible() != v) return false;
        return true;
    };
    EXPECT_TRUE(allVisible(valueTexts, true));
    EXPECT_TRUE(allVisible(buttons, true));
    EXPECT_FALSE(dash->BlockingPanel->isVisible());

    // Hiding the GUI leaves the update timer running. GUI_ShowDashboard brings back only the value
    // texts, and the buttons stay hidden until ShowGUI(true).
    dash->ShowGUI(false);
    EXPECT_TRUE(allVisible(valueTexts, false));
    EXPECT_TRUE(allVisible(buttons, false));
    EXPECT_TRUE(dash->GUIUpdateTimer->Enabled());
    dash->GUI_ShowDashboard();
    EXPECT_TRUE(allVisible(valueTexts, true));
    EXPECT_TRUE(allVisible(buttons, false));
    dash->ShowGUI(true);

    // Hiding twice gives the same state as hiding once. The panel then covers the strip from (0,0)
    // and hides the values, while the buttons stay visible beneath it.
    dash->GUI_HideDashboard();
    dash->GUI_HideDashboard();
    EXPECT_TRUE(dash->BlockingPanel->isVisible());
    EXPECT_EQ(dash->BlockingPanel->pos(), QPoint(0, 0));
    EXPECT_TRUE(allVisible(valueTexts, false));
    EXPECT_TRUE(allVisible(buttons, true));
    // The panel lies over the buttons and takes the pointer.
    EXPECT_EQ(dash->childAt(dash->SetupButton->geometry().center()), dash->BlockingPanel);
    vrel::test::saveScreenshot(*dash, "dashboard_blocked");
    dash->GUI_ShowDashboard();
    EXPECT_FALSE(dash->BlockingPanel->isVisible());
    EXPECT_TRUE(allVisible(valueTexts, true));
    EXPECT_TRUE(allVisible(buttons, true));
}

TEST_F(Dashboard, ClockShowsTheTimeOfDay) {
    // The clock runs in UTC here: 01:46:40 plus 22 h 13 min 19.9 s is 23:59:59.9. The caption
    // shows 23:59:59, so fractions of a second are dropped, not rounded.
    vrel::clock::VirtualClock clock(1.0e9);  // 2001-09-09 01:46:40 UTC
    vrel::clock::set(&clock);
    EXPECT_EQ(dash->GUIUpdateTimer->Interval(), 100);
    dash->GUIUpdateTimer->Fire();
    EXPECT_EQ(dash->TimeText->Caption(), "01:46:40");
    clock.advance(3600 * 22 + 13 * 60 + 19.9);
    dash->GUIUpdateTimer->Fire();
    EXPECT_EQ(dash->TimeText->Caption(), "23:59:59");
}

TEST_F(Dashboard, MissingPicturesGiveAMessageAndTheButtonsStillWork) {
    ScratchDir emptyPictures;
    ::setenv("VREL_IMG_DIR", emptyPictures.path().c_str(), 1);
    // SetUp's capture must end before a new one starts, since gtest allows one stderr capture at a
    // time. Restarting it after the build keeps TearDown's release paired.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    build(1);
    dash->updateRateDisplay();
    const std::string messages = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Each missing picture is reported with its full path in the empty folder.
    EXPECT_NE(messages.find("Cannot load picture " + emptyPictures.file("MainDashboard.bmp")), std::string::npos)
        << messages;

    answerNotices(true);
    dash->RateUpButtonClick();
    fire();
    dash->SetupButtonClick();
    fire();
    // Without pictures, the rate still moves from 1 to 0 and setup still shows its notice and
    // reaches the main window.
    EXPECT_EQ(rates->getRateIndex(), 0);
    EXPECT_EQ(notices, std::vector<int>{TWaitForm::kSetup});
    EXPECT_EQ(mainWindow.calls, std::vector<std::string>{"setup"});
}

TEST_F(Dashboard, RendersAtItsSize) {
    FileHandleManager files(dir.path(), "no-such-settings.ini", dir.path(), "TEST");
    files.flowFileName = "VREL_12Dec2026_0001.txt";
    daq.fileHandleManager = &files;
    dash->updateRateDisplay();
    dash->GUI_ChangeText(0, "755.12");
    dash->GUI_ChangeText(1, "45.01");
    dash->GUI_ChangeText(2, "12.345");
    dash->GUI_ChangeText(4, "Opening File...");
    dash->GUI_DiskSpace(8);
    dash->GUI_KezStatus("Reference Gas 1");
    dash->DoGUIUpdateTimer();
    // The dashboard sits at y = 520, 800 wide and 80 high. Disk space at 8% draws the red text
    // into the screenshot.
    EXPECT_EQ(dash->geometry(), QRect(0, 520, 800, 80));
    EXPECT_FALSE(vrel::test::saveScreenshot(*dash, "dashboard").empty());
    daq.fileHandleManager = nullptr;
}

}  // namespace

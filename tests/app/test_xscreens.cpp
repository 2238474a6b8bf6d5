// The program's screens as the X server shows them: this test program is
// itself a client of an Xvfb of 800 x 600, builds the main window on the
// two-laser simulation, lets the event loop map and draw each screen and
// reads the root window's picture from the server (x_*.png in the screenshot
// folder). Each screen is also checked where its layout went wrong before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QScatterSeries>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/vrelwin.h"
#include "displays/displaymanager.h"
#include "displays/vrelchart.h"
#include "displays/vrelspect.h"
#include "io/linelock.h"
#include "io/pressuretemperaturesensors.h"
#include "platform/clx/filelistview.h"
#include "platform/system/clock.h"
#include "platform/system/usb.h"
#include "screens/filetransfer.h"
#include "screens/maindashboard.h"
#include "screens/overwrite_c.h"
#include "screens/setupdashboard.h"
#include "tests/app/scratchconfig.h"
#include "tests/app/xserver.h"

namespace {

namespace fs = std::filesystem;
using scratchconfig::Options;
using scratchconfig::ScratchConfig;

// Runs the event loop for a while (real time: the server maps and exposes
// the windows meanwhile).
void settle(int milliseconds = 1500) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool darkColumn(const QImage& shot, int x, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        if (qGray(shot.pixel(x, y)) > 10) return false;
    return true;
}

class XScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string dir = (fs::temp_directory_path() / "vrel_xscreens_XXXXXX").string();
        logs_ = new fs::path(::mkdtemp(dir.data()));
        // The server ends once this program, its last client, has gone.
        server_ = new xserver::XServer(*logs_, true);
        ASSERT_FALSE(server_->display().empty()) << scratchconfig::readText(*logs_ / "xvfb.log");
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        ASSERT_FALSE(server_->display().empty());
    }
    void TearDown() override {
        clx::TForm::SetModalHandler(nullptr);
        form_.reset();
        vrel::clock::set(nullptr);
        settle(300);
    }

    TMainForm& start(const Options& options, bool virtualClock = false) {
        if (virtualClock) vrel::clock::set(&clock_);
        config_ = std::make_unique<ScratchConfig>(options);
        form_ = std::make_unique<TMainForm>();
        scratchconfig::startUp(*form_, config_->bootPath());
        settle();
        return *form_;
    }
    // Ticks of the measurement on the virtual clock, 80 ms apart, so the
    // flush ends, rows come and the pages refresh once a second.
    void run(TMainForm& form, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            form.DoTimer1();
            clock_.advance(0.08);
        }
    }
    QImage shot(const std::string& name) {
        const QImage root = server_->root();
        EXPECT_FALSE(root.isNull());
        if (!root.isNull()) xserver::save(root, name);
        return root;
    }

    static fs::path* logs_;
    static xserver::XServer* server_;
    std::unique_ptr<ScratchConfig> config_;
    std::unique_ptr<TMainForm> form_;
    vrel::clock::VirtualClock clock_{1.7e9};
};
fs::path* XScreens::logs_ = nullptr;
xserver::XServer* XScreens::server_ = nullptr;

Options sim2() { return Options().example("config/sim2"); }

// The spectrum page with the manual laser offset shown (line lock switched
// off): the offset caption, the data rows ("PP_MIL" whole) and the laser
// selector apart; the absorption chart scaled on the measurement.
TEST_F(XScreens, SpectrumPage) {
    TMainForm& form = start(sim2().switchesOn({"LINE_LOCK"}), true);
    ASSERT_FALSE(form.daqRecord.lineLocks.empty());
    form.daqRecord.lineLocks[0]->setDisable(true);
    // As the Display button does: the selector's next page, brought up.
    form.daqRecord.displayManager->incrementDisplay();
    ASSERT_EQ(form.daqRecord.displayManager->currentDisplay(), "SPECTRA");
    form.NumericButtonClick(nullptr);
    run(form, 150);
    settle();
    TSpectForm& page = *form.spectForm;
    EXPECT_FALSE(page.LineLockLabel->isHidden());
    const QRect need = QFontMetrics(page.MsgPanel->font())
                           .boundingRect(page.MsgPanel->contentsRect(), int(page.MsgPanel->alignment()),
                                         page.MsgPanel->text());
    EXPECT_TRUE(page.MsgPanel->contentsRect().contains(need));
    EXPECT_GT(need.left(), page.LineLockLabel->geometry().right());
    EXPECT_NE(page.MsgPanel->text().indexOf("PP_MIL"), -1);
    shot("x_spectrum_page");
}

// The dashboard as the refresh fills it, with a cell temperature of six
// characters and a negative pressure: both drawn whole in their places.
TEST_F(XScreens, DashboardReadingsAreWhole) {
    TMainForm& form = start(sim2());
    form.Timer1->SetEnabled(false);  // no cycle imposes the simulated conditions again
    PressureTemperatureSensors& sensors = *form.daqRecord.pressureTemperatureSensors;
    sensors.setSimTemperature(1, 120.14);
    sensors.setSimPressure(0, -12.0);
    form.updateDashboardPanel();
    settle();
    TDashboard& dash = *form.dashboard;
    for (auto [label, text] : {std::pair{dash.TemperatureText, "120.14"}, std::pair{dash.PressureText, "-12.00"}}) {
        EXPECT_EQ(label->ShownText(), text);
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(label->ShownText())),
                  label->contentsRect().width())
            << text;
    }
    shot("x_dashboard_long_readings");
}

// The time chart with four rows on its panel and two charts: the rows stay
// left of the lower chart's selector.
TEST_F(XScreens, TimeChartPage) {
    TMainForm& form = start(sim2(), true);
    form.ChangeDisplay("TIMECHART");
    run(form, 150);
    settle();
    TTimeChartForm& page = *form.timeChartForm;
    ASSERT_EQ(page.chartCount(), 2);
    const QRect need = QFontMetrics(page.MsgPanel->font())
                           .boundingRect(page.MsgPanel->contentsRect(), int(page.MsgPanel->alignment()),
                                         page.MsgPanel->text());
    EXPECT_LT(need.right(), page.PlotSelComboBox1->x());
    shot("x_timechart_page");
}

// The setup screen fills the screen below the strip's top row, no band at
// its left, right, top or bottom; after Return the Exit button, which lay under
// Return, shows its normal picture once the pointer has left it.
TEST_F(XScreens, SetupScreenAndTheDashboardAfterIt) {
    TMainForm& form = start(sim2());
    const QPoint returnButton(728 + 25, 22 + 498 + 13 + 25);
    clx::TForm::SetModalHandler([&](clx::TForm& f) {
        auto* setup = dynamic_cast<TSetupDashboardForm*>(&f);
        if (setup == nullptr) return;
        server_->pointTo(returnButton.x(), returnButton.y());
        settle();
        const QImage screen = shot("x_setup_screen");
        if (!screen.isNull()) {
            EXPECT_FALSE(darkColumn(screen, 2, 530, 590)) << "a band at the left";
            EXPECT_FALSE(darkColumn(screen, 797, 530, 590)) << "a band at the right";
            EXPECT_GT(qGray(screen.pixel(400, 597)), 10) << "a band at the bottom";
            EXPECT_GT(qGray(screen.pixel(400, 10)), 10) << "a band at the top (the strip)";
        }
        setup->OKButton->OnClick();  // Return: the dashboard comes back under the pointer
        setup->ButtonTimer->Fire();
    });
    form.SetupButtonClick(nullptr);
    settle();
    shot("x_dashboard_after_setup");
    server_->pointTo(400, 300);
    settle();
    EXPECT_NE(form.dashboard->ExitButton->PicturePath().find("ButtonExitUp.bmp"), std::string::npos)
        << form.dashboard->ExitButton->PicturePath();
    shot("x_dashboard_pointer_away");
}

// "New" in the transfer dialog: the new folder's name editor stays open
// after the folder watcher has seen the new folder.
TEST_F(XScreens, TransferDialogNewFolder) {
    TMainForm& form = start(sim2());
    const fs::path stick = config_->root() / "usb";
    fs::create_directories(stick / "qyrflash1");
    ::setenv("VREL_USB_ROOT", stick.c_str(), 1);
    bool editing = false;
    clx::TForm::SetModalHandler([&](clx::TForm& f) {
        auto* dialog = dynamic_cast<TTransferDialog*>(&f);
        if (dialog == nullptr) return;
        settle();
        dialog->MkDir2Click();
        settle();  // the watcher reports the new folder meanwhile
        editing = dialog->FView2->Editing();
        shot("x_transfer_new_folder");
        dialog->ExitClick();
    });
    form.FileTransferButtonClick(nullptr);
    ::unsetenv("VREL_USB_ROOT");
    EXPECT_TRUE(editing);
    EXPECT_TRUE(fs::is_directory(stick / "qyrflash1" / "NewFolder"));
}

// The overwrite question naming a real data path, whole inside its label.
TEST_F(XScreens, OverwriteQuestion) {
    start(sim2());
    int answer = 0;
    TOverwrite question(nullptr, &answer);
    question.Message1->SetCaption("The file \"" + (config_->root() / "data/12Dec2026/flow/SIM_12Dec2026_f0001.txt").string() +
                                  "\" already exists. \n\nWould you like to replace it?");
    question.Show();
    settle();
    const QRect area = question.Message1->contentsRect();
    const QRect need = QFontMetrics(question.Message1->font())
                           .boundingRect(area, int(question.Message1->alignment()) | Qt::TextWordWrap,
                                         question.Message1->text());
    EXPECT_TRUE(area.contains(need));
    shot("x_overwrite_question");
}

}  // namespace

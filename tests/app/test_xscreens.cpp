// The program's screens as the X server shows them: this test program is
// itself a client of an Xvfb of 800 x 600, builds the main window on the
// two-laser simulation, lets the event loop map and draw each screen and
// reads the root window's picture from the server (x_*.png in the screenshot
// folder). Each screen is also checked where its layout went wrong before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTextDocumentFragment>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/vrelwin.h"
#include "displays/displaymanager.h"
#include "displays/vrelchart.h"
#include "displays/vrelspect.h"
#include "displays/xyplot.h"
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

// The tick values of an axis inside its range, as the chart places them.
std::vector<double> tickValues(QAbstractAxis* axis) {
    std::vector<double> ticks;
    if (auto* categories = qobject_cast<QCategoryAxis*>(axis)) {
        // A tick a hair outside the range still stands at its end.
        const double hair = 1e-9 * (categories->max() - categories->min());
        for (const QString& label : categories->categoriesLabels()) {
            const double v = categories->endValue(label);
            if (v >= categories->min() - hair && v <= categories->max() + hair) ticks.push_back(v);
        }
    } else if (const auto* values = qobject_cast<QValueAxis*>(axis)) {
        const double lo = values->min(), hi = values->max();
        if (values->tickType() == QValueAxis::TicksFixed) {
            for (int i = 0; i < values->tickCount(); ++i) ticks.push_back(lo + i * (hi - lo) / (values->tickCount() - 1));
        } else {
            const double step = values->tickInterval(), anchor = values->tickAnchor();
            for (double t = anchor - std::floor((anchor - lo) / step) * step; t <= hi; t += step) ticks.push_back(t);
        }
    }
    return ticks;
}

// What is wrong with the labels the chart's two axes draw now, empty when
// every one reads a tick of its axis (to the decimals it shows) and stands
// at that tick. An axis's labels are the visible texts beside the plot area
// on its side, less its title.
std::string misplacedLabels(QChartView* view) {
    QChart* chart = view->chart();
    const QRectF plot = chart->plotArea();
    std::string fault;
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        const bool vertical = orientation == Qt::Vertical;
        QAbstractAxis* axis = chart->axes(orientation).front();
        if (!axis->labelsVisible()) continue;
        const std::vector<double> ticks = tickValues(axis);
        int drawn = 0;
        for (QGraphicsItem* item : chart->scene()->items()) {
            auto* label = dynamic_cast<QGraphicsTextItem*>(item);
            if (label == nullptr || !label->isVisible() || label->rotation() != 0.0) continue;
            const QString text = label->toPlainText();
            const QRectF r = label->sceneBoundingRect();
            const bool beside = vertical ? r.right() <= plot.left() + 1 && r.center().y() >= plot.top() - 2 &&
                                               r.center().y() <= plot.bottom() + 2
                                         : r.top() >= plot.bottom() - 1 && r.center().x() >= plot.left() - 2 &&
                                               r.center().x() <= plot.right() + 2;
            if (!beside || text.isEmpty() || text == QTextDocumentFragment::fromHtml(axis->titleText()).toPlainText())
                continue;
            ++drawn;
            bool number = false;
            const double value = text.toDouble(&number);
            const qsizetype dot = text.indexOf('.');
            const double half = 0.5 * std::pow(10.0, dot < 0 ? 0.0 : -double(text.size() - dot - 1)) + 1e-12;
            const double place = vertical ? r.center().y() : r.center().x();
            bool atTick = false;
            for (double t : ticks) {
                const QPointF p = chart->mapToPosition(QPointF(t, t), chart->series().front());
                atTick = atTick || (number && std::fabs(value - t) <= half &&
                                    std::fabs(place - (vertical ? p.y() : p.x())) <= 1.5);
            }
            if (!atTick)
                fault += "label '" + text.toStdString() + "' at " + std::to_string(place) + " is no tick of its axis; ";
        }
        if (drawn < 2) fault += (vertical ? "the left axis" : "the bottom axis") + std::string(" draws under two labels; ");
    }
    return fault;
}

// Checks the labels of the charts' axes at every paint of their views and
// keeps the first fault.
class LabelWatch : public QObject {
public:
    explicit LabelWatch(std::vector<QChartView*> views) : views_(std::move(views)) {
        for (QChartView* view : views_) view->viewport()->installEventFilter(this);
    }
    ~LabelWatch() override {
        for (QChartView* view : views_) view->viewport()->removeEventFilter(this);
    }
    const std::string& fault() const { return fault_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !fault_.empty()) return false;
        for (QChartView* view : views_)
            if (view->viewport() == watched) fault_ = misplacedLabels(view);
        return false;
    }

private:
    std::vector<QChartView*> views_;
    std::string fault_;
};

// Pixels of the view's area that the screen shows otherwise than the page
// draws it afresh now, with whatever lies over the chart.
int stalePixels(const QImage& screen, QWidget* page, QWidget* view) {
    const QRect area = view->geometry();
    const QImage fresh = page->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = page->mapToGlobal(area.topLeft());
    int stale = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            stale += std::abs(qGray(screen.pixel(origin.x() + x, origin.y() + y)) - qGray(fresh.pixel(x, y))) > 48;
    return stale;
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
    // The same with the event loop run after each tick, as the program runs
    // them, and `afterTick` (when given) between the tick and the loop.
    void live(TMainForm& form, int ticks, const std::function<void()>& afterTick = {}) {
        for (int i = 0; i < ticks; ++i) {
            run(form, 1);
            if (afterTick) afterTick();
            settle(25);
        }
        settle();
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

// The spectrum page switched to the 13CH4 laser and back: the absorption
// axis takes other ticks, while the residual caption lying over that chart is
// hidden and shown again by every refresh. At every paint each label of every
// axis reads one of its ticks and stands at it, and the screen shows nothing
// else: the charts' areas on the screen are what the page draws afresh.
TEST_F(XScreens, SpectrumAxisLabelsAfterALaserSwitch) {
    TMainForm& form = start(sim2(), true);
    form.daqRecord.displayManager->incrementDisplay();
    form.NumericButtonClick(nullptr);
    run(form, 150);
    settle();
    TSpectForm& page = *form.spectForm;
    auto* absorption = qobject_cast<QCategoryAxis*>(page.Chart2->chart()->axes(Qt::Vertical).front());
    ASSERT_NE(absorption, nullptr);
    std::vector<QStringList> ticks{absorption->categoriesLabels()};
    LabelWatch watch({page.Chart1, page.Chart2});
    for (int laser : {1, 0}) {
        page.LaserSelComboBox->setCurrentIndex(laser);
        live(form, 30);
        ticks.push_back(absorption->categoriesLabels());
        const QImage screen = shot("x_spectrum_laser" + std::to_string(laser));
        ASSERT_FALSE(screen.isNull());
        for (QChartView* view : {page.Chart1, page.Chart2})
            EXPECT_EQ(stalePixels(screen, &page, view), 0) << "laser " << laser << ", chart at " << view->y();
    }
    EXPECT_NE(ticks[1], ticks[0]);  // each switch changed the ticks
    EXPECT_NE(ticks[2], ticks[1]);
    EXPECT_FALSE(page.ResidualScale->isHidden());  // shown, hidden and shown again by each refresh
    EXPECT_EQ(watch.fault(), "");
}

// The time-chart and XY-plot pages after another quantity is chosen, with a
// corner of the chart painted between each tick and the event loop, as a
// widget lying over the chart or a popup closing paints it: the same checks.
TEST_F(XScreens, TimeChartAndXYPlotAxisLabelsAfterAnotherQuantity) {
    TMainForm& form = start(sim2(), true);
    run(form, 150);
    struct Page {
        const char* name;
        QWidget* form;
        std::vector<QChartView*> views;
        QComboBox* selector;
    };
    TTimeChartForm& chart = *form.timeChartForm;
    TXYPlotForm& xy = *form.xyPlotForm;
    for (const Page& page : {Page{"TIMECHART", &chart, {chart.Chart0, chart.Chart1}, chart.PlotSelComboBox0},
                             Page{"XYPLOT", &xy, {xy.Chart0}, xy.YAxisCB}}) {
        form.ChangeDisplay(page.name);
        live(form, 30);
        LabelWatch watch(page.views);
        page.selector->setCurrentIndex((page.selector->currentIndex() + 1) % page.selector->count());
        QChartView* view = page.views.front();
        live(form, 30, [view] { view->viewport()->repaint(view->width() - 20, 2, 10, 10); });
        const QImage screen = shot(std::string("x_axes_") + page.name);
        ASSERT_FALSE(screen.isNull());
        for (QChartView* v : page.views) EXPECT_EQ(stalePixels(screen, page.form, v), 0) << page.name;
        EXPECT_EQ(watch.fault(), "") << page.name;
    }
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

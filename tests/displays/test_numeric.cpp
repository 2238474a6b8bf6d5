/*
 * Tests for the numeric display page. The fixture builds a data logger manager from a scratch
 * loggers file, records an older NORMAL entry followed by a three-point recorded run, and creates
 * the form. Each test then writes a page file and builds a NumericFormController over that form
 * and the shared acquisition record. The controller reads the page and gives the form its panel
 * count, and every updatePanel call fills the label and value panels or the message panel. The
 * tests check the captions, geometry, fonts and sparge controls the form shows afterwards, with
 * stdout and stderr captured so messages can be checked or kept quiet.
 */
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/vreltypes.h"
#include "displays/numericformcontroller.h"
#include "displays/vrelnum.h"
#include "gas/peltierdryer.h"
#include "logging/dataloggermanager.h"
#include "platform/system/clock.h"
#include "tests/core/testutil.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using Strings = std::vector<std::string>;

// The rows of the simulated methane analyser's page.
const char* const kRows =
    "#        KEY          UNITS    SCI  DIGITS  STDERR  LABEL\n"
    "DISPLAY  CH4          PPM      N    4       y       CH4\n"
    "DISPLAY  GAS_TORR     TORR     N    2       N       Pressure\n"
    "DISPLAY  GAS_CELSIUS  CELSIUS  N    2       N       Gas Temp\n";

// Shared setup: one scratch directory, manager, acquisition record and form per test, so each
// test's page file and logged data start fresh.
class NumericPage : public ::testing::Test {
protected:
    // The order matters: the Qt application must exist before any widget, and the data must be
    // logged before the form and any controller read it.
    void SetUp() override {
        vrel::test::qtApp();
        // The clock is a fixture member, so TearDown must uninstall it before the fixture is
        // destroyed.
        vrel::clock::set(&clock);
        // The keys used by the page rows must have loggers here, or the controller reports each of
        // them as a missing key at every refresh.
        dir.write("loggers.ini",
                  "FIXED_RATE_SIZE 100\nVARIABLE_RATE_SIZE 100\n"
                  "CH4 CH4 R Y PPM 0\nGAS_TORR GasP C Y TORR 0\nGAS_CELSIUS GasT C Y CELSIUS 0\n");
        // The manager prints while it starts up; the output is captured and thrown away to keep
        // the test log readable.
        CaptureStdout();
        manager = std::make_unique<DataLoggerManager>(dir.path(), "loggers.ini");
        GetCapturedStdout();
        daq.dataLoggerManager = manager.get();
        // Mode 1 makes the first row of every page the run-mode row, with the value "SIMULATION".
        daq.acquisitionMode = 1;
        // Recorded runs: CH4 1.8001 1.8003 1.8005 (mean 1.8003), pressure and
        // temperature steady; an older NORMAL entry ends each run.
        double t = 0;
        // This NORMAL entry ends the newest recorded run, so the statistics cover only the three
        // REC_SIG points: the mean is 1.8003 and the spread of the mean is about 0.000094, which
        // is shown as 0.0001 at four digits.
        manager->setPrimaryData(NORMAL, ++t, {{"CH4", 5.0}, {"GAS_TORR", 10.0}, {"GAS_CELSIUS", 10.0}});
        for (double v : {1.8001, 1.8003, 1.8005})
            manager->setPrimaryData(REC_SIG, ++t, {{"CH4", v}, {"GAS_TORR", 140.0}, {"GAS_CELSIUS", 45.0}});
        // The form has no parent, and it starts with no layout until a controller gives it one.
        form = std::make_unique<TNumForm>(nullptr, &daq);
    }
    // The form is destroyed first, while the clock it may read is still installed.
    void TearDown() override {
        form.reset();
        vrel::clock::set(nullptr);
    }

    // Each call overwrites numeric.ini, so later controllers read only the newest page. Whatever
    // the constructor prints is returned through out and err when they are given, and dropped
    // otherwise.
    std::unique_ptr<NumericFormController> controller(const std::string& page, std::string* out = nullptr,
                                                      std::string* err = nullptr) {
        dir.write("numeric.ini", page);
        CaptureStdout();
        CaptureStderr();
        auto c = std::make_unique<NumericFormController>(dir.path(), "numeric.ini", form.get(), &daq);
        const std::string o = GetCapturedStdout();
        const std::string e = GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        return c;
    }

    // Passes batch and recording as given, true for the framed valve message, the dryer flag with
    // a sparge text only when a dryer is present, and 10 as the last argument. Refresh warnings
    // are swallowed.
    void refresh(NumericFormController& c, bool batch = false, bool record = true, bool dryer = false) {
        CaptureStderr();
        c.updatePanel(batch, record, true, "Flushing cell", dryer, dryer ? "Time until next sparge: 12' 05\"" : "", 10);
        GetCapturedStderr();
    }

    static QRect box(const clx::TPanel* p) { return p->geometry(); }

    vrel::clock::VirtualClock clock;
    ScratchDir dir;
    std::unique_ptr<DataLoggerManager> manager;
    VRELDAQType daq{};
    std::unique_ptr<TNumForm> form;
};

// Until a controller sets a layout, only the start message shows and panelCount stays 0.
TEST_F(NumericPage, ANewFormShowsTheStartMessage) {
    // The framed window's bounds place the client area at the screen's top left.
    EXPECT_EQ(form->Width(), 800);
    EXPECT_EQ(form->Height(), 518);
    EXPECT_EQ(form->Left(), 0);
    EXPECT_EQ(form->Top(), 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "Numeric");
    EXPECT_EQ(form->panelCount, 0);
    EXPECT_EQ(form->MsgPanel->Caption(), "Initializing System");
    EXPECT_FALSE(form->MsgPanel->isHidden());
    EXPECT_TRUE(form->LeftPanel->isHidden());
    EXPECT_TRUE(form->MiddlePanel->isHidden());
    EXPECT_TRUE(form->RightPanel->isHidden());
    EXPECT_TRUE(form->SpargeButton->isHidden());
    EXPECT_TRUE(form->SpargeLabel->isHidden());
    vrel::test::saveScreenshot(*form, "numeric_start");
}

TEST_F(NumericPage, ReadsItsFileAnnouncesItselfAndHandsTheLayoutToTheForm) {
    std::string out, err;
    // A lowercase "format" key is accepted, because keywords are read in any case.
    auto c = controller(std::string("PANEL_CONFIG 3\nformat 1\n") + kRows, &out, &err);
    EXPECT_EQ(out, "Initializing numeric display controller.\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(c->getPanelConfig(), 3);
    EXPECT_EQ(c->getFormat(), 1);
    EXPECT_EQ(form->panelCount, 3);
    ASSERT_EQ(c->getRows().size(), 3u);
    EXPECT_EQ(c->getRows()[0].key, "CH4");
    // A "y" in the STDERR column turns the standard error on for that row.
    EXPECT_TRUE(c->getRows()[0].stdErr);
    EXPECT_EQ(c->getRows()[2].label, "Gas Temp");
    EXPECT_EQ(c->getRows()[2].precision, 2);

    // A file without its settings: the stated defaults, each with a message;
    // a bad DISPLAY line is refused and the page still shows the others.
    c = controller("DISPLAY CH4 PPM N four N CH4\nDISPLAY GAS_TORR TORR N 2 N Pressure\n", &out, &err);
    EXPECT_EQ(c->getPanelConfig(), 1);
    EXPECT_EQ(c->getFormat(), 0);
    EXPECT_EQ(c->getRows().size(), 1u);
    EXPECT_NE(err.find(dir.file("numeric.ini") + " line 1 "), std::string::npos) << err;
    EXPECT_NE(err.find("PANEL_CONFIG not given; 1 used."), std::string::npos) << err;
    EXPECT_NE(err.find("FORMAT not given; 0 used."), std::string::npos) << err;

    // No file at all: the defaults, silently, and no rows.
    CaptureStdout();
    CaptureStderr();
    // A missing file prints no warnings, yet a refresh still builds the run-mode row on its own.
    NumericFormController none(dir.path(), "absent.ini", form.get(), &daq);
    GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(none.getPanelConfig(), 1);
    EXPECT_TRUE(none.getRows().empty());
    refresh(none);
    EXPECT_EQ(form->LeftPanel->Caption(), " ");
    EXPECT_EQ(form->MiddlePanel->Caption(), "SIMULATION");
}

// Format 0 puts "label =" on the left and the value with its units on the right, adding "+/-
// stderr" where the row asks for it. Format 1 puts the numbers on the left with "  : " and the
// names with their units on the right, with the standard error as a separate row. Format 2 shows
// only the run-mode row. In batch mode the last row, "N =", shows 3, the length of the run.
TEST_F(NumericPage, CaptionsOfEachFormat) {
    const struct {
        const char* settings;
        bool batch;
        Strings labels, values;
    } cases[] = {
        {"FORMAT 0\n", false,
         {" ", "CH4 =", "Pressure =", "Gas Temp ="},
         {"SIMULATION", "1.8003 +/- 0.0001 PPM", "140.00 TORR", "45.00 CELSIUS"}},
        {"FORMAT 1\n", false,
         {" ", "1.8003  : ", "0.0001  : ", "140.00  : ", "45.00  : "},
         {"SIMULATION", "CH4 PPM", "CH4 stderr PPM", "Pressure TORR", "Gas Temp CELSIUS"}},
        {"FORMAT 2\n", false, {" "}, {"SIMULATION"}},
        // Batch: the " =" form with the standard error whatever the format,
        // and the length of the last row's run.
        {"FORMAT 1\n", true,
         {" ", "CH4 =", "Pressure =", "Gas Temp =", "N ="},
         {"SIMULATION", "1.8003 +/- 0.0001 PPM", "140.00 +/- 0.00 TORR", "45.00 +/- 0.00 CELSIUS", "3"}},
    };
    for (const auto& c : cases) {
        auto page = controller(std::string("PANEL_CONFIG 1\n") + c.settings + kRows);
        refresh(*page, c.batch);
        EXPECT_EQ(page->getRowLabels(), c.labels) << c.settings << " batch " << c.batch;
        EXPECT_EQ(page->getRowValues(), c.values) << c.settings << " batch " << c.batch;
    }
}

// A model that cannot measure logs not a number: the page says so in words
// instead of printing "nan" with its units.
TEST_F(NumericPage, AValueThatIsNoMeasurementIsShownAsSuch) {
    // These two NaN entries continue the recorded run without an ending NORMAL entry, so the CH4
    // statistics come out as not a number.
    for (double t : {10.0, 11.0})
        manager->setPrimaryData(REC_SIG, t, {{"CH4", std::nan("")}, {"GAS_TORR", 140.0}, {"GAS_CELSIUS", 45.0}});
    for (const char* format : {"FORMAT 0\n", "FORMAT 1\n"}) {
        auto page = controller(std::string("PANEL_CONFIG 1\n") + format + kRows);
        refresh(*page);
        const Strings labels = page->getRowLabels(), values = page->getRowValues();
        // All captions are joined into one string, because format 0 puts the text in the value
        // column and format 1 puts it in the label column.
        const std::string all = [&] {
            std::string text;
            for (const std::string& t : labels) text += t + "|";
            for (const std::string& t : values) text += t + "|";
            return text;
        }();
        EXPECT_NE(all.find("not measured"), std::string::npos) << format << all;
        EXPECT_EQ(all.find("nan"), std::string::npos) << format << all;
        EXPECT_NE(all.find("140.00"), std::string::npos) << format << all;  // the other rows stand
    }
}

// Layouts 1 and 2 show two panels and layout 3 shows three. In layout 3 the panels are only 225
// pixels wide, so the font may shrink below the layout's size.
TEST_F(NumericPage, LayoutsPlaceTheValuePanels) {
    const struct {
        int layout;
        QRect left, middle, right;  // null: hidden
        const char* family;
        int size;
    } cases[] = {
        {1, {50, 60, 225, 400}, {300, 60, 500, 400}, {}, "Nimbus Sans", 20},
        {2, {50, 60, 350, 400}, {410, 60, 350, 400}, {}, "DejaVu Sans Mono", 16},
        {3, {50, 60, 225, 400}, {300, 60, 225, 400}, {550, 60, 225, 400}, "DejaVu Sans Mono", 16},
    };
    for (const auto& c : cases) {
        auto page = controller("PANEL_CONFIG " + std::to_string(c.layout) + "\nFORMAT 0\n" + kRows);
        refresh(*page);
        SCOPED_TRACE(c.layout);
        EXPECT_TRUE(form->MsgPanel->isHidden());
        EXPECT_FALSE(form->LeftPanel->isHidden());
        EXPECT_FALSE(form->MiddlePanel->isHidden());
        EXPECT_EQ(box(form->LeftPanel), c.left);
        EXPECT_EQ(box(form->MiddlePanel), c.middle);
        // The right panel is hidden exactly when the case gives it a null rectangle, and when
        // shown it stays empty.
        EXPECT_EQ(form->RightPanel->isHidden(), c.right.isNull());
        if (!c.right.isNull()) {
            EXPECT_EQ(box(form->RightPanel), c.right);
            EXPECT_EQ(form->RightPanel->Caption(), "");
        }
        EXPECT_EQ(form->LeftPanel->font().family().toStdString(), c.family);
        EXPECT_EQ(form->MiddlePanel->font(), form->LeftPanel->font());
        // The layout's size where the rows fit; smaller where a column is
        // too narrow for its longest row, never cut off at the edge.
        EXPECT_LE(form->LeftPanel->font().pointSize(), c.size);
        if (c.layout != 3) {
            EXPECT_EQ(form->LeftPanel->font().pointSize(), c.size);
        }
        for (const clx::TPanel* p : {form->LeftPanel, form->MiddlePanel}) {
            // Every drawn line is measured in the panel's own font, so a row that would run past
            // the edge fails the test.
            const QFontMetrics metrics(p->font());
            for (const QString& line : p->text().split('\n'))
                EXPECT_LE(metrics.horizontalAdvance(line), p->width()) << line.toStdString();
        }
        // Rows joined with an empty line between them.
        EXPECT_EQ(form->LeftPanel->Caption(), " \n\nCH4 =\n\nPressure =\n\nGas Temp =");
        EXPECT_EQ(form->MiddlePanel->Caption(),
                  "SIMULATION\n\n1.8003 +/- 0.0001 PPM\n\n140.00 TORR\n\n45.00 CELSIUS");
        vrel::test::saveScreenshot(*form, "numeric_layout" + std::to_string(c.layout));
    }
    // Taken only for the screenshot; format 1 is checked in CaptionsOfEachFormat.
    auto format1 = controller(std::string("PANEL_CONFIG 1\nFORMAT 1\n") + kRows);
    refresh(*format1);
    vrel::test::saveScreenshot(*form, "numeric_format1");
}

// Long, negative and large values in the narrow columns: every row is drawn
// whole in a smaller font, and a row too long even in the smallest font
// shows the overflow mark; no row is cut off at its column's edge.
TEST_F(NumericPage, LongValuesAreWholeOrShowTheOverflowMark) {
    // The NORMAL entry at t=20 ends the older data, so each row's run is the two equal entries.
    // The spread is therefore 0.000000 at six digits, and 1e30 is too wide for the column even in
    // the smallest font.
    manager->setPrimaryData(NORMAL, 20.0, {{"CH4", 0.0}, {"GAS_TORR", 0.0}, {"GAS_CELSIUS", 0.0}});
    for (double t : {21.0, 22.0})
        manager->setPrimaryData(REC_SIG, t, {{"CH4", -12345.678901}, {"GAS_TORR", 1e30}, {"GAS_CELSIUS", -45.0}});
    const std::string rows =
        "DISPLAY  CH4          PPM      N    6       y       CH4\n"
        "DISPLAY  GAS_TORR     TORR     N    2       N       Pressure\n"
        "DISPLAY  GAS_CELSIUS  CELSIUS  N    2       N       Gas Temp\n";
    struct Case {
        const char* page;
        Strings middle;  // the value column's rows
        Strings left;    // the label column's rows
    };
    const Case cases[] = {
        {"PANEL_CONFIG 3\nFORMAT 0\n",
         {"SIMULATION", "-12345.678901 +/- 0.000000 PPM", clx::kOverflowMark, "-45.00 CELSIUS"},
         {" ", "CH4 =", "Pressure =", "Gas Temp ="}},
        {"PANEL_CONFIG 3\nFORMAT 1\n",
         {"SIMULATION", "CH4 PPM", "CH4 stderr PPM", "Pressure TORR", "Gas Temp CELSIUS"},
         {" ", "-12345.678901  : ", "0.000000  : ", clx::kOverflowMark, "-45.00  : "}},
    };
    // Rows are separated by an empty line, so splitting on a double newline gives one entry per
    // row.
    auto split = [](const std::string& caption) {
        Strings out;
        for (const QString& line : QString::fromStdString(caption).split("\n\n")) out.push_back(line.toStdString());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        auto page = controller(c.page + rows);
        refresh(*page);
        EXPECT_EQ(split(form->MiddlePanel->Caption()), c.middle);
        EXPECT_EQ(split(form->LeftPanel->Caption()), c.left);
        for (const clx::TPanel* p : {form->LeftPanel, form->MiddlePanel}) {
            const QFontMetrics metrics(p->font());
            for (const QString& line : p->text().split('\n'))
                EXPECT_LE(metrics.horizontalAdvance(line), p->width()) << line.toStdString();
        }
    }
    vrel::test::saveScreenshot(*form, "numeric_long_values");
}

TEST_F(NumericPage, WithoutARecordedSignalTheMessageStandsInPlaceOfTheRows) {
    auto page = controller(std::string("PANEL_CONFIG 1\n") + kRows);
    refresh(*page);
    const Strings rows = page->getRowValues();
    CaptureStderr();
    // With recording off, the plain message replaces the rows without a warning, while the rows
    // built by the last refresh are kept.
    page->updatePanel(false, false, false, "Flushing cell", false, "", 10);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(form->MsgPanel->Caption(), "Flushing cell");
    EXPECT_FALSE(form->MsgPanel->isHidden());
    EXPECT_TRUE(form->LeftPanel->isHidden());
    EXPECT_TRUE(form->MiddlePanel->isHidden());
    EXPECT_EQ(page->getRowValues(), rows);  // kept, not shown

    // With the third argument true, the message is framed by the same symbol on both sides; 13 is
    // the length of "Flushing cell".
    page->updatePanel(false, false, true, "Flushing cell", false, "", 10);
    const std::string framed = form->MsgPanel->Caption();
    EXPECT_NE(framed, "Flushing cell");
    const std::size_t at = framed.find("Flushing cell");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(framed.substr(0, at), framed.substr(at + 13));
    vrel::test::saveScreenshot(*form, "numeric_message");

    // Layouts 0 and 4 keep the message panel even while recording.
    for (int layout : {0, 4, -1}) {
        auto other = controller("PANEL_CONFIG " + std::to_string(layout) + "\n" + kRows);
        // The form is given a different message first, to show that refresh leaves the message
        // panel untouched in these layouts even though it passes "Flushing cell".
        form->UpdateMsgPanel("Last message");
        refresh(*other);
        EXPECT_EQ(other->getRowLabels().size(), 4u) << layout;  // rows are built
        EXPECT_FALSE(form->MsgPanel->isHidden()) << layout;
        EXPECT_EQ(form->MsgPanel->Caption(), "Last message") << layout;
        EXPECT_TRUE(form->LeftPanel->isHidden()) << layout;
    }
}

// The sparge button and label depend only on whether the acquisition record holds a dryer, whether
// recording is on or off.
TEST_F(NumericPage, SpargeControlsOnlyWithADryer) {
    auto page = controller(std::string("PANEL_CONFIG 1\n") + kRows);
    refresh(*page, false, true, false);
    refresh(*page, false, false, false);
    EXPECT_TRUE(form->SpargeButton->isHidden());
    EXPECT_TRUE(form->SpargeLabel->isHidden());

    dir.write("dryer.ini", "");
    CaptureStdout();
    CaptureStderr();
    // The dryer is built from an empty settings file, and its start-up output is discarded.
    PeltierDryer dryer(nullptr, dir.path(), "dryer.ini");
    GetCapturedStdout();
    GetCapturedStderr();
    daq.peltierDryer = &dryer;
    refresh(*page, false, false, true);  // in the message layout too
    EXPECT_FALSE(form->SpargeButton->isHidden());
    EXPECT_FALSE(form->SpargeLabel->isHidden());
    EXPECT_EQ(form->SpargeButton->text().toStdString(), "Sparge Now");
    EXPECT_EQ(form->SpargeLabel->Caption(), "Time until next sparge: 12' 05\"");
    refresh(*page, false, true, true);
    EXPECT_FALSE(form->SpargeButton->isHidden());
    vrel::test::saveScreenshot(*form, "numeric_dryer");

    ASSERT_FALSE(dryer.sparging);
    // The form is shown so the simulated mouse click reaches the button.
    form->show();
    QTest::mouseClick(form->SpargeButton, Qt::LeftButton);
    EXPECT_TRUE(dryer.sparging);
    form->hide();
    daq.peltierDryer = nullptr;
    // With the dryer pointer cleared, the click handler must return without touching any dryer.
    form->SpargeButtonClick();  // no dryer: nothing happens
}

// HidePanels hides the message panel as well as the value panels that refresh had shown.
TEST_F(NumericPage, HidePanelsHidesMessageAndValues) {
    auto page = controller(std::string("PANEL_CONFIG 3\n") + kRows);
    refresh(*page);
    form->HidePanels();
    EXPECT_TRUE(form->MsgPanel->isHidden());
    EXPECT_TRUE(form->LeftPanel->isHidden());
    EXPECT_TRUE(form->MiddlePanel->isHidden());
}

}  // namespace

#include "displays/displaymanager.h"

#include <gtest/gtest.h>

#include "core/bootstrap.h"
#include "tests/core/testutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Selector {
    ScratchDir dir;
    std::string errors;
    std::unique_ptr<DisplayManager> dm;
    explicit Selector(const std::string& text, const Bootstrap* boot = nullptr) {
        dir.write("display.ini", text);
        CaptureStderr();
        dm = std::make_unique<DisplayManager>(dir.path(), "display.ini", boot);
        errors = GetCapturedStderr();
    }
};

TEST(DisplayManager, CyclesThroughTheOrderAndShowsEachPagesPictures) {
    Selector s(
        "# pages\n"
        "ICON_ROOT /first\n"
        "display_order NUMERIC\n"
        "DISPLAY_ORDER SPECTRA\n"
        "DISPLAY NUMERIC UP NumUp.bmp\n"
        "DISPLAY NUMERIC OVER NumOv.bmp\n"
        "DISPLAY NUMERIC UP NumUp2.bmp\n"
        "DISPLAY SPECTRA DOWN SpecDn.bmp\n"
        "ICON_ROOT /pictures\n");
    EXPECT_EQ(s.errors, "");
    DisplayManager& dm = *s.dm;
    EXPECT_EQ(dm.currentDisplay(), "NUMERIC");
    EXPECT_EQ(dm.getIcon("UP"), "/pictures/NumUp2.bmp");  // later lines replace earlier ones
    EXPECT_EQ(dm.getIcon("OVER"), "/pictures/NumOv.bmp");
    EXPECT_EQ(dm.getIcon("DOWN"), "/pictures/");  // no picture for that state
    EXPECT_EQ(dm.getIcon("up"), "/pictures/");    // states are case-sensitive
    dm.incrementDisplay();
    EXPECT_EQ(dm.currentDisplay(), "SPECTRA");
    EXPECT_EQ(dm.getIcon("DOWN"), "/pictures/SpecDn.bmp");
    EXPECT_EQ(dm.getIcon("UP"), "/pictures/");
    dm.incrementDisplay();
    EXPECT_EQ(dm.currentDisplay(), "NUMERIC");
}

TEST(DisplayManager, ExistsComparesNamesExactly) {
    Selector s("DISPLAY_ORDER numeric\nDISPLAY_ORDER XYPLOT\nDISPLAY_ORDER XYPLOT\nDISPLAY_ORDER OTHER\n");
    const DisplayManager& dm = *s.dm;
    EXPECT_FALSE(dm.exists("NUMERIC"));  // page names stay as written
    EXPECT_TRUE(dm.exists("numeric"));
    EXPECT_TRUE(dm.exists("XYPLOT"));
    EXPECT_FALSE(dm.exists("XYPLOT "));
    EXPECT_FALSE(dm.exists("XYPLO"));
    EXPECT_TRUE(dm.exists("OTHER"));  // unknown names are listed; showing them is reported later
    EXPECT_EQ(dm.pages().size(), 4u);  // a repeated page is visited twice
}

TEST(DisplayManager, WithoutIconRootThePictureStandsAtTheRoot) {
    Selector s("DISPLAY_ORDER NUMERIC\nDISPLAY NUMERIC UP NumUp.bmp\n");
    EXPECT_EQ(s.dm->getIcon("UP"), "/NumUp.bmp");
    s.dm->incrementDisplay();  // one page: stays
    EXPECT_EQ(s.dm->currentDisplay(), "NUMERIC");
}

TEST(DisplayManager, RefusesBadLinesWithPathAndLine) {
    Selector s(
        "DISPLAY_ORDER NUMERIC\n"
        "DISPLAY NUMERIC UP\n"          // line 2: the picture is missing
        "COLOUR red\n"                  // line 3: unknown keyword
        "   \n"                         // blanks only: skipped
        " # not a comment\n"            // line 5: its keyword is "#"
        "DISPLAY NUMERIC OVER Ov.bmp\n");
    EXPECT_EQ(s.dm->getIcon("UP"), "/");
    EXPECT_EQ(s.dm->getIcon("OVER"), "/Ov.bmp");
    const std::string path = s.dir.file("display.ini");
    EXPECT_NE(s.errors.find(path + " line 2"), std::string::npos) << s.errors;
    EXPECT_NE(s.errors.find(path + " line 3"), std::string::npos) << s.errors;
    EXPECT_NE(s.errors.find(path + " line 5"), std::string::npos) << s.errors;
    EXPECT_EQ(s.errors.find("line 4"), std::string::npos) << s.errors;
}

TEST(DisplayManager, NoPageIsReportedAndLeavesASafeEmptySelector) {
    for (const char* text : {"ICON_ROOT /p\nDISPLAY NUMERIC UP N.bmp\n", ""}) {
        Selector s(text);
        EXPECT_NE(s.errors.find("no display page"), std::string::npos) << s.errors;
        EXPECT_EQ(s.dm->currentDisplay(), "");
        s.dm->incrementDisplay();
        EXPECT_EQ(s.dm->currentDisplay(), "");
        EXPECT_FALSE(s.dm->exists("NUMERIC"));
        EXPECT_FALSE(s.dm->exists(""));
    }
    // A missing selector file: the same, reported once.
    ScratchDir dir;
    CaptureStderr();
    DisplayManager dm(dir.path(), "absent.ini");
    const std::string errors = GetCapturedStderr();
    EXPECT_NE(errors.find("no display page"), std::string::npos);
    EXPECT_EQ(dm.currentDisplay(), "");
    EXPECT_EQ(dm.getIcon("UP"), "/");
}

TEST(DisplayManager, WithTheBootstrapPagesWithoutAPageFileAreLeftOut) {
    ScratchDir dir;
    dir.write("num.ini", "FORMAT 0\n");
    dir.write("chart.ini", "NUM_CHARTS 1\n");
    dir.write("boot",
              "IniDir " + dir.path() + "\n"
              "numericFormController num.ini\n"
              "timeChartFormController chart.ini\n"
              "spectraFormController missing.ini\n");  // named but absent; XYPLOT not named
    dir.write("display.ini",
              "DISPLAY_ORDER SPECTRA\nDISPLAY_ORDER NUMERIC\nDISPLAY_ORDER XYPLOT\nDISPLAY_ORDER TIMECHART\n"
              "DISPLAY_ORDER MYSTERY\n");
    testing::internal::CaptureStdout();
    Bootstrap boot(dir.file("boot"));
    testing::internal::GetCapturedStdout();
    CaptureStderr();
    DisplayManager dm(dir.path(), "display.ini", &boot);
    const std::string errors = GetCapturedStderr();
    EXPECT_EQ(dm.pages(), (std::vector<std::string>{"NUMERIC", "TIMECHART", "MYSTERY"}));
    EXPECT_EQ(dm.currentDisplay(), "NUMERIC");
    EXPECT_NE(errors.find("Display page SPECTRA: can't open " + dir.file("missing.ini")), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Display page XYPLOT: the bootstrap file names no page file under xyPlotFormController"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("MYSTERY"), std::string::npos);

    // Every page left out: reported as an empty selector.
    dir.write("none.ini", "DISPLAY_ORDER SPECTRA\n");
    CaptureStderr();
    DisplayManager empty(dir.path(), "none.ini", &boot);
    EXPECT_NE(GetCapturedStderr().find("no display page"), std::string::npos);
    EXPECT_EQ(empty.currentDisplay(), "");
}

}  // namespace

// The setup screen's time and date panel: zone lists, the day limit, Apply
// through the recording clock backend, and the refusals.
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>

#include <ctime>

#include "platform/system/systemclock.h"
#include "tests/screens/setup_fixture.h"
#include "tests/screenshot.h"

namespace {

using namespace setuptest;
namespace sc = vrel::systemclock;

// Splits text at newlines. getline yields no empty last entry for a trailing newline, so "a\nb\n"
// gives two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> comboItems(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

class SetupTimeTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        // Installs recorder_ for the whole test, so the commands and reloads Apply asks for land
        // in recorder_.commands and recorder_.reloads.
        sc::set(&recorder_);
        // 2024-02-10 12:34:56 UTC (the tests run with TZ=UTC).
        std::tm t{};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024. timegm
        // reads the fields as UTC.
        t.tm_year = 124;
        t.tm_mon = 1;
        t.tm_mday = 10;
        t.tm_hour = 12;
        t.tm_min = 34;
        t.tm_sec = 56;
        clock_.setWall(static_cast<double>(::timegm(&t)));
        buildEngine();
    }
    void TearDown() override {
        // The recorder is removed before teardown, since recorder_ is a member that goes away with
        // the fixture.
        sc::set(nullptr);
        SetupFixture::TearDown();
    }
    // Button[6] opens the time and date panel on a freshly built form.
    TSetupDashboardForm& openPanel() {
        auto& form = buildForm();
        fire();
        pressAndFire(form.Button[6]);
        return form;
    }
    std::vector<std::string> fileLines(const std::string& name) { return lines(readText(path(name))); }

    sc::RecordingSystemClock recorder_;
};

TEST_F(SetupTimeTest, OpeningShowsTheClockAndTheSavedZoneOfTheSavedList) {
    const std::vector<std::string> dst = fileLines("timezoneLabelsDST.txt");
    ASSERT_EQ(dst[3], "1");
    ASSERT_EQ(dst[5], "1");
    auto& form = openPanel();
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"TimeDate"});
    EXPECT_EQ(form.YearSpinEdit->value(), 2024);
    EXPECT_EQ(form.MonthSpinEdit->value(), 2);
    EXPECT_EQ(form.DateSpinEdit->value(), 10);
    EXPECT_EQ(form.HourSpinEdit->value(), 12);
    EXPECT_EQ(form.MinuteSpinEdit->value(), 34);
    EXPECT_EQ(form.SecondSpinEdit->value(), 56);
    EXPECT_EQ(form.CurrentTime->Caption(), "12:34:56");
    EXPECT_FALSE(form.CurrentDate->Caption().empty());
    EXPECT_TRUE(form.CurrentTimeTimer->Enabled());
    EXPECT_TRUE(form.DSTCheckBox->isChecked());
    const std::vector<std::string> labels(dst.begin() + 6, dst.end());
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), labels);
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), 1);

    // The clock moves on the labels once a second.
    clock_.advance(61);
    form.CurrentTimeTimer->Fire();
    EXPECT_EQ(form.CurrentTime->Caption(), "12:35:57");

    // Exit, then open again in the same visit: the same list.
    pressAndFire(form.CancelButtonTimeDate);
    EXPECT_TRUE(visiblePanels().empty());
    pressAndFire(form.Button[6]);
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), labels);
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), 1);
    // Opening, ticking and cancelling never ask the clock backend for a command.
    EXPECT_TRUE(recorder_.commands.empty());
}

TEST_F(SetupTimeTest, TogglingDaylightSavingLoadsTheOtherListAndSelectsItsFirstZone) {
    auto& form = openPanel();
    QTest::mouseClick(form.DSTCheckBox, Qt::LeftButton);
    ASSERT_FALSE(form.DSTCheckBox->isChecked());
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), fileLines("timezoneLabelsNODST.txt"));
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), 0);
    form.TimeZoneComboBox->setCurrentIndex(4);
    QTest::mouseClick(form.DSTCheckBox, Qt::LeftButton);
    ASSERT_TRUE(form.DSTCheckBox->isChecked());
    const std::vector<std::string> dst = fileLines("timezoneLabelsDST.txt");
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), std::vector<std::string>(dst.begin() + 6, dst.end()));
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), 0);
}

// Leap years are those divisible by 4, except centuries not divisible by 400. So February has 28
// days in 2100 and 29 in 2400.
TEST_F(SetupTimeTest, DayLimitFollowsTheGregorianCalendar) {
    auto& form = openPanel();
    const std::vector<std::tuple<int, int, int>> cases = {
        {2, 2024, 29}, {2, 2025, 28}, {2, 2100, 28}, {2, 2400, 29}, {2, 2028, 29}, {4, 2025, 30},
        {6, 2025, 30}, {9, 2025, 30}, {11, 2025, 30}, {1, 2025, 31}, {7, 2025, 31}, {8, 2025, 31}, {12, 2025, 31},
    };
    for (const auto& [month, year, days] : cases) {
        form.YearSpinEdit->setValue(year);
        form.MonthSpinEdit->setValue(month);
        EXPECT_EQ(form.DateSpinEdit->maximum(), days) << month << "/" << year;
    }
    // A day past the new limit is brought back to it.
    form.YearSpinEdit->setValue(2024);
    form.MonthSpinEdit->setValue(1);
    form.DateSpinEdit->setValue(31);
    form.MonthSpinEdit->setValue(2);
    EXPECT_EQ(form.DateSpinEdit->value(), 29);
    form.YearSpinEdit->setValue(2100);
    EXPECT_EQ(form.DateSpinEdit->value(), 28);
}

TEST_F(SetupTimeTest, ApplySavesOnlyTheIndexAndFlagLinesAndRunsTheThreeCommands) {
    const std::vector<std::string> before = fileLines("timezoneLabelsDST.txt");
    auto& form = openPanel();
    QTest::mouseClick(form.DSTCheckBox, Qt::LeftButton);  // daylight saving off
    form.TimeZoneComboBox->setCurrentIndex(2);
    form.YearSpinEdit->setValue(2025);
    form.MonthSpinEdit->setValue(3);
    form.DateSpinEdit->setValue(7);
    form.HourSpinEdit->setValue(8);
    form.MinuteSpinEdit->setValue(5);
    form.SecondSpinEdit->setValue(9);
    pressAndFire(form.OKButtonTimeDate);

    const std::vector<std::string> after = fileLines("timezoneLabelsDST.txt");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == 3) EXPECT_EQ(after[i], "2");
        else if (i == 5) EXPECT_EQ(after[i], "0");
        else EXPECT_EQ(after[i], before[i]) << "line " << i;
    }
    const std::string zone = fileLines("timezoneDirNODST.txt")[2];
    // Apply runs, in order, the zone link, the date set as MM/DD/YYYY HH:MM:SS and the
    // hardware-clock sync, each through sudo -n, then reloads once.
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/sudo", "-n", "/bin/ln", "-sf", fs::canonical(zone).string(), "/etc/localtime"},
        {"/usr/bin/sudo", "-n", "/bin/date", "-s", "03/07/2025 08:05:09"},
        {"/usr/bin/sudo", "-n", "/sbin/hwclock", "--utc", "--systohc"},
    };
    EXPECT_EQ(recorder_.commands, expected);
    EXPECT_EQ(recorder_.reloads, 1);
    EXPECT_EQ(visiblePanels(), std::vector<std::string>{"TimeDate"}) << "Apply leaves the panel open";
    EXPECT_EQ(form.TimeDateMessage->Caption(), "");
    // The loaded label and folder lists are cleared after Apply while the combo box keeps its
    // items.
    EXPECT_TRUE(form.TimeZoneLabels.empty());
    EXPECT_TRUE(form.TimeZoneDir.empty());
    EXPECT_GT(form.TimeZoneComboBox->count(), 0) << "the combo box keeps its items";

    // The next opening restores the saved choice: daylight saving off, zone 2.
    pressAndFire(form.CancelButtonTimeDate);
    pressAndFire(form.Button[6]);
    EXPECT_FALSE(form.DSTCheckBox->isChecked());
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), fileLines("timezoneLabelsNODST.txt"));
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), 2);
}

TEST_F(SetupTimeTest, FailedCommandsAreShownToTheOperator) {
    struct Case {
        const char* program;
        std::size_t commandsRun;
        const char* message;
    };
    // A failing ln still lets all three commands run, a failing date stops after two, and a
    // failing hwclock is the third of three. Each case expects its own phrase in the message.
    for (const Case& c : {Case{"/bin/ln", 3, "time zone"}, Case{"/bin/date", 2, "date and time"},
                          Case{"/sbin/hwclock", 3, "hardware clock"}}) {
        sc::RecordingSystemClock recorder;
        recorder.failProgram(c.program, 1);
        sc::set(&recorder);
        auto& form = openPanel();
        pressAndFire(form.OKButtonTimeDate);
        EXPECT_EQ(recorder.commands.size(), c.commandsRun) << c.program;
        EXPECT_NE(form.TimeDateMessage->Caption().find(c.message), std::string::npos)
            << c.program << ": " << form.TimeDateMessage->Caption();
        if (std::string(c.program) == "/bin/ln") vrel::test::saveScreenshot(form, "setup_timedate_failed");
        // Each case's local recorder is swapped back for recorder_ before it goes out of scope.
        sc::set(&recorder_);
    }
}

TEST_F(SetupTimeTest, ApplyRefusesWhatCannotBeAppliedAndChangesNothing) {
    const std::string labels = readText(path("timezoneLabelsDST.txt"));
    struct Case {
        const char* what;
        std::function<void(TSetupDashboardForm&)> arrange;
    };
    const std::vector<Case> cases = {
        {"no zone selected", [](TSetupDashboardForm& f) { f.TimeZoneComboBox->setCurrentIndex(-1); }},
        {"label file shorter than six lines",
         [this](TSetupDashboardForm&) { writeText(path("timezoneLabelsDST.txt"), "a\nb\nc\n1\ne\n"); }},
        {"no zone file for the index",
         [this](TSetupDashboardForm&) { writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n"); }},
        {"zone outside the zone folder",
         [this](TSetupDashboardForm&) {
             writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n/etc/passwd\n");
         }},
        {"climbing out of the zone folder",
         [this](TSetupDashboardForm&) {
             writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n/usr/share/zoneinfo/../../../etc/passwd\n");
         }},
        {"a link out of the zone folder",
         [this](TSetupDashboardForm&) {
             fs::create_symlink("/etc/passwd", path("zone-link"));
             writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n" + path("zone-link") + "\n");
         }},
        {"the zone folder itself",
         [this](TSetupDashboardForm&) {
             writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n/usr/share/zoneinfo\n");
         }},
        {"an empty zone path",
         [this](TSetupDashboardForm&) { writeText(path("timezoneDirDST.txt"), "/usr/share/zoneinfo/Etc/UTC\n\n"); }},
    };
    const std::string dirFile = readText(path("timezoneDirDST.txt"));
    for (const Case& c : cases) {
        auto& form = openPanel();
        ASSERT_EQ(form.TimeZoneComboBox->currentIndex(), 1);
        c.arrange(form);
        // Read after arranging, so the short-file case compares against the short file it just
        // wrote.
        const std::string labelsNow = readText(path("timezoneLabelsDST.txt"));
        pressAndFire(form.OKButtonTimeDate);
        EXPECT_TRUE(recorder_.commands.empty()) << c.what;
        EXPECT_FALSE(form.TimeDateMessage->Caption().empty()) << c.what;
        EXPECT_EQ(readText(path("timezoneLabelsDST.txt")), labelsNow) << c.what;
        EXPECT_EQ(visiblePanels(), std::vector<std::string>{"TimeDate"});
        // Compares the pointers, so only the first case saves a screenshot.
        if (c.what == cases.front().what) vrel::test::saveScreenshot(form, "setup_timedate_refused");
        // Both files are restored and the link removed after each case, so the next case starts
        // from the original files. fs::remove returns false rather than failing when the link does
        // not exist.
        writeText(path("timezoneLabelsDST.txt"), labels);
        writeText(path("timezoneDirDST.txt"), dirFile);
        fs::remove(path("zone-link"));
    }
}

TEST_F(SetupTimeTest, DamagedLabelFileIsReportedOnOpening) {
    // With only three lines the saved index and flag lines are missing. Opening reports it, falls
    // back to the no-daylight-saving list and selects nothing.
    writeText(path("timezoneLabelsDST.txt"), "only\nthree\nlines\n");
    auto& form = openPanel();
    EXPECT_FALSE(form.TimeDateMessage->Caption().empty());
    EXPECT_FALSE(form.DSTCheckBox->isChecked());
    EXPECT_EQ(comboItems(form.TimeZoneComboBox), fileLines("timezoneLabelsNODST.txt"));
    EXPECT_EQ(form.TimeZoneComboBox->currentIndex(), -1) << "no saved zone to select";
}

}  // namespace

// The setup screen's time and date panel: the zone lists from the
// configuration folder, the clock shown once a second, the day limit of the
// chosen month, and Apply, which sets the zone, the date and time and the
// hardware clock through platform/system and reports every failure on the
// panel.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLocale>
#include <QSpinBox>

#include <ctime>
#include <iostream>
#include <sstream>

#include "core/filewrite.h"
#include "core/numparse.h"
#include "platform/system/clock.h"
#include "platform/system/systemclock.h"
#include "screens/setupdashboard.h"
#include "screens/setupdashboard_widgets.h"

namespace {

// Each label file holds one zone name per line for the combo box, and each dir file holds, on the
// same line number, the zone file given to the system clock; the combo index is used as the line
// number in both.
constexpr const char* kLabelsDST = "timezoneLabelsDST.txt";
constexpr const char* kLabelsNoDST = "timezoneLabelsNODST.txt";
constexpr const char* kDirDST = "timezoneDirDST.txt";
constexpr const char* kDirNoDST = "timezoneDirNODST.txt";
// The daylight-saving label file's leading lines: the saved index and flag.
constexpr std::size_t kLeadingLines = 6;
// Zero-based lines among the six leading lines. SaveTimeDate always writes the index and flag into
// the daylight-saving label file, whichever list is in use.
constexpr std::size_t kIndexLine = 3;
constexpr std::size_t kFlagLine = 5;

// A text file as its lines (a final line end adds no empty line); false when
// the file cannot be read.
bool loadLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::string text;
    if (!vrel::readWholeFile(path, text)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a carriage return so files with CRLF line ends give the same lines, e.g.
        // "a\r\nb\r\n" becomes {"a", "b"}.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// Ends every line with a newline, so loadLines reads the result back as the same lines; an empty
// vector gives an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

int intOr(const std::string& text, int fallback) {
    int value = 0;
    return vrel::parseInt(text, value) ? value : fallback;
}

// Breaks the seconds from vrel::clock::current() into local fields; tm_year counts from 1900 and
// tm_mon from 0, which callers add back.
std::tm localNow() {
    const std::time_t now = static_cast<std::time_t>(vrel::clock::current().wallSeconds());
    std::tm t{};
    ::localtime_r(&now, &t);
    return t;
}

}  // namespace

void TSetupDashboardForm::buildTimeDatePanel_() {
    TimeDatePanel = makePanel_("", 450, 217);
    setupui::title(TimeDatePanel, "Time / Date Menu", 24, 449)->move(1, 24);
    setupui::label(TimeDatePanel, "Current Time: ", 28, 60);
    CurrentTime = setupui::label(TimeDatePanel, "00:00:00", 114, 60);
    setupui::label(TimeDatePanel, "Current Date: ", 262, 57);
    CurrentDate = setupui::label(TimeDatePanel, "", 346, 57);

    HourSpinEdit = setupui::spin(TimeDatePanel, 27, 78, 53, 30, 0, 23);
    MinuteSpinEdit = setupui::spin(TimeDatePanel, 79, 78, 53, 30, 0, 59);
    SecondSpinEdit = setupui::spin(TimeDatePanel, 131, 78, 53, 30, 0, 59);
    setupui::label(TimeDatePanel, "Hour", 37, 108);
    setupui::label(TimeDatePanel, "Minute", 83, 108);
    setupui::label(TimeDatePanel, "Second", 133, 108);

    MonthSpinEdit = setupui::spin(TimeDatePanel, 261, 75, 53, 30, 1, 12);
    DateSpinEdit = setupui::spin(TimeDatePanel, 313, 75, 53, 30, 1, 31);
    YearSpinEdit = setupui::spin(TimeDatePanel, 365, 75, 53, 30, 2005, 3000);
    YearSpinEdit->setGeometry(365, 75, 62, 30);
    setupui::label(TimeDatePanel, "Month", 266, 105);
    setupui::label(TimeDatePanel, "Date", 324, 105);
    setupui::label(TimeDatePanel, "Year", 379, 105);
    // Either change recomputes the day box's maximum. QSpinBox clamps its value to a lowered
    // maximum, so a day of 31 becomes 30 when daysInMonth gives 30 for the new month.
    QObject::connect(MonthSpinEdit, &QSpinBox::valueChanged, this, [this](int) { SetDateMax(); });
    QObject::connect(YearSpinEdit, &QSpinBox::valueChanged, this, [this](int) { SetDateMax(); });

    setupui::label(TimeDatePanel, "Time Zone ", 25, 127);
    TimeZoneComboBox = setupui::combo(TimeDatePanel, 25, 143, 257);
    DSTCheckBox = setupui::check(TimeDatePanel, "Enable Daylight Savings", 25, 172);
    // Clicks by the operator only; the panel's own check and uncheck run no handler.
    QObject::connect(DSTCheckBox, &QCheckBox::clicked, this, [this] { DSTCheckBoxClick(DSTCheckBox); });
    TimeDateMessage = setupui::message(TimeDatePanel, 25, 190, 265);
    TimeDateMessage->setFixedHeight(26);
    QFont small = TimeDateMessage->font();
    small.setPointSize(8);
    TimeDateMessage->SetFont(small);

    OKButtonTimeDate = makePanelButton_(TimeDatePanel, 302, 141, "Apply", 20, true);
    CancelButtonTimeDate = makePanelButton_(TimeDatePanel, 367, 141, "Exit", 37, false);
}

std::string TSetupDashboardForm::zonePath_(const std::string& name) const { return configDir_ + "/" + name; }

void TSetupDashboardForm::showTimeDateMessage_(const std::string& text) { TimeDateMessage->SetCaption(text); }

namespace {
// A zone list file that cannot be used: the details go to standard error,
// the operator sees a short line on the panel.
std::string damagedList(const std::string& path) {
    std::cerr << "Zone list " << path << " is missing or has fewer than six lines." << std::endl;
    return "The zone list is missing or damaged.";
}
}  // namespace

void TSetupDashboardForm::fillZoneCombo_() {
    TimeZoneComboBox->clear();
    for (const std::string& label : TimeZoneLabels) TimeZoneComboBox->addItem(QString::fromStdString(label));
}

void TSetupDashboardForm::timeDateButtonHandler(QObject*) {
    // Fills the spin boxes, clock and zone list before the panel is opened, so it never shows
    // stale values.
    InitDateTimeMenu();
    open_(TimeDatePanel);
}

void TSetupDashboardForm::InitDateTimeMenu() {
    showTimeDateMessage_("");
    const std::tm now = localNow();
    // Year and month come first, then the day limit, then the day, because a day set earlier could
    // be clamped by the previous month's limit, e.g. 31 under a February maximum. The explicit
    // SetDateMax covers an unchanged month, where no valueChanged fires.
    YearSpinEdit->setValue(now.tm_year + 1900);
    MonthSpinEdit->setValue(now.tm_mon + 1);
    SetDateMax();
    DateSpinEdit->setValue(now.tm_mday);
    HourSpinEdit->setValue(now.tm_hour);
    MinuteSpinEdit->setValue(now.tm_min);
    SecondSpinEdit->setValue(now.tm_sec);

    DoCurrentTimeTimer();

    // Flag 0 selects the non-daylight-saving list and index -1 selects no zone. Both keep these
    // values when the daylight-saving label file is unreadable or shorter than six lines.
    int flag = 0;
    int index = -1;
    if (!loadLines(zonePath_(kLabelsDST), TimeZoneLabels) || TimeZoneLabels.size() < kLeadingLines) {
        showTimeDateMessage_(damagedList(zonePath_(kLabelsDST)));
        TimeZoneLabels.clear();
    } else {
        flag = intOr(TimeZoneLabels[kFlagLine], 0);
        index = intOr(TimeZoneLabels[kIndexLine], -1);
    }

    if (flag != 0) {
        DSTCheckBox->setChecked(true);
        TimeZoneLabels.erase(TimeZoneLabels.begin(), TimeZoneLabels.begin() + kLeadingLines);
    } else {
        TimeZoneLabels.clear();
        // This file has no leading lines and no length check; a readable empty file gives an empty
        // combo and no message.
        if (!loadLines(zonePath_(kLabelsNoDST), TimeZoneLabels)) showTimeDateMessage_(damagedList(zonePath_(kLabelsNoDST)));
        DSTCheckBox->setChecked(false);
    }

    fillZoneCombo_();
    // The saved index applies to whichever list was loaded; an index past the end, e.g. 12 with 10
    // zones, leaves no zone selected.
    TimeZoneComboBox->setCurrentIndex(index >= 0 && index < TimeZoneComboBox->count() ? index : -1);
    CurrentTimeTimer->SetEnabled(true);
}

// Formats the local time as two-digit fields, e.g. 9:05:07 as "09:05:07", and the date in the
// system locale's short format.
void TSetupDashboardForm::DoCurrentTimeTimer() {
    const std::tm now = localNow();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    CurrentTime->SetCaption(text);
    const QDate date(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    CurrentDate->SetCaption(QLocale::system().toString(date, QLocale::ShortFormat).toStdString());
}

void TSetupDashboardForm::SetDateMax() {
    const int days = vrel::systemclock::daysInMonth(YearSpinEdit->value(), MonthSpinEdit->value());
    if (days > 0) DateSpinEdit->setMaximum(days);
}

// Reloads the zone list for the box's new state without saving anything; the saved index is
// ignored.
void TSetupDashboardForm::DSTCheckBoxClick(QObject*) {
    showTimeDateMessage_("");
    TimeZoneLabels.clear();
    if (DSTCheckBox->isChecked()) {
        if (!loadLines(zonePath_(kLabelsDST), TimeZoneLabels) || TimeZoneLabels.size() < kLeadingLines) {
            showTimeDateMessage_(damagedList(zonePath_(kLabelsDST)));
            TimeZoneLabels.clear();
        } else {
            TimeZoneLabels.erase(TimeZoneLabels.begin(), TimeZoneLabels.begin() + kLeadingLines);
        }
    } else if (!loadLines(zonePath_(kLabelsNoDST), TimeZoneLabels)) {
        showTimeDateMessage_(damagedList(zonePath_(kLabelsNoDST)));
    }
    fillZoneCombo_();
    // Ends on the first zone, or on none with an empty list. After the refill the index is already
    // 0, and Qt emits currentIndexChanged only on a change, so passing through 1 makes the last
    // step a change when there are two or more zones.
    TimeZoneComboBox->setCurrentIndex(TimeZoneComboBox->count() > 1 ? 1 : -1);
    TimeZoneComboBox->setCurrentIndex(TimeZoneComboBox->count() > 0 ? 0 : -1);
}

// Every check runs before anything changes. Then it saves the choice and sets the zone, the date
// and time and the hardware clock, listing each step that failed.
void TSetupDashboardForm::SaveTimeDate() {
    namespace sc = vrel::systemclock;
    showTimeDateMessage_("");
    const int index = TimeZoneComboBox->currentIndex();
    const bool dst = DSTCheckBox->isChecked();
    if (index < 0) {
        showTimeDateMessage_("No time zone is selected: nothing was changed.");
        return;
    }

    // The saved choice and the zone file, both checked before anything changes.
    std::vector<std::string> labels;
    if (!loadLines(zonePath_(kLabelsDST), labels) || labels.size() < kLeadingLines) {
        showTimeDateMessage_(damagedList(zonePath_(kLabelsDST)) + " Nothing was changed.");
        return;
    }
    // The dir file follows the check box; index 4 needs at least five lines, so a four-line file
    // stops here.
    const char* dirFile = dst ? kDirDST : kDirNoDST;
    if (!loadLines(zonePath_(dirFile), TimeZoneDir) || static_cast<std::size_t>(index) >= TimeZoneDir.size()) {
        std::cerr << "Zone list " << zonePath_(dirFile) << " has no line " << index << "." << std::endl;
        showTimeDateMessage_("This zone has no zone file: nothing was changed.");
        TimeZoneDir.clear();
        return;
    }
    sc::SystemClock& clock = sc::current();
    const std::string zoneFile = TimeZoneDir[static_cast<std::size_t>(index)];
    std::string canonical, why;
    if (!sc::resolveZoneFile(zoneFile, canonical, why, clock.zoneInfoRoot())) {
        std::cerr << "Time zone refused: " << why << "." << std::endl;
        showTimeDateMessage_("This zone's file is refused: nothing was changed.");
        TimeZoneDir.clear();
        return;
    }

    std::vector<std::string> problems;
    labels[kFlagLine] = dst ? "1" : "0";
    labels[kIndexLine] = std::to_string(index);
    if (!vrel::writeFileIfChanged(zonePath_(kLabelsDST), joinLines(labels)))
        problems.push_back("the zone choice could not be saved");

    if (!clock.setZone(zoneFile).ok()) problems.push_back("setting the time zone failed");
    TimeZoneLabels.clear();
    TimeZoneDir.clear();

    const sc::DateTime t{YearSpinEdit->value(), MonthSpinEdit->value(), DateSpinEdit->value(),
                         HourSpinEdit->value(), MinuteSpinEdit->value(), SecondSpinEdit->value()};
    // The hardware clock is synced only after the date and time were set, so one failure reports
    // one problem, not two.
    if (!clock.setDateTime(t).ok()) {
        problems.push_back("setting the date and time failed");
    } else if (!clock.syncHardwareClock().ok()) {
        problems.push_back("setting the hardware clock failed");
    }
    clock.reloadLocalZone();

    if (!problems.empty()) {
        std::string text;
        // Joins the problems with "; ", capitalises the first letter and adds a period. With no
        // problems the panel stays blank, as cleared at the start.
        for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        showTimeDateMessage_(text + ".");
    }
}

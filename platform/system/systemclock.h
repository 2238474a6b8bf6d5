// Setting the computer's time zone, date and time and its hardware clock.
//
// The instrument build (VREL_TARGET_SYSTEM) runs "ln", "date" and "hwclock"
// through "sudo -n", by absolute path with an argument vector, and reports
// each exit status. The default build prints "would run: " and the command
// line on standard output and changes nothing. Tests install a recorder.
//
// Every request is checked before any backend sees it: a zone must resolve
// (canonical path) to a regular file inside the zone-information folder, and
// a date and time must name a real moment of the Gregorian calendar.
#pragma once

#include <string>
#include <vector>

#include "platform/process/process.h"

namespace vrel::systemclock {

inline constexpr const char* kZoneInfoRoot = "/usr/share/zoneinfo";
inline constexpr const char* kLocalTimeLink = "/etc/localtime";

struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// Days of the month in the Gregorian calendar (February: 29 in a year
// divisible by 4 unless it is a century not divisible by 400); 0 for a month
// outside 1 to 12.
int daysInMonth(int year, int month);

// True when every field is in range: year 1970 to 9999, month 1 to 12, day 1
// to the month's length, hour 0 to 23, minute and second 0 to 59. Otherwise
// `why` says which field is wrong.
bool validDateTime(const DateTime& t, std::string& why);

// Resolves a zone file path (every symbolic link followed) and accepts it only
// when the result is a regular file strictly inside `root` (itself resolved).
// On success `canonical` holds the resolved path; otherwise `why` says why.
bool resolveZoneFile(const std::string& path, std::string& canonical, std::string& why,
                     const std::string& root = kZoneInfoRoot);

// The command lines, as argument vectors with absolute program paths.
std::vector<std::string> zoneCommand(const std::string& zoneFile);
std::vector<std::string> dateCommand(const DateTime& t);
std::vector<std::string> hardwareClockCommand();

// The argument vector as one line, for messages.
std::string commandLine(const std::vector<std::string>& argv);

class SystemClock {
public:
    virtual ~SystemClock() = default;

    // Links the zone file as the local time. Refused (status -1, `error` says
    // why, nothing run) unless the file passes resolveZoneFile; the resolved
    // path is what gets linked.
    process::Outcome setZone(const std::string& zoneFile);
    // Sets the system date and time. Refused unless validDateTime accepts it.
    process::Outcome setDateTime(const DateTime& t);
    // Copies the system time into the hardware clock (kept in UTC).
    process::Outcome syncHardwareClock();
    // Makes the C library read the local zone again: sets TZ to another zone,
    // calls tzset, restores TZ as it was (unset when it was not set) and calls
    // tzset again.
    virtual void reloadLocalZone();

    // The folder zones must lie in (tests point it at a scratch folder).
    void setZoneInfoRoot(std::string root) { zoneInfoRoot_ = std::move(root); }
    const std::string& zoneInfoRoot() const { return zoneInfoRoot_; }

protected:
    // Runs one checked command.
    virtual process::Outcome execute(const std::vector<std::string>& argv) = 0;

private:
    std::string zoneInfoRoot_ = kZoneInfoRoot;
};

// The backend in use: the recorder a test installed, else the build's own.
SystemClock& current();
// Installs a replacement (tests); null restores the build's own.
void set(SystemClock* replacement);

// The default build's backend: prints "would run: " and the command line on
// standard output, runs nothing and reports success.
class PrintingSystemClock final : public SystemClock {
protected:
    process::Outcome execute(const std::vector<std::string>& argv) override;
};

// A recorder for tests: keeps every command it was asked to run and answers
// with the status scripted for that program (0 unless set), without running
// anything; records zone reloads instead of touching the environment.
class RecordingSystemClock final : public SystemClock {
public:
    std::vector<std::vector<std::string>> commands;
    int reloads = 0;
    // Exit status answered for a command whose argv contains this program.
    void failProgram(const std::string& program, int status) { failures_.push_back({program, status}); }
    void reloadLocalZone() override { ++reloads; }

protected:
    process::Outcome execute(const std::vector<std::string>& argv) override;

private:
    struct Failure {
        std::string program;
        int status;
    };
    std::vector<Failure> failures_;
};

}  // namespace vrel::systemclock

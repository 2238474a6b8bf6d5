/*
 * Checks and builds the privileged commands that set the time zone, the date and the hardware
 * clock, and picks the SystemClock that carries them out. setZone and setDateTime validate their
 * input first; bad input returns a -1 outcome with the reason, and nothing runs. Only valid input
 * reaches execute(), which each subclass supplies: printing the command line, recording it against
 * scripted failures, or the instrument build's own. Every command runs through sudo -n, so no
 * password is ever prompted for.
 */
#include "platform/system/systemclock.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

namespace vrel::systemclock {

namespace fs = std::filesystem;

int daysInMonth(int year, int month) {
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: {
        // Gregorian rule: 2000 is a leap year, 1900 is not.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    default: return 0;
    }
}

bool validDateTime(const DateTime& t, std::string& why) {
    auto bad = [&](const char* field) {
        why = std::string("the ") + field + " is out of range";
        return false;
    };
    // Fields are checked in order and the first bad one stops the check, so why names only that
    // field; 2023-02-29 fails with "the day is out of range".
    if (t.year < 1970 || t.year > 9999) return bad("year");
    if (t.month < 1 || t.month > 12) return bad("month");
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return bad("day");
    if (t.hour < 0 || t.hour > 23) return bad("hour");
    if (t.minute < 0 || t.minute > 59) return bad("minute");
    if (t.second < 0 || t.second > 59) return bad("second");
    return true;
}

bool resolveZoneFile(const std::string& path, std::string& canonical, std::string& why, const std::string& root) {
    if (path.empty()) {
        why = "no zone file";
        return false;
    }
    std::error_code ec;
    // Both root and path are canonicalized, resolving symlinks and "..". A link inside the root
    // that points outside it is therefore rejected.
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        why = "the zone folder " + root + " cannot be found";
        return false;
    }
    const fs::path target = fs::canonical(path, ec);
    if (ec) {
        why = "the zone file " + path + " cannot be found";
        return false;
    }
    // Inside the root: the root's components are a strict prefix of the target's.
    auto b = base.begin();
    auto t = target.begin();
    // Comparison is per component, so root "/usr/share/zoneinfo" does not admit
    // "/usr/share/zoneinfo2/x" as a plain string prefix test would.
    for (; b != base.end(); ++b, ++t) {
        if (t == target.end() || *b != *t) {
            why = "the zone file " + path + " lies outside " + root;
            return false;
        }
    }
    // Running out of target components exactly at the root's end means the target is the root
    // itself.
    if (t == target.end()) {
        why = "the zone file " + path + " is the zone folder itself";
        return false;
    }
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the zone file " + path + " is not a regular file";
        return false;
    }
    canonical = target.string();
    return true;
}

std::vector<std::string> zoneCommand(const std::string& zoneFile) {
    // The link is given the canonical path, so it does not depend on the working directory.
    return {"/usr/bin/sudo", "-n", "/bin/ln", "-sf", zoneFile, kLocalTimeLink};
}

std::vector<std::string> dateCommand(const DateTime& t) {
    char text[64];
    // Month comes first: 2024-03-05 14:07:09 gives "03/05/2024 14:07:09".
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute,
                  t.second);
    return {"/usr/bin/sudo", "-n", "/bin/date", "-s", text};
}

std::vector<std::string> hardwareClockCommand() { return {"/usr/bin/sudo", "-n", "/sbin/hwclock", "--utc", "--systohc"}; }

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        // Quoting is for display only; for example, "a b" is shown as 'a b'.
        const bool quote = a.empty() || a.find_first_of(" \t'\"") != std::string::npos;
        line += quote ? "'" + a + "'" : a;
    }
    return line;
}

process::Outcome SystemClock::setZone(const std::string& zoneFile) {
    std::string canonical, why;
    if (!resolveZoneFile(zoneFile, canonical, why, zoneInfoRoot_)) return process::Outcome{-1, why};
    return execute(zoneCommand(canonical));
}

process::Outcome SystemClock::setDateTime(const DateTime& t) {
    std::string why;
    if (!validDateTime(t, why)) return process::Outcome{-1, why};
    return execute(dateCommand(t));
}

process::Outcome SystemClock::syncHardwareClock() { return execute(hardwareClockCommand()); }

void SystemClock::reloadLocalZone() {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* old = std::getenv("TZ");
    const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    // The C library re-reads the local zone only when TZ changes.
    ::setenv("TZ", "CST", 1);
    ::tzset();
    // The saved value is restored, or TZ removed when it was unset, and tzset runs again so the
    // library reads the zone anew.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

process::Outcome PrintingSystemClock::execute(const std::vector<std::string>& argv) {
    std::cout << "would run: " << commandLine(argv) << std::endl;
    // Always succeeds without running anything.
    return process::Outcome{0, {}};
}

process::Outcome RecordingSystemClock::execute(const std::vector<std::string>& argv) {
    commands.push_back(argv);
    // The first scripted failure whose program equals any argument wins. Since "/usr/bin/sudo" is
    // itself an argument, a failure scripted for it hits every command.
    for (const Failure& f : failures_) {
        for (const std::string& a : argv) {
            if (a == f.program) return process::Outcome{f.status, "scripted failure"};
        }
    }
    return process::Outcome{0, {}};
}

namespace {
SystemClock* g_replacement = nullptr;
}  // namespace

#ifdef VREL_TARGET_SYSTEM
SystemClock& targetSystemClock();  // systemclock_target.cpp
#endif

SystemClock& current() {
    // A replacement takes precedence in every build, including the target build.
    if (g_replacement != nullptr) return *g_replacement;
#ifdef VREL_TARGET_SYSTEM
    return targetSystemClock();
#else
    static PrintingSystemClock printing;
    return printing;
#endif
}

void set(SystemClock* replacement) { g_replacement = replacement; }

}  // namespace vrel::systemclock

/*
 * Small shared helpers: the wall clock, a data row's time stamp in one of six forms, the percent
 * of a file system's blocks still free, scaling a logged value into a display unit, and a cycling
 * dot string for a progress message. The free functions keep no state between calls. Only
 * RunningSymbol does, holding the last tick it saw and the index of the string it shows.
 */
#include "core/vrelutils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sys/statfs.h>

#include "core/vreltypes.h"
#include "platform/paths/paths.h"
#include "platform/system/clock.h"

namespace {

// Integer division rounded toward negative infinity. C++ division truncates toward zero, so one is
// subtracted when there is a remainder and the signs differ: floorDiv(-1500000, 1000000) gives -1
// - 1 = -2.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

double VRELclock() { return vrel::clock::current().wallSeconds(); }

std::string getTime(const VRELDAQType* daq, int form, double t) {
    char buf[1024];
    buf[0] = '\0';
    switch (form) {
        case LOCAL_MDY:
        case LOCAL_DMY:
        case GMT_MDY:
        case GMT_DMY: {
            // Whole microseconds first: a sum near 1e9 s carries binary
            // fractions such as .00699999, which must still read as 7 ms.
            const long long us = std::llround((daq->startTime + t) * 1e6);
            const auto s = static_cast<std::time_t>(floorDiv(us, 1000000));
            // Because the seconds are floored, the milliseconds stay within 0..999 even before the
            // epoch: us = -1500000 gives s = -2 and ms = (-1500000 + 2000000) / 1000 = 500.
            const int ms = static_cast<int>((us - floorDiv(us, 1000000) * 1000000) / 1000);
            std::tm parts{};
            if (form == LOCAL_MDY || form == LOCAL_DMY) {
                localtime_r(&s, &parts);
            } else {
                gmtime_r(&s, &parts);
            }
            const char* fmt = (form == LOCAL_MDY || form == GMT_MDY) ? "%m/%d/%y %H:%M:%S" : "%d/%m/%y %H:%M:%S";
            // n is the length strftime wrote, so the milliseconds go straight after the seconds,
            // padded to three digits (7 becomes .007).
            std::size_t n = std::strftime(buf, sizeof buf, fmt, &parts);
            std::snprintf(buf + n, sizeof buf - n, ".%3.3d", ms);
            break;
        }
        case REL_SECONDS:
            // Right-aligned in ten characters: 12.5 becomes "    12.500".
            std::snprintf(buf, sizeof buf, "%10.3f", t);
            break;
        case REL_HMS: {
            // t = 3725.4 gives s = 3725 and ms = 400, which prints as 0001:02:05.400.
            const long long us = std::llround(t * 1e6);
            const long s = static_cast<long>(us / 1000000);
            const int ms = static_cast<int>((us % 1000000) / 1000);
            std::snprintf(buf, sizeof buf, "%4.4ld:%2.2ld:%2.2ld.%3.3d", s / 3600, (s / 60) % 60, s % 60, ms);
            break;
        }
        // Any other form leaves buf empty, so an empty string is returned.
        default:
            break;
    }
    return buf;
}

int getDiskSpaceAvailable(const std::string& path) {
    struct statfs info{};
    // Zero blocks returns -99 too, which also avoids dividing by zero below.
    if (::statfs(path.c_str(), &info) != 0 || info.f_blocks == 0) return -99;
    // The percent truncates toward zero: 999 of 1000 blocks free gives 99.
    return static_cast<int>(100.0 * static_cast<double>(info.f_bavail) / static_cast<double>(info.f_blocks));
}

// Asks about the file system that holds the directory homeDir returns.
int getDiskSpaceAvailable() { return getDiskSpaceAvailable(vrel::paths::homeDir()); }

double unitsConv(std::string unit, double value) {
    // unit is taken by value, so uppercasing it makes the match case-insensitive without changing
    // the caller's string: "ppb" and "PPB" both scale by 1000.
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit == "PPB") return value * 1000.0;
    if (unit == "PPT") return value * 1e6;
    if (unit == "MICROSEC") return value * 1e6;
    if (unit == "KELVIN") return value + 273.15;
    static const char* const same[] = {"PPM", "PP_MIL", "SEC", "HZ", "CELSIUS", "TORR",
                                       "VOLTS", "BITS", "GHZ", "POINTS", "UNDEF"};
    for (const char* u : same) {
        if (unit == u) return value;
    }
    // An unknown unit still returns the value unchanged, so only this message tells it apart from
    // a unit listed in same.
    std::cerr << unit << " not defined in concUnitsConv()." << std::endl;
    return value;
}

std::string RunningSymbol::at(int tick) {
    static constexpr const char* kSymbols[6] = {" ", " . ", " . . ", " . . . ", " . . . . ", " . . . . . "};
    // The index moves one step per change of tick, in either direction, not once per call. Calls
    // with ticks 5, 5, 6 show indexes 1, 1, 2, and after index 5 it wraps to 0.
    if (tick != lastTick_) {
        lastTick_ = tick;
        if (++index_ >= 6) index_ = 0;
    }
    return kSymbols[index_];
}

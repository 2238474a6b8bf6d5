// Clock, time stamps and small shared utilities.
#pragma once

#include <string>

struct VRELDAQType;

// The six time-stamp forms of data rows (the data-file setting holds the number).
enum timeStampFormat {
    LOCAL_MDY = 0,     // month/day/year hh:mm:ss.mmm, local time
    LOCAL_DMY = 1,     // day/month/year hh:mm:ss.mmm, local time
    GMT_MDY = 2,       // month/day/year hh:mm:ss.mmm, UTC
    GMT_DMY = 3,       // day/month/year hh:mm:ss.mmm, UTC
    REL_SECONDS = 4,   // seconds since the run start, three decimals
    REL_HMS = 5        // hhhh:mm:ss.mmm since the run start
};

// Wall-clock seconds since the epoch, with fraction.
double VRELclock();

// The time stamp of a data row for t seconds after the run start. A form
// outside 0..5 gives an empty stamp.
std::string getTime(const VRELDAQType* daq, int form, double t);

// Percent of the data file system's blocks available to unprivileged users,
// or -99 when the file system cannot be queried or reports no blocks.
int getDiskSpaceAvailable();
// The same for a given path (the function above asks for the data home).
int getDiskSpaceAvailable(const std::string& path);

// A logged value expressed in a display unit (ppb, ppt, microseconds, kelvin).
double unitsConv(std::string unit, double value);

// The running dots of a page's message: one of six strings, advanced once per
// change of the tick it is shown with (a page shows it with the whole second).
class RunningSymbol {
public:
    std::string at(int tick);

private:
    int lastTick_ = 0;
    int index_ = 0;
};

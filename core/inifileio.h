// Built-in defaults of the shared records and the three positional settings
// files (settings, spectrum, hardware) that override them at start-up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct VRELDAQType;
struct VRELDataType;

// Gives both records (zeroed) their built-in defaults.
void DefaultSetup(VRELDAQType* daq, VRELDataType* data);

// Where the hardware file's frequency-axis coefficients were read: the
// file's path (empty when it was not read) and the line of each coefficient
// of each laser (0: not read).
struct AxisSource {
    std::string path;
    int lines[2][6] = {};
};

// Reads the settings, spectrum and hardware files from `dir`, in that order,
// over the values already in the record. `axisSource`, when given, receives
// where the axis coefficients stand (checkFrequencyAxes). A refused value
// that the measurement rests on (a spectrum region, a sample rate, a gain, an
// axis coefficient, the ring-down control ...) is named with its path, line
// and value like every refused value, and so is such a value that a file
// cannot give (the file cannot be opened, or ends before its line); once the
// three files are read, the start-up then ends (vrel::ShutDown) rather than
// measure with the field's default in its place. `lasers` is the number of
// lasers that sweep: laser 1's values are not needed with one.
void LoadSettings(VRELDAQType* daq, std::string dir, std::string hardwareFile,
                  std::string settingsFile, std::string spectrumFile, AxisSource* axisSource = nullptr,
                  int lasers = 2);

// The point-to-frequency axis of five coefficients (GHz) at a spectrum
// point; 0 below point 2 and without five coefficients.
double axisAt(const std::vector<double>& coefficients, int point);

// Once the sweep is known (after the acquisition set-up): the frequency axis
// of each of `lasers` lasers must run one way, rising or falling, over the
// spectrum points the tuning ramp sweeps. An axis that turns round (or stands
// still) there puts two points at one frequency; it is reported on standard
// error with the hardware file's path, the coefficients' lines and values and
// the point where it turns, and kept as written. False when one was reported.
bool checkFrequencyAxes(const VRELDAQType* daq, const AxisSource& source, int lasers);

// Reads the next line that is not a comment ("#" or "//" at its very start)
// into buf (at most size - 1 characters; the rest of a longer line is
// discarded). True when a value line was read, false at the end of the file
// (buf is then empty).
bool fgets_sc(char* buf, int size, std::FILE* file);

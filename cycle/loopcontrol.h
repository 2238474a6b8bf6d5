// The text of the data files: the date line and the column-name line that
// begin every data file, and the rows of averaged results. The values come
// from the loggers; the delimiter, the time-stamp form and the column set are
// the data-file manager's settings, read at every call.
#pragma once

#include <string>

#include "core/vrelutils.h"

struct VRELDAQType;
struct VRELDataType;

// Writes the date line and the column-name line to the open flow file, or to
// the batch file while a batch is active.
void writeHeaders(VRELDAQType* pS, VRELDataType* pD);

// The column-name line: mode 0 the normal columns, mode 1 the full set.
std::string fileHeader(VRELDAQType* pS, VRELDataType* pD, std::string delimiter, int mode);

// The row's Fit_Flag when the average of a results column of it is not a
// number: a concentration that is no measurement (undefined, above the
// calculators' range, of a spectrum that could not be fitted, of a model
// that cannot measure) or a quantity derived from one. Otherwise the column
// holds the data flag (0 to 3) of the first results logger's newest average;
// a measured zero (an absent gas) is a measurement.
constexpr int kFitFlagNotMeasured = 4;

// One row of averages over at most nFits recorded-signal block averages;
// empty when the newest average of the first results logger was not taken in
// the recorded valve state, or when there is no results logger.
std::string fileData(VRELDAQType* pS, VRELDataType* pD, std::string delimiter, timeStampFormat form, int mode,
                     int nFits);

// Builds the file row and, when `write` is set and the first results logger
// has a new average, appends it to the open data file. Returns the row in the
// normal column set (for the serial output).
std::string WriteOutputData(VRELDAQType* pS, VRELDataType* pD, bool write, int nFits);

// The date line of a header for the given local time: "2007 Mar 05 09:04:03\n".
std::string headerDateLine(double wallSeconds);

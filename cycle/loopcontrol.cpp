/*
 * Builds the data-file text from the loggers: the header date line, the column-name line and one
 * row of averages per call. Header and row must list the same columns in the same order. Both walk
 * averagedColumns with the same mode, then add the Peltier column when a dryer exists, Fit_Flag,
 * N_Fits_Avg'd in mode 1, and the accessory columns. WriteOutputData builds the row in the file's
 * column mode and writes it only when the first results logger has a new average. It returns a
 * separate mode-0 row for the serial output. The delimiter, the column mode and the time form are
 * read from the file manager at each call, defaulting to ",", mode 0 and LOCAL_MDY when there is
 * none.
 */
#include "cycle/loopcontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

#include "core/bootstrap.h"
#include "core/instrumentmodels.h"
#include "core/vreltypes.h"
#include "gas/dravik.h"
#include "gas/gasmanifold.h"
#include "gas/peltierdryer.h"
#include "logging/datalogger.h"
#include "logging/dataloggermanager.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"

namespace {

// Width of the time column; every other field is padded to 15.
constexpr int kTimeWidth = 25;
constexpr int kColumnWidth = 15;

struct LoggerLists {
    std::vector<DataLogger*> results;
    std::vector<DataLogger*> conditions;
    std::vector<DataLogger*> hardware;
    std::vector<DataLogger*> spectraParameters;
};

// Without a logger manager all lists are empty, so headers and rows get no logger columns.
LoggerLists loggerLists(const VRELDAQType* pS) {
    LoggerLists lists;
    if (pS->dataLoggerManager == nullptr) return lists;
    lists.results = pS->dataLoggerManager->getResultsLoggers();
    lists.conditions = pS->dataLoggerManager->getConditionsLoggers();
    lists.hardware = pS->dataLoggerManager->getHardwareLoggers();
    lists.spectraParameters = pS->dataLoggerManager->getSpectraParameterLoggers();
    return lists;
}

// The loggers of the averaged columns, in column order: results and
// conditions; in the full set also hardware and the printed fit parameters.
std::vector<DataLogger*> averagedColumns(const LoggerLists& lists, int mode) {
    // Each column gives two fields in the header and in the row: the average and its standard
    // error.
    std::vector<DataLogger*> columns = lists.results;
    columns.insert(columns.end(), lists.conditions.begin(), lists.conditions.end());
    if (mode == 1) {
        columns.insert(columns.end(), lists.hardware.begin(), lists.hardware.end());
        for (DataLogger* logger : lists.spectraParameters) {
            if (logger->getPrintFlag()) columns.push_back(logger);
        }
    }
    return columns;
}

// Averages are printed with 5 digits in the column width.
std::string number(double value) { return DataLogger::toString(value, true, 5, kColumnWidth); }
std::string integer(int value) { return DataLogger::toString(value, kColumnWidth); }
std::string text(const std::string& value) { return DataLogger::toString(value, kColumnWidth); }

bool statusColumns(const VRELDAQType* pS) {
    return pS->bootstrap != nullptr && InstrumentModels::of(pS->bootstrap->get("INST_NAME")).accessoryStatusColumns;
}

bool manifoldEnabled(const VRELDAQType* pS) { return pS->gasManifold != nullptr && pS->gasManifold->enabled; }
bool dravikEnabled(const VRELDAQType* pS) { return pS->dravik != nullptr && pS->dravik->isEnabled(); }

// Status-column models name two columns only when a manifold or a Dravik is enabled. Other models
// name the valve columns only with an enabled manifold.
std::string accessoryHeader(const VRELDAQType* pS, const std::string& delimiter) {
    if (statusColumns(pS)) {
        if (manifoldEnabled(pS) || dravikEnabled(pS)) {
            return delimiter + text("KEZ_DRAVIK") + delimiter + text("Port_desc.");
        }
        return {};
    }
    if (manifoldEnabled(pS)) return delimiter + text("KEZ_valve") + delimiter + text("KEZ_desc.");
    return {};
}

std::string accessoryRow(const VRELDAQType* pS, const std::string& delimiter) {
    if (statusColumns(pS)) {
        // An enabled manifold is shown in preference to the Dravik. The status text follows a tab
        // instead of being padded.
        if (manifoldEnabled(pS)) {
            return delimiter + integer(pS->gasManifold->getCurrValveNum()) + delimiter + "\t" +
                   pS->gasManifold->getStatus();
        }
        if (dravikEnabled(pS)) {
            return delimiter + integer(pS->dravik->portNumber) + delimiter + "\t" + pS->dravik->portDescription;
        }
        // With neither accessory enabled, a status-column row ends with a single -1 field.
        return delimiter + integer(-1);
    }
    if (manifoldEnabled(pS)) {
        return delimiter + integer(pS->gasManifold->getCurrValveNum()) + delimiter +
               text(pS->gasManifold->getCurrValveName());
    }
    return {};
}

std::string delimiterOf(const VRELDAQType* pS) {
    return pS->fileHandleManager != nullptr ? pS->fileHandleManager->getDelimiter() : std::string(",");
}

int columnMode(const VRELDAQType* pS) {
    return pS->fileHandleManager != nullptr && pS->fileHandleManager->PRINT_ALL_PARAMS ? 1 : 0;
}

timeStampFormat timeForm(const VRELDAQType* pS) {
    return pS->fileHandleManager != nullptr ? static_cast<timeStampFormat>(pS->fileHandleManager->TIME_STAMP_FORMAT)
                                            : LOCAL_MDY;
}

}  // namespace

// Fractional seconds are dropped by the cast. localtime_r gives local time; the year is tm_year +
// 1900, and tm_mon indexes the month name, so tm_year 107 and tm_mon 2 give "2007 Mar".
std::string headerDateLine(double wallSeconds) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = static_cast<std::time_t>(wallSeconds);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char line[64];
    std::snprintf(line, sizeof line, "%04d %s %02d %02d:%02d:%02d\n", parts.tm_year + 1900,
                  months[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return line;
}

void writeHeaders(VRELDAQType* pS, VRELDataType* pD) {
    FileHandleManager* files = pS->fileHandleManager;
    // With no file manager there is no file to write, so nothing is written.
    if (files == nullptr) return;
    const std::string date = headerDateLine(vrel::clock::current().wallSeconds());
    const std::string columns = fileHeader(pS, pD, files->getDelimiter(), columnMode(pS));
    // A missing results logger is reported, but the headers are still written; fileData then
    // returns empty rows.
    if (pS->dataLoggerManager == nullptr || pS->dataLoggerManager->getResultsLoggers().empty()) {
        std::cerr << (pS->dataLoggerManager != nullptr ? pS->dataLoggerManager->path() : std::string("Loggers"))
                  << ": no results logger is defined; the data file gets no rows." << std::endl;
    }
    // The batch state at the time of the call decides which file gets the headers.
    if (!pS->batchActive) {
        files->writeHeaderToFlowFile(date);
        files->writeHeaderToFlowFile(columns);
    } else {
        files->writeHeaderToBatchFile(date);
        files->writeHeaderToBatchFile(columns);
    }
}

std::string fileHeader(VRELDAQType* pS, VRELDataType*, std::string delimiter, int mode) {
    const LoggerLists lists = loggerLists(pS);
    // The time column is padded to 25 characters; each logger is named twice, with no suffix and
    // with "_se".
    std::string line = DataLogger::toString(std::string("Time"), kTimeWidth);
    for (const DataLogger* logger : averagedColumns(lists, mode)) {
        line += delimiter + logger->getName("");
        line += delimiter + logger->getName("_se");
    }
    if (pS->peltierDryer != nullptr) line += delimiter + text("PeltierSetT");
    line += delimiter + text("Fit_Flag");
    if (mode == 1) line += delimiter + text("N_Fits_Avg'd");
    line += accessoryHeader(pS, delimiter);
    line += "\n";
    return line;
}

// Whether a results column's average is a measurement. The fitters report a
// concentration that is none (undefined, above the calculators' range, of a
// spectrum that could not be fitted) as not a number, and the derived
// quantities computed from one, or a delta of a concentration held at the
// calculators' floor, are not numbers either; a measured zero or a negative
// value is a number. One such value in the averaging window makes the
// average not a number.
static bool isMeasurement(double average) { return std::isfinite(average); }

std::string fileData(VRELDAQType* pS, VRELDataType*, std::string delimiter, timeStampFormat form, int mode,
                     int nFits) {
    const LoggerLists lists = loggerLists(pS);
    if (lists.results.empty()) return {};
    DataLogger* first = lists.results.front();

    // Gate: a flagged average over one entry of the first results logger. A count below 1 means no
    // recorded-signal average, so there is no row.
    int count = 1;
    double average = 0.0, stdev = 0.0, stdErr = 0.0, ci95 = 0.0, ci99 = 0.0;
    first->getFlaggedAvg(count, average, stdev, stdErr, ci95, ci99, REC_SIG);
    if (count < 1) return {};

    std::string row = DataLogger::toString(getTime(pS, form, first->getNewestTime()), kTimeWidth);
    bool measured = true;
    for (DataLogger* logger : averagedColumns(lists, mode)) {
        // getFlaggedAvg overwrites count with the number it averaged, so count is reset for each
        // column. After the loop it holds the last column's number, which mode 1 prints as
        // N_Fits_Avg'd.
        count = nFits;
        logger->getFlaggedAvg(count, average, stdev, stdErr, ci95, ci99, REC_SIG);
        row += delimiter + number(average);
        row += delimiter + number(stdErr);
        // Only results columns can mark the row; a NaN in a conditions or hardware column does
        // not.
        if (std::find(lists.results.begin(), lists.results.end(), logger) != lists.results.end() &&
            !isMeasurement(average))
            measured = false;
    }
    if (pS->peltierDryer != nullptr) row += delimiter + number(pS->peltierDryer->getTemp());
    // A result that is no measurement marks the whole row, so no reader takes
    // its columns for one.
    row += delimiter + integer(measured ? static_cast<int>(first->getNewestFlag()) : kFitFlagNotMeasured);
    if (mode == 1) row += delimiter + integer(count);
    row += accessoryRow(pS, delimiter);
    row += "\n";
    return row;
}

// The returned row is always in the normal column set and is built even when `write` is false. In
// mode 1 it is a second build, distinct from the file row.
std::string WriteOutputData(VRELDAQType* pS, VRELDataType* pD, bool write, int nFits) {
    const std::string delimiter = delimiterOf(pS);
    const timeStampFormat form = timeForm(pS);
    const std::string fileRow = fileData(pS, pD, delimiter, form, columnMode(pS), nFits);
    if (write && pS->fileHandleManager != nullptr && pS->dataLoggerManager != nullptr) {
        const std::vector<DataLogger*> results = pS->dataLoggerManager->getResultsLoggers();
        // The row is written only when the first results logger reports new data, so a call
        // between new averages writes nothing.
        if (!results.empty() && results.front()->isDataReady()) {
            if (pS->batchActive) {
                pS->fileHandleManager->writeDataToBatchFile(fileRow);
            } else {
                pS->fileHandleManager->writeDataToFlowFile(fileRow);
            }
        }
    }
    return fileData(pS, pD, delimiter, form, 0, nFits);
}

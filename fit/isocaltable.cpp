/*
 * Applies an isotope calibration made of three tables and a stored adjustment. A main table of
 * value columns against concentration must exist and hold at least two rows. An optional fine
 * table (the main file name plus .fine) and an optional user table in the data root use the same
 * row layout. A calibration file holds the reference gas and the adjustment (a factor for the
 * first value column, a shift for each other column); it is read at construction, replaced by a
 * default when missing or unreadable, and rewritten by setCalibration. getiCal looks each column
 * up in the main table, applies the adjustment, then the fine and the user table in that order.
 */
#include "fit/isocaltable.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "core/filewrite.h"
#include "core/instrumentmodels.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/shutdown.h"
#include "platform/paths/paths.h"
#include "platform/system/clock.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A line as shown in a message: without the carriage return of a DOS line end.
vrel::KeywordLine shown(const vrel::KeywordLine& line) {
    vrel::KeywordLine s = line;
    if (!s.text.empty() && s.text.back() == '\r') s.text.pop_back();
    return s;
}

// out keeps its value when the word does not parse or is infinite or not a number, so a refused
// field changes nothing.
bool finiteNumber(const std::string& word, double& out) {
    double value = 0.0;
    if (!vrel::parseDouble(word, value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Local time in the C locale's form `format`; empty for a time of 0 or one
// the C library cannot break down.
std::string localText(std::time_t t, const char* format) {
    if (t == 0) return std::string();
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::string();
    std::ostringstream out;
    // The classic locale keeps day and month names and the number form independent of the
    // process's global locale.
    out.imbue(std::locale::classic());
    out << std::put_time(&local, format);
    return out.str();
}

// asctime's layout, without its line break.
constexpr const char* kAscTimeForm = "%a %b %e %H:%M:%S %Y";

}  // namespace

// Column 0 holds the concentrations and columns 1..nCol the values. A row is kept only when its
// first nCol+1 words are all finite numbers; words beyond those are ignored. A refused row is
// reported and skipped, never fatal.
bool readIsoCalTableFile(const std::string& path, int nCol, isoCalColumns& table) {
    const std::size_t width = static_cast<std::size_t>(nCol) + 1;
    std::vector<std::vector<double>> columns(width);
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        if (line.words.size() < width) {
            vrel::refuseLine(path, shown(line),
                             "a row holds " + std::to_string(width) + " numbers, this one " +
                                 std::to_string(line.words.size()) + " words");
            return;
        }
        std::vector<double> row(width);
        for (std::size_t k = 0; k < width; ++k) {
            if (!finiteNumber(line.words[k], row[k])) {
                vrel::refuseLine(path, shown(line), "field " + std::to_string(k + 1) + " is not a finite number");
                return;
            }
        }
        // linint's bisection needs strictly increasing concentrations, so a row that repeats the
        // previous concentration is refused as well.
        if (!columns[0].empty() && !(row[0] > columns[0].back())) {
            vrel::refuseLine(path, shown(line), "its concentration is not above the row before it");
            return;
        }
        for (std::size_t k = 0; k < width; ++k) columns[k].push_back(row[k]);
    });
    // table is left as it was when the file cannot be opened; a file with no usable row still
    // succeeds, with empty columns.
    if (!opened) return false;
    table.clear();
    for (const auto& c : columns) table.emplace_back(c.data(), static_cast<int>(c.size()));
    return true;
}

// Expects the layout formatIsoCalFile writes: a header line, a line starting with whole seconds,
// then a comment line and nCol values for each of the calibration gas and the adjustment. data
// changes only on success; otherwise why holds the reason.
bool parseIsoCalFile(const std::string& text, int nCol, isoCalFileData& data, std::string& why) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string line;
    std::string word;
    if (!std::getline(in, line)) {
        why = "it is empty";
        return false;
    }
    // Line 2: the time in seconds, then the date, which is only for the reader.
    long long seconds = 0;
    if (!(in >> word)) {
        why = "the time stamp is missing";
        return false;
    }
    // The whole word must parse: "12x" or "1.5" fails, as does a value outside time_t's range.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), seconds);
    if (ec != std::errc() || end != word.data() + word.size() ||
        seconds < static_cast<long long>(std::numeric_limits<std::time_t>::min()) ||
        seconds > static_cast<long long>(std::numeric_limits<std::time_t>::max())) {
        why = "the time stamp \"" + word + "\" is not a whole number of seconds";
        return false;
    }
    std::getline(in, line);

    // Any first word is taken as the start of the comment line, and the rest of that line is
    // discarded; values are read word by word, so they may span lines.
    auto readValues = [&](const char* name, std::vector<double>& values) {
        // The comment line before the values.
        if (!(in >> word)) {
            why = std::string("the ") + name + " is missing";
            return false;
        }
        std::getline(in, line);
        values.assign(static_cast<std::size_t>(nCol), 0.0);
        for (int k = 0; k < nCol; ++k) {
            if (!(in >> word)) {
                why = std::string("the ") + name + " holds " + std::to_string(k) + " of " + std::to_string(nCol) +
                      " values";
                return false;
            }
            if (!finiteNumber(word, values[static_cast<std::size_t>(k)])) {
                why = std::string("value ") + std::to_string(k + 1) + " of the " + name + ", \"" + word +
                      "\", is not a finite number";
                return false;
            }
        }
        return true;
    };
    isoCalFileData read;
    read.calTime = static_cast<std::time_t>(seconds);
    if (!readValues("calibration gas", read.calGas) || !readValues("adjustment", read.calTable)) return false;
    // The reference concentration is later divided by, and the factor multiplies every lookup, so
    // 0 or below is refused; the other columns may hold any finite value.
    if (!(read.calGas[0] > 0.0)) {
        why = "the calibration gas concentration is not above 0";
        return false;
    }
    if (!(read.calTable[0] > 0.0)) {
        why = "the adjustment factor is not above 0";
        return false;
    }
    data = std::move(read);
    return true;
}

// Writes whole seconds then the local date, which the parser skips; every value is followed by a
// space, and the text parses back with parseIsoCalFile for the same nCol.
std::string formatIsoCalFile(const isoCalFileData& data) {
    std::string text = "# Time stamp of last calibration:\n";
    text += std::to_string(static_cast<long long>(data.calTime)) + " " + localText(data.calTime, "%x") + "\n";
    text += "# Cal Gas used: conc, del1..n\n";
    for (double v : data.calGas) text += vrel::formatDouble(v) + " ";
    text += "\n# Adjustment to isoCalTable: fac, shift1..n\n";
    for (double v : data.calTable) text += vrel::formatDouble(v) + " ";
    text += "\n";
    return text;
}

isoCalTable::isoCalTable(std::string iniDirIn, std::string fileNameIn, int nColIn)
    : iniDir(std::move(iniDirIn)), fileName(std::move(fileNameIn)), nCol(nColIn) {
    if (nCol < 1) {
        std::cerr << "isoCalTable needs at least one value column, not " << nCol << "; using 1." << std::endl;
        nCol = 1;
    }
    const std::string mainPath = iniDir + "/" + fileName;
    std::cout << "Load isoCalTable " << mainPath << "  Expecting " << nCol + 1 << " columns." << std::endl;
    if (!readTable_(mainPath, mainTable)) {
        std::cerr << "Cannot open " << mainPath << " to construct isoCalTable" << " SHUTTING DOWN" << std::endl;
        // Without a main table no concentration can be calibrated, so construction ends the
        // program through ShutDown.
        throw vrel::ShutDown(EXIT_FAILURE);
    }
    std::cout << ".... read in " << mainTable[0].size() << " points." << std::endl;
    if (mainTable[0].size() < 2) {
        // Every concentration would lie outside such a table.
        std::cerr << mainPath << " holds fewer than two usable rows to construct isoCalTable" << " SHUTTING DOWN"
                  << std::endl;
        throw vrel::ShutDown(EXIT_FAILURE);
    }

    const std::string finePath = mainPath + ".fine";
    // The fine and user tables are optional: each flag stays true only when its file opens and
    // holds at least one row, and getiCal applies a table only when its flag is set.
    fineTableLoaded = true;
    std::cout << "Load isoCalTable " << finePath << "  Expecting " << nCol + 1 << " columns." << std::endl;
    if (!readTable_(finePath, fineTable)) {
        fineTableLoaded = false;
        std::cout << "  .... Fine Table not found." << std::endl;
    } else {
        std::cout << ".... read in " << fineTable[0].size() << " points." << std::endl;
        if (fineTable[0].size() == 0) {
            fineTableLoaded = false;
            std::cerr << finePath << " holds no usable row; the fine table is not applied." << std::endl;
        }
    }

    const std::string userPath = vrel::paths::dataRoot() + "/calibration.ini";
    userTableLoaded = true;
    std::cout << "Load User Input Calibration Table " << userPath << "  Expecting " << nCol + 1 << " columns."
              << std::endl;
    if (!readTable_(userPath, userTable)) {
        userTableLoaded = false;
        std::cout << "  .... User Table not found." << std::endl;
    } else {
        std::cout << ".... read in " << userTable[0].size() << " points." << std::endl;
        if (userTable[0].size() == 0) {
            userTableLoaded = false;
            std::cerr << userPath << " holds no usable row; the user table is not applied." << std::endl;
        }
    }

    // Runs after nCol is settled, because the default calibration sizes its vectors from nCol.
    readCal_();
}

int isoCalTable::columnsForModel(const std::string& instName) {
    return InstrumentModels::of(instName).isotopeTableColumns;
}

bool isoCalTable::readTable_(const std::string& path, isoCalColumns& table) const {
    return readIsoCalTableFile(path, nCol, table);
}

// Default: reference gas 1000 with zeros for the other columns, factor 1 and zero shifts.
// Calibrating against that same gas leaves the adjustment unchanged (1 x 1000/1000 = 1, shifts 0 +
// 0) but stamps the current time and writes the file.
void isoCalTable::setDefaultCal_() {
    std::vector<double> gas(static_cast<std::size_t>(nCol), 0.0);
    gas[0] = 1000.0;
    calGas = gas;
    calTable_.assign(static_cast<std::size_t>(nCol), 0.0);
    calTable_[0] = 1.0;
    setCalibration(gas);
}

void isoCalTable::readCal_() {
    const std::string path = calFilePath();
    vrel::removeStaleTemporaries(path);
    std::string text;
    std::ifstream probe;
    // A missing or unreadable file, and below one that does not parse, is replaced by the default,
    // which setDefaultCal_ writes back to path.
    if (!vrel::openTextFile(probe, path) || !vrel::readWholeFile(path, text)) {
        std::cout << "No calibration file found:  creating default " << path << std::endl;
        setDefaultCal_();
        return;
    }
    std::cout << "Reading calibration file: " << path << std::endl;
    isoCalFileData data;
    std::string why;
    if (!parseIsoCalFile(text, nCol, data, why)) {
        std::cerr << path << " cannot be read: " << why << "; creating default " << path << std::endl;
        setDefaultCal_();
        return;
    }
    calTime = data.calTime;
    calGas = data.calGas;
    calTable_ = data.calTable;
    std::cout << "Time Stamp = " << static_cast<long long>(calTime) << std::endl;
    std::cout << "Cal Gas: ";
    for (double v : calGas) std::cout << v << " ";
    std::cout << std::endl << "Cal Table: ";
    for (double v : calTable_) std::cout << v << " ";
    std::cout << std::endl;
}

bool isoCalTable::writeCal_() {
    const std::string path = calFilePath();
    std::cout << "Writing Calibration File:  " << path << std::endl;
    isoCalFileData data;
    data.calTime = calTime;
    data.calGas = calGas;
    data.calTable = calTable_;
    if (!vrel::writeFileIfChanged(path, formatIsoCalFile(data))) {
        std::cerr << "Error writing calibration file" << std::endl;
        return false;
    }
    return true;
}

// Bisection for the bracketing rows, then: the first row's value below the
// second row, the last row's value from the second-to-last row on, linear
// interpolation only in between. The calibrations stored with the tables
// were made with this rule.
void isoCalTable::linint(const NRVec<double>& xs, const NRVec<double>& ys, double x, double& result) {
    const int m = xs.size();
    // An empty table gives not a number instead of indexing out of range.
    if (m == 0) {
        result = kNaN;
        return;
    }
    int lo = 0;
    int hi = m - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (xs[mid] <= x) lo = mid; else hi = mid;
    }
    // Example with xs = {0, 10, 20, 30}: x = 5 ends with lo 0, hi 1, hi becomes 0 and the result
    // is ys[0]. x = 25 ends with lo 2, hi 3, lo becomes 3 and the result is ys[3]. x = 15 leaves
    // lo 1, hi 2 and interpolates halfway. An x below xs[0], or not a number, also ends at lo 0.
    if (lo == 0) hi = 0;
    if (hi == m - 1) lo = m - 1;
    if (std::fabs(xs[lo] - xs[0]) < 1e-6) {
        result = ys[lo];
    } else if (std::fabs(xs[hi] - xs[m - 1]) < 1e-6) {
        result = ys[hi];
    } else {
        result = ys[lo] * (xs[hi] - x) / (xs[hi] - xs[lo]) + ys[hi] * (x - xs[lo]) / (xs[hi] - xs[lo]);
    }
}

std::vector<double> isoCalTable::getiCal(double conc) const {
    const NRVec<double>& concs = mainTable[0];
    // The interval is open: a concentration equal to the first or last row, or not a number,
    // counts as outside.
    if (!(conc > concs[0] && conc < concs[concs.size() - 1])) {
        // Not a zero: a zero factor would be logged as a calibrated total of 0.
        std::cout << "Conc " << conc << " outside calibrated table" << std::endl;
        return std::vector<double>(static_cast<std::size_t>(nCol), kNaN);
    }
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(nCol));
    // x1 and x2 are the concentration times the factor after the main table and after the fine
    // table. Both are set while k is 0, so the first value column must come first; the later
    // columns look up their fine and user corrections at these adjusted concentrations.
    double x1 = conc;
    double x2 = conc;
    for (int k = 0; k < nCol; ++k) {
        double v = 0.0;
        linint(mainTable[0], mainTable[k + 1], conc, v);
        // Example: a main value of 1.0 and a stored factor of 0.98 at conc 400 give v 0.98 and x1
        // 392. A fine factor of 1.02 read at 392 makes v 0.9996 and x2 399.84, where the user
        // table is then read.
        if (k == 0) {
            v *= calTable_[0];
            x1 = v * conc;
        } else {
            v += calTable_[k];
        }
        if (fineTableLoaded) {
            double f = 0.0;
            linint(fineTable[0], fineTable[k + 1], x1, f);
            if (k == 0) {
                v *= f;
                x2 = v * conc;
            } else {
                v += f;
            }
        }
        if (userTableLoaded) {
            double u = 0.0;
            linint(userTable[0], userTable[k + 1], fineTableLoaded ? x2 : x1, u);
            if (k == 0) v *= u; else v += u;
        }
        values.push_back(v);
    }
    return values;
}

// Forwards to the table behind an untyped pointer; a null pointer gives an empty vector, unlike
// the nCol not-a-numbers returned for a concentration outside the table.
std::vector<double> isoCalTable::getiCal(void* table, double conc) {
    if (table == nullptr) return {};
    return static_cast<const isoCalTable*>(table)->getiCal(conc);
}

// Every check comes before any change: a size mismatch, a non-finite measured value or a measured
// concentration not above 0 leaves the adjustment and time untouched.
bool isoCalTable::setCalibration(const std::vector<double>& measGas) {
    if (calGas.size() != measGas.size()) {
        std::cerr << "Problem in setCalibration: calGas.size != measGas.size" << std::endl;
        return false;
    }
    if (calTable_.size() != measGas.size()) {
        std::cerr << "Problem in setCalibration: calTable_.size != measGas.size" << std::endl;
        return false;
    }
    for (double v : measGas) {
        if (!std::isfinite(v)) {
            std::cerr << "Problem in setCalibration: a measured value is not a finite number" << std::endl;
            return false;
        }
    }
    if (!(measGas[0] > 0.0)) {
        std::cerr << "Problem in setCalibration: measured concentration " << measGas[0] << " is not above 0"
                  << std::endl;
        return false;
    }
    // Example: factor 1.0, shift 0.5, reference {1000, -10} and measured {980, -9.2} give factor
    // 1000/980 = 1.0204 and shift 0.5 + (-10 + 9.2) = -0.3.
    std::vector<double> updated = calTable_;
    updated[0] = calTable_[0] * calGas[0] / measGas[0];
    for (std::size_t k = 1; k < updated.size(); ++k) updated[k] = calTable_[k] + (calGas[k] - measGas[k]);
    bool usable = updated[0] > 0.0;
    for (double v : updated) usable = usable && std::isfinite(v);
    if (!usable) {
        std::cerr << "Problem in setCalibration: the calibration gas gives no finite, positive adjustment" << std::endl;
        return false;
    }
    calTable_ = std::move(updated);
    // The time is stamped before writing so the file carries it; the new adjustment stays in
    // memory even when the write fails, and the result reports only the write.
    calTime = static_cast<std::time_t>(std::floor(vrel::clock::current().wallSeconds()));
    return writeCal_();
}

// Format 0 gives asctime's layout, 1 the locale's date, any other value an empty string, as does a
// time of 0.
std::string isoCalTable::getCalTimeStr(int format) const {
    if (format == 0) return localText(calTime, kAscTimeForm);
    if (format == 1) return localText(calTime, "%x");
    return std::string();
}

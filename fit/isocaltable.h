// The isotope calibration table: corrects a measured total concentration and
// its isotope delta values as a function of concentration.
//
// A main table of correction values against concentration (required), an
// optional fine table and an optional user table applied after it, and the
// adjustment made by the last calibration with a reference gas, kept in a
// calibration file beside the main table. The lookup gives one value per
// value column: a factor for the total, then one additive shift per delta.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "lines/nrtypes.h"

// The columns of one table file: column 0 the concentrations (strictly
// ascending), columns 1..n the values, all of the same length.
using isoCalColumns = std::vector<NRVec<double>>;

// Reads a table file with n value columns. Empty lines, lines whose first
// character is '#' and lines of white space only are skipped; every other
// line must start with n + 1 numbers (further words are ignored). A line with
// fewer numbers, a word that is not a finite number, or a concentration not
// above the row before it is refused with a message on standard error.
// False, with no message, when the file cannot be opened.
bool readIsoCalTableFile(const std::string& path, int nCol, isoCalColumns& table);

// What the calibration file holds.
struct isoCalFileData {
    std::time_t calTime = 0;
    std::vector<double> calGas;     // conc, del1..n-1
    std::vector<double> calTable;   // fac, shift1..n-1
};

// Reads the text of a calibration file with n values per vector. False, with
// the reason in `why`, when the text is short, a value is not a number, a
// value is not finite, or the concentration or the factor is not above 0.
bool parseIsoCalFile(const std::string& text, int nCol, isoCalFileData& data, std::string& why);
// The six lines of a calibration file. Every number reads back as the same
// double; the date is written in the C locale.
std::string formatIsoCalFile(const isoCalFileData& data);

class isoCalTable {
public:
    // Reads the main table iniDir/fileName, the fine table beside it, the
    // user table in the data folder and the calibration file. A main table
    // that cannot be opened, or that holds fewer than two usable rows, is
    // reported on standard error and throws vrel::ShutDown (failure status).
    isoCalTable(std::string iniDir, std::string fileName, int nCol);

    // The number of value columns of the table an instrument model uses; 0
    // for a model without an isotope calibration table.
    static int columnsForModel(const std::string& instName);

    // The n calibration values at the total concentration conc. Outside the
    // main table (at or beyond its end rows, or not a number) every value is
    // not a number and a message is printed.
    std::vector<double> getiCal(double conc) const;
    // The same on the table passed as context: the logger manager's hook.
    static std::vector<double> getiCal(void* table, double conc);

    // Updates the adjustment from the calibration gas as measured
    // (concentration, then one delta per shift), stamps the time and
    // rewrites the calibration file. Refused, with a message and nothing
    // changed, for a vector of the wrong length, a measured concentration
    // not above 0, a value that is not finite, or an adjustment that would
    // not be finite and positive. False when refused or when the file could
    // not be written (the new adjustment then stays in memory).
    bool setCalibration(const std::vector<double>& measGas);

    void setCalGas(const std::vector<double>& gas) { calGas = gas; }
    std::vector<double> getCalGas() const { return calGas; }

    // The calibration time: format 0 as asctime's text without the line
    // break, format 1 as the "%x" date; empty when never calibrated or for
    // another format. C locale.
    std::string getCalTimeStr(int format) const;

    // Read access for the setup screen and tests.
    int getNCol() const { return nCol; }
    bool isFineTableLoaded() const { return fineTableLoaded; }
    bool isUserTableLoaded() const { return userTableLoaded; }
    const std::vector<double>& getCalTable() const { return calTable_; }
    std::time_t getCalTime() const { return calTime; }
    std::string calFilePath() const { return iniDir + "/" + fileName + ".cal"; }

private:
    bool readTable_(const std::string& path, isoCalColumns& table) const;
    void readCal_();
    bool writeCal_();
    void setDefaultCal_();
    static void linint(const NRVec<double>& xs, const NRVec<double>& ys, double x, double& result);

    std::string iniDir;
    std::string fileName;
    int nCol = 0;
    bool fineTableLoaded = false;
    bool userTableLoaded = false;
    isoCalColumns mainTable;
    isoCalColumns fineTable;
    isoCalColumns userTable;
    std::vector<double> calTable_;
    std::time_t calTime = 0;
    std::vector<double> calGas;
};

// One named quantity of the analyser (a gas concentration, an isotope delta,
// a cell condition, a hardware reading or one fit parameter): raw values are
// averaged in blocks of numToAvg and the block results are kept in a bounded,
// newest-first history, each entry with the data flag of the valve state it
// was measured in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which part of the valve cycle a value was measured in. The fit driver picks
// it once per cycle from the valve sequencer's state, testing bootstrap,
// recorded signal and calibration in that order.
enum dataFlag : std::int32_t {
    NORMAL = 0,     // none of the states below
    CAL = 1,        // calibration; the end of a CAL run raises finishedACal
    BOOTSTRAP = 2,  // the valve state is marked bootstrap
    REC_SIG = 3     // the signal is recorded (measuring)
};

// Units of a logger; the label is what getUnits returns and getName puts into
// column names.
enum dataLoggerUnits : std::int32_t {
    PPM = 0,
    PPB = 1,
    DEL = 2,
    PP_MIL = 3,
    TORR = 4,
    CELSIUS = 5,
    MICROSECONDS = 6,
    SCCM = 7,
    VOLTS = 8,
    GHZ = 9,
    POINTS = 10,
    UNDEF = 11
};

class DataLogger {
public:
    // An empty history of at most `capacity` entries (at least 1), one value
    // per block, no time origin, no name, units UNDEF.
    explicit DataLogger(int capacity);

    // Empties the history and the block in progress. The time origin, the
    // averaging count, the name, the units and the three flags stay.
    void clearLogs();
    // Fixes the time origin: every later value is stored relative to t0.
    void setT0(double t0);
    // A new count drops the block in progress; the same count keeps it.
    // Counts below 1 are taken as 1.
    void setNumToAvg(int n);
    int getNumToAvg() const { return numToAvg_; }

    // Stores one raw value. The first value fixes the time origin unless
    // setT0 came first. A completed block becomes the newest history entry,
    // with the flag and time of the value that completed it; a full history
    // drops its oldest entry.
    void setData(dataFlag flag, double time, double value);

    // Read and clear: the latest setData completed a block.
    bool isDataReady();
    // Read and clear: a run of CAL values has ended since the last call.
    bool finishedACal();

    // The newest entry's average, relative time and flag; 0.0, 0.0 and
    // NORMAL when the history is empty.
    double getNewestData() const;
    double getNewestTime() const;
    dataFlag getNewestFlag() const;

    void setName(std::string name);
    // The column name: name (+ "_" + units label) + suffix, right-aligned in
    // 15 characters; a longer text is returned whole.
    std::string getName(std::string suffix) const;
    void setUnits(std::string word);
    std::string getUnits() const;
    // The units of a keyword, compared upper-cased. A word that matches no
    // keyword is reported on standard error and gives UNDEF.
    static dataLoggerUnits getDataLoggerUnits(std::string word);

    bool getPrintFlag() const { return printFlag_; }
    void setPrintFlag(bool on) { printFlag_ = on; }
    int getHistoryCount() const { return static_cast<int>(count_); }
    int getCapacity() const { return static_cast<int>(capacity_); }

    // Text formatters of the data-file rows; a width above 0 right-aligns the
    // result in that many characters, never cutting it.
    static std::string toString(std::string text, int width);
    static std::string toString(double value, bool scientific, int precision, int width);
    static std::string toString(int value, int width);

    // --- Statistics over the history (none changes it) ---

    // Mean of the newest n averages whatever their flags; n negative or
    // above the history count means all. 0.0 for an empty history or n = 0.
    double getAvg(int n) const;
    // Mean of those of the newest n averages that are numbers (n as in
    // getAvg); not a number when none of them is.
    double getAvgOfNumbers(int n) const;
    // Statistics of the newest run of `flag` within the newest n entries
    // (n negative or above the count: all). n comes back as the run length.
    void getFlaggedAvg(int& n, double& average, double& stdev, double& stdErr, double& ci95, double& ci99,
                       dataFlag flag);
    // As getFlaggedAvg, with a diagnostic line on standard output; a CAL run
    // of 11 or more entries with a spread is refined by three passes that
    // keep the window's CAL entries within three standard errors.
    void getFlaggedAvg3sigma(int& n, double& average, double& stdev, double& stdErr, double& ci95, double& ci99,
                             dataFlag flag);
    // Block statistics of a list: mean; standard deviation (divisor n) and
    // standard error, both 0 for two values or fewer.
    static double getAvg(const std::vector<double>& values);
    static double getStdev(const std::vector<double>& values);
    static double getSE(const std::vector<double>& values);

    // Series, newest first, over the newest run of `flag`; the oldest stored
    // entry never takes part. An empty history gives the single value 0.0.
    std::vector<double> getData(dataFlag flag, int n) const;
    std::vector<double> getTime(dataFlag flag, bool relative, int n) const;
    // Moving and running averages over getData(flag, 1000).
    std::vector<double> getMovingAvgData(int window, dataFlag flag) const;
    std::vector<double> getRunningAvgData(dataFlag flag) const;

private:
    struct Entry {
        double time;
        double avg;
        double stdev;
        double se;
        dataFlag flag;
    };

    // Entry i of the history, 0 the newest. The entries live in a ring that
    // grows to the capacity once and is then overwritten in place, so a full
    // history stores a value without allocating.
    const Entry& entry(std::size_t i) const {
        std::size_t k = oldest_ + count_ - 1 - i;
        if (k >= ring_.size()) k -= ring_.size();
        return ring_[k];
    }
    void push_(const Entry& e);
    // The entries getData and getTime walk: their indices, newest first.
    template <typename Visit>
    void walkSeries_(dataFlag flag, int n, Visit visit) const;
    static std::vector<double> getRelativeTime_(std::vector<double> times);
    // Average and spread of the newest run of the flag; the shared first
    // steps of both flagged statistics.
    void flaggedRun_(int& window, int& count, double& average, double& stdErr, double& ci95, double& ci99,
                     dataFlag flag);

    std::size_t capacity_;
    std::vector<Entry> ring_;
    std::size_t oldest_ = 0;  // ring index of the oldest entry
    std::size_t count_ = 0;   // historyCount
    int numToAvg_ = 1;
    std::string name_;
    dataLoggerUnits units_ = UNDEF;
    std::vector<double> rawValues_;
    bool inCal_ = false;
    bool calFinished_ = false;
    bool t0Set_ = false;
    double lastFlaggedStdev_ = 0.0;
    double t0_ = 0.0;
    bool dataReady_ = false;
    bool printFlag_ = false;
};

/*
 * Keeps the history of one measured quantity. setData collects raw values into a block of numToAvg
 * values. Each completed block's mean, deviation and standard error go through push_ into a ring,
 * with the time of the block's last value relative to t0 and its flag; entry(i) reads the ring
 * back newest first. setData raises dataReady_ and calFinished_, and reading them clears them. The
 * statistics and series only read the ring. flaggedRun_ is the shared core of both flagged
 * averages and leaves its deviation in lastFlaggedStdev_ for them.
 */
#include "logging/datalogger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/keywordfile.h"

namespace {

constexpr double kZ95 = 1.95996;  // two-sided 95 % quantile of the normal distribution
constexpr double kZ99 = 2.57583;  // two-sided 99 % quantile
// getName right-aligns column names in this width; a longer name is not cut.
constexpr int kNameWidth = 15;
constexpr int kSeriesLimit = 1000;  // values of the averaged series
constexpr int kMaxPrecision = 500;  // digits after the point the formatter writes at most

// Pairs a keyword with its units; several keywords may give the same units, as PP_MIL and PP-MIL
// do.
struct UnitsWord {
    const char* keyword;
    dataLoggerUnits units;
};

// In the order the keywords are tried.
constexpr UnitsWord kUnitsWords[] = {
    {"PPM", PPM},         {"PPB", PPB},       {"DEL", DEL},     {"PP_MIL", PP_MIL},
    {"PP-MIL", PP_MIL},   {"TORR", TORR},     {"CELSIUS", CELSIUS}, {"MICROSECONDS", MICROSECONDS},
    {"SCCM", SCCM},       {"VOLTS", VOLTS},   {"V", VOLTS},     {"GHZ", GHZ},
    {"POINTS", POINTS},   {"UNDEF", UNDEF},   {"U", UNDEF},
};

// Inserts spaces in front of the text. A width of 0 or below, or a text already as long as the
// width, returns the text unchanged, so nothing is ever cut. Example: "7" in width 4 gives "   7".
std::string padLeft(std::string text, int width) {
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

double sumOf(const std::vector<double>& values) {
    double sum = 0.0;
    for (double x : values) sum += x;
    return sum;
}

// The callers divide this sum by n for the deviation, or take its root and divide by n for the
// standard error.
double squaredDeviations(const std::vector<double>& values, double mean) {
    double s = 0.0;
    for (double x : values) s += (x - mean) * (x - mean);
    return s;
}

}  // namespace

// A capacity below 1 is raised to 1, so the ring always has room for the newest entry; rawValues_
// gets room for the default block of one value.
DataLogger::DataLogger(int capacity) : capacity_(static_cast<std::size_t>(std::max(capacity, 1))) {
    rawValues_.reserve(1);
}

void DataLogger::clearLogs() {
    ring_.clear();  // keeps the storage: refilling allocates nothing
    oldest_ = 0;
    count_ = 0;
    rawValues_.clear();
}

void DataLogger::setT0(double t0) {
    t0_ = t0;
    t0Set_ = true;
}

void DataLogger::setNumToAvg(int n) {
    n = std::max(n, 1);
    if (n == numToAvg_) return;
    numToAvg_ = n;
    rawValues_.clear();
    // Reserving n makes the pushes of a block allocate nothing.
    rawValues_.reserve(static_cast<std::size_t>(n));
}

// Ring invariant: while count_ < capacity_, oldest_ is 0 and ring_ holds the entries oldest first.
// Once it is full, ring_.size() equals capacity_ and oldest_ is the slot the next entry
// overwrites.
void DataLogger::push_(const Entry& e) {
    if (count_ < capacity_) {
        // Still filling: the ring is the history in time order from index 0.
        if (ring_.size() == ring_.capacity()) {
            // Storage doubles from 16, capped at the capacity: a capacity of 1000 is reserved as
            // 16, 32, ..., 512 and then 1000, never more. Storage that clearLogs kept is reused
            // without reserving again.
            ring_.reserve(std::min(capacity_, std::max<std::size_t>(16, 2 * ring_.size())));
        }
        ring_.push_back(e);
        ++count_;
    } else {
        ring_[oldest_] = e;  // the newest replaces the oldest
        if (++oldest_ == ring_.size()) oldest_ = 0;
    }
}

void DataLogger::setData(dataFlag flag, double time, double value) {
    // Without setT0, the very first value's time becomes the origin, so that value is stored at
    // relative time 0.
    if (!t0Set_) {
        t0_ = time;
        t0Set_ = true;
    }
    const double relative = time - t0_;

    // A CAL run ends at the first value of another flag. This is tracked per raw value, not per
    // block, and stays raised until finishedACal reads it.
    if (flag != CAL && inCal_) calFinished_ = true;
    inCal_ = (flag == CAL);

    rawValues_.push_back(value);
    // Example: numToAvg 3 and values 1, 2, 3 give avg 2, stdev sqrt(2/3) ≈ 0.816 and se sqrt(2)/3
    // ≈ 0.471, stored at the third value's time.
    if (rawValues_.size() == static_cast<std::size_t>(numToAvg_)) {
        const Entry e{relative, getAvg(rawValues_), getStdev(rawValues_), getSE(rawValues_), flag};
        rawValues_.clear();
        dataReady_ = true;
        push_(e);
    } else {
        // Cleared by every value that completes no block, so isDataReady reports only a block
        // finished by the latest setData.
        dataReady_ = false;
    }
}

bool DataLogger::isDataReady() { return std::exchange(dataReady_, false); }

bool DataLogger::finishedACal() { return std::exchange(calFinished_, false); }

double DataLogger::getNewestData() const { return count_ == 0 ? 0.0 : entry(0).avg; }

double DataLogger::getNewestTime() const { return count_ == 0 ? 0.0 : entry(0).time; }

dataFlag DataLogger::getNewestFlag() const { return count_ == 0 ? NORMAL : entry(0).flag; }

void DataLogger::setName(std::string name) { name_ = std::move(name); }

std::string DataLogger::getName(std::string suffix) const {
    const std::string label = getUnits();
    // Example: name "CH4", units PPM and suffix "" give "CH4_ppm" after 8 spaces; units without a
    // label, such as VOLTS, give "CH4" alone.
    std::string text = label.empty() ? name_ + suffix : name_ + "_" + label + suffix;
    return padLeft(std::move(text), kNameWidth);
}

void DataLogger::setUnits(std::string word) { units_ = getDataLoggerUnits(std::move(word)); }

std::string DataLogger::getUnits() const {
    // PP_MIL, SCCM, VOLTS, POINTS and UNDEF fall to the default and have no label.
    switch (units_) {
    case PPM: return "ppm";
    case PPB: return "ppb";
    case DEL: return "del";
    case TORR: return "torr";
    case CELSIUS: return "C";
    case MICROSECONDS: return "us";
    case GHZ: return "ghz";
    default: return "";
    }
}

dataLoggerUnits DataLogger::getDataLoggerUnits(std::string word) {
    const std::string upper = vrel::upperCase(std::move(word));
    // Linear search in table order; the first exact match wins.
    for (const UnitsWord& u : kUnitsWords) {
        if (upper == u.keyword) return u.units;
    }
    std::cerr << "Error in getDataLoggerUnits():" << upper << std::endl;
    return UNDEF;  // no label, like the other units without one
}

std::string DataLogger::toString(std::string text, int width) { return padLeft(std::move(text), width); }

std::string DataLogger::toString(double value, bool scientific, int precision, int width) {
    // The digits of the C library's e and f conversions, in the C locale
    // whatever the user's locale is.
    if (precision <= 0) precision = 6;
    // The buffer has 400 characters beyond the requested digits. That holds the up to 309 integer
    // digits of the largest double in fixed notation, plus sign and point. Example: 3.14159,
    // fixed, precision 2, width 8 gives "    3.14".
    precision = std::min(precision, kMaxPrecision);
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    const auto format = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    // If to_chars reports no room, the digits are empty and padLeft returns width spaces.
    buffer.resize(result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buffer.data()) : 0);
    return padLeft(std::move(buffer), width);
}

std::string DataLogger::toString(int value, int width) { return padLeft(std::to_string(value), width); }

// --- Statistics ---

double DataLogger::getAvg(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    return sumOf(values) / static_cast<double>(values.size());
}

double DataLogger::getStdev(const std::vector<double>& values) {
    const std::size_t n = values.size();
    // Fewer than three values give no spread, so a block of one or two reports 0.
    if (n <= 2) return 0.0;
    return std::sqrt(squaredDeviations(values, getAvg(values)) / static_cast<double>(n));
}

double DataLogger::getSE(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n <= 2) return 0.0;
    // sqrt(sum of squares)/n equals the deviation divided by sqrt(n).
    return std::sqrt(squaredDeviations(values, getAvg(values))) / static_cast<double>(n);
}

double DataLogger::getAvg(int n) const {
    if (count_ == 0) return 0.0;
    // A not-a-number average makes this result not a number, unlike getAvgOfNumbers.
    std::size_t k = (n < 0 || static_cast<std::size_t>(n) > count_) ? count_ : static_cast<std::size_t>(n);
    if (k == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) sum += entry(i).avg;
    return sum / static_cast<double>(k);
}

double DataLogger::getAvgOfNumbers(int n) const {
    const std::size_t k = (n < 0 || static_cast<std::size_t>(n) > count_) ? count_ : static_cast<std::size_t>(n);
    double sum = 0.0;
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const double v = entry(i).avg;
        // Example: newest averages 1, NaN, 3 give 2. An empty history or n = 0 gives not a number.
        if (std::isnan(v)) continue;
        sum += v;
        ++numbers;
    }
    return numbers == 0 ? std::nan("") : sum / static_cast<double>(numbers);
}

void DataLogger::flaggedRun_(int& window, int& count, double& average, double& stdErr, double& ci95,
                             double& ci99, dataFlag flag) {
    // All outputs are zeroed first, so a missing run or a single entry leaves them at 0. window is
    // written back clamped, and getFlaggedAvg3sigma takes it as its window.
    average = stdErr = ci95 = ci99 = 0.0;
    if (window < 0 || static_cast<std::size_t>(window) > count_) window = static_cast<int>(count_);
    const std::size_t w = static_cast<std::size_t>(window);

    // The run: entries of other flags before it are skipped, the first
    // entry of another flag after it ends it.
    std::size_t first = 0;
    while (first < w && entry(first).flag != flag) ++first;
    std::size_t last = first;
    double sum = 0.0;
    while (last < w && entry(last).flag == flag) sum += entry(last++).avg;
    // Example: window 6 with flags, newest first, NORMAL NORMAL CAL CAL CAL NORMAL and flag CAL
    // gives first 2, last 5 and count 3.
    count = static_cast<int>(last - first);
    // A count of 0 leaves lastFlaggedStdev_ from an earlier call, which is why both callers test
    // the count before using it.
    if (count == 0) return;

    average = sum / count;
    // With one entry, its value is the average; stdErr and both intervals stay 0.
    if (count == 1) {
        lastFlaggedStdev_ = 0.0;
        return;
    }
    double s = 0.0;
    for (std::size_t i = first; i < last; ++i) s += (entry(i).avg - average) * (entry(i).avg - average);
    lastFlaggedStdev_ = std::sqrt(s / count);
    stdErr = std::sqrt(s) / count;
    ci95 = kZ95 * stdErr;
    ci99 = kZ99 * stdErr;
}

void DataLogger::getFlaggedAvg(int& n, double& average, double& stdev, double& stdErr, double& ci95, double& ci99,
                               dataFlag flag) {
    int count = 0;
    flaggedRun_(n, count, average, stdErr, ci95, ci99, flag);
    n = count;
    stdev = count == 0 ? 0.0 : lastFlaggedStdev_;
}

void DataLogger::getFlaggedAvg3sigma(int& n, double& average, double& stdev, double& stdErr, double& ci95,
                                     double& ci99, dataFlag flag) {
    int count = 0;
    flaggedRun_(n, count, average, stdErr, ci95, ci99, flag);
    // n now holds the window as flaggedRun_ clamped it.
    const std::size_t window = static_cast<std::size_t>(n);
    if (count == 0) {
        n = 0;
        stdev = 0.0;
        return;
    }
    std::cout << " avg=  " << average << "  stdev=  " << lastFlaggedStdev_ << std::endl;

    // Each pass scans every CAL entry of the window, not only the run. It re-centres on the
    // previous average with a threshold of three standard errors, not deviations. Example: average
    // 10 and stdErr 0.5 keep CAL values strictly between 8.5 and 11.5.
    if (flag == CAL && count > 10 && stdErr > 0.0) {
        for (int pass = 0; pass < 3; ++pass) {
            const double centre = average;
            const double threshold = 3.0 * stdErr;
            auto kept = [&](const Entry& e) { return e.flag == CAL && std::fabs(e.avg - centre) < threshold; };
            double sum = 0.0;
            std::size_t k = 0;
            for (std::size_t i = 0; i < window; ++i) {
                if (kept(entry(i))) {
                    sum += entry(i).avg;
                    ++k;
                }
            }
            if (k == 0) {
                // Nothing within the threshold (the previous pass left no
                // spread): no mean to take.
                std::cout << "cycle= " << pass << "  cnt=  " << 0 << " avg=  " << 0 << " stdev= " << 0 << std::endl;
                n = 0;
                average = stdev = stdErr = ci95 = ci99 = 0.0;
                lastFlaggedStdev_ = 0.0;
                return;
            }
            average = sum / static_cast<double>(k);
            double s = 0.0;
            for (std::size_t i = 0; i < window; ++i) {
                if (kept(entry(i))) s += (entry(i).avg - average) * (entry(i).avg - average);
            }
            lastFlaggedStdev_ = std::sqrt(s / static_cast<double>(k));
            stdErr = std::sqrt(s) / static_cast<double>(k);
            ci95 = kZ95 * stdErr;
            ci99 = kZ99 * stdErr;
            std::cout << "cycle= " << pass << "  cnt=  " << k << " avg=  " << average << " stdev= "
                      << lastFlaggedStdev_ << std::endl;
        }
    }
    // n returns the run length from flaggedRun_, even when a pass kept a different number of
    // entries.
    n = count;
    stdev = lastFlaggedStdev_;
}

template <typename Visit>
void DataLogger::walkSeries_(dataFlag flag, int n, Visit visit) const {
    // An n below 1 still takes one entry.
    const std::size_t limit = static_cast<std::size_t>(std::max(n, 1));
    std::size_t taken = 0;
    bool started = false;
    // The oldest stored entry is never part of a series.
    for (std::size_t i = 0; i + 1 < count_ && taken < limit; ++i) {
        // Leading entries of other flags are skipped; the first one after the run ends the walk.
        // Example: 5 entries flagged, newest first, CAL CAL NORMAL CAL CAL, with flag CAL and n
        // 10, take entries 0 and 1 only. A one-entry history gives nothing.
        if (entry(i).flag == flag) {
            started = true;
            visit(entry(i));
            ++taken;
        } else if (started) {
            break;
        }
    }
}

std::vector<double> DataLogger::getData(dataFlag flag, int n) const {
    // Only an empty history gives {0.0}; a history without a run of the flag gives an empty
    // vector.
    if (count_ == 0) return {0.0};
    std::vector<double> out;
    walkSeries_(flag, n, [&](const Entry& e) { out.push_back(e.avg); });
    return out;
}

std::vector<double> DataLogger::getTime(dataFlag flag, bool relative, int n) const {
    if (count_ == 0) return {0.0};
    std::vector<double> out;
    walkSeries_(flag, n, [&](const Entry& e) { out.push_back(e.time); });
    return relative ? getRelativeTime_(std::move(out)) : out;
}

std::vector<double> DataLogger::getRelativeTime_(std::vector<double> times) {
    if (times.empty()) return times;
    // The origin is the oldest time of the series, which comes last: times 30, 20, 10 become 20,
    // 10, 0.
    const double origin = times.back();
    for (double& t : times) t -= origin;
    return times;
}

std::vector<double> DataLogger::getMovingAvgData(int window, dataFlag flag) const {
    std::vector<double> c = getData(flag, kSeriesLimit);
    // An empty run returns empty, and an empty history arrives as {0.0} and comes back as {0.0}.
    if (c.empty()) return c;
    std::reverse(c.begin(), c.end());  // oldest first
    const std::size_t w = static_cast<std::size_t>(std::max(window, 1));
    std::vector<double> m(c.size());
    m[0] = c[0];
    for (std::size_t k = 1; k < c.size(); ++k) {
        // Each value is the mean of itself and up to window - 1 older values; the oldest values
        // average what exists. Example: window 3 and values 1, 2, 3, 4 (oldest first) give 1, 1.5,
        // 2, 3, returned newest first.
        const std::size_t from = k + 1 >= w ? k + 1 - w : 0;
        double sum = 0.0;
        for (std::size_t j = from; j <= k; ++j) sum += c[j];
        m[k] = sum / static_cast<double>(k - from + 1);
    }
    std::reverse(m.begin(), m.end());
    return m;
}

std::vector<double> DataLogger::getRunningAvgData(dataFlag flag) const {
    std::vector<double> d = getData(flag, kSeriesLimit);
    // Element i is the mean of d[i] and every older value: one pass from the
    // oldest end with a running sum.
    double sum = 0.0;
    // k-- > 0 still reaches index 0 and does nothing for an empty vector. Example: 4, 3, 2, 1
    // (newest first) become 2.5, 2, 1.5, 1.
    for (std::size_t k = d.size(); k-- > 0;) {
        sum += d[k];
        d[k] = sum / static_cast<double>(d.size() - k);
    }
    return d;
}

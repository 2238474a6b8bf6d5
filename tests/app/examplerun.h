// Helpers of the end-to-end tests of the example instruments: the columns
// of a comma-separated data file, the fraction of light a simulation model
// absorbs at the end of its fit window, and what the far end of a serial
// pseudo-terminal has received.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/vreltypes.h"
#include "lines/spectraabstractclass.h"
#include "tests/app/scratchconfig.h"

namespace examplerun {

namespace fs = std::filesystem;

// A data file: its column names (trimmed) and every row after the two
// header lines, the time stamp column read as 0; the time stamps' text
// (trimmed) is kept beside the rows.
struct DataRows {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> stamps;

    int column(const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        ADD_FAILURE() << "no column " << name;
        return -1;
    }
    double value(std::size_t row, const std::string& name) const {
        const int c = column(name);
        return c < 0 || row >= rows.size() || static_cast<std::size_t>(c) >= rows[row].size() ? std::nan("")
                                                                                              : rows[row][c];
    }
    // The values of a column over the rows [first, last) with the given
    // Fit_Flag.
    std::vector<double> flagged(const std::string& name, int flag, std::size_t first = 0,
                                std::size_t last = SIZE_MAX) const {
        std::vector<double> v;
        for (std::size_t r = first; r < rows.size() && r < last; ++r)
            if (value(r, "Fit_Flag") == flag) v.push_back(value(r, name));
        return v;
    }
};

// A cell's number as the program writes it (decimal point, whatever the
// locale the test runs in); 0 when the cell holds none.
inline double number(const std::string& cell) {
    const char* first = cell.data();
    const char* last = first + cell.size();
    while (first != last && *first == ' ') ++first;
    if (first != last && *first == '+') ++first;
    double v = 0.0;
    std::from_chars(first, last, v);
    return v;
}

inline DataRows readDataFile(const fs::path& path) {
    DataRows f;
    std::istringstream in(scratchconfig::readText(path));
    std::string line;
    std::getline(in, line);  // date
    std::getline(in, line);
    std::istringstream names(line);
    for (std::string cell; std::getline(names, cell, ',');)
        f.names.push_back(std::regex_replace(cell, std::regex("^ +| +$"), ""));
    while (std::getline(in, line)) {
        if (line.empty() || line.find(',') == std::string::npos) continue;
        std::istringstream cells(line);
        std::vector<double> row;
        std::string cell;
        std::getline(cells, cell, ',');
        f.stamps.push_back(std::regex_replace(cell, std::regex("^ +| +$"), ""));
        row.push_back(0.0);
        while (std::getline(cells, cell, ',')) row.push_back(number(cell));
        f.rows.push_back(row);
    }
    return f;
}

inline double mean(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return v.empty() ? std::nan("") : s / static_cast<double>(v.size());
}

// The fraction of light the simulated gas absorbs at the last point of the
// fit window of a laser: the ring-down correction's h, by which a line model
// reports low.
inline double absorbedAtWindowEnd(const VRELDAQType& d, std::size_t laser) {
    SpectraAbstractClass* m = d.simulationModels.at(laser);
    int first = 0, count = 0;
    m->getFitWindow(first, count, 0);
    const std::vector<double>& c = d.axisCoefficients.at(laser);
    const int i = first + count - 1;
    const double li = std::log(static_cast<double>(i));
    const double x = c[0] + c[1] * i + c[2] * i / li + c[3] * li / i + c[4] / i;
    return 1.0 - m->f(x, i) / m->baseline_f(x, i);
}

// Every regular file under a folder whose name ends with the suffix.
inline std::vector<fs::path> filesEndingWith(const fs::path& root, const std::string& suffix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(e.path());
    }
    return found;
}

// A pseudo-terminal whose far end the program opens as its serial port; the
// near end is read without blocking.
class SerialListener {
public:
    SerialListener() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~SerialListener() {
        if (master_ >= 0) ::close(master_);
    }
    SerialListener(const SerialListener&) = delete;
    SerialListener& operator=(const SerialListener&) = delete;
    const std::string& port() const { return slave_; }
    // What arrived since the last call.
    std::string drain() {
        std::string text;
        char buf[4096];
        for (ssize_t n; master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
        return text;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace examplerun

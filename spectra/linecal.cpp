// The line model's calibration file: per line the line-strength factor (LSF),
// the three AC coefficients, the calibration-gas concentration and the time
// of the last calibration.
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/numparse.h"
#include "spectra/spectrafile.h"
#include "spectra/spectrat.h"

template <>
bool SpectraT<peak>::readCalData_() {
    const std::string& path = calibrationPath;
    return vrel::spectrafile::forEachLine(path, [&](const vrel::KeywordLine& line) {
        if (line.key != "PEAK") return;
        const auto& w = line.words;
        if (w.size() < 8) {
            vrel::spectrafile::refuse(path, line,
                                      "\"PEAK\" takes 7 fields, the line has " + std::to_string(w.size() - 1));
            return;
        }
        int index = 0;
        double v[5];  // LSF, AC0, AC1, AC2, reference concentration
        std::int64_t time = 0;
        if (!vrel::spectrafile::wholeField(w[1], index)) {
            vrel::spectrafile::refuse(path, line, "field 1 is not a whole number");
            return;
        }
        for (int k = 0; k < 5; ++k) {
            if (!vrel::spectrafile::numberField(w[2 + k], v[k])) {
                vrel::spectrafile::refuse(path, line, "field " + std::to_string(2 + k) + " is not a number");
                return;
            }
        }
        if (!vrel::spectrafile::timeField(w[7], time)) {
            vrel::spectrafile::refuse(path, line, "field 7 is not a time in whole seconds");
            return;
        }
        // The strength factor divides the concentration: one that is not
        // above zero would report a negative or endless one. The assembly
        // decides what becomes of the line (setPeaks_).
        if (!(v[0] > 0.0) || !std::isfinite(v[0])) {
            vrel::spectrafile::refuse(path, line,
                                      "line-strength factor " + vrel::formatDouble(v[0]) + " is not above 0");
            refusedFactors_.emplace_back(lineCalLSF.size(), line.number);
            v[0] = 1.0;
        }
        lineCalLSF.push_back(v[0]);
        lineCalAC.push_back({v[1], v[2], v[3]});
        lineCalConcs.push_back(v[4]);
        lineCalTimes.push_back(time);
    });
}

template <>
void SpectraT<peak>::writeCalData() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "#\tIDX LSF AC0  AC1  AC2\tREF[PPM]\tDATE\n";
    out << "#" << std::string(54, '-') << "\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const peak* p = elements[i];
        out << "PEAK\t" << i << " " << p->getLSFudge() << " ";
        if (i < lineCalAC.size()) {
            for (double ac : lineCalAC[i]) out << ac << " ";
        }
        const std::int64_t t = p->getCalTime();
        out << " " << p->getCalConc() << " " << t << " (" << vrel::spectrafile::localDateText(t) << ")\n";
    }
    // Written to a temporary file and renamed over the old one; a failure is
    // reported there and leaves the old file as it was.
    vrel::writeFileIfChanged(calibrationPath, out.str());
}

template <>
std::map<std::string, std::string> SpectraT<peak>::getCalTime(int form) {
    std::map<std::string, std::string> result;
    for (const peak* p : elements) {
        if (p->wantConc()) result[p->getDesc()] = p->getLocalCalTimeStr(form);
    }
    return result;
}

template <>
std::map<std::string, double> SpectraT<peak>::getCalConc() {
    std::map<std::string, double> result;
    for (const peak* p : elements) {
        if (p->wantConc()) result[p->getDesc()] = p->getCalConc();
    }
    return result;
}

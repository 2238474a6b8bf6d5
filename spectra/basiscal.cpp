// The basis model's calibration file: per fitted basis its scale, the
// calibration-gas concentration and the time of the last calibration.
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
bool SpectraT<basis>::readCalData_() {
    const std::string& path = calibrationPath;
    return vrel::spectrafile::forEachLine(path, [&](const vrel::KeywordLine& line) {
        const auto& w = line.words;
        if (w.size() < 4) {
            vrel::spectrafile::refuse(path, line,
                                      "a basis line takes a name and 3 fields, the line has " +
                                          std::to_string(w.size() - 1));
            return;
        }
        double scale = 0.0, ref = 0.0;
        std::int64_t time = 0;
        if (!vrel::spectrafile::numberField(w[1], scale)) {
            vrel::spectrafile::refuse(path, line, "field 1 is not a number");
            return;
        }
        // The scale multiplies the concentration: one that is not above 0
        // would report 0 or a negative concentration.
        if (!(scale > 0.0)) {
            vrel::spectrafile::refuse(path, line, "scale " + vrel::formatDouble(scale) + " is not above 0");
            return;
        }
        if (!vrel::spectrafile::numberField(w[2], ref)) {
            vrel::spectrafile::refuse(path, line, "field 2 is not a number");
            return;
        }
        if (!vrel::spectrafile::timeField(w[3], time)) {
            vrel::spectrafile::refuse(path, line, "field 3 is not a time in whole seconds");
            return;
        }
        // The name keeps its case; a later line of the same name wins.
        basisCalScales[w[0]] = scale;
        basisCalConcs[w[0]] = ref;
        basisCalTimes[w[0]] = time;
    });
}

template <>
void SpectraT<basis>::writeCalData() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "#NAME\tLSF\tREF[PPM]\tDATE\n";
    out << "#" << std::string(54, '-') << "\n";
    for (const basis* b : elements) {
        // A name that begins with "#" would make the line a comment, and the
        // next read would lose the calibration: a blank before it keeps the
        // line a basis line (the reader takes its first word as the name).
        if (!b->name.empty() && b->name[0] == '#') out << ' ';
        // A basis that has no scale (not a number) keeps the 0 that stands
        // for none in the file.
        out << b->name << "\t" << (std::isnan(b->scale) ? 0.0 : b->scale) << "\t" << b->refConc << "\t" << b->calTime << "\t"
            << vrel::spectrafile::localDateText(b->calTime) << "\n";
    }
    // Written to a temporary file and renamed over the old one; a failure is
    // reported there and leaves the old file as it was.
    vrel::writeFileIfChanged(calibrationPath, out.str());
}

template <>
std::map<std::string, std::string> SpectraT<basis>::getCalTime(int form) {
    std::map<std::string, std::string> result;
    for (const basis* b : elements) result[b->name] = b->getLocalCalTimeStr(form);
    return result;
}

template <>
std::map<std::string, double> SpectraT<basis>::getCalConc() {
    std::map<std::string, double> result;
    for (const basis* b : elements) result[b->name] = b->refConc;
    return result;
}

// Reading of the basis definition file of the basis model.
#include <limits>

#include "spectra/spectrafile.h"
#include "spectra/spectrat.h"

namespace {

using vrel::KeywordLine;
using vrel::spectrafile::numberField;
using vrel::spectrafile::wholeField;

// A point number read as a real and truncated toward zero.
bool pointField(const std::string& word, int& out) {
    // Truncation is done by the cast after the range test, so "12.9" gives 12 and "-3.7" gives -3.
    double v = 0.0;
    if (!numberField(word, v)) return false;
    // The bounds lie one past each int limit, so any value whose truncated part fits an int
    // passes. 2147483647.9 becomes the int maximum, while 3e9 is refused and out keeps the value
    // it had.
    if (v <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        v >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0)
        return false;
    out = static_cast<int>(v);
    return true;
}

// A basis-function file name stays inside the basis folder: not absolute,
// no ".." part.
bool staysInFolder(const std::string& name) {
    // An empty name and one that begins with "/" are refused at once. Otherwise the loop splits
    // the name at each "/" and checks every part in turn.
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a part that is exactly ".." is refused. "sub/../x" fails at its second part, while
        // "a..b" and "sub//x" (an empty part) pass.
        if (part == "..") return false;
        if (end == std::string::npos) return true;
        // Steps past the slash so the next find starts in the next part. The last part has no
        // slash after it and ends the loop with true.
        start = end + 1;
    }
}

// A folder or file name as written, without the carriage return of a line
// that ended in one.
std::string pathWord(std::string word) {
    while (!word.empty() && word.back() == '\r') word.pop_back();
    // Only trailing carriage returns are dropped; blanks and every other character stay as
    // written.
    return word;
}

}  // namespace

template <>
std::vector<bool> SpectraT<basis>::strToFitFlags_(std::string word) {
    // Each flag is true when its code occurs anywhere in the word, case-sensitive and in any
    // order. "AmSt" gives {true, false, true}, while "am" gives all false.
    return {word.find("Am") != std::string::npos, word.find("Sh") != std::string::npos,
            word.find("St") != std::string::npos};
}

template <>
bool SpectraT<basis>::readInitData_() {
    const std::string& path = definitionPath;
    // Every refusal below names the definition file and returns before any member is touched, so a
    // refused line leaves the model as the earlier lines made it.
    auto refuse = [&path](const KeywordLine& line, const std::string& why) {
        vrel::spectrafile::refuse(path, line, why);
    };
    // Every keyword with the number of fields it takes after itself.
    static const std::map<std::string, std::size_t> fieldCounts = {
        {"TWO_FIT", 1},  {"FIT_WINDOW_0", 2}, {"FIT_WINDOW_1", 2},   {"BASELINE", 9},       {"FREQ2PTS", 5},
        {"CELSIUS", 1},  {"TORR", 1},         {"TAU", 1},            {"DAQ_TIME", 1},       {"BASIS_DIR", 1},
        {"BASIS", 15},   {"TIE_C13_TO_C12", 1}, {"TIE_H2O_TO_C12", 1}};

    return vrel::spectrafile::forEachLine(path, [&](const KeywordLine& line) {
        // Keys are matched exactly, so a line whose key is not listed, including a differently
        // cased one, is skipped without a message.
        const auto known = fieldCounts.find(line.key);
        if (known == fieldCounts.end()) return;  // not a keyword of this file
        const std::string& key = line.key;
        const auto& w = line.words;
        // words[0] is the keyword itself. A BASIS line therefore needs 16 words and its file is
        // w[15]; words beyond the count are ignored.
        if (w.size() < known->second + 1) {
            refuse(line, "\"" + key + "\" takes " + std::to_string(known->second) + " fields, the line has " +
                             std::to_string(w.size() - 1));
            return;
        }
        // Reads the listed fields in order into consecutive slots of out. The first field that is
        // not a number is refused and ends the read, leaving out partly filled, so every caller
        // returns without storing anything.
        auto numbersAt = [&](std::initializer_list<std::size_t> fields, double* out) {
            std::size_t k = 0;
            for (std::size_t field : fields) {
                if (!numberField(w[field], out[k++])) {
                    refuse(line, "field " + std::to_string(field) + " is not a number");
                    return false;
                }
            }
            return true;
        };

        if (key == "TWO_FIT") {
            // Only the exact words TRUE and YES set the flag. Any other word leaves it as it was,
            // so no later line turns it back off.
            if (w[1] == "TRUE" || w[1] == "YES") twoFitFlag = true;
        } else if (key == "FIT_WINDOW_0" || key == "FIT_WINDOW_1") {
            int first = 0, count = 0;
            // Both fields are read before either is stored, so a bad count keeps the window's
            // earlier values. A later line with the same key replaces them.
            if (!pointField(w[1], first) || !pointField(w[2], count)) {
                refuse(line, "the fit window needs two point numbers");
                return;
            }
            (key == "FIT_WINDOW_0" ? fitWindow0First : fitWindow1First) = first;
            (key == "FIT_WINDOW_0" ? fitWindow0Length : fitWindow1Length) = count;
        } else if (key == "BASELINE") {
            int kind = 0;
            double c[4];
            if (!wholeField(w[1], kind)) {
                refuse(line, "field 1 is not a whole number");
                return;
            }
            if (!numbersAt({2, 3, 4, 5}, c)) return;
            baselineKind = kind;
            // The coefficients and the four T/t flags of fields 6 to 9 are appended, not replaced.
            // Each further BASELINE line adds four more of each, while the kind keeps the last
            // line's value.
            baselineCoefficients.insert(baselineCoefficients.end(), c, c + 4);
            for (std::size_t k = 6; k < 10; ++k) baselineFitFlags0.push_back(w[k] == "T" || w[k] == "t");
        } else if (key == "FREQ2PTS") {
            double c[5];
            if (!numbersAt({1, 2, 3, 4, 5}, c)) return;
            // These are appended in the same way, so two FREQ2PTS lines give ten coefficients.
            freq2ptsCoefficients.insert(freq2ptsCoefficients.end(), c, c + 5);
        } else if (key == "CELSIUS" || key == "TORR" || key == "TAU" || key == "DAQ_TIME") {
            double v = 0.0;
            if (!numbersAt({1}, &v)) return;
            (key == "CELSIUS" ? celsius : key == "TORR" ? torr : key == "TAU" ? tau : daqTime) = v;
        } else if (key == "BASIS_DIR") {
            basisDir_ = pathWord(w[1]);
        } else if (key == "TIE_C13_TO_C12" || key == "TIE_H2O_TO_C12") {
            int unused = 0;
            // The field is checked and then dropped, so these lines change nothing in the model.
            if (!wholeField(w[1], unused)) refuse(line, "field 1 is not a whole number");
        } else {  // "BASIS"
            int unused = 0, tieMode = 0;
            if (!wholeField(w[1], unused)) {
                refuse(line, "field 1 is not a whole number");
                return;
            }
            double v[8];  // fields 4 to 8, then 11 to 13
            // v[0] to v[4] come from fields 4 to 8 and v[5] to v[7] from fields 11 to 13. Fields 9
            // and 10 are read as words: the fit-flag text and the tie mode.
            if (!numbersAt({4, 5, 6, 7, 8, 11, 12, 13}, v)) return;
            if (!wholeField(w[10], tieMode)) {
                refuse(line, "field 10 is not a whole number");
                return;
            }
            // The negated test also refuses a NaN, which compares false.
            if (!(v[5] > 0.0)) {
                refuse(line, "the time step at the reference ring-down time (field 11) must be above 0");
                return;
            }
            const std::string file = pathWord(w[15]);
            if (!staysInFolder(file)) {
                refuse(line, "the basis-function file \"" + file + "\" must lie inside the basis folder");
                return;
            }
            // Every check comes before this point. A refused line therefore adds nothing, and the
            // vectors pushed below (names, second names, tie modes, report flags) keep one entry
            // per accepted BASIS line, in file order.
            const std::string& name = w[2];
            basisNames.push_back(name);
            basisSecondNames.push_back(w[3]);
            // The maps are keyed by name, so a second line with the same name replaces the first
            // line's values there while the vectors gain a second entry.
            basisAmplitudes[name] = v[0];
            basisShifts[name] = v[1];
            basisStretches[name] = v[2];
            basisCentres[name] = v[3];
            basisRanges[name] = v[4];
            basisFitFlagText[name] = w[9];
            basisTieModes.push_back(tieMode);
            basisT1[name] = v[5];
            basisT0[name] = v[6];
            basisConcFactors[name] = v[7];
            // Only Y or y marks the basis for reporting.
            elementReportFlags.push_back(w[14] == "Y" || w[14] == "y");
            basisFiles[name] = file;
        }
    });
}

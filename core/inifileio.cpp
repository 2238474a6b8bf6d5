#include "core/inifileio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/shutdown.h"
#include "core/vreltypes.h"
#include "core/vrelutils.h"
#include "platform/system/clock.h"

void DefaultSetup(VRELDAQType* daq, VRELDataType* data) {
    for (int c = 0; c < kAIChannels; ++c) {
        daq->aiRange[c] = 1;
        daq->aiCgtBit7[c] = 0;
        daq->aiCgtBit10[c] = 0;
    }
    daq->acquisitionMode = 0;
    daq->serialOutputEnabled = 0;
    daq->stayInOS = 1;
    daq->timerBusy = 0;
    daq->cycleSpectra = 0;

    daq->startTime = VRELclock();
    // The refresh and the file rotation count intervals on the monotonic clock.
    daq->lastDisplayUpdate = vrel::clock::current().monotonicSeconds();
    daq->fileOpenTime = daq->lastDisplayUpdate;

    daq->scansToCoadd = 100;
    daq->timerInterval = 80;
    daq->simulationTimeBudget = 800;
    daq->aoSpan = 5;
    daq->aoRange[0] = 0;
    daq->aoRange[1] = 0;
    daq->laserOffVoltage = 0.0;
    daq->rampStart = 0;
    for (int c = 0; c < kAIChannels; ++c) daq->aiGain[c] = 1;
    daq->batchActive = false;

    daq->dacPointsPerScan = kScanLength;
    daq->spectraPerScan = 1;
    daq->dacRate = 1250000.0;
    daq->rampEnd = static_cast<int>(0.9 * daq->dacPointsPerScan / daq->spectraPerScan);
    daq->AI_SpectrumScanLength = kScanLength;
    daq->aiSampleRate = 1250000.0;
    daq->NSparse = 16;

    daq->playbackAverageCount = 1;
    for (auto* region : {&daq->region1Start, &daq->region1Length, &daq->region2Start, &daq->region2Length,
                         &daq->region3Start, &daq->region3Length, &daq->region4Start, &daq->region4Length}) {
        region->assign(kLasers, 0);
    }
    daq->ringDownControl = 10.0;

    data->dac1Samples.assign(kSpectrumCapacity, 0);
    data->dac2Samples.assign(kSpectrumCapacity, 0);
    data->detectorBackground = 0.0;
    data->auxSums.assign(kAIChannels, 0.0);
    data->auxCounts.assign(kAIChannels, 0);

    for (auto* perLaser : {&data->frequencyAxis, &data->baselineCurve, &data->fitCurve,
                           &data->baselineEstimateCurve, &data->peakEstimateCurve, &data->simulatedSpectra,
                           &data->measuredSpectra, &data->detectorSpectra, &data->ringDownCurves,
                           &data->ringDownFitParams}) {
        perLaser->assign(kLasers, std::vector<double>(kSpectrumCapacity, 0.0));
    }
    data->coaddSums.assign(kLasers, std::vector<std::int64_t>(kSpectrumCapacity, 0));
    data->ringDownSums.assign(kLasers, std::vector<std::int32_t>(kSpectrumCapacity, 0));
    data->ringDownCounts.assign(kLasers, std::vector<int>(kRingDownCountCapacity, 0));
    daq->axisCoefficients.assign(kLasers, std::vector<double>(6, 0.0));

    data->dacWaveform.assign(kSpectrumCapacity, 0);
    data->laserSelect.assign(kSpectrumCapacity, 0);
    data->ringDownAmplitude.assign(kLasers, 0.0);
    data->ringDownOffset.assign(kLasers, 0.0);
    data->ringDownTime.assign(kLasers, -1.0);
    data->avgRingDownTime.assign(kLasers, -1.0);
    data->tauGA.assign(kLasers, -1.0);
    daq->ringDownMinSnr.assign(kLasers, 0);
    data->ringDownStartPoint.assign(kLasers, 0.0);

    daq->rampStartVoltage.assign(kLasers, 0.0);
    daq->rampEndVoltage.assign(kLasers, 0.0);
    data->ringDownWork.assign(kRingDownCountCapacity, 0.0);
}

namespace {

// fgets_sc that also counts the lines of the file it passes (comment lines
// included), so that a value line can be named by its line number, and that
// counts what an over-long line loses (0 for a line that fits).
bool nextValueLine(char* buf, int size, std::FILE* file, int& lineNumber, std::size_t& cut) {
    cut = 0;
    if (size <= 0) return false;
    buf[0] = '\0';
    for (;;) {
        if (std::fgets(buf, size, file) == nullptr) {
            buf[0] = '\0';
            return false;
        }
        ++lineNumber;
        const std::size_t len = std::strlen(buf);
        cut = 0;
        if (len > 0 && buf[len - 1] != '\n') {
            // Over-long line: its value stands at the start; drop the rest so
            // that it cannot be taken for the following value line.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') ++cut;
        }
        if (buf[0] == '#' || (buf[0] == '/' && buf[1] == '/')) continue;
        return true;
    }
}

using Field = std::variant<int*, double*>;

constexpr int kLineBuffer = 200;
// How much of a refused line its message shows.
constexpr std::size_t kShownText = 60;

// The line as it stands in the file, without its line end, cut short for a message.
std::string shownText(const char* line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > kShownText) text = text.substr(0, kShownText) + "...";
    return text;
}

// What a value line gave its field.
struct Scanned {
    bool taken = false;       // the field holds the line's number
    std::string unused;       // what followed the number inside the first word
    bool outOfRange = false;  // an integer too large for its field
    bool notFinite = false;   // "inf" or "nan": no setting is either
};

// The value stands at the start of the line: white space is skipped and the
// longest number of the field's kind ("%d" or "%lf") is taken, as the C
// library's scan would take it ("1.0" gives the integer 1, "1.25MHz" the
// number 1.25). The rest of the first word is handed back so that it can be
// reported; the words after it are comment.
Scanned scanField(const char* line, const Field& field) {
    Scanned result;
    const std::vector<std::string> words = vrel::splitWords(line);
    if (words.empty()) return result;
    const std::string& word = words[0];
    std::size_t used = 0;
    if (auto* i = std::get_if<int*>(&field)) {
        int value = 0;
        used = vrel::scanIntLength(word, value, &result.outOfRange);
        if (used == 0) return result;
        **i = value;
    } else {
        double value = 0.0;
        used = vrel::scanDoubleLength(word, value);
        if (used == 0) return result;
        // The scan takes "inf" and "nan" as numbers; a voltage, a rate or an
        // axis coefficient is never either.
        if (!std::isfinite(value)) {
            result.notFinite = true;
            return result;
        }
        *std::get<double*>(field) = value;
    }
    result.taken = true;
    result.unused = word.substr(used);
    return result;
}

std::string valueText(const Field& field) {
    if (auto* i = std::get_if<int*>(&field)) return std::to_string(**i);
    return vrel::formatDouble(*std::get<double*>(field));
}

// The least value a field may take: counts, periods, rates and point
// indices cannot be negative, and some of them not zero either.
using Least = std::map<std::size_t, double>;  // by value line, 1-based

double fieldValue(const Field& field) {
    if (auto* i = std::get_if<int*>(&field)) return **i;
    return *std::get<double*>(field);
}

void setFieldValue(const Field& field, double value) {
    if (auto* i = std::get_if<int*>(&field)) {
        **i = static_cast<int>(value);
    } else {
        *std::get<double*>(field) = value;
    }
}

// The most a field may take, and what the field is: a value beyond it is no
// setting of any instrument (a voltage beyond the D/A's 10 V, a point index
// beyond the scan, a frequency axis of more than 1e6 GHz).
struct Bound {
    double value;
    const char* what;
    operator double() const { return value; }
};
using Most = std::map<std::size_t, Bound>;  // by value line, 1-based

// Value lines (1-based) whose value the measurement rests on: a spectrum
// region, a sample rate, a gain, an axis coefficient. The field's default in
// place of a refused value would change every concentration of the run, so
// such a refusal ends the start-up once the files are read.
using Needed = std::set<std::size_t>;

// Reads one positional file into its fields. Returns false when the file
// could not be opened. `afterLine` applies a line's own rule once the line's
// value has been taken. A line that does not hold the value its place calls
// for is reported with its line number and leaves its field as it was; value
// lines past `allowedLines` are reported, as they mean that a line too many
// has shifted the values. A value below its line's least value in `least`
// is refused with the line and leaves the field as it was. A refused value
// of a line in `needed` is counted in `refusedNeeded`.
template <class AfterLine>
bool readPositional(const std::string& path, const std::vector<Field>& fields, std::size_t allowedLines,
                    const Least& least, const Most& most, const Needed& needed, int& refusedNeeded,
                    AfterLine afterLine, std::vector<int>* lineOfField = nullptr) {
    std::error_code ec;
    std::FILE* file = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::cerr << "Can't open " << path << std::endl;
        // Every value the measurement rests on would be a default.
        if (!needed.empty()) {
            std::cerr << path << ": the measurement cannot go on without this file." << std::endl;
            ++refusedNeeded;
        }
        return false;
    }
    std::cout << "Reading " << path << std::endl;
    char line[kLineBuffer];
    int lineNumber = 0;
    std::size_t cut = 0;
    std::size_t read = 0;
    for (std::size_t n = 0; n < fields.size(); ++n) {
        if (!nextValueLine(line, kLineBuffer, file, lineNumber, cut)) break;
        ++read;
        if (lineOfField != nullptr && n < lineOfField->size()) (*lineOfField)[n] = lineNumber;
        if (cut > 0) {
            std::cerr << path << " line " << lineNumber << " is longer than " << kLineBuffer - 1
                      << " characters: " << cut << " characters at its end are not used." << std::endl;
        }
        const double before = fieldValue(fields[n]);
        const Scanned scanned = scanField(line, fields[n]);
        const auto leastValue = least.find(n + 1);
        const bool isNeeded = needed.count(n + 1) != 0;
        // What becomes of a refused value: the field keeps what it held, or,
        // where the measurement rests on it, the start-up ends.
        const std::string fallback =
            isNeeded ? "the measurement cannot go on without it" : "it stays " + vrel::formatDouble(before);
        if (scanned.taken && leastValue != least.end() && !(fieldValue(fields[n]) >= leastValue->second)) {
            std::cerr << path << " line " << lineNumber << " \"" << shownText(line) << "\" refused: value " << n + 1
                      << " of " << fields.size() << " is " << valueText(fields[n]) << ", below "
                      << vrel::formatDouble(leastValue->second) << "; " << fallback << "." << std::endl;
            setFieldValue(fields[n], before);
            if (isNeeded) ++refusedNeeded;
            continue;
        }
        const auto mostValue = most.find(n + 1);
        if (scanned.taken && mostValue != most.end() && !(fieldValue(fields[n]) <= mostValue->second)) {
            std::cerr << path << " line " << lineNumber << " \"" << shownText(line) << "\" refused: value " << n + 1
                      << " of " << fields.size() << " is " << valueText(fields[n]) << ", above "
                      << vrel::formatDouble(mostValue->second) << ", more than " << mostValue->second.what
                      << " can be; " << fallback << "." << std::endl;
            setFieldValue(fields[n], before);
            if (isNeeded) ++refusedNeeded;
            continue;
        }
        if (!scanned.taken) {
            std::cerr << path << " line " << lineNumber << " \"" << shownText(line) << "\" refused: value " << n + 1
                      << " of " << fields.size() << " must be "
                      << (std::holds_alternative<int*>(fields[n])
                              ? (scanned.outOfRange ? "an integer that an int holds" : "an integer")
                              : (scanned.notFinite ? "a finite number" : "a number"))
                      << "; " << fallback << "." << std::endl;
            if (isNeeded) ++refusedNeeded;
            continue;
        }
        if (!scanned.unused.empty()) {
            std::cerr << path << " line " << lineNumber << " \"" << shownText(line) << "\": value " << n + 1 << " of "
                      << fields.size() << " read as " << valueText(fields[n]) << "; \"" << shownText(scanned.unused.c_str())
                      << "\" after it is not used." << std::endl;
        }
        afterLine(static_cast<int>(n) + 1);
    }
    if (read < fields.size()) {
        // A file cut short: the values it lost would be defaults in place of
        // the file's own.
        std::vector<std::size_t> lost;
        for (std::size_t line = read + 1; line <= fields.size(); ++line)
            if (needed.count(line) != 0) lost.push_back(line);
        std::cerr << path << " holds " << read << " of " << fields.size() << " value lines; ";
        if (lost.empty()) {
            std::cerr << "the remaining values keep their defaults." << std::endl;
        } else {
            std::cerr << (lost.size() == 1 ? "value " : "values ") << lost.front();
            if (lost.size() > 1) std::cerr << " to " << lost.back();
            std::cerr << ", which the measurement rests on, " << (lost.size() == 1 ? "is" : "are")
                      << " missing: the measurement cannot go on without " << (lost.size() == 1 ? "it." : "them.")
                      << std::endl;
            ++refusedNeeded;
        }
    } else {
        for (std::size_t extra = read + 1; nextValueLine(line, kLineBuffer, file, lineNumber, cut); ++extra) {
            if (extra > allowedLines) {
                std::cerr << path << " line " << lineNumber << " holds more value lines than the " << allowedLines
                          << " read; the rest of the file is not used." << std::endl;
                break;
            }
        }
    }
    if (std::ferror(file)) std::cerr << "Error reading " << path << "." << std::endl;
    std::fclose(file);
    return true;
}

}  // namespace

bool fgets_sc(char* buf, int size, std::FILE* file) {
    int lineNumber = 0;
    std::size_t cut = 0;
    return nextValueLine(buf, size, file, lineNumber, cut);
}

void LoadSettings(VRELDAQType* daq, std::string dir, std::string hardwareFile, std::string settingsFile,
                  std::string spectrumFile, AxisSource* axisSource, int lasers) {
    const bool twoLasers = lasers != 1;
    const std::string settingsPath = dir + "/" + settingsFile;
    const std::string spectrumPath = dir + "/" + spectrumFile;
    const std::string hardwarePath = dir + "/" + hardwareFile;

    // Settings file: 39 value lines.
    int notUsedInt = 0;
    double notUsedDouble = 0.0;
    std::vector<Field> settings = {
        &daq->acquisitionMode, &daq->fitEnabled, &daq->stayInOS, &daq->ringDownGroupScans, &notUsedInt,
        &daq->timerInterval, &daq->simulationTimeBudget, &daq->laserOffVoltage,
        &daq->rampStartVoltage[0], &daq->rampEndVoltage[0], &daq->rampStartVoltage[1], &daq->rampEndVoltage[1],
        &daq->aoSpan, &daq->rampStart, &daq->rampEnd, &daq->dacPointsPerScan, &daq->dacRate,
        &daq->spectraPerScan, &daq->AI_SpectrumScanLength, &daq->aiSampleRate, &daq->NSparse};
    for (int c = 0; c < kAIChannels; ++c) settings.emplace_back(&daq->aiGain[c]);
    for (int c = 0; c < kAIChannels; ++c) settings.emplace_back(&daq->aiRangeSelect[c]);
    settings.emplace_back(&notUsedDouble);
    settings.emplace_back(&notUsedDouble);

    // Not below: scans per ring-down group; the timer and the simulation's
    // time budget (ms); ramp indices; points per scan, rates (Hz), spectra per
    // scan, samples per scan and samples per point.
    const Least settingsLeast = {{4, 0},  {6, 1},  {7, 0},  {8, -10}, {9, -10}, {10, -10}, {11, -10}, {12, -10},
                                 {14, 0}, {15, 0}, {16, 1}, {17, 1}, {18, 1},  {19, 1},  {20, 1},   {21, 1}};
    // What the measurement rests on: the run mode and the fit switch, the
    // ring-down grouping, the laser ramps, the ramp start, the spectra per
    // scan, the sample rate, the samples per point and every channel's gain
    // and range. Not: the exit switch, the timer and the simulation's time
    // budget, the laser-off level, the output span (its own message), and
    // what the acquisition set-up forces or derives (ramp end, D/A points
    // and rate, A/D scan length).
    // Laser 1's ramp only where a second laser sweeps.
    Needed settingsNeeded = {1, 2, 4, 9, 10, 14, 18, 20, 21};
    if (twoLasers) settingsNeeded.insert({11, 12});
    for (std::size_t line = 22; line <= 37; ++line) settingsNeeded.insert(line);
    // The laser levels are D/A voltages (at most 10 V either way); a ramp
    // start lies inside the scan, a spectrum point holds at most the whole
    // scan, and a scan holds at most 32 spectra.
    const Bound volts{10.0, "a D/A level"};
    const Bound scanPoint{static_cast<double>(kScanLength), "a sample of the scan"};
    const Most settingsMost = {{8, volts},  {9, volts},  {10, volts},
                               {11, volts}, {12, volts}, {14, scanPoint},
                               {18, {32.0, "the spectra of one scan"}}, {21, {static_cast<double>(kScanLength), "the samples of one point"}}};
    int refusedSettings = 0;
    readPositional(settingsPath, settings, settings.size(), settingsLeast, settingsMost, settingsNeeded,
                   refusedSettings, [daq](int line) {
        if (line == 1 && daq->acquisitionMode >= 2) {
            daq->playbackAverageCount = daq->acquisitionMode - 1;
            daq->acquisitionMode = 2;
        } else if (line == 13) {
            // 1 and 2 are the range codes' old spellings of 5 V and 10 V; the
            // ramp and output conversions take aoSpan as volts, so store volts.
            if (daq->aoSpan == 5 || daq->aoSpan == 1) {
                daq->aoRange[0] = 0;
                daq->aoSpan = 5;
            } else if (daq->aoSpan == 10 || daq->aoSpan == 2) {
                daq->aoRange[0] = 1;
                daq->aoSpan = 10;
            } else {
                std::cerr << daq->aoSpan << " is a bad AO Gain/Span in settings.ini." << " Valid values are 5 and 10."
                          << std::endl;
            }
        }
    });

    // Spectrum file: 19 value lines (two more may follow and are not used).
    std::vector<Field> spectrum;
    for (int laser = 0; laser < kLasers; ++laser) {
        for (auto* region : {&daq->region1Start, &daq->region1Length, &daq->region2Start, &daq->region2Length,
                             &daq->region3Start, &daq->region3Length, &daq->region4Start, &daq->region4Length}) {
            spectrum.emplace_back(&(*region)[laser]);
        }
    }
    spectrum.emplace_back(&daq->boxcarBandwidth);
    spectrum.emplace_back(&daq->ringDownMinSnr[0]);
    spectrum.emplace_back(&daq->ringDownMinSnr[1]);
    // Region starts and lengths are points and counts of points; the
    // ring-down acceptance factors are not negative either.
    Least spectrumLeast;
    for (std::size_t line = 1; line <= 16; ++line) spectrumLeast[line] = 0;
    spectrumLeast[18] = spectrumLeast[19] = 0;
    // Every value of the file: a region left at 0 measures no zero level,
    // no baseline and no smoothed window; the bandwidth sets the smoothing
    // and the acceptance factors the ring-down times.
    // Laser 1's regions and acceptance factor only where a second laser sweeps.
    Needed spectrumNeeded;
    for (std::size_t line = 1; line <= 19; ++line)
        if (twoLasers || ((line < 9 || line > 16) && line != 19)) spectrumNeeded.insert(line);
    // A region is points of the spectrum: no start or length beyond the scan.
    Most spectrumMost;
    for (std::size_t line = 1; line <= 16; ++line) spectrumMost[line] = {static_cast<double>(kScanLength), "a point of the scan"};
    int refusedSpectrum = 0;
    readPositional(spectrumPath, spectrum, spectrum.size() + 2, spectrumLeast, spectrumMost, spectrumNeeded,
                   refusedSpectrum, [](int) {});

    // Hardware file: 15 value lines.
    std::vector<Field> hardware = {&notUsedInt, &daq->serialOutputEnabled, &daq->ringDownControl};
    for (int laser = 0; laser < kLasers; ++laser) {
        for (int k = 0; k < 6; ++k) hardware.emplace_back(&daq->axisCoefficients[laser][k]);
    }
    // Axis coefficients and the signed ring-down control may be negative.
    std::vector<int> hardwareLines(hardware.size(), 0);
    // The ring-down control and the axis coefficients; not the serial switch.
    // Laser 1's axis only where a second laser sweeps.
    Needed hardwareNeeded;
    for (std::size_t line = 3; line <= (twoLasers ? 15u : 9u); ++line) hardwareNeeded.insert(line);
    // The ring-down control is a time in microseconds (a fixed ring-down time
    // or the reference of the basis smoothing); an axis coefficient gives
    // GHz: no cavity holds its light for a second, and no laser sweeps a
    // million GHz.
    Least hardwareLeast = {{3, -1e6}};
    Most hardwareMost = {{3, {1e6, "a ring-down time in microseconds"}}};
    for (std::size_t line = 4; line <= 15; ++line) {
        hardwareLeast[line] = -1e6;
        hardwareMost[line] = {1e6, "a frequency-axis coefficient in GHz"};
    }
    int refusedHardware = 0;
    if (readPositional(hardwarePath, hardware, hardware.size(), hardwareLeast, hardwareMost, hardwareNeeded,
                       refusedHardware, [](int) {}, &hardwareLines)) {
        if (axisSource != nullptr) {
            axisSource->path = hardwarePath;
            for (int laser = 0; laser < kLasers; ++laser)
                for (int k = 0; k < 6; ++k) axisSource->lines[laser][k] = hardwareLines[3 + 6 * laser + k];
        }
        for (int k = 0; k < 6; ++k) daq->axisReference[k] = daq->axisCoefficients[0][k];
        daq->axisHistoryLength = 30;
        daq->axisRecalibrated = false;
        daq->lockUpdateCount = 0;
        std::deque<double>* histories[5] = {&daq->axisHistory0, &daq->axisHistory1, &daq->axisHistory2,
                                            &daq->axisHistory3, &daq->axisHistory4};
        for (int k = 0; k < 5; ++k) histories[k]->assign(30, daq->axisCoefficients[0][k]);
    }
    bool stop = false;
    for (const auto& [path, refused] : {std::pair{settingsPath, refusedSettings}, std::pair{spectrumPath, refusedSpectrum},
                                        std::pair{hardwarePath, refusedHardware}}) {
        if (refused == 0) continue;
        std::cerr << path << ": the measurement cannot go on with a value of this file refused or missing. SHUTTING DOWN"
                  << std::endl;
        stop = true;
    }
    if (stop) throw vrel::ShutDown(EXIT_FAILURE);
}

namespace {

// A frequency for a message: six significant digits.
std::string ghz(double value) { return vrel::formatSignificant(value, 6); }

}  // namespace

double axisAt(const std::vector<double>& c, int i) {
    if (i < 2 || c.size() < 5) return 0.0;
    const double x = i;
    const double lnx = std::log(x);
    return c[0] + c[1] * x + c[2] * x / lnx + c[3] * lnx / x + c[4] / x;
}

bool checkFrequencyAxes(const VRELDAQType* daq, const AxisSource& source, int lasers) {
    if (source.path.empty() || daq->NSparse < 1) return true;
    // The spectrum points whose samples all lie on the tuning ramp; below
    // point 2 the axis is not defined.
    const int first = std::max(2, (daq->rampStart + daq->NSparse - 1) / daq->NSparse);
    const int last = std::min(daq->spectrumPoints - 1, (daq->rampEnd + 1) / daq->NSparse - 1);
    bool good = true;
    for (int laser = 0; laser < std::min(lasers, kLasers); ++laser) {
        if (static_cast<std::size_t>(laser) >= daq->axisCoefficients.size()) break;
        const std::vector<double>& c = daq->axisCoefficients[static_cast<std::size_t>(laser)];
        if (c.size() < 5) continue;
        int sign = 0;
        int turn = -1;  // the point after which the axis stops running the way it ran
        for (int i = first; i < last && turn < 0; ++i) {
            const double step = axisAt(c, i + 1) - axisAt(c, i);
            const int s = step > 0.0 ? 1 : (step < 0.0 ? -1 : 0);  // 0 also for a step that is not a number
            if (s == 0 || (sign != 0 && s != sign)) turn = i;
            sign = s;
        }
        if (turn < 0) continue;
        good = false;
        const int* line = source.lines[laser];
        std::cerr << source.path;
        // A short file leaves coefficients at their defaults: say so.
        if (line[0] > 0 && line[4] > 0) std::cerr << " lines " << line[0] << " to " << line[4];
        else std::cerr << " (not every coefficient is in the file)";
        std::cerr << " (laser " << laser << " axis coefficients";
        for (int k = 0; k < 5; ++k) std::cerr << (k == 0 ? " " : ", ") << vrel::formatDouble(c[static_cast<std::size_t>(k)]);
        std::cerr << "): the frequency axis does not run one way over the sweep (points " << first << " to " << last
                  << "): from point " << turn << " to " << turn + 1 << " it goes from " << ghz(axisAt(c, turn))
                  << " to " << ghz(axisAt(c, turn + 1)) << " GHz, ";
        if (turn > first) std::cerr << "after " << ghz(axisAt(c, turn - 1)) << " GHz at point " << turn - 1 << ", ";
        std::cerr << "so two points of the sweep stand at one frequency. The axis is used as written." << std::endl;
    }
    return good;
}

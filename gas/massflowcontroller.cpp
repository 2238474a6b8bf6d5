/*
 * Reads the dilution file into hardware settings and a table of TARGET rows. Each call of
 * updateController then steps the output voltage toward the selected row's target and sends it to
 * one RMM416 channel. The flow estimate (sampleFlow, n2Flow) is recomputed from the voltage after
 * each step and by getDilutionFactor, and getSamplePPM and getDilutionFactor read it through
 * estSamplePPM. The TARGET rows live in five parallel vectors that readData_ fills together and
 * writeData writes back, with the selection kept in targetSelected.
 */
#include "gas/massflowcontroller.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "io/multirmm416.h"

namespace {

// Gives the file word for a range code, the inverse of the RMM416_RANGE parsing in readData_; any
// other code gives null, and writeData then leaves the line out.
const char* rangeName(int code) {
    switch (code) {
        case 0: return "BIP5";
        case 1: return "BIP10";
        case 2: return "UNI10";
        default: return nullptr;
    }
}

}  // namespace

massFlowController::massFlowController(MultiRMM416* rmmIn, std::string dirIn, std::string fileNameIn)
    : rmm(rmmIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    // init runs first so that values read from the file, such as V0, override its defaults;
    // output_ then puts the resulting voltage on the channel at once.
    init();
    readData_();
    if (rmm == nullptr) std::cerr << "Dilution controller: no RMM416 boards; the dilution output is not driven." << std::endl;
    output_();
}

// Sets the voltage limits and both voltages to 2.75 V and starts the step timer, so the first
// updateController call waits one interval D before it steps.
void massFlowController::init() {
    activeDilution = true;
    minVoltage = 0;
    maxVoltage = 5;
    initialVoltage = voltage = 2.75;
    dampingFactor = 0.2;
    stepTimer.start();
}

// Keys it does not know are skipped without a message; a known key with a bad value is refused and
// leaves the earlier value in place. After a successful read, each key that never appeared is
// reported along with the value kept.
void massFlowController::readData_() {
    const std::string path = dir + "/" + fileName;
    bool seenStages = false, seenSample = false, seenAir = false, seenK = false, seenConst = false, seenCard = false,
         seenChannel = false, seenRange = false;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& w = line.words;
        const std::string& key = line.key;
        auto number = [&](std::size_t i, double& x) {
            if (w.size() <= i || !vrel::parseDouble(w[i], x) || !std::isfinite(x)) {
                refuse("a value is missing or not a number");
                return false;
            }
            return true;
        };
        auto whole = [&](std::size_t i, int& n) {
            if (w.size() <= i || !vrel::parseInt(w[i], n)) {
                refuse("a value is missing or not a whole number");
                return false;
            }
            return true;
        };
        int n = 0;
        double x = 0.0;
        if (key == "RMM416_NUMBER") {
            if (!whole(1, n)) return;
            if (!MultiRMM416::validBoard(n)) return refuse("the card number must be 0 to 7");
            cardNumber = n;
            seenCard = true;
        } else if (key == "RMM416_CHANNEL") {
            if (!whole(1, n)) return;
            if (!MultiRMM416::validChannel(n)) return refuse("the channel must be 0 to 3");
            channel = n;
            seenChannel = true;
        } else if (key == "RMM416_RANGE") {
            if (w.size() < 2) return refuse("no range");
            // An unknown range word is dropped without a message and is later reported as missing.
            if (w[1] == "BIP5") rangeCode = 0;
            else if (w[1] == "BIP10") rangeCode = 1;
            else if (w[1] == "UNI10") rangeCode = 2;
            else return;
            seenRange = true;
        } else if (key == "NUM_STAGES") {
            if (!whole(1, n)) return;
            numStages = n;
            seenStages = true;
        } else if (key == "MAX_ISOTOPE_FLOW") {
            if (!number(1, x)) return;
            maxIsotopeFlow = x;
            seenSample = true;
        } else if (key == "MAX_AIR_FLOW") {
            if (!number(1, x)) return;
            maxAirFlow = x;
            seenAir = true;
        } else if (key == "V0") {
            // V0 sets both the voltage to start from and the value that constMassFlow and
            // resetFlowController return to.
            if (!number(1, x)) return;
            initialVoltage = voltage = x;
        } else if (key == "DAMPING_FACTOR") {
            if (!number(1, x)) return;
            dampingFactor = x;
        } else if (key == "CONST_MASS_FLOW") {
            if (w.size() < 2) return refuse("no value");
            const std::string word = vrel::upperCase(w[1]);
            // Only Y or TRUE, in any case, turn it on; every other word turns it off.
            constMassFlow = word == "Y" || word == "TRUE";
            seenConst = true;
        } else if (key == "K_FACTOR") {
            if (!number(1, x)) return;
            if (!(x > 0.0)) return refuse("the K-factor must be above 0");
            kFactor = x;
            seenK = true;
        } else if (key == "TARGET") {
            // A row reads TARGET ppm range mark func A B C D, for example TARGET 10 0.5 Y 0 0.5 5
            // 0.01 30. Nothing is appended until every field has parsed, so the five target
            // vectors keep the same length.
            double ppm = 0.0, range = 0.0;
            int func = 0;
            std::vector<double> coeffs(4);
            if (!number(1, ppm) || !number(2, range)) return;
            if (w.size() < 4) return refuse("no selection mark");
            if (!whole(4, func)) return;
            for (int i = 0; i < 4; ++i) {
                if (!number(5 + static_cast<std::size_t>(i), coeffs[i])) return;
            }
            targetPpm.push_back(ppm);
            targetRange.push_back(range);
            // Only Y or y selects the row; any other mark, such as '.', leaves it unselected.
            targetSelected.push_back(w[3] == "Y" || w[3] == "y");
            targetFunc.push_back(func);
            targetCoeffs.push_back(coeffs);
        }
    });
    // With no file, the values from init and the member initializers stand, and the missing-key
    // messages are skipped.
    if (!opened) {
        std::cerr << "Can't open dilution file " << path
                  << "; no dilution targets, one stage, no flow estimate, output on card 0 channel 0 at 2.75 V."
                  << std::endl;
        return;
    }
    auto missing = [&](bool seen, const char* key, const char* fallback) {
        if (!seen) std::cerr << path << ": no " << key << "; " << fallback << "." << std::endl;
    };
    missing(seenCard, "RMM416_NUMBER", "using card 0");
    missing(seenChannel, "RMM416_CHANNEL", "using channel 0");
    missing(seenRange, "RMM416_RANGE", "writing UNI10");
    missing(seenStages, "NUM_STAGES", "using 1 stage");
    missing(seenSample, "MAX_ISOTOPE_FLOW", "using 0 sccm (no flow estimate)");
    missing(seenAir, "MAX_AIR_FLOW", "using 0 sccm");
    missing(seenK, "K_FACTOR", "using 1");
    missing(seenConst, "CONST_MASS_FLOW", "using FALSE");
    // When several rows are marked, getTargetIdx picks the first.
    if (getTargetIdx() < 0) std::cerr << path << ": no TARGET row is selected; the dilution is not steered." << std::endl;
}

// Rebuilds the whole file from the fields in a fixed layout, so comments or unknown lines added by
// hand are not kept. The classic locale keeps the decimal point a period whatever the global
// locale is.
bool massFlowController::writeData() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    auto num = [](double x) { return vrel::formatDouble(x); };
    const std::string rule = "# ----------------------------------------------------------\n";
    out << "# RMM416 Diamond Card interface\n" << rule
        << "RMM416_NUMBER\t" << cardNumber << "\n"
        << "RMM416_CHANNEL\t" << channel << "\n";
    if (const char* r = rangeName(rangeCode)) out << "RMM416_RANGE\t" << r << "\n";
    out << "\n"
        << "# Dilutor hardware configuration. The hardware is either a\n"
        << "# 1 or 2 stage dilution system. Max sample and N2 gas flow\n"
        << "# are in SCCM units (as per the vendor specs).\n" << rule
        << "NUM_STAGES\t\t" << numStages << "\n"
        << "MAX_ISOTOPE_FLOW\t" << num(maxIsotopeFlow) << "\n"
        << "MAX_AIR_FLOW\t\t" << num(maxAirFlow) << "\n"
        << "\n"
        << "# Initial RMM416 voltage applied to the dilution circut.\n"
        << "# 5 volts is all sample, 0 volts is all N2.\n" << rule
        << "V0\t" << num(initialVoltage) << "\n"
        << "\n"
        << "DAMPING_FACTOR\t" << num(dampingFactor) << "\n"
        << "\n"
        << "# If constant mass flow is true, the RMM416 sets the output\n"
        << "# voltage to V0 and holds it there.\n" << rule
        << "CONST_MASS_FLOW\t" << (constMassFlow ? "TRUE" : "FALSE") << "\n"
        << "\n"
        << "# Gas K-Factor from the mass flow controller manual\n"
        << "#\n"
        << "K_FACTOR\t" << num(kFactor) << "\n"
        << "\n"
        << "#\tPPM\tRNG\tENBL\tFUNC\tA\tB\tC\tD\n"
        << "# -----------------------------------------------------------------\n";
    for (std::size_t i = 0; i < targetPpm.size(); ++i) {
        // The mark is written as Y or '.', which readData_ reads back as selected and unselected.
        out << "TARGET\t" << num(targetPpm[i]) << "\t" << num(targetRange[i]) << "\t"
            << (targetSelected[i] ? "Y\t" : ".\t") << targetFunc[i];
        for (double c : targetCoeffs[i]) out << "\t" << num(c);
        out << "\n";
    }
    return vrel::writeFileIfChanged(dir + "/" + fileName, out.str());
}

// Without boards the voltage is still kept and stepped, only never sent.
void massFlowController::output_() {
    if (rmm == nullptr) return;
    rmm->setVoltage(cardNumber, channel, voltage);
    rmm->update(cardNumber);
}

// Air flow of the two-stage dilutor as a fixed curve in volts, independent of maxAirFlow: 5 V
// gives 0, 4.15 V gives 200 and 0 V gives 2200, linear between those points.
double massFlowController::_airFlowRateFunc(double volts) const {
    if (volts > 4.15) return (5.0 - volts) * 200.0 / (5.0 - 4.15);
    return 200.0 + (4.15 - volts) * 2000.0 / 4.15;
}

void massFlowController::_updateMassFlowReadings(double volts) {
    // The sample flow is linear in the voltage, reaching maxIsotopeFlow at 5 V; with one stage the
    // nitrogen flow falls linearly from maxAirFlow at 0 V to 0 at 5 V. With any other stage count
    // the nitrogen flow keeps its last value.
    sampleFlow = 0.2 * maxIsotopeFlow * volts;
    if (numStages == 1) n2Flow = (1.0 - 0.2 * volts) * maxAirFlow;
    else if (numStages == 2) n2Flow = _airFlowRateFunc(volts);
    else std::cerr << "Dilutor type not defined." << std::endl;
}

// Returns the measured ppm times the dilution ratio r = n2 / sample + 1, with the sample flow
// scaled by a factor k that depends on the sample's own concentration; five passes refine r and k,
// with k clamped by kFactor below and 1 above. Example: n2 100, full scale 10, 5 V and kFactor 1
// give a sample flow of 10 and r = 11, so 50 ppm measured returns 550 ppm.
double massFlowController::estSamplePPM(double n2, double fullScaleSample, double ppm, double volts) const {
    const double x = ppm * 1e-6;
    double r = n2 / (0.2 * volts * fullScaleSample) + 1.0;
    for (int i = 0; i < 5; ++i) {
        double k = 1.0 - (1.0 - kFactor) * r * x;
        if (k < kFactor) k = kFactor;
        if (k > 1.0) k = 1.0;
        r = n2 / (0.2 * volts * k * fullScaleSample) + 1.0;
    }
    return r * x * 1e6;
}

double massFlowController::getSamplePPM(double ppm) {
    // The flows used here are those of the last step or getDilutionFactor call; before either has
    // run, sampleFlow is 0 and the result is 0.
    if (sampleFlow < 1e-10 || ppm < 1e-10) return 0.0;
    return estSamplePPM(n2Flow, maxIsotopeFlow, ppm, voltage);
}

double massFlowController::getSamplePPM(void* context, double ppm) {
    if (context == nullptr) return ppm;
    return static_cast<massFlowController*>(context)->getSamplePPM(ppm);
}

double massFlowController::getDilutionFactor() {
    // Recomputes the flows at the present voltage first, then returns 1/r; with r = 11 from the
    // example at estSamplePPM the factor is about 0.0909.
    _updateMassFlowReadings(voltage);
    if (sampleFlow < 1e-10) return 0.0;
    return 1.0 / estSamplePPM(n2Flow, maxIsotopeFlow, 1.0, voltage);
}

void massFlowController::updateController(double ppm, bool valid) {
    // Without a selected row no step is taken and the voltage stays; the warning is printed once,
    // until setTargetIdx selects a row again.
    const int i = getTargetIdx();
    if (i < 0) {
        if (!reportedNoTarget_) std::cerr << "Target PPM not set in massFlowController()." << std::endl;
        reportedNoTarget_ = true;
        return;
    }
    const int f = targetFunc[i];
    const double A = targetCoeffs[i][0], B = targetCoeffs[i][1], C = targetCoeffs[i][2], D = targetCoeffs[i][3];
    // D is both the wait between steps on the step timer and, in function 1, the divisor of the
    // fine step.
    stepInterval = D;
    if (stepTimer.currentTime() < D) return;
    stepTimer.reset();
    if (constMassFlow) {
        // Constant mass flow holds V0 on each step and ignores the reading.
        voltage = initialVoltage;
    } else if (!activeDilution || !valid || !std::isfinite(ppm)) {
        // A concentration that is not a number is no reading: a step on it
        // would leave the voltage undefined from then on.
        voltage = maxVoltage;
    } else {
        const double target = targetPpm[i];
        const double e = ppm - target;
        // A reading above the target lowers the voltage, giving less sample and more nitrogen; one
        // at or below the target raises it. vm floors the voltage at 0.5 in the proportional
        // steps, so they do not shrink toward zero near 0 V.
        const double direction = e > 0.0 ? -1.0 : 1.0;
        const double vm = voltage < 0.5 ? 0.5 : voltage;
        double s = 0.0;
        // A is a dead band, and B is the error beyond which the step no longer depends on the
        // error. Example with function 0: target 10, reading 12, A 0.5, B 5, C 0.01 and voltage
        // 2.0 give e = 2 and s = 0.01 × 2 × 2 = 0.04, so the voltage becomes 1.96.
        if (std::fabs(e) <= A) {
            s = 0.0;
        } else if (std::fabs(e) > B) {
            s = C * vm * (B - target);
        } else if (f == 0) {
            s = C * vm * std::fabs(e);
        } else if (f == 1) {
            // Function 1 takes the full step C when the error exceeds five times the row's range,
            // else C / D; function 2 takes C, C/2 or C/4 as the voltage lies above 2.5, above
            // 1.25, or lower.
            s = std::fabs(e) > 5.0 * targetRange[i] ? C : C / D;
        } else if (f == 2) {
            s = voltage > 2.5 ? C * 1.0 : voltage > 1.25 ? C * 0.5 : C * 0.25;
        } else {
            // An unknown function leaves s at 0, so the voltage does not move but is still sent.
            std::cerr << "No dilution function defined." << std::endl;
        }
        voltage += direction * s;
        // The result is held 0.001 V inside the limits, for example at 4.999 V at most.
        if (voltage > maxVoltage - 0.001) voltage = maxVoltage - 0.001;
        if (voltage < minVoltage + 0.001) voltage = minVoltage + 0.001;
    }
    _updateMassFlowReadings(voltage);
    output_();
}

// Returns to V0 and restarts the interval, so the next step comes a full D later; the flow
// estimate is not recomputed here.
void massFlowController::resetFlowController() {
    voltage = initialVoltage;
    output_();
    stepTimer.reset();
}

std::vector<std::string> massFlowController::getTargetPPMStrVec() const {
    std::vector<std::string> out;
    for (double ppm : targetPpm) {
        std::ostringstream s;
        s.imbue(std::locale::classic());
        // Default stream formatting gives six significant digits, so 12.3456789 is shown as
        // 12.3457.
        s << ppm;
        out.push_back(s.str());
    }
    return out;
}

int massFlowController::getTargetIdx() const {
    for (std::size_t i = 0; i < targetSelected.size(); ++i) {
        if (targetSelected[i]) return static_cast<int>(i);
    }
    return -1;
}

void massFlowController::setTargetIdx(int index) {
    // An index outside the table deselects every row, after which getTargetIdx returns -1 and the
    // controller stops stepping.
    for (std::size_t i = 0; i < targetSelected.size(); ++i) targetSelected[i] = static_cast<int>(i) == index;
    if (getTargetIdx() >= 0) reportedNoTarget_ = false;
}

#include "io/detectorlock.h"

#include <cmath>
#include <iostream>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "platform/system/clock.h"

DetectorLock::DetectorLock(MultiRMM416* rmmIn, std::string dirIn, std::string fileNameIn, const VRELDAQType* daq)
    : rmm(rmmIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    updateInterval = 1.0;
    disabled = false;
    readData_();
    if (rmm == nullptr)
        std::cerr << "Detector lock " << dir << "/" << fileName << ": no RMM416 boards; the lock drives no output."
                  << std::endl;
    if (daq != nullptr) setupVoltsPerBit_ = Calc_AI_VoltsPerBit(daq->aiGain[0], daq->aiRange[0]);
    reset();
    lastUpdate = now_();
}

double DetectorLock::now_() { return vrel::clock::current().monotonicSeconds(); }

bool DetectorLock::hasChannel_() const {
    return rmm != nullptr && MultiRMM416::validBoard(board) && MultiRMM416::validChannel(channel);
}

void DetectorLock::readData_() {
    const std::string path = dir + "/" + fileName;
    bool seenBoard = false, seenChannel = false, seenV0 = false, seenTarget = false, seenGain = false,
         seenThreshold = false;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const std::string& key = line.key;
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const bool known = key == "RMM416_NUMBER" || key == "RMM416_CHANNEL" || key == "RMM416_RANGE" ||
                           key == "V0" || key == "TARGET_GND" || key == "DAQ2VOLTS" || key == "DAQ_THRESHOLD" ||
                           key == "UPDATE_INTERVAL" || key == "DISABLE";
        if (!known) return;
        if (line.words.size() < 2) {
            refuse("no value");
            return;
        }
        const std::string& value = line.words[1];
        if (key == "RMM416_NUMBER" || key == "RMM416_CHANNEL") {
            const bool isBoard = key == "RMM416_NUMBER";
            int n = 0;
            if (!vrel::parseInt(value, n) ||
                !(isBoard ? MultiRMM416::validBoard(n) : MultiRMM416::validChannel(n))) {
                refuse(isBoard ? "the board number must be 0 to 7" : "the channel must be 0 to 3");
                return;
            }
            (isBoard ? board : channel) = n;
            (isBoard ? seenBoard : seenChannel) = true;
        } else if (key == "RMM416_RANGE") {
            if (value == "BIP5") lockRange = MultiRMM416::BIP5;
            else if (value == "BIP10") lockRange = MultiRMM416::BIP10;
            else if (value == "UNI10") lockRange = MultiRMM416::UNI10;
            else refuse("the range must be BIP5, BIP10 or UNI10");
        } else if (key == "DISABLE") {
            const std::string flag = vrel::upperCase(value);
            disabled = flag == "Y" || flag == "TRUE";
        } else {
            double x = 0.0;
            if (!vrel::parseDouble(value, x)) {
                refuse("not a number");
                return;
            }
            if (key == "V0") { V0 = x; seenV0 = true; }
            else if (key == "TARGET_GND") { targetZero = x; seenTarget = true; }
            else if (key == "DAQ2VOLTS") { daqToVolts = x; seenGain = true; }
            else if (key == "DAQ_THRESHOLD") { threshold = x; seenThreshold = true; }
            else updateInterval = x;
        }
    });
    if (!opened) {
        std::cerr << "Can't open detector lock file " << path
                  << "; the lock has no output channel and a gain of 0." << std::endl;
        return;
    }
    auto missing = [&](bool seen, const char* key, const char* fallback) {
        if (!seen) std::cerr << path << ": no " << key << "; " << fallback << "." << std::endl;
    };
    missing(seenBoard, "RMM416_NUMBER", "the lock has no output channel");
    missing(seenChannel, "RMM416_CHANNEL", "the lock has no output channel");
    missing(seenV0, "V0", "using 0 V");
    missing(seenTarget, "TARGET_GND", "using 0");
    missing(seenGain, "DAQ2VOLTS", "using 0 (no steps)");
    missing(seenThreshold, "DAQ_THRESHOLD", "using 0");
}

void DetectorLock::reset() {
    if (hasChannel_()) rmm->setVoltage(board, channel, V0);
}

void DetectorLock::update(double zeroLevel, double voltsPerBit) {
    if (disabled) {
        reset();
        return;
    }
    const double t = now_();
    if (!(t - lastUpdate > updateInterval)) return;
    if (std::isnan(zeroLevel)) {
        reset();
        return;
    }
    const double e = zeroLevel - targetZero;
    if (!(std::fabs(e) > threshold)) return;
    if (!hasChannel_()) return;
    const double g = (voltsPerBit == 0.0 || !std::isfinite(voltsPerBit)) ? setupVoltsPerBit_ : voltsPerBit;
    const double v = rmm->getActualVoltage(board, channel);
    const double k = std::fabs(daqToVolts) > 100.0 ? 1.0 : daqToVolts;
    rmm->setVoltage(board, channel, v - e * g * 0.5 * k);
    lastUpdate = t;
}

double DetectorLock::getActualVoltage() const { return hasChannel_() ? rmm->getActualVoltage(board, channel) : 0.0; }

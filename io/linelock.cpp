#include "io/linelock.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "platform/system/clock.h"

namespace {

const char* rangeName(MultiRMM416::rmmRange r) {
    switch (r) {
        case MultiRMM416::BIP5: return "BIP5";
        case MultiRMM416::BIP10: return "BIP10";
        case MultiRMM416::UNI10: return "UNI10";
    }
    return "";
}

}  // namespace

LineLock::LineLock(MultiRMM416* rmmIn, std::string dirIn, std::string fileNameIn)
    : rmm(rmmIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    updateInterval = 1.0;
    disabled = false;
    readData_();
    if (rmm == nullptr)
        std::cerr << "Line lock " << dir << "/" << fileName << ": no RMM416 boards; the lock drives no output."
                  << std::endl;
    reset();
    lastUpdate = now_();
}

double LineLock::now_() { return vrel::clock::current().monotonicSeconds(); }

bool LineLock::hasChannel_() const {
    return rmm != nullptr && MultiRMM416::validBoard(board) && MultiRMM416::validChannel(channel);
}

void LineLock::readData_() {
    const std::string path = dir + "/" + fileName;
    bool seenBoard = false, seenChannel = false, seenRange = false, seenV0 = false, seenThreshold = false,
         seenGain = false;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const std::string& key = line.key;
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const bool known = key == "RMM416_NUMBER" || key == "RMM416_CHANNEL" || key == "RMM416_RANGE" ||
                           key == "V0" || key == "GHZ_THRESHOLD" || key == "VOLTS2DGHZ" || key == "UPDATE_INTERVAL";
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
            else {
                refuse("the range must be BIP5, BIP10 or UNI10");
                return;
            }
            seenRange = true;
        } else {
            double x = 0.0;
            if (!vrel::parseDouble(value, x)) {
                refuse("not a number");
                return;
            }
            if (key == "V0") { V0 = x; seenV0 = true; }
            else if (key == "GHZ_THRESHOLD") { ghzThreshold = x; seenThreshold = true; }
            else if (key == "VOLTS2DGHZ") { voltsPerGHz = x; seenGain = true; }
            else updateInterval = x;
        }
    });
    if (!opened) {
        std::cerr << "Can't open line lock file " << path
                  << "; the lock has no output channel and a gain of 0." << std::endl;
        return;
    }
    auto missing = [&](bool seen, const char* key, const char* fallback) {
        if (!seen) std::cerr << path << ": no " << key << "; " << fallback << "." << std::endl;
    };
    missing(seenBoard, "RMM416_NUMBER", "the lock has no output channel");
    missing(seenChannel, "RMM416_CHANNEL", "the lock has no output channel");
    missing(seenRange, "RMM416_RANGE", "using BIP10");
    missing(seenV0, "V0", "using 0 V");
    missing(seenThreshold, "GHZ_THRESHOLD", "using 0 GHz");
    missing(seenGain, "VOLTS2DGHZ", "using 0 V/GHz (no steps)");
}

bool LineLock::writeData() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "# Line Lock\n"
        << "#\n"
        << "# " << std::string(58, '-') << "\n"
        << "RMM416_NUMBER\t" << board << "\n"
        << "RMM416_CHANNEL\t" << channel << "\n"
        << "RMM416_RANGE\t" << rangeName(lockRange) << "\n"
        << "V0\t\t" << V0 << "\n"
        << "GHZ_THRESHOLD\t" << ghzThreshold << "\n"
        << "VOLTS2DGHZ\t" << voltsPerGHz << "\n"
        << "UPDATE_INTERVAL\t" << updateInterval << "\n"
        << "\n";
    return vrel::writeFileIfChanged(dir + "/" + fileName, out.str());
}

void LineLock::reset() {
    if (hasChannel_()) rmm->setVoltage(board, channel, V0);
}

void LineLock::setV0(double volts) {
    const bool changed = !(volts == V0);
    V0 = volts;
    reset();
    if (changed) writeData();
}

void LineLock::update(double ghzOffset) {
    if (disabled) {
        reset();
        return;
    }
    const double t = now_();
    if (!(t - lastUpdate > updateInterval)) return;
    lastUpdate = t;
    if (std::isnan(ghzOffset)) {
        reset();
        return;
    }
    if (!(std::fabs(ghzOffset) > ghzThreshold)) return;
    if (!hasChannel_()) return;
    const double v = rmm->getProgrammedVoltage(board, channel);
    rmm->setVoltage(board, channel, v + ghzOffset * 0.25 * voltsPerGHz);
}

int LineLock::getCode() const { return hasChannel_() ? rmm->getCode(board, channel) : 0; }

double LineLock::getProgrammedVoltage() const {
    return hasChannel_() ? rmm->getProgrammedVoltage(board, channel) : 0.0;
}

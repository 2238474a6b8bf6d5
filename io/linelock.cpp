/*
 * Holds one laser on its reference line by moving the stored voltage of one RMM416 channel. The
 * constructor reads the lock file through an RMM416Channel, puts the rest voltage V0 on the
 * channel and checks that the channel's range can hold both V0 and a single lock step. Each
 * update() call passes in the fitted offset in GHz. When more than updateInterval seconds have
 * passed, an offset outside the dead band adds a quarter of offset times gain to the stored
 * voltage, and NaN returns it to V0. Every voltage goes through setOutput_, which holds it at the
 * range's ends and uses atRail_ across calls to report an end only once.
 */
#include "io/linelock.h"

#include <climits>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/numparse.h"
#include "platform/system/clock.h"

namespace {

// Spells a range as the word that parseRange in multirmm416.cpp reads, so writeData writes back a
// line that can be read again.
const char* rangeName(MultiRMM416::rmmRange r) {
    switch (r) {
        case MultiRMM416::BIP5: return "BIP5";
        case MultiRMM416::BIP10: return "BIP10";
        case MultiRMM416::UNI10: return "UNI10";
    }
    return "";
}

}  // namespace

LineLock::LineLock(MultiRMM416* rmm, std::string dirIn, std::string fileNameIn)
    : output(rmm), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    // readData_ must come first, because reset needs V0 and the channel it reads; reset may
    // already report a V0 beyond the range.
    readData_();
    reset();
    // Starting the clock here means the first lock step can only come after more than
    // updateInterval seconds.
    lastUpdate = now_();
    // The channel's range is known now. A rest voltage beyond it has just
    // been said (it is held at the range's end); a lock whose every step
    // would cross the whole range can only throw its laser to an end.
    double low = 0.0, high = 0.0;
    // When the file failed or the channel is invalid, outputEnds is false and there is no range to
    // test.
    if (usable_ && output.outputEnds(low, high)) {
        if (V0 < low || V0 > high) usable_ = false;
        // Every step has |ghzOffset| > ghzThreshold, so it is larger than this; e.g. threshold 0.1
        // GHz and gain 2 V/GHz give 0.05 V, far inside BIP10's 20 V.
        const double smallestStep = ghzThreshold * 0.25 * std::fabs(voltsPerGHz);
        if (smallestStep >= high - low) {
            usable_ = false;
            std::ostringstream text;
            // The classic locale keeps the numbers in the message free of the global locale's
            // separators.
            text.imbue(std::locale::classic());
            text << dir << "/" << fileName << ": GHZ_THRESHOLD " << ghzThreshold << " and VOLTS2DGHZ " << voltsPerGHz
                 << " make every lock step larger than " << smallestStep << " V, wider than the whole " << low
                 << " to " << high << " V range of RMM416 board " << output.board() << " channel "
                 << output.channel() << ": the lock could only throw its laser to an end of that range.";
            std::cerr << text.str() << std::endl;
        }
    }
}

double LineLock::now_() { return vrel::clock::current().monotonicSeconds(); }

void LineLock::readData_() {
    const std::string path = dir + "/" + fileName;
    vrel::removeStaleTemporaries(path);
    // readFile calls this for each number that parsed; a non-empty answer refuses the line, keeps
    // the member's default and puts the key in refusedKeys.
    const auto judge = [](const std::string& key, double value) -> std::string {
        if (!std::isfinite(value)) return "the value must be a finite number";
        if (key == "GHZ_THRESHOLD" && value < 0.0) return "a dead band cannot be below 0 GHz";
        // The lock rule counts its cycles up to the interval in an int.
        if (key == "UPDATE_INTERVAL" && !(value >= 0.0 && value <= INT_MAX))
            return "the least time between two steps must be 0 to 2147483647 s";
        return {};
    };
    // UPDATE_INTERVAL has no fallback text, so a file without it keeps 1 s silently; there is no
    // switch key.
    const bool opened = output.readFile(path, "line lock",
                                        {{"V0", &V0, "the lock has no rest voltage"},
                                         {"GHZ_THRESHOLD", &ghzThreshold, "the lock has no dead band"},
                                         {"VOLTS2DGHZ", &voltsPerGHz, "the lock has no gain"},
                                         {"UPDATE_INTERVAL", &updateInterval, nullptr}},
                                        nullptr, nullptr, judge);
    // Every value but the range word (written back only) and the interval
    // (1 s when the file has no line for it) must come from the file.
    usable_ = opened;
    // RMM416_NUMBER and RMM416_CHANNEL are the channel keys that readFile tracks itself, alongside
    // the number keys.
    for (const char* key : {"RMM416_NUMBER", "RMM416_CHANNEL", "V0", "GHZ_THRESHOLD", "VOLTS2DGHZ"})
        if (output.missingKeys().count(key) != 0 || output.refusedKeys().count(key) != 0) usable_ = false;
    if (output.refusedKeys().count("UPDATE_INTERVAL") != 0) usable_ = false;
}

// RMM416_RANGE is written from the lock file's own range word, not from the range the board file
// gives the channel.
bool LineLock::writeData() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "# Line Lock\n"
        << "#\n"
        << "# " << std::string(58, '-') << "\n"
        << "RMM416_NUMBER\t" << output.board() << "\n"
        << "RMM416_CHANNEL\t" << output.channel() << "\n"
        << "RMM416_RANGE\t" << rangeName(output.range()) << "\n"
        << "V0\t\t" << vrel::formatDouble(V0) << "\n"
        << "GHZ_THRESHOLD\t" << vrel::formatDouble(ghzThreshold) << "\n"
        << "VOLTS2DGHZ\t" << vrel::formatDouble(voltsPerGHz) << "\n"
        << "UPDATE_INTERVAL\t" << vrel::formatDouble(updateInterval) << "\n"
        << "\n";
    return vrel::writeFileIfChanged(dir + "/" + fileName, out.str());
}

// Without a valid channel, output.setVoltage does nothing and atRail_ keeps its value.
void LineLock::setOutput_(double volts, bool step) {
    double low = 0.0, high = 0.0;
    if (!output.outputEnds(low, high)) {
        output.setVoltage(volts);
        return;
    }
    const bool beyond = volts < low || volts > high;
    if (!beyond) {
        output.setVoltage(volts);
        atRail_ = false;
        return;
    }
    // Example: on BIP5 a step to 6.2 V leaves 5 V; a later step to 4.8 V clears atRail_, so the
    // next overshoot is reported again.
    const double end = volts < low ? low : high;
    output.setVoltage(end);
    if (atRail_) return;
    atRail_ = true;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "Line lock " << dir << "/" << fileName << ": " << (step ? "a lock step to " : "the rest voltage V0 of ")
         << volts << " V lies beyond the " << low << " to " << high << " V range of RMM416 board " << output.board()
         << " channel " << output.channel() << "; the laser offset is held at " << end << " V"
         << (step ? ", and the lock can follow its line no further." : ".");
    std::cerr << text.str() << std::endl;
}

void LineLock::reset() { setOutput_(V0, false); }

// A NaN compares unequal even to itself, so setting NaN always counts as a change and rewrites the
// file.
void LineLock::setV0(double volts) {
    const bool changed = !(volts == V0);
    V0 = volts;
    // reset runs even when nothing changed, so setV0 also undoes any lock steps.
    reset();
    if (changed) writeData();
}

void LineLock::update(double ghzOffset) {
    // While disabled, every call holds V0 without waiting for the interval.
    if (disabled) {
        reset();
        return;
    }
    const double t = now_();
    // Example: with an interval of 1 s and lastUpdate 10.0, a call at t = 10.5 does nothing and
    // one at 11.2 acts. An interval of 0 acts whenever the time has advanced.
    if (!(t - lastUpdate > updateInterval)) return;
    lastUpdate = t;
    // A NaN offset still uses up the interval.
    if (std::isnan(ghzOffset)) {
        reset();
    } else if (std::fabs(ghzOffset) > ghzThreshold && output.valid()) {
        // Steps build on the stored voltage, which is the held end after a clamp. Example: 0.4 GHz
        // at 2 V/GHz adds 0.2 V. The sign of the gain sets the direction.
        setOutput_(output.programmedVoltage() + ghzOffset * 0.25 * voltsPerGHz, true);
    }
}

// These read through the channel and give 0 without a valid channel.
int LineLock::getCode() const { return output.code(); }

double LineLock::getProgrammedVoltage() const { return output.programmedVoltage(); }

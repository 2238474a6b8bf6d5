/*
 * Holds a Peltier block at a set point by writing, to one RMM416 analog channel, a voltage looked
 * up by whole degrees in a table. It also opens a sparge valve on one digital line for
 * spargeLength seconds after each spargeInterval spent closed. The valve's state lives in sparging
 * and spargeTimer, which update advances and which openSpargeValve and closeSpargeValve reset;
 * update must be called often for the timing to hold. setTemp and setSpargeInterval rewrite the
 * settings file.
 */
#include "gas/peltierdryer.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "io/multirmm416.h"

namespace {

// Gives the file word for a range code; an unknown code gives null, and the line is then left out
// of the file.
const char* rangeName(int code) {
    switch (code) {
        case 0: return "BIP5";
        case 1: return "BIP10";
        case 2: return "UNI10";
        default: return nullptr;
    }
}

bool validPort(char c) {
    // The cast to unsigned char keeps toupper defined for chars with negative values; lower-case
    // letters are accepted.
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u == 'A' || u == 'B' || u == 'C';
}

}  // namespace

PeltierDryer::PeltierDryer(MultiRMM416* rmmIn, std::string dirIn, std::string fileNameIn)
    : rmm(rmmIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    // The table must be filled before setTemp looks up the voltage, and setTemp also rewrites the
    // file once at start.
    readData_();
    spargeTimer.start();
    initTempToVolt_();
    if (rmm == nullptr) std::cerr << "Peltier dryer: no RMM416 boards; the dryer drives no output." << std::endl;
    setTemp(temperature);
}

PeltierDryer::~PeltierDryer() {
    // Leaves the valve closed if the dryer is destroyed mid-sparge; the update pushes the line
    // change to the card.
    if (sparging && rmm != nullptr) {
        closeSpargeValve();
        rmm->update(cardNumber);
    }
}

void PeltierDryer::initTempToVolt_() {
    static constexpr double kTable[kTableEntries] = {4.532, 4.208, 3.902, 3.612, 3.338, 3.08,  2.836, 2.604, 2.384,
                                                     2.178, 1.98,  1.794, 1.618, 1.452, 1.294, 1.142, 1.0,   0.864,
                                                     0.736, 0.614, 0.498, 0.388, 0.284, 0.184, 0.09,  0.0};
    // Each stored value is a quarter of the table entry; entry n serves every set point from n up
    // to but not including n + 1.
    for (int i = 0; i < kTableEntries; ++i) tempToVolt[i] = kTable[i] * 0.25;
}

void PeltierDryer::readData_() {
    const std::string path = dir + "/" + fileName;
    bool seenCard = false, seenChannel = false, seenRange = false, seenPort = false, seenLine = false,
         seenInterval = false, seenLength = false, seenTemp = false;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& w = line.words;
        const std::string& key = line.key;
        // Unknown keys are skipped silently; a known key without a value is refused.
        const bool known = key == "RMM416_NUMBER" || key == "RMM416_CHANNEL" || key == "RMM416_RANGE" ||
                           key == "DIO_CHAR" || key == "DIO_INT" || key == "SPARGE_INTERVAL" ||
                           key == "SPARGE_LENGTH" || key == "TEMPERATURE";
        if (!known) return;
        if (w.size() < 2) return refuse("no value");
        const std::string& value = w[1];
        if (key == "RMM416_NUMBER" || key == "RMM416_CHANNEL" || key == "DIO_INT") {
            int n = 0;
            if (!vrel::parseInt(value, n)) return refuse("not a whole number");
            if (key == "RMM416_NUMBER") {
                if (!MultiRMM416::validBoard(n)) return refuse("the card number must be 0 to 7");
                cardNumber = n;
                seenCard = true;
            } else if (key == "RMM416_CHANNEL") {
                if (!MultiRMM416::validChannel(n)) return refuse("the channel must be 0 to 3");
                channel = n;
                seenChannel = true;
            } else {
                if (n < 0 || n > 7) return refuse("the line must be 0 to 7");
                spargeLine = n;
                seenLine = true;
            }
        } else if (key == "RMM416_RANGE") {
            if (value == "BIP5") rangeCode = 0;
            else if (value == "BIP10") rangeCode = 1;
            else if (value == "UNI10") rangeCode = 2;
            else return;
            seenRange = true;
        } else if (key == "DIO_CHAR") {
            if (value.size() != 1 || !validPort(value[0])) return refuse("the port must be A, B or C");
            // The letter is stored as written, so a lower-case port stays lower case and is
            // written back that way.
            spargePort = value[0];
            seenPort = true;
        } else {
            double x = 0.0;
            if (!vrel::parseDouble(value, x) || !std::isfinite(x)) return refuse("not a number");
            if (key == "SPARGE_INTERVAL") {
                spargeInterval = x;
                seenInterval = true;
            } else if (key == "SPARGE_LENGTH") {
                spargeLength = x;
                seenLength = true;
            } else {
                // Out-of-range set points are refused here as well as in setTemp, since setTemp
                // indexes the table with them.
                if (!inTable_(x)) return refuse("PeltierDryer temperature out of range (0 to 25 C)");
                temperature = x;
                seenTemp = true;
            }
        }
    });
    // With no file the member defaults stand and the missing-key messages are skipped.
    if (!opened) {
        std::cerr << "Can't open dryer file " << path
                  << "; card 0, channel 0, sparge valve on line A0 for 60 s every 3600 s, set point 25 C." << std::endl;
        return;
    }
    auto missing = [&](bool seen, const char* key, const char* fallback) {
        if (!seen) std::cerr << path << ": no " << key << "; " << fallback << "." << std::endl;
    };
    missing(seenCard, "RMM416_NUMBER", "using card 0");
    missing(seenChannel, "RMM416_CHANNEL", "using channel 0");
    missing(seenRange, "RMM416_RANGE", "writing UNI10");
    missing(seenPort, "DIO_CHAR", "using port A");
    missing(seenLine, "DIO_INT", "using line 0");
    missing(seenInterval, "SPARGE_INTERVAL", "using 3600 s");
    missing(seenLength, "SPARGE_LENGTH", "using 60 s");
    missing(seenTemp, "TEMPERATURE", "using 25 C (no cooling)");
}

// Regenerates the whole file from the fields; the classic locale keeps a period as the decimal
// point.
bool PeltierDryer::writeData_() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "# RMM416_CHANNEL and RMM416_RANGE sets the output voltage control to\n"
        << "# cool the peltier block.\n"
        << "# DIO_CHAR and DIO_INT control the digital line that opens the sparge\n"
        << "# valve.\n"
        << "# SPARGE_INTERVAL and SPARGE_LENGTH are in seconds.\n"
        << "# TEMPERATURE is in degrees Celsius.\n"
        << "#\n"
        << "# ----------------------------------------------------------\n"
        << "RMM416_NUMBER\t" << cardNumber << "\n"
        << "RMM416_CHANNEL\t" << channel << "\n";
    if (const char* r = rangeName(rangeCode)) out << "RMM416_RANGE\t" << r << "\n";
    out << "DIO_CHAR\t" << spargePort << "\n"
        << "DIO_INT\t\t" << spargeLine << "\n"
        << "SPARGE_INTERVAL\t" << vrel::formatDouble(spargeInterval) << "\n"
        << "SPARGE_LENGTH\t" << vrel::formatDouble(spargeLength) << "\n"
        << "TEMPERATURE\t" << vrel::formatDouble(temperature) << "\n";
    return vrel::writeFileIfChanged(dir + "/" + fileName, out.str());
}

void PeltierDryer::setTemp(double celsius) {
    if (!inTable_(celsius)) {
        std::cerr << "PeltierDryer temperature out of range." << std::endl;
        return;
    }
    // Truncation picks the table entry, so 12.7 C uses entry 12. setVoltage is not followed by
    // rmm->update here; update issues that call on each tick.
    const int n = static_cast<int>(std::trunc(celsius));
    temperature = celsius;
    if (rmm != nullptr) rmm->setVoltage(cardNumber, channel, tempToVolt[n]);
    writeData_();
}

void PeltierDryer::update() {
    // The timer is reset on each switch, so the closed time is measured from the last close and
    // the open time from the open. Example: with 3600 and 60, the valve opens once the timer
    // passes 3600 and closes 60 after that.
    if (!sparging && spargeTimer.currentTime() > spargeInterval) openSpargeValve();
    else if (sparging && spargeTimer.currentTime() > spargeLength) closeSpargeValve();
    if (rmm != nullptr) rmm->update(cardNumber);
}

void PeltierDryer::openSpargeValve() {
    if (rmm != nullptr) rmm->setDigitalOut(cardNumber, spargePort, spargeLine, true);
    sparging = true;
    spargeTimer.reset();
}

void PeltierDryer::closeSpargeValve() {
    if (rmm != nullptr) rmm->setDigitalOut(cardNumber, spargePort, spargeLine, false);
    sparging = false;
    spargeTimer.reset();
}

double PeltierDryer::timeUntilSparge() {
    // Zero while sparging; otherwise the remainder can go negative if update has not run since the
    // interval ran out.
    if (sparging) return 0.0;
    return spargeInterval - spargeTimer.currentTime();
}

void PeltierDryer::setSpargeInterval(int minutes) {
    // Only more than one minute is taken, 5 giving 300 s; other values leave the interval
    // unchanged, yet the file is rewritten either way.
    if (minutes > 1) spargeInterval = minutes * 60.0;
    writeData_();
}

std::string PeltierDryer::minutesUntilSpargeStr() {
    const double left = std::trunc(timeUntilSparge());
    // A remainder of zero, a negative one or NaN shows as sparging. Example: 125.8 s truncates to
    // 125 and shows 2' 05".
    if (!(left > 0.0)) return "Sparging";
    // Bounded by the interval read from the file; clamp before the integer cast.
    const long long t = left > 1e15 ? static_cast<long long>(1e15) : static_cast<long long>(left);
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02lld", t % 60);
    return "Time until next sparge: " + std::to_string(t / 60) + "' " + seconds + "\"";
}

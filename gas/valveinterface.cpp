/*
 * Reads the valve interface file into two maps keyed by valve name, one holding each valve's
 * output line and one the level last set for it. The constructor reads the file at once. openValve
 * calls DigitalOut only when the requested level differs from the stored one and acquisitionMode
 * is 0. getLine and getLevel answer from the maps.
 */
#include "gas/valveinterface.h"

#include <iostream>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/vreltypes.h"
#include "io/rtdacquisition.h"

valveInterface::valveInterface(VRELDAQType* pSIn, std::string dirIn, std::string fileNameIn)
    : pS(pSIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)), path_(dir + "/" + fileName) {
    // path_ is declared after dir and fileName, so it is built from their moved-in values before
    // this read.
    readData_();
}

void valveInterface::readData_() {
    int assigned = 0;
    const bool opened = vrel::readKeywordFile(path_, [&](const vrel::KeywordLine& line) {
        if (line.words.size() < 2) {
            vrel::refuseLine(path_, line, "no line number");
            return;
        }
        int n = 0;
        if (!vrel::parseInt(line.words[1], n) || n < 0 || n >= kLines) {
            vrel::refuseLine(path_, line, "the line number must be 0 to 15");
            return;
        }
        // A name listed twice takes its last line, and its level goes back to low.
        assignValve(line.key, n);
        ++assigned;
    });
    if (!opened) std::cerr << "Can't open valve interface file " << path_ << "; no valve can be driven." << std::endl;
    else if (assigned == 0) std::cerr << path_ << " names no valve; no valve can be driven." << std::endl;
}

void valveInterface::assignValve(const std::string& name, int line) {
    valveLines[name] = line;
    valveLevels[name] = false;
}

int valveInterface::getLine(const std::string& name) const {
    auto it = valveLines.find(name);
    return it != valveLines.end() ? it->second : -1;
}

bool valveInterface::getLevel(const std::string& name) const {
    auto it = valveLevels.find(name);
    return it != valveLevels.end() && it->second;
}

void valveInterface::openValve(const std::string& name, bool high) {
    auto line = valveLines.find(name);
    if (line == valveLines.end()) {
        std::cerr << "Valve " << name << " is not in the valve interface file " << path_ << "; not driven."
                  << std::endl;
        return;
    }
    bool& level = valveLevels[name];
    // Levels start low, so a first request for low writes nothing.
    if (level == high) return;
    level = high;
    // The level is stored even when nothing is written, as happens without settings or in another
    // acquisition mode.
    if (pS != nullptr && pS->acquisitionMode == 0) DigitalOut(pS, static_cast<short>(line->second), high ? 1 : 0);
}

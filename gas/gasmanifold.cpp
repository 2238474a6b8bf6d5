/*
 * Drives a sampling manifold through a repeating cycle of unknown-gas and reference-gas ports from
 * a keyword settings file. readData_ fills the parallel valve, dwell and name lists,
 * createSequence_ orders the blocks, and update (timed) or updateInBatch (caller-driven) opens the
 * current port on an RMM416 card and steps unkIdx, refIdx and blockIdx through advance_. restart
 * and stop close every valve; saveSettings replaces the lists, rebuilds the sequence and rewrites
 * the file. Without an RMM416 the sequencing still runs but no line is switched.
 */
#include "gas/gasmanifold.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "gas/dravik.h"
#include "gas/textrule.h"
#include "io/multirmm416.h"

GasManifold::GasManifold(std::string dirIn, std::string fileNameIn, VRELDAQType* pSIn, MultiRMM416* rmmIn)
    : rmm(rmmIn), pS(pSIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)) {
    std::cout << "Initializing gas manifold controller." << std::endl;
    // The block sequence is built from the lists just read, so it must follow readData_; a file
    // that failed to open leaves every list empty and the sequence empty.
    readData_();
    createSequence_();
    dwellTimer.start();
    if (rmm == nullptr) std::cerr << "Gas manifold: no RMM416 boards; the manifold drives no valve." << std::endl;
    if (testValves && rmm != nullptr) {
        // One pass over both ports, then normal operation begins.
        rmm->testDigitalOut(cardNumber, 'A');
        rmm->testDigitalOut(cardNumber, 'B');
    }
    dravik = nullptr;
    kezInControl(true);
}

void GasManifold::readData_() {
    const std::string path = dir + "/" + fileName;
    bool seenCard = false;
    // Unknown keys are skipped silently; a refused line leaves the settings it would have set at
    // their defaults.
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& w = line.words;
        const std::string& key = line.key;
        const bool known = key == "UNK" || key == "REF" || key == "NUM_UNK_LOOPS" || key == "START_W_REF" ||
                           key == "TEST_VALVES" || key == "KEZ_ENABLED" || key == "RMM416_NUMBER";
        if (!known) return;
        if (w.size() < 2) {
            refuse("no value");
            return;
        }
        if (key == "UNK" || key == "REF") {
            int valve = 0, dwell = 0;
            // Words after the dwell form the port name, so a name may contain spaces.
            if (w.size() < 3 || !vrel::parseInt(w[1], valve) || !vrel::parseInt(w[2], dwell)) {
                refuse("a port needs a valve number and a dwell in whole seconds");
                return;
            }
            if (valve < 1 || valve > kMaxValve) {
                refuse("the valve number must be 1 to 16");
                return;
            }
            const bool unk = key == "UNK";
            (unk ? unkValves : refValves).push_back(valve);
            (unk ? unkDwell : refDwell).push_back(dwell);
            (unk ? unkNames : refNames).push_back(vrel::gas::joinText(w, 3));
        } else if (key == "NUM_UNK_LOOPS" || key == "RMM416_NUMBER") {
            int n = 0;
            if (!vrel::parseInt(w[1], n)) {
                refuse("not a whole number");
                return;
            }
            if (key == "NUM_UNK_LOOPS") {
                // Clamped rather than refused: 0 or a negative count becomes 1 and a count past
                // kMaxUnkLoops becomes kMaxUnkLoops.
                numUnkLoops = n < 1 ? 1 : n > kMaxUnkLoops ? kMaxUnkLoops : n;
            } else if (!MultiRMM416::validBoard(n)) {
                refuse("the card number must be 0 to 7");
            } else {
                cardNumber = n;
                seenCard = true;
            }
        } else {
            // Only "Y" or "y" means yes; any other value, "yes" included, means no, and
            // KEZ_ENABLED is the remaining key reaching this branch.
            const bool yes = w[1] == "Y" || w[1] == "y";
            if (key == "START_W_REF") startWithRef = yes;
            else if (key == "TEST_VALVES") testValves = yes;
            else enabled = yes;
        }
    });
    if (!opened) {
        std::cerr << "Can't open gas manifold file " << path << "; the manifold has no ports." << std::endl;
        return;
    }
    if (!seenCard) std::cerr << path << ": no RMM416_NUMBER; using card 0." << std::endl;
}

bool GasManifold::writeData_() {
    std::ostringstream out;
    out << "# Gas manifold settings\n"
        << "#\n"
        << "# TYPE\tVALVE\tMINUTES\tNAME\n"
        << "# ----------------------------------------------------------\n";
    auto ports = [&](const char* kind, const std::vector<std::int32_t>& valves, const std::vector<std::int32_t>& dwell,
                     const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < valves.size(); ++i) {
            // Ports with a valve of 0 or below are left out of the file.
            if (valves[i] > 0) out << kind << "\t" << valves[i] << "\t" << dwell[i] << "\t" << vrel::gas::quoteText(names[i]) << "\n";
        }
        out << "\n";
    };
    ports("UNK", unkValves, unkDwell, unkNames);
    ports("REF", refValves, refDwell, refNames);
    out << "# Do we start off by measuring the reference gas(es) [Y|N]\n"
        << "#\n"
        << "START_W_REF\t" << (startWithRef ? "Y" : "N") << "\n"
        << "\n"
        << "# Repeated cycle through the unknown gas sampling valves. After doing\n"
        << "# this N times, sample the reference gas(es) one time.\n"
        << "#\n";
    // A count below 1 is what an absent line means; a written 0 would read back as 1.
    if (numUnkLoops >= 1) out << "NUM_UNK_LOOPS\t" << numUnkLoops << "\n";
    out << "\n"
        << "# Is a KEZ unit plugged in? [Y|N]\n"
        << "#\n"
        << "KEZ_ENABLED\t" << (enabled ? "Y" : "N") << "\n"
        << "\n"
        << "# Which RMM416 is the KEZ plugged into [0-7]. If there is only\n"
        << "# one card, set this to 0.\n"
        << "#\n"
        << "RMM416_NUMBER\t" << cardNumber << "\n"
        << "\n";
    // The file is written only when its text differs from what is on disk.
    return vrel::writeFileIfChanged(dir + "/" + fileName, out.str());
}

void GasManifold::createSequence_() {
    // Each UNK block walks every unknown port and each REF block every reference port. For
    // example, two loops, reference ports present and START_W_REF N give UNK, UNK, REF; with no
    // ports at all the sequence is empty.
    blockSequence.clear();
    if (!refValves.empty() && startWithRef) blockSequence.push_back("REF");
    if (!unkValves.empty()) {
        for (int i = 0; i < numUnkLoops; ++i) blockSequence.push_back("UNK");
    }
    if (!refValves.empty() && !startWithRef) blockSequence.push_back("REF");
}

void GasManifold::valveNumToRMM416_(int valve, char& port, int& line) {
    if (valve >= 9) {
        port = 'B';
        line = valve - 9;
    } else {
        port = 'A';
        line = valve - 1 < 0 ? 0 : valve - 1;
    }
}

void GasManifold::setLine_(int valve, bool on) {
    if (rmm == nullptr || valve < 0 || valve > kMaxValve) return;
    char port = 'A';
    int line = 0;
    valveNumToRMM416_(valve, port, line);
    rmm->setDigitalOut(cardNumber, port, line, on);
}

void GasManifold::allOff_() {
    if (rmm == nullptr) return;
    // Clears all eight lines of both ports whatever is open, so it needs no record of the previous
    // valve.
    for (int line = 0; line < 8; ++line) {
        rmm->setDigitalOut(cardNumber, 'A', line, false);
        rmm->setDigitalOut(cardNumber, 'B', line, false);
    }
}

void GasManifold::openValve_(int newValve, int /*oldValve*/) {
    // Closing everything before opening the new line keeps at most one valve open even if
    // openValveNum is stale.
    allOff_();
    if (newValve != 0) setLine_(newValve, true);
}

void GasManifold::openValveInBatch_(int newValve, int oldValve) {
    // The batch path switches only the old and new lines, leaving other lines as they are; valve 0
    // still clears every line.
    if (newValve == 0) {
        allOff_();
        return;
    }
    setLine_(oldValve, false);
    setLine_(newValve, true);
}

bool GasManifold::currentPort_(int& valve, int& dwell, std::string& name) const {
    valve = 0;
    dwell = 0;
    name.clear();
    // An index past its list, which can follow saveSettings shortening the lists, yields valve 0,
    // dwell 0 and an empty name rather than an error.
    if (blockIdx >= blockSequence.size()) return false;
    const std::string& block = blockSequence[blockIdx];
    const bool unk = block == "UNK";
    const auto& valves = unk ? unkValves : refValves;
    const std::uint32_t idx = unk ? unkIdx : refIdx;
    if (idx >= valves.size()) return false;
    valve = valves[idx];
    dwell = (unk ? unkDwell : refDwell)[idx];
    name = (unk ? unkNames : refNames)[idx];
    return true;
}

// 0: moved on within the cycle; 1: a cycle ended on an unknown-gas block;
// 2: a cycle ended on a reference block.
static int advanceIndices(std::uint32_t& portIdx, std::size_t ports, std::uint32_t& blockIdx, std::size_t blocks) {
    // At the last port the port index wraps and the block index steps; at the last block both
    // wrap. With 3 ports and blocks UNK, UNK, REF, port 2 of block 1 moves to port 0 of block 2
    // and returns 0.
    if (ports > 0 && portIdx < ports - 1) {
        ++portIdx;
        return 0;
    }
    portIdx = 0;
    if (blocks > 0 && blockIdx < blocks - 1) {
        ++blockIdx;
        return 0;
    }
    blockIdx = 0;
    return 1;
}

bool GasManifold::advance_() {
    if (blockIdx >= blockSequence.size()) return false;
    // True only when the cycle wraps from a UNK block, that is when the sequence ends with UNK
    // (START_W_REF Y or no reference ports).
    if (blockSequence[blockIdx] == "UNK") {
        return advanceIndices(unkIdx, unkValves.size(), blockIdx, blockSequence.size()) == 1;
    }
    advanceIndices(refIdx, refValves.size(), blockIdx, blockSequence.size());
    return false;  // the end of a reference block hands nothing over
}

void GasManifold::update() {
    if (!enabled) return;
    int v = 0, d = 0;
    std::string name;
    currentPort_(v, d, name);
    // When the manifold is not in control it is held at its start with every valve closed.
    if (!inControl) {
        restart();
        return;
    }
    if (v != openValveNum) {
        std::cerr << "===> KEZ opening valve: " << v << std::endl;
        openValve_(v, openValveNum);
        openValveNum = v;
    }
    // Dwells are whole seconds, so the timer is truncated before comparing; with no current port
    // the dwell is 0 and the indices step on every call until a port is found.
    const double elapsed = std::trunc(dwellTimer.currentTime());
    if (elapsed < d) return;
    if (advance_()) {
        inControl = true;
        // At a cycle's end with a Dravik attached, the manifold flags the cycle done and returns
        // to the first port, with restart also resetting the timer.
        if (dravik != nullptr) {
            dravik->kezCycleDone = true;
            restart();
            return;
        }
    }
    dwellTimer.reset();
}

void GasManifold::updateInBatch(bool close) {
    if (!enabled) return;
    int v = 0, d = 0;
    std::string name;
    currentPort_(v, d, name);
    if (v != openValveNum) {
        std::cerr << "===> KEZ opening valve: " << v << std::endl;
        openValveInBatch_(v, openValveNum);
        openValveNum = v;
    }
    // Without close the port only stays open; the caller decides when the dwell is over, as this
    // path never reads the timer.
    if (!close) return;
    std::cerr << "===> KEZ closing valve: " << v << std::endl;
    openValveInBatch_(0, openValveNum);
    openValveNum = 0;
    if (advance_()) inControl = true;
    dwellTimer.reset();
}

void GasManifold::restart() {
    // Resets the indices and openValveNum together so update sees valve 0 as already open and
    // reopens the first port on its next call.
    blockIdx = unkIdx = refIdx = 0;
    openValveNum = 0;
    dwellTimer.reset();
    openValve_(0, 0);
}

void GasManifold::stop() {
    openValve_(0, openValveNum);
    dwellTimer.stop();
}

void GasManifold::saveSettings(std::vector<int> unkValvesIn, std::vector<int> unkDwellIn,
                               std::vector<std::string> unkNamesIn, std::vector<int> refValvesIn,
                               std::vector<int> refDwellIn, std::vector<std::string> refNamesIn, int numUnkLoopsIn,
                               int startWithRefIn) {
    // The three lists of a kind must have equal lengths because currentPort_ reads them by a
    // shared index; every valve must be 1 to kMaxValve.
    auto valid = [](const std::vector<int>& valves, const std::vector<int>& dwell,
                    const std::vector<std::string>& names) {
        if (valves.size() != dwell.size() || valves.size() != names.size()) return false;
        for (int v : valves) {
            if (v < 1 || v > kMaxValve) return false;
        }
        return true;
    };
    if (!valid(unkValvesIn, unkDwellIn, unkNamesIn) || !valid(refValvesIn, refDwellIn, refNamesIn) ||
        (unkValvesIn.empty() && refValvesIn.empty())) {
        std::cerr << "Invalid KEZ config. Settings not saved." << std::endl;
        return;
    }
    unkValves.assign(unkValvesIn.begin(), unkValvesIn.end());
    unkDwell.assign(unkDwellIn.begin(), unkDwellIn.end());
    unkNames = std::move(unkNamesIn);
    refValves.assign(refValvesIn.begin(), refValvesIn.end());
    refDwell.assign(refDwellIn.begin(), refDwellIn.end());
    refNames = std::move(refNamesIn);
    // Stored unclamped: a count below 1 gives a sequence without UNK blocks until the file is read
    // again.
    numUnkLoops = numUnkLoopsIn;
    startWithRef = startWithRefIn != 0;
    // Indices are kept, so a cycle in progress goes on from its current positions in the new
    // lists.
    createSequence_();
    writeData_();
}

int GasManifold::getCurrValveNum() const {
    // Returns -1 when another source holds the inlet with no Dravik attached, and 0 when in
    // control but no port is current.
    if (!inControl) return dravik != nullptr ? dravik->portNumber : -1;
    int v = 0, d = 0;
    std::string name;
    currentPort_(v, d, name);
    return v;
}

std::string GasManifold::getCurrValveName() const {
    int v = 0, d = 0;
    std::string name;
    // "NULL" marks that no port is current.
    return currentPort_(v, d, name) ? name : std::string("NULL");
}

std::string GasManifold::getStatus() const {
    // Empty when no status can be named: no Dravik while not in control, or no current port.
    if (!inControl) return dravik != nullptr ? "DRAVIK: " + dravik->portDescription : std::string();
    int v = 0, d = 0;
    std::string name;
    if (!currentPort_(v, d, name)) return std::string();
    return "KEZ:" + std::to_string(v) + " " + name;
}

#include "gas/valvestatedef.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "core/keywordfile.h"
#include "core/numparse.h"
#include "gas/textrule.h"
#include "gas/valveinterface.h"

valveStateDef::valveStateDef(valveInterface* viIn, std::string dirIn, std::string fileNameIn, Sleeper sleep)
    : vi(viIn), dir(std::move(dirIn)), fileName(std::move(fileNameIn)), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](long us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
    }
    for (int s = 0; s < kMaxNumStates; ++s) {
        descriptions[s] = "UNDEF";
        for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) defineValveState(s, name, false, -1);
    }
    readData_();
}

void valveStateDef::readData_() {
    const std::string path = dir + "/" + fileName;
    int accepted = 0;
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        const auto& w = line.words;
        int state = 0;
        if (!vrel::parseInt(w[0], state) || !validState(state)) {
            refuse("the state number must be 0 to 39");
            return;
        }
        // This is counted before the key is checked. The count only decides the warning below, so
        // a line with a valid state but a refused key still counts.
        ++accepted;
        if (w.size() < 2) {
            refuse("no key");
            return;
        }
        const std::string key = vrel::upperCase(w[1]);
        if (key == "DESC") {
            setDesc(state, vrel::gas::joinText(w, 2));
        } else if (key == "BOOT" || key == "REC" || key == "CAL") {
            if (w.size() < 3) {
                refuse("no flag word");
                return;
            }
            const std::string word = vrel::upperCase(w[2]);
            // Any other word, such as F, leaves the flag as it is, so the file never clears a
            // flag.
            if (word != "T" && word != "TRUE") return;
            if (key == "BOOT") setBootstrap(state, true);
            else if (key == "REC") setRecSig(state, true);
            else setCal(state, true);
        } else if (key == "HIGH" || key == "HIGH_T") {
            if (w.size() < 3) {
                refuse("no valve name");
                return;
            }
            const std::string& name = w[2];
            if (vi == nullptr || !vi->hasValve(name)) {
                refuse("valve " + name + " is not in the valve interface file");
                return;
            }
            // -1 marks an unpulsed valve.
            int pulse = -1;
            if (key == "HIGH_T") {
                if (w.size() < 4 || !vrel::parseInt(w[3], pulse)) {
                    refuse("the pulse length must be a whole number of microseconds");
                    return;
                }
                if (pulse > kMaxPulseMicroseconds) {
                    refuse("a pulse longer than 10 s would stall the measurement cycle");
                    return;
                }
            }
            // A later line for the same state and valve replaces the earlier one, so HIGH after
            // HIGH_T drops the pulse.
            defineValveState(state, name, true, pulse);
        }
    });
    if (!opened)
        std::cerr << "Can't open valve state file " << path << "; every state is UNDEF with all valves low."
                  << std::endl;
    else if (accepted == 0)
        std::cerr << path << " defines no valve state; every state is UNDEF with all valves low." << std::endl;
}

void valveStateDef::defineValveState(int state, const std::string& name, bool high, int pulseLength) {
    if (!validState(state)) return;
    stateLevels[state][name] = high;
    statePulses[state][name] = pulseLength;
}

void valveStateDef::setDesc(int state, std::string text) {
    if (validState(state)) descriptions[state] = std::move(text);
}
std::string valveStateDef::getDesc(int state) const { return validState(state) ? descriptions[state] : std::string(); }
void valveStateDef::setBootstrap(int state, bool value) {
    if (validState(state)) bootstrapFlags[state] = value;
}
void valveStateDef::setRecSig(int state, bool value) {
    if (validState(state)) recSigFlags[state] = value;
}
void valveStateDef::setCal(int state, bool value) {
    if (validState(state)) calFlags[state] = value;
}
bool valveStateDef::getBootstrap(int state) const { return validState(state) && bootstrapFlags[state]; }
bool valveStateDef::getRecSig(int state) const { return validState(state) && recSigFlags[state]; }
bool valveStateDef::getCal(int state) const { return validState(state) && calFlags[state]; }

void valveStateDef::setValves(int state) {
    if (!validState(state) || vi == nullptr) return;
    // The maps are ordered by the bytes of the names.
    for (const auto& [name, high] : stateLevels[state]) {
        if (vi->hasValve(name)) vi->openValve(name, high);
    }
    // All pulses share one sleep: pulses of 200 and 500 µs both stay high for 500 µs. With no
    // pulsed valve, longest stays -1 and there is no sleep.
    int longest = -1;
    for (const auto& [name, pulse] : statePulses[state]) {
        if (pulse > longest) longest = pulse;
    }
    if (longest > -1) sleep_(longest);
    // A pulse of 0 gives sleep_(0) and then an immediate drop.
    for (const auto& [name, pulse] : statePulses[state]) {
        if (pulse >= 0 && vi->hasValve(name)) vi->openValve(name, false);
    }
}

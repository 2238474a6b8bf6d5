// The table of numbered valve states: which valves are high in each state
// (and for how long a valve is pulsed), a description for the operator, and
// the bootstrap, recorded-signal and calibration flags from which the data
// flag of every logged value is chosen.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>

class valveInterface;

class valveStateDef {
public:
    static constexpr int kMaxNumStates = 40;
    // The longest pulse a state may hold: the pulse blocks the timer tick.
    static constexpr int kMaxPulseMicroseconds = 10'000'000;

    // Blocks the calling thread for the given number of microseconds.
    using Sleeper = std::function<void(long microseconds)>;

    // Sets the defaults and reads dir + "/" + fileName. `sleep` replaces the
    // real sleep of the valve pulses (tests).
    valveStateDef(valveInterface* vi, std::string dir, std::string fileName, Sleeper sleep = {});

    int maxNumStates() const { return kMaxNumStates; }
    static bool validState(int state) { return state >= 0 && state < kMaxNumStates; }

    // A state number outside 0 to 39 is ignored by the setters and gives
    // the defaults (empty text, false) from the getters.
    void defineValveState(int state, const std::string& name, bool high, int pulseLength);
    void setDesc(int state, std::string text);
    std::string getDesc(int state) const;
    void setBootstrap(int state, bool value);
    void setRecSig(int state, bool value);
    void setCal(int state, bool value);
    bool getBootstrap(int state) const;
    bool getRecSig(int state) const;
    bool getCal(int state) const;

    // Drives every valve of the state, holds the pulsed ones high for the
    // longest pulse of the state, then drops them. Valves that the interface
    // does not list (the built-in A to I of an interface without them) are
    // skipped.
    void setValves(int state);

    const std::map<std::string, bool>& levels(int state) const { return stateLevels.at(state); }
    const std::map<std::string, int>& pulses(int state) const { return statePulses.at(state); }

private:
    void readData_();

    valveInterface* vi;
    std::array<std::map<std::string, bool>, kMaxNumStates> stateLevels;
    std::array<std::map<std::string, int>, kMaxNumStates> statePulses;
    std::array<std::string, kMaxNumStates> descriptions;
    std::array<bool, kMaxNumStates> bootstrapFlags{};
    std::array<bool, kMaxNumStates> recSigFlags{};
    std::array<bool, kMaxNumStates> calFlags{};
    std::string dir;
    std::string fileName;
    Sleeper sleep_;
};

// Whole-second elapsed-time watch of the gas-handling timers, and the exit
// condition of a valve-sequence step.
#pragma once

#include <ctime>
#include <string>

class stopWatch {
public:
    stopWatch() = default;
    void start();
    void stop();
    // Seconds of the current run while running; the accumulated total while stopped.
    double currentTime();
    // Stops, clears the total and starts a new run.
    void reset();

    std::time_t startStamp{};
    std::time_t readStamp{};
    double total = 0.0;
    bool running = false;
};

class cond {
public:
    cond() = default;
    double value{};          // set by the owning step; a quiet NaN marks an unused condition
    std::string description;
};

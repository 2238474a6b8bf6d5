// The one clock of the program. Wall-clock time is for time stamps, dates and
// file names; monotonic time for intervals. Tests install a virtual clock.
#pragma once

#include <ctime>

namespace vrel::clock {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double wallSeconds() = 0;       // seconds since the epoch, with fraction
    virtual double monotonicSeconds() = 0;  // seconds from an arbitrary origin
    // Waits about this long (nothing for 0 or less); the system clock sleeps.
    virtual void sleep(double seconds);
};

Clock& current();
// Installs a replacement (tests); null restores the system clock.
void set(Clock* replacement);

// A clock that moves only when told to.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double wall = 1.0e9, double monotonic = 1000.0)
        : wall_(wall), monotonic_(monotonic) {}
    double wallSeconds() override { return wall_; }
    double monotonicSeconds() override { return monotonic_; }
    // Sleeping only moves the clock on.
    void sleep(double seconds) override {
        if (seconds > 0.0) advance(seconds);
    }
    void advance(double seconds) { wall_ += seconds; monotonic_ += seconds; }
    void setWall(double seconds) { wall_ = seconds; }

private:
    double wall_;
    double monotonic_;
};

}  // namespace vrel::clock

/*
 * Implements the default sleep and the system clock, and picks the clock in use: a replacement
 * installed with set(), else a SystemClock created on first call.
 */
#include "platform/system/clock.h"

#include <cerrno>
#include <sys/time.h>
#include <time.h>

namespace vrel::clock {

void Clock::sleep(double seconds) {
    // The negated test also returns at once for NaN.
    if (!(seconds > 0.0)) return;
    // The value is split into whole seconds and nanoseconds: 1.25 gives {1, 250000000}.
    timespec pause{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    // nanosleep writes the time still left back into pause, so a signal interruption resumes with
    // the remainder instead of starting over.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

namespace {

class SystemClock final : public Clock {
public:
    double wallSeconds() override {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        long double s = static_cast<long double>(tv.tv_sec) + static_cast<long double>(tv.tv_usec) * 1e-6L;
        return static_cast<double>(s);
    }
    double monotonicSeconds() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

Clock* g_replacement = nullptr;

}  // namespace

Clock& current() {
    static SystemClock system;
    return g_replacement != nullptr ? *g_replacement : system;
}

void set(Clock* replacement) { g_replacement = replacement; }

}  // namespace vrel::clock

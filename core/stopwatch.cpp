#include "core/stopwatch.h"

#include <cmath>

#include "platform/system/clock.h"

namespace {

// Intervals run on the monotonic clock so that setting the date does not
// stretch or shrink a valve step.
std::time_t nowSeconds() {
    return static_cast<std::time_t>(std::floor(vrel::clock::current().monotonicSeconds()));
}

}  // namespace

void stopWatch::start() {
    startStamp = nowSeconds();
    running = true;
}

double stopWatch::currentTime() {
    if (!running) return total;
    readStamp = nowSeconds();
    return std::difftime(readStamp, startStamp);
}

void stopWatch::stop() {
    total += currentTime();
    running = false;
}

void stopWatch::reset() {
    stop();
    total = 0.0;
    start();
}

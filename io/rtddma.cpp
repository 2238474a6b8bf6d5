#include "io/rtddma.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/mman.h>
#include <time.h>

#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/dm7520.h"
#include "io/rtdacquisition.h"
#include "platform/board/driver.h"
#include "platform/system/clock.h"

namespace {

constexpr std::uintptr_t kDmaReach = std::uintptr_t{1} << 32;

bool below4GiB(const void* start) {
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    return address < kDmaReach && kDmaReach - address >= static_cast<std::uintptr_t>(kBigBufferBytes);
}

// Where the system cannot place the buffer low, the program still runs on
// the simulated board, which copies anywhere; board mode on the device is
// refused at start-up (BoardReachesBigBuffer).
alignas(4096) std::int16_t fallbackBuffer[kBigBufferSamples];

}  // namespace

std::int16_t* MapAcquisitionBuffer(BufferMapCall map) {
    void* start = MAP_FAILED;
    if constexpr (sizeof(void*) <= 4) {
        return fallbackBuffer;  // every address is a 32-bit one
    }
#ifdef MAP_32BIT
    start = map(nullptr, kBigBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (start != MAP_FAILED && !below4GiB(start)) {
        munmap(start, kBigBufferBytes);
        start = MAP_FAILED;
    }
#else
    (void)map;
#endif
    return start != MAP_FAILED ? static_cast<std::int16_t*>(start) : fallbackBuffer;
}

std::int16_t* const BigBuffer = MapAcquisitionBuffer(::mmap);
std::atomic<int> DMAtransferthreshold{kInitialDMAThreshold};
std::atomic<std::uint16_t> itStat{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint16_t>::is_always_lock_free);

namespace {

constexpr int kDmaNoticeEvent = 6;

// The records kept for the handler, which receives no arguments.
std::atomic<VRELDAQType*> keptDAQ{nullptr};
std::atomic<VRELDataType*> keptData{nullptr};
static_assert(std::atomic<VRELDAQType*>::is_always_lock_free);

// When the block now awaited was armed, and how long it takes.
std::atomic<double> armedAt{0.0};
std::atomic<double> armedBlockSeconds{0.0};

int spectraPerScan(const VRELDAQType* pS) {
    return ValidSpectraPerScan(pS->spectraPerScan) ? pS->spectraPerScan : 1;
}

double sampleRate(const VRELDAQType* pS) { return pS->dacRate > 0.0 ? pS->dacRate : 1250000.0; }

double monotonicNow() { return vrel::clock::current().monotonicSeconds(); }

// Leaves the pacer and the conversions off after an arming that failed.
void stopConversions(int fd) {
    StopPacer7520(fd);
    SetConversionSelect7520(fd, 0);
}

// `armedState` is what the arming set; a block the handler took meanwhile
// (state 3 or 4) is kept for the tick.
int armingFailed(VRELDAQType* pS, int armedState, const char* why) {
    std::cerr << "DM7520: " << why << "; the DMA block is not armed and arming is tried again." << std::endl;
    stopConversions(pS->boardFd);
    pS->acquisitionRunning = 0;
    pS->acquisitionState.compare_exchange_strong(armedState, 0);
    return -1;
}

std::uint32_t blockSamples() {
    const int bytes = DMAtransferthreshold.load();
    return static_cast<std::uint32_t>(std::clamp(bytes / 2, 0, kBigBufferSamples));
}

// Reads user counter 1 during the edge wait and tells a counter that has
// stopped from a poll that merely fell behind. The judgement rests on the
// readings: a counter is stopped when many readings in a row show the same
// value, or a few readings each after a sleep long enough to move it. Time
// only sets a floor (many count periods), so that a fast poll of a slowly
// counting board is not taken for a stop; a poll that is held up (a loaded
// machine) sees the counter move and is never judged stopped.
class CounterWatch {
public:
    static constexpr long kSameReadings = 10000;
    static constexpr long kSameAfterSleeps = 3;

    CounterWatch(int fd, double countSeconds)
        : fd_(fd), countSeconds_(countSeconds), floorSeconds_(0.05 + 1000.0 * countSeconds) {}

    // Sleeps until `margin` seconds before the counter, now at `value`, has
    // counted down to `target` (nothing when that is nearer than the margin).
    void sleepUntilNear(std::uint16_t value, std::uint16_t target, double margin) {
        if (value <= target) return;
        const double seconds = static_cast<double>(value - target) * countSeconds_ - margin;
        if (seconds <= 0.0) return;
        vrel::clock::current().sleep(seconds);
        slept_ = true;
    }

    // False when the counter cannot be read.
    bool read(std::uint16_t& value) {
        if (GetUcnt1Count7520(fd_, &value) < 0) return false;
        if (!any_ || value != last_) {
            wrapped_ = any_ && value > last_;  // a count-down counter rises only when it reloads
            any_ = true;
            last_ = value;
            same_ = 1;
            sameAfterSleeps_ = 0;
            since_ = monotonicNow();
        } else {
            wrapped_ = false;
            ++same_;
            if (slept_) ++sameAfterSleeps_;
        }
        slept_ = false;
        return true;
    }
    bool wrapped() const { return wrapped_; }
    bool stopped() const {
        return (same_ >= kSameReadings || sameAfterSleeps_ >= kSameAfterSleeps) && monotonicNow() - since_ >= floorSeconds_;
    }

private:
    int fd_;
    double countSeconds_;
    double floorSeconds_;
    bool any_ = false;
    bool wrapped_ = false;
    bool slept_ = false;
    std::uint16_t last_ = 0;
    long same_ = 0;
    long sameAfterSleeps_ = 0;
    double since_ = 0.0;
};

}  // namespace

int GetAcquisitionState(const VRELDAQType* pS) { return pS->acquisitionState.load(); }

void SetAcquisitionState(VRELDAQType* pS, int state) { pS->acquisitionState.store(state); }

bool ChangeAcquisitionState(VRELDAQType* pS, int from, int to) {
    return pS->acquisitionState.compare_exchange_strong(from, to);
}

bool BigBufferReachable() { return below4GiB(BigBuffer); }

bool BoardReachesBigBuffer() { return vrel::board::driver().reaches(BigBuffer, kBigBufferBytes); }

int GetAcquisitionRunning(const VRELDAQType* pS) { return pS->acquisitionRunning.load(); }

int DMABlockSpectra(const VRELDAQType* pS) {
    const int n = spectraPerScan(pS);
    const int limit = static_cast<int>(static_cast<long long>(n) * kBigBufferBytes / 16384);
    int count = pS->rateManager != nullptr ? pS->rateManager->getNAvg() : pS->scansToCoadd;
    if (count < 1) {
        if (count != pS->blockCountReported) {
            std::cerr << "Averaging count " << count << " is below 1; one spectrum per block is taken." << std::endl;
            pS->blockCountReported = count;
        }
        count = 1;
    }
    return std::min(count, limit);
}

double DMABlockSeconds(const VRELDAQType* pS) {
    return static_cast<double>(DMABlockSpectra(pS)) * (kScanLength / spectraPerScan(pS)) / sampleRate(pS);
}

int EdgeWaitAttempts(int spectraPerScan) { return 64 * spectraPerScan + 64; }

int StartupAI(VRELDAQType* pS, VRELDataType* pD) {
    InitializeInterrupts(pS, pD);
    return StartDMAatEdge(pS);
}

void InitializeInterrupts(VRELDAQType* pS, VRELDataType* pD) {
    // A block armed before (the handler is still installed) may complete
    // while this runs: the state goes to 0 only from the state seen here.
    int seen = pS->acquisitionState.load();
    keptDAQ.store(pS);
    keptData.store(pD);
    const int fd = pS->boardFd;

    static bool lockReported = false;
    if (mlock(BigBuffer, kBigBufferBytes) != 0 && !lockReported) {
        std::cerr << "Cannot lock the acquisition buffer in memory: " << std::strerror(errno) << std::endl;
        lockReported = true;
    }
    static bool reachReported = false;
    if (!BigBufferReachable() && !reachReported) {
        std::cerr << "The acquisition buffer lies above 4 GiB, where the board's DMA cannot reach it;"
                  << " block transfers from a real board will fail." << std::endl;
        reachReported = true;
    }
    SetInterruptClearMaskRegister7520(fd, 0xFFFF);
    GetInterruptClearMaskRegister7520(fd);
    SetITMask7520(fd, 0);
    if (SetNotification7520(fd, kDmaNoticeEvent, InterruptHandler) < 0) {
        std::cerr << "DM7520: cannot set up the completion notice: " << std::strerror(errno) << std::endl;
    }
    SetITMask7520(fd, 0);
    pS->acquisitionState.compare_exchange_strong(seen, 0);
}

int StartDMAatEdge(VRELDAQType* pS) {
    std::atomic<int>& state = pS->acquisitionState;
    int armedState = 1;
    int expected = 0;
    bool arm = state.compare_exchange_strong(expected, armedState);
    if (!arm) {
        expected = 3;
        armedState = 2;
        arm = state.compare_exchange_strong(expected, armedState);
    }

    const int n = spectraPerScan(pS);
    const int count = DMABlockSpectra(pS);
    pS->scansToCoadd = count;
    const int perSpectrum = kScanLength / n;
    const auto lo = static_cast<std::uint16_t>(static_cast<int>(0.1 * perSpectrum - 5));
    const auto hi = static_cast<std::uint16_t>(static_cast<int>(perSpectrum - 10));
    if (!arm) return 0;

    const int fd = pS->boardFd;
    DMAtransferthreshold.store(count * (2 * kScanLength) / n);
    if (SetDMAThreshold7520(fd, static_cast<std::uint32_t>(DMAtransferthreshold.load())) < 0) {
        return armingFailed(pS, armedState, "the board refused the DMA threshold");
    }
    EnableCGT7520(fd, 1);
    ResetCGT7520(fd);
    ClearADFifo7520(fd);
    StopPacer7520(fd);
    if (StartDMA7520(fd) < 0) return armingFailed(pS, armedState, "the board refused to start DMA");

    // Edge wait. An attempt fails when the pacer did not start at the edge it
    // waited for (the board starts conversions only at some edges, and a poll
    // that falls behind misses one). The bounds count attempts and counter
    // readings, not time, so a loaded machine only makes the wait longer.
    CounterWatch counter(fd, 1.0 / sampleRate(pS));
    const double blockSeconds = static_cast<double>(count) * perSpectrum / sampleRate(pS);
    for (int attempt = 0; attempt < EdgeWaitAttempts(n); ++attempt) {
        std::uint16_t value = 0;
        for (;;) {
            if (!counter.read(value)) return armingFailed(pS, armedState, "user counter 1 cannot be read");
            if (!(lo < value && value < hi)) break;
            if (counter.stopped()) return armingFailed(pS, armedState, "user counter 1 does not move");
            // Inside the window the counter still has value - lo counts to
            // go: sleep through most of them, poll the rest.
            counter.sleepUntilNear(value, lo, EdgeWakeMargin);
        }
        // The block may complete (and the handler clear the flag) as soon as
        // the pacer runs: the flag and the arming time are set before.
        armedAt.store(monotonicNow());
        armedBlockSeconds.store(blockSeconds);
        pS->acquisitionRunning = 1;
        SetPacerStart7520(fd, 1);
        SetConversionSelect7520(fd, 1);
        StartPacer7520(fd);
        bool empty = true;
        int wraps = 0;
        for (;;) {
            if (state.load() != armedState) break;  // the handler has already taken the block
            if (!counter.read(value) || IsADFifoEmpty7520(fd, &empty) < 0) {
                return armingFailed(pS, armedState, "the counter or the A/D FIFO cannot be read");
            }
            if (value >= lo && (value <= hi || !empty)) break;
            if (counter.stopped()) return armingFailed(pS, armedState, "user counter 1 does not move");
            if (counter.wrapped() && ++wraps >= 2) break;  // two edges passed without conversions
        }
        if (state.load() != armedState || !empty) return 0;
        StopPacer7520(fd);
        if (state.load() != armedState) return 0;  // the notice came as the pacer stopped
        pS->acquisitionRunning = 0;
        SetConversionSelect7520(fd, 0);
        ResetCGT7520(fd);
        ClearADFifo7520(fd);
    }
    return armingFailed(pS, armedState, "no spectrum edge started the A/D conversions");
}

void InterruptHandler() {
    VRELDAQType* pS = keptDAQ.load();
    if (pS == nullptr) return;
    const int fd = pS->boardFd;
    std::uint16_t status = 0;
    GetITStatus7520(fd, &status);
    itStat.store(status);

    // One source alone is only acknowledged; 0 or several bits are the DMA notice.
    const bool singleSource = status != 0 && (status & (status - 1)) == 0;
    if (!singleSource) {
        std::atomic<int>& state = pS->acquisitionState;
        int current = state.load();
        if (current == 0 || current == 1) {
            if (TransferDataIfReady7520(fd, BigBuffer, blockSamples()) >= 0) {
                SetConversionSelect7520(fd, 0);
                StopPacer7520(fd);
                SetPacerStart7520(fd, 0);
                state.compare_exchange_strong(current, 3);
            }
            pS->acquisitionRunning = 0;
        } else if (current == 2) {
            state.compare_exchange_strong(current, 4);
        } else if (current == 3) {
            SetConversionSelect7520(fd, 0);
            StopPacer7520(fd);
            SetPacerStart7520(fd, 0);
        }
    }
    GetInterruptClearMaskRegister7520(fd);
}

void HandleOverflow(VRELDAQType* pS, VRELDataType*) {
    const int fd = pS->boardFd;
    if (TransferDataIfReady7520(fd, BigBuffer, blockSamples()) >= 0) {
        StopPacer7520(fd);
        SetPacerStart7520(fd, 0);
        ChangeAcquisitionState(pS, 4, 3);
        // The block is taken: no transfer is in progress any more.
        pS->acquisitionRunning = 0;
    } else {
        std::cout << "ProblemwithTransfer\n" << std::flush;
    }
}

bool CheckDMATimeout(VRELDAQType* pS) {
    if (pS->acquisitionState.load() != 1) return false;
    const double limit = 2.0 * armedBlockSeconds.load() + 1.0;
    const double waited = monotonicNow() - armedAt.load();
    if (waited <= limit) return false;
    std::cerr << "DM7520: no DMA block arrived within " << limit << " s of arming; arming again." << std::endl;
    stopConversions(pS->boardFd);
    pS->acquisitionRunning = 0;
    int expected = 1;
    pS->acquisitionState.compare_exchange_strong(expected, 0);
    return true;
}

bool WaitForTransferEnd(VRELDAQType* pS, double timeoutSeconds, const std::function<void()>& meanwhile) {
    if (timeoutSeconds < 0.0) timeoutSeconds = 2.0 * DMABlockSeconds(pS) + 1.0;
    // Sleeps in 1 ms steps: the handler, which clears the flag, runs meanwhile.
    const long steps = static_cast<long>(timeoutSeconds * 1000.0) + 1;
    for (long i = 0; i < steps; ++i) {
        if (pS->acquisitionRunning.load() != 1) return true;
        if (meanwhile) meanwhile();
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (pS->acquisitionRunning.load() != 1) return true;
    std::cerr << "DM7520: the DMA transfer did not end within " << timeoutSeconds << " s; halting anyway."
              << std::endl;
    stopConversions(pS->boardFd);
    pS->acquisitionRunning = 0;
    return false;
}

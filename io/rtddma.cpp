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
#include "platform/system/clock.h"

alignas(4096) std::int16_t BigBuffer[kBigBufferSamples];
std::atomic<int> DMAtransferthreshold{kInitialDMAThreshold};
std::atomic<std::uint16_t> itStat{0};
int SavedNLoop = 0;

static_assert(std::atomic_ref<int>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint16_t>::is_always_lock_free);

namespace {

constexpr int kScanLength = 8192;
constexpr int kDmaNoticeEvent = 6;

// The records kept for the handler, which receives no arguments.
std::atomic<VRELDAQType*> keptDAQ{nullptr};
std::atomic<VRELDataType*> keptData{nullptr};
static_assert(std::atomic<VRELDAQType*>::is_always_lock_free);

// When the block now awaited was armed, and how long it takes.
std::atomic<double> armedAt{0.0};
std::atomic<double> armedBlockSeconds{0.0};

std::atomic_ref<int> stateOf(VRELDAQType* pS) { return std::atomic_ref<int>(pS->acquisitionState); }
std::atomic_ref<int> runningOf(VRELDAQType* pS) { return std::atomic_ref<int>(pS->acquisitionRunning); }

int spectraPerScan(const VRELDAQType* pS) {
    const int n = pS->spectraPerScan;
    return (n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32) ? n : 1;
}

double sampleRate(const VRELDAQType* pS) { return pS->dacRate > 0.0 ? pS->dacRate : 1250000.0; }

double monotonicNow() { return vrel::clock::current().monotonicSeconds(); }

// Leaves the pacer and the conversions off after an arming that failed.
void stopConversions(int fd) {
    StopPacer7520(fd);
    SetConversionSelect7520(fd, 0);
}

int armingFailed(VRELDAQType* pS, const char* why) {
    std::cerr << "DM7520: " << why << "; the DMA block is not armed and arming is tried again." << std::endl;
    stopConversions(pS->boardFd);
    stateOf(pS).store(0);
    return -1;
}

std::uint32_t blockSamples() {
    const int bytes = DMAtransferthreshold.load();
    return static_cast<std::uint32_t>(std::clamp(bytes / 2, 0, kBigBufferSamples));
}

}  // namespace

int GetAcquisitionState(const VRELDAQType* pS) {
    return std::atomic_ref<int>(const_cast<VRELDAQType*>(pS)->acquisitionState).load();
}

void SetAcquisitionState(VRELDAQType* pS, int state) { stateOf(pS).store(state); }

int GetAcquisitionRunning(const VRELDAQType* pS) {
    return std::atomic_ref<int>(const_cast<VRELDAQType*>(pS)->acquisitionRunning).load();
}

int DMABlockSpectra(const VRELDAQType* pS) {
    static int reportedCount = 1;
    const int n = spectraPerScan(pS);
    const int limit = static_cast<int>(static_cast<long long>(n) * kBigBufferBytes / 16384);
    int count = pS->rateManager != nullptr ? pS->rateManager->getNAvg() : pS->scansToCoadd;
    if (count < 1) {
        if (count != reportedCount) {
            std::cerr << "Averaging count " << count << " is below 1; one spectrum per block is taken." << std::endl;
            reportedCount = count;
        }
        count = 1;
    }
    return std::min(count, limit);
}

double DMABlockSeconds(const VRELDAQType* pS) {
    return static_cast<double>(DMABlockSpectra(pS)) * (kScanLength / spectraPerScan(pS)) / sampleRate(pS);
}

int StartupAI(VRELDAQType* pS, VRELDataType* pD) {
    _InitializeInterrupts(pS, pD);
    return _StartDMAatEdge(pS);
}

void _InitializeInterrupts(VRELDAQType* pS, VRELDataType* pD) {
    keptDAQ.store(pS);
    keptData.store(pD);
    const int fd = pS->boardFd;

    static bool lockReported = false;
    if (mlock(BigBuffer, sizeof(BigBuffer)) != 0 && !lockReported) {
        std::cerr << "Cannot lock the acquisition buffer in memory: " << std::strerror(errno) << std::endl;
        lockReported = true;
    }
    SetInterruptClearMaskRegister7520(fd, 0xFFFF);
    GetInterruptClearMaskRegister7520(fd);
    SetITMask7520(fd, 0);
    if (SetNotification7520(fd, kDmaNoticeEvent, _InterruptHandler) < 0) {
        std::cerr << "DM7520: cannot set up the completion notice: " << std::strerror(errno) << std::endl;
    }
    SetITMask7520(fd, 0);
    stateOf(pS).store(0);
}

int _StartDMAatEdge(VRELDAQType* pS) {
    auto state = stateOf(pS);
    bool arm = false;
    int expected = 0;
    if (state.compare_exchange_strong(expected, 1)) {
        arm = true;
    } else {
        expected = 3;
        arm = state.compare_exchange_strong(expected, 2);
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
        return armingFailed(pS, "the board refused the DMA threshold");
    }
    EnableCGT7520(fd, 1);
    ResetCGT7520(fd);
    ClearADFifo7520(fd);
    StopPacer7520(fd);
    if (StartDMA7520(fd) < 0) return armingFailed(pS, "the board refused to start DMA");

    // Edge wait. Each phase lasts at most two spectra (plus a margin). An
    // attempt fails when the pacer did not start at the edge it waited for
    // (the board may start conversions only at some edges, and a late poll
    // misses one); attempts go on for at most three scans.
    const double phaseLimit = 2.0 * perSpectrum / sampleRate(pS) + 0.005;
    const double waitLimit = 3.0 * kScanLength / sampleRate(pS) + 0.02;
    const double waitStart = monotonicNow();
    while (monotonicNow() - waitStart <= waitLimit) {
        std::uint16_t counter = 0;
        double start = monotonicNow();
        for (;;) {
            if (GetUcnt1Count7520(fd, &counter) < 0) return armingFailed(pS, "user counter 1 cannot be read");
            if (!(lo < counter && counter < hi)) break;
            if (monotonicNow() - start > phaseLimit) return armingFailed(pS, "user counter 1 does not move");
        }
        SetPacerStart7520(fd, 1);
        SetConversionSelect7520(fd, 1);
        StartPacer7520(fd);
        bool empty = true;
        start = monotonicNow();
        for (;;) {
            if (GetUcnt1Count7520(fd, &counter) < 0 || IsADFifoEmpty7520(fd, &empty) < 0) {
                return armingFailed(pS, "the counter or the A/D FIFO cannot be read");
            }
            if (counter >= lo && (counter <= hi || !empty)) break;
            if (monotonicNow() - start > phaseLimit) break;
        }
        if (!empty) {
            armedAt.store(monotonicNow());
            armedBlockSeconds.store(static_cast<double>(count) * perSpectrum / sampleRate(pS));
            runningOf(pS).store(1);
            return 0;
        }
        StopPacer7520(fd);
        SetConversionSelect7520(fd, 0);
        ResetCGT7520(fd);
        ClearADFifo7520(fd);
    }
    return armingFailed(pS, "no spectrum edge started the A/D conversions");
}

void _InterruptHandler() {
    VRELDAQType* pS = keptDAQ.load();
    if (pS == nullptr) return;
    const int fd = pS->boardFd;
    std::uint16_t status = 0;
    GetITStatus7520(fd, &status);
    itStat.store(status);

    // One source alone is only acknowledged; 0 or several bits are the DMA notice.
    const bool singleSource = status != 0 && (status & (status - 1)) == 0;
    if (!singleSource) {
        auto state = stateOf(pS);
        int current = state.load();
        if (current == 0 || current == 1) {
            if (TransferDataIfReady7520(fd, BigBuffer, blockSamples()) >= 0) {
                SetConversionSelect7520(fd, 0);
                StopPacer7520(fd);
                SetPacerStart7520(fd, 0);
                state.compare_exchange_strong(current, 3);
            }
            runningOf(pS).store(0);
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
        stateOf(pS).store(3);
        // The block is taken: no transfer is in progress any more.
        runningOf(pS).store(0);
    } else {
        std::cout << "ProblemwithTransfer\n" << std::flush;
    }
}

bool CheckDMATimeout(VRELDAQType* pS) {
    if (stateOf(pS).load() != 1) return false;
    const double limit = 2.0 * armedBlockSeconds.load() + 1.0;
    const double waited = monotonicNow() - armedAt.load();
    if (waited <= limit) return false;
    std::cerr << "DM7520: no DMA block arrived within " << limit << " s of arming; arming again." << std::endl;
    stopConversions(pS->boardFd);
    runningOf(pS).store(0);
    int expected = 1;
    stateOf(pS).compare_exchange_strong(expected, 0);
    return true;
}

bool WaitForTransferEnd(VRELDAQType* pS, double timeoutSeconds) {
    if (timeoutSeconds < 0.0) timeoutSeconds = 2.0 * DMABlockSeconds(pS) + 1.0;
    // Sleeps in 1 ms steps: the handler, which clears the flag, runs meanwhile.
    const long steps = static_cast<long>(timeoutSeconds * 1000.0) + 1;
    for (long i = 0; i < steps; ++i) {
        if (runningOf(pS).load() != 1) return true;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    if (runningOf(pS).load() != 1) return true;
    std::cerr << "DM7520: the DMA transfer did not end within " << timeoutSeconds << " s; halting anyway."
              << std::endl;
    stopConversions(pS->boardFd);
    runningOf(pS).store(0);
    return false;
}

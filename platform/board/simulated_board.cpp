/*
 * Emulates the board behind the Driver interface, with its state in atomics and fixed arrays.
 * Register writes fill the two D/A FIFOs and the channel-gain table; reading the D/A clock
 * register builds one scan of sample counts and starts the clock, reading the pacer register
 * starts acquisition, and writing either register stops it. The DMA requests arm one block, whose
 * end time startPacer_ derives from the threshold and the D/A clock rate; transfer succeeds only
 * after that time and replays the scan with table noise. With O_ASYNC and an owner in this
 * process, a POSIX timer raises SIGIO at the block end.
 */
#include "platform/board/simulated_board.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <numbers>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vrel::board {
namespace {

// Control registers the board gives a meaning to.
constexpr int kRegUpdateDac2 = 0x06;
constexpr int kRegDacClock = 0x03;
constexpr int kRegFifoStatus = 0x04;
constexpr int kRegPacer = 0x0A;
constexpr int kRegItMask = 0x0C;
constexpr int kRegItClear = 0x0D;
constexpr int kRegUcnt1 = 0x13;
constexpr int kRegDacDivider = 0x17;
constexpr int kRegDio0 = 0x1C;
constexpr int kRegDio1 = 0x1D;
constexpr int kRegDio0Select = 0x1E;
constexpr int kRegDioControl = 0x1F;
constexpr int kRegClearAll = 0x40;
constexpr int kRegConversionSelect = 0x43;
constexpr int kRegPacerStart = 0x45;
constexpr int kRegCgtWrite = 0x4C;
constexpr int kRegCgtClear = 0x53;
constexpr int kRegDac1Clear = 0x58;
constexpr int kRegDac2Clear = 0x5D;
constexpr int kRegDacBase = 0x79;

// Status bit the FIFO status read reports once conversions have begun.
constexpr std::uint32_t kFifoNotEmpty = 0x0100;

// 10 V over 4095 counts, divided by 2 to the gain (gain 0 to 7); range 1 doubles the step. Gain 1,
// range 0 gives about 1.221 mV per count; gain 1, range 1 about 2.442 mV.
double voltsPerCount(int gain, int range) {
    double v = 10.0 / 4095.0 / static_cast<double>(1 << (gain & 7));
    return range == 1 ? 2.0 * v : v;
}

// The Driver failure convention (errno set, -1 returned) in one call, so each check can return on
// one line.
int failWith(int error) {
    errno = error;
    return -1;
}

}  // namespace

// A speed below 1, including 0 or a negative value, runs in real time.
SimulatedBoard::SimulatedBoard(double speed) : speed_(speed >= 1.0 ? speed : 1.0) {
    for (auto& r : regs_) r.store(0);
    // Box-Muller draws from a fixed seed, so every board makes the same noise.
    std::uint64_t x = 0x2545F4914F6CDD1DULL;
    // Xorshift generator; the added 0.5 keeps each value strictly above 0, so the log in the
    // Box-Muller step below stays finite.
    auto uniform = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (static_cast<double>(x >> 11) + 0.5) / 9007199254740992.0;
    };
    for (int i = 0; i < kNoiseTable; ++i) {
        // Both tables take the same draw g, scaled by their own noise level, rounded and clamped
        // into the int8 range.
        const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
        detectorNoise_[i] = static_cast<std::int8_t>(std::clamp(std::lround(g * kDetectorNoiseCounts), -127L, 127L));
        auxNoise_[i] = static_cast<std::int8_t>(std::clamp(std::lround(g * kAuxNoiseCounts), -127L, 127L));
    }
}

SimulatedBoard::~SimulatedBoard() {
    // timer_ is valid only after armNotice_ has created it.
    if (timerCreated_) timer_delete(timer_);
}

std::FILE* SimulatedBoard::open(const std::string&) {
    // One open at a time: a second open fails with EBUSY until close.
    if (fd_ >= 0) {
        errno = EBUSY;
        return nullptr;
    }
    // The descriptor is a real one (an anonymous memory file), so that the
    // stream and fileno behave as with the device file; requests on it come
    // here and never reach the kernel.
    const int fd = memfd_create("vrel-simulated-dm7520", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // Owner and flags start from zero on each open, so an earlier session's asynchronous setup
    // does not carry over.
    fd_ = fd;
    flags_.store(0);
    owner_.store(0);
    ownerThread_.store(0);
    return file;
}

int SimulatedBoard::close(std::FILE* file) {
    if (file == nullptr) return 0;
    // Only the stream returned by open resets the board; any other stream is just closed.
    if (fileno(file) == fd_) {
        clearAll_();
        fd_ = -1;
        flags_.store(0);
        owner_.store(0);
        ownerThread_.store(0);
    }
    return std::fclose(file);
}

// Board time in nanoseconds: the monotonic clock multiplied by speed_, so at speed 4 one real
// second is four board seconds. dacStartNs_, acqStartNs_ and blockEndNs_ are all in this scale.
std::int64_t SimulatedBoard::now_() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t real = static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return speed_ == 1.0 ? real : static_cast<std::int64_t>(static_cast<double>(real) * speed_);
}

// A base register value of 1 selects 20 MHz, any other 8 MHz, divided by the divider plus 1: base
// 1 with divider 19 gives 1 MHz.
double SimulatedBoard::rateOf_(int baseRegister, int dividerRegister) const {
    const double base = regs_[baseRegister].load() == 1 ? 20.0e6 : 8.0e6;
    return base / (static_cast<double>(regs_[dividerRegister].load()) + 1.0);
}

double SimulatedBoard::dacClockRate() const { return rateOf_(kRegDacBase, kRegDacDivider); }

// While the D/A clock runs, counts down one per D/A point and wraps from 0 back to the loaded
// value, a period of loaded+1 points. Loaded 99 after 250 points: 250 % 100 = 50, so it reads 49.
// Stopped, it reads the loaded value.
std::uint16_t SimulatedBoard::counter_() const {
    const std::uint32_t loaded = regs_[kRegUcnt1].load() & 0xFFFF;
    if (!dacRunning_.load()) return static_cast<std::uint16_t>(loaded);
    const double points = static_cast<double>(now_() - dacStartNs_.load()) * 1e-9 * dacClockRate();
    const auto elapsed = static_cast<std::uint64_t>(std::max(0.0, points));
    return static_cast<std::uint16_t>(loaded - elapsed % (static_cast<std::uint64_t>(loaded) + 1));
}

bool SimulatedBoard::converting_() const {
    return pacerRunning_.load() && regs_[kRegConversionSelect].load() == 1;
}

// Sets acqStartNs_ and acqStartPos_, the scene position of the first converted sample. With the
// D/A running, an internal start waits for the next whole D/A point and an external one for the
// next scan start: at scan 1000 and position 2500.3, external gives 3000 (position 0), internal
// gives 2501 (position 501).
void SimulatedBoard::startPacer_() {
    pacerRunning_.store(true);
    const std::int64_t t = now_();
    const int scan = scanLength_.load();
    const bool external = regs_[kRegPacerStart].load() == 1;
    if (dacRunning_.load()) {
        const double rate = dacClockRate();
        const double pos = static_cast<double>(t - dacStartNs_.load()) * 1e-9 * rate;
        double start = 0.0;
        if (external) {
            start = (std::floor(pos / scan) + 1.0) * scan;  // the next start of a scan
        } else {
            start = std::ceil(pos);
        }
        acqStartNs_.store(dacStartNs_.load() + static_cast<std::int64_t>(start / rate * 1e9));
        acqStartPos_.store(static_cast<int>(std::fmod(start, scan)));
    } else if (external) {
        // INT64_MAX stands for never; the FIFO status read and the block scheduling below both
        // check for it.
        acqStartNs_.store(INT64_MAX);  // no scan runs, so the trigger never comes
        acqStartPos_.store(0);
    } else {
        acqStartNs_.store(t);
        acqStartPos_.store(0);
    }
    // The threshold is in bytes, two per sample; the block ends once that many samples have
    // converted at the D/A clock rate. 2000 bytes at 1 MHz end 1 ms after the start.
    const std::uint32_t samples = dmaThreshold_.load() / 2;
    const std::int64_t start = acqStartNs_.load();
    // A block is scheduled only if StartDma armed it before this pacer start.
    if (dmaArmed_.load() && samples > 0 && converting_() && start != INT64_MAX) {
        blockEndNs_.store(start + static_cast<std::int64_t>(samples / dacClockRate() * 1e9));
        armNotice_();
    }
}

void SimulatedBoard::stopPacer_() {
    pacerRunning_.store(false);
    const std::int64_t end = blockEndNs_.load();
    // 0 means no block is pending; a block whose end has passed is kept, so a later transfer can
    // still collect it.
    if (end != 0 && now_() < end) {
        // Stopped before the block was full: the block is abandoned.
        blockEndNs_.store(0);
        disarmNotice_();
    }
}

void SimulatedBoard::armNotice_() {
    const std::int64_t end = blockEndNs_.load();
    // No notice unless a block is pending, notices are on, O_ASYNC is set and this process owns
    // the descriptor. startPacer_, F_SETOWN_EX and F_SETFL all call here, so whichever of them
    // comes last arms the timer.
    if (end == 0 || !notices_.load() || (flags_.load() & O_ASYNC) == 0 || owner_.load() != getpid()) return;
    // The timer signals the owner thread when there is one, else the process.
    const int target = ownerThread_.load();
    // The sigevent target is fixed when the timer is created, so a new owner thread needs a new
    // timer.
    if (timerCreated_ && timerTarget_ != target) {
        timer_delete(timer_);
        timerCreated_ = false;
    }
    if (!timerCreated_) {
        sigevent event{};
        event.sigev_signo = SIGIO;
        if (target > 0) {
            event.sigev_notify = SIGEV_THREAD_ID;
            event._sigev_un._tid = target;  // sigev_notify_thread_id, which this C library does not name
        } else {
            event.sigev_notify = SIGEV_SIGNAL;
        }
        // If the timer cannot be created, no notice comes; the block can still be collected by
        // polling transfer.
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
        timerCreated_ = true;
        timerTarget_ = target;
    }
    // The board's time back to the real monotonic clock of the timer.
    const std::int64_t real = speed_ == 1.0 ? end : static_cast<std::int64_t>(static_cast<double>(end) / speed_) + 1;
    itimerspec when{};
    when.it_value.tv_sec = real / 1000000000LL;
    when.it_value.tv_nsec = real % 1000000000LL;
    // An absolute time already past fires at once.
    timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
}

void SimulatedBoard::disarmNotice_() {
    if (!timerCreated_) return;
    itimerspec off{};
    // A zero it_value disarms the timer but keeps it for reuse.
    timer_settime(timer_, 0, &off, nullptr);
}

// Stops the clocks and abandons DMA, but keeps the FIFO words, the channel-gain table, the DMA
// mode and the threshold.
void SimulatedBoard::clearAll_() {
    pacerRunning_.store(false);
    dacRunning_.store(false);
    dmaArmed_.store(false);
    blockEndNs_.store(0);
    itStatus_.store(0);
    disarmNotice_();
}

// Computes a count, a D/A 1 tag and an auxiliary flag for each point of one scan. With an empty
// D/A 1 FIFO, the scan is kFifoWords points of whatever dac1_ holds.
void SimulatedBoard::buildScene_() {
    const int len = dac1Count_.load() > 0 ? dac1Count_.load() : kFifoWords;
    const int dac2Words = dac2Count_.load();
    const int rows = cgtCount_.load();
    scanLength_.store(len);

    auto tagAt = [&](int p) { return dac1_[p] & 7; };
    // Tag 2 points are always lit; tag 1 points only where the D/A 2 word, repeated modulo its
    // length, is 0. An empty D/A 2 counts as 3, so tag 1 is then never lit.
    auto lit = [&](int p) {
        const int tag = tagAt(p);
        const std::uint16_t select = dac2Words > 0 ? dac2_[p % dac2Words] : 3;
        return tag == 2 || (tag == 1 && select == 0);
    };

    std::vector<double> detector(len, kDarkVolts);
    double lastLight = 0.0;
    int afterRamp = -1;  // points since the last ramp ended, -1 outside a decay
    for (int p = 0; p < len;) {
        if (lit(p)) {
            const int tag = tagAt(p);
            int end = p;
            while (end < len && tagAt(end) == tag && lit(end)) ++end;
            const int n = end - p;
            for (int i = p; i < end; ++i) {
                const double frac = n > 1 ? static_cast<double>(i - p) / (n - 1) : 0.0;
                double transmission = 1.0;
                auto absorb = [&](const auto& lines) {
                    for (const Line& l : lines) {
                        const double x = (frac - l.centre) / l.width;
                        // Each line subtracts depth/(1+x²), x being the distance from the centre
                        // in widths: the full depth at the centre, half of it one width away.
                        transmission -= l.depth / (1.0 + x * x);
                    }
                };
                if (tag == 2) absorb(kLaser0Lines); else absorb(kLaser1Lines);
                const double light =
                    light_ * (kRampStartVolts + (kRampEndVolts - kRampStartVolts) * frac) * transmission;
                detector[i] = kDarkVolts + light;
                lastLight = light;
            }
            afterRamp = 0;
            p = end;
            continue;
        }
        // Tag 3 points after a ramp decay from the ramp's last light, by exp(-k/30) at the k-th
        // point (k = 30 leaves about 37%); any other tag ends the decay.
        if (tagAt(p) == 3 && afterRamp >= 0) {
            ++afterRamp;
            detector[p] = kDarkVolts + lastLight * std::exp(-afterRamp / kRingDownSamples);
        } else {
            afterRamp = -1;
        }
        ++p;
    }

    int previousChannel = 0;
    double previousVolts = detector[0];
    double settleFrom = 0.0;
    int sinceSwitch = 0;
    for (int p = 0; p < len; ++p) {
        int channel = 0, gain = 0, range = 1;
        // Rows repeat modulo the row count; without rows every point is channel 0, gain 0, range
        // 1.
        if (rows > 0) {
            const std::uint16_t row = cgt_[p % rows];
            channel = row & 0xF;
            gain = (row >> 4) & 7;
            range = (row >> 8) & 3;
        }
        double volts = detector[p];
        if (channel != 0) {
            const double target = channel <= 8 ? kAuxVolts[channel - 1] : 0.0;
            // After a switch, the new channel settles from the previous point's volts. The first
            // point still shows that value: going from the 0.05 V dark level to channel 1, the
            // points read 0.05 V, then about 0.74 V, then toward 2.50 V.
            if (channel != previousChannel) {
                settleFrom = previousVolts;
                sinceSwitch = 0;
            }
            volts = target + (settleFrom - target) * std::exp(-sinceSwitch / kAuxSettleSamples);
            ++sinceSwitch;
        }
        previousChannel = channel;
        previousVolts = volts;
        const long counts = std::lround(volts / voltsPerCount(gain, range));
        // The clamp to -4096..4095 keeps each count within 13 signed bits, so count << 3 plus a
        // 3-bit tag fits a 16-bit word.
        sceneCounts_[p] = static_cast<std::int16_t>(std::clamp(counts, -4096L, 4095L));
        sceneTags_[p] = static_cast<std::uint8_t>(tagAt(p));
        sceneAux_[p] = channel != 0 ? 1 : 0;
    }
}

int SimulatedBoard::readRegister_(std::uint16_t area, std::uint16_t reg, std::uint32_t& value) {
    if (area != kControlArea || reg >= kRegisters) return failWith(EINVAL);
    switch (reg) {
        // Reading this register starts the D/A clock: the scene is rebuilt from the present FIFOs,
        // the table and light_, and the start time is now.
        case kRegDacClock:
            buildScene_();
            dacStartNs_.store(now_());
            dacRunning_.store(true);
            value = regs_[reg].load();
            return 0;
        case kRegPacer:
            startPacer_();
            value = regs_[reg].load();
            return 0;
        case kRegFifoStatus: {
            const std::int64_t start = acqStartNs_.load();
            // Not empty once conversions run and the acquisition start time has come.
            const bool data = converting_() && start != INT64_MAX && now_() >= start;
            value = data ? kFifoNotEmpty : 0;
            return 0;
        }
        // Reads the status set by raiseInterrupt, not a stored mask; the read of the next register
        // clears it.
        case kRegItMask:
            value = itStatus_.load();
            return 0;
        case kRegItClear:
            itStatus_.store(0);
            value = regs_[reg].load();
            return 0;
        case kRegUcnt1:
            value = counter_();
            return 0;
        case kRegDio0:
        case kRegDio1:
            value = regs_[reg].load() & 0xFF;
            return 0;
        case kRegDio0Select:
            // Selection 0 shows (and clears) port 0's interrupt status, which
            // nothing raises here; selection 1 shows the direction mask.
            value = (regs_[kRegDioControl].load() & 3) == 0 ? 0 : regs_[reg].load();
            return 0;
        default:
            value = regs_[reg].load();
            return 0;
    }
}

int SimulatedBoard::writeRegister_(std::uint16_t area, std::uint16_t reg, std::uint32_t value) {
    if (area == kDacFifoArea) {
        // Area 1, registers 2 and 3, append to D/A FIFO 1 and 2, truncated to 16 bits; a full FIFO
        // gives ENOSPC and keeps its words.
        auto append = [](auto& fifo, std::atomic<int>& count, std::uint32_t word) {
            const int n = count.load();
            if (n >= kFifoWords) return failWith(ENOSPC);
            fifo[n] = static_cast<std::uint16_t>(word);
            count.store(n + 1);
            return 0;
        };
        if (reg == 2) return append(dac1_, dac1Count_, value);
        if (reg == 3) return append(dac2_, dac2Count_, value);
        return failWith(EINVAL);
    }
    if (area != kControlArea || reg >= kRegisters) return failWith(EINVAL);
    switch (reg) {
        case kRegClearAll:
            clearAll_();
            break;
        case kRegCgtClear:
            cgtCount_.store(0);
            break;
        case kRegCgtWrite: {
            const int n = cgtCount_.load();
            if (n >= kFifoWords) return failWith(ENOSPC);
            cgt_[n] = static_cast<std::uint16_t>(value);
            cgtCount_.store(n + 1);
            break;
        }
        case kRegDac1Clear:
            dac1Count_.store(0);
            break;
        case kRegDac2Clear:
            dac2Count_.store(0);
            break;
        case kRegUpdateDac2:
            dac2Output_.store(dac2Count_.load() > 0 ? dac2_[0] : 0);
            break;
        // Stops the D/A clock; the written value is still stored below.
        case kRegDacClock:
            dacRunning_.store(false);
            break;
        case kRegPacer:
            stopPacer_();
            break;
        // The value is stored first. Switching to 0 abandons an unfinished block, as a pacer stop
        // does, but keeps a completed one.
        case kRegConversionSelect:
            regs_[reg].store(value);
            if (value == 0) {
                const std::int64_t end = blockEndNs_.load();
                if (end != 0 && now_() < end) {
                    blockEndNs_.store(0);
                    disarmNotice_();
                }
            }
            return 0;
        default:
            break;
    }
    regs_[reg].store(value);
    return 0;
}

int SimulatedBoard::ioctl(int fd, unsigned long request, void* record) {
    if (fd < 0 || fd != fd_) return failWith(EBADF);
    if (record == nullptr) return failWith(EFAULT);
    switch (request) {
        case kReadRegister: {
            auto* r = static_cast<RegisterRecord*>(record);
            return readRegister_(r->area, r->reg, r->value);
        }
        case kWriteRegister: {
            auto* r = static_cast<RegisterRecord*>(record);
            return writeRegister_(r->area, r->reg, r->value);
        }
        case kSetADDmaMode: {
            auto* r = static_cast<DmaRecord*>(record);
            // Only modes 0 and 1 are accepted.
            if (r->word1 > 1) return failWith(EINVAL);
            dmaMode_.store(r->word1);
            return 0;
        }
        // Abandons any block, complete or not, so a following transfer gets EAGAIN.
        case kLeaveDmaMode:
            dmaMode_.store(-1);
            dmaArmed_.store(false);
            blockEndNs_.store(0);
            disarmNotice_();
            return 0;
        case kStartDma:
            // Needs the mode and threshold set first. Arming only clears the previous end time;
            // the next pacer start schedules the block.
            if (dmaMode_.load() < 0 || dmaThreshold_.load() == 0) return failWith(EINVAL);
            blockEndNs_.store(0);
            dmaArmed_.store(true);
            return 0;
        case kSetDmaThreshold: {
            const std::uint32_t bytes = static_cast<DmaRecord*>(record)->value;
            // The threshold must be nonzero, even and at most kMaxDmaBytes.
            if (bytes == 0 || bytes % 2 != 0 || bytes > kMaxDmaBytes) return failWith(EINVAL);
            dmaThreshold_.store(bytes);
            return 0;
        }
        default:
            return failWith(ENOTTY);
    }
}

int SimulatedBoard::transfer(int fd, unsigned long request, TransferRecord* record, void* destination) {
    if (fd < 0 || fd != fd_) return failWith(EBADF);
    if (request != kTransferIfReady) return failWith(ENOTTY);
    if (record == nullptr || destination == nullptr) return failWith(EFAULT);
    const std::int64_t end = blockEndNs_.load();
    // EAGAIN until an armed block's end time has passed.
    if (!dmaArmed_.load() || end == 0 || now_() < end) return failWith(EAGAIN);
    const std::uint32_t samples = record->samples;
    // A transfer may take fewer samples than the block holds, not more.
    if (samples > dmaThreshold_.load() / 2) return failWith(EINVAL);

    auto* out = static_cast<std::uint16_t*>(destination);
    const int scan = scanLength_.load();
    int pos = acqStartPos_.load();
    // noise_ carries the generator state across transfers, so successive blocks get different
    // noise, in the same sequence on every board.
    std::uint64_t x = noise_;
    for (std::uint32_t j = 0; j < samples; ++j) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const auto& table = sceneAux_[pos] ? auxNoise_ : detectorNoise_;
        // The mask works as an index because kNoiseTable is a power of two.
        int counts = sceneCounts_[pos] + table[x & (kNoiseTable - 1)];
        counts = counts < -4096 ? -4096 : (counts > 4095 ? 4095 : counts);
        // Count 100 with tag 2 gives 100 << 3 | 2 = 802; negative counts keep their
        // two's-complement low bits.
        out[j] = static_cast<std::uint16_t>((static_cast<std::uint32_t>(counts) << 3) | sceneTags_[pos]);
        // Each transfer starts at acqStartPos_ and wraps to 0 at the scan length.
        if (++pos == scan) pos = 0;
    }
    noise_ = x;
    // A block is delivered once; another needs StartDma and then a pacer start.
    dmaArmed_.store(false);
    blockEndNs_.store(0);
    return 0;
}

int SimulatedBoard::fcntl(int fd, int cmd, long arg) {
    if (fd < 0 || fd != fd_) return failWith(EBADF);
    switch (cmd) {
        case F_SETOWN:
            // Stores the owner and clears the thread target without arming; arming waits for the
            // next F_SETFL.
            owner_.store(static_cast<int>(arg));
            ownerThread_.store(0);
            return 0;
        case F_SETOWN_EX:
            // A thread of this process only (as the board's owner is here).
            if (arg <= 0 || tgkill(getpid(), static_cast<pid_t>(arg), 0) != 0) return failWith(ESRCH);
            owner_.store(getpid());
            ownerThread_.store(static_cast<int>(arg));
            armNotice_();
            return 0;
        case F_GETFL:
            return static_cast<int>(flags_.load());
        case F_SETFL:
            flags_.store(arg);
            armNotice_();
            return 0;
        default:
            return failWith(EINVAL);
    }
}

std::vector<std::uint16_t> SimulatedBoard::dacFifo(int converter) const {
    // Copies of the words written so far; any other converter number gives an empty vector.
    if (converter == 1) return {dac1_.begin(), dac1_.begin() + dac1Count_.load()};
    if (converter == 2) return {dac2_.begin(), dac2_.begin() + dac2Count_.load()};
    return {};
}

std::vector<std::uint16_t> SimulatedBoard::cgtRows() const {
    return {cgt_.begin(), cgt_.begin() + cgtCount_.load()};
}

std::uint32_t SimulatedBoard::registerValue(int reg) const {
    // Registers outside 0..127 read as 0.
    return reg >= 0 && reg < kRegisters ? regs_[reg].load() : 0;
}

void SimulatedBoard::raiseInterrupt(std::uint16_t status) {
    itStatus_.store(status);
    if ((flags_.load() & O_ASYNC) == 0) return;
    const int thread = ownerThread_.load();
    const int owner = owner_.load();
    // A thread target is preferred; otherwise only a positive owner gets SIGIO. Unlike armNotice_,
    // this does not require the owner to be this process.
    if (thread > 0) {
        tgkill(getpid(), thread, SIGIO);
    } else if (owner > 0) {
        ::kill(owner, SIGIO);
    }
}

}  // namespace vrel::board

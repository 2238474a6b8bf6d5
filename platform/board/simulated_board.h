// A DM7520 board in software, answering the kernel driver's requests.
//
// It models what the acquisition code uses: the control registers, user
// counter 1, the A/D FIFO state, the interrupt status, the two D/A FIFOs (it
// keeps the words written to them), the channel-gain table, the pacer and D/A
// clocks, and one DMA block at a time. Time is real (the monotonic clock):
// once the D/A clock starts, the D/A FIFOs replay at the D/A clock rate and
// user counter 1 counts down once per D/A point, reloading after zero.
//
// Acquisition: a pacer started with start trigger 1 (external trigger) begins
// converting at the next start of a scan (the first word of the D/A FIFO),
// which is also a spectrum boundary; with trigger 0 it begins at once. A DMA
// block of the threshold's size is complete when that many samples have been
// converted; when the descriptor is set for asynchronous notice (F_SETOWN
// with this process, O_ASYNC) the board raises SIGIO at that moment, through
// a POSIX timer, to the process or, after F_SETOWN_EX, to the owner thread
// alone. The board's interrupt status then reads 0 (no board source
// is enabled; the completion is the driver's own notice).
//
// The samples follow what the D/A FIFOs play and what the channel-gain table
// selects: on channel 0 a laser's light while its ramp plays (a rising
// baseline with a few absorption dips, laser 0's ramp words carry tag 2,
// laser 1's tag 1 with D/A 2 at 0), dark before the ramp, and after the ramp
// (tag 3) the cavity's ring-down decay; on channels 1 to 8 fixed auxiliary
// levels that settle after each channel switch. Counts use the A/D gain and
// range of the row; each 16-bit word is the count shifted left by 3 with the
// D/A 1 tag of that point in its low three bits; noise is added per sample.
//
// The requests that the signal handler makes (interrupt status, transfer,
// pacer and conversion registers, interrupt clear) touch only atomics and
// fixed arrays and are safe in signal context.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/board/driver.h"

namespace vrel::board {

class SimulatedBoard final : public Driver {
public:
    // The scene the board "sees".
    struct Line {
        double centre;  // position within the ramp, 0 (ramp start) to 1 (ramp end)
        double depth;   // fractional absorption at the centre
        double width;   // half width at half depth, in ramp fractions
    };
    static constexpr std::array<Line, 3> kLaser0Lines{{{0.30, 0.12, 0.010}, {0.52, 0.30, 0.015}, {0.74, 0.08, 0.012}}};
    static constexpr std::array<Line, 2> kLaser1Lines{{{0.40, 0.20, 0.012}, {0.66, 0.10, 0.010}}};
    static constexpr double kDarkVolts = 0.05;        // detector output without light
    static constexpr double kRampStartVolts = 2.2;    // light at the ramp start
    static constexpr double kRampEndVolts = 4.0;      // light at the ramp end (no absorption)
    static constexpr double kRingDownSamples = 30.0;  // decay constant after the ramp, in samples
    // Auxiliary channels 1 (pressure) to 8, volts.
    static constexpr std::array<double, 8> kAuxVolts{2.50, 1.20, 1.25, 1.30, 1.35, 1.40, 0.80, 0.00};
    static constexpr double kAuxSettleSamples = 3.0;  // settling time constant after a channel switch
    static constexpr double kDetectorNoiseCounts = 1.5;
    static constexpr double kAuxNoiseCounts = 0.7;

    static constexpr int kFifoWords = 8192;   // D/A FIFO and channel-gain table capacity
    static constexpr int kRegisters = 128;
    static constexpr std::uint32_t kMaxDmaBytes = 25000000;

    // `speed` > 1 runs the board's time that many times faster than real time
    // (benchmarks move full-size blocks without waiting for them); 1 is real time.
    explicit SimulatedBoard(double speed = 1.0);
    ~SimulatedBoard() override;
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // The share of the laser's light that reaches the detector (1 unless
    // set; 0 is a laser gone out or a blocked beam), taken when the D/A clock
    // next starts.
    void setLight(double share) { light_ = share; }

    std::FILE* open(const std::string& path) override;
    int close(std::FILE* file) override;
    int ioctl(int fd, unsigned long request, void* record) override;
    int transfer(int fd, unsigned long request, TransferRecord* record, void* destination) override;
    int fcntl(int fd, int cmd, long arg) override;

    // Inspection (tests, bench).
    int fd() const { return fd_; }
    std::vector<std::uint16_t> dacFifo(int converter) const;  // converter 1 or 2
    std::vector<std::uint16_t> cgtRows() const;
    std::uint32_t registerValue(int reg) const;
    std::uint16_t dac2Output() const { return dac2Output_.load(); }
    int dmaMode() const { return dmaMode_.load(); }
    double dacClockRate() const;
    // Raises an interrupt with this status and, with asynchronous notice on,
    // SIGIO to the owner (a single board source, as the handler sees it).
    void raiseInterrupt(std::uint16_t status);
    // Stops delivering completion notices (a board whose DMA never ends).
    void setCompletionNotices(bool on) { notices_.store(on); }
    // Samples per spectrum boundary as the board replays them: the scan
    // length (words in D/A FIFO 1).
    int scanLength() const { return scanLength_.load(); }

private:
    int readRegister_(std::uint16_t area, std::uint16_t reg, std::uint32_t& value);
    int writeRegister_(std::uint16_t area, std::uint16_t reg, std::uint32_t value);
    void startPacer_();
    void stopPacer_();
    void buildScene_();
    void armNotice_();
    void disarmNotice_();
    void clearAll_();
    std::int64_t now_() const;
    double rateOf_(int baseRegister, int dividerRegister) const;
    std::uint16_t counter_() const;
    bool converting_() const;

    double speed_ = 1.0;
    double light_ = 1.0;
    int fd_ = -1;
    std::array<std::atomic<std::uint32_t>, kRegisters> regs_{};

    std::array<std::uint16_t, kFifoWords> dac1_{};
    std::array<std::uint16_t, kFifoWords> dac2_{};
    std::atomic<int> dac1Count_{0};
    std::atomic<int> dac2Count_{0};
    std::atomic<std::uint16_t> dac2Output_{0};
    std::array<std::uint16_t, kFifoWords> cgt_{};
    std::atomic<int> cgtCount_{0};

    // The scene of one scan, rebuilt when the D/A clock starts.
    std::array<std::int16_t, kFifoWords> sceneCounts_{};
    std::array<std::uint8_t, kFifoWords> sceneTags_{};
    std::array<std::uint8_t, kFifoWords> sceneAux_{};
    std::atomic<int> scanLength_{kFifoWords};

    std::atomic<bool> dacRunning_{false};
    std::atomic<std::int64_t> dacStartNs_{0};
    std::atomic<bool> pacerRunning_{false};
    std::atomic<std::int64_t> acqStartNs_{0};
    std::atomic<int> acqStartPos_{0};
    std::atomic<std::uint16_t> itStatus_{0};

    std::atomic<int> dmaMode_{-1};
    std::atomic<bool> dmaArmed_{false};
    std::atomic<std::uint32_t> dmaThreshold_{0};
    std::atomic<std::int64_t> blockEndNs_{0};

    std::atomic<int> owner_{0};
    std::atomic<int> ownerThread_{0};  // F_SETOWN_EX: the one thread signalled; 0 for the process
    std::atomic<long> flags_{0};
    std::atomic<bool> notices_{true};
    std::atomic<bool> timerCreated_{false};
    int timerTarget_ = 0;  // the thread the timer signals (0: the process)
    timer_t timer_{};

    // Rounded Gaussian noise in counts, drawn from by index (detector, auxiliary).
    static constexpr int kNoiseTable = 4096;
    std::array<std::int8_t, kNoiseTable> detectorNoise_{};
    std::array<std::int8_t, kNoiseTable> auxNoise_{};
    std::uint64_t noise_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace vrel::board

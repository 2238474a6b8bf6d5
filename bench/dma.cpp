// One full DMA block through the simulated board: arming at a spectrum edge
// (what the timer tick pays) and the notification handler's move of a
// completed block into the acquisition buffer (what the signal handler pays),
// with one spectrum per scan and the largest averaging count, and with eight.
// A board's block lies in memory when the handler runs; the simulated board
// makes its samples inside the transfer, so the handler is timed on a
// board that hands over the block it made first (checks, then a copy).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/dm7520.h"
#include "io/rtdacquisition.h"
#include "io/rtddma.h"
#include "platform/board/simulated_board.h"

namespace {

namespace fs = std::filesystem;

// The simulated board, except that a transfer hands over the block the first
// transfer made: the board's own checks run (a transfer of no samples), then
// the recorded block is copied out.
class RecordedBlockBoard final : public vrel::board::Driver {
public:
    explicit RecordedBlockBoard(vrel::board::Driver& board) : board_(board) {}
    std::FILE* open(const std::string& path) override { return board_.open(path); }
    int close(std::FILE* file) override { return board_.close(file); }
    int ioctl(int fd, unsigned long request, void* record) override { return board_.ioctl(fd, request, record); }
    int fcntl(int fd, int cmd, long arg) override { return board_.fcntl(fd, cmd, arg); }
    int transfer(int fd, unsigned long request, vrel::board::TransferRecord* record, void* destination) override {
        if (record == nullptr || block_.size() != record->samples)
            return recordFirst_(fd, request, record, destination);
        vrel::board::TransferRecord none{record->address, 0};
        const int status = board_.transfer(fd, request, &none, destination);
        if (status == 0) std::memcpy(destination, block_.data(), block_.size() * sizeof block_[0]);
        return status;
    }

private:
    int recordFirst_(int fd, unsigned long request, vrel::board::TransferRecord* record, void* destination) {
        const int status = board_.transfer(fd, request, record, destination);
        if (status == 0 && record != nullptr) {
            const auto* words = static_cast<const std::uint16_t*>(destination);
            block_.assign(words, words + record->samples);
        }
        return status;
    }

    vrel::board::Driver& board_;
    std::vector<std::uint16_t> block_;
};

// A board mode run on the simulated board, started as the program starts one.
class Rig {
public:
    Rig(int spectraPerScan, double speed) : board_(speed), recorded_(board_), speed_(speed) {
        std::string name = (fs::temp_directory_path() / "vrel_bench_dma_XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        dir_ = name;
        std::ofstream(dir_ / "boot.txt") << "NUM_LASERS 1\nINST_NAME Standard\n";
        // More than any block holds: the block is limited to the buffer.
        std::ofstream(dir_ / "rates.txt") << "FAST\ty\t1s\t100000\t1\t3\t10\t1\ticon.bmp\n";
        boot_ = std::make_unique<Bootstrap>((dir_ / "boot.txt").string());
        rates_ = std::make_unique<RateManager>(dir_.string(), "rates.txt");
        vrel::board::setDriver(&recorded_);
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot_.get();
        daq.rateManager = rates_.get();
        daq.spectraPerScan = spectraPerScan;
        daq.NSparse = 4;
        daq.rampStartVoltage = {1.0, 1.0};
        daq.rampEndVoltage = {3.0, 3.0};
        RTDSetup(&daq, &data);
        OpenDM7520(&daq);
        InitBuffers(&daq, &data);
        StartDAQ(&daq, &data);
        board_.setCompletionNotices(false);  // the benchmark calls the handler itself
        StartupAI(&daq, &data);
        StopPacer7520(daq.boardFd);
    }
    ~Rig() {
        CloseDM7520(&daq);
        vrel::board::setDriver(nullptr);
        signal(SIGIO, SIG_IGN);
        fs::remove_all(dir_);
    }
    // Arms a block and waits (in real time) until the board has filled it.
    void armAndFill() {
        SetAcquisitionState(&daq, 0);
        StartDMAatEdge(&daq);
        const double seconds = DMABlockSeconds(&daq) / speed_ + 0.002;
        timespec pause{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
        nanosleep(&pause, nullptr);
    }

    VRELDAQType daq;
    VRELDataType data;

private:
    vrel::board::SimulatedBoard board_;
    RecordedBlockBoard recorded_;
    double speed_;
    fs::path dir_;
    std::unique_ptr<Bootstrap> boot_;
    std::unique_ptr<RateManager> rates_;
};

void BM_ArmAtSpectrumEdge(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)), 1.0);
    for (auto _ : state) {
        SetAcquisitionState(&rig.daq, 0);
        benchmark::DoNotOptimize(StartDMAatEdge(&rig.daq));
        state.PauseTiming();
        StopPacer7520(rig.daq.boardFd);
        state.ResumeTiming();
    }
    state.counters["spectra"] = rig.daq.scansToCoadd;
}
BENCHMARK(BM_ArmAtSpectrumEdge)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_MoveFullBlockIntoBuffer(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The board runs fast enough that the benchmark need not wait seconds for
    // a block, and slowly enough (16 us per spectrum) for the edge wait.
    Rig rig(n, 400.0 / n);
    // A first block through the board makes the block later transfers hand over.
    rig.armAndFill();
    InterruptHandler();
    int missed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.armAndFill();
        missed += GetAcquisitionState(&rig.daq) == 1 ? 0 : 1;
        state.ResumeTiming();
        InterruptHandler();  // status, transfer of the whole block, pacer stop, acknowledge
        state.PauseTiming();
        missed += GetAcquisitionState(&rig.daq) == 3 ? 0 : 1;
        state.ResumeTiming();
    }
    if (missed > 0) state.SkipWithError("a block was not armed or not complete");
    state.counters["spectra"] = rig.daq.scansToCoadd;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DMAtransferthreshold.load()));
}
BENCHMARK(BM_MoveFullBlockIntoBuffer)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

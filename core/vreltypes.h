// The two shared records of instrument state.
//
// VRELDAQType holds the configuration, the acquisition run state and a
// non-owning pointer to every long-lived component; VRELDataType holds the
// measurement data. The main window holds one of each by value for the whole
// run and hands them by pointer to nearly every component. Both are plain
// structs: every field starts at zero, false, null or empty until
// DefaultSetup (inifileio.h) gives the built-in defaults.
//
// The fields the board's signal handler shares with the event loop
// (`acquisitionState`, `acquisitionRunning`, `boardFd`) are lock-free
// atomics, so every access to them is atomic; the configuration record is
// therefore neither copied nor assigned.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

class TMainForm;
class valveController;
class massFlowController;
class SpectraAbstractClass;
class fitFactoryAbstractClass;
class SpectraIO;
class FileHandleManager;
class MultiRMM416;
class PeltierDryer;
class DataAO;
class GasManifold;
class Dravik;
class RateManager;
class Bootstrap;
class NumericFormController;
class SpectraFormController;
class TimeChartFormController;
class XYPlotFormController;
class DisplayManager;
class DataLoggerManager;
class PressureTemperatureSensors;
class DetectorLock;
class LineLock;
class isoCalTable;
class SerialInterface;

// Capacities that DefaultSetup gives the per-laser spectrum vectors, the D/A
// buffers and the ring-down work areas; the acquisition and fit code write
// within them.
inline constexpr int kSpectrumCapacity = 20000;
inline constexpr int kRingDownCountCapacity = 1024;
inline constexpr int kAIChannels = 8;
inline constexpr int kLasers = 2;
// Samples of one scan of the tuning ramp: the D/A points the board plays per
// scan and the A/D samples it converts in the same time.
inline constexpr int kScanLength = 8192;

struct VRELDAQType {
    // Run state and board handle. The signal handler reads and writes the
    // acquisition state and the running flag and reads the board descriptor.
    bool quitRequested{};
    TMainForm* mainForm{};
    std::atomic<int> acquisitionRunning{0};
    std::atomic<int> acquisitionState{0};
    // Co-adding problems already reported (each is reported once).
    std::vector<std::string> coaddProblemsReported;
    // The number of spectra in the block being co-added (set by the co-adding).
    int savedNLoop{};
    // The last averaging count below 1 that the block size reported (a
    // diagnostic memo of a const query, so it does not repeat every block).
    mutable int blockCountReported{1};
    int auxFirstSample{};
    int auxBlockSamples{};
    int signalSamples{};
    int samplesPerSpectrum{};
    std::FILE* boardFile{};
    std::atomic<int> boardFd{0};

    // Channel set-up
    int aoRange[2]{};
    int aiGain[kAIChannels]{};
    int aiRangeSelect[kAIChannels]{};
    int aiRange[kAIChannels]{};
    int aiCgtBit7[kAIChannels]{};
    int aiCgtBit10[kAIChannels]{};
    double signalVoltsPerBit{};

    // Modes, timing and cycle counters
    int acquisitionMode{};
    int serialOutputEnabled{};
    int fitEnabled{};
    int stayInOS{};
    int timerBusy{};
    int cycleSpectra{};
    double startTime{};          // wall clock: the origin of the rows' time stamps
    double lastDisplayUpdate{};  // monotonic clock (intervals only)
    double fileOpenTime{};       // monotonic clock (intervals only)
    int ringDownGroupScans{};
    int scansToCoadd{};
    int timerInterval{};
    int simulationTimeBudget{};

    // Tuning ramp and sampling geometry
    double laserOffVoltage{};
    int rampStart{};
    int rampEnd{};
    std::vector<double> rampStartVoltage;
    std::vector<double> rampEndVoltage;
    int dacPointsPerScan{};
    int spectraPerScan{};
    double dacRate{};
    int aoSpan{};
    int AI_SpectrumScanLength{};
    double aiSampleRate{};
    double boxcarBandwidth{};
    int NSparse{};
    int spectrumPoints{};
    int ringDownLength{};
    int ringDownStart{};

    // Signal regions and ring-down control (per laser)
    std::vector<int> region1Start, region1Length;
    std::vector<int> region2Start, region2Length;
    std::vector<int> region3Start, region3Length;
    std::vector<int> region4Start, region4Length;
    std::vector<int> ringDownMinSnr;
    double ringDownControl{};

    // Frequency axis
    std::deque<double> axisHistory0, axisHistory1, axisHistory2, axisHistory3, axisHistory4;
    int axisHistoryLength{};
    int lockUpdateCount{};
    bool axisRecalibrated{};
    std::vector<std::vector<double>> axisCoefficients;
    double axisReference[6]{};

    // Play-back
    int playbackAverageCount{};

    // Components: non-owning pointers, set once by the main window's start-up
    // and null when the component is not built. The main window owns them.
    class valveController* valveController{};
    class massFlowController* massFlowController{};
    std::vector<SpectraAbstractClass*> simulationModels;
    std::vector<SpectraAbstractClass*> spectrumModels;
    std::vector<fitFactoryAbstractClass*> fitFactories;
    std::vector<SpectraIO*> spectraFiles;  // per laser
    FileHandleManager* fileHandleManager{};
    MultiRMM416* multiRMM416{};
    PeltierDryer* peltierDryer{};
    DataAO* dataAO{};
    GasManifold* gasManifold{};
    Dravik* dravik{};
    RateManager* rateManager{};
    Bootstrap* bootstrap{};
    NumericFormController* numericFormController{};
    SpectraFormController* spectraFormController{};
    TimeChartFormController* timeChartFormController{};
    XYPlotFormController* xyPlotFormController{};
    DisplayManager* displayManager{};
    DataLoggerManager* dataLoggerManager{};
    PressureTemperatureSensors* pressureTemperatureSensors{};
    DetectorLock* detectorLock{};
    std::vector<LineLock*> lineLocks;  // per laser; empty without a line lock
    class isoCalTable* isoCalTable{};
    SerialInterface* serialInterface{};

    // Batch flag
    bool batchActive{};
    // Cell pressure (Torr) read when a timed valve prompt was answered in time.
    double promptPressure{};
};

static_assert(std::atomic<int>::is_always_lock_free);

struct VRELDataType {
    std::vector<double> auxSums;
    std::vector<int> auxCounts;
    std::vector<std::vector<double>> simulatedSpectra;
    // 64-bit: a full block of 12.5 million samples can sum past 32 bits.
    std::vector<std::vector<std::int64_t>> coaddSums;
    std::vector<std::vector<double>> measuredSpectra;
    std::vector<std::vector<double>> detectorSpectra;
    std::vector<std::vector<std::int32_t>> ringDownSums;
    std::vector<std::vector<int>> ringDownCounts;
    std::vector<std::vector<double>> ringDownCurves;
    std::vector<std::vector<double>> ringDownFitParams;
    std::vector<std::uint16_t> dac1Samples;  // 20000 words
    std::vector<std::uint16_t> dac2Samples;  // 20000 words
    std::vector<int> dacWaveform;
    std::vector<int> laserSelect;
    std::vector<std::vector<double>> frequencyAxis;
    std::vector<std::vector<double>> baselineCurve;
    std::vector<std::vector<double>> fitCurve;
    std::vector<std::vector<double>> baselineEstimateCurve;
    std::vector<std::vector<double>> peakEstimateCurve;
    double detectorBackground{};
    double detectorNoise{};
    // The noise of the zero-level window's points about their local trend
    // (counts): a smooth decay in the window does not count, as it does in
    // detectorNoise. The floor of the light a spectrum must carry to be
    // measured.
    double darkNoise{};
    // The signal windows of the fitted laser (window 1's mean and noise,
    // window 2's mean), then the mean signal in each of laser 1's four windows.
    double region1Signal{}, region1Noise{};
    double region2Signal{};
    double laser1Region1Signal{}, laser1Region2Signal{};
    double laser1Region3Signal{}, laser1Region4Signal{};
    std::vector<double> ringDownAmplitude;
    std::vector<double> ringDownTime;
    std::vector<double> avgRingDownTime;
    std::vector<double> tauGA;
    std::vector<double> ringDownOffset;
    std::vector<double> ringDownStartPoint;
    std::vector<double> ringDownWork;  // 1024 values
    // The concentrations (ppm by gas name) of the latest fit, one map per laser.
    std::vector<std::map<std::string, double>> concentrations;
};

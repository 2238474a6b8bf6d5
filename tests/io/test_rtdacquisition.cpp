// Acquisition set-up: scan geometry, tuning ramp, channel-gain table, run
// start and stop, and the small board services, against a recording driver.
#include "io/rtdacquisition.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "io/dm7520.h"
#include "platform/board/recording_driver.h"
#include "platform/system/clock.h"

namespace {

namespace fs = std::filesystem;
using vrel::board::RecordingDriver;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each test gets its own temporary folder, named from the process id and the test name. The
// fixture writes a rate file with a FAST and a BATCH0 entry, loads the defaults and installs a
// RecordingDriver that logs every board request the code under test makes.
class Acquisition : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vrel_rtdacq_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        writeFile("rates.txt", "FAST\ty\t1s\t16\t1\t3\t10\t1\ticon.bmp\nBATCH0\t.\t1s\t8\t1\t3\t10\t1\ticon.bmp\n");
        rates = std::make_unique<RateManager>(dir.string(), "rates.txt");
        useBootstrap("1", "Standard");
        DefaultSetup(&daq, &data);
        daq.rateManager = rates.get();
        vrel::board::setDriver(&fake);
    }
    void TearDown() override {
        // Hooks are cleared first, because tests install lambdas that capture their own locals. A
        // board file left open by a test is closed before the driver is detached.
        SetAcquisitionHooks({});
        if (daq.boardFile != nullptr) std::fclose(daq.boardFile);
        vrel::board::setDriver(nullptr);
        fs::remove_all(dir);
    }
    // The stream is a temporary, so the file is flushed and closed before the next statement reads
    // it.
    void writeFile(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    // Replaces the Bootstrap object, so a pointer to the old one held elsewhere no longer points
    // to live data. Tests that call DefaultSetup again reassign daq.bootstrap after it.
    void useBootstrap(const std::string& lasers, const std::string& model) {
        writeFile("boot.txt", "NUM_LASERS " + lasers + "\nINST_NAME " + model + "\n");
        boot = std::make_unique<Bootstrap>((dir / "boot.txt").string());
        daq.bootstrap = boot.get();
    }
    void open() {
        // ASSERT here returns only from this helper, not from the test. Clearing the log
        // afterwards keeps the opening requests out of later checks.
        ASSERT_TRUE(OpenDM7520(&daq));
        fake.requests.clear();
    }
    // The rows written to the channel-gain table.
    std::vector<std::uint32_t> cgtRows() const {
        std::vector<std::uint32_t> rows;
        // The table is read back as the values of every write to register 0x4C, in order.
        for (const auto& r : fake.writesTo(0x4C)) rows.push_back(r.value());
        return rows;
    }

    fs::path dir;
    std::unique_ptr<RateManager> rates;
    std::unique_ptr<Bootstrap> boot;
    VRELDAQType daq;
    VRELDataType data;
    RecordingDriver fake;
};

struct GeometryCase {
    int n;
    bool pelquist;
    int samplesPerSpectrum, auxFirst, auxBlock, signal, rampEnd;
};

// Worked numbers: samplesPerSpectrum is 8192 / n. rampEnd is 0.9 × samplesPerSpectrum truncated
// (8192 → 7372, 512 → 460) and does not depend on the model. The auxiliary part holds 8/n blocks
// for n ≤ 8 and one block above that, so for n = 1 Standard, 8192 − 8 × 32 = 7936 signal samples.
// Pelquist blocks of 48 leave 7808.
TEST_F(Acquisition, GeometryForEverySpectraPerScan) {
    const std::vector<GeometryCase> cases = {
        {1, false, 8192, 16, 32, 7936, 7372}, {2, false, 4096, 16, 32, 3968, 3686},
        {4, false, 2048, 16, 32, 1984, 1843}, {8, false, 1024, 16, 32, 992, 921},
        {16, false, 512, 8, 16, 496, 460},    {32, false, 256, 4, 8, 248, 230},
        {1, true, 8192, 16, 48, 7808, 7372},  {2, true, 4096, 16, 48, 3904, 3686},
        {4, true, 2048, 16, 48, 1952, 1843},  {8, true, 1024, 16, 48, 976, 921},
        {16, true, 512, 8, 16, 496, 460},     {32, true, 256, 4, 8, 248, 230},
    };
    for (const auto& c : cases) {
        useBootstrap("1", c.pelquist ? "Pelquist" : "Standard");
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot.get();
        daq.spectraPerScan = c.n;
        daq.NSparse = 2;
        daq.acquisitionState = 4;
        daq.aiSampleRate = 1000000.0;
        daq.dacPointsPerScan = 4000;
        daq.AI_SpectrumScanLength = 100;
        // Selecting range 1 turns aiRange[3] into 2, yet channel 7 keeps range 1 despite the same
        // selection, and aiCgtBit7[2] is cleared.
        daq.aiRangeSelect[3] = 1;
        daq.aiRangeSelect[7] = 1;
        daq.aiCgtBit7[2] = 1;
        RTDSetup(&daq, &data);
        const std::string name = std::to_string(c.n) + (c.pelquist ? " Pelquist" : "");
        EXPECT_EQ(daq.samplesPerSpectrum, c.samplesPerSpectrum) << name;
        EXPECT_EQ(daq.auxFirstSample, c.auxFirst) << name;
        EXPECT_EQ(daq.auxBlockSamples, c.auxBlock) << name;
        EXPECT_EQ(daq.signalSamples, c.signal) << name;
        EXPECT_EQ(daq.spectrumPoints, c.signal / 2) << name;
        EXPECT_EQ(daq.rampEnd, c.rampEnd) << name;
        EXPECT_EQ(daq.ringDownStart, c.rampEnd) << name;
        EXPECT_EQ(daq.ringDownLength, c.signal - c.rampEnd) << name;
        EXPECT_EQ(daq.acquisitionState, 0) << name;
        // Both lengths are forced to 8192, whatever was set before, and dacRate follows the 1 MHz
        // sample rate.
        EXPECT_EQ(daq.AI_SpectrumScanLength, 8192) << name;
        EXPECT_EQ(daq.dacPointsPerScan, 8192) << name;
        EXPECT_EQ(daq.dacRate, 1000000.0) << name;
        EXPECT_EQ(daq.aiRange[0], 1) << name;
        EXPECT_EQ(daq.aiRange[3], 2) << name;
        EXPECT_EQ(daq.aiRange[7], 1) << name;  // channel 7 keeps its default
        EXPECT_EQ(daq.aiCgtBit7[2], 0) << name;
    }
}

// Eight spectra give 992 signal samples. 992 / 16 = 62 points, rampEnd = 0.9 × 1024 truncated =
// 921, and the ring-down is 992 − 921 = 71.
TEST_F(Acquisition, DocumentedGeometryExamples) {
    daq.spectraPerScan = 8;
    daq.NSparse = 16;
    RTDSetup(&daq, &data);
    EXPECT_EQ(daq.spectrumPoints, 62);
    EXPECT_EQ(daq.rampEnd, 921);
    EXPECT_EQ(daq.ringDownLength, 71);
}

TEST_F(Acquisition, SettingsOutsideTheBoardsRangeAreReportedAndReplaced) {
    struct Case {
        std::string name;
        std::function<void(VRELDAQType&)> set;
        std::string message;
        std::function<void(const VRELDAQType&)> check;
    };
    // The NSparse limit is the signal length / 64: for one spectrum 7936 / 64 = 124, so 125 is
    // reported but kept (7936 / 125 = 63 points). NSparse 0 becomes 1. A rate above 1.25 MHz is
    // clamped to it. A rate of 305 Hz is reported, and dacRate becomes 1.25 MHz. A ramp start
    // outside 0 to rampEnd − 1 (920 for eight spectra) becomes 0.
    const std::vector<Case> cases = {
        {"spectra per scan 3", [](VRELDAQType& d) { d.spectraPerScan = 3; },
         "Spectra per scan 3 is not one of 1, 2, 4, 8, 16, 32; using 1.",
         [](const VRELDAQType& d) {
             EXPECT_EQ(d.spectraPerScan, 1);
             EXPECT_EQ(d.signalSamples, 7936);
         }},
        {"NSparse 0", [](VRELDAQType& d) { d.NSparse = 0; }, "NSparse must be greater than 1\n",
         [](const VRELDAQType& d) {
             EXPECT_EQ(d.NSparse, 1);
             EXPECT_EQ(d.spectrumPoints, 7936);
         }},
        {"NSparse too large", [](VRELDAQType& d) { d.NSparse = 125; },
         "NSparse must be less than or equalt to pS->AI_SpectrumScanLength/64\n",
         [](const VRELDAQType& d) { EXPECT_EQ(d.spectrumPoints, 7936 / 125); }},
        {"rate above the pacer", [](VRELDAQType& d) { d.aiSampleRate = 2.0e6; }, "(306 to 1250000 Hz); using 1250000 Hz.",
         [](const VRELDAQType& d) {
             EXPECT_EQ(d.aiSampleRate, 1250000.0);
             EXPECT_EQ(d.dacRate, 1250000.0);
         }},
        {"rate below the D/A clock", [](VRELDAQType& d) { d.aiSampleRate = 305.0; }, "is outside",
         [](const VRELDAQType& d) { EXPECT_EQ(d.dacRate, 1250000.0); }},
        {"ramp start past the ramp end", [](VRELDAQType& d) { d.spectraPerScan = 8, d.rampStart = 5000; },
         "Ramp start 5000 is outside 0 to 920; using 0.",
         [](const VRELDAQType& d) { EXPECT_EQ(d.rampStart, 0); }},
    };
    for (const auto& c : cases) {
        // Every case starts again from the defaults so that one case's setting cannot leak into
        // the next; daq.bootstrap is set again after DefaultSetup.
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot.get();
        c.set(daq);
        CaptureStderr();
        RTDSetup(&daq, &data);
        const std::string err = GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        c.check(daq);
    }
    // NSparse 124 is the largest that one spectrum per scan allows: no message.
    DefaultSetup(&daq, &data);
    daq.bootstrap = boot.get();
    daq.NSparse = 124;
    CaptureStderr();
    RTDSetup(&daq, &data);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The D/A word that the table gives for a voltage and a tag.
int word(double volts, int tag, double span = 5.0) {
    const double countsPerVolt = 4095.0 / span;
    const auto code = static_cast<std::int16_t>(static_cast<int>(std::trunc(volts * countsPerVolt)));
    return code * 8 + tag;
}

struct RampCase {
    std::string lasers;
    int n;
};

// In each spectrum of L points the word holds the laser-off level with tag 1 before rampStart, a
// straight line from v0 at point 10 toward v1 at rampEnd during the ramp, and the off level with
// tag 3 after it. With two lasers, odd spectra use laser 1 and tag 1. laserSelect is 3 during the
// ramp of even spectra and 0 for odd spectra, even with one laser, and 3 outside the ramp.
TEST_F(Acquisition, TuningRampWordsForOneAndTwoLasers) {
    for (const RampCase& c : {RampCase{"1", 1}, RampCase{"1", 2}, RampCase{"2", 2}, RampCase{"2", 4}}) {
        useBootstrap(c.lasers, "Standard");
        DefaultSetup(&daq, &data);
        daq.bootstrap = boot.get();
        daq.spectraPerScan = c.n;
        daq.rampStart = 10;
        daq.laserOffVoltage = -0.5;
        daq.rampStartVoltage = {1.0, 2.0};
        daq.rampEndVoltage = {3.0, 4.5};
        RTDSetup(&daq, &data);
        data.measuredSpectra[1][5] = 3.0;
        data.detectorSpectra[0][7] = 2.0;
        data.detectorBackground = 1.5;
        InitBuffers(&daq, &data);

        const int two = c.lasers == "2";
        const int L = 8192 / c.n;
        const std::string name = c.lasers + " laser(s), n = " + std::to_string(c.n);
        for (int k = 0; k < c.n; ++k) {
            const int laser = two ? k % 2 : 0;
            const double v0 = daq.rampStartVoltage[laser], v1 = daq.rampEndVoltage[laser];
            for (int i = 0; i < L; ++i) {
                int d1 = 0, d2 = 3;
                if (i < daq.rampStart) {
                    d1 = word(-0.5, 1);
                } else if (i < daq.rampEnd) {
                    // Example: one laser with one spectrum ramps from 1.0 to 3.0 V over 7372 − 10
                    // points, about 0.000272 V per point.
                    const double slope = (v1 - v0) / (daq.rampEnd - 10);
                    const double volts = v0 + (i - 10) * slope;
                    d1 = word(volts, laser == 0 ? 2 : 1);
                    d2 = k % 2 == 0 ? 3 : 0;
                } else {
                    d1 = word(-0.5, 3);
                }
                const int p = k * L + i;
                ASSERT_EQ(data.dacWaveform[p], d1) << name << " spectrum " << k << " point " << i;
                ASSERT_EQ(data.laserSelect[p], d2) << name << " spectrum " << k << " point " << i;
                ASSERT_EQ(data.dac1Samples[p], static_cast<std::uint16_t>(d1 & 0xFFFF)) << name;
                ASSERT_EQ(data.dac2Samples[p], static_cast<std::uint16_t>(d2)) << name;
            }
        }
        // InitBuffers also clears the measured spectra, the detector spectra and the background,
        // so the values planted before it must read 0.
        EXPECT_EQ(data.measuredSpectra[1][5], 0.0) << name;
        EXPECT_EQ(data.detectorSpectra[0][7], 0.0) << name;
        EXPECT_EQ(data.detectorBackground, 0.0) << name;
    }
}

// A laser count of 3 leaves out the ramp: each spectrum holds the off level with tag 1 before
// rampStart and with tag 3 after it, and laserSelect keeps the 77 it was filled with.
TEST_F(Acquisition, WithoutAKnownLaserCountTheRampIsLeftOut) {
    useBootstrap("3", "Standard");
    daq.spectraPerScan = 2;
    daq.rampStart = 4;
    daq.laserOffVoltage = 1.0;
    daq.rampStartVoltage = {1.0, 2.0};
    daq.rampEndVoltage = {3.0, 4.5};
    CaptureStderr();
    RTDSetup(&daq, &data);
    std::fill(data.laserSelect.begin(), data.laserSelect.end(), 77);
    InitBuffers(&daq, &data);
    GetCapturedStderr();
    for (int p : {0, 3, 4096, 4099}) EXPECT_EQ(data.dacWaveform[p], word(1.0, 1)) << p;
    for (int p : {4, 2000, 4095, 4100, 8191}) EXPECT_EQ(data.dacWaveform[p], word(1.0, 3)) << p;
    EXPECT_EQ(data.laserSelect[100], 77);  // not written
}

TEST_F(Acquisition, ChannelGainTableLayout) {
    // Gain index equal to channel number lets each row show which channel's settings it used.
    for (int c = 0; c < kAIChannels; ++c) daq.aiGain[c] = c;
    daq.aiRangeSelect[5] = 1;
    for (int n : {1, 2, 4, 8, 16, 32}) {
        daq.spectraPerScan = n;
        RTDSetup(&daq, &data);
        // Set after RTDSetup, so ConfigureAI sees this flag whatever RTDSetup does to it.
        daq.aiCgtBit10[4] = 1;
        open();
        ConfigureAI(&daq);
        const auto rows = cgtRows();
        ASSERT_EQ(rows.size(), 8192u) << n;
        // Row bits: channel in bits 0–3 (0 for signal samples, 1–8 for auxiliary blocks), gain in
        // 4–6, range in 8–9 and the flag in bit 10; bits 7 and 11–15 stay clear. Channel 8 takes
        // the settings of index 7. Auxiliary channels run on cyclically from spectrum to spectrum:
        // for n = 4, spectrum 0 holds 1,2 and spectrum 3 holds 7,8. For n = 16 they restart at 1
        // every fourth spectrum.
        const int L = 8192 / n, aux = daq.auxBlockSamples, blocks = n <= 8 ? 8 / n : 1;
        int expectedAux = 1;
        for (int k = 0; k < n; ++k) {
            if (n == 16 && k % 4 == 0) expectedAux = 1;
            for (int i = 0; i < L; ++i) {
                const std::uint32_t row = rows[k * L + i];
                int channel = 0;
                if (i >= daq.signalSamples) {
                    const int b = (i - daq.signalSamples) / aux;
                    channel = (expectedAux - 1 + b) % 8 + 1;
                }
                ASSERT_EQ(static_cast<int>(row & 0xF), channel) << "n " << n << " spectrum " << k << " row " << i;
                const int settings = std::min(channel, 7);
                ASSERT_EQ(static_cast<int>((row >> 4) & 7), daq.aiGain[settings]);
                ASSERT_EQ(static_cast<int>((row >> 8) & 3), daq.aiRange[settings]);
                ASSERT_EQ(static_cast<int>((row >> 10) & 1), settings == 4 ? 1 : 0);
                ASSERT_EQ(row & 0xF880u, 0u);
            }
            expectedAux = (expectedAux - 1 + blocks) % 8 + 1;
        }
        // Before the rows: pacer stopped, pacer clock, conversions on, trigger polarity, table cleared.
        ASSERT_GE(fake.requests.size(), 12u);
        EXPECT_EQ(fake.requests[0].reg(), 0x0A);
        EXPECT_EQ(fake.writesTo(0x77).at(0).value(), 1u);  // 1.25 MHz needs the 20 MHz base
        EXPECT_EQ(fake.writesTo(0x10).at(0).value(), 15u);
        EXPECT_EQ(fake.writesTo(0x43).at(0).value(), 1u);
        EXPECT_EQ(fake.writesTo(0x69).at(0).value(), 1u);
        EXPECT_EQ(fake.writesTo(0x53).size(), 1u);
        // Closing at the end of each pass lets the next open() start from a fresh device.
        CloseDM7520(&daq);
    }
}

TEST_F(Acquisition, ConfigureAIChoosesThePacerBaseAndReportsDmaModeFailure) {
    daq.aiSampleRate = 500000.0;
    RTDSetup(&daq, &data);
    open();
    EXPECT_EQ(ConfigureAI(&daq), 0);
    // The pacer-base register takes 1 at 1.25 MHz but 0 at 500 kHz.
    EXPECT_EQ(fake.writesTo(0x77).at(0).value(), 0u);  // 8 MHz base at and below 700 kHz
    EXPECT_EQ(fake.writesTo(0x10).at(0).value(), 15u);
    EXPECT_EQ(fake.count(0x40046404UL), 1u);

    // The failure hook makes only this one request fail with EIO, so ConfigureAI's −1 comes from
    // that step alone.
    fake.failure = [](const RecordingDriver::Request& r) { return r.number == 0x40046404UL ? EIO : 0; };
    CaptureStderr();
    EXPECT_EQ(ConfigureAI(&daq), -1);
    EXPECT_EQ(GetCapturedStderr(), "Error setting DMA mode in ConfigureAI().\n");
}

TEST_F(Acquisition, OpenAndCloseTheDevice) {
    // The environment variable chooses the device path; it is unset at once so other tests open
    // the default path.
    setenv("VREL_DM7520", "/tmp/vrel-test-dm7520", 1);
    ASSERT_TRUE(OpenDM7520(&daq));
    unsetenv("VREL_DM7520");
    EXPECT_EQ(fake.openedPaths.at(0), "/tmp/vrel-test-dm7520");
    EXPECT_NE(daq.boardFile, nullptr);
    EXPECT_EQ(daq.boardFd, fileno(daq.boardFile));
    EXPECT_EQ(fake.writesTo(0x40).size(), 1u);  // the board was initialised
    // Every request, including board initialisation, must use the descriptor of the opened file.
    for (const auto& r : fake.requests) EXPECT_EQ(r.fd, daq.boardFd);

    fake.requests.clear();
    CloseDM7520(&daq);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[0].reg(), 0x03);
    EXPECT_EQ(fake.requests[1].reg(), 0x0A);
    EXPECT_EQ(fake.requests[2].number, 0x40046405UL);
    EXPECT_EQ(daq.boardFile, nullptr);
    EXPECT_EQ(daq.boardFd, -1);

    // A failed open must still leave the handle null and the descriptor −1, the same state as
    // after a close.
    fake.openFails = true;
    EXPECT_FALSE(OpenDM7520(&daq));
    EXPECT_EQ(daq.boardFile, nullptr);
    EXPECT_EQ(daq.boardFd, -1);
}

// Two lasers with two spectra of 4096 samples each. The BATCH0 flow makes the run a batch, and the
// hooks log their calls in order. Spectra files take .spa and .spb suffixes on the data path.
TEST_F(Acquisition, StartAndStopARunOnTheBoard) {
    useBootstrap("2", "Standard");
    daq.bootstrap = boot.get();
    daq.spectraPerScan = 2;
    daq.laserOffVoltage = 0.25;
    daq.aoRange[0] = 1;
    daq.aoRange[1] = 0;
    daq.rampStartVoltage = {1.0, 2.0};
    daq.rampEndVoltage = {3.0, 4.0};
    daq.spectrumModels = {nullptr, nullptr};
    RTDSetup(&daq, &data);
    InitBuffers(&daq, &data);
    open();

    std::vector<std::string> calls;
    AcquisitionHooks hooks;
    hooks.openDataFiles = [&](bool batch) { calls.push_back(std::string("open ") + (batch ? "batch" : "flow")); };
    hooks.writeHeaders = [&](VRELDAQType* d, VRELDataType*) {
        calls.push_back(d->batchActive ? "headers batch" : "headers flow");
    };
    hooks.saveSpectra = [] { return true; };
    hooks.dataFilePath = [](bool batch) { return std::string(batch ? "/d/batch1" : "/d/flow1"); };
    hooks.archivePath = [] { return std::string("/d/archive/01Jan2024.zip"); };
    hooks.openSpectraFile = [&](int i, const std::string& path, const std::string& name) {
        calls.push_back("spectra " + std::to_string(i) + " " + path + " " + name);
    };
    hooks.closeSpectraFile = [&](int i) { calls.push_back("close spectra " + std::to_string(i)); };
    hooks.closeDataFiles = [&] { calls.push_back("close data"); };
    hooks.writeDataFileSettings = [&] { calls.push_back("write settings"); };
    SetAcquisitionHooks(hooks);

    rates->changeFlow(RateManager::BATCH0);
    daq.cycleSpectra = 9;
    daq.startTime = 0.0;
    EXPECT_EQ(StartDAQ(&daq, &data), 0);
    EXPECT_TRUE(daq.batchActive);
    const std::vector<std::string> started = {"open batch", "headers batch",
                                              "spectra 0 /d/batch1.spa /d/archive/01Jan2024.zip",
                                              "spectra 1 /d/batch1.spb /d/archive/01Jan2024.zip"};
    EXPECT_EQ(calls, started);
    EXPECT_EQ(daq.cycleSpectra, 0);
    EXPECT_GT(daq.startTime, 0.0);
    // Interval origins on the monotonic clock, which a set date does not move.
    EXPECT_GT(daq.lastDisplayUpdate, 0.0);
    EXPECT_LE(daq.lastDisplayUpdate, vrel::clock::current().monotonicSeconds());
    EXPECT_EQ(daq.fileOpenTime, daq.lastDisplayUpdate);

    // Board: the table, both outputs to the laser-off level, then the ramp.
    EXPECT_EQ(fake.writesTo(0x4C).size(), 8192u);
    // 4095 = 4096 − 1 samples per spectrum.
    EXPECT_EQ(fake.writesTo(0x13).at(0).value(), 4095u);  // counter wraps once per spectrum
    const auto dac1 = fake.writesTo(2, 1);
    const auto dac2 = fake.writesTo(3, 1);
    ASSERT_EQ(dac1.size(), 2u * 8192u);  // SetAO level, then the ramp
    ASSERT_EQ(dac2.size(), 2u * 8192u);
    // Example: 0.25 V at a 5 V span is 204.75 → 204, and 204 × 8 = 1632.
    const auto level = static_cast<std::uint32_t>(word(0.25, 0) & 0xFFFF);
    EXPECT_EQ(dac1[0].value(), level);
    EXPECT_EQ(dac2[8191].value(), level);
    // The ramp the board receives must be exactly the buffers built by InitBuffers.
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(dac1[8192 + i].value(), data.dac1Samples[i]);
        ASSERT_EQ(dac2[8192 + i].value(), data.dac2Samples[i]);
    }
    EXPECT_EQ(fake.writesTo(0x54).back().value(), 1u);  // both converters take aoRange[0] for the ramp
    EXPECT_EQ(fake.writesTo(0x59).back().value(), 1u);
    EXPECT_EQ(fake.writesTo(0x59).front().value(), 0u);  // SetAO of D/A 2 takes aoRange[1]
    EXPECT_EQ(fake.writesTo(0x55).back().value(), 2u);
    EXPECT_EQ(fake.writesTo(0x79).back().value(), 1u);
    EXPECT_EQ(fake.writesTo(0x17).back().value(), 15u);
    const auto& last = fake.requests.back();
    EXPECT_TRUE(last.isRead() && last.reg() == 0x03);  // the D/A clock starts last

    calls.clear();
    fake.requests.clear();
    StopDAQ(&daq);
    const std::vector<std::string> stopped = {"close data", "close spectra 0", "close spectra 1", "write settings"};
    EXPECT_EQ(calls, stopped);
    // Stopping the run must not remove the rate file.
    EXPECT_TRUE(fs::exists(dir / "rates.txt"));
    const auto zeros1 = fake.writesTo(2, 1);
    ASSERT_EQ(zeros1.size(), 2u * 8192u);  // 8192 zero words, then the laser-off level
    EXPECT_EQ(zeros1[0].value(), 0u);
    EXPECT_EQ(zeros1[8192].value(), level);
    EXPECT_EQ(fake.writesTo(3, 1).size(), 2u * 8192u);
    // The zero words alternate between the converters.
    EXPECT_EQ(fake.requests[5].reg(), 2);
    EXPECT_EQ(fake.requests[6].reg(), 3);
}

// Modes 1 and 2 start and stop a run and drive digital lines with no board request at all.
TEST_F(Acquisition, OutsideBoardModeARunTouchesNoBoard) {
    daq.spectrumModels = {nullptr};
    int spectra = 0;
    AcquisitionHooks hooks;
    hooks.saveSpectra = [] { return true; };
    hooks.openSpectraFile = [&](int, const std::string& path, const std::string&) {
        ++spectra;
        EXPECT_EQ(path, ".spa");  // no data-file path hook: empty path
    };
    SetAcquisitionHooks(hooks);
    RTDSetup(&daq, &data);
    for (int mode : {1, 2}) {
        daq.acquisitionMode = mode;
        StartDAQ(&daq, &data);
        StopDAQ(&daq);
        EXPECT_EQ(DigitalOut(&daq, 3, 1), 0);
    }
    EXPECT_TRUE(fake.requests.empty());
    // Only one of the two modes opens a spectra file, and with no path hook that path is just the
    // ".spa" suffix.
    EXPECT_EQ(spectra, 1);  // play-back opens no spectra record files
    EXPECT_FALSE(daq.batchActive);
}

TEST_F(Acquisition, ConstantOutputLevel) {
    open();
    // An aoSpan of 0 is reported yet still produces 8192 words: 0.5 V over a 1 V span is 2047.5 →
    // 2047, shifted left 3.
    daq.aoSpan = 0;
    CaptureStderr();
    SetAO(&daq, 0, 0.5);
    EXPECT_EQ(GetCapturedStderr(), "Bad AOSpan value in SetAO().\n");
    const auto words = fake.writesTo(2, 1);
    ASSERT_EQ(words.size(), 8192u);
    EXPECT_EQ(words[0].value(), 2047u << 3);  // 0.5 V over a 1 V span
    std::vector<int> regs;
    for (const auto& r : fake.requests) {
        if (!(r.isWrite() && r.area() == 1)) regs.push_back(r.reg());
    }
    const std::vector<int> expected = {0x03, 0x0A, 0x58, 0x54, 0x55, 0x56, 0x03};
    EXPECT_EQ(regs, expected);
    EXPECT_EQ(fake.writesTo(0x55).at(0).value(), 4u);

    fake.requests.clear();
    CaptureStderr();
    // Channel 2 is rejected before any request reaches the board.
    SetAO(&daq, 2, 1.0);
    EXPECT_EQ(GetCapturedStderr(), "Bad channel number in SetAO().\n");
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(Acquisition, DigitalOutputLines) {
    open();
    struct Case {
        short line, on;
        int port;
        std::uint32_t before, after;
    };
    const std::vector<Case> cases = {
        {12, 1, 0x1D, 0x00, 0x10}, {3, 0, 0x1C, 0xFF, 0xF7}, {3, 2, 0x1C, 0x08, 0x00}, {0, 1, 0x1C, 0x80, 0x81},
        {15, 1, 0x1D, 0x01, 0x81}, {20, 1, 0x1D, 0x5A, 0x5A}, {-1, 1, 0x1C, 0x5A, 0x5A},
    };
    for (const auto& c : cases) {
        fake.requests.clear();
        fake.registers[{0, c.port}] = c.before;
        EXPECT_EQ(DigitalOut(&daq, c.line, c.on), 0);
        // Each call is one read and one write of the same port, with no other request.
        ASSERT_EQ(fake.requests.size(), 2u) << c.line;
        EXPECT_TRUE(fake.requests[0].isRead() && fake.requests[0].reg() == c.port) << c.line;
        EXPECT_TRUE(fake.requests[1].isWrite() && fake.requests[1].reg() == c.port) << c.line;
        EXPECT_EQ(fake.requests[1].value(), c.after) << c.line;
    }
}

TEST_F(Acquisition, DigitalDirections) {
    open();
    ConfigureDO(&daq);
    // ConfigureDO writes 0x0F to 0x1E, and its last write to 0x1F has bit 2 set.
    EXPECT_EQ(fake.writesTo(0x1E).at(0).value(), 0x0Fu);
    EXPECT_EQ(fake.writesTo(0x1F).back().value() & 4u, 4u);
}

TEST(Conversions, VoltsPerCount) {
    // Range 1 gives 20/4095 per count and ranges 0 and 2 give 10/4095. At range 0, gain 3 divides
    // by 8 and gain 7 by 128. An out-of-range gain of −9999 gives 1.0, while 9 behaves like 0.
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(0, 1), 20.0 / 4095.0);
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(3, 0), 10.0 / 4095.0 / 8.0);
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(0, 2), 10.0 / 4095.0);
    EXPECT_NEAR(Calc_AI_VoltsPerBit(7, 0), 1.9078144e-5, 1e-12);
    EXPECT_NEAR(Calc_AI_VoltsPerBit(0, 0), 0.0024420024, 1e-10);
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(-9999, 1), 1.0);
    EXPECT_DOUBLE_EQ(Calc_AI_VoltsPerBit(9, 1), Calc_AI_VoltsPerBit(0, 1));
}

TEST(Conversions, VoltsToBits) {
    // The expected values equal trunc(v × 4095 / (max − min)): 2.5 V over 0..5 is 2047, over −5..5
    // it is 1023, and −10 V over −10..10 is −2047. A zero span gives 0.
    EXPECT_EQ(voltsToBits(0, 5, 2.5), 2047);
    EXPECT_EQ(voltsToBits(-5, 5, 2.5), 1023);
    EXPECT_EQ(voltsToBits(0, 10, 10.0), 4095);
    EXPECT_EQ(voltsToBits(-10, 10, -10.0), -2047);
    EXPECT_EQ(voltsToBits(0, 0, 1.0), 0);
}

TEST_F(Acquisition, SingleCodeOnTheSecondConverter) {
    open();
    UpdateDA1(&daq, nullptr, 0, 5, 2.5);
    UpdateDA1(&daq, nullptr, 0, 5, 100);
    // Each call makes three requests: register 0x5D, then the code shifted left 3 into area 1
    // register 3, then register 0x06.
    ASSERT_EQ(fake.requests.size(), 6u);
    EXPECT_EQ(fake.requests[0].reg(), 0x5D);
    EXPECT_EQ(fake.requests[1].area(), 1);
    EXPECT_EQ(fake.requests[1].reg(), 3);
    EXPECT_EQ(fake.requests[1].value(), 2047u << 3);
    EXPECT_EQ(fake.requests[2].reg(), 0x06);
    EXPECT_EQ(fake.requests[4].value(), 100u << 3);
}

}  // namespace

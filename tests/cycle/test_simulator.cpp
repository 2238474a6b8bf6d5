// The spectrum simulator: what it adds to the co-add and ring-down sums, how
// it counts, its noise source, and that the ring-down fit can use its sums.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/inifileio.h"
#include "cycle/simulator.h"
#include "core/vreltypes.h"
#include "io/pressuretemperaturesensors.h"
#include "io/ringdownfit.h"
#include "cycletest.h"
#include "fakemodel.h"

namespace {

class Simulator : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultSetup(&daq_, &data_);
        daq_.AI_SpectrumScanLength = 8192;
        daq_.dacPointsPerScan = 8192;
        daq_.rampEnd = 4000;  // 250 spectral points
        daq_.NSparse = 16;
        daq_.aiSampleRate = 1.25e6;  // 0.8 us per sample, 12.8 us per point
        daq_.spectrumPoints = 300;
        daq_.ringDownLength = 400;
        daq_.scansToCoadd = 20;
        daq_.axisCoefficients = {{0.0, 0.001, 0.0, 0.0, 0.0}, {0.0, 0.001, 0.0, 0.0, 0.0}};
        models_[0].centre = 0.15;  // point 150
        models_[1].centre = 0.20;
        models_[1].simTau = 30.0;
        daq_.simulationModels = {&models_[0], &models_[1]};
        sensors_ = std::make_unique<PressureTemperatureSensors>(scratch_.path(), "none.ini");
        sensors_->dewPoint = 123.0;
        daq_.pressureTemperatureSensors = sensors_.get();
        for (auto& s : data_.simulatedSpectra) std::fill(s.begin(), s.end(), -7.0);
    }

    double x(int i) const { return 0.001 * i; }

    CycleScratch scratch_;
    VRELDAQType daq_{};
    VRELDataType data_{};
    FakeModel models_[2];
    std::unique_ptr<PressureTemperatureSensors> sensors_;
};

TEST_F(Simulator, SweepsAddTheModelWithOffsetNoiseAndDecay) {
    SpectrumSimulator sim(7);
    sim.SimulationLoop(&daq_, &data_, 0);
    sim.SimulationLoop(&daq_, &data_, 1);

    // One laser's sweeps are counted: a pass over both lasers adds 20.
    EXPECT_EQ(daq_.cycleSpectra, 20);
    // The model gets the sensors' (now simulated) conditions and the fit's water.
    EXPECT_DOUBLE_EQ(sensors_->getPressure(0), 40.0);
    EXPECT_DOUBLE_EQ(sensors_->getTemperature(1), 45.0);
    EXPECT_DOUBLE_EQ(models_[0].torr, 40.0);
    EXPECT_DOUBLE_EQ(models_[0].celsius, 45.0);
    EXPECT_DOUBLE_EQ(models_[0].water, 123.0);
    EXPECT_DOUBLE_EQ(models_[1].tau, 30.0);
    EXPECT_DOUBLE_EQ(models_[1].tau2, 30.0);
    EXPECT_EQ(models_[0].skewCalls, 1);

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const std::vector<double>& sim0 = data_.simulatedSpectra[k];
        const std::vector<double>& sums = data_.measuredSpectra[k];
        for (int i = 0; i < 50; ++i) ASSERT_EQ(sim0[i], -7.0);  // never written
        // The co-added mean over 20 sweeps: model + offset + noise of mean 0.5.
        for (int i = 50; i < 250; ++i) {
            const double mean = sums[i] / (20.0 * 16.0);
            ASSERT_NEAR(mean, models_[k].f(x(i), i) + 10.5, 0.3) << i;
        }
        // The absorption is there: the line centre lies below the baseline.
        const int centre = k == 0 ? 150 : 200;
        EXPECT_LT(sums[centre] / 320.0, 2000.0 / 1.2 + 11.0);
        // The tail of the last sweep decays from the last ramp value.
        const double a = sim0[249] - 10.0;
        const double tau = models_[k].simTau;
        for (int j = 250; j < 300; ++j) ASSERT_NEAR(sim0[j], a * std::exp(-(j - 250) * 12.8 / tau) + 10.0, 1e-9);
        // Ring-down sums: every sweep counted in group 0, the decay at the
        // full sample rate.
        EXPECT_EQ(data_.ringDownCounts[k][0], 20);
        EXPECT_EQ(data_.ringDownCounts[k][1], 0);
        for (int i = 0; i < 400; i += 37) {
            const double expected = (models_[k].f(x(249), 249) + 0.5) * std::exp(-i * 0.8 / tau) + 10.0;
            ASSERT_NEAR(data_.ringDownSums[k][i] / 20.0, expected, 1.5) << i;
        }
        EXPECT_EQ(data_.ringDownSums[k][400], 0);
    }
}

TEST_F(Simulator, NoiseComesFromTheSeededSourceOnly) {
    SpectrumSimulator first(11), second(11);
    first.SimulationLoop(&daq_, &data_, 0);
    const std::vector<double> a = data_.simulatedSpectra[0];
    first.SimulationLoop(&daq_, &data_, 0);
    const std::vector<double> b = data_.simulatedSpectra[0];
    second.SimulationLoop(&daq_, &data_, 0);
    EXPECT_EQ(data_.simulatedSpectra[0], a);  // same seed, same sweeps
    int differing = 0;
    for (int i = 50; i < 250; ++i) {
        differing += a[i] != b[i];
        // The noise-free part is the same: the difference is noise only.
        ASSERT_LT(std::abs(a[i] - b[i]), 1.0);
    }
    EXPECT_EQ(differing, 200);
}

// The light follows the laser's axis as it was at its first sweep: a later
// change of the program's axis coefficients (the refit's estimate) moves
// nothing, so two simulators of one seed give the same sweeps either way.
TEST_F(Simulator, TheLightKeepsTheAxisOfTheFirstSweep) {
    SpectrumSimulator kept(11), moved(11);
    kept.SimulationLoop(&daq_, &data_, 0);
    moved.SimulationLoop(&daq_, &data_, 0);
    kept.SimulationLoop(&daq_, &data_, 0);
    const std::vector<double> expected = data_.simulatedSpectra[0];
    daq_.axisCoefficients[0] = {0.02, 0.0011, 0.0, 0.0, 0.0};
    moved.SimulationLoop(&daq_, &data_, 0);
    EXPECT_EQ(data_.simulatedSpectra[0], expected);
    // A laser seen for the first time takes the axis it has then.
    daq_.axisCoefficients[1] = {0.05, 0.001, 0.0, 0.0, 0.0};
    moved.SimulationLoop(&daq_, &data_, 1);
    const std::vector<double>& sums = data_.measuredSpectra[1];
    int lowest = 50;
    for (int i = 50; i < 250; ++i)
        if (sums[i] < sums[lowest]) lowest = i;
    EXPECT_NEAR(lowest, 150, 2);  // the line at 0.20 on the shifted axis
}

// Detector noise reaches every point, the dark tail included, at the set
// level (the co-added mean of 20 sweeps scatters by sigma / sqrt(20)), and
// the ring-down fit still gives the model's time from the noisy sums.
TEST_F(Simulator, DetectorNoiseReachesEveryPointAndTheRingDown) {
    models_[0].base = 3000.0;
    SpectrumSimulator sim(5);
    sim.setDetectorNoise(4.0);
    sim.SimulationLoop(&daq_, &data_, 0);
    const std::vector<double>& sums = data_.measuredSpectra[0];
    double s2 = 0.0;
    int n = 0;
    for (int i = 275; i < 300; ++i, ++n) {
        const double d = sums[i] / 320.0 - 10.0;  // the tail has decayed to the offset
        s2 += d * d;
    }
    EXPECT_NEAR(std::sqrt(s2 / n), 4.0 / std::sqrt(20.0), 0.35);
    ASSERT_EQ(RingDownFit(&daq_, &data_, 0), kRingDownFitOk);
    EXPECT_NEAR(data_.ringDownTime[0], 20.0, 0.6);

    for (double bad : {-1.0, std::nan(""), 1e300}) {
        sim.setDetectorNoise(bad);
        EXPECT_EQ(sim.detectorNoise(), 0.0);
    }
}

// Without the counts the ring-down fit finds no group; with them it gives
// back the model's ring-down time.
TEST_F(Simulator, RingDownFitRecoversTheSimulatedTime) {
    models_[0].base = 3000.0;
    SpectrumSimulator sim(3);
    sim.SimulationLoop(&daq_, &data_, 0);
    ASSERT_EQ(RingDownFit(&daq_, &data_, 0), kRingDownFitOk);
    EXPECT_NEAR(data_.ringDownTime[0], 20.0, 0.4);
}

TEST_F(Simulator, DegenerateGeometryAndTauStayInsideTheBuffers) {
    SpectrumSimulator sim(5);
    models_[0].simTau = 0.0;
    daq_.rampEnd = 100;  // ramp end point 6: no ramp point simulated
    sim.SimulationLoop(&daq_, &data_, 0);
    EXPECT_EQ(daq_.cycleSpectra, 20);
    EXPECT_EQ(data_.simulatedSpectra[0][10], 10.0);  // no light after the ramp
    daq_.spectrumPoints = 100000;  // beyond the buffers
    daq_.rampEnd = 8000;
    daq_.ringDownLength = 100000;
    sim.SimulationLoop(&daq_, &data_, 0);
    sim.SimulationLoop(&daq_, &data_, 5);  // no such laser
    EXPECT_EQ(daq_.cycleSpectra, 40);
}

// Hardware values far beyond any instrument's (a baseline of 1e300 counts, a
// not-a-number one, a ramp end no int product holds) reach no undefined
// conversion: the ring-down words are held at the ends of the detector's
// range, the sums stay in theirs, and the first such value is reported once.
TEST_F(Simulator, HugeValuesAreHeldInsideTheDetectorRangeAndReportedOnce) {
    const struct {
        double base;
        std::int32_t word;  // what one sweep adds to a ring-down sum at its start
    } cases[] = {{1e300, 32767}, {-1e300, -32768}, {std::nan(""), 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        SpectrumSimulator sim(3);
        models_[0].base = c.base;
        models_[0].height = 0.0;
        DefaultSetup(&daq_, &data_);
        SetUp();
        models_[0].base = c.base;
        models_[0].height = 0.0;
        daq_.scansToCoadd = 1;
        testing::internal::CaptureStderr();
        sim.SimulationLoop(&daq_, &data_, 0);
        sim.SimulationLoop(&daq_, &data_, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(data_.ringDownSums[0][0], 2 * c.word);
        EXPECT_NE(err.find("outside the detector's range"), std::string::npos) << err;
        EXPECT_EQ(err.find("outside the detector's range"), err.rfind("outside the detector's range")) << err;
    }

    // Sums that would pass the int32 range stop at its end.
    SpectrumSimulator sim(3);
    models_[0].base = 1e300;
    daq_.scansToCoadd = 70000;
    daq_.ringDownLength = 2;
    testing::internal::CaptureStderr();
    sim.SimulationLoop(&daq_, &data_, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(data_.ringDownSums[0][0], INT32_MAX);

    daq_.scansToCoadd = 1;
    daq_.rampEnd = INT_MAX;
    daq_.AI_SpectrumScanLength = 8192 * 4;
    testing::internal::CaptureStderr();
    sim.SimulationLoop(&daq_, &data_, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ramp end point"), std::string::npos);
}

}  // namespace

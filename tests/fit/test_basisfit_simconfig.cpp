// The basis fitter on the example configuration config/sim-basis: a spectrum
// from the configuration's own simulation copy at a known amount of gas,
// with noise, fitted as the cycle fits it, gives that amount back in ppm.
// The basis-function generator put 2 ppm of 12CH4 at 100 Torr and 45 C into
// an amplitude of 1.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "fit/nrfitfactoryt.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "spectra/spectrat.h"

TEST(BasisFitterExampleConfiguration, FitGivesBackTheAmountOfGas) {
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/sim-basis";
    testing::internal::CaptureStdout();
    Bootstrap bootstrap(dir + "/vrel.boot");
    VRELDAQType daq{};
    VRELDataType data{};
    DefaultSetup(&daq, &data);
    LoadSettings(&daq, dir, "hardware.ini", "settings.ini", "spectrum.ini");
    RTDSetup(&daq, &data);
    daq.bootstrap = &bootstrap;
    daq.fitEnabled = 1;
    RateManager rates(dir, "rates.ini");
    PressureTemperatureSensors sensors(dir, "ptsensors.ini");
    testing::internal::GetCapturedStdout();
    daq.pressureTemperatureSensors = &sensors;
    SpectraT<basis> model(false, dir, bootstrap.get("basis_0"), bootstrap.get("calibration_0"));
    SpectraT<basis> simulation(true, dir, bootstrap.get("basis_0"), bootstrap.get("calibration_0"));
    const double torr = simulation.getSimTorr(), celsius = simulation.getSimCelsius(), tau = simulation.getSimTau();
    ASSERT_EQ(torr, 100.0);
    ASSERT_EQ(celsius, 45.0);
    sensors.setSimPressure(0, torr);
    sensors.setSimTemperature(1, celsius);
    data.ringDownTime[0] = tau;

    // The simulated spectrum: 1.3 times the generator's amount, moved by
    // 0.02 GHz, on the configured baseline, smoothed as the fitter's model
    // will be at its first fit (its conditions are set at construction and
    // at the intake).
    for (int k = 0; k < 2; ++k) simulation.setPTTT(torr, celsius, 0.0, tau, daq.ringDownControl);
    simulation.skew();
    std::vector<double> p = simulation.getParams(false);
    ASSERT_EQ(p.size(), 7u);
    p[4] = 1.3;
    p[5] = -0.02;
    NRVec<double> a(static_cast<int>(p.size()));
    for (int k = 0; k < a.size(); ++k) a[k] = p[static_cast<std::size_t>(k)];
    simulation.setParams(a);
    std::mt19937 gen(9);
    std::normal_distribution<double> noise(0.0, 0.5);
    data.detectorBackground = 10.0;
    const std::vector<double>& c = daq.axisCoefficients[0];
    for (int i = 0; i < daq.spectrumPoints; ++i) {
        const double x = i < 2 ? 0.0 : c[0] + c[1] * i;
        data.measuredSpectra[0][static_cast<std::size_t>(i)] = simulation.f(x, i) + 10.0 + noise(gen);
    }

    nrFitFactoryT<basis> fitter(&daq, &data, &model, 0);
    std::vector<double> c1, c2, c3;
    fitter.getVRELStructData();
    fitter.fitSpectra(c1, c2, c3, false, false, false, rates.getEstIters(), rates.getNIters(),
                      rates.getMrqcofStride(), false);
    ASSERT_TRUE(fitter.fitValid());
    fitter.CorrectTauForGA();
    const auto concs = fitter.getConcentrations();
    ASSERT_EQ(concs.count("12CH4"), 1u);

    const std::vector<double> fitted = fitter.getSTLParams(false);
    const std::vector<bool> flags = model.getFitFlags();
    int freeParams = 0;
    for (bool f : flags) freeParams += f ? 1 : 0;
    const double dof = fitter.getStagePoints() - freeParams;
    auto sd = [&](int k) { return std::sqrt(fitter.getCovariance()[k][k] * fitter.getChiSquare() / dof); };
    EXPECT_NEAR(fitted[4], 1.3, 4.0 * sd(4));
    EXPECT_NEAR(fitted[5], -0.02, 4.0 * sd(5));
    // The simulated ring-down time is the empty cavity's, which the fit
    // takes for the time with the gas in it: the corrected time is high by
    // the correction factor 1 / (1 - h), h the gas's absorption at the last
    // point of the fit window (the far wing of the lines), and the reported
    // amount, scaled by reference over corrected time, low by that factor.
    const int last = fitter.getSpectraStart() + fitter.getSpectraLength() - 1;
    const double xLast = c[0] + c[1] * last;
    const double h = (simulation.baseline_f(xLast, last) - simulation.f(xLast, last)) /
                     simulation.baseline_f(xLast, last);
    EXPECT_GT(h, 0.0);
    EXPECT_LT(h, 0.01);
    const double factor = fitter.getTauCorrection();
    EXPECT_NEAR(factor, 1.0 / (1.0 - h), 0.05 * h);
    EXPECT_NEAR(concs.at("12CH4") * factor, 2.6, 4.0 * sd(4) / 1.3 * 2.6);
    EXPECT_NEAR(data.tauGA[0], tau * factor, 1e-12);
}

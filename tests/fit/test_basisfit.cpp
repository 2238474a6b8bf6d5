// The basis fitter on synthetic spectra: recovery of known amplitudes and
// shifts and of the concentrations they stand for, the estimates on a
// displaced basis, the stage sequence, the basis concentration formula with
// its limits, and a spectrum that cannot be fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit/gasconct.h"
#include "fit/nrfitfactoryt.h"
#include "tests/fit/basis_rig.h"

using fittest::BasisRig;
using fittest::BasisRigSetup;
using fittest::Feature;

namespace {

// Standard deviation of fitted parameter k, from the covariance of the last
// stage scaled by its reduced chi-square.
double sigma(const nrFitFactoryT<basis>& f, int k, int freeParams) {
    const double dof = f.getStagePoints() - freeParams;
    return std::sqrt(f.getCovariance()[k][k] * f.getChiSquare() / dof);
}

// The basis concentration written out independently: amplitude x factor x
// scale x (30/319) T/P x the ring-down ratio.
// The amplitude scaled by reference over corrected ring-down time (the
// basis holds the absorption at the reference time, the hardware's
// ring-down control value); without a reference, by corrected over measured
// time, a negative measured time counting as 1.
double basisPpm(double amplitude, double factor, double scale, double celsius, double torr, double tauC, double tau,
                double reference = 10.0) {
    const double tauFactor = reference > 0.1 && tauC > 0.1 ? reference / tauC : tauC / (tau >= 0.0 ? tau : 1.0);
    return amplitude * factor * scale * (30.0 / 319.0) * (celsius + 273.15) / torr * tauFactor;
}

}  // namespace

TEST(BasisFitter, RecoversAmplitudesShiftsAndConcentrationsWithinTheirUncertainty) {
    // One basis, and two overlapping bases, scaled and moved away from their
    // configured values on a changed baseline with noise; the fit starts from
    // the configuration and must land within 4 standard deviations. The gas
    // temperature lies between the two tabulated columns.
    Feature a, b;
    a.name = "A";
    a.centre = -0.4;
    b.name = "B";
    b.centre = 0.2;
    b.depth = 0.012;
    b.width25 = 0.15;
    b.width55 = 0.2;
    b.concFactor = 25.0;
    b.scale = 0.8;
    struct Case {
        const char* name;
        std::vector<Feature> features;
        std::vector<double> amplitudes, shifts;
    };
    const Case cases[] = {
        {"one basis", {a}, {1.3}, {0.03}},
        {"two bases", {a, b}, {0.8, 1.6}, {-0.02, 0.015}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BasisRigSetup s;
        s.features = c.features;
        BasisRig rig(s);
        const int n = static_cast<int>(c.features.size());
        const std::vector<double> truth = rig.truthParams([&](std::vector<double>& p) {
            p[0] = 2100.0;
            p[1] = 40.0;
            for (int k = 0; k < n; ++k) {
                p[4 + 3 * k] = c.amplitudes[static_cast<std::size_t>(k)];
                p[5 + 3 * k] = c.shifts[static_cast<std::size_t>(k)];
            }
        });
        rig.writeSpectrum(0.5, 11);
        rig.fit();
        ASSERT_TRUE(rig.fitter->fitValid());
        const std::vector<double> fitted = rig.fitter->getSTLParams(false);
        ASSERT_EQ(fitted.size(), 4u + 3u * n);
        const std::vector<bool> flags = rig.model->getFitFlags();
        int freeParams = 0;
        for (bool f : flags) freeParams += f ? 1 : 0;
        for (int k = 0; k < n; ++k) {
            for (int q : {0, 1}) {
                const int idx = 4 + 3 * k + q;
                ASSERT_TRUE(flags[static_cast<std::size_t>(idx)]);
                const double sd = sigma(*rig.fitter, idx, freeParams);
                EXPECT_GT(sd, 0.0);
                EXPECT_NEAR(fitted[static_cast<std::size_t>(idx)], truth[static_cast<std::size_t>(idx)], 4.0 * sd)
                    << "basis " << k << (q == 0 ? " amplitude" : " shift");
                // The uncertainty is a real constraint, not a wide net.
                EXPECT_LT(sd, q == 0 ? 0.02 : 0.005);
            }
        }
        // Concentrations by basis name; the amplitude's relative
        // uncertainty carries over.
        rig.fitter->CorrectTauForGA();
        const double tauC = s.tau * rig.fitter->getTauCorrection();
        const auto concs = rig.fitter->getConcentrations();
        EXPECT_DOUBLE_EQ(rig.data.tauGA[0], tauC);
        ASSERT_EQ(concs.size(), static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const Feature& f = c.features[static_cast<std::size_t>(k)];
            const int idx = 4 + 3 * k;
            const double expected = basisPpm(truth[static_cast<std::size_t>(idx)], f.concFactor, f.scale, s.celsius,
                                             s.torr, tauC, s.tau);
            const double rel = sigma(*rig.fitter, idx, freeParams) / truth[static_cast<std::size_t>(idx)];
            EXPECT_NEAR(concs.at(f.name), expected, 4.0 * rel * expected) << f.name;
        }
    }
}

TEST(BasisFitterEstimates, DisplacedBasisIsFoundAndWrongAmplitudeRestoredInOnePass) {
    // Fitting off: what the model holds after fitSpectra is the estimates.
    // The spectrum's basis sits 0.06 GHz below its configured centre at
    // twice its configured amplitude.
    BasisRigSetup s;
    s.features[0].centre = -0.2;
    BasisRig rig(s);
    rig.truthParams([](std::vector<double>& p) {
        p[4] = 2.0;
        p[5] = 0.06;
    });
    rig.writeSpectrum(0.05, 3);
    rig.daq.fitEnabled = 0;
    rig.fit(1);
    EXPECT_EQ(rig.fitter->getSolverCalls(), 0);
    std::vector<basis*> bases;
    rig.model->getAllPeaks(bases);
    ASSERT_EQ(bases.size(), 1u);
    // Within a point and a half of the true centre (the cavity smoothing
    // moves the measured maximum by a fraction of a point).
    EXPECT_NEAR(bases[0]->getCenter(), -0.2 - 0.06, 1.5 * s.axisStep);
    EXPECT_NEAR(bases[0]->getOrigCenter(), -0.2, 0.0);
    // One pass scales the amplitude by measured over modelled fractional
    // absorption at the centre: from 1 towards 2 that is 2 (1 + alpha) /
    // (1 + 2 alpha) for the absorption alpha of amplitude 1.
    std::vector<basis*> truthBases;
    rig.truth->getAllPeaks(truthBases);
    const double alpha = truthBases[0]->f(truthBases[0]->getCenter()) / 2.0;
    EXPECT_GT(alpha, 0.01);
    EXPECT_NEAR(bases[0]->params[BASIS_AMPLITUDE], 2.0 * (1.0 + alpha) / (1.0 + 2.0 * alpha), 0.01);
    // The amplitude estimate's noise is that of the end of the spectrum.
    EXPECT_GT(rig.fitter->getNoise(), 1e-6);
    EXPECT_LT(rig.fitter->getNoise(), 1e-4);
}

TEST(BasisFitterStages, SolverCallsPerWindowAndNoRunawayCheck) {
    // The basis model's shift may run past its range: there is no second
    // loop for bases, even when the fit type names lines.
    for (const char* fitType : {"CHEMOMETRIC", "PEAK"}) {
        SCOPED_TRACE(fitType);
        BasisRigSetup s;
        s.fitType = fitType;
        s.features[0].range = 0.01;
        BasisRig rig(s);
        rig.truthParams([](std::vector<double>& p) { p[5] = 0.05; });
        rig.writeSpectrum(0.5, 5);
        const std::int64_t before = rig.fitter->getSolverCalls();
        rig.fit(2, 7);
        EXPECT_EQ(rig.fitter->getSolverCalls() - before, 9);
        rig.daq.fitEnabled = 0;
        rig.fit(2, 7);
        EXPECT_EQ(rig.fitter->getSolverCalls() - before, 9);
    }
}

TEST(BasisConcentration, FormulaAndLimits) {
    BasisRigSetup s;
    Feature a, b, quiet;
    a.name = "A";
    b.name = "B";
    b.centre = 0.3;
    b.concFactor = 4.0;
    b.scale = 0.5;
    quiet.name = "Q";
    quiet.centre = -0.5;
    quiet.report = "N";
    s.features = {a, b, quiet};
    BasisRig rig(s);
    std::vector<basis*> bases;
    rig.model->getAllPeaks(bases);
    ASSERT_EQ(bases.size(), 3u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // measured: whether the result is a measurement. The floor reached
    // from an amplitude of 0 or below is a measured zero; the floor of an
    // undefined value, the ceiling and a result without pressure are none.
    struct Case {
        const char* name;
        double amplitude, celsius, torr, tauC, tau, expected;
        bool measured;
    };
    const Case cases[] = {
        {"ordinary", 1.2, 40.0, 100.0, 10.5, 10.0, basisPpm(1.2, 10.0, 1.0, 40.0, 100.0, 10.5, 10.0), true},
        {"zero amplitude", 0.0, 40.0, 100.0, 10.0, 10.0, 1e-6, true},
        {"negative amplitude", -0.3, 40.0, 100.0, 10.0, 10.0, 1e-6, true},
        {"undefined amplitude", nan, 40.0, 100.0, 10.0, 10.0, 1e-6, false},
        {"above 1e6", 1e9, 40.0, 100.0, 10.0, 10.0, 1e6, false},
        {"a mirror change does not read as gas", 1.2, 40.0, 100.0, 12.0, 11.5,
         basisPpm(1.2, 10.0, 1.0, 40.0, 100.0, 12.0, 11.5), true},
        {"no pressure", 1.2, 40.0, 0.0, 10.0, 10.0, 1e6, false},
        {"no pressure, no amplitude", 0.0, 40.0, 0.0, 10.0, 10.0, 1e-6, false},
        {"negative corrected ring-down time", 1.2, 40.0, 100.0, -10.0, 10.0, 1e-6, false},
    };
    gasConcT<basis> calc(0);
    for (const Case& c : cases) {
        bases[0]->params[BASIS_AMPLITUDE] = c.amplitude;
        bases[1]->params[BASIS_AMPLITUDE] = 1.0;
        bases[2]->params[BASIS_AMPLITUDE] = 1.0;
        const auto concs = calc.gasConcentrations(*rig.model, &rig.daq, &rig.data, c.celsius, c.torr, c.tauC, c.tau);
        ASSERT_EQ(concs.size(), 2u) << c.name;  // the unreported basis gives nothing
        EXPECT_NEAR(concs.at("A"), c.expected, 1e-12 * c.expected) << c.name;
        EXPECT_EQ(calc.notMeasured().count("A"), c.measured ? 0u : 1u) << c.name;
        EXPECT_EQ(std::isnan(calc.measurements(concs).at("A")), !c.measured) << c.name;
        // One basis's undefined or too large amplitude leaves the other
        // measured; conditions without pressure or ring-down time do not.
        const bool conditions = c.torr > 0.0 && c.tauC > 0.0;
        EXPECT_EQ(calc.notMeasured().count("B"), conditions ? 0u : 1u) << c.name;
        // Nothing is stored back into the basis.
        if (!std::isnan(c.amplitude)) {
            EXPECT_EQ(bases[0]->params[BASIS_AMPLITUDE], c.amplitude) << c.name;
        }
    }
    // Concentration factor and scale enter as factors.
    const auto concs = calc.gasConcentrations(*rig.model, &rig.daq, &rig.data, 40.0, 100.0, 10.0, 10.0);
    EXPECT_NEAR(concs.at("B"), basisPpm(1.0, 4.0, 0.5, 40.0, 100.0, 10.0, 10.0), 1e-12);
    // Twice the ring-down time, the same absorption: half the gas.
    bases[0]->params[BASIS_AMPLITUDE] = 1.2;
    const double once = calc.gasConcentrations(*rig.model, &rig.daq, &rig.data, 40.0, 100.0, 10.0, 10.0).at("A");
    const double twice = calc.gasConcentrations(*rig.model, &rig.daq, &rig.data, 40.0, 100.0, 20.0, 20.0).at("A");
    EXPECT_NEAR(twice, once / 2.0, 1e-12 * once);

    // Without a reference ring-down time: corrected over measured time, a
    // negative measured time dividing by 1.
    rig.daq.ringDownControl = 0.0;
    for (double tau : {10.0, -5.0}) {
        const auto plain = calc.gasConcentrations(*rig.model, &rig.daq, &rig.data, 40.0, 100.0, 10.5, tau);
        EXPECT_NEAR(plain.at("A"), basisPpm(1.2, 10.0, 1.0, 40.0, 100.0, 10.5, tau, 0.0), 1e-12) << tau;
    }
}

TEST(BasisFitter, ParameterPassThroughFeedbackAndBadSpectrum) {
    BasisRigSetup s;
    BasisRig rig(s);
    rig.truthParams([](std::vector<double>& p) { p[4] = 1.1; });
    rig.writeSpectrum(0.5, 2);

    // getSTLParams is the model's vector, in order and length.
    EXPECT_EQ(rig.fitter->getSTLParams(false), rig.model->getParams(false));
    EXPECT_EQ(rig.fitter->getSTLParams(false).size(), 7u);

    // The concentration feedback leaves every basis as it is.
    std::vector<basis*> bases;
    rig.model->getAllPeaks(bases);
    const std::vector<double> before = bases[0]->params;
    rig.fitter->setConcMap({{"A", 5.0}});
    rig.fitter->setWaterConc(10000.0);
    rig.fitter->updateAllConcDependence();
    EXPECT_EQ(bases[0]->params, before);

    // A spectrum with an undefined point: reported once, no measurement,
    // defined parameters; the next spectrum fits.
    rig.data.measuredSpectra[0][150] = std::numeric_limits<double>::quiet_NaN();
    testing::internal::CaptureStderr();
    rig.fit();
    rig.fit();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rig.fitter->fitValid());
    std::size_t reports = 0;
    for (std::size_t at = err.find("not numbers"); at != std::string::npos; at = err.find("not numbers", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << err;
    rig.fitter->CorrectTauForGA();
    for (const auto& [name, value] : rig.fitter->getConcentrations()) EXPECT_TRUE(std::isnan(value)) << name;
    for (double p : rig.fitter->getSTLParams(false)) EXPECT_TRUE(std::isfinite(p));

    rig.writeSpectrum(0.5, 2);
    rig.fit();
    EXPECT_TRUE(rig.fitter->fitValid());
    rig.fitter->CorrectTauForGA();
    const auto concs = rig.fitter->getConcentrations();
    ASSERT_EQ(concs.size(), 1u);
    EXPECT_NEAR(concs.begin()->second,
                basisPpm(1.1, 10.0, 1.0, s.celsius, s.torr, s.tau * rig.fitter->getTauCorrection(), s.tau), 0.02);
}

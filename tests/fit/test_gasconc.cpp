// The concentration calculator and the ring-down correction: a model built
// at c ppm gives c back, the clamps, and the correction factor at chosen
// model and baseline values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit/gasconct.h"
#include "fit/nrfitfactoryt.h"
#include "tests/fit/fit_rig.h"

namespace {

// A model whose value and baseline at every point are set by the test.
class FixedModel : public SpectraAbstractClass {
public:
    // The value that f and funcs return, and the value that both baseline functions return, at
    // every point. Each case sets them directly.
    double value = 1000.0, base = 1000.0;
    // A four-parameter baseline whose parameters, names and flags back the parameter methods
    // below.
    baseline line{0, {1000.0, 0.0, 0.0, 0.0}, {true, true, false, false}, {true, true, false, false}};

    std::vector<bool> getFitFlags() override { return line.getFitFlags(0); }
    std::vector<double> getParams(bool) override { return line.getParams(); }
    std::vector<std::string> getParamNames() override { return line.getParamNames(); }
    std::vector<bool> getPrintFlag() override { return {true, true, true, true}; }
    void setPTTT(double, double, double, double, double) override {}
    void resetBaseline() override { line.resetParams(); }
    void resetSpectra() override {}
    void resetSpectraFeedForward() override {}
    double f(double, int) override { return value; }
    void resetFitFlagsOnly() override {}
    double baseline_f(double, int) override { return base; }
    double baseline_fest(double, int) override { return base; }
    baseline* getBaseline() override { return &line; }
    void shiftPeaks(double) override {}
    void setParams(const NRVec<double>&) override {}
    // Returns the fixed value with zero derivatives, so a fit against this model can move no
    // parameter.
    void funcs(const double, const int, const NRVec<double>&, double& y, NRVec<double>& dyda,
               const NRVec<bool>&) override {
        y = value;
        for (int k = 0; k < dyda.size(); ++k) dyda[k] = 0.0;
    }
    void skew() override {}
    void writeCalData() override {}
    std::map<std::string, std::string> getCalTime(int) override { return {}; }
    std::map<std::string, double> getCalConc() override { return {}; }
    double getSimCelsius() override { return 45.0; }
    double getSimTorr() override { return 100.0; }
    double getSimTau() override { return 10.0; }
    void resetEverything(double) override {}
    void updateAllConcDependence(std::map<std::string, double>, double) override {}
    bool twoFit() override { return false; }
    // Only window 0 is defined, starting at point 10 with 50 points. For any other window, first
    // and count are left as the caller passed them.
    void getFitWindow(int& first, int& count, int window) override {
        if (window == 0) {
            first = 10;
            count = 50;
        }
    }
    void set_xx_slave_(int) override {}
    std::vector<std::string> gettype() override { return {}; }
};

}  // namespace

TEST(Concentration, ModelBuiltAtAConcentrationGivesItBack) {
    // The model turns CONC into starting areas at its file's conditions; the
    // calculator must invert that at the same conditions.
    for (double ppm : {0.5, 2.0, 1900.0}) {
        fittest::Scratch dir;
        fittest::Line l;
        l.lowerE = 104.77;
        dir.write("def.ini", fittest::definition({l}, "FIT_WINDOW_0 20 360\n", ppm));
        dir.write("cal.ini", fittest::calibration(1));
        SpectraT<peak> model(false, dir.path(), "def.ini", "cal.ini");
        std::vector<peak*> lines;
        model.getAllPeaks(lines);
        const peak& line = *lines[0];
        // The line's own area, 318.15 K, 40 torr, a ring-down time of 10 and a line-strength
        // factor of 1 must return the ppm the definition was built at, to 1e-9 relative.
        const double c = gasConcT<peak>::gasConcentration_(line.getArea(), 45.0 + 273.15, line.getName(),
                                                           line.getGroundState(), 40.0, 10.0, line.getLineStrength(), 1.0);
        EXPECT_NEAR(c, ppm, 1e-9 * ppm);
        // The line-strength factor divides the result.
        const double half = gasConcT<peak>::gasConcentration_(line.getArea(), 318.15, line.getName(),
                                                              line.getGroundState(), 40.0, 10.0,
                                                              line.getLineStrength(), 2.0);
        // A factor of 2 halves the result; for example, 1900 ppm becomes 950.
        EXPECT_NEAR(half, ppm / 2.0, 1e-9 * ppm);
    }
}

// Away from the reference temperature the calculator scales the strength
// exactly as the model scaled it into the starting area, also for a line
// whose lower-state energy of 0 switches the scaling off.
TEST(Concentration, AreaAndConcentrationRoundTripAtEveryTemperature) {
    // The 13CH4 starting area comes from the CONC entry, so 0.022451 must come back at every
    // temperature. Lower-state energies of 0 and -1 are included alongside positive ones.
    for (double lowerE : {0.0, -1.0, 10.48, 104.77}) {
        for (double celsius : {-10.0, 22.85, 25.0, 45.0, 60.0}) {
            SCOPED_TRACE("E'' " + std::to_string(lowerE) + ", " + std::to_string(celsius) + " C");
            fittest::Scratch dir;
            fittest::Line l;
            l.molecule = "13CH4";
            l.lowerE = lowerE;
            dir.write("def.ini", fittest::definition({l}, "FIT_WINDOW_0 20 360\nCONC 13CH4 0.022451\n", 2.0));
            dir.write("cal.ini", fittest::calibration(1));
            SpectraT<peak> model(false, dir.path(), "def.ini", "cal.ini");
            // Recomputes the model at this temperature before its area is read, so model and
            // calculator work at the same temperature.
            model.resetEverything(celsius);
            std::vector<peak*> lines;
            model.getAllPeaks(lines);
            const peak& line = *lines[0];
            const double c = gasConcT<peak>::gasConcentration_(line.getArea(), celsius + 273.15, line.getName(),
                                                               line.getGroundState(), 40.0, 10.0,
                                                               line.getLineStrength(), 1.0);
            EXPECT_NEAR(c, 0.022451, 1e-9);
        }
    }
}

TEST(Concentration, ClampsMarkWhatIsNotAMeasurement) {
    const double S = 1.455e-21;
    // The result for an area of 1. Because the result is linear in the area, 2e6 / one is an area
    // that would give 2e6 ppm.
    const double one = gasConcT<peak>::gasConcentration_(1.0, 318.15, static_cast<moleculeName>(1), 62.9, 40.0, 10.0, S, 1.0);
    ASSERT_GT(one, 0.0);
    struct Case {
        const char* name;
        double area, torr, tau, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Results above 1e6 become 1000001. A negative area, 0/0 and a NaN area each become -1e-6, and
    // a pressure of 0 gives 0. All are compared exactly.
    const Case cases[] = {
        {"above 1e6", 2e6 / one * 1.0, 40.0, 10.0, 1000001.0},
        {"negative area", -1.0, 40.0, 10.0, -1e-6},
        {"0/0", 0.0, 40.0, 0.0, -1e-6},
        {"NaN area", nan, 40.0, 10.0, -1e-6},
        {"no pressure", 1.0, 0.0, 10.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gasConcT<peak>::gasConcentration_(c.area, 318.15, static_cast<moleculeName>(1), 62.9, c.torr, c.tau,
                                                    S, 1.0),
                  c.expected)
            << c.name;
    }
}

// Which line results are no measurement: an undefined value, one above the
// range, or one computed without a temperature, pressure or ring-down time
// above 0. A zero or negative area under defined conditions is a measured
// zero and keeps its value; the rest keep their marks in the result and are
// not numbers as measurements.
TEST(Concentration, ReportsWhichResultsAreNoMeasurement) {
    // gasConcentrations returns the same marked values as gasConcentration_. notMeasured lists the
    // molecule when its value is no measurement, and measurements turns those into NaN. In the
    // clamp test a negative area and 0/0 both give -1e-6, so only notMeasured tells a measured
    // zero from a non-measurement.
    fittest::Scratch dir;
    dir.write("def.ini", fittest::definition({fittest::Line{}}, "FIT_WINDOW_0 20 360\n"));
    dir.write("cal.ini", fittest::calibration(1));
    SpectraT<peak> model(false, dir.path(), "def.ini", "cal.ini");
    std::vector<peak*> lines;
    model.getAllPeaks(lines);
    const double area = lines[0]->getArea();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double area, celsius, torr, tau;
        bool measured;
    };
    const Case cases[] = {
        {"ordinary", area, 45.0, 40.0, 10.0, true},
        {"zero area", 0.0, 45.0, 40.0, 10.0, true},
        {"negative area", -area, 45.0, 40.0, 10.0, true},
        {"above 1e6", area * 1e9, 45.0, 40.0, 10.0, false},
        {"undefined area", nan, 45.0, 40.0, 10.0, false},
        {"0/0", 0.0, 45.0, 40.0, 0.0, false},
        {"negative ring-down time", area, 45.0, 40.0, -10.0, false},
        {"no pressure", area, 45.0, 0.0, 10.0, false},
        {"below absolute zero", area, -300.0, 40.0, 10.0, false},
    };
    gasConcT<peak> calc(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the case's area into parameter 1 of the line before each computation.
        lines[0]->setParam(c.area, 1);
        const auto marked = calc.gasConcentrations(model, nullptr, nullptr, c.celsius, c.torr, c.tau, c.tau);
        const double expected = gasConcT<peak>::gasConcentration_(c.area, c.celsius + 273.15, lines[0]->getName(),
                                                                  lines[0]->getGroundState(), c.torr, c.tau,
                                                                  lines[0]->getLineStrength(), 1.0);
        // NaN never compares equal to itself, so two NaNs count as a match.
        EXPECT_TRUE(marked.at("12CH4") == expected || (std::isnan(expected) && std::isnan(marked.at("12CH4"))));
        EXPECT_EQ(calc.notMeasured().count("12CH4"), c.measured ? 0u : 1u);
        const double reported = calc.measurements(marked).at("12CH4");
        if (c.measured) {
            EXPECT_EQ(reported, expected);
        } else {
            EXPECT_TRUE(std::isnan(reported)) << reported;
        }
    }
}

// With a ring-down time of 8, the expected factor is baseline / model in the plain cases:
// 1000/1000 = 1 and 1000/500 = 2. In the NaN case the baseline is taken as 1e-7, so 1e-7/5e-8 = 2.
// Where the model value is 0, the expected factor is 1/(1 - 1e-8).
TEST(Concentration, RingDownCorrectionAtTheEndOfTheFitRegion) {
    fittest::Scratch dir;
    VRELDAQType daq{};
    VRELDataType data{};
    DefaultSetup(&daq, &data);
    daq.spectrumPoints = 100;
    daq.axisCoefficients[0] = {0.0, 0.01, 0.0, 0.0, 0.0, 0.0};
    data.ringDownTime[0] = 8.0;
    FixedModel model;
    // Without sensors the fitter reports to stderr during construction; the captured text is
    // thrown away.
    testing::internal::CaptureStderr();  // no sensors: reported
    nrFitFactoryT<peak> fitter(&daq, &data, &model, 0);
    testing::internal::GetCapturedStderr();
    struct Case {
        double base, value, factor;
    };
    const Case cases[] = {
        {1000.0, 1000.0, 1.0},                       // m = b
        {1000.0, 500.0, 2.0},                        // m = b/2
        {1000.0, 0.0, 1.0 + 1e-8 / (1.0 - 1e-8)},    // m = 0: h = 1 replaced
        {0.0, 0.0, 1.0},                             // b floored at 1e-7, m = b... h = 1 - 0/1e-7
        {std::numeric_limits<double>::quiet_NaN(), 5e-8, 2.0},  // b NaN -> 1e-7
    };
    for (const Case& c : cases) {
        model.base = c.base;
        model.value = c.value;
        fitter.getVRELStructData();
        // getVRELStructData resets the correction to 1 before each case, so no case carries over
        // the one before it.
        EXPECT_EQ(fitter.getTauCorrection(), 1.0);
        fitter.CorrectTauForGA();
        // The zero-baseline case also has a model value of 0, so it expects the same value as the
        // m = 0 case rather than the table's 1.0.
        const double expected = c.base == 0.0 ? 1.0 + 1e-8 / (1.0 - 1e-8) : c.factor;
        EXPECT_NEAR(fitter.getTauCorrection(), expected, 1e-12) << c.base << " " << c.value;
        fitter.getConcentrations();
        // getConcentrations writes the ring-down time times the correction into tauGA.
        EXPECT_NEAR(data.tauGA[0], 8.0 * expected, 1e-10);
    }
}

// With no reported line, the concentration map is empty, but tauGA is still overwritten, from -1
// to the rig's tau.
TEST(Concentration, ModelWithoutReportedLinesGivesAnEmptyMapAndStillWritesTauGA) {
    fittest::Line l;
    l.report = "N";
    fittest::RigSetup s;
    s.definition = fittest::definition({l, l}, "FIT_WINDOW_0 20 360\n");
    s.calibration = fittest::calibration(2);
    fittest::Rig rig(s);
    rig.truthParams([](std::vector<double>&) {});
    rig.writeSpectrum(0.5);
    rig.fit();
    rig.data.tauGA[0] = -1.0;
    EXPECT_TRUE(rig.fitter->getConcentrations().empty());
    EXPECT_EQ(rig.data.tauGA[0], rig.setup.tau);
}

TEST(Concentration, TwoReportedLinesOfOneMoleculeKeepTheirOwnValues) {
    fittest::RigSetup s;
    std::vector<fittest::Line> lines3 = fittest::spread(3, 1.6);
    for (fittest::Line& l : lines3) l.range = 0.3;
    lines3[2].report = "N";
    s.definition = fittest::definition(lines3, "FIT_WINDOW_0 20 360\n", 2.0, -0.8);
    s.calibration = fittest::calibration(3);
    fittest::Rig rig(s);
    rig.truthParams([](std::vector<double>& p) {
        // Scales two truth parameters by 1.5 and 0.7. The expected 3.0 and 1.4 below are the
        // definition's 2.0 times these factors.
        p[5] *= 1.5;
        p[9] *= 0.7;
    });
    rig.writeSpectrum(0.2);
    rig.fit();
    rig.fitter->CorrectTauForGA();
    const auto concs = rig.fitter->getConcentrations();
    std::vector<peak*> lines;
    rig.model->getAllPeaks(lines);
    ASSERT_EQ(concs.size(), 1u);
    // The map keeps one value per molecule, the later reported line's. Each line still holds its
    // own fitted concentration.
    EXPECT_EQ(concs.at("12CH4"), lines[1]->getFittedConc());  // the later reported line
    EXPECT_NEAR(lines[0]->getFittedConc(), 3.0, 0.1);
    EXPECT_NEAR(lines[1]->getFittedConc(), 1.4, 0.1);
}

// The per-cycle fit driver with a recording fitter: the data flag, the signal
// statistics, the line-lock rules per model, and the keys handed to the loggers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "fit/fitfactoryabstractclass.h"
#include "cycle/nrfit.h"
#include "gas/valvecontroller.h"
#include "io/linelock.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/dataloggermanager.h"
#include "platform/system/clock.h"
#include "cycletest.h"
#include "fakemodel.h"

namespace {

class RecordingFitter : public fitFactoryAbstractClass {
public:
    int intakeResult = 0;
    int fits = 0, offsets = 0, etalonLoops = 0, feedback = 0;
    double offset = 0.01;
    double waterGiven = -1;
    std::map<std::string, double> concentrations{{"12CH4", 2.0}};

    std::vector<double> getSTLParams(bool) override { return {1.0, 2.0}; }
    void pts2GHz() override {}
    double pts2GHz0(int) override { return 0.0; }
    double GHz2pts(double) override { return 0.0; }
    int getVRELStructData() override { return intakeResult; }
    void setShiftFitWindow(bool) override {}
    void fitSpectra(std::vector<double>&, std::vector<double>&, std::vector<double>&, bool, bool, bool, int, int, int,
                    bool) override {
        ++fits;
    }
    void nrEtalonLoop(int) override { ++etalonLoops; }
    std::map<std::string, double> getConcentrations() override { return concentrations; }
    void setCalCoefficients(double, double) override {}
    std::map<moleculeName, double> setCalCoefficients(std::map<moleculeName, double> m) override { return m; }
    std::map<std::string, double> setCalCoefficients(std::map<std::string, double> m) override { return m; }
    void setCalGasConcentrations(std::map<std::string, double>) override {}
    void setCalGasConcentrations1(std::map<std::string, double>) override {}
    void setCalGasConcentrations(std::map<moleculeName, double>) override {}
    int getSpectraStart() override { return 0; }
    int getSpectraLength() override { return 0; }
    double getSpectraOffset() override {
        ++offsets;
        return offset;
    }
    void CorrectTauForGA() override {}
    double etalonDeviation() override { return 0.0; }
    void adjustEtalon(double) override {}
    void resetEtalon() override {}
    double getEtalonStretch() override { return 0.0; }
    void AvgStdev(const std::deque<double>&, double&, double&) override {}
    void setConcMap(std::map<std::string, double>) override { ++feedback; }
    void setWaterConc(double w) override { waterGiven = w; }
    void updateAllConcDependence() override {}
    double getLockPeakPos() override { return 123.0; }
    bool XRunAway(int) override { return false; }
};

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::clock::set(&clock_);
        DefaultSetup(&daq_, &data_);
        daq_.acquisitionMode = 2;  // no smoothing
        daq_.spectrumPoints = 300;
        for (auto& s : data_.measuredSpectra) s.assign(300, 100.0);
        scratch_.write("loggers.ini",
                       "FIXED_RATE_SIZE 50\nVARIABLE_RATE_SIZE 10\n12CH4 CH4 R N PPM 0\nCO2 CO2 R N PPM 0\n"
                       "DELTA d R N DEL 0\nH2O H2O R N PPM 0\n");
        scratch_.write("lock.ini", "UPDATE_INTERVAL 2.7\n");
        loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
        sensors_ = std::make_unique<PressureTemperatureSensors>(scratch_.path(), "none.ini");
        daq_.dataLoggerManager = loggers_.get();
        daq_.pressureTemperatureSensors = sensors_.get();
        lasers(1);
    }
    void TearDown() override { vrel::clock::set(nullptr); }

    void lasers(int n) {
        daq_.spectrumModels.clear();
        daq_.fitFactories.clear();
        daq_.lineLocks.clear();
        locks_.clear();
        for (int l = 0; l < n; ++l) {
            daq_.spectrumModels.push_back(&models_[l]);
            daq_.fitFactories.push_back(&fitters_[l]);
            locks_.push_back(std::make_unique<LineLock>(nullptr, scratch_.path(), "lock.ini"));
            daq_.lineLocks.push_back(locks_.back().get());
        }
    }
    void model(const std::string& name, const std::string& extra = "") {
        scratch_.write("vrel.boot", "INST_NAME " + name + "\n" + extra);
        bootstrap_ = std::make_unique<Bootstrap>(scratch_.file("vrel.boot"));
        daq_.bootstrap = bootstrap_.get();
    }
    // The example valve sequence, at cycle position `position` (0 flush,
    // 1 measure, 2 calibrate).
    void valves(int position) {
        if (!valves_) {
            const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
            valves_ = std::make_unique<valveController>(&daq_, sim, "valves.ini", "valvestates.ini", "valveseq.ini",
                                                        valveSeq::SLOW, [](int) {});
            valves_->begin();
            daq_.valveController = valves_.get();
        }
        valves_->update(0.0, 0.0, false, position);
    }
    // Lock steps of laser 0 in the last call (the hardware map reads the
    // offset once more).
    int lockSteps(int before) { return fitters_[0].offsets - before - 1; }

    vrel::clock::VirtualClock clock_{1.7e9};
    CycleScratch scratch_;
    VRELDAQType daq_{};
    VRELDataType data_{};
    FakeModel models_[2];
    RecordingFitter fitters_[2];
    std::vector<std::unique_ptr<LineLock>> locks_;
    std::unique_ptr<DataLoggerManager> loggers_;
    std::unique_ptr<PressureTemperatureSensors> sensors_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<valveController> valves_;
    FitDriver driver_;
};

TEST_F(Driver, DefaultRuleCountsToOneHundredAndOne) {
    model("SIM_CH4");
    std::vector<int> seen;
    for (int i = 0; i < 104; ++i) {
        driver_.nrFit(&daq_, &data_);
        seen.push_back(driver_.lockCounter());
    }
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[100], 101);
    EXPECT_EQ(seen[101], 0);
    EXPECT_EQ(seen[102], 1);
    EXPECT_EQ(fitters_[0].etalonLoops, 0);
    // Two lasers move the one counter twice per call.
    lasers(2);
    driver_.setLockCounter(0);
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(driver_.lockCounter(), 2);
}

// Mardovan with an UPDATE_INTERVAL of 2.7 (N = 2): the test runs when the
// counter is above 1, and passes on CO2 above 100 with |DELTA| below 500.
TEST_F(Driver, MardovanRuleTable) {
    model("Mardovan", "ADJUST_ETALON Y1\n");
    daq_.axisHistoryLength = 1;
    struct Step {
        double co2, delta;
        int counterBefore;
        int steps;
        int counterAfter;
    };
    const std::vector<Step> table = {
        {200, 0, 0, 0, 1},     {200, 0, 1, 0, 2},    {200, 0, 2, 1, 0},    {100, 0, 2, 0, 2},
        {200, 500, 2, 0, 2},   {200, -499, 2, 1, 0}, {1000, 0, 5, 1, 0},
    };
    for (const Step& s : table) {
        SCOPED_TRACE(s.counterBefore);
        loggers_->resetLoggers(0.0);
        loggers_->setPrimaryData(REC_SIG, 1.0, {{"CO2", s.co2}, {"DELTA", s.delta}});
        driver_.setLockCounter(s.counterBefore);
        const int before = fitters_[0].offsets;
        const int loops = fitters_[0].etalonLoops;
        driver_.nrFit(&daq_, &data_);
        EXPECT_EQ(lockSteps(before), s.steps);
        EXPECT_EQ(fitters_[0].etalonLoops - loops, s.steps);  // ADJUST_ETALON on
        EXPECT_EQ(driver_.lockCounter(), s.counterAfter);
    }
    // The warm-up: 0 -> 1, then -1 for good; Mardovan never sets the flag.
    EXPECT_EQ(daq_.lockUpdateCount, -1);
    EXPECT_FALSE(daq_.axisRecalibrated);
}

// The loggers a lock rule needs are those whose absence keeps its test from
// passing: a missing logger reads 0. Mardovan's |DELTA| < 500 passes on 0,
// so a configuration without a DELTA logger still locks and needs none.
TEST_F(Driver, LockRulesNeedOnlyTheLoggersWhoseAbsenceStopsTheLock) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"Mardovan", {"CO2"}}, {"Tirzel", {"CO2"}},    {"Nimbrel", {"H2O", "H2O18", "HOD"}},
        {"Halvind", {"NNO"}},  {"Gorvath", {"12CH4"}}, {"Fennick", {"CH4"}}, {"SIM_CH4", {}}};
    for (const auto& [name, keys] : table) {
        SCOPED_TRACE(name);
        model(name);
        std::vector<std::string> read;
        for (const FitDriver::ReadBack& r : FitDriver::loggersReadBack(&daq_)) read.push_back(r.key);
        EXPECT_EQ(read, keys);
    }
    model("Mardovan");
    scratch_.write("loggers.ini", "FIXED_RATE_SIZE 50\nVARIABLE_RATE_SIZE 10\nCO2 CO2 R N PPM 0\n");
    loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
    daq_.dataLoggerManager = loggers_.get();
    loggers_->setPrimaryData(REC_SIG, 1.0, {{"CO2", 200.0}});
    driver_.setLockCounter(2);
    const int before = fitters_[0].offsets;
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(lockSteps(before), 1);
}

// Gorvath on two lasers with UPDATE_INTERVAL 1: laser 0's pass finds the
// shared counter above 0 and steps its lock, which clears the counter, so
// laser 1's pass only counts it up again; when laser 0's test fails, laser
// 1's reads the same logger and fails too. Laser 1's lock never steps.
TEST_F(Driver, TheSharedCounterStepsOnlyLaser0sLockOnTwoLasers) {
    model("Gorvath");
    scratch_.write("lock.ini", "UPDATE_INTERVAL 1\n");
    lasers(2);
    valves(1);  // measuring: the results are recorded-signal values
    const int calls = 10;
    for (int i = 0; i < calls; ++i) driver_.nrFit(&daq_, &data_);
    // The hardware map reads each laser's offset once per call.
    const int steps0 = fitters_[0].offsets - calls;
    const int steps1 = fitters_[1].offsets - calls;
    EXPECT_GE(steps0, calls - 2);
    EXPECT_EQ(steps1, 0);
}

TEST_F(Driver, NimbrelThresholdIsStrict) {
    model("Nimbrel");
    scratch_.write("loggers.ini",
                   "FIXED_RATE_SIZE 50\nVARIABLE_RATE_SIZE 10\n12CH4 CH4 R N PPM 0\nH2O H2O R N PPM 0\n"
                   "H2O18 a R N PPM 0\nHOD b R N PPM 0\n");
    loggers_ = std::make_unique<DataLoggerManager>(scratch_.path(), "loggers.ini");
    daq_.dataLoggerManager = loggers_.get();
    valves(1);  // measuring: the Nimbrel rule applies
    struct Step {
        double h2o;
        int counterBefore, steps, counterAfter;
    };
    for (const Step& s : std::vector<Step>{{400.5, 10, 0, 11}, {400.0, 11, 0, 11}, {400.5, 11, 1, 0}}) {
        SCOPED_TRACE(s.h2o);
        loggers_->resetLoggers(0.0);
        loggers_->setPrimaryData(REC_SIG, 1.0, {{"H2O", s.h2o}, {"H2O18", 1.0}, {"HOD", 1.0}});
        driver_.setLockCounter(s.counterBefore);
        const int before = fitters_[0].offsets;
        const int loops = fitters_[0].etalonLoops;
        driver_.nrFit(&daq_, &data_);
        EXPECT_EQ(lockSteps(before), s.steps);
        EXPECT_EQ(fitters_[0].etalonLoops - loops, s.steps);
        EXPECT_EQ(driver_.lockCounter(), s.counterAfter);
    }
    valves(0);  // flushing: flag NORMAL, the default rule
    driver_.setLockCounter(11);
    const int before = fitters_[0].offsets;
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(lockSteps(before), 0);
    EXPECT_EQ(driver_.lockCounter(), 12);
}

TEST_F(Driver, DataFlagFollowsTheValveState) {
    model("SIM_CH4");
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(driver_.lastFlag(), NORMAL);  // no sequencer
    for (const auto& [position, flag] : std::vector<std::pair<int, dataFlag>>{{0, NORMAL}, {1, REC_SIG}, {2, CAL}}) {
        valves(position);
        driver_.nrFit(&daq_, &data_);
        EXPECT_EQ(driver_.lastFlag(), flag) << position;
    }
}

TEST_F(Driver, OverRangeMakesTheCycleNormalAndSkipsStatistics) {
    valves(1);
    model("SIM_CH4");
    lasers(2);
    daq_.region1Start = {10, 20};
    daq_.region1Length = {101, 10};
    daq_.region2Start = {150, 30};
    daq_.region2Length = {10, 10};
    daq_.region3Start = {0, 40};
    daq_.region3Length = {0, 10};
    daq_.region4Start = {0, 50};
    daq_.region4Length = {0, 10};
    fitters_[0].intakeResult = 1;
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(driver_.lastFlag(), NORMAL);
    EXPECT_EQ(data_.region1Signal, 0.0);  // laser 1's statistics stay 0 too
    EXPECT_EQ(fitters_[1].fits, 1);       // both spectra still fitted
    EXPECT_EQ(data_.concentrations.size(), 2u);
}

// A detector over range is said once per laser when it goes over, in words
// the operator acts on (the counts against what the converter reads, the
// channel's gain and range and where they are set), and once when it has
// stayed back in range for a minute: a peak at the converter's limit that
// goes over and back from spectrum to spectrum is said once for as long as it
// does. The dashboard's question sees every spectrum's state.
TEST_F(Driver, OverRangeIsSaidOncePerLaserAndOnceWhenBackInRangeForAMinute) {
    valves(1);
    model("SIM_CH4");
    lasers(2);
    daq_.aiGain[0] = 0;
    daq_.aiRange[0] = 1;  // 20/4095 V per count: 9.99 V is 2045.5 counts
    struct Step {
        bool over0, over1;
        int calls;  // 0.1 s apart
    };
    const Step steps[] = {{false, false, 2}, {true, false, 3}, {true, true, 2}, {false, false, 2},
                          // flickering: nothing more is said
                          {true, false, 1},  {false, false, 1}, {true, false, 1}, {false, true, 1},
                          {false, false, 590},
                          // back in range for a minute, each laser counted from its own last spectrum over
                          {false, false, 20},
                          // over again: said again
                          {true, false, 1}};
    testing::internal::CaptureStderr();
    std::string before;
    for (const Step& step : steps) {
        for (int call = 0; call < step.calls; ++call) {
            fitters_[0].intakeResult = step.over0 ? 1 : 0;
            fitters_[1].intakeResult = step.over1 ? 1 : 0;
            data_.measuredSpectra[0].assign(300, 1000.0);
            data_.measuredSpectra[1].assign(300, 1000.0);
            if (step.over0) data_.measuredSpectra[0][120] = 2500.0;
            if (step.over1) data_.measuredSpectra[1][7] = -2100.0;
            driver_.nrFit(&daq_, &data_);
            clock_.advance(0.1);
            EXPECT_EQ(driver_.detectorOverRange(), step.over0 || step.over1);
        }
        if (step.calls == 590) {
            before = testing::internal::GetCapturedStderr();
            testing::internal::CaptureStderr();
        }
    }
    const std::string err = before + testing::internal::GetCapturedStderr();
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Until a minute has passed since the last spectrum over range, no laser is back.
    EXPECT_EQ(count(before, "back in range"), 0u) << before;
    EXPECT_EQ(count(before, "over range"), 2u) << before;
    EXPECT_EQ(count(err, "over range"), 3u) << err;
    EXPECT_EQ(count(err, "Laser 0: detector over range: its spectrum reaches 2.5e+03 counts, 12.2 V at 0.00488 V per "
                         "count, beyond the +-9.99 V the converter reads (A/D channel 0 on gain code 0 and range code 1"),
              2u)
        << err;
    EXPECT_EQ(count(err, "Laser 1: detector over range: its spectrum reaches -2.1e+03 counts, -10.3 V"), 1u) << err;
    EXPECT_EQ(count(err, "back in range"), 2u) << err;
    EXPECT_EQ(count(err, "Laser 0: detector back in range: its spectrum reaches 1e+03 counts, 4.88 V"), 1u) << err;
    EXPECT_EQ(count(err, "Laser 1: detector back in range"), 1u) << err;
}

TEST_F(Driver, WindowNoiseAboutTheLineThroughTheHalfMeans) {
    // 101 points: halves of 50 and 51 points, each averaged by its own count.
    std::vector<double> s(120);
    for (int i = 0; i < 120; ++i) s[i] = 3.0 + 0.5 * (i - 10) + ((i % 2) ? 0.25 : -0.25);
    const int a = 10, n = 101, h = 50;
    double m1 = 0, m2 = 0;
    for (int i = 0; i < h; ++i) m1 += s[a + i];
    for (int i = h; i < n; ++i) m2 += s[a + i];
    m1 /= h;
    m2 /= n - h;
    const double k = (m2 - m1) / (n - h), c = m1 - k * h * 0.5;
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += std::pow(s[a + i] - (k * i + c), 2);
    EXPECT_DOUBLE_EQ(FitDriver::windowNoise(s, a, n), std::sqrt(sum / n));
    EXPECT_TRUE(std::isnan(FitDriver::windowNoise(s, a, 1)));
    EXPECT_TRUE(std::isnan(FitDriver::windowNoise(s, 100, 30)));
}

// The keys of the conditions and hardware maps by laser count, and the
// cycle rate on the virtual clock.
TEST_F(Driver, KeySetsAndCycleRate) {
    model("SIM_CH4");
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(driver_.lastHardware().at("HZ"), 0.0);
    auto keys = [](const std::map<std::string, double>& m) {
        std::set<std::string> k;
        for (const auto& [key, value] : m) k.insert(key);
        return k;
    };
    EXPECT_EQ(keys(driver_.lastConditions()),
              (std::set<std::string>{"GAS_TORR", "GAS_CELSIUS", "AMB_CELSIUS", "RINGDOWN_0", "TAUGA_0"}));
    const std::set<std::string> oneLaser{"HZ",        "SIGNAL",    "SIGNAL2",    "SIGNAL3",       "SIGNAL4",
                                         "SIGNAL5",   "SIGNAL6",   "SIGNALSTDEV", "YGND",         "YGNDSTDEV",
                                         "LTC0_BITS", "LTC0_VOLTS", "LASER0_OFFSET", "AIN5", "AIN6", "AIN7"};
    EXPECT_EQ(keys(driver_.lastHardware()), oneLaser);

    clock_.advance(0.25);
    lasers(2);
    driver_.nrFit(&daq_, &data_);
    EXPECT_DOUBLE_EQ(driver_.lastHardware().at("HZ"), 4.0);
    std::set<std::string> twoLasers = oneLaser;
    twoLasers.insert({"LTC1_BITS", "LTC1_VOLTS", "LASER1_OFFSET", "ETALON1_DEV", "ETALON1_STRETCH"});
    EXPECT_EQ(keys(driver_.lastHardware()), twoLasers);
    EXPECT_EQ(driver_.lastConditions().count("RINGDOWN_1"), 1u);

    // Without line locks the lock columns are marked as not measured.
    daq_.lineLocks.clear();
    driver_.nrFit(&daq_, &data_);
    EXPECT_TRUE(std::isnan(driver_.lastHardware().at("LTC0_BITS")));
    // The Mardovan group adds the lock peak and the axis coefficients.
    model("Gorvath");
    daq_.axisCoefficients = {{1, 2, 0.001, 4, 5, 0}, {0, 0, 0, 0, 0, 0}};
    driver_.nrFit(&daq_, &data_);
    EXPECT_EQ(driver_.lastHardware().at("PK0"), 123.0);
    EXPECT_EQ(driver_.lastHardware().at("XAXIS_2"), 5.0);  // |c2| not above 0.001
    EXPECT_EQ(fitters_[0].feedback, 1);                   // feedback to fitter 0 only
    EXPECT_EQ(fitters_[1].feedback, 0);
}

}  // namespace

namespace {

// The water a concentration model measures goes back to the fitters as the
// average of the window's fits: a fit that gave no measurement is left out
// of it, and while no fit of the window is a number the last water stays.
// (It used to make the average not a number, which reached the line shapes
// as 0 ppm water.)
TEST_F(Driver, TheWaterFedBackIsWhatTheFitsThatAreNumbersGive) {
    model("Vonker");
    scratch_.write("rates.ini", "FAST\ty\t1s\t10\t3\t3\t10\t1\tRate1s.bmp\t\n");
    RateManager rates(scratch_.path(), "rates.ini");
    ASSERT_EQ(rates.getNFits(), 3);
    daq_.rateManager = &rates;
    const double nan = std::nan("");
    const struct {
        double water;    // the fit's H2O
        double fedBack;  // the water the fitter then takes
    } cycles[] = {
        {10000.0, 10000.0}, {10300.0, 10150.0}, {10600.0, 10300.0},
        {nan, 10450.0},      // 10300 and 10600
        {nan, 10600.0},      // 10600 alone
        {nan, 10600.0},      // none of the three: the last water stays
        {9900.0, 9900.0},
    };
    for (const auto& c : cycles) {
        fitters_[0].concentrations = {{"12CH4", 2.0}, {"H2O", c.water}};
        driver_.nrFit(&daq_, &data_);
        EXPECT_DOUBLE_EQ(fitters_[0].waterGiven, c.fedBack) << "fit of " << c.water;
        EXPECT_DOUBLE_EQ(sensors_->dewPoint, c.fedBack);
    }
}

}  // namespace

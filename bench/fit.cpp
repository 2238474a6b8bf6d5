// One whole fit of one laser as the measurement cycle runs it: intake of the
// spectrum, estimates, the Levenberg-Marquardt stages, the ring-down
// correction and the concentrations. Reported per fit in milliseconds and as
// a percentage of the 80 ms tick (the goal is under 5 %), with the heap
// allocations of one fit and of one further solver iteration.
//
// Cases: the simulated instrument's line model (config/sim, its rate's
// estimate and iteration counts) on a spectrum from its simulation copy, ten
// lines on a 400-point fit window, and two bases (with the smoothing basis)
// of 2000 points fitted over 2000 points with the estimate and iteration
// counts of config/sim-basis's rate. The scaling table: 3, 10, 30 and 100
// lines 0.15 GHz apart on 500, 2000 and 8000 fitted points, 10 iterations,
// the cost per fit in milliseconds; the lines are weak against the noise, so
// the estimates hold their centres and their areas are fitted (the lines'
// shapes stay from pass to pass). Beside it 3 and 30 lines 1 GHz apart and
// two hundred times stronger, centres and areas fitted: every pass moves
// every line's shape.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "core/bootstrap.h"
#include "core/inifileio.h"
#include "core/ratemanager.h"
#include "fit/nrfitfactoryt.h"
#include "io/pressuretemperaturesensors.h"
#include "io/rtdacquisition.h"
#include "spectra/spectrat.h"
#include "tests/fit/basis_rig.h"
#include "tests/fit/fit_rig.h"
#include "tests/allocation_counter.h"

namespace {

constexpr double kTickMs = 80.0;

// What one laser's fit needs: the records, the fitter and its counts.
struct Instrument {
    VRELDAQType* daq;
    VRELDataType* data;
    fitFactoryAbstractClass* fitter;
    int estimateIterations, iterations, stride;
    std::function<bool()> fitValid;
};

// One fit; the first reported concentration (ppm), NaN when none.
double fitOnce(Instrument& in, int iterations) {
    std::vector<double> c1, c2, c3;
    in.fitter->getVRELStructData();
    in.fitter->fitSpectra(c1, c2, c3, false, false, false, in.estimateIterations, iterations, in.stride, false);
    in.fitter->CorrectTauForGA();
    const auto conc = in.fitter->getConcentrations();
    benchmark::DoNotOptimize(conc);
    return conc.empty() ? std::nan("") : conc.begin()->second;
}

void run(benchmark::State& state, Instrument& in) {
    fitOnce(in, in.iterations);  // warm: work space sized
    double totalMs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fitOnce(in, in.iterations);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double perFit = totalMs / static_cast<double>(state.iterations());
    // Allocations of one fit, and per solver iteration (the difference
    // between fits of iterations + 10 and iterations, over 10).
    long before = allocations.load();
    fitOnce(in, in.iterations);
    const long perFitAllocs = allocations.load() - before;
    before = allocations.load();
    fitOnce(in, in.iterations + 10);
    const long longerAllocs = allocations.load() - before;
    state.counters["ms_per_fit"] = perFit;
    state.counters["tick_percent"] = 100.0 * perFit / kTickMs;
    state.counters["allocs_per_fit"] = static_cast<double>(perFitAllocs);
    state.counters["allocs_per_iteration"] = static_cast<double>(longerAllocs - perFitAllocs) / 10.0;
    state.counters["fit_valid"] = in.fitValid() ? 1 : 0;
    // Where the configured iterations end against the converged solution
    // (the same spectrum fitted with many iterations).
    state.counters["ppm"] = fitOnce(in, in.iterations);
    state.counters["ppm_converged"] = fitOnce(in, 150);
}

void BM_FitCycle_SimConfig(benchmark::State& state) {
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/sim";
    Bootstrap bootstrap(dir + "/vrel.boot");
    VRELDAQType daq{};
    VRELDataType data{};
    DefaultSetup(&daq, &data);
    LoadSettings(&daq, dir, "hardware.ini", "settings.ini", "spectrum.ini");
    RTDSetup(&daq, &data);  // the spectrum's number of points
    daq.bootstrap = &bootstrap;
    RateManager rates(dir, "rates.ini");
    PressureTemperatureSensors sensors(dir, "ptsensors.ini");
    daq.pressureTemperatureSensors = &sensors;
    auto model = vrel::loadSpectraOrShutDown<peak>(false, dir, "peaks0.ini", "cal0.ini");
    auto simulation = vrel::loadSpectraOrShutDown<peak>(true, dir, "peaks0.ini", "cal0.ini");
    sensors.setSimPressure(0, simulation->getSimTorr());
    sensors.setSimTemperature(1, simulation->getSimCelsius());
    data.ringDownTime[0] = simulation->getSimTau();
    simulation->setPTTT(simulation->getSimTorr(), simulation->getSimCelsius(), 0.0, simulation->getSimTau(),
                        simulation->getSimTau());
    // The simulated spectrum: the axis of the hardware file, noise of a
    // count, a zero level of 10 counts.
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    data.detectorBackground = 10.0;
    const std::vector<double>& c = daq.axisCoefficients[0];
    for (int i = 0; i < daq.spectrumPoints; ++i) {
        const double x = i < 2 ? 0.0 : c[0] + c[1] * i;
        data.measuredSpectra[0][static_cast<std::size_t>(i)] = simulation->f(x, i) + 10.0 + noise(gen);
    }
    nrFitFactoryT<peak> fitter(&daq, &data, model.get(), 0);
    Instrument in{&daq, &data, &fitter, rates.getEstIters(), rates.getNIters(), rates.getMrqcofStride(),
                  [&fitter] { return fitter.fitValid(); }};
    state.counters["points"] = daq.spectrumPoints;
    state.counters["iterations"] = in.iterations;
    run(state, in);
}
BENCHMARK(BM_FitCycle_SimConfig)->Unit(benchmark::kMillisecond);

void BM_FitCycle_TenLines400Points(benchmark::State& state) {
    fittest::RigSetup s;
    std::vector<fittest::Line> lines = fittest::spread(10, 2.0);
    s.points = 420;
    s.region1Start = 10;
    s.region1Length = 21;
    s.region2Start = 389;
    s.region2Length = 21;
    s.definition = fittest::definition(lines, "FIT_WINDOW_0 10 400\n", 2.0, -1.0);
    s.calibration = fittest::calibration(lines.size());
    fittest::Rig rig(s);
    rig.truthParams([](std::vector<double>& p) {
        for (std::size_t k = 4; k < p.size(); k += 4) p[k] += 0.01;
    });
    rig.writeSpectrum(1.0, 5);
    Instrument in{&rig.daq, &rig.data, rig.fitter.get(), 3, 10, 1, [&rig] { return rig.fitter->fitValid(); }};
    state.counters["points"] = 400;
    state.counters["iterations"] = in.iterations;
    run(state, in);
}
BENCHMARK(BM_FitCycle_TenLines400Points)->Unit(benchmark::kMillisecond);

void BM_FitCycle_TwoBases2000Points(benchmark::State& state) {
    // 2100 points at 1.5 MHz: the bases' grid and the spectrum axis; the
    // fit window covers 2000 of them; the grid step of the cavity smoothing
    // is that of a 2000-point sweep as long as config/sim-basis's.
    fittest::BasisRigSetup s;
    fittest::Feature a, b;
    a.name = "A";
    a.centre = -0.6;
    b.name = "B";
    b.centre = 0.5;
    b.depth = 0.01;
    b.width25 = 0.15;
    b.width55 = 0.2;
    s.features = {a, b};
    s.points = 2100;
    s.axisStep = 0.0015;
    s.fitFirst = 50;
    s.fitCount = 2000;
    s.region1Start = 20;
    s.region1Length = 30;
    s.region2Start = 2060;
    s.region2Length = 30;
    s.step = 12.8 * 512.0 / 2000.0;
    fittest::BasisRig rig(s);
    rig.truthParams([](std::vector<double>& p) {
        p[4] = 1.2;
        p[5] = 0.01;
        p[7] = 0.8;
        p[8] = -0.01;
    });
    rig.writeSpectrum(1.0, 5);
    const std::string dir = std::string(VREL_SOURCE_DIR) + "/config/sim-basis";
    RateManager rates(dir, "rates.ini");
    Instrument in{&rig.daq,         &rig.data,         rig.fitter.get(),
                  rates.getEstIters(), rates.getNIters(), rates.getMrqcofStride(),
                  [&rig] { return rig.fitter->fitValid(); }};
    state.counters["points"] = s.fitCount;
    state.counters["iterations"] = in.iterations;
    run(state, in);
}
BENCHMARK(BM_FitCycle_TwoBases2000Points)->Unit(benchmark::kMillisecond);

void fitScaling(benchmark::State& state, double spacing, double strength) {
    const int lines = static_cast<int>(state.range(0));
    const int points = static_cast<int>(state.range(1));
    const double span = spacing * (lines - 1);
    const double axisSpan = span + 2.0;  // a GHz of wing beside the outer lines
    fittest::RigSetup s;
    s.points = points + 40;
    s.axisStep = axisSpan / s.points;
    s.axis0 = -0.5 * axisSpan;
    s.region1Start = 2;
    s.region1Length = 18;
    s.region2Start = points + 20;
    s.region2Length = 18;
    std::vector<fittest::Line> spread = fittest::spread(lines, span);
    for (fittest::Line& l : spread) l.strength *= strength;
    s.definition = fittest::definition(spread, "FIT_WINDOW_0 20 " + std::to_string(points) + "\n", 2.0, -0.5 * span);
    s.calibration = fittest::calibration(static_cast<std::size_t>(lines));
    fittest::Rig rig(s);
    rig.truthParams([](std::vector<double>& p) {
        for (std::size_t k = 4; k < p.size(); k += 4) p[k] += 0.01;
    });
    rig.writeSpectrum(1.0, 5);
    Instrument in{&rig.daq, &rig.data, rig.fitter.get(), 3, 10, 1, [&rig] { return rig.fitter->fitValid(); }};
    state.counters["lines"] = lines;
    state.counters["points"] = points;
    state.counters["iterations"] = in.iterations;
    run(state, in);
    // The parameters the last fit fitted.
    const std::vector<bool> flags = rig.model->getFitFlags();
    state.counters["fitted"] = static_cast<double>(std::count(flags.begin(), flags.end(), true));
}

void BM_FitScaling(benchmark::State& state) { fitScaling(state, 0.15, 1.0); }
BENCHMARK(BM_FitScaling)
    ->ArgsProduct({{3, 10, 30, 100}, {500, 2000, 8000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

void BM_FitScalingCentresFitted(benchmark::State& state) { fitScaling(state, 1.0, 200.0); }
BENCHMARK(BM_FitScalingCentresFitted)->ArgsProduct({{3, 30}, {2000}})->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

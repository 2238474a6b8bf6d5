// The spectrum simulator of the simulation run mode: synthetic laser sweeps
// from each laser's simulation model, with detector noise and a ring-down
// tail, added into the same co-add and ring-down sums that the board's
// co-adding fills, so that the rest of the measurement cycle runs unchanged.
// The model's simulated cell temperature and pressure are imposed on the
// sensors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

struct VRELDAQType;
struct VRELDataType;

class SpectrumSimulator {
public:
    // The detector offset added to every simulated value, the first point
    // simulated, and the range of the noise source.
    static constexpr double kOffset = 10.0;
    static constexpr int kFirstPoint = 50;
    static constexpr double kNoiseDivisor = 2147483647.0;

    explicit SpectrumSimulator(std::uint32_t seed = 1) : random_(seed) {}
    void seed(std::uint32_t value) { random_.seed(value); }

    // Gaussian detector noise, in counts (standard deviation of one spectral
    // point of one sweep), added on top of the sweep's own noise to every
    // point the sweep writes, the dark tail after the ramp included, and to
    // every raw sample of the ring-down sums (scaled to one sample). 0, the default, keeps the
    // plain simulated signal; a negative or non-finite value counts as 0.
    void setDetectorNoise(double counts) { detectorNoise_ = counts > 0.0 && counts < 1e6 ? counts : 0.0; }
    double detectorNoise() const { return detectorNoise_; }

    // Adds `scansToCoadd` synthetic sweeps of laser k into measuredSpectra[k]
    // and ringDownSums[k] (group 0, counted in ringDownCounts[k][0]). The
    // sweeps are counted in cycleSpectra for laser 0 only: the cycle expects
    // the count of one laser's sweeps, and every pass simulates each laser
    // the same number of times. Each laser's frequency axis is the one its
    // axis coefficients held at its first sweep; later changes of them (the
    // axis refit) are the program's estimate and do not move the light.
    void SimulationLoop(VRELDAQType* pS, VRELDataType* pD, int k);

private:
    // A raw noise value in 0 .. 2^31 - 1.
    std::uint32_t nextRandom_() { return static_cast<std::uint32_t>(random_() & 0x7FFFFFFFu); }

    // One ring-down sample as a detector word: values beyond a 16-bit word
    // (which no real detector gives) are held at its ends and reported once.
    static constexpr double kMinWord = -32768.0;
    static constexpr double kMaxWord = 32767.0;
    std::int32_t detectorWord_(double value, int k);

    std::mt19937 random_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
    double detectorNoise_ = 0.0;
    std::vector<std::optional<std::array<double, 5>>> trueAxis_;  // per laser, taken at its first sweep
    std::vector<double> modelValues_;  // noise-free model values of one call
    std::vector<double> tailDecay_;    // decay per spectral point after the ramp
    std::vector<double> sampleDecay_;  // decay per raw sample of the ring-down sums
    bool badTauReported_ = false;
    bool badGeometryReported_ = false;
    bool outOfRangeReported_ = false;
};

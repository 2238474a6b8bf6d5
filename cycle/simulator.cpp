#include "cycle/simulator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "core/vreltypes.h"
#include "io/pressuretemperaturesensors.h"
#include "lines/spectraabstractclass.h"

void SpectrumSimulator::SimulationLoop(VRELDAQType* pS, VRELDataType* pD, int k) {
    if (k < 0 || k >= static_cast<int>(pS->simulationModels.size()) || pS->simulationModels[k] == nullptr ||
        k >= static_cast<int>(pD->simulatedSpectra.size()) || k >= static_cast<int>(pD->measuredSpectra.size())) {
        if (!badGeometryReported_) {
            std::cerr << "Simulation: laser " << k << " has no simulation model or spectrum buffers." << std::endl;
            badGeometryReported_ = true;
        }
        return;
    }
    SpectraAbstractClass* model = pS->simulationModels[k];
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;

    const double sampleTime = 1e6 / pS->aiSampleRate;
    const double pointTime = pS->NSparse * sampleTime;
    // The laser's own frequency axis is the one the hardware file gave when
    // this laser was first simulated: the program's axis coefficients are its
    // estimate of it, which the frequency-axis refit moves; the simulated
    // light must not follow them, or the refit would chase its own noise.
    if (static_cast<std::size_t>(k) >= trueAxis_.size()) trueAxis_.resize(static_cast<std::size_t>(k) + 1);
    std::optional<std::array<double, 5>>& trueAxis = trueAxis_[static_cast<std::size_t>(k)];
    if (!trueAxis) {
        std::array<double, 5> axis{};
        if (k < static_cast<int>(pS->axisCoefficients.size())) {
            const std::vector<double>& coefficients = pS->axisCoefficients[k];
            for (std::size_t j = 0; j < 5 && j < coefficients.size(); ++j) axis[j] = coefficients[j];
        }
        trueAxis = axis;
    }
    const std::array<double, 5>& c = *trueAxis;

    const double tau = model->getSimTau();
    if (tau <= 0.0 && !badTauReported_) {
        std::cerr << "Simulation: the ring-down time of laser " << k << "'s model is " << tau
                  << " us; the simulated light ends with the ramp." << std::endl;
        badTauReported_ = true;
    }

    double torr = model->getSimTorr();
    double celsius = model->getSimCelsius();
    double water = 0.0;
    if (sensors != nullptr) {
        sensors->setSimTemperature(1, celsius);
        sensors->setSimPressure(0, torr);
        torr = sensors->getPressure(0);
        celsius = sensors->getTemperature(1);
        water = sensors->dewPoint;
    }

    // The geometry, kept inside the buffers.
    std::vector<double>& sim = pD->simulatedSpectra[k];
    std::vector<double>& measured = pD->measuredSpectra[k];
    int points = std::min({pS->spectrumPoints, static_cast<int>(sim.size()), static_cast<int>(measured.size())});
    // In 64 bits: a huge ramp end from the settings must not overflow on its
    // way to the range check below.
    const long long rampEndWide =
        pS->dacPointsPerScan > 0 && pS->NSparse > 0
            ? (static_cast<long long>(pS->AI_SpectrumScanLength / pS->dacPointsPerScan) * pS->rampEnd) / pS->NSparse
            : 0;
    int rampEndPoint = static_cast<int>(std::clamp<long long>(rampEndWide, INT_MIN, INT_MAX));
    if (points < pS->spectrumPoints || rampEndPoint > points || rampEndPoint < 1) {
        if (!badGeometryReported_) {
            std::cerr << "Simulation: ramp end point " << rampEndPoint << " and " << pS->spectrumPoints
                      << " spectrum points do not fit the buffers of " << points << " points; kept inside them."
                      << std::endl;
            badGeometryReported_ = true;
        }
        points = std::max(points, 0);
        rampEndPoint = std::clamp(rampEndPoint, 0, points);
    }
    int ringDownSamples = 0;
    if (k < static_cast<int>(pD->ringDownSums.size())) {
        ringDownSamples = std::min(pS->ringDownLength, static_cast<int>(pD->ringDownSums[k].size()));
    }
    const bool countRingDown = k < static_cast<int>(pD->ringDownCounts.size()) && !pD->ringDownCounts[k].empty();

    model->setPTTT(torr, celsius, water, tau, tau);
    model->skew();

    // The model does not change between the sweeps of one call: its values
    // are computed once; each sweep adds its own noise.
    modelValues_.assign(static_cast<std::size_t>(std::max(rampEndPoint, 0)), 0.0);
    for (int i = kFirstPoint; i < rampEndPoint; ++i) {
        const double di = i;
        const double li = std::log(di);
        const double x = c[0] + c[1] * di + c[2] * di / li + c[3] * li / di + c[4] / di;
        modelValues_[i] = model->f(x, i);
    }

    // The decay shapes of the tail (per spectral point) and of the ring-down
    // sums (per raw sample) are the same for every sweep.
    tailDecay_.assign(static_cast<std::size_t>(std::max(points - rampEndPoint, 0)), 0.0);
    for (std::size_t j = 0; j < tailDecay_.size(); ++j) {
        tailDecay_[j] = tau > 0.0 ? std::exp(-static_cast<double>(j) * pointTime / tau) : 0.0;
    }
    sampleDecay_.assign(static_cast<std::size_t>(std::max(ringDownSamples, 0)), 0.0);
    for (std::size_t i = 0; i < sampleDecay_.size(); ++i) {
        sampleDecay_[i] = tau > 0.0 ? std::exp(-static_cast<double>(i) * sampleTime / tau) : 0.0;
    }

    const double nSparse = pS->NSparse;
    for (int scan = 0; scan < pS->scansToCoadd; ++scan) {
        for (int i = kFirstPoint; i < rampEndPoint; ++i) {
            const double r = nextRandom_();
            sim[i] = modelValues_[i] + kOffset + (r - 0.5) / kNoiseDivisor;
        }
        const double a = rampEndPoint >= 1 ? sim[rampEndPoint - 1] - kOffset : 0.0;
        for (int j = rampEndPoint; j < points; ++j) {
            sim[j] = a * tailDecay_[j - rampEndPoint] + kOffset;
        }
        if (detectorNoise_ > 0.0) {
            // Every point this sweep wrote, the sweep and the dark tail.
            for (int i = kFirstPoint; i < points; ++i) sim[i] += detectorNoise_ * gauss_(random_);
        }
        if (ringDownSamples > 0) {
            std::int32_t* sums = pD->ringDownSums[k].data();
            const double perSample = detectorNoise_ > 0.0 ? detectorNoise_ * std::sqrt(std::max(nSparse, 1.0)) : 0.0;
            for (int i = 0; i < ringDownSamples; ++i) {
                double value = a * sampleDecay_[i] + kOffset;
                if (perSample > 0.0) value = std::round(value + perSample * gauss_(random_));
                const std::int64_t sum = static_cast<std::int64_t>(sums[i]) + detectorWord_(value, k);
                sums[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
            }
            if (countRingDown) ++pD->ringDownCounts[k][0];
        }
        for (int i = 0; i < points; ++i) measured[i] += nSparse * sim[i];
        if (k == 0) pS->cycleSpectra += 1;
    }
}

std::int32_t SpectrumSimulator::detectorWord_(double value, int k) {
    if (value >= kMinWord && value <= kMaxWord) return static_cast<std::int32_t>(value);
    // Far outside what the A/D converter can give (huge axis coefficients,
    // concentrations or ring-down times in the settings): the word is held at
    // the end of the range, and a value that is not a number reads as the offset.
    if (!outOfRangeReported_) {
        std::cerr << "Simulation: laser " << k << "'s ring-down value " << value
                  << " is outside the detector's range; it is held at "
                  << (value < kMinWord ? kMinWord : value > kMaxWord ? kMaxWord : kOffset) << "." << std::endl;
        outOfRangeReported_ = true;
    }
    if (value < kMinWord) return static_cast<std::int32_t>(kMinWord);
    if (value > kMaxWord) return static_cast<std::int32_t>(kMaxWord);
    return static_cast<std::int32_t>(kOffset);
}

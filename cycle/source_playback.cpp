#include "cycle/source_playback.h"

#include <iostream>
#include <vector>

#include "core/vreltypes.h"
#include "cycle/acquisitionloop.h"
#include "io/pressuretemperaturesensors.h"
#include "logging/spectraio.h"

void PlayBackSource::tick(MeasurementCycle& cycle, VRELDAQType* pS, VRELDataType* pD) {
    cycle.AcquisitionLoop(pS, pD, *this);
}

bool PlayBackSource::readRecorded(VRELDAQType* pS, VRELDataType* pD, double& elapsed) {
    const int lasers = static_cast<int>(pS->spectrumModels.size());
    int n = pS->playbackAverageCount;
    if (n < 1) {
        faults_.report("playbackcount", "Play-back averages " + std::to_string(n) + " records; 1 is used.");
        n = 1;
    }
    PressureTemperatureSensors* sensors = pS->pressureTemperatureSensors;
    for (int k = 0; k < lasers; ++k) {
        if (k >= static_cast<int>(pS->spectraFiles.size()) || pS->spectraFiles[k] == nullptr) {
            faults_.report("playbackfile", "Play-back: no spectra file for laser " + std::to_string(k) + ".");
            return false;
        }
        SpectraIO& file = *pS->spectraFiles[k];
        double celsius = 0.0, torr = 0.0, tau = 0.0;
        std::vector<double> sum;
        int read = 0;
        for (int j = 1; j <= n; ++j) {
            if (file.readData()) {
                ++read;
            } else {
                file.rewind();
                if (file.readData()) {
                    ++read;
                } else {
                    std::cerr << "Error reading spectra in acquisitionLoop" << std::endl;
                }
            }
            std::vector<double> spectrum = file.getSpectra();
            if (j == 1) {
                celsius = file.getCelsius();
                torr = file.getTorr();
                tau = file.getAvgTau();
                sum = std::move(spectrum);
            } else {
                celsius += file.getCelsius();
                torr += file.getTorr();
                tau += file.getAvgTau();
                sum = file.SumSpectra(sum, spectrum);
            }
        }
        if (read == 0 || sum.empty()) {
            // No record could be read: this cycle measured nothing, and the
            // values the file object still holds are not passed off as new.
            faults_.report("playbackempty", "Play-back: " + file.getPath() + " holds no readable spectrum.");
            return false;
        }
        elapsed = file.getTimeStamp();
        if (sensors != nullptr) {
            sensors->setSimTemperature(1, celsius / n);
            sensors->setSimPressure(0, torr / n);
        }
        if (pD->ringDownTime.size() > static_cast<std::size_t>(k)) {
            pD->ringDownTime[k] = tau / n;
            if (pD->avgRingDownTime.size() > static_cast<std::size_t>(k)) pD->avgRingDownTime[k] = tau / n;
            if (pD->tauGA.size() > static_cast<std::size_t>(k)) pD->tauGA[k] = tau / n;
        }
        if (pD->measuredSpectra.size() <= static_cast<std::size_t>(k)) pD->measuredSpectra.resize(k + 1);
        if (pD->detectorSpectra.size() <= static_cast<std::size_t>(k)) pD->detectorSpectra.resize(k + 1);
        pD->measuredSpectra[k] = file.AvgSpectra(sum, n);
        pD->detectorSpectra[k] = pD->measuredSpectra[k];
    }
    return true;
}

// The spectrum page file: its settings and their reader. Free of Qt, so the
// reader runs (and is fuzzed) without a display; SpectraFormController keeps
// what it reads.
#pragma once

#include <string>
#include <vector>

#include "displays/pagefile.h"

struct SpectraPageSettings {
    std::vector<vrel::pages::PageRow> panelRows;  // PANEL lines, in file order
    bool dualLaser = false;
    std::string laserName0 = "LASER 0";
    std::string laserName1 = "LASER 1";
    bool plotInit = true;
    bool plotEst = true;
    bool plotFit = true;
    bool plotResiduals = true;
    int plotCenters = 1;
    bool plotRampTargets = false;
    std::vector<int> rampTargets;  // spectral points, in file order
    // A stride below 1 would not advance the plotting loops: such a value is
    // refused and 1 is used.
    int detectorPlotStride = 1;
    int fittedDataStride = 1;
    int spectraStride = 1;
};

// Reads the page file at path over the settings given. RAMP_TARGET lines
// beyond maxRampTargets are refused (the page has that many marks). False,
// with no message, when the file cannot be opened.
bool readSpectraPage(const std::string& path, SpectraPageSettings& settings, int maxRampTargets);

/*
 * Reads the spectrum page file into SpectraPageSettings by handing a table of keys to the shared
 * page-file reader. Each key names its value kinds, a callback that stores the parsed values into
 * the settings, and a default text. PANEL and RAMP_TARGET lines append to lists in file order,
 * while the other keys overwrite one field each. The three stride keys share one checked setter.
 */
#include "displays/spectrapage.h"

#include <iostream>

using vrel::pages::PageKey;
using vrel::pages::PageValues;
using vrel::pages::ValueKind;

bool readSpectraPage(const std::string& path, SpectraPageSettings& s, int maxRampTargets) {
    // Builds the callback for a single-flag key, which writes the parsed flag into the setting
    // held by reference.
    auto flag = [](bool& target) { return [&target](const PageValues& v) { target = v[0].flag; }; };
    // Builds the callback for a stride key. A value below 1 is reported with the file path and key
    // and replaced by 1, so 0 or -3 stores 1, and any value of 1 or more is stored as read.
    auto stride = [&path](const char* key, int& target) {
        return [&path, key, &target](const PageValues& v) {
            if (v[0].integer < 1) {
                std::cerr << path << ": " << key << " " << v[0].integer << " is below 1; 1 used." << std::endl;
                target = 1;
                return;
            }
            target = v[0].integer;
        };
    };
    const std::vector<PageKey> keys = {
        {"PANEL",
         {ValueKind::Word, ValueKind::Word, ValueKind::Flag, ValueKind::Int, ValueKind::Text},
         [&s](const PageValues& v) {
             // Each PANEL line adds one row. The row's fifth member is set to false for every
             // PANEL line, and the text value goes last.
             s.panelRows.push_back({v[0].word, v[1].word, v[2].flag, v[3].integer, false, v[4].word});
         },
         ""},
        {"DUAL_LASER", {ValueKind::Flag}, flag(s.dualLaser), "N"},
        {"LASER_0", {ValueKind::Text}, [&s](const PageValues& v) { s.laserName0 = v[0].word; }, "\"LASER 0\""},
        {"LASER_1", {ValueKind::Text}, [&s](const PageValues& v) { s.laserName1 = v[0].word; }, "\"LASER 1\""},
        {"PLOT_INIT", {ValueKind::Flag}, flag(s.plotInit), "Y"},
        {"PLOT_EST", {ValueKind::Flag}, flag(s.plotEst), "Y"},
        {"PLOT_FIT", {ValueKind::Flag}, flag(s.plotFit), "Y"},
        {"PLOT_RESIDUALS", {ValueKind::Flag}, flag(s.plotResiduals), "Y"},
        {"PLOT_CENTERS", {ValueKind::Int}, [&s](const PageValues& v) { s.plotCenters = v[0].integer; }, "1"},
        {"PLOT_RAMP_TARGETS", {ValueKind::Flag}, flag(s.plotRampTargets), "N"},
        {"RAMP_TARGET",
         {ValueKind::Int},
         [&s, &path, maxRampTargets](const PageValues& v) {
             // Once the list holds maxRampTargets entries, further RAMP_TARGET lines are reported
             // and dropped. With maxRampTargets 2, the third such line is refused, and a
             // maxRampTargets of 0 or below refuses every one.
             if (static_cast<int>(s.rampTargets.size()) >= maxRampTargets) {
                 std::cerr << path << ": RAMP_TARGET " << v[0].integer << " refused: the page marks at most "
                           << maxRampTargets << " ramp targets." << std::endl;
                 return;
             }
             s.rampTargets.push_back(v[0].integer);
         },
         ""},
        {"DETECTOR_PLOT_STRIDE", {ValueKind::Int}, stride("DETECTOR_PLOT_STRIDE", s.detectorPlotStride), "1"},
        {"FITTED_DATA_STRIDE", {ValueKind::Int}, stride("FITTED_DATA_STRIDE", s.fittedDataStride), "1"},
        {"SPECTRA_STRIDE", {ValueKind::Int}, stride("SPECTRA_STRIDE", s.spectraStride), "1"},
    };
    // Returns the shared reader's result unchanged.
    return vrel::pages::readPageFile(path, keys);
}

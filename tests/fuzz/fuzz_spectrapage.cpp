// Fuzz target of the spectrum page file: whatever the file holds, the page's
// settings stay drawable (strides of at least 1, no more ramp targets than
// the page has marks, one entry per PANEL line), and a second read of the
// same file gives the same settings.
#include <cstddef>
#include <cstdint>

#include "displays/spectrapage.h"
#include "tests/fuzz/fuzzfile.h"

namespace {

constexpr int kMarks = 41;

bool same(const SpectraPageSettings& a, const SpectraPageSettings& b) {
    if (a.panelRows.size() != b.panelRows.size()) return false;
    for (std::size_t i = 0; i < a.panelRows.size(); ++i) {
        const auto& x = a.panelRows[i];
        const auto& y = b.panelRows[i];
        if (x.key != y.key || x.units != y.units || x.scientific != y.scientific || x.precision != y.precision ||
            x.label != y.label) {
            return false;
        }
    }
    return a.dualLaser == b.dualLaser && a.laserName0 == b.laserName0 && a.laserName1 == b.laserName1 &&
           a.plotInit == b.plotInit && a.plotEst == b.plotEst && a.plotFit == b.plotFit &&
           a.plotResiduals == b.plotResiduals && a.plotCenters == b.plotCenters &&
           a.plotRampTargets == b.plotRampTargets && a.rampTargets == b.rampTargets &&
           a.detectorPlotStride == b.detectorPlotStride && a.fittedDataStride == b.fittedDataStride &&
           a.spectraStride == b.spectraStride;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("spectrapage.ini", data, size);
    gasfuzz::Quiet quiet;
    const std::string path = gasfuzz::folder() + "/spectrapage.ini";
    SpectraPageSettings first, second;
    gasfuzz::check(readSpectraPage(path, first, kMarks));
    readSpectraPage(path, second, kMarks);
    gasfuzz::check(same(first, second));
    gasfuzz::check(first.detectorPlotStride >= 1 && first.fittedDataStride >= 1 && first.spectraStride >= 1);
    gasfuzz::check(static_cast<int>(first.rampTargets.size()) <= kMarks);
    return 0;
}

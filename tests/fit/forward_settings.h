// The sweep of a laser (laser 0 unless named) as an instrument's settings
// files give it, for the forward model: points, frequency axis and the end of
// the ramp, read through the program's own settings readers so that recorded
// spectra fit the configuration that plays them back.
#pragma once

#include <string>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "io/rtdacquisition.h"
#include "tests/fit/forward_model.h"

namespace fwd {

inline Geometry geometryOf(const std::string& folder, int laser = 0) {
    VRELDAQType daq{};
    VRELDataType data{};
    DefaultSetup(&daq, &data);
    LoadSettings(&daq, folder, "hardware.ini", "settings.ini", "spectrum.ini");
    RTDSetup(&daq, &data);
    Geometry geo;
    geo.points = daq.spectrumPoints;
    geo.axis0 = daq.axisCoefficients[static_cast<std::size_t>(laser)][0];
    geo.axisStep = daq.axisCoefficients[static_cast<std::size_t>(laser)][1];
    geo.rampEnd = ((daq.AI_SpectrumScanLength / daq.dacPointsPerScan) * daq.rampEnd) / daq.NSparse;
    geo.pointMicroseconds = daq.NSparse * 1e6 / daq.aiSampleRate;
    return geo;
}

}  // namespace fwd

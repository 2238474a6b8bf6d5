// The three positional settings files (settings, spectrum, hardware) are read
// by one call; each target puts the fuzzed bytes in one of them and leaves
// the other two missing. The files have no writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/inifileio.h"
#include "core/vreltypes.h"
#include "support.h"

inline int fuzzPositionalFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput(name, data, size);
    // The built-in defaults are set up once (they fill large spectrum buffers
    // of the data record, which the settings files do not touch); every input
    // starts from a copy of the acquisition record.
    static const VRELDAQType defaults = [] {
        VRELDAQType daq{};
        auto record = std::make_unique<VRELDataType>();
        DefaultSetup(&daq, record.get());
        return daq;
    }();
    auto daq = std::make_unique<VRELDAQType>(defaults);
    LoadSettings(daq.get(), folder(), "hardware.ini", "settings.ini", "spectrum.ini");
    return 0;
}

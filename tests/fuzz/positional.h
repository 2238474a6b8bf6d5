// The three positional settings files (settings, spectrum, hardware) are read
// by one call; each target puts the fuzzed bytes in one of them and leaves
// the other two missing. The files have no writer; a file whose refused
// value ends the start-up ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/inifileio.h"
#include "core/shutdown.h"
#include "core/vreltypes.h"
#include "support.h"

inline int fuzzPositionalFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    using namespace vrel::fuzz;
    clearFolder();
    writeInput(name, data, size);
    // Every input starts from the built-in defaults. The data record is kept
    // from one input to the next: its large spectrum buffers keep their size,
    // so setting the defaults again only refills them.
    static const auto record = std::make_unique<VRELDataType>();
    auto daq = std::make_unique<VRELDAQType>();
    DefaultSetup(daq.get(), record.get());
    // A refused value the measurement rests on ends the start-up, once the
    // three files are read: an outcome, not a fault.
    try {
        LoadSettings(daq.get(), folder(), "hardware.ini", "settings.ini", "spectrum.ini");
    } catch (const vrel::ShutDown&) {
    }
    return 0;
}

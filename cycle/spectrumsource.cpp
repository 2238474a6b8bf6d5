#include "cycle/spectrumsource.h"

#include <iostream>

#include "core/vreltypes.h"
#include "cycle/source_board.h"
#include "cycle/source_playback.h"
#include "cycle/source_simulation.h"
#include "io/rtddma.h"

void OnceReporter::report(const std::string& kind, const std::string& text) {
    const std::string key = "|" + kind + "|";
    if (reported_.find(key) != std::string::npos) return;
    reported_ += key;
    std::cerr << text << std::endl;
}

void SpectrumSource::start(VRELDAQType*) {}

void SpectrumSource::halt(VRELDAQType* pS, const std::function<void()>& meanwhile) {
    // The transfer in progress ends with its notice; one that never comes is
    // given up after twice the block's time plus a second, the board is
    // stopped and that is reported.
    if (pS->acquisitionRunning.load() == 1) WaitForTransferEnd(pS, -1.0, meanwhile);
}

void SpectrumSource::stop(VRELDAQType*, const std::function<void()>& settle, const StepReport&) {
    if (settle) settle();
}

void SpectrumSource::collect(VRELDAQType*, VRELDataType*, double) {}

bool SpectrumSource::readRecorded(VRELDAQType*, VRELDataType*, double&) { return false; }

std::unique_ptr<SpectrumSource> makeSpectrumSource(int acquisitionMode, SpectrumSimulator& simulator) {
    if (acquisitionMode == 0) return std::make_unique<BoardSource>();
    if (acquisitionMode == 2) return std::make_unique<PlayBackSource>();
    return std::make_unique<SimulationSource>(simulator);
}

// Fuzz target of the manifold file: read, step, save what was read, and
// check that reading the saved file gives the same settings.
#include <cstddef>
#include <cstdint>

#include "gas/gasmanifold.h"
#include "platform/system/clock.h"
#include "tests/fuzz/fuzzfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gasfuzz::writeInput("kez.ini", data, size);
    static vrel::clock::VirtualClock clock;
    vrel::clock::set(&clock);
    gasfuzz::Quiet quiet;
    // No boards: the valve test of TEST_VALVES is not run and no line is driven.
    GasManifold m(gasfuzz::folder(), "kez.ini", nullptr, nullptr);
    for (std::int32_t v : m.unkValves) gasfuzz::check(v >= 1 && v <= GasManifold::kMaxValve);
    for (std::int32_t v : m.refValves) gasfuzz::check(v >= 1 && v <= GasManifold::kMaxValve);
    m.enabled = true;
    for (int i = 0; i < 20; ++i) {
        m.update();
        m.updateInBatch(i % 2 == 1);
        m.getStatus();
        m.getCurrValveName();
        clock.advance(7.0);
    }
    if (!m.unkValves.empty() || !m.refValves.empty()) {
        m.saveSettings({m.unkValves.begin(), m.unkValves.end()}, {m.unkDwell.begin(), m.unkDwell.end()}, m.unkNames,
                       {m.refValves.begin(), m.refValves.end()}, {m.refDwell.begin(), m.refDwell.end()}, m.refNames,
                       m.numUnkLoops, m.startWithRef ? 1 : 0);
        GasManifold back(gasfuzz::folder(), "kez.ini", nullptr, nullptr);
        gasfuzz::check(back.unkValves == m.unkValves && back.unkDwell == m.unkDwell && back.unkNames == m.unkNames);
        gasfuzz::check(back.refValves == m.refValves && back.refDwell == m.refDwell && back.refNames == m.refNames);
        gasfuzz::check(back.numUnkLoops == m.numUnkLoops && back.startWithRef == m.startWithRef);
        gasfuzz::check(back.enabled && back.cardNumber == m.cardNumber && !back.testValves);
        gasfuzz::check(back.blockSequence == m.blockSequence);
    }
    vrel::clock::set(nullptr);
    return 0;
}

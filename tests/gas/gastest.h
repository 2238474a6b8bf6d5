// Shared pieces of the gas-handling tests: a scratch folder, a virtual clock
// installed for the test's lifetime, and the output boards on simulated ports.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "io/multirmm416.h"
#include "platform/ports/ports.h"
#include "platform/system/clock.h"
#include "tests/core/testutil.h"

class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override { vrel::clock::set(&clock); }
    void TearDown() override { vrel::clock::set(nullptr); }
    vrel::clock::VirtualClock clock;
    ScratchDir dir;
};

// One RMM416 board at 0x300 (channel 2 UNI10, the rest BIP10) on simulated ports.
class BoardFixture : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        vrel::ports::set(&ports);
        dir.write("rmm.ini", "ADDRESS 0 300\nDA2_RANGE 0 UNI10\n");
        testing::internal::CaptureStdout();
        rmm = std::make_unique<MultiRMM416>(dir.path(), "rmm.ini", [this](double s) { clock.advance(s); });
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        rmm.reset();
        vrel::ports::set(nullptr);
        ClockFixture::TearDown();
    }
    vrel::ports::SimulatedPorts ports;
    std::unique_ptr<MultiRMM416> rmm;
};

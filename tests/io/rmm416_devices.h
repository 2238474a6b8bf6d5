// What the tests of the devices on the RMM416 boards (line lock, detector
// lock, data outputs) share: simulated ports, a virtual clock, a scratch
// folder holding copies of fixture files, and the boards of rmm416_locks.ini.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filewrite.h"
#include "io/multirmm416.h"
#include "platform/ports/ports.h"
#include "platform/system/clock.h"

// How often `what` occurs in `text`.
inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

class RMM416DeviceTest : public ::testing::Test {
protected:
    // Copies the named fixture files into the scratch folder.
    explicit RMM416DeviceTest(std::vector<std::string> fixtures = {}) : fixtures_(std::move(fixtures)) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        vrel::ports::set(&ports);
        vrel::clock::set(&clock);
        std::string name = (fs::temp_directory_path() / "vrel_rmm416dev_XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
        for (const std::string& f : fixtures_) fs::copy_file(fs::path(VREL_TEST_DATA_DIR) / f, fs::path(dir) / f);
        testing::internal::CaptureStdout();
        rmm = std::make_unique<MultiRMM416>(VREL_TEST_DATA_DIR, "rmm416_locks.ini");
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        vrel::clock::set(nullptr);
        vrel::ports::set(nullptr);
        std::filesystem::remove_all(dir);
    }
    // The text of a file in the scratch folder.
    std::string fileText(const std::string& name) const {
        std::string text;
        vrel::readWholeFile(dir + "/" + name, text);
        return text;
    }

    vrel::ports::SimulatedPorts ports;
    vrel::clock::VirtualClock clock;
    std::string dir;
    std::unique_ptr<MultiRMM416> rmm;

private:
    std::vector<std::string> fixtures_;
};

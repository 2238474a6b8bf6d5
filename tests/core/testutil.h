// Helpers shared by the core tests: a scratch folder and file writing.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/shutdown.h"

class ScratchDir {
public:
    ScratchDir() {
        std::string name = (std::filesystem::temp_directory_path() / "vrel_test_XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

// What a call that must end the start-up printed on standard error, and the
// status of the vrel::ShutDown it threw (none when it returned).
struct ShutDownOutcome {
    std::optional<int> status;
    std::string err;
    // The lines that end the start-up ("... SHUTTING DOWN"), one after another.
    std::string shutdownMessage() const {
        std::istringstream in(err);
        std::string found;
        for (std::string line; std::getline(in, line);)
            if (line.find("SHUTTING DOWN") != std::string::npos) found += line + "\n";
        return found;
    }
};

template <class F>
ShutDownOutcome shutDownOf(F&& call) {
    ShutDownOutcome outcome;
    testing::internal::CaptureStderr();
    try {
        call();
    } catch (const vrel::ShutDown& shutDown) {
        outcome.status = shutDown.status();
    }
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// A copy of an example configuration in a scratch folder for the start-up
// tests, with the machine paths the program opens (serial ports, acquisition
// board, data root) pointed into that folder, and the start-up runner.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/vrelwin.h"
#include "core/shutdown.h"
#include "tests/qt_app.h"

namespace scratchconfig {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The serial output opens its port at start-up: one end of a pseudo-terminal
// stands in for the machine's serial device.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

// What the scratch copy changes; set with the chained setters, e.g.
// Options().switchesOn({"PELTIER"}).runMode("0").
class Options {
public:
    // The example configuration, relative to the source tree.
    Options& example(std::string folder) { return set(example_, std::move(folder)); }
    // Bootstrap switches turned from N to Y.
    Options& switchesOn(std::vector<std::string> switches) { return set(switchesOn_, std::move(switches)); }
    // Replaces run mode 1 in settings.ini.
    Options& runMode(std::string mode) { return set(runMode_, std::move(mode)); }
    // Regular-expression edits of the bootstrap text (pattern, replacement), in order.
    Options& bootEdits(std::vector<std::pair<std::string, std::string>> edits) { return set(bootEdits_, std::move(edits)); }
    // Text appended to the bootstrap file after the edits.
    Options& bootAppend(std::string text) { return set(bootAppend_, std::move(text)); }
    // The configuration in <scratch>/config, beside the data root and the
    // other scratch paths, instead of in <scratch> itself.
    Options& configSubfolder() { return set(configSubfolder_, true); }
    // A private <scratch>/runtime set as XDG_RUNTIME_DIR.
    Options& runtimeDir() { return set(runtimeDir_, true); }
    // Further environment variables to set.
    Options& environment(std::vector<std::pair<std::string, std::string>> variables) {
        return set(environment_, std::move(variables));
    }

private:
    friend class ScratchConfig;
    template <typename T, typename V>
    Options& set(T& member, V&& value) {
        member = std::forward<V>(value);
        return *this;
    }
    std::string example_ = "config/sim";
    std::vector<std::string> switchesOn_;
    std::string runMode_;  // empty: left as it is
    std::vector<std::pair<std::string, std::string>> bootEdits_;
    std::string bootAppend_;
    bool configSubfolder_ = false;
    bool runtimeDir_ = false;
    std::vector<std::pair<std::string, std::string>> environment_;
};

class ScratchConfig {
public:
    explicit ScratchConfig(const Options& options = Options()) {
        vrel::test::qtApp();  // the main window is a window
        std::string name = (fs::temp_directory_path() / "vrel_scratch_XXXXXX").string();
        root_ = ::mkdtemp(name.data());
        dir_ = options.configSubfolder_ ? root_ / "config" : root_;
        const fs::path data = root_ / "data";
        fs::create_directories(dir_);
        for (const auto& e : fs::directory_iterator(fs::path(VREL_SOURCE_DIR) / options.example_))
            fs::copy(e.path(), dir_ / e.path().filename(), fs::copy_options::recursive);

        std::string boot = readText(dir_ / "vrel.boot");
        boot = std::regex_replace(boot, std::regex("(IniDir|SpecDir)( +)" + options.example_ + "( |$)"),
                                  "$1$2" + dir_.string() + "$3");
        for (const std::string& sw : options.switchesOn_)
            boot = std::regex_replace(boot, std::regex("(" + sw + " +)N"), "$1Y");
        for (const auto& [pattern, replacement] : options.bootEdits_)
            boot = std::regex_replace(boot, std::regex(pattern), replacement);
        std::ofstream(dir_ / "vrel.boot") << boot << options.bootAppend_;
        if (!options.runMode_.empty()) {
            std::string settings = readText(dir_ / "settings.ini");
            settings = std::regex_replace(settings, std::regex("\n1( +run mode)"), "\n" + options.runMode_ + "$1");
            std::ofstream(dir_ / "settings.ini") << settings;
        }

        ::setenv("VREL_SERIAL0", pty_.slave().c_str(), 1);
        ::setenv("VREL_SERIAL1", pty_.slave().c_str(), 1);
        ::setenv("VREL_DM7520", (root_ / "no-such-board").c_str(), 1);
        fs::create_directories(data);
        ::setenv("VREL_DATA_ROOT", data.c_str(), 1);
#ifdef VREL_PICTURE_DIR
        ::setenv("VREL_IMG_DIR", VREL_PICTURE_DIR, 0);  // the pictures drawn by the build
#endif
        if (options.runtimeDir_) {
            fs::create_directories(root_ / "runtime");
            fs::permissions(root_ / "runtime", fs::perms::owner_all);
            ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        }
        for (const auto& [variable, value] : options.environment_) ::setenv(variable.c_str(), value.c_str(), 1);
    }
    ~ScratchConfig() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ScratchConfig(const ScratchConfig&) = delete;
    ScratchConfig& operator=(const ScratchConfig&) = delete;

    // The scratch folder.
    const fs::path& root() const { return root_; }
    // The configuration folder.
    const fs::path& dir() const { return dir_; }
    std::string bootPath() const { return (dir_ / "vrel.boot").string(); }

private:
    fs::path root_;
    fs::path dir_;
    PseudoTerminal pty_;
};

// Runs the start-up; one that cannot go on ends the process with its status,
// as the program does (death tests check the status and the messages).
inline void initOrExit(TMainForm& form) {
    try {
        form.init();
    } catch (const vrel::ShutDown& shutDown) {
        std::exit(shutDown.status());
    }
}

struct Captured {
    std::string out;
    std::string err;
};

// Runs the start-up on the bootstrap file with standard output captured, and
// standard error too unless captureErr is false (a caller that captures it
// itself, or a death test that matches it).
inline Captured startUp(TMainForm& form, const std::string& bootPath, bool captureErr = true) {
    char prog[] = "vrel";
    std::string arg = bootPath;
    char* argv[] = {prog, arg.data(), nullptr};
    const bool args = form.getArgs(2, argv);
    EXPECT_TRUE(args);
    if (!args) return {};
    if (captureErr) testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    initOrExit(form);
    Captured captured;
    captured.out = testing::internal::GetCapturedStdout();
    if (captureErr) captured.err = testing::internal::GetCapturedStderr();
    return captured;
}

// Runs the start-up with nothing captured and nothing checked (death tests).
inline void startUpUnchecked(TMainForm& form, const std::string& bootPath) {
    char prog[] = "vrel";
    std::string arg = bootPath;
    char* argv[] = {prog, arg.data(), nullptr};
    if (form.getArgs(2, argv)) initOrExit(form);
}

// Field `field` of line `index` of a line calibration file (0: the index,
// 1: the strength factor); not a number when the line is missing.
inline double lineCalField(const std::string& text, int index, int field) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        int i = -1;
        if (!(words >> key >> i) || key != "PEAK" || i != index) continue;
        double v = 0.0;
        for (int f = 1; f <= field; ++f) words >> v;
        return v;
    }
    return std::nan("");
}

}  // namespace scratchconfig

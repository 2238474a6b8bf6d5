// The built program started on a copy of the simulated instrument's
// configuration in which one file at a time is missing, empty, random bytes
// or one line of 100 000 characters. Every start must end (no hang), without
// a crash or a sanitizer report, with a message that names the damaged file
// and with the exit status the damage calls for.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/bootstrap.h"
#include "tests/app/scratchconfig.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A start on a loaded machine with the sanitizers takes a few seconds; a
// start that has not ended after this long is taken for a hang.
constexpr std::chrono::seconds kStartLimit{180};

struct Outcome {
    bool hung = false;
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
    std::string out;
    std::string err;
};

// Runs `vrel <boot>` with standard output and error captured; kills it when
// it outlives kStartLimit.
Outcome runProgram(const std::string& boot) {
    Outcome outcome;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::string program = VREL_PROGRAM;
    std::string arg = boot;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ADD_FAILURE() << "cannot start " << program;
        return outcome;
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return outcome;
}

// A scratch copy of config/sim with every optional device of this build
// switched on, the given number of lasers, and the program's machine paths
// (serial ports, acquisition board, data) inside the scratch folder.
class Installation : public scratchconfig::ScratchConfig {
public:
    explicit Installation(int lasers)
        : ScratchConfig(scratchconfig::Options()
                            .switchesOn({"RMM416_INSTALLED", "LINE_LOCK", "DATA_AO", "DETECTOR_LOCK", "GAS_MANIFOLD",
                                         "MASS_FLOW_CONTROL", "PELTIER"})
                            .bootEdits({{"(NUM_LASERS +)1", "$01" + std::to_string(lasers)}})
                            .configSubfolder()
                            .runtimeDir()
                            .environment({{"VREL_TICKS", "0"},  // end after start-up
                                          {"QT_QPA_PLATFORM", "offscreen"}})) {
        ::unsetenv("VREL_BOARD");
    }
    fs::path path(const std::string& name) const { return dir() / name; }
    std::string boot() const { return bootPath(); }

    // The files the bootstrap file names, each with its path: every value
    // that names a file in the configuration folder.
    std::map<std::string, fs::path> namedFiles() const {
        std::map<std::string, std::string> table;
        EXPECT_TRUE(Bootstrap::readFile(boot(), table));
        std::map<std::string, fs::path> files;
        for (const auto& [key, value] : table) {
            if (fs::is_regular_file(dir() / value)) files[value] = dir() / value;
        }
        return files;
    }

    // Keeps the original aside and puts the damaged text (or nothing) in its place.
    void damage(const fs::path& file, const std::string* text) {
        saved_ = scratchconfig::readText(file);
        fs::remove(file);
        if (text != nullptr) std::ofstream(file, std::ios::binary) << *text;
    }
    void repair(const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::trunc) << saved_; }

private:
    std::string saved_;
};

struct Damage {
    const char* name;
    bool removes;
    std::string text;
};

std::vector<Damage> damages(unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    std::string longLine;
    while (longLine.size() < 100000) longLine += "1234567890";
    longLine += "\n";
    return {{"missing", true, ""}, {"empty", false, ""}, {"random bytes", false, bytes}, {"long line", false, longLine}};
}

// What each file's damage calls for: a bootstrap file that cannot be used
// ends the program with a failure; a positional file that is missing or
// empty, or whose lines hold refused values that the measurement rests on
// (random bytes, a number too large for its field), ends the start-up with a
// failure, as does a line list or line calibration that makes no usable
// spectrum model, a line lock's file that does not give the lock its
// channel, rest voltage, dead band and gain, a valve sequence or state file
// that leaves no step in a recorded valve state, and a logger definition file
// that leaves no logger (in both no row would ever be written); every other
// file leaves the program running on its defaults.
int expectedStatus(const std::string& file) {
    if (file == "vrel.boot") return EXIT_FAILURE;
    if (file == "peaks0.ini" || file == "cal0.ini" || file == "loggers.ini") return EXIT_FAILURE;
    if (file == "linelock0.ini" || file == "linelock1.ini") return EXIT_FAILURE;
    if (file == "valveseq.ini" || file == "valvestates.ini") return EXIT_FAILURE;
    // Each damage leaves a positional file without the values the
    // measurement rests on (the long line is a file of one value line).
    if (file == "settings.ini" || file == "spectrum.ini" || file == "hardware.ini") return EXIT_FAILURE;
    return 0;
}

void checkStart(Installation& inst, const fs::path& file, const std::string& name) {
    for (const Damage& d : damages(static_cast<unsigned>(std::hash<std::string>{}(name)))) {
        SCOPED_TRACE(name + " " + d.name);
        inst.damage(file, d.removes ? nullptr : &d.text);
        const Outcome o = runProgram(inst.boot());
        inst.repair(file);
        ASSERT_FALSE(o.hung) << "no end after " << kStartLimit.count() << " s\n" << o.err.substr(0, 4000);
        EXPECT_TRUE(o.exited) << "ended by signal " << o.status << "\n" << o.err.substr(0, 4000);
        for (const char* report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(o.err.find(report), std::string::npos) << o.err.substr(0, 4000);
        EXPECT_NE(o.err.find(file.string()), std::string::npos) << "no message names the file\n"
                                                                << o.err.substr(0, 4000);
        EXPECT_EQ(o.status, expectedStatus(name)) << o.err.substr(0, 4000);
    }
}

TEST(StartUpWithDamagedFiles, UndamagedConfigurationStartsCleanly) {
    for (int lasers : {1, 2}) {
        Installation inst(lasers);
        const Outcome o = runProgram(inst.boot());
        EXPECT_FALSE(o.hung);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "") << lasers;
    }
}

// The files that config/sim's bootstrap file names in its folder, as the
// scratch copies name them, and the bootstrap file itself: each is damaged
// in a case of its own.
std::vector<std::string> namedInExample() {
    const fs::path dir = fs::path(VREL_SOURCE_DIR) / "config" / "sim";
    std::map<std::string, std::string> table;
    std::set<std::string> names;
    if (Bootstrap::readFile((dir / "vrel.boot").string(), table)) {
        for (const auto& [key, value] : table)
            if (!value.empty() && fs::is_regular_file(dir / value)) names.insert(value);
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> filesToDamage() {
    std::vector<std::string> files = namedInExample();
    files.push_back("vrel.boot");
    return files;
}

TEST(StartUpWithDamagedFiles, EveryFileOfTheFolderIsNamedAndDamagedInTurn) {
    Installation inst(1);
    const auto files = inst.namedFiles();
    // Every file of the example configuration is named, except the archive
    // passphrase, which the data-file settings find beside themselves, and
    // the service password and zone lists, which the setup screen reads from
    // the configuration folder when it needs them (not at start-up).
    for (const auto& entry : fs::directory_iterator(inst.path(""))) {
        const std::string name = entry.path().filename().string();
        if (name == "vrel.boot" || name == "archive.passphrase" || name == "service.passwd" ||
            name.rfind("timezone", 0) == 0)
            continue;
        EXPECT_EQ(files.count(name), 1u) << name << " is not named by the bootstrap file";
    }
    // The cases below damage exactly the files the installation names.
    std::vector<std::string> named;
    for (const auto& [name, path] : files) named.push_back(name);
    EXPECT_EQ(namedInExample(), named);
}

class DamagedFile : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedFile, EndsOrGoesOnAsTheDamageCallsFor) {
    const std::string& name = GetParam();
    // The second line lock's file is read with two lasers only.
    Installation inst(name == "linelock1.ini" ? 2 : 1);
    checkStart(inst, inst.path(name), name);
}

INSTANTIATE_TEST_SUITE_P(StartUpWithDamagedFiles, DamagedFile, ::testing::ValuesIn(filesToDamage()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace

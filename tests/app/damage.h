// The damages a configuration file is put through by the tests over damaged
// files (missing, empty, cut in half, random bytes, an over-long line, its
// numbers replaced by text, made negative or made huge), and the runner that
// runs each case in a child process of its own, several at a time.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace damage {

enum class Kind { Missing, Empty, Half, RandomBytes, LongLine, NumbersAsText, Negative, Huge };

inline const char* kindName(Kind k) {
    switch (k) {
        case Kind::Missing: return "missing";
        case Kind::Empty: return "empty";
        case Kind::Half: return "half";
        case Kind::RandomBytes: return "random bytes";
        case Kind::LongLine: return "over-long line";
        case Kind::NumbersAsText: return "numbers as text";
        case Kind::Negative: return "negative numbers";
        case Kind::Huge: return "huge numbers";
    }
    return "?";
}

inline const Kind kKinds[] = {Kind::Missing,  Kind::Empty,         Kind::Half,     Kind::RandomBytes,
                       Kind::LongLine, Kind::NumbersAsText, Kind::Negative, Kind::Huge};

// Every number of the text that stands after a blank, a comma, an equals sign
// or a bracket (not inside a word), with what precedes it.
inline const std::regex kNumber(R"((^|[\s,=(])([0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?))");

// The damaged text; false when the file is to be removed.
inline bool damaged(const std::string& original, Kind kind, unsigned seed, std::string& text) {
    switch (kind) {
        case Kind::Missing:
            return false;
        case Kind::Empty:
            text.clear();
            return true;
        case Kind::Half:
            text = original.substr(0, original.size() / 2);
            return true;
        case Kind::RandomBytes: {
            std::mt19937 random(seed);
            text.assign(4096, '\0');
            for (char& c : text) c = static_cast<char>(random() & 0xFF);
            return true;
        }
        case Kind::LongLine: {
            // The first line that is not a comment goes on for 100 000 characters.
            std::istringstream in(original);
            std::string line;
            bool done = false;
            text.clear();
            while (std::getline(in, line)) {
                if (!done && !line.empty() && line[0] != '#' && line.rfind("//", 0) != 0) {
                    line += " " + std::string(100000, 'W');
                    done = true;
                }
                text += line + "\n";
            }
            return true;
        }
        case Kind::NumbersAsText:
            text = std::regex_replace(original, kNumber, "$1many");
            return true;
        case Kind::Negative:
            text = std::regex_replace(original, kNumber, "$1-$2");
            return true;
        case Kind::Huge:
            text = std::regex_replace(original, kNumber, "$019999999999999999999");
            return true;
    }
    return true;
}

// A child's standard output and error go to the files "out" and "err" of its
// scratch folder, which is its temporary folder too; the run is not bounded
// by a tick count and uses no board of the environment's.
inline void redirectOutput(const std::filesystem::path& scratch) {
    const int out = ::open((scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    ::unsetenv("VREL_TICKS");
    ::unsetenv("VREL_BOARD");
}

// How a child process ended.
struct ChildEnd {
    bool hung = false;    // killed after the time limit
    bool exited = false;  // ended by exit, not by a signal
    int status = -1;      // exit status, or the signal that ended it
};

// Runs child(i, scratch) for every i below n, each in a forked process with
// a scratch folder of its own, a few at a time (a damaged file may end the
// start-up, which ends the process). A child that has not ended after
// `limit` is killed and taken for a hang. collect(i, scratch, end) runs in
// this process once the child ended, before its scratch folder is removed.
// `parallel` children at a time (0: three quarters of the cores, 2 to 6).
inline void runForked(std::size_t n, std::chrono::seconds limit,
                      const std::function<void(std::size_t, const std::filesystem::path&)>& child,
                      const std::function<void(std::size_t, const std::filesystem::path&, const ChildEnd&)>& collect,
                      std::size_t parallel = 0) {
    namespace fs = std::filesystem;
    struct Running {
        pid_t pid;
        std::size_t index;
        fs::path scratch;
        std::chrono::steady_clock::time_point started;
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (parallel == 0) parallel = std::clamp<std::size_t>(cores * 3 / 4, 2, 6);
    std::vector<Running> running;
    std::size_t next = 0;
    const fs::path base = fs::temp_directory_path();

    auto finish = [&](const Running& r, int wstatus, bool hung) {
        ChildEnd end;
        end.hung = hung;
        end.exited = !hung && WIFEXITED(wstatus);
        end.status = end.exited ? WEXITSTATUS(wstatus) : (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : -1);
        collect(r.index, r.scratch, end);
        std::error_code ec;
        fs::remove_all(r.scratch, ec);
    };

    while (next < n || !running.empty()) {
        while (next < n && running.size() < parallel) {
            std::string name = (base / "vrel_damage_XXXXXX").string();
            const fs::path scratch = ::mkdtemp(name.data());
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                child(next, scratch);
                std::_Exit(0);
            }
            running.push_back({pid, next, scratch, std::chrono::steady_clock::now()});
            ++next;
        }
        bool reaped = false;
        for (auto it = running.begin(); it != running.end();) {
            int wstatus = 0;
            const pid_t done = ::waitpid(it->pid, &wstatus, WNOHANG);
            if (done == it->pid) {
                finish(*it, wstatus, false);
                it = running.erase(it);
                reaped = true;
            } else if (std::chrono::steady_clock::now() - it->started > limit) {
                ::kill(it->pid, SIGKILL);
                ::waitpid(it->pid, &wstatus, 0);
                finish(*it, wstatus, true);
                it = running.erase(it);
                reaped = true;
            } else {
                ++it;
            }
        }
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace damage

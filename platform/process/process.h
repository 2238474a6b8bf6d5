// Runs external programs with an argument vector, never through a shell.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vrel::process {

// Exit status of a program that ran; negative when it could not be started
// (-1) or ended on a signal (-(128 + signal)).
struct Outcome {
    int status = -1;
    std::string error;  // why it could not start, empty otherwise
    bool ok() const { return status == 0; }
};

// Standard input still to be written to a started program (its pipe, the
// text and how far it got); poll() and waitFor() write on as the program
// reads.
struct InputFeed;

// A program started without waiting for it: running while `pid` is
// positive and `done` empty; `done` holds its outcome once it has ended (or
// could not start).
struct Started {
    long pid = -1;
    std::optional<Outcome> done;
    std::shared_ptr<InputFeed> input;  // null when nothing is left to write
    bool running() const { return !done.has_value(); }
};

class Runner {
public:
    virtual ~Runner() = default;
    // argv[0] is the program, by absolute path. `input`, when given, is fed to
    // the program's standard input.
    virtual Outcome run(const std::vector<std::string>& argv,
                        const std::optional<std::string>& input) = 0;
    // Starts the program and returns at once. The default runs it to its
    // end through run(), so a recorder replacing the runner sees every call.
    virtual Started start(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
        Started s;
        s.done = run(argv, input);
        return s;
    }
};

// The runner in use: the real one unless a test installed its own.
Runner& runner();
// Installs a replacement (tests); null restores the real runner.
void setRunner(Runner* replacement);

// Shorthand for runner().run(...).
Outcome run(const std::vector<std::string>& argv,
            const std::optional<std::string>& input = std::nullopt);

// Starts a program without waiting for it (runner().start(...)). Its input,
// when given, is written as the program reads it: start() writes what the
// pipe takes at once, poll() and waitFor() the rest, so input of any size
// never holds the caller.
Started start(const std::vector<std::string>& argv,
              const std::optional<std::string>& input = std::nullopt);
// True once the started program has ended; fills `done`. With wait, blocks
// until it has ended.
bool poll(Started& started, bool wait = false);
// Waits at most `seconds` (of real time: the program runs on the system's
// clock, not on a test's) for the program to end; true once it has.
bool waitFor(Started& started, double seconds);
// Ends a program that is still running: SIGTERM, then SIGKILL when it has
// not ended within `graceSeconds`; reaps it. True once it has ended.
bool end(Started& started, double graceSeconds = 2.0);

// The real runner: fork and exec, optional standard input through a pipe,
// waits for the program and returns its exit status.
//
// The child inherits no descriptor but its standard input, output and error,
// and is killed (SIGKILL) when its parent dies, so a killed program leaves no
// zip or gpg writing on behind it. Linux sends that signal when the THREAD
// that forked the child ends: start programs only from a thread that lives
// as long as they run (the program starts them all from its event-loop
// thread).
class SpawnRunner final : public Runner {
public:
    Outcome run(const std::vector<std::string>& argv,
                const std::optional<std::string>& input) override;
    Started start(const std::vector<std::string>& argv, const std::optional<std::string>& input) override;
};

}  // namespace vrel::process

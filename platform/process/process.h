// Runs external programs with an argument vector, never through a shell.
#pragma once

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

class Runner {
public:
    virtual ~Runner() = default;
    // argv[0] is the program, by absolute path. `input`, when given, is fed to
    // the program's standard input.
    virtual Outcome run(const std::vector<std::string>& argv,
                        const std::optional<std::string>& input) = 0;
};

// The runner in use: the real one unless a test installed its own.
Runner& runner();
// Installs a replacement (tests); null restores the real runner.
void setRunner(Runner* replacement);

// Shorthand for runner().run(...).
Outcome run(const std::vector<std::string>& argv,
            const std::optional<std::string>& input = std::nullopt);

// The real runner: posix_spawn, optional standard input through a pipe,
// waits for the program and returns its exit status.
class SpawnRunner final : public Runner {
public:
    Outcome run(const std::vector<std::string>& argv,
                const std::optional<std::string>& input) override;
};

}  // namespace vrel::process

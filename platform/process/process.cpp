#include "platform/process/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrel::process {
namespace {

Runner* g_replacement = nullptr;

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Runner& runner() {
    static SpawnRunner real;
    return g_replacement != nullptr ? *g_replacement : real;
}

void setRunner(Runner* replacement) { g_replacement = replacement; }

Outcome run(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    return runner().run(argv, input);
}

Started start(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    return runner().start(argv, input);
}

bool poll(Started& started, bool wait) {
    if (started.done) return true;
    if (started.pid <= 0) {
        started.done = Outcome{-1, "not started"};
        return true;
    }
    const auto pid = static_cast<pid_t>(started.pid);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (r == 0) return false;
        if (r == pid) break;
        if (errno == EINTR) continue;
        started.done = Outcome{-1, std::string("waitpid: ") + std::strerror(errno)};
        started.pid = -1;
        return true;
    }
    Outcome out;
    if (WIFEXITED(status)) {
        out.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.status = -(128 + WTERMSIG(status));
        out.error = "ended on signal " + std::to_string(WTERMSIG(status));
    }
    started.done = out;
    started.pid = -1;
    return true;
}

Outcome SpawnRunner::run(const std::vector<std::string>& argv,
                         const std::optional<std::string>& input) {
    Started s = start(argv, input);
    poll(s, true);
    Outcome out = *s.done;
    if (out.status < -128 && !argv.empty()) out.error = argv[0] + " " + out.error;
    return out;
}

Started SpawnRunner::start(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
    Started started;
    Outcome out;
    if (argv.empty() || argv[0].empty()) {
        out.error = "no program given";
        started.done = out;
        return started;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            out.error = std::string("pipe: ") + std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            started.done = out;
            return started;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) ::close(pipeFds[0]);
    if (rc != 0) {
        if (input) ::close(pipeFds[1]);
        out.error = argv[0] + ": " + std::strerror(rc);
        started.done = out;
        return started;
    }
    if (input) {
        // A program that exits without reading its input must not kill us.
        struct sigaction ignore{}, previous{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous);
        writeAll(pipeFds[1], *input);
        ::close(pipeFds[1]);
        ::sigaction(SIGPIPE, &previous, nullptr);
    }
    started.pid = pid;
    return started;
}

}  // namespace vrel::process

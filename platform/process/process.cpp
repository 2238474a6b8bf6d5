#include "platform/process/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vrel::process {

struct InputFeed {
    int fd = -1;  // the write end of the program's standard input, non-blocking
    std::string data;
    std::size_t written = 0;
    InputFeed(int fdArg, std::string dataArg) : fd(fdArg), data(std::move(dataArg)) {}
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;
    ~InputFeed() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

Runner* g_replacement = nullptr;

// A program that stops reading its input must not kill us with SIGPIPE:
// the signal is blocked in this thread while we write, and one the write
// raised is taken back before the mask is restored.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        if (!wasPending_) {
            sigset_t pending;
            sigemptyset(&pending);
            ::sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{0, 0};
                ::sigtimedwait(&pipe_, nullptr, &now);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool wasPending_ = false;
};

// Writes what the pipe takes now. Once everything is written, or the
// program reads no more, the pipe is closed (the program sees the end of
// its input) and the feed is let go.
void feed(Started& started) {
    if (!started.input) return;
    InputFeed& in = *started.input;
    if (in.fd >= 0) {
        SigpipeBlocked blocked;
        while (in.written < in.data.size()) {
            const std::size_t piece = std::min<std::size_t>(in.data.size() - in.written, 1 << 16);
            const ssize_t n = ::write(in.fd, in.data.data() + in.written, piece);
            if (n > 0) {
                in.written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            break;  // EPIPE: the program ended or closed its input
        }
    }
    started.input.reset();
}

// Notes the program's end; with block, waits for it.
bool reap(Started& started, bool block) {
    const auto pid = static_cast<pid_t>(started.pid);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == 0) return false;
        if (r == pid) break;
        if (errno == EINTR) continue;
        started.done = Outcome{-1, std::string("waitpid: ") + std::strerror(errno)};
        started.pid = -1;
        started.input.reset();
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
    started.input.reset();
    return true;
}

// Sleeps until the input pipe takes more text or the pause is over.
void waitAMoment(const Started& started, std::chrono::milliseconds length) {
    if (length.count() <= 0) return;
    if (started.input && started.input->fd >= 0) {
        pollfd p{started.input->fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(length.count()));
        return;
    }
    const timespec t{static_cast<time_t>(length.count() / 1000), static_cast<long>(length.count() % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Every descriptor from `from` up, except `keep`, is closed.
void closeDescriptorsFrom(int from, int keep, long limit) {
#ifdef SYS_close_range
    bool done = true;
    if (keep > from && ::syscall(SYS_close_range, from, keep - 1, 0) != 0) done = false;
    if (done && ::syscall(SYS_close_range, std::max(from, keep + 1), ~0U, 0) != 0) done = false;
    if (done) return;
#endif
    for (long fd = from; fd < limit; ++fd) {
        if (fd != keep) ::close(static_cast<int>(fd));
    }
}

// The child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* path, char* const* args, int stdinFd, int errorFd, pid_t parent,
                            long fdLimit) {
    // Dies with its parent (a killed program must not leave zip writing on).
    // The request is lost if the parent died before it: then end at once.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (stdinFd != STDIN_FILENO && ::dup2(stdinFd, STDIN_FILENO) < 0) {
        const int e = errno;
        if (::write(errorFd, &e, sizeof e) < 0) ::_exit(127);
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    // Nothing of ours but standard input, output and error: the board's
    // device, serial ports and data files stay with us. The error pipe is
    // close-on-exec and goes with the exec.
    closeDescriptorsFrom(3, errorFd, fdLimit);
    ::execve(path, args, environ);
    const int e = errno;
    if (::write(errorFd, &e, sizeof e) < 0) ::_exit(127);
    ::_exit(127);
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
        started.input.reset();
        return true;
    }
    for (;;) {
        feed(started);
        if (reap(started, wait && !started.input)) return true;
        if (!wait) return false;
        waitAMoment(started, std::chrono::milliseconds(100));
    }
}

bool waitFor(Started& started, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(seconds, 0.0)));
    std::chrono::milliseconds step(1);
    for (;;) {
        if (poll(started, false)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        waitAMoment(started, std::min(step, left));
        step = std::min(step * 2, std::chrono::milliseconds(50));
    }
}

bool end(Started& started, double graceSeconds) {
    if (poll(started, false)) return true;
    const auto pid = static_cast<pid_t>(started.pid);
    ::kill(pid, SIGTERM);
    if (waitFor(started, graceSeconds)) return true;
    ::kill(pid, SIGKILL);
    started.input.reset();
    return waitFor(started, 10.0);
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
    auto fail = [&](std::string why) {
        out.error = std::move(why);
        started.done = out;
        return started;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program given");
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const long fdLimit = std::max(::sysconf(_SC_OPEN_MAX), 1024L);

    int inPipe[2] = {-1, -1};
    if (input) {
        if (::pipe2(inPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    } else {
        inPipe[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (inPipe[0] < 0) return fail(std::string("/dev/null: ") + std::strerror(errno));
    }
    int errorPipe[2] = {-1, -1};
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : inPipe) {
            if (fd >= 0) ::close(fd);
        }
        return fail(std::string("pipe: ") + std::strerror(e));
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) execChild(args[0], args.data(), inPipe[0], errorPipe[1], parent, fdLimit);
    const int forkErrno = errno;
    ::close(inPipe[0]);
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        if (inPipe[1] >= 0) ::close(inPipe[1]);
        return fail(std::string("fork: ") + std::strerror(forkErrno));
    }
    // The error pipe closes at the exec; before that the child reports why
    // it could not run the program.
    int childErrno = 0;
    ssize_t n = 0;
    do {
        n = ::read(errorPipe[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        if (inPipe[1] >= 0) ::close(inPipe[1]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(argv[0] + ": " + std::strerror(childErrno));
    }
    started.pid = pid;
    if (input) {
        ::fcntl(inPipe[1], F_SETFL, ::fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
        started.input = std::make_shared<InputFeed>(inPipe[1], *input);
        feed(started);
    }
    return started;
}

}  // namespace vrel::process

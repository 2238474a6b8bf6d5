#include "support.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Coverage counters of the instrumented code, placed by the compiler in one
// section; the linker names its bounds. Weak, so that a build without them
// still links (the child's coverage is then not merged).
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
[[noreturn]] void __real_exit(int status);
[[noreturn]] void __wrap_exit(int status);
}

namespace vrel::fuzz {
namespace {

// Standard error as it was when the process started: libFuzzer closes the
// target's own with -close_fd_mask.
const int reportFd = ::dup(2);

class Folder {
public:
    Folder() {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vrel_fuzz_XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) fail("cannot create a temporary folder under " + name);
        path_ = name;
        owner_ = ::getpid();
    }
    ~Folder() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = 0;
};

// What a child reports back: how it ended and its coverage counters.
struct ChildReport {
    std::atomic<int> state;  // 0 running, 1 returned, 2 called exit
    int status;
};

// The counters follow the report in the shared mapping.
std::uint8_t* sharedCounters(ChildReport* r) { return reinterpret_cast<std::uint8_t*>(r + 1); }

enum : int { kRunning = 0, kReturned = 1, kExited = 2 };

ChildReport* report = nullptr;
bool inChild = false;

std::size_t counterCount() {
    if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs == nullptr) return 0;
    return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

void sendCounters() {
    const std::size_t n = counterCount();
    if (n > 0) std::memcpy(sharedCounters(report), __start___sancov_cntrs, n);
}

}  // namespace

const std::string& folder() {
    static const Folder instance;
    return instance.path();
}

std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) fail("cannot write " + path);
    return path;
}

std::string writeText(const std::string& name, const std::string& text) {
    return writeInput(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string readText(const std::string& name) {
    std::ifstream in(folder() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void clearFolder() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

void fail(const std::string& message) {
    const std::string line = "==fuzz target== " + message + "\n";
    const int fd = reportFd >= 0 ? reportFd : 2;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    std::abort();
}

ChildOutcome runInChild(const std::function<void()>& reader) {
    const std::size_t counters = counterCount();
    static const std::size_t bytes = sizeof(ChildReport) + counters;
    if (report == nullptr) {
        void* shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) fail("cannot map the child's report");
        report = static_cast<ChildReport*>(shared);
    }
    report->state.store(kRunning);
    report->status = 0;

    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // Die with the fuzzer (e.g. when it gives up on a hang).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        inChild = true;
        reader();
        sendCounters();
        report->state.store(kReturned);
        ::_exit(0);
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) fail(std::string("waitpid failed: ") + std::strerror(errno));
    }
    const int state = report->state.load();
    const bool cleanExit = WIFEXITED(wstatus) && ((state == kReturned && WEXITSTATUS(wstatus) == 0) ||
                                                  (state == kExited && WEXITSTATUS(wstatus) == report->status));
    if (!cleanExit) {
        if (WIFSIGNALED(wstatus)) fail("the reader's child process died of signal " + std::to_string(WTERMSIG(wstatus)));
        fail("the reader's child process ended with status " + std::to_string(WEXITSTATUS(wstatus)) +
             " without returning or calling exit (see the report above)");
    }
    for (std::size_t i = 0; i < counters; ++i) {
        const std::uint8_t child = sharedCounters(report)[i];
        if (child > __start___sancov_cntrs[i]) __start___sancov_cntrs[i] = child;
    }
    ChildOutcome outcome;
    outcome.exited = state == kExited;
    outcome.status = report->status;
    return outcome;
}

}  // namespace vrel::fuzz

// Targets link with -Wl,--wrap=exit. In a child of runInChild, exit() from a
// reader is an outcome: it is reported to the parent and the child ends
// without running the fuzzer's exit handlers. Elsewhere exit() is unchanged
// (libFuzzer then reports a target that exits).
extern "C" void __wrap_exit(int status) {
    using namespace vrel::fuzz;
    if (inChild && report != nullptr) {
        sendCounters();
        report->status = status;
        report->state.store(kExited);
        ::_exit(status);
    }
    __real_exit(status);
}

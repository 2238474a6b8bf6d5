#include "platform/process/process.h"
#include "platform/board/device_driver.h"
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::string scratchFile() {
    std::string name = (std::filesystem::temp_directory_path() / "vrel_proc_XXXXXX").string();
    int fd = ::mkstemp(name.data());
    ::close(fd);
    return name;
}

TEST(Process, RunsARealProgramAndReturnsItsExitStatus) {
    vrel::process::SpawnRunner runner;
    EXPECT_EQ(runner.run({"/bin/true"}, std::nullopt).status, 0);
    EXPECT_EQ(runner.run({"/bin/false"}, std::nullopt).status, 1);
    // Arguments reach the program as they are: no shell splits or expands them.
    const std::string file = scratchFile();
    EXPECT_TRUE(runner.run({"/usr/bin/test", "-f", file}, std::nullopt).ok());
    EXPECT_EQ(runner.run({"/usr/bin/test", "-f", file + " ; true"}, std::nullopt).status, 1);
    EXPECT_EQ(runner.run({"/usr/bin/test", "-f", "$HOME"}, std::nullopt).status, 1);
    std::filesystem::remove(file);
}

TEST(Process, FeedsStandardInputFromABuffer) {
    const std::string file = scratchFile();
    vrel::process::SpawnRunner runner;
    const std::string text(200000, 'x');  // larger than a pipe buffer
    auto outcome = runner.run({"/usr/bin/tee", file}, text + "\nend\n");
    EXPECT_EQ(outcome.status, 0) << outcome.error;
    std::ifstream in(file);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, text + "\nend\n");
    std::filesystem::remove(file);
}

TEST(Process, AMissingProgramIsAFailureNotAStatus0) {
    vrel::process::SpawnRunner runner;
    auto outcome = runner.run({"/nonexistent/program"}, std::nullopt);
    EXPECT_LT(outcome.status, 0);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_LT(runner.run({}, std::nullopt).status, 0);
}

// A started program runs while the caller goes on; polling without waiting
// never blocks, and the outcome (exit status or signal) arrives once.
TEST(Process, StartedProgramsArePolledWithoutWaiting) {
    vrel::process::Started never = vrel::process::start({"/usr/bin/tail", "-f", "/dev/null"});
    ASSERT_TRUE(never.running());
    ASSERT_GT(never.pid, 0);
    EXPECT_FALSE(vrel::process::poll(never));
    EXPECT_FALSE(vrel::process::poll(never));
    ::kill(static_cast<pid_t>(never.pid), SIGTERM);
    EXPECT_TRUE(vrel::process::poll(never, true));
    EXPECT_EQ(never.done->status, -(128 + SIGTERM));
    EXPECT_TRUE(vrel::process::poll(never));  // stays done

    const std::string file = scratchFile();
    vrel::process::Started tee = vrel::process::start({"/usr/bin/tee", file}, std::string("secret\n"));
    EXPECT_TRUE(vrel::process::poll(tee, true));
    EXPECT_EQ(tee.done->status, 0);
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "secret\n");
    std::filesystem::remove(file);

    vrel::process::Started failing = vrel::process::start({"/bin/false"});
    EXPECT_TRUE(vrel::process::poll(failing, true));
    EXPECT_EQ(failing.done->status, 1);
    vrel::process::Started missing = vrel::process::start({"/nonexistent/program"});
    EXPECT_FALSE(missing.running());  // known at once
    EXPECT_LT(missing.done->status, 0);
}

// True once the process is gone or only a zombie waiting for its reaper.
bool gone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// A program killed while zip or gpg runs must not leave them writing on:
// the child ends with the parent that started it.
TEST(Process, AChildEndsWhenItsParentIsKilled) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(fds[0]);
        vrel::process::Started child = vrel::process::SpawnRunner().start({"/usr/bin/tail", "-f", "/dev/null"}, {});
        const long pid = child.pid;
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    long child = -1;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    ASSERT_GT(child, 0);
    EXPECT_FALSE(gone(child));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone(child) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone(child)) << "the child " << child << " outlived its parent";
    if (!gone(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
}

// zip and gpg get no descriptor of ours (the board's device, a serial port,
// a data file), whether or not it was opened close-on-exec.
TEST(Process, AChildInheritsOnlyItsStandardDescriptors) {
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(::dup2(inheritable, 200), 200);
    ::close(inheritable);
    vrel::process::SpawnRunner runner;
    EXPECT_EQ(runner.run({"/usr/bin/test", "-e", "/proc/self/fd/200"}, std::nullopt).status, 1);
    EXPECT_EQ(runner.run({"/usr/bin/test", "-e", "/proc/self/fd/0"}, std::string("input")).status, 0);
    EXPECT_EQ(runner.run({"/usr/bin/test", "-e", "/proc/self/fd/2"}, std::nullopt).status, 0);
    ::close(200);

    // The board's device is opened close-on-exec as well (any other way of
    // starting a program must not hand it on either); a plain file stands
    // in for the device here.
    const std::string file = scratchFile();
    vrel::board::DeviceDriver driver;
    std::FILE* device = driver.open(file);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(::fcntl(::fileno(device), F_GETFD) & FD_CLOEXEC, 0);
    driver.close(device);
    std::filesystem::remove(file);
}

// Input far larger than a pipe holds, for a program that reads it late or
// never: starting returns at once, and polling feeds the rest as the
// program reads. Run in a child process, so a start that blocks shows as a
// failure, not as a hung test.
TEST(Process, LargeInputNeverHoldsTheCaller) {
    const std::string big(4 << 20, 'x');
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setpgid(0, 0);  // a failing start leaves its program in this group, to be killed with it
        ::close(fds[0]);
        vrel::process::Started never = vrel::process::SpawnRunner().start({"/usr/bin/tail", "-f", "/dev/null"}, big);
        const bool returned = never.running() && !vrel::process::poll(never);
        if (::write(fds[1], returned ? "r" : "f", 1) != 1) ::_exit(3);
        vrel::process::end(never);
        ::_exit(0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char answer = 0;
    if (::poll(&p, 1, 60000) == 1) {
        EXPECT_EQ(::read(fds[0], &answer, 1), 1);
    }
    EXPECT_EQ(answer, 'r') << "start() did not return with its input unread";
    if (answer != 'r') ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);

    const std::string file = scratchFile();
    vrel::process::Started dd = vrel::process::start({"/usr/bin/dd", "of=" + file, "status=none"}, big + "end\n");
    EXPECT_TRUE(vrel::process::waitFor(dd, 120.0));
    ASSERT_TRUE(dd.done.has_value());
    EXPECT_EQ(dd.done->status, 0);
    std::ifstream in(file);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == big + "end\n");
    std::filesystem::remove(file);
}

// A bounded wait gives up on a program that never ends; ending it takes
// SIGTERM, or SIGKILL when it ignores that.
TEST(Process, BoundedWaitAndEnd) {
    vrel::process::Started never = vrel::process::start({"/usr/bin/tail", "-f", "/dev/null"});
    EXPECT_FALSE(vrel::process::waitFor(never, 0.05));
    EXPECT_TRUE(never.running());
    EXPECT_TRUE(vrel::process::end(never));
    EXPECT_EQ(never.done->status, -(128 + SIGTERM));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stubborn = ::fork();
    ASSERT_GE(stubborn, 0);
    if (stubborn == 0) {
        std::signal(SIGTERM, SIG_IGN);
        if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    vrel::process::Started s;
    s.pid = stubborn;
    EXPECT_TRUE(vrel::process::end(s, 0.05));
    EXPECT_EQ(s.done->status, -(128 + SIGKILL));
    EXPECT_TRUE(vrel::process::end(s));  // ended already: nothing more
}

TEST(Process, ATestCanReplaceTheRunner) {
    struct Recorder : vrel::process::Runner {
        std::vector<std::vector<std::string>> calls;
        vrel::process::Outcome run(const std::vector<std::string>& argv,
                                   const std::optional<std::string>&) override {
            calls.push_back(argv);
            return {0, ""};
        }
    } recorder;
    vrel::process::setRunner(&recorder);
    EXPECT_TRUE(vrel::process::run({"/sbin/poweroff"}).ok());
    // A started program reaches a recorder too, already done.
    vrel::process::Started s = vrel::process::start({"/usr/bin/zip", "-j"});
    EXPECT_TRUE(vrel::process::poll(s));
    vrel::process::setRunner(nullptr);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0][0], "/sbin/poweroff");
    EXPECT_EQ(recorder.calls[1][0], "/usr/bin/zip");
}

}  // namespace

#include "platform/process/process.h"
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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

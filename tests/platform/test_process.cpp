#include "platform/process/process.h"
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
    vrel::process::setRunner(nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0][0], "/sbin/poweroff");
}

}  // namespace

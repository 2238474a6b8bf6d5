// Power-off and the USB device: the programs run by absolute path with an
// argument vector, their statuses are checked, the mount number is
// range-checked; the default build only says what it would run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/system/power.h"
#include "platform/system/usb.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the process runner: it records each argument vector and answers with the next
// queued status, or 0 once the queue is empty.
class ScriptedRunner : public vrel::process::Runner {
public:
    vrel::process::Outcome run(const std::vector<std::string>& argv, const std::optional<std::string>&) override {
        calls.push_back(argv);
        vrel::process::Outcome out;
        out.status = statuses.empty() ? 0 : statuses.front();
        if (!statuses.empty()) statuses.erase(statuses.begin());
        return out;
    }
    std::vector<std::vector<std::string>> calls;
    std::vector<int> statuses;
};

class SystemPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed. The
        // new folder becomes the USB root that mount points are built under.
        std::string name = (fs::temp_directory_path() / "vrel_usb_XXXXXX").string();
        root_ = ::mkdtemp(name.data());
        ::setenv("VREL_USB_ROOT", root_.c_str(), 1);
        // Every program the code under test runs goes to the scripted runner until TearDown puts
        // the default back.
        vrel::process::setRunner(&runner_);
    }
    void TearDown() override {
        vrel::process::setRunner(nullptr);
        fs::remove_all(root_);
    }
    fs::path root_;
    ScriptedRunner runner_;
};

TEST_F(SystemPrograms, PowerOffRunsTheProgramAndReportsAFailure) {
    vrel::power::ProgramPower power;
    // The first call gets status 0 and succeeds; the second gets 1 and must report the failure on
    // standard error.
    runner_.statuses = {0, 1};
    EXPECT_TRUE(power.powerOff());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(power.powerOff());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/sbin/poweroff failed"), std::string::npos);
    ASSERT_EQ(runner_.calls.size(), 2u);
    EXPECT_EQ(runner_.calls[0], std::vector<std::string>{"/sbin/poweroff"});
}

TEST_F(SystemPrograms, MountNumberIsTakenOnlyInsideItsRange) {
    struct Case {
        int status;
        int number;
    };
    vrel::usb::ProgramUsb usb;
    testing::internal::CaptureStderr();
    // The mount program's exit status is the mount number: 1 to 99 are taken, while 0, 100, 255
    // and -1 all give number 0 and an empty mount point.
    for (const Case& c : std::vector<Case>{{0, 0}, {3, 3}, {1, 1}, {99, 99}, {100, 0}, {255, 0}, {-1, 0}}) {
        SCOPED_TRACE(c.status);
        runner_.statuses = {c.status};
        const vrel::usb::Mount m = usb.mount();
        EXPECT_EQ(m.number, c.number);
        EXPECT_EQ(m.mountPoint, c.number == 0 ? "" : (root_ / ("qyrflash" + std::to_string(c.number))).string());
        EXPECT_EQ(runner_.calls.back(), std::vector<std::string>{"/usr/local/bin/qyr_flash_mount"});
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(SystemPrograms, ReleaseSyncsThenUnmountsNormallyAndSucceedsOnlyWhenBothDid) {
    vrel::usb::ProgramUsb usb;
    vrel::usb::Mount m{3, vrel::usb::mountPoint(3)};
    testing::internal::CaptureStderr();
    // Release runs sync and then umount every time, and succeeds only when both statuses are 0; a
    // failed sync still goes on to unmount.
    for (const auto& [statuses, ok] : std::vector<std::pair<std::vector<int>, bool>>{
             {{0, 0}, true}, {{0, 32}, false}, {{1, 0}, false}}) {
        runner_.calls.clear();
        runner_.statuses = statuses;
        EXPECT_EQ(usb.release(m), ok);
        ASSERT_EQ(runner_.calls.size(), 2u);
        EXPECT_EQ(runner_.calls[0], std::vector<std::string>{"/bin/sync"});
        EXPECT_EQ(runner_.calls[1], (std::vector<std::string>{"/bin/umount", m.mountPoint}));  // no lazy -l
    }
    testing::internal::GetCapturedStderr();
    runner_.calls.clear();
    // A default Mount counts as nothing mounted, so release returns false without running any
    // program.
    EXPECT_FALSE(usb.release(vrel::usb::Mount{}));  // nothing mounted: nothing run
    EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(SystemPrograms, DefaultBuildRunsNothingAndTheStickIsAFolder) {
    vrel::power::DryRunPower power;
    vrel::usb::DryRunUsb usb;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(power.powerOff());
    EXPECT_FALSE(usb.mount().mounted());  // no folder: no stick
    // The dry-run USB takes an existing folder under the USB root as the stick, so mount reports
    // number 1 once the folder exists.
    fs::create_directory(root_ / "qyrflash1");
    const vrel::usb::Mount m = usb.mount();
    EXPECT_TRUE(usb.release(m));
    // Nothing is run: each action only prints what it would run, including the first mount attempt
    // that found no folder.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "would run: /sbin/poweroff\nwould run: /usr/local/bin/qyr_flash_mount\n"
              "would run: /usr/local/bin/qyr_flash_mount\nwould run: /bin/sync\nwould run: /bin/umount " +
                  (root_ / "qyrflash1").string() + "\n");
    EXPECT_EQ(m.number, 1);
    EXPECT_TRUE(runner_.calls.empty());
    // A link named like the mount point is not taken for the stick.
    fs::remove(root_ / "qyrflash1");
    // A symbolic link with the mount point's name is refused as a stick even though it points at a
    // folder.
    fs::create_directory_symlink("/", root_ / "qyrflash1");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(usb.mount().mounted());
    testing::internal::GetCapturedStdout();
}

}  // namespace

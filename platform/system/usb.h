// The USB memory device of the file transfer: mounting it at a numbered mount
// point and releasing it again. The instrument build runs the platform's
// mount program and umount; every other build only says what it would run,
// and its "device" is the folder <VREL_USB_ROOT>/qyrflash1 when that exists.
// Tests install a recording stand-in.
#pragma once

#include <string>
#include <vector>

namespace vrel::usb {

// Absolute paths of the programs used.
inline const char* const kMountProgram = "/usr/local/bin/qyr_flash_mount";
inline const char* const kSyncProgram = "/bin/sync";
inline const char* const kUnmountProgram = "/bin/umount";

// Mount numbers that name a mount point; the mount program's exit status is
// taken as one only inside this range.
inline constexpr int kFirstMountNumber = 1;
inline constexpr int kLastMountNumber = 99;

// The mount point numbered n: <usb root>/qyrflash<n>.
std::string mountPoint(int number);

struct Mount {
    int number = 0;          // 0: nothing mounted
    std::string mountPoint;  // empty when nothing is mounted
    bool mounted() const { return number != 0; }
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Mounts the inserted device; number 0 when none was mounted.
    virtual Mount mount() = 0;
    // Writes out what is cached for the device and unmounts it (not lazily).
    // True only when both succeeded, so the device may be removed.
    virtual bool release(const Mount& mount) = 0;
};

// The device handling in use: the build's own unless a test installed another.
UsbDevice& current();
// Installs a replacement (tests); null restores the build's own.
void set(UsbDevice* replacement);

// Runs the mount program, sync and umount through platform/process (no
// shell); statuses are checked and the mount number range-checked.
class ProgramUsb final : public UsbDevice {
public:
    Mount mount() override;
    bool release(const Mount& mount) override;
};

// Prints "would run: " and each command line; the device is the folder
// mountPoint(1) when it exists as a folder (not a link).
class DryRunUsb final : public UsbDevice {
public:
    Mount mount() override;
    bool release(const Mount& mount) override;
};

// Records the calls and gives the configured answers (tests).
class RecordingUsb final : public UsbDevice {
public:
    Mount mount() override {
        log.push_back("mount");
        Mount m;
        m.number = number;
        if (number != 0) m.mountPoint = mountPoint(number);
        return m;
    }
    bool release(const Mount& m) override {
        log.push_back("release " + m.mountPoint);
        return releaseResult;
    }
    int number = 0;
    bool releaseResult = true;
    std::vector<std::string> log;
};

// The build's own device handling (DryRunUsb, or ProgramUsb in the instrument build).
UsbDevice& systemUsb();

}  // namespace vrel::usb

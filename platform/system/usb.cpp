/*
 * Mounts and releases the transfer's USB device, either by running the mount program, sync and
 * umount through process::run (ProgramUsb) or by printing what would run and using an existing
 * folder as the device (DryRunUsb). current() returns a test's replacement when set() installed
 * one, otherwise systemUsb(), which this file defines as the dry run unless VREL_TARGET_SYSTEM is
 * defined. A Mount returned by mount() is meant to be handed back to release(), which refuses one
 * numbered 0.
 */
#include "platform/system/usb.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace vrel::usb {
namespace {

// Not owned: what set() installed must outlive every use through current().
UsbDevice* g_replacement = nullptr;

// Reports a failure on standard error with the program, its status and any error text; argv[0] is
// read only on that path.
bool runChecked(const std::vector<std::string>& argv) {
    const process::Outcome outcome = process::run(argv);
    if (outcome.ok()) return true;
    std::cerr << argv[0] << " failed (status " << outcome.status << ")"
              << (outcome.error.empty() ? "" : ": " + outcome.error) << std::endl;
    return false;
}

}  // namespace

// Trailing slashes are dropped before the name is appended, so a root of "/mnt/usb/" and number 3
// give "/mnt/usb/qyrflash3".
std::string mountPoint(int number) {
    std::string root = paths::usbRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/qyrflash" + std::to_string(number);
}

UsbDevice& current() { return g_replacement != nullptr ? *g_replacement : systemUsb(); }

void set(UsbDevice* replacement) { g_replacement = replacement; }

Mount ProgramUsb::mount() {
    // The exit status carries the mount number: negative means the program could not run, 0 means
    // no device, 1 to 99 name the mount point (status 3 gives mountPoint(3)), anything else is
    // logged and ignored.
    const process::Outcome outcome = process::run({kMountProgram});
    Mount m;
    if (outcome.status < 0) {
        std::cerr << kMountProgram << " could not run" << (outcome.error.empty() ? "" : ": " + outcome.error)
                  << std::endl;
        return m;
    }
    if (outcome.status == 0) return m;  // no device
    if (outcome.status < kFirstMountNumber || outcome.status > kLastMountNumber) {
        std::cerr << kMountProgram << " gave mount number " << outcome.status << ", outside "
                  << kFirstMountNumber << " to " << kLastMountNumber << "; nothing is used." << std::endl;
        return m;
    }
    m.number = outcome.status;
    m.mountPoint = mountPoint(m.number);
    return m;
}

bool ProgramUsb::release(const Mount& m) {
    if (!m.mounted()) return false;
    // Both steps always run, so umount is tried even when sync fails; the result needs both to
    // succeed.
    const bool synced = runChecked({kSyncProgram});
    const bool unmounted = runChecked({kUnmountProgram, m.mountPoint});
    return synced && unmounted;
}

Mount DryRunUsb::mount() {
    std::cout << "would run: " << kMountProgram << std::endl;
    Mount m;
    // symlink_status keeps a link to a folder from counting as the device; on an error the status
    // is not a folder, so nothing is mounted.
    const std::string folder = mountPoint(kFirstMountNumber);
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
        m.number = kFirstMountNumber;
        m.mountPoint = folder;
    }
    return m;
}

// Reports success for any mounted Mount without running anything.
bool DryRunUsb::release(const Mount& m) {
    if (!m.mounted()) return false;
    std::cout << "would run: " << kSyncProgram << std::endl;
    std::cout << "would run: " << kUnmountProgram << " " << m.mountPoint << std::endl;
    return true;
}

#ifndef VREL_TARGET_SYSTEM
UsbDevice& systemUsb() {
    static DryRunUsb dryRun;
    return dryRun;
}
#endif

}  // namespace vrel::usb

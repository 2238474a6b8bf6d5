#include "platform/paths/paths.h"

#include <cstdlib>
#include <filesystem>

namespace vrel::paths {
namespace {

std::string fromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string dataRoot() { return fromEnv("VREL_DATA_ROOT", "/home/qyr/data"); }

std::string homeDir() {
    std::filesystem::path root(dataRoot());
    while (!root.empty() && !root.has_filename()) root = root.parent_path();  // trailing slashes
    std::string parent = root.parent_path().string();
    return parent.empty() ? std::string("/") : parent;
}

std::string imageDir() { return fromEnv("VREL_IMG_DIR", "/usr/vrel/img/"); }

std::string usbRoot() { return fromEnv("VREL_USB_ROOT", "/mnt"); }

std::string serialPort(int index) {
    return index == 0 ? fromEnv("VREL_SERIAL0", "/dev/ttyS0") : fromEnv("VREL_SERIAL1", "/dev/ttyS1");
}

std::string dm7520Device() { return fromEnv("VREL_DM7520", "/dev/rtd-dm7520-0"); }

}  // namespace vrel::paths

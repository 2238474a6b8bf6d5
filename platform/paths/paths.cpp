/*
 * Resolves the instrument's fixed locations. Each one is read from its own environment variable
 * and falls back to a built-in default when that variable is unset or empty. The home directory
 * and the redirected picture paths are derived from those results.
 */
#include "platform/paths/paths.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vrel::paths {
namespace {

std::string fromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so VREL_DATA_ROOT="" yields the default.
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string dataRoot() { return fromEnv("VREL_DATA_ROOT", "/home/qyr/data"); }

std::string homeDir() {
    // Trailing slashes are stripped first, so "/a/b/" gives the parent "/a" and not "/a/b".
    std::filesystem::path root(dataRoot());
    while (!root.empty() && !root.has_filename()) root = root.parent_path();  // trailing slashes
    std::string parent = root.parent_path().string();
    // A relative single-component root such as "data" has an empty parent; "/" is returned for it.
    return parent.empty() ? std::string("/") : parent;
}

std::string imageDir() { return fromEnv("VREL_IMG_DIR", "/usr/vrel/img/"); }

std::string redirectImagePath(const std::string& path) {
    static constexpr std::string_view kFixed = "/usr/vrel/img/";
    // For example, with VREL_IMG_DIR="/tmp/img", "/usr/vrel/img/a.png" becomes "/tmp/img/a.png".
    if (path.compare(0, kFixed.size(), kFixed) != 0) return path;
    std::string dir = imageDir();
    if (dir.empty()) return path;
    if (dir.back() != '/') dir += '/';
    // Leading slashes of the remainder are dropped so the join never doubles them.
    std::string rest = path.substr(kFixed.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return dir + rest;
}

std::string usbRoot() { return fromEnv("VREL_USB_ROOT", "/mnt"); }

std::string serialPort(int index) {
    return index == 0 ? fromEnv("VREL_SERIAL0", "/dev/ttyS0") : fromEnv("VREL_SERIAL1", "/dev/ttyS1");
}

std::string dm7520Device() { return fromEnv("VREL_DM7520", "/dev/rtd-dm7520-0"); }

}  // namespace vrel::paths

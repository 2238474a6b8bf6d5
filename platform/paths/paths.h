// Fixed locations of the instrument, each redirectable by one environment
// variable so tests and the demo run inside a temporary directory.
#pragma once

#include <string>

namespace vrel::paths {

std::string dataRoot();      // VREL_DATA_ROOT, default "/home/qyr/data"
std::string homeDir();       // parent of the data root, default "/home/qyr"
std::string imageDir();      // VREL_IMG_DIR, default "/usr/vrel/img/"
// A picture path as configuration files write it: one inside the instrument's
// fixed picture folder "/usr/vrel/img/" is taken from imageDir() instead;
// any other path is returned unchanged.
std::string redirectImagePath(const std::string& path);
std::string usbRoot();       // VREL_USB_ROOT, default "/mnt" (mount points "qyrflash%i" below it)
std::string serialPort(int index);  // VREL_SERIAL0 / VREL_SERIAL1, default "/dev/ttyS0", "/dev/ttyS1"
std::string dm7520Device();  // VREL_DM7520, default "/dev/rtd-dm7520-0"

}  // namespace vrel::paths

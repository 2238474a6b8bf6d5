// The instrument build: the transfer mounts and releases the real device.
#include "platform/system/usb.h"

namespace vrel::usb {

UsbDevice& systemUsb() {
    static ProgramUsb program;
    return program;
}

}  // namespace vrel::usb

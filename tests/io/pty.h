// Pseudo-terminal pairs for the serial-port tests: the program opens `port`,
// the test plays the external device on `device`.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace vrel::test {

struct Pty {
    int device = -1;   // the external device's end
    std::string port;  // the end the program opens
};

inline Pty openPty() {
    Pty pty;
    pty.device = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.device < 0 || ::grantpt(pty.device) != 0 || ::unlockpt(pty.device) != 0) return pty;
    char name[128];
    if (::ptsname_r(pty.device, name, sizeof name) == 0) pty.port = name;
    return pty;
}

// The line settings the port has now, as another opener sees them.
inline termios portSettings(const std::string& port) {
    termios tio{};
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::tcgetattr(fd, &tio);
        ::close(fd);
    }
    return tio;
}

}  // namespace vrel::test

/*
 * Opens the secret file without following a symbolic link, refuses anything but a regular file,
 * sets a file that others can access to mode 0600, and returns its first line. Each failure closes
 * the descriptor and puts the path in fault.
 */
#include "core/secretfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vrel {

SecretLine readSecretFirstLine(const std::string& path) {
    SecretLine result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        result.fault = "Can't open " + path + ": " + std::strerror(errno);
        return result;
    }
    struct stat st{};
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.fault = path + " is not a regular file";
        ::close(fd);
        return result;
    }
    if ((st.st_mode & 077) != 0) {
        // A secret readable by others: keep it to its owner from now on.
        if (::fchmod(fd, 0600) != 0) {
            result.fault = path + " is readable by others and its mode cannot be set to 0600";
            ::close(fd);
            return result;
        }
        std::cerr << path << " was readable by others; its mode is now 0600." << std::endl;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Reading stops once more than 4096 bytes are held, so the text may hold up to 4608 bytes
        // before it is cut at the first line end.
        if (text.size() > 4096) break;
    }
    ::close(fd);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.erase(end);
    result.ok = true;
    result.line = std::move(text);
    return result;
}

}  // namespace vrel

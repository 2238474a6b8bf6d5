#include "core/filewrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vrel {

bool readWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
    return !in.bad();
}

bool writeFileIfChanged(const std::string& path, const std::string& text) {
    std::string old;
    if (readWholeFile(path, old) && old == text) return true;

    const std::string tmp = path + ".tmpXXXXXX";
    std::string name = tmp;
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        std::cerr << "Can't write " << path << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    // Keep the old file's permissions; a new file gets the usual 0644.
    struct stat st{};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);

    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false; else done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(name.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::cerr << "Can't write " << path << ": " << std::strerror(errno) << std::endl;
        ::unlink(name.c_str());
    }
    return ok;
}

}  // namespace vrel

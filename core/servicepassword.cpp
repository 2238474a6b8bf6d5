#include "core/servicepassword.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

namespace vrel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSha512Hash(const std::string& text) {
    if (text.rfind("$6$", 0) != 0) return false;
    for (char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return text.size() > 4;
}

// Compares without stopping at the first difference.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

ServicePassword::ServicePassword(const std::string& dir) {
    const std::string path = dir + "/" + kFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No password is built into the program: without its setting the
        // service mode stays locked.
        std::cerr << "Can't open " << path << ": " << std::strerror(errno) << "; service mode is locked."
                  << std::endl;
        return;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::cerr << path << " is not a regular file; service mode is locked." << std::endl;
        ::close(fd);
        return;
    }
    if ((st.st_mode & 077) != 0) {
        // Keep the hash to its owner from now on.
        if (::fchmod(fd, 0600) != 0) {
            std::cerr << path << " is readable by others and its mode cannot be set to 0600; service mode is locked."
                      << std::endl;
            ::close(fd);
            return;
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
        if (text.size() > 4096) break;
    }
    ::close(fd);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.erase(end);
    if (!isSha512Hash(text)) {
        std::cerr << path << " holds no SHA-512 password hash; service mode is locked." << std::endl;
        return;
    }
    hash_ = text;
}

std::string ServicePassword::firstWord(const std::string& entry) {
    const std::string text = entry.substr(0, kMaxEntry);
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !isBlank(text[end])) ++end;
    return text.substr(begin, end - begin);
}

bool ServicePassword::matches(const std::string& word, const std::string& hash) {
    if (word.empty() || !isSha512Hash(hash)) return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_r(word.c_str(), hash.c_str(), data.get());
    const bool ok = out != nullptr && out[0] != '*' && sameText(out, hash);
    std::memset(data.get(), 0, sizeof(crypt_data));  // no copy of the word is left behind
    return ok;
}

bool ServicePassword::accepts(const std::string& entry) const { return matches(firstWord(entry), hash_); }

std::string ServicePassword::hash(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (::crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_r(password.c_str(), salt, data.get());
    std::string result = (out != nullptr && out[0] != '*') ? std::string(out) : std::string();
    std::memset(data.get(), 0, sizeof(crypt_data));
    return result;
}

}  // namespace vrel

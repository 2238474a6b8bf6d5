/*
 * Loads the service password hash through readSecretFirstLine and checks entries against it with
 * crypt_r; hash() makes new stored values with a fresh salt. Any fault leaves the stored hash
 * empty, and matches() then refuses every entry before crypt runs.
 */
#include "core/servicepassword.h"

#include "core/secretfile.h"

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

// Takes text that begins with $6$, is longer than four characters and holds no space, control
// character or DEL; "$6$x" has length 4 and is refused.
bool isSha512Hash(const std::string& text) {
    if (text.rfind("$6$", 0) != 0) return false;
    for (char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return text.size() > 4;
}

// Compares without stopping at the first difference.
bool sameText(const std::string& a, const std::string& b) {
    // Texts of different lengths return at once; equal lengths OR every byte's XOR into diff, so
    // the loop's time depends only on the length.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

ServicePassword::ServicePassword(const std::string& dir) {
    const std::string path = dir + "/" + kFileName;
    // No password is built into the program: without its setting the
    // service mode stays locked.
    const SecretLine secret = readSecretFirstLine(path);
    if (!secret.ok) {
        std::cerr << secret.fault << "; service mode is locked." << std::endl;
        return;
    }
    if (!isSha512Hash(secret.line)) {
        std::cerr << path << " holds no SHA-512 password hash; service mode is locked." << std::endl;
        return;
    }
    hash_ = secret.line;
}

std::string ServicePassword::firstWord(const std::string& entry) {
    // Only the first kMaxEntry characters are searched; an entry of only blanks gives an empty
    // word, which matches() refuses.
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
    // crypt_r rebuilds the hash from the stored hash's own salt, and a result beginning with '*'
    // is crypt's failure mark, so only an exact rebuild counts.
    const bool ok = out != nullptr && out[0] != '*' && sameText(out, hash);
    std::memset(data.get(), 0, sizeof(crypt_data));  // no copy of the word is left behind
    return ok;
}

bool ServicePassword::accepts(const std::string& entry) const { return matches(firstWord(entry), hash_); }

std::string ServicePassword::hash(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A zero count lets crypt_gensalt_rn choose its default rounds, and a null random source makes
    // it draw its own salt bytes.
    if (::crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_r(password.c_str(), salt, data.get());
    std::string result = (out != nullptr && out[0] != '*') ? std::string(out) : std::string();
    std::memset(data.get(), 0, sizeof(crypt_data));
    return result;
}

}  // namespace vrel

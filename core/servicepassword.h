// The service-mode password: a setting kept as a salted SHA-512 crypt(3)
// hash in a file of its own in the configuration folder (mode 0600; not an
// .ini file, so it never goes into a data file's configuration snapshot).
// The password itself is never stored, printed or logged.
#pragma once

#include <string>

namespace vrel {

class ServicePassword {
public:
    // Name of the hash file in the configuration folder.
    static constexpr const char* kFileName = "service.passwd";
    // The entry field's text is read up to this many characters.
    static constexpr std::size_t kMaxEntry = 100;

    // Reads dir/service.passwd: its first line is the hash. A missing file,
    // a file that is not a regular file, cannot be kept to its owner, or
    // holds no SHA-512 hash is reported, and then no password is accepted.
    explicit ServicePassword(const std::string& dir);

    // The operator's entry: its first word (leading blanks skipped, ending at
    // the first blank) of the first kMaxEntry characters, compared through
    // crypt with the stored hash. Letter case counts.
    bool accepts(const std::string& entry) const;

    // True when a hash was read.
    bool usable() const { return !hash_.empty(); }

    // The first word of an entry, as accepts() takes it.
    static std::string firstWord(const std::string& entry);
    // True when crypt(word, hash) gives the hash again.
    static bool matches(const std::string& word, const std::string& hash);
    // A new SHA-512 crypt hash of a password with a fresh random salt; empty
    // when no salt could be made.
    static std::string hash(const std::string& password);

private:
    std::string hash_;
};

}  // namespace vrel

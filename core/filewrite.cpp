/*
 * Rewrites a file only when its text changes: writeFileIfChanged first clears leftovers of an
 * interrupted rewrite with removeStaleTemporaries, compares the current contents read by
 * readWholeFile, then writes the new text to an mkstemp file beside the target and renames it over
 * the old one. Both functions build the temporary name from the same mark and letter count, so the
 * cleanup finds exactly the names a rewrite creates.
 */
#include "core/filewrite.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vrel {
namespace {

// A rewrite's temporary file: the file's own name, this mark and the
// letters that mkstemp fills in.
constexpr const char* kTemporaryMark = ".tmp";
// mkstemp needs its template to end in six X's, so "rates.txt" gets a temporary such as
// "rates.txt.tmpAb12Cd".
constexpr std::size_t kTemporaryLetters = 6;

}  // namespace

bool readWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
    // Only a bad stream counts as failure, so an empty file gives true and empty text.
    return !in.bad();
}

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string prefix = file.filename().string() + kTemporaryMark;
    if (file.filename().empty()) return;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // For "rates.txt" the prefix "rates.txt.tmp" has 13 characters, so only 19-character names
        // starting with it are considered.
        if (name.size() != prefix.size() + kTemporaryLetters || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool ours = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            ours = ours && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        std::error_code statError;
        // symlink_status keeps links and directories with a matching name from being removed; a
        // stat error also skips the entry.
        if (!ours || !fs::is_regular_file(it->symlink_status(statError))) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError))
            std::cerr << "Removed " << it->path().string() << ", left by an interrupted rewrite." << std::endl;
    }
}

bool writeFileIfChanged(const std::string& path, const std::string& text) {
    removeStaleTemporaries(path);
    std::string old;
    // Equal text leaves the file untouched; a file that cannot be read falls through and is
    // created.
    if (readWholeFile(path, old) && old == text) return true;

    const std::string tmp = path + kTemporaryMark + std::string(kTemporaryLetters, 'X');
    std::string name = tmp;
    // mkstemp fills in the X's of name and creates the file with mode 0600, hence the fchmod
    // below.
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
        // A write cut by a signal is retried; a zero-byte write counts as failure, so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false; else done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    // The rename comes only after fsync and close succeed, and the temporary lies in the same
    // folder, so the target holds either its old text or all of the new.
    if (ok && std::rename(name.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::cerr << "Can't write " << path << ": " << std::strerror(errno) << std::endl;
        ::unlink(name.c_str());
    }
    return ok;
}

}  // namespace vrel

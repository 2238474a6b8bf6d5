// Helpers of the data-file tests: a scratch folder, file reading and
// writing, the real zip and gpg run by argument vector.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace dftest {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        std::string name = (fs::temp_directory_path() / "vrel_datafiles_XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const {
        fs::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Names in a folder, sorted, "." and ".." left out.
inline std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Extracts a zip into a fresh folder and returns the folder.
inline std::string unzipInto(const std::string& zip, const std::string& dir) {
    fs::create_directories(dir);
    const auto out = vrel::process::run({"/usr/bin/unzip", "-o", "-qq", zip, "-d", dir});
    EXPECT_TRUE(out.ok()) << "unzip " << zip << ": " << out.status << " " << out.error;
    return dir;
}

// Decrypts an ASCII-armoured text with a private gpg home folder.
inline std::string decrypt(const std::string& armoured, const std::string& passphrase, const std::string& home,
                           const std::string& scratchDir) {
    const std::string in = scratchDir + "/decrypt_in.asc";
    const std::string out = scratchDir + "/decrypt_out.txt";
    writeFile(in, armoured);
    const auto result =
        vrel::process::run({"/usr/bin/gpg", "--homedir", home, "--no-tty", "--batch", "--yes", "--pinentry-mode",
                            "loopback", "--passphrase-fd", "0", "--output", out, "--decrypt", in},
                           passphrase + "\n");
    if (!result.ok()) return "<gpg failed " + std::to_string(result.status) + ">";
    return readFile(out);
}

// A private gpg home folder; its agent is stopped at the end.
class GpgHome {
public:
    explicit GpgHome(const std::string& parent) : path_(parent + "/gnupg") {
        fs::create_directories(path_);
        fs::permissions(path_, fs::perms::owner_all);
    }
    ~GpgHome() { vrel::process::run({"/usr/bin/gpgconf", "--homedir", path_, "--kill", "gpg-agent"}); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace dftest

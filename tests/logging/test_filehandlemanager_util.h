// Helpers of the data-file tests: a scratch folder, file reading and
// writing, the real zip and gpg run by argument vector.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"

namespace dftest {

namespace fs = std::filesystem;

// Every setting given, so a test sees only the messages it provokes.
inline std::string settingsText(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> s{{"TIME_STAMP_FORMAT", "0"}, {"NEW_FILE_INTERVAL", "60"},
                                         {"PRINT_ALL_PARAMS", "N"},  {"DELIMITER", "0"},
                                         {"SAVE_SPECTRA", "N"},      {"SAVE_SPECTRA_N_FITS", "1"},
                                         {"SAVE_INI_FILES", "Y"},    {"ENCRYPT_INI_FILES", "N"},
                                         {"ERASE_OLD_FILES", "N"},   {"MIN_DISK_SPACE", "10"}};
    for (const auto& [k, v] : changes) s[k] = v;
    std::string text;
    for (const auto& [k, v] : s) text += k + "\t" + v + "\n";
    return text;
}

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

// A stand-in zip that does what zip 3.0 does, in its order, with the real
// zip making the content: it writes a temporary "zi" file beside the zip it
// reads (or writes, when there is none), then, when it writes in place,
// removes the old zip, renames the temporary to the zip it writes, and with
// -jm removes the file. At the stage baked in, for the mode ("-j" or "-jm")
// and a file matching the shell pattern, it kills the program that ran it,
// and itself.
inline std::string standInZip(const std::string& dir, const std::string& when, const std::string& stage,
                              const std::string& files = "*") {
    const std::string path = dir + "/zip-" + when + "-" + stage;
    writeFile(path,
              "#!/bin/sh\n"
              "halt() { if [ \"$1\" = \"" + stage + "\" ] && [ \"$mode\" = \"" + when + "\" ] && [ $ours = 1 ]; then\n"
              "  kill -KILL $PPID; kill -KILL $$; fi; }\n"
              "mode=$1\n"
              "if [ \"$3\" = \"--out\" ]; then zip=$2; out=$4; file=$5; else zip=$2; out=$2; file=$3; fi\n"
              "case \"$file\" in " + files + ") ours=1;; *) ours=0;; esac\n"
              "work=$(mktemp -d) || exit 15\n"
              "if [ -f \"$zip\" ]; then cp \"$zip\" \"$work/z.zip\"; fi\n"
              "/usr/bin/zip -qj \"$work/z.zip\" \"$file\" || { rm -rf \"$work\"; exit 15; }\n"
              "tmp=$(mktemp \"$(dirname \"$zip\")/ziXXXXXX\") || exit 15\n"
              "cat \"$work/z.zip\" > \"$tmp\"; rm -rf \"$work\"\n"
              "halt afterTemp\n"
              "if [ \"$out\" = \"$zip\" ] && [ -f \"$zip\" ]; then rm -f \"$zip\"; halt afterUnlink; fi\n"
              "mv \"$tmp\" \"$out\"\n"
              "halt afterRename\n"
              "if [ \"$mode\" = \"-jm\" ]; then rm -f \"$file\"; halt afterRemove; fi\n"
              "exit 0\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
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

// A runner whose started programs (zip, unzip, gpg) wait at a gate until
// release(): a program as slow as the test wants, with no clock involved.
// A program waited for on the caller's thread (run()) is recorded in
// `waited` and runs at once.
struct HeldRunner : vrel::process::Runner {
    int gate[2] = {-1, -1};
    std::vector<std::vector<std::string>> starts;
    std::vector<std::vector<std::string>> waited;
    HeldRunner() { EXPECT_EQ(::pipe(gate), 0); }
    ~HeldRunner() override {
        release();
        ::close(gate[0]);
    }
    HeldRunner(const HeldRunner&) = delete;
    HeldRunner& operator=(const HeldRunner&) = delete;
    void release() {
        if (gate[1] >= 0) ::close(gate[1]);
        gate[1] = -1;
    }
    vrel::process::Outcome run(const std::vector<std::string>& argv,
                               const std::optional<std::string>& input) override {
        waited.push_back(argv);
        return vrel::process::SpawnRunner().run(argv, input);
    }
    vrel::process::Started start(const std::vector<std::string>& argv, const std::optional<std::string>&) override {
        starts.push_back(argv);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        vrel::process::Started s;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (gate[1] >= 0) ::close(gate[1]);
            char c = 0;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        s.pid = pid;
        return s;
    }
};

// Puts the real runner back when a test ends, however it ends.
struct RealRunnerAtEnd {
    RealRunnerAtEnd() = default;
    RealRunnerAtEnd(const RealRunnerAtEnd&) = delete;
    RealRunnerAtEnd& operator=(const RealRunnerAtEnd&) = delete;
    ~RealRunnerAtEnd() { vrel::process::setRunner(nullptr); }
};

}  // namespace dftest

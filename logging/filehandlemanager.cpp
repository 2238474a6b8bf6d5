#include "logging/filehandlemanager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "core/secretfile.h"
#include "core/vrelutils.h"
#include "platform/process/process.h"
#include "platform/system/clock.h"

namespace fs = std::filesystem;

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Integer settings: key, field, accepted range.
struct IntSetting {
    const char* key;
    std::int32_t FileHandleManager::*field;
    int low;
    int high;
};
// Yes/no settings: key, field.
struct BoolSetting {
    const char* key;
    bool FileHandleManager::*field;
};

const IntSetting kIntSettings[] = {
    {"TIME_STAMP_FORMAT", &FileHandleManager::TIME_STAMP_FORMAT, 0, 5},
    {"NEW_FILE_INTERVAL", &FileHandleManager::NEW_FILE_INTERVAL, 1, 525600},  // up to a year of minutes
    {"DELIMITER", &FileHandleManager::DELIMITER, INT_MIN, INT_MAX},
    {"SAVE_SPECTRA_N_FITS", &FileHandleManager::SAVE_SPECTRA_N_FITS, 1, INT_MAX},
    {"OUTPUT_DATA_N_FITS", &FileHandleManager::OUTPUT_DATA_N_FITS, INT_MIN, INT_MAX},
    // A threshold below 0 is read as written: no day folder is ever removed.
    {"MIN_DISK_SPACE", &FileHandleManager::MIN_DISK_SPACE, INT_MIN, 100},
};
const BoolSetting kBoolSettings[] = {
    {"PRINT_ALL_PARAMS", &FileHandleManager::PRINT_ALL_PARAMS},
    {"SAVE_SPECTRA", &FileHandleManager::SAVE_SPECTRA},
    {"SAVE_INI_FILES", &FileHandleManager::SAVE_INI_FILES},
    {"ENCRYPT_INI_FILES", &FileHandleManager::ENCRYPT_INI_FILES},
    {"ERASE_OLD_FILES", &FileHandleManager::ERASE_OLD_FILES},
};

bool isDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the whole of one open file to another; false on a read or write error.
bool copyFd(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, buf, static_cast<std::size_t>(n))) return false;
    }
}

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

// A private temporary file (mkstemp: mode 0600) in the folder.
std::string makePrivateTempFile(const std::string& dir, const char* stem) {
    std::string name = dir + "/" + stem + "XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        std::cerr << "Can't make a temporary file in " << dir << ": " << std::strerror(errno) << std::endl;
        return std::string();
    }
    ::close(fd);
    return name;
}

// Names of our temporaries: the encrypted snapshots in the data root (and
// plain ones that earlier versions wrote there), zip's own ("zi" and six
// characters) beside the zip it reads or writes, the rewrite of a batch file
// (its name, ".tmp" and six characters), and our work folders in the archive
// folder.
constexpr const char* kSnapshotStem = ".vrel_snapshot_";
constexpr const char* kEncryptedSnapshotStem = ".vrel_snapshot_asc_";
constexpr const char* kWorkStem = ".vrel_work_";

bool hasStemAndSix(const std::string& name, const std::string& stem) {
    return name.size() == stem.size() + 6 && name.compare(0, stem.size(), stem) == 0;
}

bool isZipTemporary(const std::string& name) { return hasStemAndSix(name, "zi"); }

bool isRewriteTemporary(const std::string& name) {
    const auto at = name.rfind(".txt.tmp");
    return at != std::string::npos && at > 0 && name.size() == at + 8 + 6;
}

// lstat: a regular file (never a link), with its size.
bool regularFile(const std::string& path, off_t* size = nullptr, mode_t* mode = nullptr) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = st.st_size;
    if (mode != nullptr) *mode = st.st_mode;
    return true;
}

// lstat: a folder, not a link to one.
bool realFolder(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a file's or a folder's content (a folder's: its entries) to disk.
bool syncToDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return ok;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The text of a file, or its first `limit` characters; empty when it cannot
// be read.
std::string readText(const std::string& path, std::size_t limit = std::string::npos) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[65536];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool readAt(int fd, off_t at, unsigned char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buf + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The snapshot of one close; its encrypted file is removed when the close's
// archiving ends, whichever way it ends.
struct FileHandleManager::Snapshot {
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (!encryptedFile.empty()) ::unlink(encryptedFile.c_str());
    }
    bool wanted = false;     // the settings ask for a snapshot
    bool made = false;       // the plain text could be read
    bool encrypted = false;  // it goes in encrypted
    std::string text;        // the plain text, never written to disk when encrypted
    std::string encryptedFile;
    bool encryptedOk = false;  // gpg made the encrypted file
    // The data files still waiting for the encrypted snapshot to be appended.
    std::set<std::string> awaiting;
};

struct FileHandleManager::WorkFolder {
    WorkFolder() = default;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }
    // Makes the folder (mode 0700) in `dir` (made first when missing), once.
    bool make(const std::string& dir) {
        if (!path.empty()) return true;
        if (::mkdir(dir.c_str(), 0755) == 0) ::chmod(dir.c_str(), 0755);
        std::string name = dir + "/" + kWorkStem + "XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::cerr << "Can't make a work folder in " << dir << ": " << std::strerror(errno) << std::endl;
            return false;
        }
        path = name;
        return true;
    }
    void remove() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) std::cerr << "Can't remove " << path << ": " << ec.message() << std::endl;
        path.clear();
    }
    std::string path;
};

FileHandleManager::FileHandleManager(std::string iniDirArg, std::string iniFileArg, std::string outputRootArg,
                                     std::string filePrefixArg)
    : iniDir(std::move(iniDirArg)),
      iniFile(std::move(iniFileArg)),
      outputRoot(std::move(outputRootArg)),
      filePrefix(std::move(filePrefixArg)) {
    // Absolute paths: the programs run on them, and a relative path could
    // otherwise start with a "-" and be taken for an option.
    if (!outputRoot.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(outputRoot, ec);
        if (!ec) outputRoot = absolute.lexically_normal().string();
        while (outputRoot.size() > 1 && outputRoot.back() == '/') outputRoot.pop_back();
    }
    archiveDir = outputRoot + "/" + archiveSubdir;

    readIni_();

    std::error_code ec;
    workingDir = fs::current_path(ec).string();

    iniFiles.clear();
    for (const std::string& entry : dirContents_(iniDir)) {
        if (getFileExt_(entry) == "ini") iniFiles.push_back(iniDir + "/" + entry);
    }

    const std::string root = outputRoot;
    freeSpace_ = [root] { return getDiskSpaceAvailable(root); };
}

FileHandleManager::~FileHandleManager() {
    closeStreams_();
    if (filesOpen_) markWithoutData_();
    finishArchiving();
    if (!keptSnapshots_.empty()) {
        std::cerr << "The configuration snapshots of";
        for (const KeptSnapshot& kept : keptSnapshots_) std::cerr << " " << kept.path;
        std::cerr << " end with the program: the next start archives those files without them." << std::endl;
    }
}

void FileHandleManager::setFreeSpaceProvider(std::function<int()> provider) { freeSpace_ = std::move(provider); }

void FileHandleManager::setTools(Tools tools) { tools_ = std::move(tools); }

// ---------------------------------------------------------------- settings

void FileHandleManager::readIni_() {
    const std::string path = iniDir + "/" + iniFile;
    bool given[std::size(kIntSettings) + std::size(kBoolSettings)] = {};

    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        for (std::size_t i = 0; i < std::size(kIntSettings); ++i) {
            const IntSetting& s = kIntSettings[i];
            if (line.key != s.key) continue;
            given[i] = true;
            std::int32_t& field = this->*s.field;
            int value = 0;
            if (line.words.size() < 2 || !vrel::scanInt(line.words[1], value)) {
                vrel::refuseLine(path, line, "no whole number after the key; " + std::to_string(field) + " kept");
            } else if (value < s.low || value > s.high) {
                vrel::refuseLine(path, line,
                                 "outside " + std::to_string(s.low) + " to " + std::to_string(s.high) + "; " +
                                     std::to_string(field) + " kept");
            } else {
                field = value;
            }
            return;
        }
        for (std::size_t i = 0; i < std::size(kBoolSettings); ++i) {
            const BoolSetting& s = kBoolSettings[i];
            if (line.key != s.key) continue;
            given[std::size(kIntSettings) + i] = true;
            bool& field = this->*s.field;
            if (line.words.size() < 2) {
                vrel::refuseLine(path, line, std::string("no value after the key; ") + (field ? "Y" : "N") + " kept");
            } else {
                field = line.words[1] == "Y" || line.words[1] == "y";
            }
            return;
        }
    });

    if (!opened) {
        std::cerr << "Can't open " << path << ": the data-file settings take their defaults." << std::endl;
        return;
    }
    // A setting the file does not give keeps its default, said once. The
    // unused OUTPUT_DATA_N_FITS is never written back, so its absence is normal.
    for (std::size_t i = 0; i < std::size(kIntSettings); ++i) {
        const IntSetting& s = kIntSettings[i];
        if (!given[i] && std::string(s.key) != "OUTPUT_DATA_N_FITS") {
            std::cerr << path << ": " << s.key << " not given; " << this->*s.field << " taken." << std::endl;
        }
    }
    for (std::size_t i = 0; i < std::size(kBoolSettings); ++i) {
        const BoolSetting& s = kBoolSettings[i];
        if (!given[std::size(kIntSettings) + i]) {
            std::cerr << path << ": " << s.key << " not given; " << (this->*s.field ? "Y" : "N") << " taken."
                      << std::endl;
        }
    }
}

void FileHandleManager::writeIni() {
    auto yn = [](bool b) { return b ? "Y" : "N"; };
    std::string text;
    auto line = [&text](const std::string& l) { text += l + "\n"; };
    line("#");
    line("# Time Stamp Format [0-5]");
    line("# 0: American, local");
    line("# 1: European, local");
    line("# 2: American, GMT");
    line("# 3: European, GMT");
    line("# 4: Seconds since code start");
    line("# 5: HH:MM:SS since code start");
    line("# ----------------------------------------------------------");
    line("TIME_STAMP_FORMAT\t" + std::to_string(TIME_STAMP_FORMAT));
    line("");
    line("# New file interval [minutes]");
    line("#");
    line("NEW_FILE_INTERVAL\t" + std::to_string(NEW_FILE_INTERVAL));
    line("");
    line("# Print out all parameters? [Y|N]");
    line("#");
    line(std::string("PRINT_ALL_PARAMS\t") + yn(PRINT_ALL_PARAMS));
    line("");
    line("# Text file and serial output delimiter. [0=comma,1=tab,2=space]");
    line("#");
    line("DELIMITER\t" + std::to_string(DELIMITER));
    line("");
    line("# Save spectra? [Y|N]");
    line("# NOTE: This will quickly fill up the HD!");
    line("#");
    line(std::string("SAVE_SPECTRA\t") + yn(SAVE_SPECTRA));
    line("");
    line("# Save spectra every Nth fit. [1-Inf]");
    line("#");
    line("SAVE_SPECTRA_N_FITS\t" + std::to_string(SAVE_SPECTRA_N_FITS));
    line("");
    line("# Save ini files? [Y|N]");
    line("#");
    line(std::string("SAVE_INI_FILES\t") + yn(SAVE_INI_FILES));
    line("");
    line("# Encrypt saved ini files? [Y|N]");
    line("#");
    line(std::string("ENCRYPT_INI_FILES\t") + yn(ENCRYPT_INI_FILES));
    line("");
    line("# Automatically erase old files? [Y|N]");
    line("#");
    line(std::string("ERASE_OLD_FILES\t") + yn(ERASE_OLD_FILES));
    line("");
    line("# Min percent disk space before fils are erased. [int percent]");
    line("#");
    line("MIN_DISK_SPACE\t" + std::to_string(MIN_DISK_SPACE));
    line("");
    vrel::writeFileIfChanged(iniDir + "/" + iniFile, text);
}

std::string FileHandleManager::getDelimiter() const {
    switch (DELIMITER) {
        case 0: return ",";
        case 1: return "\t";
        case 2: return " ";
        default: return "DELERR";
    }
}

// ------------------------------------------------------- names and folders

std::string FileHandleManager::fileNumToString_(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return buf;
}

std::string FileHandleManager::getFileExt_(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::vector<std::string> FileHandleManager::dirContents_(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

void FileHandleManager::genUniqueFileNames_(std::string& flowName, std::string& batchName,
                                            const std::vector<std::string>& flowListing,
                                            const std::vector<std::string>& batchListing, const std::string& prefix,
                                            const std::string& date) {
    auto firstFree = [&](const std::vector<std::string>& listing, const char* kind) {
        const std::unordered_set<std::string> taken(listing.begin(), listing.end());
        for (int n = 0;; ++n) {
            std::string name = prefix + date + kind + fileNumToString_(n) + ".txt";
            if (taken.count(name) == 0 && taken.count(name + ".zip") == 0) return name;
        }
    };
    flowName = firstFree(flowListing, "_f");
    batchName = firstFree(batchListing, "_b");
}

bool FileHandleManager::isDayFolderName(const std::string& name) {
    if (name.size() != 9) return false;
    auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
        }
        return true;
    };
    if (!digits(0, 2) || !digits(5, 4)) return false;
    const int day = (name[0] - '0') * 10 + (name[1] - '0');
    if (day < 1 || day > 31) return false;
    const std::string month = name.substr(2, 3);
    return std::find_if(std::begin(kMonths), std::end(kMonths),
                        [&](const char* m) { return month == m; }) != std::end(kMonths);
}

std::string FileHandleManager::makeCurrentDate_() const {
    const auto now = static_cast<std::time_t>(vrel::clock::current().wallSeconds());
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%s%04d", local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900);
    return buf;
}

bool FileHandleManager::makeDir_(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            std::cerr << "Can't make directory " << path << std::endl;
            return false;
        }
        if (::access(path.c_str(), W_OK | X_OK) != 0) {
            std::cerr << path << " not accessible." << std::endl;
            return false;
        }
        return true;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && isDirectory(path))) {
        std::cerr << "Can't make directory " << path << std::endl;
        return false;
    }
    ::chmod(path.c_str(), 0755);  // whatever the creation mask
    return true;
}

bool FileHandleManager::makeOutputDirs_(const std::string& date) {
    if (!isDirectory(outputRoot)) {
        std::cerr << "Output directory " << outputRoot << " doesn't exist." << std::endl;
        return false;
    }
    if (::access(outputRoot.c_str(), W_OK | X_OK) != 0) {
        std::cerr << "Output directory " << outputRoot << " not accessible." << std::endl;
        return false;
    }
    dayDir = outputRoot + "/" + date;
    flowDir = dayDir + "/" + flowSubdir;
    batchDir = dayDir + "/" + batchSubdir;
    archiveDir = outputRoot + "/" + archiveSubdir;
    return makeDir_(dayDir) && makeDir_(flowDir) && makeDir_(batchDir) && makeDir_(archiveDir);
}

// ------------------------------------------------------------- disk rule

void FileHandleManager::eraseOldestData_(const std::string& today) {
    std::set<std::string> kept;
    for (int removal = 0; removal < 10; ++removal) {
        const int available = freeSpace_ ? freeSpace_() : -99;
        if (available < 0) {
            std::cerr << "Free disk space of " << outputRoot << " unknown; no old data erased." << std::endl;
            return;
        }
        if (available >= MIN_DISK_SPACE) return;

        // Only day folders directly inside the data root, never the current
        // day, never a symbolic link, oldest modification first.
        std::string oldest;
        struct timespec oldestTime{};
        for (const std::string& name : dirContents_(outputRoot)) {
            if (!isDayFolderName(name) || name == today) continue;
            const std::string path = outputRoot + "/" + name;
            struct stat st{};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            // Never a folder whose data is not in the archive yet.
            if (dayKept_(name)) {
                if (kept.insert(name).second) {
                    std::cerr << "Keeping " << path << ": it holds data files not archived yet." << std::endl;
                }
                continue;
            }
            const bool older = oldest.empty() || st.st_mtim.tv_sec < oldestTime.tv_sec ||
                               (st.st_mtim.tv_sec == oldestTime.tv_sec &&
                                (st.st_mtim.tv_nsec < oldestTime.tv_nsec ||
                                 (st.st_mtim.tv_nsec == oldestTime.tv_nsec && name < oldest)));
            if (older) {
                oldest = name;
                oldestTime = st.st_mtim;
            }
        }
        if (oldest.empty()) {
            std::cerr << "Disk space below " << MIN_DISK_SPACE << "% and no old day folder left to erase in "
                      << outputRoot << "." << std::endl;
            return;
        }
        const std::string path = outputRoot + "/" + oldest;
        std::cout << "Erasing old data " << path << std::endl;
        std::error_code ec;
        fs::remove_all(path, ec);  // removes links found inside, never what they point to
        if (ec) {
            std::cerr << "Can't erase " << path << ": " << ec.message() << std::endl;
            return;
        }
        days_.erase(oldest);
    }
}

// ----------------------------------------------------------- open, write

void FileHandleManager::closeStreams_() {
    for (DataFile* f : {&flowFile_, &batchFile_, &batchTmpFile_}) {
        if (f->isOpen() && !f->close()) {
            std::cerr << "Can't write " << f->path() << ": " << f->lastError() << std::endl;
        }
    }
}

bool FileHandleManager::openFiles(bool batch) {
    closeStreams_();
    if (filesOpen_) markWithoutData_();
    filesOpen_ = false;
    batchMode = batch;
    flowDataWritten = false;
    batchDataWritten = false;
    flowWriteFailed_ = batchWriteFailed_ = batchTmpWriteFailed_ = false;
    droppedReported_ = reroutedReported_ = false;

    const std::string date = makeCurrentDate_();  // one date for folders, names and archive
    // What a power cut left: our temporaries go, data files that never
    // reached their archive are archived.
    pollArchiving();
    recoverUnarchived_(date);
    if (ERASE_OLD_FILES) eraseOldestData_(date);

    if (!makeOutputDirs_(date)) {
        if (!openedBefore_) {
            std::cerr << "Shutting down!" << std::endl;
            return false;
        }
        std::cerr << "Data files not opened; the next new file tries again." << std::endl;
        return true;
    }
    openedBefore_ = true;

    genUniqueFileNames_(flowFileName, batchFileName, dirContents_(flowDir), dirContents_(batchDir), filePrefix,
                        date);
    flowFilePath = flowDir + "/" + flowFileName;
    batchFilePath = batchDir + "/" + batchFileName;
    archiveZipPath = archiveDir + "/" + date + ".zip";
    batchTmpFileName = filePrefix + date + "_b_tmp" + ".txt";
    batchTmpFilePath = batchDir + "/" + batchTmpFileName;

    auto open = [](DataFile& f, const std::string& path) {
        if (!f.open(path)) std::cerr << "Can't open " << path << ": " << f.lastError() << std::endl;
    };
    if (!batch) {
        open(flowFile_, flowFilePath);
    } else {
        open(batchFile_, batchFilePath);
        open(batchTmpFile_, batchTmpFilePath);
    }
    filesOpen_ = true;
    return true;
}

bool FileHandleManager::writeTo_(DataFile& file, const std::string& text, bool flush, bool& failureReported) {
    if (file.write(text, flush)) {
        failureReported = false;
        return true;
    }
    if (!failureReported) {
        std::cerr << "Can't write " << file.path() << ": " << file.lastError() << std::endl;
        failureReported = true;
    }
    return false;
}

DataFile* FileHandleManager::routeData_(bool toBatch, bool*& writtenFlag, bool*& failureFlag) {
    DataFile* wanted = toBatch ? &batchFile_ : &flowFile_;
    DataFile* other = toBatch ? &flowFile_ : &batchFile_;
    DataFile* target = wanted->isOpen() ? wanted : (other->isOpen() ? other : nullptr);
    if (target == nullptr) {
        if (!droppedReported_) {
            std::cerr << "No data file open: text for the " << (toBatch ? "batch" : "flow") << " file not written."
                      << std::endl;
            droppedReported_ = true;
        }
        return nullptr;
    }
    if (target != wanted && !reroutedReported_) {
        std::cerr << "The " << (toBatch ? "batch" : "flow") << " file is not open; its text goes to "
                  << target->path() << "." << std::endl;
        reroutedReported_ = true;
    }
    const bool batchTarget = target == &batchFile_;
    writtenFlag = batchTarget ? &batchDataWritten : &flowDataWritten;
    failureFlag = batchTarget ? &batchWriteFailed_ : &flowWriteFailed_;
    return target;
}

void FileHandleManager::writeHeaderToFlowFile(const std::string& text) {
    bool* written = nullptr;
    bool* failed = nullptr;
    if (DataFile* f = routeData_(false, written, failed)) writeTo_(*f, text, false, *failed);
}

void FileHandleManager::writeHeaderToBatchFile(const std::string& text) {
    bool* written = nullptr;
    bool* failed = nullptr;
    if (DataFile* f = routeData_(true, written, failed)) writeTo_(*f, text, false, *failed);
}

void FileHandleManager::writeDataToFlowFile(const std::string& text) {
    bool* written = nullptr;
    bool* failed = nullptr;
    if (DataFile* f = routeData_(false, written, failed)) {
        if (writeTo_(*f, text, true, *failed)) *written = true;
    }
}

void FileHandleManager::writeDataToBatchFile(const std::string& text) {
    bool* written = nullptr;
    bool* failed = nullptr;
    if (DataFile* f = routeData_(true, written, failed)) {
        if (writeTo_(*f, text, true, *failed)) *written = true;
    }
}

void FileHandleManager::writeDataToBatchFiletmp(const std::string& text) {
    if (!batchTmpFile_.isOpen()) {
        if (!droppedReported_) {
            std::cerr << "The batch temporary file is not open: text not written." << std::endl;
            droppedReported_ = true;
        }
        return;
    }
    // Flushed like a data row: a batch report survives a power cut.
    writeTo_(batchTmpFile_, text, true, batchTmpWriteFailed_);
}

// ------------------------------------------------------ close and archive

void FileHandleManager::reportToolFailure_(const std::vector<std::string>& argv,
                                           const vrel::process::Outcome& out) const {
    std::cerr << "Command failed (status " << out.status << "): " << commandLine(argv);
    if (!out.error.empty()) std::cerr << " (" << out.error << ")";
    std::cerr << std::endl;
}

bool FileHandleManager::readPassphrase_(std::string& passphrase) const {
    const std::string path = iniDir + "/" + kPassphraseFile;
    const vrel::SecretLine secret = vrel::readSecretFirstLine(path);
    if (!secret.ok) {
        std::cerr << secret.fault << "; the passphrase is not used." << std::endl;
        return false;
    }
    if (secret.line.empty()) {
        std::cerr << path << " holds no passphrase." << std::endl;
        return false;
    }
    passphrase = secret.line;
    return true;
}

void FileHandleManager::prepareSnapshot_(ArchiveJob& job) {
    if (job.snapshot) return;
    auto snapshot = std::make_shared<Snapshot>();
    job.snapshot = snapshot;
    snapshot->wanted = SAVE_INI_FILES;
    if (!SAVE_INI_FILES) return;

    for (const std::string& p : iniFiles) {
        snapshot->text += "#=-=-=-=-=-=-=-=-=Start " + p + " =-=-=-=-=-=-=-=-=\n";
        const int in = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::cerr << "Can't open " << p << ": " << std::strerror(errno) << std::endl;
            continue;
        }
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            snapshot->text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(in);
    }
    snapshot->made = true;
    if (!ENCRYPT_INI_FILES) return;

    // Encrypted: never fall back to the plain text.
    snapshot->encrypted = true;
    queueEncryption_(job);
}

void FileHandleManager::queueEncryption_(ArchiveJob& job) {
    const std::shared_ptr<Snapshot> snapshot = job.snapshot;
    std::string passphrase;
    if (!readPassphrase_(passphrase)) {
        std::cerr << "The configuration snapshot is not appended: no archive passphrase." << std::endl;
        return;
    }
    // The encrypted form goes to a private file in the data root (one left
    // by a power cut is found there); the plain text only ever reaches gpg
    // through its standard input.
    if (snapshot->encryptedFile.empty()) snapshot->encryptedFile = makePrivateTempFile(outputRoot, kEncryptedSnapshotStem);
    if (snapshot->encryptedFile.empty()) {
        std::cerr << "The configuration snapshot is not appended: no file for its encrypted form." << std::endl;
        return;
    }
    std::vector<std::string> argv{tools_.gpg};
    if (!tools_.gpgHomeDir.empty()) {
        argv.push_back("--homedir");
        argv.push_back(tools_.gpgHomeDir);
    }
    for (const char* a : {"--no-tty", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-fd", "0",
                          "--symmetric", "--armor", "--output"}) {
        argv.emplace_back(a);
    }
    argv.push_back(snapshot->encryptedFile);
    // gpg reads the passphrase from its standard input a byte at a time up
    // to the line end, then the text to encrypt from the same input.
    ArchiveStep gpg;
    gpg.argv = std::move(argv);
    gpg.input = passphrase + "\n" + snapshot->text;
    job.steps.push_back(std::move(gpg));
    ArchiveStep done;
    done.local = [snapshot](bool ok) {
        snapshot->encryptedOk = ok;
        if (!ok) std::cerr << "The configuration snapshot is not appended: encryption failed." << std::endl;
        return true;  // the data file is archived all the same
    };
    job.steps.push_back(std::move(done));
}

bool FileHandleManager::appendFile_(const std::string& from, const std::string& to) const {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::cerr << "Can't open " << from << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        std::cerr << "Can't open " << to << ": " << std::strerror(errno) << std::endl;
        ::close(in);
        return false;
    }
    struct stat st{};
    const off_t before = ::fstat(out, &st) == 0 ? st.st_size : -1;
    bool ok = copyFd(in, out);
    const int savedErrno = errno;
    if (!ok && before >= 0 && ::ftruncate(out, before) != 0) {
        // could not cut the partial text back; reported below
    }
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) std::cerr << "Can't append " << from << " to " << to << ": " << std::strerror(savedErrno) << std::endl;
    return ok;
}

bool FileHandleManager::appendText_(const std::string& text, const std::string& to) const {
    const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        std::cerr << "Can't open " << to << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    struct stat st{};
    const off_t before = ::fstat(out, &st) == 0 ? st.st_size : -1;
    bool ok = writeAll(out, text.data(), text.size());
    const int savedErrno = errno;
    if (!ok && before >= 0 && ::ftruncate(out, before) != 0) {
        // could not cut the partial text back; reported below
    }
    if (::close(out) != 0) ok = false;
    if (!ok) std::cerr << "Can't append to " << to << ": " << std::strerror(savedErrno) << std::endl;
    return ok;
}

bool FileHandleManager::rewriteBatchFile_(const std::string& summary, const std::string& target,
                                          const std::string& tail) const {
    std::string temp = target + ".tmpXXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        std::cerr << "Can't rewrite " << target << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    ::fchmod(out, 0644);
    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0 && writeAll(out, summary.data(), summary.size()) && copyFd(in, out) &&
              writeAll(out, tail.data(), tail.size()) && ::fsync(out) == 0;
    const int savedErrno = errno;
    if (in >= 0) ::close(in);
    if (::close(out) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        std::cerr << "Can't rewrite " << target << ": " << std::strerror(savedErrno) << std::endl;
        ::unlink(temp.c_str());
    }
    return ok;
}

void FileHandleManager::archiveFlowFile_(ArchiveJob& job) {
    if (!exists(flowFilePath)) {
        std::cerr << flowFilePath << " is missing: nothing to archive." << std::endl;
        return;
    }
    prepareSnapshot_(job);
    const std::shared_ptr<Snapshot> snapshot = job.snapshot;
    const std::string path = flowFilePath;
    if (snapshot->made && !snapshot->encrypted) {
        appendText_(snapshot->text, path);
    } else {
        queueEncryptedSnapshot_(job, path);
    }
    job.files.push_back(path);
    beginChain_(job);
    queueArchiveUpdate_(job, archiveZipPath, [path] { return path; });
    queueOwnZip_(job, path);
}

// An encrypted snapshot is appended to the data file once gpg is done.
void FileHandleManager::queueEncryptedSnapshot_(ArchiveJob& job, const std::string& path) {
    const std::shared_ptr<Snapshot> snapshot = job.snapshot;
    if (!snapshot->encrypted || snapshot->encryptedFile.empty()) return;
    snapshot->awaiting.insert(path);
    ArchiveStep append;
    append.local = [this, snapshot, path](bool) {
        if (snapshot->encryptedOk) appendFile_(snapshot->encryptedFile, path);
        snapshot->awaiting.erase(path);
        return true;  // archived with or without its snapshot
    };
    job.steps.push_back(std::move(append));
}

void FileHandleManager::beginChain_(ArchiveJob& job) {
    ArchiveStep begin;
    begin.local = [](bool) { return true; };
    job.steps.push_back(std::move(begin));
}

void FileHandleManager::step_(const char* name) const {
    if (stepHook_) stepHook_(name);
}

void FileHandleManager::queueArchiveUpdate_(ArchiveJob& job, const std::string& zipPath,
                                            std::function<std::string()> fileAt, std::shared_ptr<WorkFolder> work) {
    if (!work) {
        work = std::make_shared<WorkFolder>();
        job.work.push_back(work);
    }
    const std::string dir = fs::path(zipPath).parent_path().string();
    const std::string newZip = fs::path(zipPath).filename().string();

    // zip writes the new archive into our folder. Whether the archive exists
    // is asked now, not when the close was queued: an earlier step may have
    // made it since. zip leaves an existing archive as it is with --out (it
    // writes its own temporary beside it and renames that to the --out
    // name), and fails on a missing one, so a new archive is named directly.
    ArchiveStep zip;
    zip.needsOk = true;
    zip.makeArgv = [this, zipPath, dir, newZip, fileAt, work]() -> std::vector<std::string> {
        const std::string file = fileAt();
        if (!regularFile(file)) {
            std::cerr << file << " is missing: not added to " << zipPath << "." << std::endl;
            return {};
        }
        if (!work->make(dir)) return {};
        const std::string out = work->path + "/" + newZip;
        if (regularFile(zipPath)) return {tools_.zip, "-j", zipPath, "--out", out, file};
        if (exists(zipPath)) {
            std::cerr << zipPath << " is not a file: " << file << " not added to it." << std::endl;
            return {};
        }
        return {tools_.zip, "-j", out, file};
    };
    job.steps.push_back(std::move(zip));

    // Ours: the new archive to disk, renamed over the old one, the folder's
    // entry to disk. The work folder goes whatever happened.
    ArchiveStep install;
    install.local = [this, zipPath, dir, newZip, work](bool zipped) {
        bool ok = false;
        if (zipped) {
            step_("archive written");
            const std::string out = work->path + "/" + newZip;
            if (!syncToDisk(out)) {
                std::cerr << "Can't write " << out << " to disk: " << std::strerror(errno) << std::endl;
            } else if (std::rename(out.c_str(), zipPath.c_str()) != 0) {
                std::cerr << "Can't rename " << out << " to " << zipPath << ": " << std::strerror(errno) << std::endl;
            } else {
                step_("archive renamed");
                archiveWritten_(zipPath);
                ok = syncToDisk(dir);
                if (!ok) std::cerr << "Can't write " << dir << " to disk: " << std::strerror(errno) << std::endl;
                step_("archive synced");
            }
        }
        work->remove();
        return ok;
    };
    job.steps.push_back(std::move(install));
}

// zip -m removes the text file only once its zip is complete; it runs only
// when the day's archive took the file.
void FileHandleManager::queueOwnZip_(ArchiveJob& job, const std::string& path) {
    ArchiveStep own;
    own.argv = {tools_.zip, "-jm", path + ".zip", path};
    own.needsOk = true;
    job.steps.push_back(std::move(own));
}

void FileHandleManager::archiveBatchFile_(ArchiveJob& job) {
    if (!exists(batchFilePath)) {
        std::cerr << batchFilePath << " is missing: nothing to archive." << std::endl;
        return;
    }
    prepareSnapshot_(job);
    const std::shared_ptr<Snapshot> snapshot = job.snapshot;
    const std::string path = batchFilePath;
    // The summary lines come first, at once: the temporary file that holds
    // them is emptied at the next batch opening. A plain snapshot goes in
    // with them; an encrypted one is appended once gpg is done. The batch
    // file is left as it is when the rewrite fails.
    const std::string summary = readText(batchTmpFilePath);
    const std::string tail = snapshot->made && !snapshot->encrypted ? snapshot->text : std::string();
    if (!(summary.empty() && tail.empty()) && !rewriteBatchFile_(summary, path, tail)) {
        std::cerr << path << " kept without its summary lines." << std::endl;
    }
    queueEncryptedSnapshot_(job, path);
    job.files.push_back(path);
    beginChain_(job);
    queueArchiveUpdate_(job, archiveZipPath, [path] { return path; });
}

void FileHandleManager::closeFiles() {
    if (!filesOpen_) return;
    closeStreams_();
    filesOpen_ = false;
    ArchiveJob job;
    if (flowDataWritten) archiveFlowFile_(job);
    if (batchDataWritten) archiveBatchFile_(job);
    markWithoutData_();
    if (!job.steps.empty() || job.snapshot) queue_(std::move(job));
}

void FileHandleManager::markWithoutData_() {
    // A file without a data row stays as it is, read-only: finished, nothing
    // to archive.
    if (!batchMode && !flowDataWritten && regularFile(flowFilePath)) ::chmod(flowFilePath.c_str(), 0444);
    if (batchMode && !batchDataWritten && regularFile(batchFilePath)) ::chmod(batchFilePath.c_str(), 0444);
}

void FileHandleManager::queue_(ArchiveJob job) {
    jobs_.push_back(std::move(job));
    advanceArchiving_(!background_);
}

void FileHandleManager::pollArchiving() { advanceArchiving_(false); }

void FileHandleManager::finishArchiving() { advanceArchiving_(true); }

void FileHandleManager::advanceArchiving_(bool wait) {
    // The bound is real time: zip and gpg run on the system's clock.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(finishTimeout_));
    while (!jobs_.empty()) {
        ArchiveJob& job = jobs_.front();
        if (job.childActive) {
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            const bool ended =
                wait ? vrel::process::waitFor(job.child, left) : vrel::process::poll(job.child, false);
            if (!ended) {
                if (wait) abandonArchiving_();
                return;
            }
            job.childActive = false;
            job.zipBusyIn.clear();
            job.zipTemporariesBefore.clear();
            job.lastOk = job.child.done->ok();
            if (!job.lastOk) {
                job.failed = true;
                reportToolFailure_(job.childArgv, *job.child.done);
            }
        }
        if (job.steps.empty()) {
            jobEnded_(job);
            jobs_.pop_front();  // its snapshot file and work folders go with it
            continue;
        }
        ArchiveStep step = std::move(job.steps.front());
        job.steps.pop_front();
        if (step.needsOk && !job.lastOk) continue;  // and the chain stays failed
        if (step.local) {
            job.lastOk = step.local(job.lastOk);
            if (!job.lastOk) job.failed = true;
            continue;
        }
        startStep_(job, step);
    }
}

void FileHandleManager::startStep_(ArchiveJob& job, ArchiveStep& step) {
    job.childArgv = step.makeArgv ? step.makeArgv() : std::move(step.argv);
    if (job.childArgv.empty()) {
        job.lastOk = false;
        job.failed = true;
        return;
    }
    // zip writes its own temporary beside the zip it reads (or, for a new
    // one, writes); temporaries there now are not this zip's.
    if (job.childArgv[0] == tools_.zip && job.childArgv.size() > 2) {
        job.zipBusyIn = fs::path(job.childArgv[2]).parent_path().string();
        for (const std::string& name : dirContents_(job.zipBusyIn)) {
            if (isZipTemporary(name)) job.zipTemporariesBefore.insert(name);
        }
    }
    job.child = vrel::process::start(job.childArgv, step.input);
    job.childActive = true;
}

void FileHandleManager::abandonArchiving_() {
    if (jobs_.empty()) return;
    ArchiveJob& running = jobs_.front();
    std::cerr << "Archiving did not end within " << finishTimeout_ << " s";
    if (running.childActive) {
        std::cerr << "; stopping " << commandLine(running.childArgv);
        vrel::process::end(running.child);
        running.childActive = false;
    }
    // What is left waits for the next opening: the folders are read again,
    // and the snapshots not yet appended are kept for their files.
    std::set<std::string> left;
    std::vector<std::string> withSnapshot;
    for (const ArchiveJob& job : jobs_) {
        left.insert(job.files.begin(), job.files.end());
        for (const std::string& file : job.files) {
            const std::string day = dayOf_(file);
            if (!day.empty()) days_[day].dirty = true;
        }
        if (!job.snapshot) continue;
        for (const std::string& file : job.snapshot->awaiting) {
            keptSnapshots_.push_back({file, job.snapshot});
            withSnapshot.push_back(file);
        }
    }
    std::cerr << ". Left for the next start:";
    for (const std::string& file : left) std::cerr << " " << file;
    std::cerr << std::endl;
    if (!withSnapshot.empty()) {
        std::cerr << "Configuration snapshots kept for the next opening:";
        for (const std::string& file : withSnapshot) std::cerr << " " << file;
        std::cerr << std::endl;
    }
    jobs_.clear();  // their work folders go with them
}

void FileHandleManager::jobEnded_(const ArchiveJob& job) {
    if (!job.failed) return;
    for (const std::string& file : job.files) {
        const std::string day = dayOf_(file);
        if (day.empty()) continue;
        DayRecord& record = days_[day];
        if (!job.rebuild) {
            record.dirty = true;  // kept by the disk rule, read again at the next opening
            continue;
        }
        // A removed archive that cannot be made again (a full disk, a
        // damaged own zip) is not tried again at every opening: the next
        // start tries. Its own zips are then the only copies of the day's
        // rows, so the disk rule keeps the folder and goes on to the days
        // after it.
        if (!record.rebuildFailed) {
            std::cerr << "Can't put the files of " << outputRoot << "/" << day << " back into "
                      << outputRoot << "/" << archiveSubdir << "/" << day
                      << ".zip from their own zips; they stay only there, the disk rule keeps the folder, and the "
                         "next start tries again."
                      << std::endl;
        }
        record.rebuildFailed = true;
    }
}

void FileHandleManager::spectraFileOpened(const std::string& path) { openSpectra_.insert(path); }

void FileHandleManager::archiveSpectraFile(const std::string& path) {
    openSpectra_.erase(path);
    if (!regularFile(path)) return;
    ArchiveJob job;
    job.files.push_back(path);
    queueOwnZip_(job, path);
    queue_(std::move(job));
}

bool FileHandleManager::pendingFile_(const std::string& path) const {
    for (const ArchiveJob& job : jobs_) {
        if (std::find(job.files.begin(), job.files.end(), path) != job.files.end()) return true;
    }
    return false;
}

void FileHandleManager::closeAndDeleteFiles() {
    if (!filesOpen_) return;
    filesOpen_ = false;
    auto closeAndDelete = [](DataFile& f, const std::string& path) {
        if (f.isOpen()) f.close();
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) std::cerr << "Can't delete " << path << ": " << ec.message() << std::endl;
    };
    if (batchMode) {
        closeAndDelete(batchFile_, batchFilePath);
        closeAndDelete(batchTmpFile_, batchTmpFilePath);
    } else {
        closeAndDelete(flowFile_, flowFilePath);
    }
}

// ------------------------------------------------- after a power cut

bool FileHandleManager::isDataFileName(const std::string& name, const std::string& day, char kind) {
    const std::string ext = ".txt";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
    std::size_t end = name.size() - ext.size();
    std::size_t digits = 0;
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') {
        --end;
        ++digits;
    }
    const std::string mark = day + "_" + kind;
    return digits >= 4 && end >= mark.size() && name.compare(end - mark.size(), mark.size(), mark) == 0;
}

std::optional<std::set<std::string>> FileHandleManager::zipEntryNames(const std::string& zipPath) {
    std::set<std::string> names;
    const int fd = ::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return names;
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return std::nullopt;
    // The end-of-central-directory record: in the last 22 bytes plus a
    // comment of at most 65535.
    const off_t tailSize = std::min<off_t>(st.st_size, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!readAt(fd, st.st_size - tailSize, tail.data(), tail.size())) return std::nullopt;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) == 0x06054b50u) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return std::nullopt;
    const std::uint16_t count = le16(&tail[eocd + 10]);
    const std::uint32_t dirSize = le32(&tail[eocd + 12]);
    const std::uint32_t dirOffset = le32(&tail[eocd + 16]);
    if (count == 0xFFFF || dirOffset == 0xFFFFFFFFu) return std::nullopt;  // zip64: not ours
    if (static_cast<off_t>(dirOffset) + static_cast<off_t>(dirSize) > st.st_size) return std::nullopt;
    std::vector<unsigned char> dir(dirSize);
    if (dirSize > 0 && !readAt(fd, dirOffset, dir.data(), dir.size())) return std::nullopt;
    std::size_t at = 0;
    for (std::uint16_t n = 0; n < count; ++n) {
        if (at + 46 > dir.size() || le32(&dir[at]) != 0x02014b50u) return std::nullopt;
        const std::size_t nameLength = le16(&dir[at + 28]);
        const std::size_t extraLength = le16(&dir[at + 30]);
        const std::size_t commentLength = le16(&dir[at + 32]);
        if (at + 46 + nameLength > dir.size()) return std::nullopt;
        names.emplace(reinterpret_cast<const char*>(&dir[at + 46]), nameLength);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return names;
}

bool FileHandleManager::needsArchiving_(const std::string& path) const {
    off_t size = 0;
    mode_t mode = 0;
    // Empty: killed before its first row; read-only: closed without one.
    if (!regularFile(path, &size, &mode) || size == 0 || (mode & S_IWUSR) == 0) return false;
    if (filesOpen_ && (path == flowFilePath || path == batchFilePath)) return false;
    return !pendingFile_(path);
}

bool FileHandleManager::isSpectraFileName(const std::string& name, const std::string& day, char kind) {
    if (!endsWith(name, ".spa") && !endsWith(name, ".spb")) return false;
    return isDataFileName(name.substr(0, name.size() - 4), day, kind);
}

bool FileHandleManager::FileStamp::operator==(const FileStamp& other) const {
    if (present != other.present) return false;
    if (!present) return true;
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

FileHandleManager::FileStamp FileHandleManager::stampOf_(const std::string& path) {
    FileStamp stamp;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return stamp;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

std::string FileHandleManager::dayOf_(const std::string& path) const {
    const std::string prefix = outputRoot + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::string();
    const std::string rest = path.substr(prefix.size());
    const std::string first = rest.substr(0, rest.find('/'));
    if (isDayFolderName(first)) return first;
    const std::string archive = archiveSubdir + "/";
    if (rest.compare(0, archive.size(), archive) == 0) {
        const std::string name = rest.substr(archive.size());
        if (name.size() == 13 && endsWith(name, ".zip") && isDayFolderName(name.substr(0, 9))) return name.substr(0, 9);
    }
    return std::string();
}

void FileHandleManager::archiveWritten_(const std::string& zipPath) {
    const auto it = days_.find(dayOf_(zipPath));
    if (it != days_.end() && it->second.read) it->second.archive = stampOf_(zipPath);
}

bool FileHandleManager::dayKept_(const std::string& day) const {
    const std::string prefix = outputRoot + "/" + day + "/";
    auto inDay = [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; };
    if (filesOpen_ && (inDay(flowFilePath) || inDay(batchFilePath))) return true;
    for (const ArchiveJob& job : jobs_) {
        if (std::any_of(job.files.begin(), job.files.end(), inDay)) return true;
    }
    if (std::any_of(openSpectra_.begin(), openSpectra_.end(), inDay)) return true;
    const auto it = days_.find(day);
    return it != days_.end() && (it->second.dirty || it->second.unknown || it->second.rebuildFailed);
}

void FileHandleManager::readDay_(const std::string& day) {
    const std::string dayPath = outputRoot + "/" + day;
    const std::string zipPath = outputRoot + "/" + archiveSubdir + "/" + day + ".zip";
    DayRecord& record = days_[day];
    record.read = true;
    record.dirty = false;
    record.unknown = false;
    record.archive = stampOf_(zipPath);
    std::optional<std::set<std::string>> archived;
    bool archivedRead = false;
    // The archive is read once per day, and only when a file asks for it.
    auto readArchive = [&] {
        if (archivedRead) return archived.has_value();
        archived = zipEntryNames(zipPath);
        archivedRead = true;
        if (!archived) {
            std::cerr << "Can't read " << zipPath << ": data files of " << day << " not checked against it."
                      << std::endl;
            record.unknown = true;  // kept, nothing archived
        }
        return archived.has_value();
    };
    for (const char kind : {'f', 'b'}) {
        const std::string dir = dayPath + "/" + (kind == 'f' ? flowSubdir : batchSubdir);
        if (!realFolder(dir)) continue;
        std::vector<std::string> names = dirContents_(dir);
        std::sort(names.begin(), names.end());
        const std::set<std::string> present(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = dir + "/" + name;
            // A spectra record file that never reached its own zip (cut
            // while it was written or zipped): zip -m takes it there.
            if (isSpectraFileName(name, day, kind)) {
                if (openSpectra_.count(path) != 0 || pendingFile_(path) || !regularFile(path)) continue;
                std::cout << "Moving " << path << " into its own zip, which it had not reached." << std::endl;
                ArchiveJob job;
                job.files.push_back(path);
                queueOwnZip_(job, path);
                queue_(std::move(job));
                continue;
            }
            // A flow file's own zip, its text file gone: the day's archive
            // must hold the file too. Earlier versions could lose it from
            // there: they replaced the archive in place (a cut between the
            // removal of the old archive and the renaming of the new one
            // left it only in zip's temporary) and made the own zip even
            // when the archive had refused the file. The archive may also
            // have been removed by hand.
            if (kind == 'f' && endsWith(name, ".txt.zip")) {
                const std::string dataName = name.substr(0, name.size() - 4);
                if (!isDataFileName(dataName, day, 'f') || present.count(dataName) != 0) continue;
                if (pendingFile_(path) || record.rebuildFailed) continue;
                off_t size = 0;
                if (!regularFile(path, &size) || size == 0) continue;
                if (!readArchive()) continue;  // unknown: kept, nothing archived
                if (archived->count(dataName) != 0) continue;
                recoverOwnZip_(zipPath, path, dataName);
                continue;
            }
            if (!isDataFileName(name, day, kind)) continue;
            const bool open = filesOpen_ && (path == flowFilePath || path == batchFilePath);
            // A file cut before its first line holds nothing: it goes, unless
            // spectra files of it were written (its number stays taken then,
            // so that no later file's spectra take their zips' names).
            off_t size = 0;
            mode_t mode = 0;
            if (!open && !pendingFile_(path) && regularFile(path, &size, &mode) && size == 0 && (mode & S_IWUSR) != 0) {
                const char* const tails[] = {".spa", ".spb", ".spa.zip", ".spb.zip"};
                const bool spectra = std::any_of(std::begin(tails), std::end(tails),
                                                 [&](const char* tail) { return present.count(name + tail) != 0; });
                if (spectra) {
                    ::chmod(path.c_str(), 0444);
                    std::cout << "Keeping " << path << ", cut before its first line, for the number of its spectra files."
                              << std::endl;
                } else if (::unlink(path.c_str()) == 0) {
                    std::cout << "Removed " << path << ", cut before its first line." << std::endl;
                } else {
                    std::cerr << "Can't remove " << path << ": " << std::strerror(errno) << std::endl;
                }
                continue;
            }
            if (!needsArchiving_(path)) continue;
            if (!readArchive()) continue;
            const bool inArchive = archived->count(name) != 0;
            // A batch file stays beside its archived copy; a flow file in the
            // archive only lacks its own zip.
            if (kind == 'b' && inArchive) continue;

            ArchiveJob job;
            job.files.push_back(path);
            if (kind == 'b') {
                // The summary lines of a batch ended by the power cut wait in
                // the day's temporary file of its prefix, when this was the
                // last batch file opened and they are not in it yet.
                const std::string prefix = name.substr(0, name.rfind(day + "_b"));
                const std::string tmpPath = dir + "/" + prefix + day + "_b_tmp.txt";
                const std::string summary = regularFile(tmpPath) ? readText(tmpPath) : std::string();
                bool newest = true;
                struct stat mine{};
                ::lstat(path.c_str(), &mine);
                for (const std::string& other : names) {
                    if (other == name || !isDataFileName(other, day, 'b') ||
                        other.substr(0, other.rfind(day + "_b")) != prefix) {
                        continue;
                    }
                    struct stat st{};
                    if (::lstat((dir + "/" + other).c_str(), &st) != 0) continue;
                    if (st.st_mtim.tv_sec > mine.st_mtim.tv_sec ||
                        (st.st_mtim.tv_sec == mine.st_mtim.tv_sec && st.st_mtim.tv_nsec > mine.st_mtim.tv_nsec)) {
                        newest = false;
                    }
                }
                if (newest && !summary.empty() && readText(path, summary.size()) != summary) {
                    rewriteBatchFile_(summary, path, std::string());
                }
            }
            if (inArchive) {
                // Cut inside its own zip: the archive took it (with whatever
                // snapshot its close appended); only the own zip is made now.
                std::cout << "Moving " << path << " into its own zip: its day's archive holds it already." << std::endl;
            } else {
                std::cout << "Archiving " << path
                          << ", which had not reached its archive (no configuration snapshot added)." << std::endl;
                queueArchiveUpdate_(job, zipPath, [path] { return path; });
            }
            if (kind == 'f') queueOwnZip_(job, path);
            queue_(std::move(job));
        }
    }
}

// The file comes out of its own zip (unzip, into a work folder of ours
// beside the archive) and goes into the day's archive the usual way; the
// own zip stays.
void FileHandleManager::recoverOwnZip_(const std::string& zipPath, const std::string& ownZip,
                                       const std::string& dataName) {
    std::cout << "Adding " << dataName << " from " << ownZip << " to " << zipPath << ", which lacked it." << std::endl;
    ArchiveJob job;
    job.files.push_back(ownZip);
    job.rebuild = true;
    auto work = std::make_shared<WorkFolder>();
    job.work.push_back(work);
    const std::string dir = fs::path(zipPath).parent_path().string();
    ArchiveStep unzip;
    unzip.makeArgv = [this, dir, ownZip, work]() -> std::vector<std::string> {
        if (!work->make(dir)) return {};
        return {tools_.unzip, "-o", "-qq", "-j", ownZip, "-d", work->path};
    };
    job.steps.push_back(std::move(unzip));
    queueArchiveUpdate_(job, zipPath, [work, dataName] { return work->path + "/" + dataName; }, work);
    queue_(std::move(job));
}

void FileHandleManager::recoverUnarchived_(const std::string& today) {
    if (!isDirectory(outputRoot)) return;
    std::set<std::string> present;
    for (const std::string& name : dirContents_(outputRoot)) {
        if (isDayFolderName(name) && realFolder(outputRoot + "/" + name)) present.insert(name);
    }
    for (auto it = days_.begin(); it != days_.end();) {
        it = present.count(it->first) != 0 ? std::next(it) : days_.erase(it);
    }
    // A day is read again only when something may have changed there that
    // our own archiving does not know of.
    std::vector<std::string> toRead;
    for (const std::string& day : present) {
        const auto it = days_.find(day);
        if (it == days_.end() || !it->second.read || it->second.dirty ||
            !(stampOf_(outputRoot + "/" + archiveSubdir + "/" + day + ".zip") == it->second.archive)) {
            toRead.push_back(day);
        }
    }
    removeStaleTemporaries_(today, toRead);
    takeUpKeptSnapshots_();
    for (const std::string& day : toRead) readDay_(day);
}

// A file left by a given-up wait gets the encrypted snapshot it was waiting
// for (encrypted now, when gpg had not made it yet), then goes on as its close
// would have.
void FileHandleManager::takeUpKeptSnapshots_() {
    std::vector<KeptSnapshot> kept;
    kept.swap(keptSnapshots_);
    for (const KeptSnapshot& k : kept) {
        const std::string path = k.path;
        const std::string day = dayOf_(path);
        if (day.empty() || !regularFile(path) || pendingFile_(path)) continue;
        const bool flow = fs::path(path).parent_path().filename() == flowSubdir;
        std::cout << "Archiving " << path << " with its configuration snapshot, left when archiving was stopped."
                  << std::endl;
        ArchiveJob job;
        job.files.push_back(path);
        job.snapshot = k.snapshot;
        if (!k.snapshot->encryptedOk) queueEncryption_(job);
        queueEncryptedSnapshot_(job, path);
        beginChain_(job);
        queueArchiveUpdate_(job, outputRoot + "/" + archiveSubdir + "/" + day + ".zip", [path] { return path; });
        if (flow) queueOwnZip_(job, path);
        queue_(std::move(job));
    }
}

void FileHandleManager::removeStaleTemporaries_(const std::string& today, const std::vector<std::string>& days) {
    if (!isDirectory(outputRoot)) return;
    // What pending archiving uses stays: its snapshot files, its work
    // folders, and the temporary of the zip now running, in its folder: one
    // that was not there when that zip started. So do the snapshots kept for
    // the files of a given-up wait.
    std::set<std::string> inUse;
    std::string zipBusyIn;
    std::set<std::string> staleInBusy;
    for (const ArchiveJob& job : jobs_) {
        if (job.snapshot) inUse.insert(job.snapshot->encryptedFile);
        for (const auto& work : job.work) inUse.insert(work->path);
        if (job.childActive && !job.zipBusyIn.empty()) {
            zipBusyIn = job.zipBusyIn;
            staleInBusy = job.zipTemporariesBefore;
        }
    }
    for (const KeptSnapshot& kept : keptSnapshots_) inUse.insert(kept.snapshot->encryptedFile);
    inUse.erase(std::string());
    int removed = 0;
    auto removeIf = [&](const std::string& dir, auto&& isOurs) {
        if (!realFolder(dir)) return;
        for (const std::string& name : dirContents_(dir)) {
            const std::string path = dir + "/" + name;
            if (!isOurs(name) || inUse.count(path) != 0 || !regularFile(path)) continue;
            if (dir == zipBusyIn && isZipTemporary(name) && staleInBusy.count(name) == 0) continue;
            if (::unlink(path.c_str()) == 0) {
                ++removed;
            } else {
                std::cerr << "Can't remove " << path << ": " << std::strerror(errno) << std::endl;
            }
        }
    };
    removeIf(outputRoot, [](const std::string& name) {
        return hasStemAndSix(name, kSnapshotStem) || hasStemAndSix(name, kEncryptedSnapshotStem);
    });
    // zip makes an empty file under the new zip's name before it writes the
    // zip elsewhere: one left by a cut holds nothing and stops every later
    // zip into it.
    auto emptyZip = [&](const std::string& dir, const std::string& name, bool (*named)(const std::string&)) {
        off_t size = 0;
        return named(name) && dir != zipBusyIn && regularFile(dir + "/" + name, &size) && size == 0;
    };
    const std::string archive = outputRoot + "/" + archiveSubdir;
    removeIf(archive, [&](const std::string& name) {
        return isZipTemporary(name) || emptyZip(archive, name, [](const std::string& n) {
                   return n.size() == 13 && n.compare(9, 4, ".zip") == 0 && isDayFolderName(n.substr(0, 9));
               });
    });
    // Our work folders: a new archive not yet renamed over the old one (the
    // old one is whole, and the data file it was to take is still there to
    // be archived again), or a file taken out of its own zip.
    if (realFolder(archive)) {
        for (const std::string& name : dirContents_(archive)) {
            const std::string path = archive + "/" + name;
            if (!hasStemAndSix(name, kWorkStem) || inUse.count(path) != 0 || !realFolder(path)) continue;
            std::error_code ec;
            fs::remove_all(path, ec);  // a link inside is removed, never followed
            if (ec) {
                std::cerr << "Can't remove " << path << ": " << ec.message() << std::endl;
            } else {
                ++removed;
            }
        }
    }
    // The day folders read at this opening, and today's by the names of the
    // temporaries only (without looking at every zip there).
    std::vector<std::string> folders(days);
    const bool todayRead = std::find(days.begin(), days.end(), today) != days.end();
    if (!todayRead) folders.push_back(today);
    for (const std::string& day : folders) {
        const bool read = day != today || todayRead;
        for (const std::string& sub : {flowSubdir, batchSubdir}) {
            const std::string dir = outputRoot + "/" + day + "/" + sub;
            removeIf(dir, [&](const std::string& name) {
                return isZipTemporary(name) || isRewriteTemporary(name) ||
                       (read && emptyZip(dir, name, [](const std::string& n) {
                            return endsWith(n, ".txt.zip") || endsWith(n, ".txt.spa.zip") ||
                                   endsWith(n, ".txt.spb.zip");
                        }));
            });
        }
    }
    if (removed > 0) {
        std::cout << "Removed " << removed << " stale temporary file" << (removed == 1 ? "" : "s") << " under "
                  << outputRoot << "." << std::endl;
    }
}

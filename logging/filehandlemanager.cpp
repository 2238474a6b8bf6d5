#include "logging/filehandlemanager.h"

#include <algorithm>
#include <cerrno>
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

// A private temporary file (mkstemp: mode 0600) in the temporary folder.
std::string makePrivateTempFile(const char* stem) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / (std::string(stem) + "XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        std::cerr << "Can't make a temporary file in " << dir.string() << ": " << std::strerror(errno) << std::endl;
        return std::string();
    }
    ::close(fd);
    return name;
}

}  // namespace

// The snapshot files of one close; both are removed when the close ends,
// whichever way it ends.
class FileHandleManager::Snapshot {
public:
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (!plain.empty()) ::unlink(plain.c_str());
        if (!encrypted.empty()) ::unlink(encrypted.c_str());
    }
    bool tried = false;
    std::string plain;
    std::string encrypted;
    std::string result;  // the one to append; empty when it could not be made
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

FileHandleManager::~FileHandleManager() { closeStreams_(); }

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

void FileHandleManager::openFiles(bool batch) {
    closeStreams_();
    filesOpen_ = false;
    batchMode = batch;
    flowDataWritten = false;
    batchDataWritten = false;
    flowWriteFailed_ = batchWriteFailed_ = batchTmpWriteFailed_ = false;
    droppedReported_ = reroutedReported_ = false;

    const std::string date = makeCurrentDate_();  // one date for folders, names and archive
    if (ERASE_OLD_FILES) eraseOldestData_(date);

    if (!makeOutputDirs_(date)) {
        if (!openedBefore_) {
            std::cerr << "Shutting down!" << std::endl;
            std::exit(1);
        }
        std::cerr << "Data files not opened; the next new file tries again." << std::endl;
        return;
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
    writeTo_(batchTmpFile_, text, false, batchTmpWriteFailed_);
}

// ------------------------------------------------------ close and archive

bool FileHandleManager::runTool_(const std::vector<std::string>& argv, const std::string* input) const {
    const vrel::process::Outcome out =
        vrel::process::run(argv, input != nullptr ? std::optional<std::string>(*input) : std::nullopt);
    if (out.ok()) return true;
    std::cerr << "Command failed (status " << out.status << "): " << commandLine(argv);
    if (!out.error.empty()) std::cerr << " (" << out.error << ")";
    std::cerr << std::endl;
    return false;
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

std::string FileHandleManager::snapshotToAppend_(Snapshot& snapshot) {
    if (snapshot.tried) return snapshot.result;
    snapshot.tried = true;

    snapshot.plain = makePrivateTempFile("vrel_snapshot_");
    if (snapshot.plain.empty()) return std::string();
    const int fd = ::open(snapshot.plain.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0;
    for (const std::string& p : iniFiles) {
        if (!ok) break;
        const std::string separator = "#=-=-=-=-=-=-=-=-=Start " + p + " =-=-=-=-=-=-=-=-=\n";
        ok = writeAll(fd, separator.data(), separator.size());
        const int in = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            std::cerr << "Can't open " << p << ": " << std::strerror(errno) << std::endl;
            continue;
        }
        ok = ok && copyFd(in, fd);
        ::close(in);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        std::cerr << "Can't write the configuration snapshot " << snapshot.plain << ": not appended." << std::endl;
        return std::string();
    }
    if (!ENCRYPT_INI_FILES) {
        snapshot.result = snapshot.plain;
        return snapshot.result;
    }

    // Encrypted: never fall back to the plain text.
    std::string passphrase;
    if (!readPassphrase_(passphrase)) {
        std::cerr << "The configuration snapshot is not appended: no archive passphrase." << std::endl;
        return std::string();
    }
    snapshot.encrypted = makePrivateTempFile("vrel_snapshot_asc_");
    if (snapshot.encrypted.empty()) return std::string();
    std::vector<std::string> argv{tools_.gpg};
    if (!tools_.gpgHomeDir.empty()) {
        argv.push_back("--homedir");
        argv.push_back(tools_.gpgHomeDir);
    }
    for (const char* a : {"--no-tty", "--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase-fd", "0",
                          "--symmetric", "--armor", "--output"}) {
        argv.emplace_back(a);
    }
    argv.push_back(snapshot.encrypted);
    argv.push_back(snapshot.plain);
    const std::string input = passphrase + "\n";
    if (!runTool_(argv, &input)) {
        std::cerr << "The configuration snapshot is not appended: encryption failed." << std::endl;
        return std::string();
    }
    snapshot.result = snapshot.encrypted;
    return snapshot.result;
}

bool FileHandleManager::appendFile_(const std::string& from, const std::string& to) const {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::cerr << "Can't open " << from << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

bool FileHandleManager::replaceWithCopy_(const std::string& from, const std::string& target) const {
    std::string temp = target + ".tmpXXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        std::cerr << "Can't rewrite " << target << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    ::fchmod(out, 0644);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0 && copyFd(in, out) && ::fsync(out) == 0;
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

void FileHandleManager::archiveFlowFile_(Snapshot& snapshot) {
    if (!exists(flowFilePath)) {
        std::cerr << flowFilePath << " is missing: nothing to archive." << std::endl;
        return;
    }
    if (SAVE_INI_FILES) {
        const std::string snap = snapshotToAppend_(snapshot);
        if (!snap.empty()) appendFile_(snap, flowFilePath);
    }
    runTool_({tools_.zip, "-j", archiveZipPath, flowFilePath});
    // zip -m removes the text file only once its zip is complete.
    runTool_({tools_.zip, "-jm", flowFilePath + ".zip", flowFilePath});
}

void FileHandleManager::archiveBatchFile_(Snapshot& snapshot) {
    if (!exists(batchFilePath)) {
        std::cerr << batchFilePath << " is missing: nothing to archive." << std::endl;
        return;
    }
    std::string snap;
    if (SAVE_INI_FILES) snap = snapshotToAppend_(snapshot);
    // The summary lines come first: the temporary file receives the batch
    // file's text (and the snapshot), and a copy of it replaces the batch
    // file. The batch file is left as it is when that append fails.
    const bool appended = appendFile_(batchFilePath, batchTmpFilePath) &&
                          (snap.empty() || appendFile_(snap, batchTmpFilePath));
    if (appended) {
        replaceWithCopy_(batchTmpFilePath, batchFilePath);
    } else {
        std::cerr << batchFilePath << " kept without its summary lines." << std::endl;
    }
    runTool_({tools_.zip, "-j", archiveZipPath, batchFilePath});
}

void FileHandleManager::closeFiles() {
    if (!filesOpen_) return;
    closeStreams_();
    filesOpen_ = false;
    Snapshot snapshot;
    if (flowDataWritten) archiveFlowFile_(snapshot);
    if (batchDataWritten) archiveBatchFile_(snapshot);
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

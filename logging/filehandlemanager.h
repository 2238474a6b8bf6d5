// The data files of a run: one flow file in the slow and fast flow modes, or a
// batch file with its temporary summary file in the batch modes, each in a
// folder per day under the data root, named after the prefix, the date and
// the first free four-digit number. A closed file that received data gets the
// configuration snapshot appended (encrypted on request), goes into the daily
// archive, and a flow file is moved into a zip of its own. Before files are
// opened the oldest day folders can be erased to keep a share of the disk
// free. The manager also reads and rewrites its own settings file.
//
// No shell is used: zip and gpg run by absolute path with an argument vector
// through platform/process and their exit status is checked; copies and
// appends are our own stream code. The snapshot is a private temporary file
// (mode 0600) removed on every path; the archive passphrase comes from a file
// of its own (mode 0600) beside the settings and reaches gpg through a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logging/datafile.h"

class FileHandleManager {
public:
    // The external programs; tests give gpg a private home folder.
    struct Tools {
        std::string zip = "/usr/bin/zip";
        std::string gpg = "/usr/bin/gpg";
        std::string gpgHomeDir;  // empty: gpg's own default
    };

    // Name of the passphrase file in the configuration folder.
    static constexpr const char* kPassphraseFile = "archive.passphrase";

    // Reads the settings file iniDir/iniFile and lists the configuration
    // files of iniDir whose snapshot goes with closed files. Opens no file.
    FileHandleManager(std::string iniDir, std::string iniFile, std::string outputRoot, std::string filePrefix);
    FileHandleManager(const FileHandleManager&) = delete;
    FileHandleManager& operator=(const FileHandleManager&) = delete;
    ~FileHandleManager();

    // Opens the data files of a new period: the batch file and the batch
    // temporary file when batch is true, else the flow file. At the first
    // opening a data root or day folder that cannot be made ends the program
    // with a failure status; at later openings it is reported, no file is
    // opened and the next opening tries again.
    void openFiles(bool batch);
    // Closes the open files and archives those that received a data row.
    void closeFiles();
    // Closes the open files and deletes them, without archiving.
    void closeAndDeleteFiles();

    // The text is written unchanged. Header and temporary-file text is not
    // flushed; a data row is flushed and marks its file as written when the
    // write succeeded. Text for a file that is not open goes to the data
    // file that is (it is never lost to a closed stream).
    void writeHeaderToFlowFile(const std::string& text);
    void writeHeaderToBatchFile(const std::string& text);
    void writeDataToFlowFile(const std::string& text);
    void writeDataToBatchFile(const std::string& text);
    void writeDataToBatchFiletmp(const std::string& text);

    // "," for 0, a tab for 1, a blank for 2, "DELERR" for anything else.
    std::string getDelimiter() const;
    // Rewrites the settings file (new file renamed over the old one).
    void writeIni();

    // The free-space query of the disk rule: percent of the data file
    // system available, negative when the query failed.
    void setFreeSpaceProvider(std::function<int()> provider);
    void setTools(Tools tools);
    const Tools& tools() const { return tools_; }

    // True while data files are open.
    bool filesOpen() const { return filesOpen_; }

    // --- State read (and the two settings written) by other components ---
    std::string iniDir;
    std::string iniFile;

    // Settings (see the settings file); every one has a defined value.
    std::int32_t TIME_STAMP_FORMAT = 0;
    std::int32_t NEW_FILE_INTERVAL = 60;
    std::int32_t SAVE_SPECTRA_N_FITS = 1;
    std::int32_t OUTPUT_DATA_N_FITS = 1;
    std::int32_t DELIMITER = 0;
    bool PRINT_ALL_PARAMS = false;
    bool SAVE_SPECTRA = false;
    bool SAVE_INI_FILES = true;
    bool ENCRYPT_INI_FILES = false;
    bool ERASE_OLD_FILES = false;
    std::int32_t MIN_DISK_SPACE = 10;

    std::string outputRoot;
    std::string dayDir;
    std::string flowSubdir = "flow";
    std::string batchSubdir = "batch";
    std::string archiveSubdir = "archive";
    std::string flowDir;
    std::string batchDir;
    std::string archiveDir;
    std::string workingDir;
    std::string flowFileName;
    std::string flowFilePath;
    std::string batchFileName;
    std::string batchFilePath;
    std::string archiveZipPath;
    std::string filePrefix;
    std::vector<std::string> iniFiles;
    bool batchMode = false;
    std::string batchTmpFileName;
    std::string batchTmpFilePath;
    bool flowDataWritten = false;
    bool batchDataWritten = false;

    // --- Helpers, public for the tests of the naming rules ---
    static std::string fileNumToString_(int n);
    static std::string getFileExt_(const std::string& name);
    // Every entry of the folder, "." and ".." included, in listing order;
    // empty when the folder cannot be listed.
    static std::vector<std::string> dirContents_(const std::string& dir);
    static void genUniqueFileNames_(std::string& flowName, std::string& batchName,
                                    const std::vector<std::string>& flowListing,
                                    const std::vector<std::string>& batchListing, const std::string& prefix,
                                    const std::string& date);
    // True for a name of the day-folder form "%d%b%Y" (05Mar2007).
    static bool isDayFolderName(const std::string& name);

private:
    void readIni_();
    bool makeOutputDirs_(const std::string& date);
    bool makeDir_(const std::string& path);
    std::string makeCurrentDate_() const;
    void eraseOldestData_(const std::string& today);

    // Writes text to the file; a failure is reported once until a write
    // succeeds again.
    bool writeTo_(DataFile& file, const std::string& text, bool flush, bool& failureReported);
    // Where text meant for the flow (or batch) file goes: that file when it
    // is open, else the open data file of the other mode, else null.
    DataFile* routeData_(bool toBatch, bool*& writtenFlag, bool*& failureFlag);
    void closeStreams_();

    bool readPassphrase_(std::string& passphrase) const;
    // The temporary snapshot files of one close, removed when it ends.
    class Snapshot;
    // The snapshot to append (built once per close, encrypted on request);
    // empty when it could not be made.
    std::string snapshotToAppend_(Snapshot& snapshot);
    bool appendFile_(const std::string& from, const std::string& to) const;
    bool replaceWithCopy_(const std::string& from, const std::string& target) const;
    bool runTool_(const std::vector<std::string>& argv, const std::string* input = nullptr) const;
    void archiveFlowFile_(Snapshot& snapshot);
    void archiveBatchFile_(Snapshot& snapshot);

    Tools tools_;
    std::function<int()> freeSpace_;
    DataFile flowFile_;
    DataFile batchFile_;
    DataFile batchTmpFile_;
    bool filesOpen_ = false;
    bool openedBefore_ = false;
    bool flowWriteFailed_ = false;
    bool batchWriteFailed_ = false;
    bool batchTmpWriteFailed_ = false;
    bool droppedReported_ = false;
    bool reroutedReported_ = false;
};

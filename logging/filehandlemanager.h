// The data files of a run: one flow file in the slow and fast flow modes, or a
// batch file with its temporary summary file in the batch modes, each in a
// folder per day under the data root, named after the prefix, the date and
// the first free four-digit number. A closed file that received data gets the
// configuration snapshot appended (encrypted on request), goes into the daily
// archive, and a flow file is moved into a zip of its own. The spectra record
// files beside the data files go into zips of their own the same way. Before
// files are opened the oldest day folders can be erased to keep a share of
// the disk free. The manager also reads and rewrites its own settings file.
//
// No shell is used: zip, unzip and gpg run by absolute path with an argument
// vector through platform/process and their exit status is checked; copies
// and appends are our own stream code. The snapshot to encrypt reaches gpg on
// its standard input right after the archive passphrase (which comes from a
// file of its own, mode 0600, beside the settings): no plain copy is ever
// written to disk.
//
// The day's archive is never written in place: zip writes the new archive
// into a private folder of ours beside it ("zip -j <archive> --out <new>
// <file>", or "zip -j <new> <file>" for the day's first file), and we sync it
// to disk, rename it over the archive and sync the folder. A cut at any
// moment leaves the old archive or the new one whole. Only then is a flow
// file moved into a zip of its own ("zip -jm"), and only when its day's
// archive took it. zip -m removes a file only once its zip is complete, and
// zip writes every zip into a temporary renamed into place, so a zip of ours
// is never left half-written.
//
// The programs of a close can run in the background (one at a time, in the
// order the closes came), advanced by pollArchiving() so the measurement tick
// never waits for them; finishArchiving() and the destructor wait for what
// is left, up to a bound, then stop the program and leave the rest to the
// next opening (a configuration snapshot not yet appended is kept for it
// while the program runs). What a power cut (or that bound) interrupts is
// taken up at the next opening: data files of earlier runs that never
// reached the day's archive are archived (without a snapshot: the
// configuration of that run is not known any more), a flow file's own zip
// whose file the day's archive lacks is added to it, spectra record files
// left unzipped are zipped, files cut before their first line are removed,
// and our own temporaries left behind are removed. A day folder that still
// holds data missing from its archive is never erased by the disk rule (one
// whose removed archive could not be rebuilt from its own zips included: the
// rule goes on to the days after it).
//
// The first opening reads every day folder and archive of the data root;
// later openings (each rotation) read a day again only when its archive
// changed or vanished under us, when our own archiving failed or was stopped
// there, or when the folder is new: what our own archiving does keeps the
// rest of that knowledge current.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "logging/datafile.h"
#include "platform/process/process.h"

class FileHandleManager {
public:
    // The external programs; tests give gpg a private home folder.
    struct Tools {
        std::string zip = "/usr/bin/zip";
        std::string gpg = "/usr/bin/gpg";
        std::string gpgHomeDir;  // empty: gpg's own default
        std::string unzip = "/usr/bin/unzip";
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
    // temporary file when batch is true, else the flow file. A data root or
    // day folder that cannot be made is reported and no file is opened. At
    // the first opening the run cannot start without its files: the message
    // ends with "Shutting down!" and openFiles returns false, for the caller
    // to end the program with a failure status. At later openings it returns
    // true and the next opening tries again.
    bool openFiles(bool batch);
    // Closes the open files and archives those that received a data row. A
    // file closed without a data row is left read-only, its header kept, so a
    // later opening knows it needs no archiving.
    void closeFiles();
    // Closes the open files and deletes them, without archiving.
    void closeAndDeleteFiles();

    // The text is written unchanged. Header text is not flushed (it goes out
    // with the first row); a data row and a batch summary line are flushed,
    // and a data row marks its file as written when the write succeeded.
    // Text for a file that is not open goes to the data file that is (it is
    // never lost to a closed stream).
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

    // Spectra record files written with this manager as their archiver: one
    // is named when it opens for output (no opening then takes it for a file
    // a cut left unzipped) and handed over once closed, to be moved into its
    // own zip (path + ".zip", "zip -jm") the way the data files are archived.
    void spectraFileOpened(const std::string& path);
    void archiveSpectraFile(const std::string& path);

    // Off (the default): a close runs its programs to their end. On: they
    // run in the background and pollArchiving() moves them on.
    void setBackgroundArchiving(bool on) { background_ = on; }
    // Moves the background archiving on without waiting: notes a program that
    // has ended and starts the next one.
    void pollArchiving();
    // Waits until every pending archiving step has been done, or the bound
    // has passed: then the program running is stopped (SIGTERM, then
    // SIGKILL), what is left is dropped and named on standard error, and the
    // next opening archives those files (with the configuration snapshots
    // they were still waiting for, when it comes while the program runs).
    void finishArchiving();
    // The bound of every wait for archiving, in seconds of real time (the
    // programs run on the system's clock); 30 unless set.
    void setFinishTimeout(double seconds) { finishTimeout_ = seconds; }
    // Called with the name of each step of our own in replacing the day's
    // archive ("archive written", "archive renamed", "archive synced"):
    // tests stop the process there.
    void setStepHook(std::function<void(const std::string&)> hook) { stepHook_ = std::move(hook); }
    // True while archiving steps are pending.
    bool archivingPending() const { return !jobs_.empty(); }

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
    // True for a flow (kind 'f') or batch (kind 'b') file name of the day:
    // any prefix, the day, "_f" or "_b", a number of four or more digits,
    // ".txt".
    static bool isDataFileName(const std::string& name, const std::string& day, char kind);
    // True for the name of a spectra record file of a data file of the day
    // (kind 'f' or 'b'): the data file's name and ".spa" or ".spb".
    static bool isSpectraFileName(const std::string& name, const std::string& day, char kind);
    // The names of the entries of a zip file; an empty set for a missing
    // file, nothing when the file is not a zip we can read.
    static std::optional<std::set<std::string>> zipEntryNames(const std::string& zipPath);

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
    // The snapshot of one close: its plain text, and the encrypted file,
    // removed when the close's archiving ends.
    struct Snapshot;
    // A private folder of ours beside the day's archive, where zip writes
    // the new archive (and unzip a file to add to it); made when its step
    // starts, removed when its job ends.
    struct WorkFolder;
    // One step of archiving: a program to run (its argument vector given,
    // or made when the step starts; an empty one fails the step), or a step
    // of our own, whose result counts as the step's.
    struct ArchiveStep {
        std::vector<std::string> argv;
        std::function<std::vector<std::string>()> makeArgv;
        std::optional<std::string> input;
        std::function<bool(bool previousOk)> local;
        bool needsOk = false;  // skipped (and failed) when the step before failed
    };
    struct ArchiveJob {
        std::deque<ArchiveStep> steps;
        std::vector<std::string> files;  // the files it archives
        std::shared_ptr<Snapshot> snapshot;
        std::vector<std::shared_ptr<WorkFolder>> work;
        vrel::process::Started child;
        std::vector<std::string> childArgv;
        // Where the running zip writes its own temporary, and the zip
        // temporaries there before it started (stale ones, not its own).
        std::string zipBusyIn;
        std::set<std::string> zipTemporariesBefore;
        bool childActive = false;
        bool lastOk = true;
        bool failed = false;   // a step failed: its files wait for the next opening
        bool rebuild = false;  // puts a file back into its day's archive from its own zip
    };
    // What is known of a file: whether it is there, and which version.
    struct FileStamp {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& other) const;
    };
    // What is known of a day folder since it was last read.
    struct DayRecord {
        bool read = false;           // read since this manager started
        FileStamp archive;           // the day's archive as last read or written by us
        bool dirty = false;          // our archiving failed or was stopped there: kept, and read again
        bool unknown = false;        // its archive could not be read: kept
        bool rebuildFailed = false;  // its own zips could not go back into its archive: kept, not tried again
    };
    // A file whose encrypted snapshot was still to be appended when the
    // wait for archiving was given up.
    struct KeptSnapshot {
        std::string path;
        std::shared_ptr<Snapshot> snapshot;
    };
    // Builds the snapshot of a close (once), and its encryption steps.
    void prepareSnapshot_(ArchiveJob& job);
    void queueEncryption_(ArchiveJob& job);
    bool appendFile_(const std::string& from, const std::string& to) const;
    bool appendText_(const std::string& text, const std::string& to) const;
    // Rewrites the batch file as the summary lines, its own text and the tail
    // (new file renamed over the old one).
    bool rewriteBatchFile_(const std::string& summary, const std::string& target, const std::string& tail) const;
    void reportToolFailure_(const std::vector<std::string>& argv, const vrel::process::Outcome& out) const;
    void queueEncryptedSnapshot_(ArchiveJob& job, const std::string& path);
    // Starts a new chain of steps in the job: the result of the steps
    // before does not count for it.
    static void beginChain_(ArchiveJob& job);
    // Queues the replacement of the day's archive zipPath by one that also
    // holds the file (the path given by fileAt when the step starts); with
    // work, zip writes into that folder.
    void queueArchiveUpdate_(ArchiveJob& job, const std::string& zipPath, std::function<std::string()> fileAt,
                             std::shared_ptr<WorkFolder> work = nullptr);
    void queueOwnZip_(ArchiveJob& job, const std::string& path);
    void startStep_(ArchiveJob& job, ArchiveStep& step);
    // Stops the running program and drops every pending job, naming the
    // files left for the next opening.
    void abandonArchiving_();
    // A job has run its last step: what failed waits for the next opening.
    void jobEnded_(const ArchiveJob& job);
    void step_(const char* name) const;
    void archiveFlowFile_(ArchiveJob& job);
    void archiveBatchFile_(ArchiveJob& job);
    void advanceArchiving_(bool wait);
    void markWithoutData_();
    void queue_(ArchiveJob job);
    bool pendingFile_(const std::string& path) const;
    // A data file that holds rows (neither empty nor read-only) and is
    // neither open nor on its way to the archive.
    bool needsArchiving_(const std::string& path) const;
    // Removes our temporaries that nothing pending uses any more (left by a
    // power cut or a program that failed or was stopped): in the data root,
    // the archive folder and today's folders by their names, and in the
    // folders of the days given also zips a cut left empty.
    void removeStaleTemporaries_(const std::string& today, const std::vector<std::string>& days);
    // Reads a day folder: archives the data files that never reached the
    // day's archive (a text file, or a flow file's own zip whose file the
    // archive lacks), zips spectra files left unzipped, and removes the data
    // files cut before their first line.
    void readDay_(const std::string& day);
    // Which day folders to read at this opening (all at the first), and
    // reads them after the snapshots kept from a stopped wait are taken up.
    void recoverUnarchived_(const std::string& today);
    void takeUpKeptSnapshots_();
    // Adds the data file held in its own zip to the day's archive.
    void recoverOwnZip_(const std::string& zipPath, const std::string& ownZip, const std::string& dataName);
    // The day folder a path under the data root lies in (or whose archive
    // it is); empty for any other path.
    std::string dayOf_(const std::string& path) const;
    // True when the disk rule must keep the day folder: it holds data still
    // missing from its archive (open, pending, failed, or not known).
    bool dayKept_(const std::string& day) const;
    // Our archive of the day was just written: the knowledge follows.
    void archiveWritten_(const std::string& zipPath);
    static FileStamp stampOf_(const std::string& path);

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
    bool background_ = false;
    double finishTimeout_ = 30.0;
    std::function<void(const std::string&)> stepHook_;
    std::deque<ArchiveJob> jobs_;
    std::map<std::string, DayRecord> days_;
    std::set<std::string> openSpectra_;
    std::vector<KeptSnapshot> keptSnapshots_;
};

// One text data file written through its own descriptor, so that every
// failure is seen where it happens. Text is collected until a flush; a flush
// writes it all or, when the disk refuses part of it, cuts the file back to
// its last complete flush, so the file never ends in half a row. Text that
// could not be written is kept for the next flush (up to a bound). Text
// given before anything reached the file (its header) is never dropped: it
// goes out with the first flush that succeeds.
#pragma once

#include <string>
#include <sys/types.h>

class DataFile {
public:
    DataFile() = default;
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Creates the file, or empties an existing one; mode 0644. False (and
    // errno kept) when it cannot be opened.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Adds text; with flush, writes everything collected to the file. False
    // when the flush failed (the text stays collected for the next one).
    bool write(const std::string& text, bool flush);
    bool flush();
    // Flushes and closes; false when the flush or the close failed.
    bool close();
    // The reason of the last failure.
    const std::string& lastError() const { return lastError_; }

    // Most text kept while the disk refuses it; beyond it the kept text is
    // dropped.
    static constexpr std::size_t kPendingLimit = 1 << 20;

private:
    int fd_ = -1;
    std::string path_;
    std::string pending_;
    off_t size_ = 0;
    std::size_t leadSize_ = 0;  // the header at the start of pending_ while the file is empty
    std::string lastError_;
};

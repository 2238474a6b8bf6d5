#include "logging/datafile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DataFile::~DataFile() { close(); }

bool DataFile::open(const std::string& path) {
    close();
    path_ = path;
    pending_.clear();
    size_ = 0;
    leadSize_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    ::fchmod(fd_, 0644);  // whatever the creation mask, and for an emptied old file
    return true;
}

bool DataFile::write(const std::string& text, bool flushNow) {
    if (fd_ < 0) {
        lastError_ = "file not open";
        return false;
    }
    // Text kept from failed flushes is dropped whole beyond the bound, never
    // cut inside a row; the header of a file still empty stays.
    if (pending_.size() > leadSize_ && pending_.size() + text.size() > kPendingLimit) pending_.resize(leadSize_);
    if (!flushNow && size_ == 0 && pending_.size() == leadSize_) leadSize_ += text.size();
    pending_ += text;
    return flushNow ? flush() : true;
}

bool DataFile::flush() {
    if (fd_ < 0) {
        lastError_ = "file not open";
        return false;
    }
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                   size_ + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastError_ = n < 0 ? std::strerror(errno) : "nothing written";
            // Cut back whatever part of the text went out, so the file ends
            // at its last complete flush.
            if (done > 0 && ::ftruncate(fd_, size_) != 0) {
                size_ += static_cast<off_t>(done);  // cannot cut: keep what is there
                pending_.erase(0, done);
                leadSize_ = 0;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += static_cast<off_t>(done);
    pending_.clear();
    leadSize_ = 0;
    return true;
}

bool DataFile::close() {
    if (fd_ < 0) return true;
    bool ok = flush();
    if (::close(fd_) != 0 && ok) {
        lastError_ = std::strerror(errno);
        ok = false;
    }
    fd_ = -1;
    pending_.clear();
    leadSize_ = 0;
    return ok;
}

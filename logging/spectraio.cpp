/*
 * Writes spectrum records as text and reads them back into the same fields. open resets the path,
 * mode, record counter and write-failure flag and makes a fresh stream. The setters clamp each
 * field into its range, and writeData formats the fields and points into one block and flushes it.
 * readData scans labelled words back into the fields until END. close ends the stream and, for an
 * output file, hands it to the archiver or zips it in place.
 */
#include "logging/spectraio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

#include "core/numparse.h"
#include "logging/filehandlemanager.h"
#include "platform/process/process.h"

namespace {

// The value when it lies strictly between the bounds, else the replacement;
// not-a-number is replaced too.
double within(double value, double low, double high, double replacement) {
    // NaN fails both comparisons, so it takes the replacement. The bounds are exclusive:
    // setTorr(1520) stores 760.
    return (value > low && value < high) ? value : replacement;
}

}  // namespace

SpectraIO::SpectraIO() = default;

std::string SpectraIO::formatNumber(double value) {
    char buf[64];
    // Precision 6 in general form gives 1234567 as "1.23457e+06" and 0.5 as "0.5". A conversion
    // error gives "0".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

bool SpectraIO::isOpen() const { return stream != nullptr && stream->is_open(); }

void SpectraIO::open(const std::string pathArg, const std::string nameArg, const int modeArg) {
    // Opening for input reads no record: the first pass of a play-back
    // plays every record of the file.
    open(pathArg, modeArg);
    // The name is set after the two-argument open, because that open clears it.
    name = nameArg;
}

void SpectraIO::open(const std::string pathArg, const int modeArg) {
    path = pathArg;
    name.clear();
    mode = modeArg;
    writeFailureReported_ = false;
    recordNumber_ = 0;
    // A new stream replaces the old one without close(). When no copy still holds the old stream,
    // it is closed by its destructor and never zipped.
    stream = std::make_shared<std::fstream>();
    if ((mode & std::ios::out) != 0) {
        stream->open(path, std::ios::out | std::ios::trunc);
        if (stream->is_open()) {
            std::error_code ec;
            // The error code is ignored, so a failed permission change still leaves the file open
            // for writing.
            std::filesystem::permissions(path, std::filesystem::perms(0644), ec);
        }
    } else {
        stream->open(path, std::ios::in);
    }
    if (!stream->is_open()) {
        std::cerr << "Can't open " << path << std::endl;
    } else if ((mode & std::ios::out) != 0 && archiver_ != nullptr) {
        archiver_->spectraFileOpened(path);
    }
}

void SpectraIO::close() {
    if (stream == nullptr) return;
    const bool wasOpen = stream->is_open();
    if (wasOpen) {
        stream->close();
        // A failure on close means the last buffered output did not reach the file.
        if (stream->fail() && (mode & std::ios::out) != 0) std::cerr << "Can't write " << path << std::endl;
    }
    stream.reset();
    // A stream that never opened and any input file are dropped without zipping.
    if (!wasOpen || (mode & std::ios::out) == 0) return;
    // With the data-file manager the zip runs beside the tick, one archiving
    // program at a time; on its own the file is zipped here.
    if (archiver_ != nullptr) {
        archiver_->archiveSpectraFile(path);
        return;
    }
    struct stat st{};
    // A file that no longer exists is not zipped.
    if (::stat(path.c_str(), &st) != 0) return;
    // zip -m removes the text file only once its zip is complete.
    const std::vector<std::string> argv{zipProgram_, "-jm", path + ".zip", path};
    const vrel::process::Outcome out = vrel::process::run(argv);
    if (!out.ok()) {
        std::cerr << "Command failed (status " << out.status << "): " << zipProgram_ << " -jm " << path << ".zip "
                  << path;
        if (!out.error.empty()) std::cerr << " (" << out.error << ")";
        std::cerr << std::endl;
    }
}

void SpectraIO::setTimeStamp(double value) { timeStamp = within(value, 0.0, 6.3e7, 0.0); }
void SpectraIO::setCelsius(double value) { celsius = within(value, -273.0, 232.0, 0.0); }
void SpectraIO::setTorr(double value) { torr = within(value, 0.01, 1520.0, 760.0); }
void SpectraIO::setAvgTau(double value) { avgTau = within(value, 0.001, 100.0, 20.0); }
void SpectraIO::setYgnd(double value) { ygnd = within(value, -1e10, 1e10, 0.0); }

void SpectraIO::setSpectra(const std::vector<double>& points) {
    spectrum.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) spectrum[i] = within(points[i], -1e10, 1e10, 0.0);
}

std::vector<double> SpectraIO::SumSpectra(std::vector<double>& a, std::vector<double>& b) {
    std::vector<double> sum(a);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += b[i];
    return sum;
}

std::vector<double> SpectraIO::AvgSpectra(std::vector<double>& a, int n) {
    // A count of 0 or below divides by 1 and leaves the points unchanged. The caller's vector is
    // changed in place as well as returned.
    const double count = n < 1 ? 1.0 : static_cast<double>(n);
    for (double& v : a) v /= count;
    return a;
}

void SpectraIO::writeData() {
    if (!isOpen() || (mode & std::ios::out) == 0) {
        if (!writeFailureReported_) {
            // The message is given once and again only after a write has succeeded.
            std::cerr << "Spectra file " << path << " is not open for writing: record not written." << std::endl;
            writeFailureReported_ = true;
        }
        return;
    }
    std::string text;
    text.reserve(96 + spectrum.size() * 14);
    text += "BEGIN\n";
    text += "TIME: " + formatNumber(timeStamp) + "\n";
    text += "CELSIUS: " + formatNumber(celsius) + "\n";
    text += "TORR: " + formatNumber(torr) + "\n";
    text += "AVG_TAU: " + formatNumber(avgTau) + "\n";
    text += "YGND: " + formatNumber(ygnd) + "\n";
    text += "LENGTH: " + std::to_string(spectrum.size()) + "\n";
    char buf[64];
    for (double v : spectrum) {
        // The length passed is one byte short of the buffer, leaving room for the line feed
        // written after the digits.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, 6);
        *end = '\n';
        text.append(buf, end + 1);
        (void)ec;
    }
    text += "END\n\n";
    // One write of the whole record, flushed: the record is on disk when
    // this returns.
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    stream->flush();
    if (!*stream) {
        if (!writeFailureReported_) {
            std::cerr << "Can't write " << path << std::endl;
            writeFailureReported_ = true;
        }
        // Clearing the error state lets the next record try again instead of failing silently.
        stream->clear();
    } else {
        // A success resets the flag, so a later failure is reported again.
        writeFailureReported_ = false;
    }
}

void SpectraIO::rewind() {
    if (stream == nullptr) return;
    // Clearing first is needed because a fail bit left by reading past the end would make seekg
    // fail.
    stream->clear();
    stream->seekg(0, std::ios::beg);
}

bool SpectraIO::readData() {
    // The points are cleared first, so a false return leaves none. The other fields keep their
    // previous values.
    spectrum.clear();
    if (!isOpen() || (mode & std::ios::out) != 0) return false;
    std::fstream& in = *stream;
    ++recordNumber_;
    std::string word;
    // Reads the value word after a label; a word that does not start with a
    // number leaves the field as it was. False at the end of the input.
    auto value = [&](double& field) {
        if (!(in >> word)) return false;
        double v = 0;
        if (vrel::scanDouble(word, v)) field = v;
        return true;
    };
    for (;;) {
        if (!(in >> word)) return false;
        // The labels are tested in this order; a value word read after a
        // label is tested against the labels after it.
        if (word == "TIME:" || word == "Time:") {
            // In "TIME: END" the value word END is not a number, so the time is unchanged, and END
            // then ends the record.
            if (!value(timeStamp)) return false;
        }
        if (word == "CELSIUS:") {
            if (!value(celsius)) return false;
        }
        if (word == "TORR:") {
            if (!value(torr)) return false;
        }
        if (word == "AVG_TAU:") {
            if (!value(avgTau)) return false;
        } else if (word == "AVG") {
            // When the word after AVG is not "TAU:", that word goes on to be tested against the
            // later labels.
            if (!(in >> word)) return false;
            if (word == "TAU:" && !value(avgTau)) return false;
        }
        if (word == "YGND:") {
            if (!value(ygnd)) return false;
        }
        if (word == "LENGTH:") {
            if (!(in >> word)) return false;
            int count = 0;
            // A bad or negative count reads no points. The point words that follow are then
            // skipped as unknown labels until END.
            if (!vrel::scanInt(word, count) || count < 0) {
                std::cerr << path << " record " << recordNumber_ << ": length \"" << word
                          << "\" is not a count; no points read." << std::endl;
                count = 0;
            }
            int notNumbers = 0;
            for (int i = 0; i < count; ++i) {
                if (!(in >> word)) return false;
                if (word == "END") {
                    std::cerr << path << " record " << recordNumber_ << " ends after " << i << " of " << count
                              << " points." << std::endl;
                    // The word is END here, so the record ends with the points read so far.
                    break;
                }
                double v = 0;
                if (!vrel::scanDouble(word, v)) {
                    ++notNumbers;
                    v = 0;
                }
                spectrum.push_back(v);
            }
            if (notNumbers > 0) {
                std::cerr << path << " record " << recordNumber_ << ": " << notNumbers
                          << " points are not numbers; read as 0." << std::endl;
            }
        }
        // BEGIN and any unknown word are skipped.
        if (word == "END") return true;
    }
}

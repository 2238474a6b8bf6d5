/*
 * Reads and writes a serial link driven by a nine-line settings file. InitSerialInterface loads
 * the file (or defaults), InitSerialSetup turns its indices into device paths, a termios speed,
 * parity and stop bits, and the output port is opened, plus the second port for loopback 2 or 3.
 * Each RxTxSerialInterface call then reads what arrived and writes a row only every rate-th call.
 * ShowSerialInterface runs the dialog, saves, and reopens or reconfigures the ports as needed.
 * ready_ is shared by all of these: RxTxSerialInterface does nothing while it is 0, which it is
 * during the dialog and after any failed start.
 */
#include "io/serial_setup.h"

#include "core/filewrite.h"
#include "core/keywordfile.h"
#include "core/numparse.h"
#include "platform/paths/paths.h"
#include "platform/system/clock.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Rows of this many characters or more are refused.
constexpr std::size_t kSerialBufferSize = 1024;
// How long a write may wait for the port to take the rest of a row. The
// tick is 80 ms; a port that has not drained by then is not going to.
constexpr std::chrono::milliseconds kWriteWait{50};

// Loopback 2 and 3 are the modes that open and read the second port; only 3 also writes the time
// to it.
bool readsInput2(int loopback) { return loopback == 2 || loopback == 3; }

// O_NONBLOCK keeps reads and writes from stalling the tick, and O_NOCTTY keeps the port from
// becoming the process's controlling terminal. The result is -1 on failure.
int openPort(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Setting fd to -1 makes a second close, such as the destructor's after a failed reopen, do
// nothing.
void closePort(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// done means every byte was taken, timedOut that the shared deadline passed, and failed that
// `error` holds errno.
enum class WriteOutcome { done, timedOut, failed };

// Writes data[written..size) to a non-blocking port. When the port does not
// take everything at once, waits for it to drain, but no longer than
// kWriteWait in all. `written` counts the bytes taken; `error` holds errno
// of a failed write.
WriteOutcome writeBounded(int fd, const char* data, std::size_t size, std::size_t& written, int& error) {
    if (fd < 0) {
        error = EBADF;
        return WriteOutcome::failed;
    }
    // The deadline is fixed once, so every partial write and poll shares one 50 ms budget. If the
    // first write takes 600 of 1000 bytes and the poll then waits 30 ms, only 20 ms remain.
    const auto deadline = std::chrono::steady_clock::now() + kWriteWait;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte write or EAGAIN falls through to the wait below instead of spinning on
        // write.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = errno;
            return WriteOutcome::failed;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates, so less than 1 ms left counts as expired rather than becoming a
        // zero-timeout poll loop.
        if (left.count() <= 0) return WriteOutcome::timedOut;
        pollfd p{fd, POLLOUT, 0};
        // Both a poll timeout and readiness lead back to write; the deadline check above is what
        // ends the loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            error = errno;
            return WriteOutcome::failed;
        }
    }
    return WriteOutcome::done;
}

// For timedOut the errno value is not printed, since no call failed.
void reportUnsent(const char* what, std::size_t written, std::size_t size, WriteOutcome outcome, int error) {
    std::cerr << "Serial " << what << " not sent: " << written << " of " << size << " bytes taken, ";
    if (outcome == WriteOutcome::timedOut)
        std::cerr << "port did not drain within " << kWriteWait.count() << " ms";
    else
        std::cerr << std::strerror(error);
    std::cerr << std::endl;
}

// received is cleared first so a caller sees ready 0 whenever nothing came. A single non-blocking
// read takes at most 1024 bytes; no data, end of file and errors all give 0. The text is assigned
// by length, so zero bytes in it are kept.
int readPort(int fd, SerialReceived& received) {
    received.ready = 0;
    received.length = 0;
    received.text.clear();
    if (fd < 0) return 0;
    char buffer[kSerialBufferSize];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    received.text.assign(buffer, static_cast<std::size_t>(n));
    received.length = static_cast<int>(n);
    received.ready = 1;
    return 1;
}

void printStatus(const char* label, int status) {
    std::cout << label << status << "\n" << std::flush;
}

}  // namespace

SerialInterface::~SerialInterface() {
    closePort(outputFd_);
    closePort(input2Fd_);
}

// The current attributes are read and edited rather than rebuilt, so flags not touched by
// setSerialLineSettings keep their values. TCSANOW applies the change at once. It returns fd on
// success, -1 otherwise.
int SerialInterface::configurePort_(int fd) const {
    if (fd < 0) return -1;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return -1;
    setSerialLineSettings(&tio, baudRate_, parity_, stopBits_);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return -1;
    return fd;
}

// The old port is closed first, so a failed open leaves fd at -1 rather than the old port. A port
// that opens but cannot be configured is closed as well.
int SerialInterface::reopenPort_(int& fd, const std::string& path) const {
    closePort(fd);
    int opened = openPort(path);
    if (opened < 0) return opened;
    fd = opened;
    if (configurePort_(fd) < 0) {
        closePort(fd);
        return -1;
    }
    return fd;
}

// Puts the port in raw 8-bit mode. Parity 0 is none, 1 odd, 2 even; other values leave the parity
// bits as they were. stopBits 1 means two stop bits, any other value one. No flow control is used.
// ICRNL turns a received CR into NL, and VMIN and VTIME of 0 make read return at once with
// whatever is there.
void setSerialLineSettings(termios* tio, speed_t speed, int parity, int stopBits) {
    ::cfsetispeed(tio, speed);
    ::cfsetospeed(tio, speed);

    tio->c_cflag |= (CREAD | CLOCAL);
    switch (parity) {
        case 0: tio->c_cflag &= ~PARENB; break;
        case 1: tio->c_cflag |= (PARENB | PARODD); break;
        case 2: tio->c_cflag |= PARENB; tio->c_cflag &= ~PARODD; break;
        default: break;
    }
    if (stopBits == 1) tio->c_cflag |= CSTOPB; else tio->c_cflag &= ~CSTOPB;
    tio->c_cflag &= ~CSIZE;
    tio->c_cflag |= CS8;
    tio->c_cflag &= ~CRTSCTS;

    tio->c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
    tio->c_iflag |= (IGNPAR | ICRNL);
    tio->c_iflag &= ~(IXON | IXOFF | IXANY);
    tio->c_oflag &= ~OPOST;
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

// Every field is 0 except rate, because rate must lie from 1 to 10.
void SetDefaultSerialSetup(TSerialSetupParameters* ssp) {
    ssp->loopback = 0;
    ssp->portNumber = 0;
    ssp->baudRate = 0;
    ssp->parity = 0;
    ssp->stopBits = 0;
    ssp->messageType = 0;
    ssp->timeStamp = 0;
    ssp->delimiter = 0;
    ssp->rate = 1;
}

int SerialInterface::InitSerialInterface(TMainForm* /*mainForm*/, const std::string& iniDir,
                                         const std::string& fileName) {
    TSerialSetupParameters* pSSP = &settings_;
    pSSP->fileName = iniDir + "/" + fileName;
    ready_ = 0;

    std::string problem;
    // Status -1 means the file could not be opened; any other negative code comes with a text in
    // problem.
    if (int status = ReadSerialSetup(pSSP, &problem); status < 0) {
        // A file that opened but is bad is said as such, with its line.
        if (status == -1)
            std::cerr << "Can't open " << pSSP->fileName << ". Reverting to default serial settings." << std::endl;
        else
            std::cerr << problem << ". Reverting to default serial settings." << std::endl;
        // A failed read may already have stored the lines before the bad one; the defaults replace
        // all nine, so no mix remains.
        SetDefaultSerialSetup(pSSP);
    }
    InitSerialSetup(pSSP);

    int status = InitSerialOutput();
    if (status < 0) {
        std::cout << "Unable to initialize serial port. Err=" << status << "\n" << std::flush;
        return -6;
    }
    // When the second port fails, -5 is returned with the output port left open but ready_ still
    // 0.
    if (readsInput2(loopback_)) {
        status = InitSerialInput2();
        if (status < 0) {
            printStatus("??statusInitSerialInput2: ", status);
            return -5;
        }
    }
    ready_ = 1;
    // The counter starts at 0, so the first row goes out on the rate-th call.
    rateCounter_ = 0;
    return 0;
}

// Returns -7 when not ready, 0 on a call that only reads, 1 after a write, and -9 or -11 when a
// write fails. With rate 3, calls one and two return 0, and call three writes and resets the
// counter.
int SerialInterface::RxTxSerialInterface(VRELDAQType* daq, VRELDataType* data, const std::string& row,
                                         double elapsedTime, int unused) {
    if (ready_ == 0) return -7;

    // Loopback 1 and 3 read replies on the output port itself; each call overwrites the previous
    // reply.
    if (loopback_ == 1 || loopback_ == 3) ReadSerialInput();
    if (readsInput2(loopback_)) ReadSerialInput2();

    ++rateCounter_;
    // A rate below 1 is treated as 1, so the modulo below never divides by zero.
    const int every = settings_.rate < 1 ? 1 : settings_.rate;
    if (rateCounter_ % every != 0) return 0;
    rateCounter_ = 0;

    if (WriteSerialOutput(daq, data, row, elapsedTime, unused) < 0) return -9;
    if (loopback_ == 3) {
        int status = WriteSerialInput2();
        if (status < 0) {
            printStatus("??statusWriteSerialInput2: ", status);
            return -11;
        }
    }
    return 1;
}

int SerialInterface::ShowSerialInterface(TMainForm* mainForm) {
    TSerialSetupParameters* pSSP = &settings_;
    // ready_ 0 keeps RxTxSerialInterface away from the ports while the dialog may change them; a
    // cancel restores it and returns 0.
    ready_ = 0;
    outputReceived_.ready = 0;
    input2Received_.ready = 0;

    if (!ShowSerialSetup(pSSP, mainForm)) {
        ready_ = 1;
        return 0;
    }
    // The settings are saved before they are applied; a failed save returns -3 and leaves ready_
    // at 0.
    int status = SaveSerialSetup(pSSP);
    if (status < 0) {
        printStatus("??statusSaveSerialSetup: ", status);
        return -3;
    }
    InitSerialSetup(pSSP);

    // Changes to time stamp, delimiter, rate or message type need no port work and apply at once.
    if (pSSP->lineChanged == 0 && pSSP->portChanged == 0) {
        ready_ = 1;
        return 1;
    }
    // A port change swaps the device paths, so both ports are reopened; a line change only
    // reconfigures the descriptors already open.
    status = pSSP->portChanged != 0 ? InitSerialOutput() : ReInitSerialOutput();
    if (status < 0) {
        printStatus("??statusInitSerialOutput: ", status);
        return -6;
    }
    if (readsInput2(loopback_)) {
        status = pSSP->portChanged != 0 ? InitSerialInput2() : ReInitSerialInput2();
        if (status < 0) {
            printStatus("??statusInitSerialInput2: ", status);
            return -5;
        }
    }
    ready_ = 1;
    return 1;
}

int ReadSerialSetup(TSerialSetupParameters* ssp, std::string* problem) {
    vrel::removeStaleTemporaries(ssp->fileName);
    std::ifstream in;
    if (!vrel::openTextFile(in, ssp->fileName)) return -1;

    struct Field {
        int* value;
        int low, high;
        int noNumber, outOfRange;
        const char* name;
    };
    const Field fields[] = {
        {&ssp->loopback, 0, 3, -11, -12, "the loopback"},
        {&ssp->portNumber, 0, 1, -11, -12, "the port number"},
        {&ssp->baudRate, 0, 4, -21, -22, "the baud rate"},
        {&ssp->parity, 0, 2, -31, -32, "the parity"},
        {&ssp->stopBits, 0, 1, -41, -42, "the stop bits"},
        {&ssp->messageType, 0, 1, -51, -52, "the message type"},
        {&ssp->timeStamp, 0, 5, -61, -62, "the time stamp"},
        {&ssp->delimiter, 0, 2, -71, -72, "the delimiter"},
        {&ssp->rate, 1, 10, -81, -82, "the rate (N)"},
    };

    std::string line;
    std::getline(in, line);  // title line
    int lineNumber = 1;
    for (const Field& field : fields) {
        ++lineNumber;
        if (!std::getline(in, line)) {
            // A missing line reads as -1, out of range everywhere.
            if (problem != nullptr)
                *problem = ssp->fileName + " has no line " + std::to_string(lineNumber) + " (" + field.name + ")";
            return field.outOfRange;
        }
        int value = 0;
        const bool number = vrel::scanInt(line, value);
        if (!number || value < field.low || value > field.high) {
            if (problem != nullptr) {
                *problem = ssp->fileName + " line " + std::to_string(lineNumber) + " \"" +
                           (line.size() > 60 ? line.substr(0, 60) + "..." : line) + "\" refused: " + field.name +
                           " must be a whole number from " + std::to_string(field.low) + " to " +
                           std::to_string(field.high);
            }
            return number ? field.outOfRange : field.noNumber;
        }
        *field.value = value;
    }
    return 0;
}

int SaveSerialSetup(TSerialSetupParameters* ssp) {
    // Wall-clock seconds are floored to a whole time_t; localtime_r fills the caller's tm rather
    // than shared storage.
    const std::time_t now = static_cast<std::time_t>(std::floor(vrel::clock::current().wallSeconds()));
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    char time[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);

    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "Serial Settings -- Saved On %s At %s\n", date, time);
    text += line;
    // The rows must stay in the same order as the fields ReadSerialSetup reads, since lines are
    // matched by position.
    const struct {
        int value;
        const char* comment;
    } rows[] = {
        {ssp->loopback, "Loopback: 0=Out->Ext, 1=Out+In<->Ext, 2=Out->In2, 3=In<-Out2"},
        {ssp->portNumber, "Port Number: 0=Port1, 1=Port2"},
        {ssp->baudRate, "Baud Rate: 0=9600, 1=19200, 2=38400, 3=57600, 4=115200"},
        {ssp->parity, "Parity: 0=None, 1=Odd, 2=Even"},
        {ssp->stopBits, "Stop Bits: 0=1 Bit, 1=2 Bits"},
        {ssp->messageType, "Message Type: 0=Normal, 1=Normal+Diagnostic"},
        {ssp->timeStamp,
         "Time Stamp: 0=Abs Loc Amer, 1=Abs Loc Euro, 2=Abs GMT Amer, 3=Abs GMT Euro, 4=Rel Sec, 5=Rel hh:mm:ss"},
        {ssp->delimiter, "Delimiter: 0=Comma, 1=Tab, 2=Space"},
        {ssp->rate, "Rate (N): Serial Rate=Logged Rate/N"},
    };
    for (const auto& row : rows) {
        std::snprintf(line, sizeof line, "%8d \t\t //%s\n", row.value, row.comment);
        text += line;
    }
    return vrel::writeFileIfChanged(ssp->fileName, text) ? 0 : -1;
}

// Port numbers other than 0 and 1 keep the previous device paths, and baud indices outside 0 to 4
// keep the previous speed.
void SerialInterface::InitSerialSetup(TSerialSetupParameters* ssp) {
    loopback_ = ssp->loopback;
    if (ssp->portNumber == 0) {
        outputDevice_ = vrel::paths::serialPort(0);
        input2Device_ = vrel::paths::serialPort(1);
    } else if (ssp->portNumber == 1) {
        outputDevice_ = vrel::paths::serialPort(1);
        input2Device_ = vrel::paths::serialPort(0);
    }
    switch (ssp->baudRate) {
        case 0: baudRate_ = B9600; break;
        case 1: baudRate_ = B19200; break;
        case 2: baudRate_ = B38400; break;
        case 3: baudRate_ = B57600; break;
        case 4: baudRate_ = B115200; break;
        default: break;
    }
    parity_ = ssp->parity;
    stopBits_ = ssp->stopBits;
}

int SerialInterface::InitSerialOutput() { return reopenPort_(outputFd_, outputDevice_); }
int SerialInterface::InitSerialInput2() { return reopenPort_(input2Fd_, input2Device_); }
// The ReInit calls only reconfigure a descriptor that is already open; on a closed port they
// return -1.
int SerialInterface::ReInitSerialOutput() { return configurePort_(outputFd_); }
int SerialInterface::ReInitSerialInput2() { return configurePort_(input2Fd_); }

int SerialInterface::WriteSerialOutput(VRELDAQType* /*daq*/, VRELDataType* /*data*/, const std::string& row,
                                       double /*elapsedTime*/, int /*unused*/) {
    // Rows are limited to the same 1024-byte size as the read buffer; an empty row returns 0
    // without touching the port.
    if (row.size() >= kSerialBufferSize) {
        std::cerr << "Serial buffer too short in WriteSerialOutput()." << std::endl;
        return -1;
    }
    if (row.empty()) return 0;

    std::size_t written = 0;
    int error = 0;
    WriteOutcome outcome = writeBounded(outputFd_, row.data(), row.size(), written, error);
    if (outcome == WriteOutcome::failed) {
        // A port that refuses the write is closed and opened again, and what
        // it has not taken is written once more.
        if (InitSerialOutput() >= 0) outcome = writeBounded(outputFd_, row.data(), row.size(), written, error);
    }
    if (outcome != WriteOutcome::done) {
        reportUnsent("row", written, row.size(), outcome, error);
        return -1;
    }
    return static_cast<int>(written);
}

int SerialInterface::ReadSerialInput() { return readPort(outputFd_, outputReceived_); }
int SerialInterface::ReadSerialInput2() { return readPort(input2Fd_, input2Received_); }

int SerialInterface::WriteSerialInput2() {
    // Whole wall-clock seconds are sent as decimal digits, with no delimiter or line end.
    const long seconds = static_cast<long>(std::floor(vrel::clock::current().wallSeconds()));
    const std::string text = std::to_string(seconds);
    std::size_t written = 0;
    int error = 0;
    WriteOutcome outcome = writeBounded(input2Fd_, text.data(), text.size(), written, error);
    if (outcome != WriteOutcome::done) {
        reportUnsent("time", written, text.size(), outcome, error);
        return -1;
    }
    return static_cast<int>(written);
}

bool SerialInterface::ShowSerialSetup(TSerialSetupParameters* ssp, TMainForm* mainForm) {
    // When no dialog is installed, the call counts as cancelled.
    if (!setupDialog_) return false;
    return setupDialog_(ssp, mainForm);
}

// The rate is shown counted from 0 (rate 1 to 10 becomes 0 to 9). The flags are cleared, so a
// cancelled dialog leaves accepted at 0 and nothing marked changed.
SerialSetupSelection serialSetupFormShow(TSerialSetupParameters* ssp) {
    SerialSetupSelection selection;
    selection.baudRate = ssp->baudRate;
    selection.parity = ssp->parity;
    selection.stopBits = ssp->stopBits;
    selection.portNumber = ssp->portNumber;
    selection.timeStamp = ssp->timeStamp;
    selection.delimiter = ssp->delimiter;
    selection.rate = ssp->rate - 1;
    selection.messageType = ssp->messageType;
    ssp->accepted = 0;
    ssp->lineChanged = 0;
    ssp->portChanged = 0;
    return selection;
}

void serialSetupFormAccept(TSerialSetupParameters* ssp, const SerialSetupSelection& selection) {
    // The change flags must be worked out before the fields are overwritten. The loopback is not
    // part of the selection and keeps its value.
    ssp->portChanged = selection.portNumber != ssp->portNumber ? 1 : 0;
    ssp->lineChanged = (selection.baudRate != ssp->baudRate || selection.parity != ssp->parity ||
                        selection.stopBits != ssp->stopBits)
                           ? 1
                           : 0;
    ssp->baudRate = selection.baudRate;
    ssp->parity = selection.parity;
    ssp->stopBits = selection.stopBits;
    ssp->portNumber = selection.portNumber;
    ssp->timeStamp = selection.timeStamp;
    ssp->delimiter = selection.delimiter;
    ssp->rate = selection.rate + 1;
    ssp->messageType = selection.messageType;
    ssp->accepted = 1;
}


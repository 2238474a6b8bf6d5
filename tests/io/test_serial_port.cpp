// The serial ports on pseudo-terminal pairs: the program opens the two
// terminal ends named by VREL_SERIAL0 / VREL_SERIAL1, the test holds the
// other ends and plays the external device.
#include "io/serial_setup.h"

#include "core/filewrite.h"
#include "platform/system/clock.h"
#include "tests/io/pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using vrel::test::openPty;
using vrel::test::portSettings;
using vrel::test::Pty;

namespace fs = std::filesystem;

// Everything that arrives on fd within the timeout, stopping early once
// `expected` bytes are in.
std::string receive(int fd, std::size_t expected, int timeoutMs = 2000) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.size() < expected) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Whatever is waiting on fd now (after a short grace for bytes in flight).
std::string drain(int fd) { return receive(fd, static_cast<std::size_t>(-1), 100); }

void send(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Waits until bytes sent by the device can be read on the program's end.
bool waitReadable(const std::string& port) {
    int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    bool ready = ::poll(&p, 1, 2000) > 0;
    ::close(fd);
    return ready;
}

// True when some descriptor of this process is open on `port` and every such
// descriptor is non-blocking.
bool openNonBlocking(const std::string& port) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() != port) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags && key != "flags:") {
        }
        if (key != "flags:" || (std::stoi(flags, nullptr, 8) & O_NONBLOCK) == 0) return false;
        ++found;
    }
    return found > 0;
}

class SerialPortTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("serial_port_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        a_ = openPty();
        b_ = openPty();
        ASSERT_FALSE(a_.port.empty());
        ASSERT_FALSE(b_.port.empty());
        ::setenv("VREL_SERIAL0", a_.port.c_str(), 1);
        ::setenv("VREL_SERIAL1", b_.port.c_str(), 1);
        vrel::clock::set(&clock_);
        serial_.setSerialSetupDialog(nullptr);
    }
    void TearDown() override {
        serial_.setSerialSetupDialog(nullptr);
        vrel::clock::set(nullptr);
        ::unsetenv("VREL_SERIAL0");
        ::unsetenv("VREL_SERIAL1");
        if (a_.device >= 0) ::close(a_.device);
        if (b_.device >= 0) ::close(b_.device);
        fs::remove_all(dir_);
    }

    // Writes the settings file by hand and starts the serial output on it.
    int start(std::vector<int> values) {
        std::string text = "Serial Settings -- test\n";
        for (int v : values) text += "  " + std::to_string(v) + "   // value\n";
        EXPECT_TRUE(vrel::writeFileIfChanged((dir_ / "serial.ini").string(), text));
        return serial_.InitSerialInterface(nullptr, dir_.string(), "serial.ini");
    }
    int cycle(const std::string& row) { return serial_.RxTxSerialInterface(nullptr, nullptr, row, 0.0, 0); }

    fs::path dir_;
    Pty a_, b_;
    vrel::clock::VirtualClock clock_{1234567890.75};
    SerialInterface serial_;
};

//                                   loop port baud par stop msg ts delim rate
const std::vector<int> kPlain = {0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST_F(SerialPortTest, EachLineSettingReachesThePort) {
    // A pseudo-terminal keeps the speed, the stop bits, PARODD and the raw
    // flags; it always reports eight data bits without parity, so the
    // parity enable bit is covered by the termios-record test. Odd parity
    // sets PARODD, even parity clears it.
    struct Case {
        int baud, parity, stopBits;
        speed_t speed;
    };
    const Case cases[] = {{0, 0, 0, B9600}, {1, 1, 1, B19200}, {2, 2, 0, B38400},
                          {3, 1, 0, B57600}, {4, 0, 1, B115200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud index " << c.baud);
        ASSERT_EQ(start({0, 0, c.baud, c.parity, c.stopBits, 0, 0, 0, 1}), 0);
        termios tio = portSettings(a_.port);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 1);
        if (c.parity != 0) {
            EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.parity == 1);
        }
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
        EXPECT_EQ(tio.c_iflag & (IGNPAR | ICRNL), static_cast<tcflag_t>(IGNPAR | ICRNL));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_TRUE(openNonBlocking(a_.port));
    }
}

TEST_F(SerialPortTest, RateNSendsOnEveryNthCall) {
    for (int n : {1, 3, 10}) {
        SCOPED_TRACE(testing::Message() << "rate " << n);
        ASSERT_EQ(start({0, 0, 0, 0, 0, 0, 0, 0, n}), 0);
        std::string expected;
        for (int call = 1; call <= 3 * n; ++call) {
            const std::string row = "row " + std::to_string(call) + "\t1.5\n";
            const bool due = call % n == 0;
            EXPECT_EQ(cycle(row), due ? 1 : 0) << "call " << call;
            if (due) expected += row;
        }
        // Rows arrive whole and unchanged ("\n" not turned into "\r\n").
        EXPECT_EQ(receive(a_.device, expected.size()), expected);
        EXPECT_EQ(drain(a_.device), "");
    }
}

TEST_F(SerialPortTest, LongestRowIsSentWholeALongerOneIsRefused) {
    ASSERT_EQ(start(kPlain), 0);
    const std::string longest(1023, 'x');
    EXPECT_EQ(cycle(longest), 1);
    EXPECT_EQ(receive(a_.device, longest.size()), longest);

    testing::internal::CaptureStderr();
    EXPECT_EQ(cycle(std::string(1024, 'y')), -9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Serial buffer too short in WriteSerialOutput().\n");
    EXPECT_EQ(drain(a_.device), "");

    // An empty row (no average yet) sends nothing but counts as sent.
    EXPECT_EQ(cycle(""), 1);
    EXPECT_EQ(drain(a_.device), "");
}

TEST_F(SerialPortTest, RowThePortCannotTakeIsReportedNotDropped) {
    ASSERT_EQ(start(kPlain), 0);
    // The device reads nothing, so the port's buffer fills up.
    const std::string row(1000, 'z');
    int result = 1;
    int calls = 0;
    testing::internal::CaptureStderr();
    while (result == 1 && calls < 10000) {
        result = cycle(row);
        ++calls;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -9);
    EXPECT_NE(err.find("Serial row not sent"), std::string::npos) << err;

    // Once the device reads again, rows go out again.
    drain(a_.device);
    EXPECT_EQ(cycle("next\n"), 1);
    const std::string tail = receive(a_.device, 5);
    EXPECT_EQ(tail.substr(tail.size() >= 5 ? tail.size() - 5 : 0), "next\n");
}

TEST_F(SerialPortTest, PortThatFailsAndCannotBeReopenedIsReported) {
    ASSERT_EQ(start(kPlain), 0);
    ::close(a_.device);  // the device end goes away: writes fail, the port is gone
    a_.device = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cycle("lost\n"), -9);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Serial row not sent: 0 of 5 bytes"), std::string::npos) << err;
}

TEST_F(SerialPortTest, LoopbackModesReadTheirPorts) {
    // 1: the external device's answer is read on the output port.
    ASSERT_EQ(start({1, 0, 0, 0, 0, 0, 0, 0, 1}), 0);
    send(a_.device, "ack");
    ASSERT_TRUE(waitReadable(a_.port));
    EXPECT_EQ(cycle("r1\n"), 1);
    EXPECT_EQ(serial_.outputReceived().text, "ack");
    EXPECT_EQ(serial_.outputReceived().ready, 1);
    EXPECT_EQ(receive(a_.device, 3), "r1\n");
    EXPECT_EQ(cycle("r2\n"), 1);  // nothing waiting: nothing received
    EXPECT_EQ(serial_.outputReceived().ready, 0);
    EXPECT_EQ(receive(a_.device, 3), "r2\n");

    // 2: the output looped into the second port is read there.
    ASSERT_EQ(start({2, 0, 0, 0, 0, 0, 0, 0, 1}), 0);
    send(b_.device, "looped");
    ASSERT_TRUE(waitReadable(b_.port));
    EXPECT_EQ(cycle("r3\n"), 1);
    EXPECT_EQ(serial_.input2Received().text, "looped");
    EXPECT_EQ(receive(a_.device, 3), "r3\n");
    EXPECT_EQ(drain(b_.device), "");  // the second port writes nothing in mode 2

    // 3: after each row the second port writes the calendar seconds; with the
    // ports cross-connected the output port reads them on a later cycle.
    ASSERT_EQ(start({3, 0, 0, 0, 0, 0, 0, 0, 1}), 0);
    EXPECT_EQ(cycle("r4\n"), 1);
    EXPECT_EQ(receive(a_.device, 3), "r4\n");
    const std::string seconds = receive(b_.device, 10);
    EXPECT_EQ(seconds, "1234567890");
    send(a_.device, seconds);
    ASSERT_TRUE(waitReadable(a_.port));
    EXPECT_EQ(cycle("r5\n"), 1);
    EXPECT_EQ(serial_.outputReceived().text, "1234567890");
}

TEST_F(SerialPortTest, BadSettingsFileFallsBackToTheDefaults) {
    const std::string dataDir = VREL_TEST_DATA_DIR;
    // A file that opened but is bad is reported as bad, with its line; only
    // a file that cannot be opened is reported as such.
    const std::pair<const char*, std::string> cases[] = {
        {"serial_rate0.ini", dataDir + "/serial_rate0.ini line 10 \"       0 \t\t //value\" refused: the rate (N) "
                                       "must be a whole number from 1 to 10. Reverting to default serial settings.\n"},
        {"serial_baud_word.ini", dataDir + "/serial_baud_word.ini line 4 \"    fast \t\t //value\" refused: the "
                                           "baud rate must be a whole number from 0 to 4. Reverting to default serial "
                                           "settings.\n"},
        {"serial_short.ini", dataDir + "/serial_short.ini has no line 6 (the stop bits). Reverting to default serial "
                                       "settings.\n"},
        {"serial_absent.ini", "Can't open " + dataDir + "/serial_absent.ini. Reverting to default serial settings.\n"}};
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Settings from an earlier start must not survive the fallback.
        ASSERT_EQ(start({0, 0, 4, 1, 1, 1, 3, 2, 5}), 0);

        testing::internal::CaptureStderr();
        ASSERT_EQ(serial_.InitSerialInterface(nullptr, dataDir, name), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
        EXPECT_EQ(serial_.settings().baudRate, 0);
        EXPECT_EQ(serial_.settings().stopBits, 0);
        EXPECT_EQ(serial_.settings().timeStamp, 0);
        EXPECT_EQ(serial_.settings().rate, 1);
        EXPECT_EQ(serial_.outputDevicePath(), a_.port);
        termios tio = portSettings(a_.port);
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
        EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(cycle("a\n"), 1);  // rate 1: every call sends
        EXPECT_EQ(cycle("b\n"), 1);
        EXPECT_EQ(receive(a_.device, 4), "a\nb\n");
    }
}

TEST_F(SerialPortTest, PortNumberOneSwapsThePorts) {
    ASSERT_EQ(start({2, 1, 0, 0, 0, 0, 0, 0, 1}), 0);
    EXPECT_EQ(serial_.outputDevicePath(), b_.port);
    EXPECT_EQ(serial_.input2DevicePath(), a_.port);
    EXPECT_EQ(cycle("swapped\n"), 1);
    EXPECT_EQ(receive(b_.device, 8), "swapped\n");
    EXPECT_EQ(drain(a_.device), "");
}

TEST_F(SerialPortTest, PortsThatCannotBeOpenedKeepTheOutputQuiet) {
    ::setenv("VREL_SERIAL0", (dir_ / "no-such-port").c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(kPlain), -6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to initialize serial port. Err=-1\n");
    EXPECT_FALSE(serial_.ready());
    EXPECT_EQ(cycle("row\n"), -7);

    ::setenv("VREL_SERIAL0", a_.port.c_str(), 1);
    ::setenv("VREL_SERIAL1", (dir_ / "no-such-port").c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start({2, 0, 0, 0, 0, 0, 0, 0, 1}), -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "??statusInitSerialInput2: -1\n");
    EXPECT_EQ(cycle("row\n"), -7);
}

// The settings dialog as the operator screens drive it: show, pick, OK.
SerialSetupDialog operatorPicks(std::function<void(SerialSetupSelection&)> pick) {
    return [pick](TSerialSetupParameters* ssp, TMainForm*) {
        SerialSetupSelection selection = serialSetupFormShow(ssp);
        pick(selection);
        serialSetupFormAccept(ssp, selection);
        return true;
    };
}

TEST_F(SerialPortTest, SettingsDialogSavesAndAppliesWhatWasAccepted) {
    ASSERT_EQ(start({2, 0, 0, 0, 0, 0, 0, 0, 2}), 0);
    const std::string file = (dir_ / "serial.ini").string();
    std::string before;
    ASSERT_TRUE(vrel::readWholeFile(file, before));

    // No dialog answer but Cancel: record and file unchanged, output resumes.
    EXPECT_EQ(serial_.ShowSerialInterface(nullptr), 0);
    std::string after;
    ASSERT_TRUE(vrel::readWholeFile(file, after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(serial_.settings().rate, 2);
    EXPECT_EQ(cycle("c1\n"), 0);
    EXPECT_EQ(cycle("c2\n"), 1);
    EXPECT_EQ(receive(a_.device, 3), "c2\n");

    // OK without changes: the file is written again, nothing re-opened.
    serial_.setSerialSetupDialog(operatorPicks([](SerialSetupSelection&) {}));
    EXPECT_EQ(serial_.ShowSerialInterface(nullptr), 1);
    EXPECT_EQ(serial_.settings().lineChanged + serial_.settings().portChanged, 0);
    TSerialSetupParameters reread;
    reread.fileName = file;
    ASSERT_EQ(ReadSerialSetup(&reread), 0);
    EXPECT_EQ(reread.rate, 2);
    EXPECT_EQ(reread.loopback, 2);

    // A new speed reconfigures both open ports.
    serial_.setSerialSetupDialog(operatorPicks([](SerialSetupSelection& s) { s.baudRate = 4; s.stopBits = 1; }));
    EXPECT_EQ(serial_.ShowSerialInterface(nullptr), 1);
    EXPECT_EQ(serial_.settings().lineChanged, 1);
    for (const std::string& port : {a_.port, b_.port}) {
        termios tio = portSettings(port);
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200)) << port;
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u) << port;
    }
    EXPECT_EQ(cycle("c3\n"), 0);
    EXPECT_EQ(cycle("c4\n"), 1);
    EXPECT_EQ(receive(a_.device, 3), "c4\n");

    // A new port number re-opens the ports the other way round.
    serial_.setSerialSetupDialog(operatorPicks([](SerialSetupSelection& s) { s.portNumber = 1; s.rate = 0; }));
    EXPECT_EQ(serial_.ShowSerialInterface(nullptr), 1);
    EXPECT_EQ(serial_.settings().portChanged, 1);
    EXPECT_EQ(serial_.outputDevicePath(), b_.port);
    EXPECT_EQ(cycle("c5\n"), 1);
    EXPECT_EQ(receive(b_.device, 3), "c5\n");
    EXPECT_EQ(drain(a_.device), "");
    ASSERT_EQ(ReadSerialSetup(&reread), 0);
    EXPECT_EQ(reread.portNumber, 1);
    EXPECT_EQ(reread.baudRate, 4);
}

TEST_F(SerialPortTest, SettingsThatCannotBeSavedLeaveTheOutputQuiet) {
    ASSERT_EQ(start(kPlain), 0);
    serial_.settings().fileName = (dir_ / "absent" / "serial.ini").string();
    serial_.setSerialSetupDialog(operatorPicks([](SerialSetupSelection&) {}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(serial_.ShowSerialInterface(nullptr), -3);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "??statusSaveSerialSetup: -1\n");
    EXPECT_EQ(cycle("row\n"), -7);
}

}  // namespace

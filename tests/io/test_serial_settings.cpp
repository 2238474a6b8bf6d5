// The serial settings file, the dialog's record logic and the termios record
// built from the line settings. No port is opened here.
#include "io/serial_setup.h"

#include "core/filewrite.h"
#include "platform/system/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Fixture files are read from this folder, with each case joining its file name to it by "/".
const std::string kDataDir = VREL_TEST_DATA_DIR;

// Flattens the nine settings in the file's line order (loopback, port, baud, parity, stop bits,
// message type, time stamp, delimiter, rate), so two records compare in one EXPECT_EQ. The file
// name and the accepted and changed flags are left out, so comparisons ignore them.
std::vector<int> settingsOf(const TSerialSetupParameters& s) {
    return {s.loopback, s.portNumber, s.baudRate, s.parity, s.stopBits,
            s.messageType, s.timeStamp, s.delimiter, s.rate};
}

// One settings file in the data folder and the code ReadSerialSetup must return for it.
struct ReadCase {
    const char* file;
    int expected;
};

class SerialSettingsRead : public testing::TestWithParam<ReadCase> {};

// Each case reads into a fresh record and checks only the return code, not which values were kept.
// Rate 0 and rate 11 both give -82, so both ends of the range are refused.
TEST_P(SerialSettingsRead, ReturnsTheCodeOfTheFirstBadLine) {
    TSerialSetupParameters record;
    record.fileName = kDataDir + "/" + GetParam().file;
    EXPECT_EQ(ReadSerialSetup(&record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SerialSettingsRead,
    testing::Values(ReadCase{"serial_good.ini", 0},
                    ReadCase{"serial_missing.ini", -1},
                    ReadCase{"serial_port2.ini", -12},        // port 2 is out of 0..1
                    ReadCase{"serial_baud_word.ini", -21},    // no number on the baud line
                    ReadCase{"serial_short.ini", -42},        // ends after parity: stop bits read as -1
                    ReadCase{"serial_delimiter3.ini", -72},
                    ReadCase{"serial_rate0.ini", -82},
                    ReadCase{"serial_rate11.ini", -82}));

// The good file sets every field, with the rate at 10.
TEST(SerialSettings, ReadsEveryValueOfAGoodFile) {
    TSerialSetupParameters record;
    record.fileName = kDataDir + "/serial_good.ini";
    ASSERT_EQ(ReadSerialSetup(&record), 0);
    EXPECT_EQ(settingsOf(record), (std::vector<int>{3, 1, 4, 2, 1, 1, 5, 2, 10}));
}

// The rate is preset to 7 before reading. If the file's rate line left the record untouched, 7
// would remain and the comparison with the defaults would fail.
TEST(SerialSettings, ShippedSimulationFileReadsAsTheDefaults) {
    TSerialSetupParameters record;
    record.fileName = std::string(VREL_SOURCE_DIR) + "/config/sim/serial.ini";
    record.rate = 7;
    ASSERT_EQ(ReadSerialSetup(&record), 0);
    TSerialSetupParameters defaults;
    SetDefaultSerialSetup(&defaults);
    EXPECT_EQ(settingsOf(record), settingsOf(defaults));
}

// Each test gets its own folder named after the process id. The virtual clock installed here is
// removed in TearDown before the folder is deleted.
class SerialSettingsFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("serial_settings_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        vrel::clock::set(&clock_);
    }
    void TearDown() override {
        vrel::clock::set(nullptr);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    vrel::clock::VirtualClock clock_{1.7e9};
};

// Every field is set before saving, so the round trip checks all nine lines and not only the ones
// a default would already match.
TEST_F(SerialSettingsFile, SaveThenReadGivesTheSameSettings) {
    TSerialSetupParameters saved;
    saved.fileName = (dir_ / "serial.ini").string();
    saved.loopback = 2;
    saved.portNumber = 1;
    saved.baudRate = 3;
    saved.parity = 1;
    saved.stopBits = 1;
    saved.messageType = 1;
    saved.timeStamp = 4;
    saved.delimiter = 1;
    saved.rate = 7;
    ASSERT_EQ(SaveSerialSetup(&saved), 0);

    std::string text;
    ASSERT_TRUE(vrel::readWholeFile(saved.fileName, text));
    std::istringstream lines(text);
    std::string title, loopbackLine, portLine;
    std::getline(lines, title);
    std::getline(lines, loopbackLine);
    std::getline(lines, portLine);
    // Only the title's prefix and its " At " separator are checked, because the date and time in
    // it come from the clock and their format is not fixed here.
    EXPECT_EQ(title.rfind("Serial Settings -- Saved On ", 0), 0u) << title;
    EXPECT_NE(title.find(" At "), std::string::npos) << title;
    // Each value line is the number right-aligned in eight characters, a space, two tabs, then
    // "//" and a label.
    EXPECT_EQ(loopbackLine, "       2 \t\t //Loopback: 0=Out->Ext, 1=Out+In<->Ext, 2=Out->In2, 3=In<-Out2");
    EXPECT_EQ(portLine, "       1 \t\t //Port Number: 0=Port1, 1=Port2");

    TSerialSetupParameters read;
    read.fileName = saved.fileName;
    ASSERT_EQ(ReadSerialSetup(&read), 0);
    EXPECT_EQ(settingsOf(read), settingsOf(saved));
}

// The stderr text is captured only to keep it out of the log. The test checks that saving creates
// neither the file nor the missing folder.
TEST_F(SerialSettingsFile, SaveIntoAMissingFolderFailsAndLeavesNothing) {
    TSerialSetupParameters record;
    record.fileName = (dir_ / "absent" / "serial.ini").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SaveSerialSetup(&record), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

// All three flags start at 1, so the zero sum after Show proves that Show clears them. With rate 4
// the shown item is 3.
TEST(SerialSetupForm, ShowSelectsFromTheRecordAndOkSetsTheChangeFlags) {
    TSerialSetupParameters record;
    record.baudRate = 2;
    record.parity = 1;
    record.stopBits = 0;
    record.portNumber = 0;
    record.rate = 4;
    record.accepted = record.lineChanged = record.portChanged = 1;

    SerialSetupSelection shown = serialSetupFormShow(&record);
    EXPECT_EQ(shown.rate, 3);  // the item of N is N - 1
    EXPECT_EQ(shown.baudRate, 2);
    EXPECT_EQ(record.accepted + record.lineChanged + record.portChanged, 0);

    // OK without changes: nothing changed, N stays.
    serialSetupFormAccept(&record, shown);
    EXPECT_EQ(record.accepted, 1);
    EXPECT_EQ(record.lineChanged, 0);
    EXPECT_EQ(record.portChanged, 0);
    EXPECT_EQ(record.rate, 4);

    // Only message choices changed: still no line or port change.
    SerialSetupSelection message = serialSetupFormShow(&record);
    message.timeStamp = 5;
    message.delimiter = 2;
    serialSetupFormAccept(&record, message);
    EXPECT_EQ(record.lineChanged + record.portChanged, 0);
    EXPECT_EQ(record.timeStamp, 5);
    EXPECT_EQ(record.delimiter, 2);

    // Each pass changes one line setting: baud, then parity, then stop bits. Each accept must
    // report a line change, even though the previous accept had already set the flag.
    for (int which = 0; which < 3; ++which) {
        SerialSetupSelection line = serialSetupFormShow(&record);
        if (which == 0) line.baudRate = 4;
        if (which == 1) line.parity = 2;
        if (which == 2) line.stopBits = 1;
        serialSetupFormAccept(&record, line);
        EXPECT_EQ(record.lineChanged, 1) << which;
        EXPECT_EQ(record.portChanged, 0) << which;
    }

    // A port change sets portChanged and clears lineChanged, so each accept recomputes both flags
    // from its own selection alone.
    SerialSetupSelection port = serialSetupFormShow(&record);
    port.portNumber = 1;
    serialSetupFormAccept(&record, port);
    EXPECT_EQ(record.portChanged, 1);
    EXPECT_EQ(record.lineChanged, 0);
    EXPECT_EQ(record.portNumber, 1);
}

// parityOn and odd are the expected PARENB and PARODD states. Parity 1 expects odd, parity 2 even,
// and parity 0 none.
struct LineCase {
    speed_t speed;
    int parity;
    int stopBits;
    bool parityOn;
    bool odd;
};

TEST(SerialLineSettings, ParityStopBitsAndRawMode) {
    const LineCase cases[] = {
        {B9600, 0, 0, false, false},
        {B19200, 1, 0, true, true},
        {B38400, 2, 1, true, false},
        {B57600, 0, 1, false, false},
        {B115200, 1, 1, true, true},
    };
    for (const LineCase& c : cases) {
        // Start from a record with everything the settings must clear set.
        termios tio{};
        // CS5 is preset so that the CS8 check proves the whole CSIZE field is replaced and not
        // just ORed.
        tio.c_cflag = PARENB | PARODD | CSTOPB | CRTSCTS | CS5;
        tio.c_lflag = ISIG | ICANON | ECHO | ECHOE;
        tio.c_iflag = IXON | IXOFF | IXANY;
        tio.c_oflag = OPOST;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 5;
        if (c.parity == 2) tio.c_cflag &= ~PARENB;  // even must set it, not only keep it

        // The settings change the record in place. No port is involved, so the record keeps every
        // flag the function writes, including the parity bits a pseudo-terminal would drop.
        setSerialLineSettings(&tio, c.speed, c.parity, c.stopBits);
        SCOPED_TRACE(testing::Message() << "parity " << c.parity << " stop " << c.stopBits);
        EXPECT_EQ(cfgetispeed(&tio), c.speed);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parityOn);
        if (c.parityOn) {
            EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
        }
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 1);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // CREAD and CLOCAL are not preset, so this check proves the function sets them.
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(tio.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
        EXPECT_EQ(tio.c_iflag & (IGNPAR | ICRNL), static_cast<tcflag_t>(IGNPAR | ICRNL));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

}  // namespace

/*
 * Checks MultiRMM416 against simulated I/O ports that the Boards fixture installs for each test.
 * Each test builds the object from a board file, captures stdout and stderr, and compares the
 * messages, the stored D/A codes and port bytes, and the recorded port accesses with exact
 * expectations. Construction reads the file, reports refused lines and starts the listed boards.
 * update then writes each board's stored codes and digital bytes to its ports. The sleeper is
 * injected so that bench tests never really wait and can be cut short by throwing. The last tests
 * write their own board files into a scratch folder.
 */
#include "io/multirmm416.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ports/ports.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using vrel::ports::Access;
using vrel::ports::SimulatedPorts;

namespace {

// Folder of the board files these tests read, taken from the compile definition; the absent-file
// test expects it at the front of the reported path.
const std::string kData = VREL_TEST_DATA_DIR;

// Counts matches that may overlap, because each search resumes one character after the last match:
// "aaa" holds "aa" twice.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Builds the port log that one board update produces. It writes four 16-bit D/A words to base,
// base+2, base+4 and base+6, reads one byte back from base, then writes the three digital port
// bytes to base+12, base+13 and base+14. Example: base 0x300 with c0 = 49152 gives a first word of
// 0x4000 and a read-back of 0x00.
std::vector<Access> boardWrites(std::uint16_t base, std::uint16_t c0, std::uint16_t c1, std::uint16_t c2,
                                std::uint16_t c3, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // The stored code differs from the word on the port only in bit 15: 32768 goes out as 0, and
    // 65535 as 0x7FFF.
    auto w = [](std::uint16_t code) { return static_cast<std::uint16_t>(code ^ 0x8000); };
    // The read of the base register gives the low byte just written there.
    const auto readBack = static_cast<std::uint8_t>(w(c0) & 0xFF);
    return {{Access::OutWord, base, w(c0)},
            {Access::OutWord, static_cast<std::uint16_t>(base + 2), w(c1)},
            {Access::OutWord, static_cast<std::uint16_t>(base + 4), w(c2)},
            {Access::OutWord, static_cast<std::uint16_t>(base + 6), w(c3)},
            {Access::InByte, base, readBack},
            {Access::OutByte, static_cast<std::uint16_t>(base + 12), a},
            {Access::OutByte, static_cast<std::uint16_t>(base + 13), b},
            {Access::OutByte, static_cast<std::uint16_t>(base + 14), c}};
}

// The fixture points the port layer at its own SimulatedPorts before each test and detaches it
// afterwards, so no later code reaches this member once the fixture is gone.
class Boards : public ::testing::Test {
protected:
    void SetUp() override { vrel::ports::set(&ports); }
    void TearDown() override { vrel::ports::set(nullptr); }

    // The default sleeper returns at once, so bench tests that pause between steps finish without
    // delay.
    std::unique_ptr<MultiRMM416> make(const std::string& file, MultiRMM416::Sleeper sleep = [](double) {}) {
        return std::make_unique<MultiRMM416>(kData, file, std::move(sleep));
    }

    // Records every port access in order; tests read it with log(), empty it with clearLog()
    // between phases, and turn it unprivileged to force virtual mode.
    SimulatedPorts ports;
};

}  // namespace

// The decimal addresses in the messages are 768 = 0x300 for board 0 and 800 = 0x320 for board 3,
// the bases that the later port logs use.
TEST_F(Boards, BoardFileIsCheckedAndBoardsStartedWithoutOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto rmm = make("rmm416_boards.ini");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out,
              "Initializing DSCUD library.\n"
              "Initializing RMM416 D/A board number 0 Address 768\n"
              "Initializing D/A conversion and output.\n"
              "Initializing DIO ports.\n"
              "Initializing RMM416 D/A board number 3 Address 800\n"
              "Initializing D/A conversion and output.\n"
              "Initializing DIO ports.\n");
    // Board 9, the bad address, the lower-case range, the missing value, the
    // bad flag and the bad board number; the unknown key passes silently.
    EXPECT_EQ(countOf(err, "refused"), 6) << err;
    // Six lines are refused and the unknown key is neither refused nor echoed, so the test checks
    // both counts separately.
    EXPECT_EQ(countOf(err, "UNKNOWN_KEY"), 0);

    // Starting the boards: the external trigger of board 3 and the DIO
    // configuration of both; no D/A or port output before the first update.
    EXPECT_EQ(ports.log(), (std::vector<Access>{{Access::OutByte, 0x30F, 0x80},
                                                {Access::OutByte, 0x329, 1},
                                                {Access::OutByte, 0x32F, 0x80}}));

    // The ranges read show in the codes of 0 V that the start-up stored.
    EXPECT_EQ(rmm->getCode(0, 0), 32768);  // BIP5
    EXPECT_EQ(rmm->getCode(0, 1), 32767);  // BIP10
    EXPECT_EQ(rmm->getCode(0, 2), 0);      // UNI10
    // 32767 is the BIP10 zero code, so a board channel whose range line was refused reads as
    // BIP10.
    EXPECT_EQ(rmm->getCode(3, 1), 32767);  // "bip5" left the default
    EXPECT_EQ(rmm->getCode(3, 3), 0);      // UNI10
    EXPECT_FALSE(rmm->isVirtual());
}

// Worked example for BIP5 at 2.5 V: 32768 + 2.5 × 65536 / 10 = 49152, which reads back as 2.5 V.
// For BIP10 at 1 V: 32767 + 3276.8 = 36043.8, truncated to 36043. That code reads back as (36043 −
// 32768) × 20 / 65536 ≈ 0.99945 V, because BIP10 writes from 32767 but reads back from 32768.
TEST_F(Boards, CodeTablesOfEachRange) {
    testing::internal::CaptureStdout();
    auto rmm = make("rmm416_boards.ini");  // board 0: channel 0 BIP5, 1 BIP10, 2 UNI10
    testing::internal::GetCapturedStdout();
    // The infinities check that clamping also holds for non-finite input: +inf stores 65535 and
    // −inf stores 0.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int channel;
        double volts;
        int code;
        double readBack;
    };
    const Case cases[] = {
        // BIP5: 10 V over 65536 codes, 0 V at 32768
        {0, 0.0, 32768, 0.0},
        {0, 2.5, 49152, 2.5},
        {0, -5.0, 0, -5.0},
        {0, 5.0, 65535, 5.0 - 10.0 / 65536},  // 65536 clamped
        {0, 7.0, 65535, 5.0 - 10.0 / 65536},
        {0, -6.0, 0, -5.0},
        // BIP10: 20 V over 65536 codes, 0 V at 32767, read back from 32768
        {1, 0.0, 32767, -20.0 / 65536},
        {1, 1.0, 36043, (36043 - 32768) * 20.0 / 65536},
        {1, 10.0, 65535, 10.0 - 20.0 / 65536},
        {1, 12.0, 65535, 9.99969482421875},
        {1, -10.0, 0, -10.0},  // -1 clamped
        {1, -0.0001, 32766, -40.0 / 65536},  // 32766.67 truncated toward zero
        // UNI10: 10 V over 65536 codes from 0
        {2, 5.0, 32768, 5.0},
        {2, 0.00001, 0, 0.0},
        {2, -3.0, 0, 0.0},
        {2, 10.0, 65535, 10.0 - 10.0 / 65536},
        {2, inf, 65535, 10.0 - 10.0 / 65536},
        {2, -inf, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " volts " << c.volts);
        rmm->setVoltage(0, c.channel, c.volts);
        EXPECT_EQ(rmm->getCode(0, c.channel), c.code);
        EXPECT_DOUBLE_EQ(rmm->getActualVoltage(0, c.channel), c.readBack);
        // Exact equality holds for every case, including the infinities, because the programmed
        // voltage is kept as given even when the code is clamped.
        EXPECT_EQ(rmm->getProgrammedVoltage(0, c.channel), c.volts);  // unclamped
    }
    // A voltage that is not a number stores the code of 0 V.
    rmm->setVoltage(0, 0, std::nan(""));
    EXPECT_EQ(rmm->getCode(0, 0), 32768);
    rmm->setVoltage(0, 1, std::nan(""));
    EXPECT_EQ(rmm->getCode(0, 1), 32767);
}

// update(0) writes board 0 and then board 3, while update(3) writes board 3 alone and update(1)
// writes nothing. Unset channels keep their zero codes: 32767 for BIP10 and 0 for UNI10.
TEST_F(Boards, UpdateWritesInOrderAndOnlyTheBoardsAsked) {
    testing::internal::CaptureStdout();
    auto rmm = make("rmm416_boards.ini");
    testing::internal::GetCapturedStdout();
    rmm->setVoltage(0, 0, 2.5);  // BIP5: 49152
    rmm->setVoltage(3, 2, 1.0);  // BIP10: 36043
    rmm->setDigitalOut(0, 'A', 0, true);
    rmm->setDigitalOut(0, 'b', 7, true);
    rmm->setDigitalOut(3, 'C', 3, true);

    ports.clearLog();
    rmm->update(0);
    // Port bytes are A bit 0 = 0x01 and lower-case 'b' bit 7 = 0x80, and board 3 gets C bit 3 =
    // 0x08.
    std::vector<Access> expected = boardWrites(0x300, 49152, 32767, 0, 32767, 0x01, 0x80, 0x00);
    const auto board3 = boardWrites(0x320, 32767, 32767, 36043, 0, 0x00, 0x00, 0x08);
    expected.insert(expected.end(), board3.begin(), board3.end());
    EXPECT_EQ(ports.log(), expected);

    // Board 3 alone; board 1 has no address and gets nothing.
    ports.clearLog();
    rmm->update(3);
    EXPECT_EQ(ports.log(), board3);
    ports.clearLog();
    rmm->update(1);
    EXPECT_TRUE(ports.log().empty());
}

// Port letters are matched regardless of case. Setting bits 1 and 3 of A and then clearing bit 1
// leaves 0x08. Letters D, Z and '0' change no port; they run before stderr capture, so only the
// bad bits 8 and −1 and the bad board 8 count as "ignored".
TEST_F(Boards, DigitalOutBitsAndLetters) {
    testing::internal::CaptureStdout();
    auto rmm = make("rmm416_boards.ini");
    testing::internal::GetCapturedStdout();
    rmm->setDigitalOut(0, 'a', 1, true);
    rmm->setDigitalOut(0, 'A', 3, true);
    rmm->setDigitalOut(0, 'A', 1, false);
    rmm->setDigitalOut(0, 'c', 7, true);
    for (char other : {'D', 'd', 'Z', '0'}) rmm->setDigitalOut(0, other, 2, true);
    testing::internal::CaptureStderr();
    rmm->setDigitalOut(0, 'B', 8, true);
    rmm->setDigitalOut(0, 'B', -1, true);
    rmm->setDigitalOut(8, 'B', 0, true);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "ignored"), 3);
    EXPECT_EQ(rmm->getPort(0, 'A'), 0x08);
    EXPECT_EQ(rmm->getPort(0, 'B'), 0x00);
    EXPECT_EQ(rmm->getPort(0, 'C'), 0x80);
}

// The five "ignored" messages come from three bad setVoltage calls, the getCode of channel 4,
// which also returns 0, and update(8).
TEST_F(Boards, OutOfRangePlacesAreRefusedWithAMessage) {
    testing::internal::CaptureStdout();
    auto rmm = make("rmm416_boards.ini");
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    rmm->setVoltage(8, 0, 1.0);
    rmm->setVoltage(0, 4, 1.0);
    rmm->setVoltage(-1, 0, 1.0);
    EXPECT_EQ(rmm->getCode(0, 4), 0);
    rmm->update(8);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "ignored"), 5);
}

// With unprivileged ports the object reports all eight board slots as virtual, including board 1
// at address 0. It still stores codes (UNI10 at 5 V gives 32768, read back as 5.0) but makes no
// port access.
TEST_F(Boards, VirtualModeStoresButWritesNothing) {
    ports.setPrivileged(false);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto rmm = make("rmm416_boards.ini");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Initializing DSCUD library.\n");
    EXPECT_EQ(countOf(err, "RMM416 not initialized. Running in virtual mode.\n"), 8);
    EXPECT_NE(err.find("Initializing virtual RMM416 D/A board number 0 Address 768\n"), std::string::npos);
    EXPECT_NE(err.find("Initializing virtual RMM416 D/A board number 1 Address 0\n"), std::string::npos);
    EXPECT_TRUE(rmm->isVirtual());

    rmm->setVoltage(0, 2, 5.0);
    rmm->setDigitalOut(0, 'A', 0, true);
    rmm->update(0);
    rmm->update(3);
    EXPECT_TRUE(ports.log().empty());
    EXPECT_EQ(rmm->getCode(0, 2), 32768);
    EXPECT_DOUBLE_EQ(rmm->getActualVoltage(0, 2), 5.0);
}

// With no file, no port is touched, yet board slot 5 still stores a code: 36043 is the BIP10 code
// for 1 V, so slots default to BIP10.
TEST_F(Boards, MissingBoardFileLeavesNoBoard) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto rmm = make("rmm416_absent.ini");
    rmm->update(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing DSCUD library.\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open " + kData + "/rmm416_absent.ini; no RMM416 board is present.\n");
    EXPECT_TRUE(ports.log().empty());
    rmm->setVoltage(5, 1, 1.0);
    EXPECT_EQ(rmm->getCode(5, 1), 36043);
}

// Start-up errors are printed but do not end construction. On update, the D/A error and one DIO
// error per port are each reported, and all writes for board 0x300 still happen, exactly once,
// with the zero codes and empty ports.
TEST_F(Boards, FailingBoardDoesNotStopTheOtherWritesNorReachAnotherBoard) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto rmm = make("rmm416_badbase.ini");
    testing::internal::GetCapturedStdout();
    const std::string startErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(startErr.find("dscInitBoard error: INVALID PARAMETER INVALID BASE ADDRESS\n"), std::string::npos);
    EXPECT_NE(startErr.find("dscDIOSetConfig error\n"), std::string::npos);

    ports.clearLog();
    testing::internal::CaptureStderr();
    rmm->update(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "dscDAConvertScan error: INVALID BOARD TYPE SPECIFIED INVALID BOARD TYPE SPECIFIED\n"
              "dscDIOOutputBye error: INVALID BOARD TYPE SPECIFIED INVALID BOARD TYPE SPECIFIED\n"
              "dscDIOOutputBye error: INVALID BOARD TYPE SPECIFIED INVALID BOARD TYPE SPECIFIED\n"
              "dscDIOOutputBye error: INVALID BOARD TYPE SPECIFIED INVALID BOARD TYPE SPECIFIED\n");
    // Board 2 is written once, with its own values only.
    EXPECT_EQ(ports.log(), boardWrites(0x300, 32767, 32767, 32767, 32767, 0, 0, 0));
}

// The sleeper records each pause instead of waiting, which shows a 3 s pause after every bit.
TEST_F(Boards, DigitalBenchTestSwitchesEachBitOnAndOff) {
    testing::internal::CaptureStdout();
    std::vector<double> pauses;
    auto rmm = make("rmm416_boards.ini", [&](double s) { pauses.push_back(s); });
    testing::internal::GetCapturedStdout();

    ports.clearLog();
    testing::internal::CaptureStdout();
    rmm->testDigitalOut(0, 'B');
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int bit = 0; bit < 8; ++bit) expected += "RMM416 0x300 Bank: B  " + std::to_string(bit) + ":ON:OFF\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(pauses, std::vector<double>(8, 3.0));

    // Port B (base + 13) of board 0 carries each bit in turn, then 0.
    std::vector<int> portB;
    // Only byte writes to 0x30D (base 0x300 + 13) are kept, giving the sequence 0x01, 0, 0x02, 0,
    // … 0x80, 0.
    for (const Access& a : ports.log())
        if (a.kind == Access::OutByte && a.port == 0x30D) portB.push_back(a.value);
    std::vector<int> expectedB;
    for (int bit = 0; bit < 8; ++bit) {
        expectedB.push_back(1 << bit);
        expectedB.push_back(0);
    }
    EXPECT_EQ(portB, expectedB);

    // The board-only form runs A, B and C of a present board, nothing for an absent one.
    testing::internal::CaptureStdout();
    // Board 1 has no address, so the board-only form prints nothing; board 3 gets eight lines for
    // each port.
    rmm->testDigitalOut(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    rmm->testDigitalOut(3);
    const std::string all = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(all, "RMM416 0x320 Bank: A"), 8);
    EXPECT_EQ(countOf(all, "RMM416 0x320 Bank: C"), 8);
}

// The bench test runs inside the constructor. The sleeper throws Stop at the second pause, so the
// exception leaves through make and EXPECT_THROW after two updates have reached the ports.
TEST_F(Boards, AnalogBenchTestRunsFromConstruction) {
    struct Stop {};
    int pauses = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(make("rmm416_testao.ini",
                      [&](double) {
                          if (++pauses == 2) throw Stop{};
                      }),
                 Stop);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Set card: 0 port: 0 AO to 1 volts.\n"
              "Set card: 0 port: 1 AO to 2 volts.\n"
              "Set card: 0 port: 2 AO to 3 volts.\n"
              "Set card: 0 port: 3 AO to 4 volts.\n"
              "Set card 0 AO to 0.5 volts.\n");
    // Two updates of board 0: 1 to 4 V, then 0.5 V on every channel (BIP10).
    auto code = [](double v) { return static_cast<std::uint16_t>(0.1 * v * 32768 + 32767); };
    // Start-up writes only the DIO configuration byte here, because this board file sets no
    // external trigger.
    std::vector<Access> expected = {{Access::OutByte, 0x30F, 0x80}};
    const auto first = boardWrites(0x300, code(1), code(2), code(3), code(4), 0, 0, 0);
    const auto second = boardWrites(0x300, code(0.5), code(0.5), code(0.5), code(0.5), 0, 0, 0);
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ports.log(), expected);
}

TEST_F(Boards, ExampleBoardFileReadsCleanly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The example board file from the simulation config folder must load with no stderr output at
    // all.
    MultiRMM416 rmm(std::string(VREL_SOURCE_DIR) + "/config/sim", "rmm416.ini", [](double) {});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

// Makes a unique temporary folder and deletes the whole tree when it goes out of scope.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X characters in place, so the name must live in a writable
        // buffer.
        std::string name = (std::filesystem::temp_directory_path() / "vrel_rmm416_XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        // Opened in binary mode so the control and high bytes of the garbage text reach the file
        // unchanged.
        std::ofstream(path_ + "/" + name, std::ios::binary) << text;
    }

private:
    std::string path_;
};

}  // namespace

// A board file that holds no board: empty, garbage, or only refused lines.
TEST_F(Boards, BoardFileWithoutABoardIsReported) {
    ScratchFolder dir;
    // The three texts are empty, bytes with no key at all, and a refused ADDRESS line followed by
    // a range line; each must yield the "names no board" message.
    for (const char* text : {"", "\x01\xff garbage\n\n", "ADDRESS 0 xyz\nDA0_RANGE 0 BIP5\n"}) {
        dir.write("rmm416.ini", text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        MultiRMM416 rmm(dir.path(), "rmm416.ini", [](double) {});
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(dir.path() + "/rmm416.ini names no board (no ADDRESS line); no RMM416 board is present."),
                  std::string::npos)
            << err;
    }
}

// A bench test switched on for a board that has no address returned at once
// and was started again for ever: start-up hung at full load without a word.
// It is refused with a message and start-up goes on. (Run in a child process
// with an alarm, so that a hang fails the test instead of stalling it.)
TEST_F(Boards, BenchTestOfAnAbsentBoardIsRefused) {
    ScratchFolder dir;
    for (const char* text : {"TEST_DIO 0 TRUE\n", "TEST_AO 2 TRUE\nADDRESS 1 300\n"}) {
        dir.write("rmm416.ini", text);
        auto start = [&] {
            ::alarm(120);
            MultiRMM416 rmm(dir.path(), "rmm416.ini", [](double) { std::_Exit(3); });
            std::_Exit(0);
        };
        EXPECT_EXIT(start(), testing::ExitedWithCode(0),
                    "rmm416.ini: bench test of board [02] refused: the board has no ADDRESS line")
            << text;
    }
}

/*
 * Tests the board driver against simulated I/O ports, checking each call's return code, the
 * last-error code and text, and the exact sequence of port accesses. The fixture installs the
 * simulated ports as the global port backend before `dscInit` and removes them in `TearDown`, so
 * every driver call in a test goes through that simulation. The access log is cleared after
 * start-up, so a test sees only the accesses its own calls make. Tests that print capture standard
 * error around the call.
 */
#include "io/dscud.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ports/ports.h"

using vrel::ports::Access;
using vrel::ports::SimulatedPorts;

namespace {

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        vrel::ports::set(&ports);
        ASSERT_EQ(driver.dscInit(DSCUD_VERSION), DSC_OK);
        ports.clearLog();
    }
    void TearDown() override { vrel::ports::set(nullptr); }

    DSCB initBoard(std::uint16_t base, bool extTrigger = false, std::uint8_t* rc = nullptr) {
        DSCBoardConfig config{};
        config.base_address = base;
        config.ext_trigger = extTrigger ? 1 : 0;
        // Preset to -7 so a test can tell whether `dscInitBoard` wrote the handle, including on
        // failure.
        DSCB handle = -7;
        const std::uint8_t result = driver.dscInitBoard(DSC_RMM416, &config, &handle);
        if (rc != nullptr) *rc = result;
        return handle;
    }

    // Expects the query itself to succeed and returns the code with its text, so one comparison
    // checks both.
    std::pair<int, std::string> lastError() {
        DSCErrorParams params{};
        EXPECT_EQ(driver.dscGetLastError(&params), DSC_OK);
        return {params.ErrCode, params.errstring};
    }

    SimulatedPorts ports;
    DscudDriver driver;
};

}  // namespace

TEST(DriverErrorTexts, EveryCodeHasItsFixedTextAndUnknownCodesFallBack) {
    DscudDriver driver;
    const char* const texts[] = {
        "NO ERRORS REPORTED", "HARDWARE FAILURE", "SOFTWARE FAILURE", "OPERATION NOT SUPPORTED BY HARDWARE",
        "OPERATION NOT SUPPORTED BY SOFTWARE", "INVALID PARAMETER", "ALTERNATE INTERRUPT OPERATION IN PROGRESS",
        "NO INTERRUPT OPERATION IN PROGRESS", "POINTER + SIZE OF DATA OVERRUN BUFFER", "UNKNOWN ERROR",
        "OPERATION ALREADY PAUSED", "AM9513A COUNTER FUNCTION OVERFLOWED OR BUFFER OVERFLOW",
        "INVALID FUNCTION FOR SELECTED BOARD", "LIBRARY HEADER VERSION MISMATCH", "INVALID BOARD TYPE SPECIFIED",
        "MAXIMUM NUMBER OF BOARDS REACHED", "ATTEMPT TO ACQUIRE BOARD TIMED OUT", "INVALID WINDRIVER HANDLE RETURNED",
        "INVALID WINDRIVER VERSION", "WINDRIVER BOARD INITIALIZATION FAILURE", "OPERATION TIMED OUT",
        "KERNEL PLUGIN INITIALIZATION FAILURE", "THREAD INITIALIZATION FAILURE"};
    // Code 9's own text is "UNKNOWN ERROR", the same text that codes 23 and above fall back to.
    for (int code = 0; code <= 22; ++code)
        EXPECT_STREQ(driver.dscGetErrorString(static_cast<std::uint8_t>(code)), texts[code]);
    for (int code : {23, 200, 255})
        EXPECT_STREQ(driver.dscGetErrorString(static_cast<std::uint8_t>(code)), "UNKNOWN ERROR");
}

TEST_F(Driver, StartUpFailures) {
    // Wrong library version: refused before any privilege is asked for.
    const int checks = ports.privilegeChecks();
    // 0x591 differs from `DSCUD_VERSION`; an unchanged privilege-check count shows the version is
    // checked before port access is asked for.
    EXPECT_EQ(driver.dscInit(0x591), DSC_VERSION_MISMATCH);
    EXPECT_EQ(lastError(), std::make_pair(13, std::string("LIBRARY HEADER VERSION MISMATCH")));
    EXPECT_EQ(ports.privilegeChecks(), checks);

    // No port access as root: no message on standard error.
    ports.setPrivileged(false);
    // Refused port access still gives code 2, but with a driver-specific text instead of the fixed
    // "SOFTWARE FAILURE".
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver.dscInit(DSCUD_VERSION), DSC_SW_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lastError(), std::make_pair(2, std::string("Call to iopl() to change I/O privs failed")));

    // Not root: the one message the driver prints.
    ports.setRootUser(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver.dscInit(DSCUD_VERSION), DSC_SW_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "You must run this software as root\n");
    EXPECT_EQ(lastError(), std::make_pair(2, std::string("You must be logged in as root")));
}

TEST_F(Driver, BoardInitialisationChecksBaseAddress) {
    struct Case {
        std::uint16_t base;
        std::uint8_t rc;
    };
    // 0x3C0 and 0x100 are accepted; 0x3C2, 0x0FF and 0 are refused with code 5 and a text other
    // than the fixed table's.
    for (const Case& c : {Case{0x3C0, DSC_OK}, Case{0x100, DSC_OK}, Case{0x3C2, DSC_INVALID_PARAMETER},
                          Case{0x0FF, DSC_INVALID_PARAMETER}, Case{0, DSC_INVALID_PARAMETER}}) {
        SCOPED_TRACE(c.base);
        // Re-initialising the driver frees slot 0 again, which is why every case, passing or
        // failing, expects handle 0.
        ASSERT_EQ(driver.dscInit(DSCUD_VERSION), DSC_OK);
        std::uint8_t rc = 99;
        const DSCB handle = initBoard(c.base, false, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(handle, 0);  // the first slot, or the cleared record's number
        const DSCBoardInfo* slot = driver.DSCGetBoardInfo(0);
        EXPECT_EQ(slot->in_use, c.rc == DSC_OK ? 1 : 0);
        EXPECT_EQ(slot->reserved, 0);
        if (c.rc != DSC_OK) {
            EXPECT_EQ(lastError(), std::make_pair(5, std::string("INVALID BASE ADDRESS")));
        }
    }
}

TEST_F(Driver, SixteenSlotsThenMaximumReached) {
    // Bases run from 0x100 to 0x2E0 in steps of 0x20 (0x100 + 0x20 * 15), and handles are given
    // out in order 0 to 15.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(initBoard(static_cast<std::uint16_t>(0x100 + 0x20 * i)), i);
    std::uint8_t rc = 0;
    initBoard(0x300, false, &rc);
    EXPECT_EQ(rc, DSC_MAX_BOARDS_REACHED);
    EXPECT_EQ(lastError(), std::make_pair(15, std::string("MAXIMUM NUMBER OF BOARDS REACHED")));
    // The refused seventeenth board leaves no slot marked reserved.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(driver.DSCGetBoardInfo(static_cast<DSCB>(i))->reserved, 0);
}

TEST_F(Driver, InitialisationWritesOnlyTheExternalTriggerAndAsksForTheBoardWindow) {
    initBoard(0x300, false);
    EXPECT_TRUE(ports.log().empty());
    initBoard(0x320, true);
    // An external trigger is a single byte write of 1 at base + 9 (0x320 + 9 = 0x329); without it
    // initialisation touches no port.
    EXPECT_EQ(ports.log(), (std::vector<Access>{{Access::OutByte, 0x329, 1}}));
    const auto windows = ports.grantedWindows();
    ASSERT_GE(windows.size(), 2u);
    // Each board asks for a 16-port window at its own base; the last two grants belong to the two
    // boards just started.
    EXPECT_EQ(windows[windows.size() - 2], std::make_pair(std::uint16_t{0x300}, 16u));
    EXPECT_EQ(windows.back(), std::make_pair(std::uint16_t{0x320}, 16u));

    // A board whose window is refused is not started and takes no slot.
    ports.setPrivileged(false);
    std::uint8_t rc = 0;
    initBoard(0x340, false, &rc);
    EXPECT_EQ(rc, DSC_SW_FAILURE);
    EXPECT_EQ(driver.DSCGetBoardInfo(2)->in_use, 0);
    EXPECT_EQ(driver.DSCGetBoardInfo(2)->reserved, 0);
}

TEST_F(Driver, BoardTypeWithoutOperationsIsRefused) {
    DSCBoardConfig config{};
    config.base_address = 0x300;
    DSCB handle = -1;
    // 7 names a board type the driver has no operations for, so the call fails with code 14 and no
    // slot is taken.
    EXPECT_EQ(driver.dscInitBoard(7, &config, &handle), DSC_INVALID_BOARD);
    EXPECT_EQ(lastError(), std::make_pair(14, std::string("INVALID BOARD TYPE SPECIFIED")));
    EXPECT_EQ(driver.DSCGetBoardInfo(0)->in_use, 0);
    EXPECT_EQ(driver.DSCGetBoardInfo(0)->reserved, 0);
}

TEST_F(Driver, ScanWritesValidCodesInvertedAndRefusesLargeOnes) {
    const DSCB h = initBoard(0x300);
    ports.clearLog();
    std::uint32_t codes[4] = {0, 32768, 65535, 70000};
    DSCDAScan scan{};
    scan.codes = codes;
    for (int c = 0; c < 4; ++c) scan.channel_enable[c] = 1;
    EXPECT_EQ(driver.dscDAConvertScan(h, &scan), DSC_INVALID_PARAMETER);
    EXPECT_EQ(lastError(), std::make_pair(5, std::string("INVALID DA CODE")));
    // Each code is written to base + 2 * channel as code minus 32768 in 16 bits: 0 gives 0x8000,
    // 32768 gives 0, 65535 gives 0x7FFF. Channels 0 to 2 are already written when 70000 on channel
    // 3 is refused, and the byte read at base still follows.
    EXPECT_EQ(ports.log(), (std::vector<Access>{{Access::OutWord, 0x300, 0x8000},
                                                {Access::OutWord, 0x302, 0x0000},
                                                {Access::OutWord, 0x304, 0x7FFF},
                                                {Access::InByte, 0x300, 0x00}}));

    // Only channel 2 enabled: one write, then the read.
    ports.clearLog();
    DSCDAScan one{};
    one.codes = codes;
    one.channel_enable[2] = 1;
    EXPECT_EQ(driver.dscDAConvertScan(h, &one), DSC_OK);
    // Disabled channels are skipped, so only channel 2's word (0x7FFF for 65535) is written before
    // the read.
    EXPECT_EQ(ports.log(), (std::vector<Access>{{Access::OutWord, 0x304, 0x7FFF}, {Access::InByte, 0x300, 0x00}}));

    // No codes: refused without a new error text and without port access.
    ports.clearLog();
    DSCDAScan none{};
    none.channel_enable[0] = 1;
    EXPECT_EQ(driver.dscDAConvertScan(h, &none), DSC_INVALID_PARAMETER);
    // A null codes pointer is refused without setting a text, so the text left by the previous
    // refusal remains.
    EXPECT_EQ(lastError().second, "INVALID DA CODE");
    EXPECT_TRUE(ports.log().empty());
}

TEST_F(Driver, DigitalPortsAndConfiguration) {
    const DSCB h = initBoard(0x300);
    ports.clearLog();
    std::uint8_t config = 0x80;
    EXPECT_EQ(driver.dscDIOSetConfig(h, &config), DSC_OK);
    EXPECT_EQ(driver.dscDIOOutputByte(h, 0, 0x11), DSC_OK);
    EXPECT_EQ(driver.dscDIOOutputByte(h, 1, 0x22), DSC_OK);
    EXPECT_EQ(driver.dscDIOOutputByte(h, 2, 0x33), DSC_OK);
    // The configuration byte goes to base + 0xF, and ports 0 to 2 go to base + 0xC to 0xE.
    EXPECT_EQ(ports.log(), (std::vector<Access>{{Access::OutByte, 0x30F, 0x80},
                                                {Access::OutByte, 0x30C, 0x11},
                                                {Access::OutByte, 0x30D, 0x22},
                                                {Access::OutByte, 0x30E, 0x33}}));
    const DSCBoardInfo* slot = driver.DSCGetBoardInfo(h);
    // The driver keeps a per-slot copy of the last byte written to each port.
    EXPECT_EQ(slot->dio_shadow[0], 0x11);
    EXPECT_EQ(slot->dio_shadow[1], 0x22);
    EXPECT_EQ(slot->dio_shadow[2], 0x33);

    // Port 3 does not exist: nothing is written outside the board.
    ports.clearLog();
    // Port 3 would fall on base + 0xF, the configuration register, and is refused before any
    // write.
    EXPECT_EQ(driver.dscDIOOutputByte(h, 3, 0x44), DSC_INVALID_PARAMETER);
    EXPECT_TRUE(ports.log().empty());
}

TEST_F(Driver, InvalidHandlesAndUnsupportedOpcodes) {
    const DSCB live = initBoard(0x300);
    ASSERT_EQ(live, 0);
    std::uint32_t codes[4] = {};
    DSCDAScan scan{};
    scan.codes = codes;
    scan.channel_enable[0] = 1;
    std::uint8_t config = 0x80;
    ports.clearLog();
    // 16 lies one past the last slot, 3 is a slot never started, and -1 is negative; each is
    // refused the same way.
    for (DSCB h : {DSCB{16}, DSCB{3}, DSCB{-1}}) {
        SCOPED_TRACE(h);
        // Clears the last error so each handle's refusal must set code 14 itself.
        driver.DSCSetLastError(0, "");
        EXPECT_EQ(driver.dscDAConvertScan(h, &scan), DSC_INVALID_BOARD);
        EXPECT_EQ(lastError(), std::make_pair(14, std::string("INVALID BOARD TYPE SPECIFIED")));
        EXPECT_EQ(driver.dscDIOSetConfig(h, &config), DSC_INVALID_BOARD);
        EXPECT_EQ(driver.dscDIOOutputByte(h, 0, 1), DSC_INVALID_BOARD);
    }
    // None of the refused calls reaches a port.
    EXPECT_TRUE(ports.log().empty());

    // An opcode the dispatcher does not know gives code 4, even on a live board.
    EXPECT_EQ(driver.dscud(live, 0x1234, nullptr), DSC_SW_NOT_SUPPORTED);
    EXPECT_EQ(lastError(), std::make_pair(4, std::string("OPERATION NOT SUPPORTED BY SOFTWARE")));
}

TEST_F(Driver, LastErrorSurvivesSuccess) {
    initBoard(0x0FF);
    const DSCB h = initBoard(0x300);
    std::uint8_t config = 0x80;
    EXPECT_EQ(driver.dscDIOSetConfig(h, &config), DSC_OK);
    // A successful call leaves the last error as it was, so the base-address refusal made two
    // calls earlier is still reported.
    EXPECT_EQ(lastError(), std::make_pair(5, std::string("INVALID BASE ADDRESS")));
}

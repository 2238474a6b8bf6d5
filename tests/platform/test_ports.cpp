/*
 * Exercises the simulated port backend, a register file that remembers written bytes and keeps a
 * bounded log of every access. It also has switches that fake the privilege and root-user answers,
 * and a process-wide selection lets a test put its own backend in place and later remove it.
 */
#include "platform/ports/ports.h"

#include <gtest/gtest.h>

using vrel::ports::Access;
using vrel::ports::SimulatedPorts;

TEST(SimulatedPorts, RegisterFileKeepsWrittenBytesAndWordsLowByteFirst) {
    SimulatedPorts ports;
    // A word goes out low byte first, so 0xBEEF at 0x300 stores 0xEF there and 0xBE at 0x301.
    ports.outWord(0x300, 0xBEEF);
    ports.outByte(0x30C, 0x5A);
    EXPECT_EQ(ports.byteAt(0x300), 0xEF);
    EXPECT_EQ(ports.byteAt(0x301), 0xBE);
    EXPECT_EQ(ports.wordAt(0x300), 0xBEEF);
    EXPECT_EQ(ports.inByte(0x30C), 0x5A);
    EXPECT_EQ(ports.inByte(0x200), 0);  // never written

    // Reads are logged as well as writes, each with the value it saw, in call order.
    const std::vector<Access> expected = {{Access::OutWord, 0x300, 0xBEEF},
                                          {Access::OutByte, 0x30C, 0x5A},
                                          {Access::InByte, 0x30C, 0x5A},
                                          {Access::InByte, 0x200, 0}};
    EXPECT_EQ(ports.log(), expected);
    ports.clearLog();
    EXPECT_TRUE(ports.log().empty());
    EXPECT_EQ(ports.byteAt(0x30C), 0x5A);  // clearing the log keeps the registers
}

TEST(SimulatedPorts, LogKeepsOnlyTheNewestEntries) {
    // With room for three entries, five writes of the values 0 to 4 leave only 2, 3 and 4.
    SimulatedPorts ports(3);
    for (int i = 0; i < 5; ++i) ports.outByte(0x100, static_cast<std::uint8_t>(i));
    const auto log = ports.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front().value, 2);
    EXPECT_EQ(log.back().value, 4);
}

TEST(SimulatedPorts, PrivilegeSwitchGovernsAccessAndWindows) {
    SimulatedPorts ports;
    EXPECT_TRUE(ports.canAccessPorts());
    EXPECT_TRUE(ports.grantWindow(0x300, 16));
    ports.setPrivileged(false);
    EXPECT_FALSE(ports.canAccessPorts());
    // Once privilege is dropped the window is refused and not recorded, so only the first window
    // remains.
    EXPECT_FALSE(ports.grantWindow(0x320, 16));
    ASSERT_EQ(ports.grantedWindows().size(), 1u);
    EXPECT_EQ(ports.grantedWindows()[0], std::make_pair(std::uint16_t{0x300}, 16u));
    EXPECT_EQ(ports.privilegeChecks(), 2);
    ports.setRootUser(false);
    EXPECT_FALSE(ports.realUserIsRoot());
}

TEST(PortSelection, ReplacementIsUsedUntilRemoved) {
    SimulatedPorts mine;
    vrel::ports::PortIO& before = vrel::ports::current();
    vrel::ports::set(&mine);
    EXPECT_EQ(&vrel::ports::current(), &mine);
    // Passing null removes the replacement and brings back whichever backend was current before.
    vrel::ports::set(nullptr);
    EXPECT_EQ(&vrel::ports::current(), &before);
#ifndef VREL_REAL_PORT_IO
    // Without the real backend the default is a simulated register file.
    EXPECT_NE(dynamic_cast<SimulatedPorts*>(&vrel::ports::current()), nullptr);
#endif
}

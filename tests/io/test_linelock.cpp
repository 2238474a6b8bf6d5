#include "io/linelock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "rmm416_devices.h"

namespace fs = std::filesystem;

namespace {

class LineLockTest : public RMM416DeviceTest {
protected:
    LineLockTest() : RMM416DeviceTest({"linelock_good.ini", "linelock_bad.ini"}) {}
};

}  // namespace

TEST_F(LineLockTest, ConstructionPutsV0OnTheChannelWithTheBoardRange) {
    LineLock lock(rmm.get(), dir, "linelock_good.ini");
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.5);
    // The board file gives channel 1 BIP10: 0.1 * 0.5 * 32768 + 32767 = 34405.4.
    // (BIP5, the lock file's word, would give 36044.)
    EXPECT_EQ(lock.getCode(), 34405);
    EXPECT_EQ(rmm->getCode(0, 1), 34405);
    EXPECT_DOUBLE_EQ(lock.getUpdateInterval(), 1.0);
    EXPECT_FALSE(lock.getDisable());
}

TEST_F(LineLockTest, StepTable) {
    // Interval 1 s, dead band 0.005 GHz, gain -2 V/GHz; the channel is at
    // 1.000 V, V0 is 0.5 V. A step adds offset * 0.25 * gain to the
    // programmed voltage.
    struct Case {
        double wait;
        double offset;
        double volts;
    };
    const Case cases[] = {
        {1.5, 0.02, 0.99},            // step down
        {1.5, -0.02, 1.01},           // step up
        {0.5, 0.02, 1.0},             // within the interval
        {1.0, 0.02, 1.0},             // exactly the interval is not more
        {1.5, 0.004, 1.0},            // inside the dead band
        {1.5, 0.005, 1.0},            // on its edge
        {1.5, -0.004, 1.0},           // inside, negative side
        {1.5, std::nan(""), 0.5},     // not a number: V0
        {1.5, 40.0, -10.0},           // held at the end of the channel's range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.wait << " offset " << c.offset);
        LineLock lock(rmm.get(), dir, "linelock_good.ini");
        rmm->setVoltage(0, 1, 1.0);
        clock.advance(c.wait);
        lock.update(c.offset);
        EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), c.volts);
    }
}

TEST_F(LineLockTest, EveryDecisionRestartsTheIntervalAndStepsAddUp) {
    LineLock lock(rmm.get(), dir, "linelock_good.ini");
    rmm->setVoltage(0, 1, 1.0);
    clock.advance(1.5);
    lock.update(0.004);  // no step, but the interval restarts
    clock.advance(0.5);
    lock.update(0.02);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 1.0);
    clock.advance(0.6);
    lock.update(0.02);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.99);
    clock.advance(1.1);
    lock.update(0.02);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.98);

    clock.advance(1.1);
    lock.update(std::nan(""));  // V0, and the interval restarts
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.5);
    clock.advance(0.5);
    lock.update(0.02);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.5);
}

TEST_F(LineLockTest, DisabledLockHoldsV0OnEveryCall) {
    LineLock lock(rmm.get(), dir, "linelock_good.ini");
    lock.setDisable(true);
    EXPECT_TRUE(lock.getDisable());
    for (int i = 0; i < 3; ++i) {
        rmm->setVoltage(0, 1, 3.0);
        lock.update(0.02);  // no time has passed
        EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.5);
    }
    lock.setDisable(false);
    clock.advance(1.5);
    lock.update(0.02);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 0.49);
}

TEST_F(LineLockTest, SetV0RewritesTheFileOnlyWhenTheValueChanges) {
    LineLock lock(rmm.get(), dir, "linelock_good.ini");
    const std::string original = fileText("linelock_good.ini");
    lock.setV0(0.5);  // unchanged: the example file keeps its own text
    EXPECT_EQ(fileText("linelock_good.ini"), original);

    lock.setV0(2.5);
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 2.5);
    const std::string written =
        "# Line Lock\n"
        "#\n"
        "# ----------------------------------------------------------\n"
        "RMM416_NUMBER\t0\n"
        "RMM416_CHANNEL\t1\n"
        "RMM416_RANGE\tBIP5\n"
        "V0\t\t2.5\n"
        "GHZ_THRESHOLD\t0.005\n"
        "VOLTS2DGHZ\t-2\n"
        "UPDATE_INTERVAL\t1\n"
        "\n";
    EXPECT_EQ(fileText("linelock_good.ini"), written);

    // Read back: the same lock, which writes the same text.
    LineLock again(rmm.get(), dir, "linelock_good.ini");
    EXPECT_DOUBLE_EQ(again.getV0(), 2.5);
    EXPECT_EQ(again.getCode(), lock.getCode());
    EXPECT_TRUE(again.writeData());
    EXPECT_EQ(fileText("linelock_good.ini"), written);

    // Every digit the number needs to read back the same.
    lock.setV0(1.23456789);
    EXPECT_NE(fileText("linelock_good.ini").find("V0\t\t1.23456789\n"), std::string::npos);
}

// A lock that keeps stepping one way (a line far from its target) runs to an
// end of its channel's range: the voltage it keeps, and that the fit driver
// logs, stays at that end, the code put out on the port stands for it, and
// the rail is reported once until the lock has left it and come back.
TEST_F(LineLockTest, ALockRunToAnEndOfItsRangeIsHeldThereAndReportedOnce) {
    struct Case {
        int channel;  // of board 0 at 0x300: channel 1 BIP10, channel 3 UNI10
        double offset;  // GHz; each step moves the voltage by offset * 0.25 * -2
        double end;
    };
    const Case cases[] = {{1, 2.7, -10.0}, {1, -2.7, 10.0}, {3, 2.7, 0.0}, {3, -2.7, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " offset " << c.offset);
        std::ofstream(dir + "/rail.ini") << "RMM416_NUMBER 0\nRMM416_CHANNEL " << c.channel
                                         << "\nRMM416_RANGE BIP10\nV0 0.5\nGHZ_THRESHOLD 0.005\nVOLTS2DGHZ -2\n";
        const double low = c.channel == 3 ? 0.0 : -10.0, high = 10.0;
        const double step = 2.0 * (high - low) / 65536;  // two codes
        testing::internal::CaptureStderr();
        LineLock lock(rmm.get(), dir, "rail.ini");
        auto stepAndCheck = [&](double offset) {
            clock.advance(1.5);
            lock.update(offset);
            const double kept = lock.getProgrammedVoltage();
            EXPECT_GE(kept, low);
            EXPECT_LE(kept, high);
            EXPECT_NEAR(rmm->getActualVoltage(0, c.channel), kept, step);
            rmm->update(0);
            EXPECT_EQ(ports.wordAt(static_cast<std::uint16_t>(0x300 + 2 * c.channel)),
                      static_cast<std::uint16_t>(lock.getCode() - 32768));
        };
        for (int i = 0; i < 20; ++i) stepAndCheck(c.offset);
        EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), c.end);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countOf(err, "rail.ini"), 1) << err;
        EXPECT_NE(err.find("held at " + std::to_string(static_cast<int>(c.end)) + " V"), std::string::npos) << err;

        // One step back leaves the end; running into it again is a new report.
        testing::internal::CaptureStderr();
        stepAndCheck(-c.offset);
        EXPECT_NEAR(lock.getProgrammedVoltage(), c.end - c.offset * 0.25 * -2.0, 1e-12);
        for (int i = 0; i < 3; ++i) stepAndCheck(c.offset);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countOf(err, "rail.ini"), 1) << err;
        EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), c.end);
    }
}

// A rest voltage beyond the channel's range is put out at the range's end,
// said once; the file keeps the value the operator gave.
TEST_F(LineLockTest, ARestVoltageBeyondTheRangeIsHeldAtItsEnd) {
    std::ofstream(dir + "/high.ini") << "RMM416_NUMBER 0\nRMM416_CHANNEL 1\nRMM416_RANGE BIP10\nV0 12\n"
                                        "GHZ_THRESHOLD 0.005\nVOLTS2DGHZ -2\n";
    testing::internal::CaptureStderr();
    LineLock lock(rmm.get(), dir, "high.ini");
    lock.setDisable(true);
    for (int i = 0; i < 3; ++i) lock.update(0.0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "held at 10 V"), 1) << err;
    EXPECT_NE(err.find("V0 of 12 V"), std::string::npos) << err;
    EXPECT_DOUBLE_EQ(lock.getProgrammedVoltage(), 10.0);
    EXPECT_EQ(lock.getCode(), 65535);
    EXPECT_DOUBLE_EQ(lock.getV0(), 12.0);
}

// Setting the rest voltage rewrites every other value exactly as it was read.
TEST_F(LineLockTest, RewriteKeepsEveryOtherNumber) {
    std::ofstream(dir + "/exact.ini") << "RMM416_NUMBER 0\nRMM416_CHANNEL 1\nRMM416_RANGE BIP10\nV0 0.5\n"
                                         "GHZ_THRESHOLD 0.0012345678\nVOLTS2DGHZ -2.000004\nUPDATE_INTERVAL 1234567\n";
    LineLock lock(rmm.get(), dir, "exact.ini");
    lock.setV0(0.75);
    const std::string text = fileText("exact.ini");
    for (const char* line : {"V0\t\t0.75\n", "GHZ_THRESHOLD\t0.0012345678\n", "VOLTS2DGHZ\t-2.000004\n",
                             "UPDATE_INTERVAL\t1234567\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// Leftovers of a rewrite killed mid-way are cleared when the file is read.
TEST_F(LineLockTest, ReadingClearsStaleTemporaries) {
    std::ofstream(dir + "/linelock_good.ini.tmpA1b2C3") << "half";
    LineLock lock(rmm.get(), dir, "linelock_good.ini");
    EXPECT_FALSE(fs::exists(dir + "/linelock_good.ini.tmpA1b2C3"));
}

TEST_F(LineLockTest, BadLinesAreRefusedAndMissingValuesReported) {
    testing::internal::CaptureStderr();
    LineLock lock(rmm.get(), dir, "linelock_bad.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(err, "refused"), 5) << err;
    EXPECT_NE(err.find("no VOLTS2DGHZ"), std::string::npos);
    EXPECT_NE(err.find("no RMM416_NUMBER"), std::string::npos);
    EXPECT_DOUBLE_EQ(lock.getUpdateInterval(), 2.0);

    // Without a valid board and channel the lock drives nothing.
    for (int c = 0; c < 4; ++c) rmm->setVoltage(0, c, 1.0);
    clock.advance(3.0);
    lock.update(0.5);
    lock.setDisable(true);
    lock.update(0.5);
    for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, c), 1.0);
    EXPECT_EQ(lock.getCode(), 0);
}

TEST_F(LineLockTest, MissingFileOrBoardsLeaveAnInertLock) {
    testing::internal::CaptureStderr();
    LineLock noFile(rmm.get(), dir, "absent.ini");
    LineLock noBoards(nullptr, dir, "linelock_good.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("absent.ini"), std::string::npos);
    EXPECT_NE(err.find("no RMM416 boards"), std::string::npos);
    clock.advance(2.0);
    noFile.update(1.0);
    noBoards.update(1.0);
    EXPECT_EQ(noBoards.getCode(), 0);
    EXPECT_DOUBLE_EQ(noBoards.getProgrammedVoltage(), 0.0);
}

TEST_F(LineLockTest, ExampleFilesReadCleanly) {
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    testing::internal::CaptureStderr();
    LineLock first(rmm.get(), sim, "linelock0.ini");
    LineLock second(rmm.get(), sim, "linelock1.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

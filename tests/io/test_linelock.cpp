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
    EXPECT_FALSE(lock.usable());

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
    EXPECT_FALSE(noFile.usable());
    // The file gives the lock all it needs; the boards are the bootstrap's matter.
    EXPECT_TRUE(noBoards.usable());
    clock.advance(2.0);
    noFile.update(1.0);
    noBoards.update(1.0);
    EXPECT_EQ(noBoards.getCode(), 0);
    EXPECT_DOUBLE_EQ(noBoards.getProgrammedVoltage(), 0.0);
}

// A lock file that does not give the lock what it needs to hold its laser on
// its line makes the lock unusable (the start-up then ends), with the reason
// said and the file named; the range word (written back only) and the update
// interval (1 s by default) may be left out. The gain's sign is not judged:
// which sign steers the line home depends on how the offset is wired into the
// laser's tuning, which no file says.
TEST_F(LineLockTest, AFileThatCannotHoldTheLaserOnItsLineMakesTheLockUnusable) {
    const std::string good =
        "RMM416_NUMBER 0\nRMM416_CHANNEL 1\nRMM416_RANGE BIP10\nV0 0.5\nGHZ_THRESHOLD 0.005\nVOLTS2DGHZ -2\n"
        "UPDATE_INTERVAL 1\n";
    // The good file with one line replaced (an empty text removes it).
    auto with = [&](const std::string& key, const std::string& line) {
        const std::size_t at = good.find(key + " ");
        return good.substr(0, at) + line + good.substr(good.find('\n', at) + 1);
    };
    struct Case {
        std::string text;
        bool usable;
        std::string said;  // a part of what standard error says; empty: nothing is said
    };
    const Case cases[] = {
        {good, true, ""},
        {with("VOLTS2DGHZ", "VOLTS2DGHZ 2.5\n"), true, ""},
        {with("RMM416_RANGE", ""), true, "no RMM416_RANGE; using BIP10"},
        {with("UPDATE_INTERVAL", ""), true, ""},
        {with("RMM416_RANGE", "RMM416_RANGE BIP20\n"), true, "refused: the range must be BIP5, BIP10 or UNI10"},
        {"", false, "no RMM416_NUMBER"},
        {with("RMM416_NUMBER", ""), false, "no RMM416_NUMBER; the lock has no output channel"},
        {with("RMM416_CHANNEL", "RMM416_CHANNEL 9\n"), false, "refused: the channel must be 0 to 3"},
        {with("V0", ""), false, "no V0; the lock has no rest voltage"},
        {with("GHZ_THRESHOLD", ""), false, "no GHZ_THRESHOLD; the lock has no dead band"},
        {with("VOLTS2DGHZ", ""), false, "no VOLTS2DGHZ; the lock has no gain"},
        {with("V0", "V0 nan\n"), false, "\"V0 nan\" refused: the value must be a finite number"},
        {with("VOLTS2DGHZ", "VOLTS2DGHZ inf\n"), false, "refused: the value must be a finite number"},
        {with("GHZ_THRESHOLD", "GHZ_THRESHOLD -0.005\n"), false, "refused: a dead band cannot be below 0 GHz"},
        {with("UPDATE_INTERVAL", "UPDATE_INTERVAL -1\n"), false,
         "\"UPDATE_INTERVAL -1\" refused: the least time between two steps must be 0 to 2147483647 s"},
        {with("UPDATE_INTERVAL", "UPDATE_INTERVAL 9999999999999999999\n"), false, "must be 0 to 2147483647 s"},
        // The rest voltage beyond the -10 to 10 V the board file gives channel 1.
        {with("V0", "V0 -12\n"), false, "the rest voltage V0 of -12 V lies beyond the -10 to"},
        // Every step beyond the dead band would be wider than the whole range.
        {with("GHZ_THRESHOLD", "GHZ_THRESHOLD 9999999999999999999\n"), false,
         "GHZ_THRESHOLD 1e+19 and VOLTS2DGHZ -2 make every lock step larger than 5e+18 V, wider than the whole -10 to"},
        {with("VOLTS2DGHZ", "VOLTS2DGHZ 16000\n"), false, "make every lock step larger than 20 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(dir + "/lock.ini", std::ios::trunc) << c.text;
        testing::internal::CaptureStderr();
        LineLock lock(rmm.get(), dir, "lock.ini");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lock.usable(), c.usable) << err;
        if (c.said.empty()) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            EXPECT_NE(err.find(dir + "/lock.ini"), std::string::npos) << err;
        }
    }
}

TEST_F(LineLockTest, ExampleFilesReadCleanly) {
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    testing::internal::CaptureStderr();
    LineLock first(rmm.get(), sim, "linelock0.ini");
    LineLock second(rmm.get(), sim, "linelock1.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(first.usable());
    EXPECT_TRUE(second.usable());
}

#include "io/detectorlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/vreltypes.h"
#include "rmm416_devices.h"

namespace fs = std::filesystem;

namespace {

// Channel 2 of board 0 (BIP10) at 1.0 V holds the code 36043, which reads
// back as (36043 - 32768) * 20 / 65536 V.
constexpr double kReadBack = 0.99945068359375;

class DetectorLockTest : public RMM416DeviceTest {
protected:
    std::unique_ptr<DetectorLock> make(const std::string& file, const VRELDAQType* daq = nullptr) {
        auto lock = std::make_unique<DetectorLock>(rmm.get(), VREL_TEST_DATA_DIR, file, daq);
        rmm->setVoltage(0, 2, 1.0);
        return lock;
    }
    double volts() const { return rmm->getProgrammedVoltage(0, 2); }
};

}  // namespace

TEST_F(DetectorLockTest, StepTable) {
    // Target 0, dead band 0.001, interval 1 s, volts per bit 0.002. A step
    // sets read-back - error * g * 0.5 * k, with k = 1 when |DAQ2VOLTS| > 100.
    struct Case {
        const char* file;
        double wait;
        double zero;
        double volts;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"detlock_good.ini", 1.5, 0.01, 0.99895068359375},
        {"detlock_k150.ini", 1.5, 0.01, 0.99944068359375},
        {"detlock_good.ini", 1.5, -0.01, kReadBack + 0.01 * 0.002 * 0.5 * 50},
        {"detlock_good.ini", 1.5, 0.0005, 1.0},   // inside the dead band
        {"detlock_good.ini", 1.5, 0.001, 1.0},    // on its edge
        {"detlock_good.ini", 0.5, 0.01, 1.0},     // within the interval
        {"detlock_good.ini", 1.0, 0.01, 1.0},     // exactly the interval is not more
        {"detlock_good.ini", 1.5, nan, 0.25},     // not a number: V0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " wait " << c.wait << " zero " << c.zero);
        auto lock = make(c.file);
        clock.advance(c.wait);
        lock->update(c.zero, 0.002);
        EXPECT_DOUBLE_EQ(volts(), c.volts);
    }
}

TEST_F(DetectorLockTest, OnlyAStepRestartsTheInterval) {
    auto lock = make("detlock_good.ini");
    clock.advance(1.5);
    lock->update(0.0005, 0.002);  // no step: tested again on the next call
    EXPECT_DOUBLE_EQ(volts(), 1.0);
    lock->update(0.01, 0.002);
    EXPECT_DOUBLE_EQ(volts(), 0.99895068359375);
    lock->update(0.01, 0.002);  // the step restarted the interval
    EXPECT_DOUBLE_EQ(volts(), 0.99895068359375);

    clock.advance(1.5);
    lock->update(std::nan(""), 0.002);  // V0, interval not restarted
    EXPECT_DOUBLE_EQ(volts(), 0.25);
    lock->update(0.01, 0.002);
    EXPECT_LT(volts(), 0.25);
    EXPECT_DOUBLE_EQ(lock->getActualVoltage(), rmm->getActualVoltage(0, 2));
}

TEST_F(DetectorLockTest, VoltsPerBitFromTheAcquisitionSettingsWhenTheCallerHasNone) {
    VRELDAQType daq{};
    daq.aiGain[0] = 0;
    daq.aiRange[0] = 1;
    auto lock = make("detlock_good.ini", &daq);
    clock.advance(1.5);
    lock->update(0.01, 0.0);
    EXPECT_DOUBLE_EQ(volts(), kReadBack - 0.01 * (20.0 / 4095) * 0.5 * 50);

    // A count scale from the caller is used as given.
    clock.advance(1.5);
    const double before = lock->getActualVoltage();
    lock->update(0.01, 0.002);
    EXPECT_DOUBLE_EQ(volts(), before - 0.01 * 0.002 * 0.5 * 50);
}

TEST_F(DetectorLockTest, DisableKey) {
    struct Case {
        const char* word;
        bool disabled;
    };
    for (const Case& c : {Case{"y", true}, Case{"Y", true}, Case{"TRUE", true}, Case{"true", true},
                          Case{"no", false}, Case{"N", false}, Case{"1", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.word);
        {
            std::ifstream in(std::string(VREL_TEST_DATA_DIR) + "/detlock_good.ini");
            std::ofstream out(dir + "/detlock.ini");
            for (std::string line; std::getline(in, line);)
                out << (line.rfind("DISABLE", 0) == 0 ? std::string("DISABLE ") + c.word : line) << "\n";
        }
        DetectorLock lock(rmm.get(), dir, "detlock.ini");
        rmm->setVoltage(0, 2, 1.0);
        lock.update(0.0, 0.002);  // no time passed, no error: only a disabled lock acts
        EXPECT_DOUBLE_EQ(volts(), c.disabled ? 0.25 : 1.0);
    }
}

TEST_F(DetectorLockTest, BadLinesAreRefusedAndTheLockDrivesNothing) {
    testing::internal::CaptureStderr();
    DetectorLock lock(rmm.get(), VREL_TEST_DATA_DIR, "detlock_bad.ini");
    const std::string err = testing::internal::GetCapturedStderr();
    // The channel keys are read as the line lock reads them: a missing range is said too.
    EXPECT_NE(err.find("detlock_bad.ini: no RMM416_RANGE; using BIP10."), std::string::npos) << err;
    EXPECT_EQ(countOf(err, "refused"), 4) << err;
    EXPECT_NE(err.find("no DAQ2VOLTS"), std::string::npos);
    for (int c = 0; c < 4; ++c) rmm->setVoltage(0, c, 1.0);
    clock.advance(2.0);
    lock.update(5.0, 0.002);
    lock.update(std::nan(""), 0.002);
    for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, c), 1.0);
    EXPECT_DOUBLE_EQ(lock.getActualVoltage(), 0.0);

    testing::internal::CaptureStderr();
    DetectorLock noBoards(nullptr, VREL_TEST_DATA_DIR, "detlock_good.ini");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no RMM416 boards"), std::string::npos);
    clock.advance(2.0);
    noBoards.update(5.0, 0.002);
    EXPECT_DOUBLE_EQ(noBoards.getActualVoltage(), 0.0);
}

TEST_F(DetectorLockTest, ExampleFileReadsCleanly) {
    testing::internal::CaptureStderr();
    DetectorLock lock(rmm.get(), std::string(VREL_SOURCE_DIR) + "/config/sim", "detectorlock.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

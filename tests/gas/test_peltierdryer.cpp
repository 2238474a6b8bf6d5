// The Peltier dryer: set point to voltage, the sparge cycle on a virtual
// clock, the sparge label and the dryer file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gas/peltierdryer.h"
#include "tests/gas/gastest.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string kFile =
    "RMM416_NUMBER 0\nRMM416_CHANNEL 2\nRMM416_RANGE UNI10\nDIO_CHAR c\nDIO_INT 5\n"
    "SPARGE_INTERVAL 600\nSPARGE_LENGTH 60\nTEMPERATURE 5\n";

// Builds PeltierDryer objects on the fixture's board from text written as dryer.ini; the
// constructor must be silent unless err is asked for.
class Dryer : public BoardFixture {
protected:
    std::unique_ptr<PeltierDryer> load(const std::string& text, std::string* err = nullptr) {
        dir.write("dryer.ini", text);
        CaptureStderr();
        auto d = std::make_unique<PeltierDryer>(rmm.get(), dir.path(), "dryer.ini");
        const std::string e = GetCapturedStderr();
        if (err != nullptr) *err = e;
        else EXPECT_EQ(e, "");
        return d;
    }
    // The sparge line is bit 5 of port C on card 0.
    bool valveOpen() const { return (rmm->getPort(0, 'C') & (1 << 5)) != 0; }
};

TEST_F(Dryer, SetPointToCoolingVoltage) {
    auto d = load(kFile);
    EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 2), 0.77);  // 5 C from the file
    struct Case {
        double celsius, volts;
    };
    // Set points from -0.5 to 25.9 are taken; -0.5 gives the same 1.133 V as 0, while getTemp
    // keeps -0.5.
    for (const Case& c : {Case{25.9, 0.0}, Case{16, 0.25}, Case{0, 1.133}, Case{-0.5, 1.133}, Case{2.7, 0.9755},
                          Case{24, 0.0225}}) {
        d->setTemp(c.celsius);
        EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 2), c.volts) << c.celsius;
        EXPECT_EQ(d->getTemp(), c.celsius);
    }
    // The voltage table falls strictly from each entry to the next.
    for (int i = 1; i < PeltierDryer::kTableEntries; ++i) EXPECT_LT(d->getVoltage(i), d->getVoltage(i - 1));

    // 12 C, giving 0.4045 V, is the setting that every refused value must leave in place.
    d->setTemp(12);
    // 26 and -1 lie just outside the taken range, and 40 and NaN are refused too, each with one
    // message.
    for (double bad : {26.0, -1.0, 40.0, std::numeric_limits<double>::quiet_NaN()}) {
        CaptureStderr();
        d->setTemp(bad);
        EXPECT_EQ(GetCapturedStderr(), "PeltierDryer temperature out of range.\n");
        EXPECT_EQ(d->getTemp(), 12);
        EXPECT_DOUBLE_EQ(rmm->getProgrammedVoltage(0, 2), 0.4045);
    }
}

// Interval 600 s and length 60 s on one-second ticks: the valve opens at the
// tick whose timer shows 601 s and closes 61 s after it opened.
TEST_F(Dryer, SpargeCycleAndLabel) {
    auto d = load(kFile);
    // 600 s is shown as 10' 00".
    EXPECT_EQ(d->minutesUntilSpargeStr(), "Time until next sparge: 10' 00\"");
    int opened = -1, closed = -1;
    std::string lastLabelBeforeOpening;
    // Each tick updates first and advances the clock after, so tick t sees t seconds on the timer.
    for (int t = 0; t <= 700; ++t) {
        const bool wasOpen = d->sparging;
        // The label is read before each update until the valve first opens.
        if (!wasOpen && opened < 0) lastLabelBeforeOpening = d->minutesUntilSpargeStr();
        d->update();
        if (!wasOpen && d->sparging && opened < 0) opened = t;
        if (wasOpen && !d->sparging && closed < 0) closed = t;
        // Half way through the interval, 300 s remain.
        if (t == 300) {
            EXPECT_EQ(d->minutesUntilSpargeStr(), "Time until next sparge: 5' 00\"");
        }
        if (opened >= 0 && closed < 0) {
            EXPECT_TRUE(valveOpen());
            EXPECT_EQ(d->minutesUntilSpargeStr(), "Sparging");
        }
        clock.advance(1.0);
    }
    EXPECT_EQ(opened, 601);
    EXPECT_EQ(closed, 662);
    EXPECT_EQ(lastLabelBeforeOpening, "Sparging");  // the last second before the opening
    EXPECT_FALSE(valveOpen());
    // Every update writes the card: the sparge line reached the hardware.
    EXPECT_EQ(ports.byteAt(0x300 + 14), rmm->getPort(0, 'C'));
    // The valve closed at tick 662, so at 700 it has been closed 700 − 662 + 1 = 39 s, leaving
    // about 561 s.
    EXPECT_NEAR(d->timeUntilSparge(), 600 - (700 - 662 + 1), 1.0);

    // "Sparge now" during the wait opens at once; the interval counts from its end.
    d->openSpargeValve();
    // A requested sparge opens at the next update and closes 61 s later, after which the full 600
    // s count again.
    d->update();
    EXPECT_TRUE(valveOpen());
    clock.advance(61);
    d->update();
    EXPECT_FALSE(valveOpen());
    EXPECT_EQ(d->minutesUntilSpargeStr(), "Time until next sparge: 10' 00\"");
    // 600 − 125 = 475 s, shown as 7' 55".
    clock.advance(125);
    EXPECT_EQ(d->minutesUntilSpargeStr(), "Time until next sparge: 7' 55\"");

    // The valve is closed when the dryer goes away.
    d->openSpargeValve();
    d->update();
    EXPECT_EQ(ports.byteAt(0x300 + 14) & (1 << 5), 1 << 5);
    // Destroying the dryer clears bit 5 in the recorded port byte.
    d.reset();
    EXPECT_EQ(ports.byteAt(0x300 + 14) & (1 << 5), 0);
}

TEST_F(Dryer, FileIsRewrittenOnlyOnChangeAndReadsBack) {
    auto d = load(kFile);
    // The constructor rewrites the file in its own layout: a header, tab-separated values and the
    // port letter as read.
    const std::string written = dir.read("dryer.ini");
    EXPECT_EQ(written,
              "# RMM416_CHANNEL and RMM416_RANGE sets the output voltage control to\n"
              "# cool the peltier block.\n"
              "# DIO_CHAR and DIO_INT control the digital line that opens the sparge\n"
              "# valve.\n"
              "# SPARGE_INTERVAL and SPARGE_LENGTH are in seconds.\n"
              "# TEMPERATURE is in degrees Celsius.\n"
              "#\n"
              "# ----------------------------------------------------------\n"
              "RMM416_NUMBER\t0\n"
              "RMM416_CHANNEL\t2\n"
              "RMM416_RANGE\tUNI10\n"
              "DIO_CHAR\tc\n"
              "DIO_INT\t\t5\n"
              "SPARGE_INTERVAL\t600\n"
              "SPARGE_LENGTH\t60\n"
              "TEMPERATURE\t5\n");
    // 1 leaves the interval at 600 s and the file untouched; 5 sets 300 s, so the argument counts
    // minutes.
    d->setSpargeInterval(1);
    EXPECT_EQ(d->spargeInterval, 600);
    EXPECT_EQ(dir.read("dryer.ini"), written);
    d->setSpargeInterval(5);
    EXPECT_EQ(d->spargeInterval, 300);
    // The set point change writes the file, and the new interval goes with it.
    d->setTemp(12.5);
    const std::string changed = dir.read("dryer.ini");
    EXPECT_NE(changed.find("SPARGE_INTERVAL\t300\n"), std::string::npos);
    EXPECT_NE(changed.find("TEMPERATURE\t12.5\n"), std::string::npos);

    auto back = load(changed);
    EXPECT_EQ(back->spargePort, 'c');
    EXPECT_EQ(back->spargeLine, 5);
    EXPECT_EQ(back->spargeInterval, 300);
    EXPECT_EQ(back->spargeLength, 60);
    EXPECT_EQ(back->getTemp(), 12.5);
    EXPECT_EQ(back->cardNumber, 0);
    EXPECT_EQ(back->channel, 2);
    EXPECT_EQ(back->rangeCode, 2);
    // Loading the file just written leaves it as it is.
    EXPECT_EQ(dir.read("dryer.ini"), changed);
}

TEST_F(Dryer, BadValuesAreRefusedWithStatedDefaults) {
    std::string err;
    auto d = load("RMM416_NUMBER 0\nRMM416_CHANNEL 9\nDIO_CHAR D\nDIO_INT 8\nSPARGE_INTERVAL soon\n"
                  "TEMPERATURE 30\nSPARGE_LENGTH\n",
                  &err);
    EXPECT_NE(err.find("dryer.ini line 6 \"TEMPERATURE 30\" refused"), std::string::npos) << err;
    EXPECT_NE(err.find("no TEMPERATURE; using 25 C"), std::string::npos);
    EXPECT_NE(err.find("no DIO_CHAR; using port A"), std::string::npos);
    EXPECT_EQ(d->getTemp(), 25);
    EXPECT_EQ(d->spargePort, 'A');
    EXPECT_EQ(d->spargeLine, 0);
    EXPECT_EQ(d->channel, 0);
    // The interval defaults to 3600 s.
    EXPECT_EQ(d->spargeInterval, 3600);
}

TEST_F(Dryer, ExampleFileLoadsCleanlyAndIsLeftAsItIs) {
    const std::string sim = std::string(VREL_SOURCE_DIR) + "/config/sim";
    // The copied example loads without a message and is not rewritten, so it is already in the
    // written layout.
    std::filesystem::copy_file(sim + "/dryer.ini", dir.file("dryer.ini"));
    const std::string original = dir.read("dryer.ini");
    CaptureStderr();
    PeltierDryer d(rmm.get(), dir.path(), "dryer.ini");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(dir.read("dryer.ini"), original);
}

}  // namespace

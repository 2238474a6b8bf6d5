// The serial settings dialog over the settings file: what the lists show,
// what OK and Cancel leave in the file, and the line settings that reach the
// port. The ports are pseudo-terminals.
#include "screens/serialsetupform.h"

#include "core/filewrite.h"
#include "io/serial_setup.h"
#include "platform/system/clock.h"
#include "tests/io/pty.h"
#include "tests/core/testutil.h"
#include "tests/qt_app.h"
#include "tests/screenshot.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using vrel::test::openPty;
using vrel::test::portSettings;
using vrel::test::Pty;

// Flattens the nine settings in the file's line order (loop, port, baud, parity, stop bits,
// message type, time stamp, delimiter, rate), so a whole record is compared in one check and a
// mismatch shows its position.
std::vector<int> settingsOf(const TSerialSetupParameters& s) {
    return {s.loopback, s.portNumber, s.baudRate, s.parity, s.stopBits, s.messageType, s.timeStamp, s.delimiter, s.rate};
}

// Each test gets two pseudo-terminals published as serial ports 0 and 1 through the environment, a
// virtual clock, a scratch serial.ini and a SerialInterface already initialised from that file;
// TearDown undoes each of these so the next test starts clean.
class SerialSetupDialog : public testing::Test {
protected:
    void SetUp() override {
        vrel::test::qtApp();
        // out_ is exported as VREL_SERIAL0, the port the file's port number 0 selects, so later
        // checks read its line settings; in2_ fills VREL_SERIAL1.
        out_ = openPty();
        in2_ = openPty();
        ASSERT_FALSE(out_.port.empty());
        ::setenv("VREL_SERIAL0", out_.port.c_str(), 1);
        ::setenv("VREL_SERIAL1", in2_.port.c_str(), 1);
        // The interface reads time from this virtual clock, fixed at 1234567890.0, so nothing it
        // time-stamps depends on when the test runs.
        vrel::clock::set(&clock_);
        ::setenv("VREL_IMG_DIR", VREL_PICTURE_DIR, 1);  // the pictures drawn by the build
        //                         loop port baud par stop msg ts delim rate
        const std::vector<int> values = {0, 0, 2, 1, 0, 1, 3, 1, 4};
        // The file is a title line, then one value per line with padding and a trailing comment.
        // Traced through the lists: baud 2 shows "38400", parity 1 "Odd", stop bits 0 "1",
        // delimiter 1 "Tab", rate 4 "4".
        std::string text = "Serial Settings -- test\n";
        for (int v : values) text += "       " + std::to_string(v) + " \t\t //value\n";
        file_ = dir_.write("serial.ini", text);
        // Nonzero means initialisation failed; the ASSERT stops the test before any dialog runs
        // against a half-set-up interface.
        ASSERT_EQ(serial_.InitSerialInterface(nullptr, dir_.path(), "serial.ini"), 0);
    }
    void TearDown() override {
        ::unsetenv("VREL_IMG_DIR");
        // The handler installed by a test captures that test's locals by reference; clearing it
        // keeps a later modal form from calling into a dead frame.
        clx::TForm::SetModalHandler(nullptr);
        serial_.setSerialSetupDialog(nullptr);
        // Cleared before clock_ is destroyed with the fixture, so the global pointer never
        // dangles.
        vrel::clock::set(nullptr);
        ::unsetenv("VREL_SERIAL0");
        ::unsetenv("VREL_SERIAL1");
        // A pseudo-terminal that failed to open has a negative descriptor and is not closed.
        if (out_.device >= 0) ::close(out_.device);
        if (in2_.device >= 0) ::close(in2_.device);
    }

    // The raw file text, so "before" and "after" are compared byte for byte rather than through
    // the parser.
    std::string fileText() const { return dir_.read("serial.ini"); }

    ScratchDir dir_;
    Pty out_, in2_;
    std::string file_;
    vrel::clock::VirtualClock clock_{1234567890.0};
    SerialInterface serial_;
};

// The dialog runs modally; all checks and choices happen inside the modal handler, which
// ShowSerialSetupDialog calls instead of waiting for a user.
TEST_F(SerialSetupDialog, ListsShowTheFileAndOkSavesWhatWasChosen) {
    const std::string before = fileText();
    // Checked before the dialog opens: parity 1 in the file already reached the port when the
    // interface was initialised.
    ASSERT_NE(portSettings(out_.port).c_cflag & PARODD, 0u);  // odd parity from the file
    bool shown = false;
    clx::TForm::SetModalHandler([&](clx::TForm& form) {
        auto& dialog = dynamic_cast<TfrmSerialSetup&>(form);
        shown = true;
        EXPECT_EQ(dialog.geometry(), QRect(59, 183, 718, 249));
        EXPECT_EQ(dialog.cmbBaudRate->currentText().toStdString(), "38400");
        EXPECT_EQ(dialog.cmbParity->currentText().toStdString(), "Odd");
        EXPECT_EQ(dialog.cmbStopBits->currentText().toStdString(), "1");
        EXPECT_EQ(dialog.cmbTimeStamp->currentText().toStdString(), "Absolute GMT  European: dd/mm/yyyy, hh:mm:ss.sss");
        EXPECT_EQ(dialog.cmbDelimiter->currentText().toStdString(), "Tab");
        EXPECT_EQ(dialog.cmbRate->currentText().toStdString(), "4");
        EXPECT_EQ(dialog.cmbRate->count(), 10);
        // The port number and message type have no visible list, which is why their values (0 and
        // 1) survive the save unchanged.
        EXPECT_FALSE(dialog.cmbPortNumber->isVisible());
        EXPECT_FALSE(dialog.cmbMessageType->isVisible());
        EXPECT_FALSE(vrel::test::saveScreenshot(dialog, "serial_setup").empty());

        // For baud, parity, stop bits, time stamp and delimiter the chosen index is what lands in
        // the file (4, 2, 1, 5, 2); rate index 9 is saved as 10, as the expected record below
        // shows.
        dialog.cmbBaudRate->setCurrentIndex(4);
        dialog.cmbParity->setCurrentIndex(2);
        dialog.cmbStopBits->setCurrentIndex(1);
        dialog.cmbTimeStamp->setCurrentIndex(5);
        dialog.cmbDelimiter->setCurrentIndex(2);
        dialog.cmbRate->setCurrentIndex(9);
        // Hovering must swap in the "Ov" picture before the click; a real mouse click then goes
        // through the button's signal rather than the handler directly.
        dialog.OKButtonEnter();
        EXPECT_NE(dialog.OKButton->PicturePath().find("ButtonOKOv.bmp"), std::string::npos);
        QTest::mouseClick(dialog.OKButton, Qt::LeftButton);
    });
    // 1 is OK; Cancel returns 0, as the next test checks.
    EXPECT_EQ(ShowSerialSetupDialog(nullptr, &serial_), 1);
    EXPECT_TRUE(shown);
    EXPECT_NE(fileText(), before);

    // The file holds the choices; the settings the dialog cannot show are kept.
    TSerialSetupParameters reread;
    reread.fileName = file_;
    ASSERT_EQ(ReadSerialSetup(&reread), 0);
    EXPECT_EQ(settingsOf(reread), (std::vector<int>{0, 0, 4, 2, 1, 1, 5, 2, 10}));
    // Baud, parity and stop bits changed, so the line is marked changed; the port number did not,
    // so the port is not reopened and the interface stays ready.
    EXPECT_EQ(serial_.settings().lineChanged, 1);
    EXPECT_EQ(serial_.settings().portChanged, 0);
    EXPECT_TRUE(serial_.ready());

    // The new line settings reach the open port (a pseudo-terminal keeps the
    // speed and stop bits; from odd to even parity clears PARODD).
    const termios tio = portSettings(out_.port);
    // Baud index 4 is 115200, stop index 1 sets CSTOPB, and the even parity chosen at index 2
    // clears PARODD.
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & PARODD, 0u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

    // Shown again, the lists come back as saved.
    clx::TForm::SetModalHandler([](clx::TForm& form) {
        auto& dialog = dynamic_cast<TfrmSerialSetup&>(form);
        EXPECT_EQ(dialog.cmbRate->currentText().toStdString(), "10");
        EXPECT_EQ(dialog.cmbDelimiter->currentText().toStdString(), "Space");
        EXPECT_EQ(dialog.cmbTimeStamp->currentIndex(), 5);
        EXPECT_EQ(dialog.cmbBaudRate->currentText().toStdString(), "115200");
        // OK without touching a list: nothing differs from the saved record, so neither change
        // flag is set and the file rereads the same.
        dialog.btnOKClick();
    });
    EXPECT_EQ(ShowSerialSetupDialog(nullptr, &serial_), 1);
    EXPECT_EQ(serial_.settings().lineChanged + serial_.settings().portChanged, 0);
    ASSERT_EQ(ReadSerialSetup(&reread), 0);
    EXPECT_EQ(settingsOf(reread), (std::vector<int>{0, 0, 4, 2, 1, 1, 5, 2, 10}));
}

// Lists are changed and then abandoned with Cancel, which must leave both the in-memory record and
// the file exactly as they were.
TEST_F(SerialSetupDialog, CancelLeavesRecordAndFileAlone) {
    const std::string before = fileText();
    const std::vector<int> record = settingsOf(serial_.settings());
    clx::TForm::SetModalHandler([](clx::TForm& form) {
        auto& dialog = dynamic_cast<TfrmSerialSetup&>(form);
        // Index 0 of rate and baud differs from the file's values, so an accidental save would
        // show up in both comparisons.
        dialog.cmbRate->setCurrentIndex(0);
        dialog.cmbBaudRate->setCurrentIndex(0);
        dialog.CancelButtonEnter();
        EXPECT_NE(dialog.CancelButton->PicturePath().find("ButtonExitOv.bmp"), std::string::npos);
        QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(ShowSerialSetupDialog(nullptr, &serial_), 0);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(settingsOf(serial_.settings()), record);
    EXPECT_TRUE(serial_.ready());
}

}  // namespace

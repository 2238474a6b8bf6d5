// Serial data output: the serial settings (a ten-line text file), the two
// serial ports opened and configured with termios, and the per-cycle sending
// of data rows.
//
// SerialInterface owns all of it: the settings record, the applied line
// settings, the open ports and what was last read from them. The output port
// sends the data rows; the second port is read when the output is looped
// back into it (loopback 2 and 3) and, in loopback 3, writes the calendar
// time back after each row.
//
// Ports are opened non-blocking and read without waiting, so a silent or
// absent peer never stalls the measurement cycle. A write that the port does
// not take at once is finished within a short bounded wait; a row that still
// cannot be sent is reported on standard error and gives a negative result.
//
// The settings dialog lives with the operator screens. It is reached through
// the hook installed with setSerialSetupDialog and edits the record through
// serialSetupFormShow / serialSetupFormAccept, which hold its logic.
#pragma once

#include <functional>
#include <string>
#include <termios.h>

class TMainForm;
struct VRELDAQType;
struct VRELDataType;

struct TSerialSetupParameters {
    int loopback = 0;     // 0 output only; 1 output + read the output port; 2 output + read the
                          // second port; 3 both read, second port writes the time after each row
    int portNumber = 0;   // 0: output serialPort(0), second serialPort(1); 1: swapped
    int baudRate = 0;     // index into 9600, 19200, 38400, 57600, 115200 bit/s
    int parity = 0;       // 0 none, 1 odd, 2 even
    int stopBits = 0;     // 0 one, 1 two stop bits
    int messageType = 0;  // 0 normal, 1 normal with diagnostics (stored and saved only)
    int timeStamp = 0;    // time-stamp form 0..5 (stored, shown and saved only)
    int delimiter = 0;    // 0 comma, 1 tab, 2 blank (stored, shown and saved only)
    int rate = 1;         // N: one row is sent for every N calls of RxTxSerialInterface
    int accepted = 0;     // set when the dialog closes with OK
    int lineChanged = 0;  // set by OK when baud rate, parity or stop bits changed
    int portChanged = 0;  // set by OK when the port number changed
    std::string fileName; // settings file: configuration directory + "/" + name
};

// The settings file. Read: 0, or the negative code of the first bad line
// (-1 the file cannot be opened); for a bad line `problem`, when given,
// receives what is wrong and where. Save: 0, or -1 when the file cannot be
// written.
int ReadSerialSetup(TSerialSetupParameters* ssp, std::string* problem = nullptr);
int SaveSerialSetup(TSerialSetupParameters* ssp);
// The nine settings at their defaults (loopback 0, port 0, 9600 bit/s, no
// parity, one stop bit, message type 0, time stamp 0, comma, rate 1).
void SetDefaultSerialSetup(TSerialSetupParameters* ssp);

// The line settings of both ports applied to a termios record: the speed
// code, parity (0 none, 1 odd, 2 even) and stop bits (0 one, 1 two), eight
// data bits, no flow control, raw input and output, reads that return at once.
void setSerialLineSettings(termios* tio, speed_t speed, int parity, int stopBits);

// The settings dialog: runs modally over the record; true when OK was
// pressed. It is built by the operator screens, which install it in the
// serial interface.
using SerialSetupDialog = std::function<bool(TSerialSetupParameters*, TMainForm*)>;

// The dialog's list selections (item indices).
struct SerialSetupSelection {
    int baudRate = 0;
    int parity = 0;
    int stopBits = 0;
    int portNumber = 0;
    int timeStamp = 0;
    int delimiter = 0;
    int rate = 0;         // item index: N - 1
    int messageType = 0;
};
// On showing the dialog: the selections for the record; clears accepted,
// lineChanged and portChanged.
SerialSetupSelection serialSetupFormShow(TSerialSetupParameters* ssp);
// On OK: sets the change flags, stores every selection into the record
// (rate = index + 1) and sets accepted.
void serialSetupFormAccept(TSerialSetupParameters* ssp, const SerialSetupSelection& selection);

// What the last read of a port received (nothing interprets it; kept for
// inspection).
struct SerialReceived {
    int ready = 0;
    int length = 0;
    std::string text;
};

class SerialInterface {
public:
    SerialInterface() = default;
    SerialInterface(const SerialInterface&) = delete;
    SerialInterface& operator=(const SerialInterface&) = delete;
    ~SerialInterface();

    // Start-up: reads the settings file (falling back to the defaults with a
    // message), applies it and opens the ports. 0 ready; -6 the output port
    // could not be opened; -5 the second port could not be opened (loopback 2
    // and 3). The main window pointer is not used.
    int InitSerialInterface(TMainForm* mainForm, const std::string& iniDir, const std::string& fileName);

    // Once per recorded measurement cycle with the data row; only `row` is
    // used. 1 a row was sent; 0 nothing to send at this call; -7 the output
    // is not ready; -9 writing the row failed; -11 writing to the second
    // port failed.
    int RxTxSerialInterface(VRELDAQType* daq, VRELDataType* data, const std::string& row, double elapsedTime,
                            int unused);

    // The setup screen's serial button: runs the settings dialog, then saves
    // and applies what was accepted. 0 cancelled; 1 accepted and applied; -3
    // the settings file could not be written; -6 / -5 re-opening or
    // reconfiguring the output / second port failed.
    int ShowSerialInterface(TMainForm* mainForm);

    // Applies the record: loopback mode, device paths, speed, parity, stop bits.
    void InitSerialSetup(TSerialSetupParameters* ssp);

    // (Re)open and configure a port: the descriptor, negative on failure.
    int InitSerialOutput();
    int InitSerialInput2();
    // Configure the open port with the applied line settings: the
    // descriptor, negative when the port is not open or cannot be configured.
    int ReInitSerialOutput();
    int ReInitSerialInput2();

    // Sends one row on the output port: the byte count, or negative (a row
    // of 1024 characters or more is refused).
    int WriteSerialOutput(VRELDAQType* daq, VRELDataType* data, const std::string& row, double elapsedTime,
                          int unused);
    // Read what waits on the output / second port: 1 when bytes were read,
    // else 0.
    int ReadSerialInput();
    int ReadSerialInput2();
    // Writes the current calendar time in whole seconds ("%ld") to the
    // second port.
    int WriteSerialInput2();

    // Runs the installed dialog over the record; without a dialog the answer
    // is that of Cancel.
    bool ShowSerialSetup(TSerialSetupParameters* ssp, TMainForm* mainForm);
    void setSerialSetupDialog(SerialSetupDialog dialog) { setupDialog_ = std::move(dialog); }

    // The settings record (read from the file, edited by the dialog).
    TSerialSetupParameters& settings() { return settings_; }
    // The applied state and the last reads, for inspection.
    const SerialReceived& outputReceived() const { return outputReceived_; }
    const SerialReceived& input2Received() const { return input2Received_; }
    bool ready() const { return ready_ != 0; }
    const std::string& outputDevicePath() const { return outputDevice_; }
    const std::string& input2DevicePath() const { return input2Device_; }

private:
    int configurePort_(int fd) const;
    int reopenPort_(int& fd, const std::string& path) const;

    TSerialSetupParameters settings_;

    // Applied settings.
    int loopback_ = 0;
    std::string outputDevice_;
    std::string input2Device_;
    speed_t baudRate_ = B9600;
    int parity_ = 0;
    int stopBits_ = 0;

    // Open ports (-1: not open), the ready flag and the row counter.
    int outputFd_ = -1;
    int input2Fd_ = -1;
    int ready_ = 0;
    int rateCounter_ = 0;

    SerialReceived outputReceived_;
    SerialReceived input2Received_;

    SerialSetupDialog setupDialog_;
};

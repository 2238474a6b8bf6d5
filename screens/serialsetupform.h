// The serial settings dialog: drop-down lists for the line settings (speed,
// parity, stop bits) and the row settings (time stamp, delimiter, rate N)
// over the serial settings record, with OK and Cancel picture buttons. OK
// stores the lists into the record and marks what changed; Cancel leaves the
// record alone. The port number and message type lists are hidden: those
// settings come from the settings file only.
#pragma once

#include "platform/clx/clx.h"

class QComboBox;
struct TSerialSetupParameters;
class SerialInterface;

class TfrmSerialSetup : public clx::TForm {
    Q_OBJECT
public:
    TfrmSerialSetup(QWidget* owner, TSerialSetupParameters* ssp);

    // On showing: every list from the record; the accepted and change flags cleared.
    void FormShow();
    void btnOKClick();
    void btnCancelClick();
    void OKButtonEnter();
    void OKButtonLeave();
    void CancelButtonEnter();
    void CancelButtonLeave();

    QComboBox* cmbBaudRate;
    QComboBox* cmbParity;
    QComboBox* cmbStopBits;
    QComboBox* cmbPortNumber;
    QComboBox* cmbTimeStamp;
    QComboBox* cmbDelimiter;
    QComboBox* cmbRate;
    QComboBox* cmbMessageType;
    clx::TLabel* lblPortNumber;
    clx::TLabel* lblMessageType;
    clx::TImage* Image1;
    clx::TImage* OKButton;
    clx::TImage* CancelButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TSerialSetupParameters* ssp_;
};

// The setup screen's serial button: runs the dialog (owned by `owner`) over
// the serial interface's settings, then saves and applies what was accepted.
// The result is that of ShowSerialInterface: 0 cancelled (also without a
// serial interface), 1 accepted and applied, negative when saving or
// re-opening a port failed. The dialog stays installed for later calls of
// ShowSerialInterface.
int ShowSerialSetupDialog(QWidget* owner, SerialInterface* serial);

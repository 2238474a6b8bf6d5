// The notice form: a small borderless form with five panels, one of which
// shows one of the eight notices (kinds 0 to 7). The three questions (insert
// the USB device, shut down, enter setup) are shown modally and answer OK
// (modal result 1) or Cancel (2); the plain messages (halting, safe to remove,
// transfer error) are shown without waiting and closed by their creator.
//
// Each form keeps the kind it shows in its own member, so two notices that
// exist at the same time never steer each other's buttons.
#pragma once

#include "platform/clx/clx.h"

class TWaitForm : public clx::TForm {
    Q_OBJECT
public:
    // The notice kinds.
    enum Kind {
        kInsertUSB = 0,
        kHighFlow = 1,
        kHalting = 2,
        kShutdown = 3,
        kSetup = 4,
        kSafeToRemove = 5,
        kTransferError = 6,
        kSlowFlow = 7,
    };

    explicit TWaitForm(QWidget* owner);

    // Prepares the form for one notice kind; it does not show the form. A kind
    // outside 0..7 leaves every panel hidden on an empty 450 x 217 form.
    void WhichWaitForm(int kind);

    // Button handlers: the OK and Cancel of the USB question, the shared OK
    // and Cancel of the other panels and their pointer pictures.
    void USBOKButtonClick();
    void USBCancelButtonClick();
    void OKButtonClick();
    void CancelButtonClick();
    void OKButtonEnter();
    void OKButtonLeave();
    void CancelButtonEnter();
    void CancelButtonLeave();
    // The one-second wait after OK on the USB question: closes with result 1.
    void DoGeneralWaitTimer();
    // Not wired to any component.
    void ShutdownButtonClick();
    void ServiceButton2Click();

    // The kind last passed to WhichWaitForm (-1 before the first); the
    // picture and click handlers choose their button by it.
    int CurrentWaitForm = -1;
    // 0 while the USB confirmation wait runs, 1 once it has ended.
    int GeneralWaitTimerFlag = 0;

    clx::TPanel* USBPanel;
    clx::TImage* USBBackground;
    clx::TLabel* Label2;
    clx::TLabel* Label1;
    clx::TImage* USBOKButton;
    clx::TLabel* USBOKLabel;
    clx::TImage* USBCancelButton;
    clx::TLabel* USBCancelLabel;

    clx::TPanel* HighFlowPanel;
    clx::TImage* HighFlowBackground;
    clx::TLabel* Label5;
    clx::TLabel* Label6;
    clx::TImage* FFOKButton;
    clx::TLabel* Label12;
    clx::TImage* FFCancelButton;
    clx::TLabel* Label13;

    clx::TPanel* HaltPanel;
    clx::TImage* HaltBackground;
    clx::TLabel* Label14;
    clx::TLabel* Label15;

    clx::TPanel* ShutdownPanel;
    clx::TImage* ShutBackground;
    clx::TLabel* Label3;
    clx::TLabel* PasswordLabel;
    clx::TLabel* Label4;
    clx::TImage* ShutOKButton;
    clx::TLabel* Label18;
    clx::TImage* ShutCancelButton;
    clx::TLabel* Label19;

    clx::TPanel* SetupPanel;
    clx::TImage* SetupBackground;
    clx::TLabel* Label7;
    clx::TLabel* Label8;
    clx::TLabel* Label9;
    clx::TImage* SetOKButton;
    clx::TLabel* Label16;
    clx::TImage* SetCancelButton;
    clx::TLabel* Label17;

    clx::TTimer* GeneralWaitTimer;

private:
    clx::TImage* okImage_(bool forClick) const;
    clx::TImage* cancelImage_(bool forClick) const;
    void preparePanel_(clx::TPanel* panel, clx::TImage* background);
    void titleSizeForLabel1_();
    void hideUSBButtons_();
};

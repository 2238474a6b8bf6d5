// The progress window of the file transfer, with a Cancel button. Cancel
// writes 1 into the caller's own integer (given to the constructor) and
// nothing else: the window stays open, and the caller tests the integer
// between its steps and frees the window when its loop ends.
//
// The window writes only while it is on screen; create it in the caller's
// scope after the integer so that it is freed before the integer.
#pragma once

#include "platform/clx/clx.h"

class QProgressBar;
class QPushButton;

class TProgressWin : public clx::TForm {
    Q_OBJECT
public:
    TProgressWin(QWidget* owner, int* cancel);

    void CancelClick();

    clx::TImage* Image1;
    clx::TLabel* Label1;  // "Copying..." or "Deleting..."
    clx::TLabel* Label2;  // the current file's name
    QProgressBar* ProgressBar1;
    QPushButton* Cancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int* cancel_;
};

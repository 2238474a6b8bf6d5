// The four-way overwrite question of the file transfer. The answer goes into
// the caller's own integer, given to the constructor: No 0, Yes 1, Yes to
// All 2, No to All 3; each button then closes the form. Remembering "to all"
// for later files is the caller's task.
//
// The dialog writes its answer only while it is on screen; create it in the
// caller's scope after the integer so that it is freed before the integer.
#pragma once

#include "platform/clx/clx.h"

class QPushButton;

class TOverwrite : public clx::TForm {
    Q_OBJECT
public:
    enum Answer { kNo = 0, kYes = 1, kYesAll = 2, kNoAll = 3 };

    TOverwrite(QWidget* owner, int* result);

    void YesClick();
    void YesAllClick();
    void NoClick();
    void NoAllClick();

    clx::TImage* Image1;
    clx::TLabel* Message1;  // the question
    QPushButton* Yes;
    QPushButton* YesAll;
    QPushButton* No;
    QPushButton* NoAll;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void answer_(int value);

    int* result_;
};

// A question with two push buttons and an optional count-down. The answer
// goes into the caller's own integer, given to the constructor: OK writes 1
// (2 once the count-down has expired), Cancel writes 0; either then closes
// the form. Callers relabel, move or hide the parts before showing it.
//
// Each question keeps its own pointer to its caller's integer and writes it
// only while it is on screen: a question that has closed never writes again,
// so one kept after its caller has read the answer cannot reach a variable
// that has gone. Create it in the caller's scope after the integer (on the
// stack or in a std::unique_ptr), so that it is freed before the integer.
#pragma once

#include "platform/clx/clx.h"

#include <limits>

class QPushButton;

class TYesNoQuery : public clx::TForm {
    Q_OBJECT
public:
    static constexpr double kNoTimeout = std::numeric_limits<double>::infinity();

    // timeout in seconds; infinity (or NaN) means no count-down.
    TYesNoQuery(QWidget* owner, int* result, double timeout);
    ~TYesNoQuery() override;

    // Every second: the remaining whole seconds, then the expiry text.
    void Timer1Timer();
    void OKClick();
    void CancelClick();

    bool Expired() const { return expired_; }
    int Ticks() const { return ticks_; }

    clx::TImage* Image1;
    clx::TLabel* Label1;  // the message
    clx::TLabel* Label2;  // the count-down or the caller's second text
    QPushButton* OK;
    QPushButton* Cancel;
    clx::TTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void answer_(int value, int modalResult);

    int* result_;
    double timeout_;
    int ticks_ = 0;
    bool expired_ = false;
};

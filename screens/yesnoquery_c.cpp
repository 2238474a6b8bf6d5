/*
 * Builds a question form with two bold, centred, word-wrapped labels over a background picture, OK
 * and Cancel buttons, and a one-second timer that counts the timeout down in Label2. Both buttons
 * go through answer_, which writes the caller's integer and sets the modal result.
 */
#include "screens/yesnoquery_c.h"

#include <QPushButton>

#include <cmath>
#include <cstdio>
#include <iostream>

TYesNoQuery::TYesNoQuery(QWidget* owner, int* result, double timeout)
    : clx::TForm(owner), result_(result), timeout_(std::isnan(timeout) ? kNoTimeout : timeout) {
    SetCaption("Question");
    SetBounds(180, 146, 480, 225);

    Image1 = new clx::TImage(this);
    Image1->SetBounds(0, 0, 480, 225);
    Image1->LoadPicture(clx::picturePath("GeneralPanel.bmp"));

    QFont bold = clx::font("nimbus sans l", 12, true);
    Label1 = new clx::TLabel(this);
    Label1->SetBounds(10, 12, 465, 121);
    Label2 = new clx::TLabel(this);
    Label2->SetBounds(4, 56, 471, 133);
    for (clx::TLabel* label : {Label1, Label2}) {
        label->SetFont(bold);
        label->SetAlignment(clx::Align::Center);
        label->setWordWrap(true);
        label->SetCaption("");
    }
    // The batch report puts several result lines and a whole data path here:
    // it breaks inside the path and takes a smaller font where it would not
    // fit the label.
    Label2->SetFitCaption(true);

    OK = new QPushButton("OK", this);
    OK->setGeometry(262, 190, 73, 25);
    OK->setDefault(true);
    Cancel = new QPushButton("Cancel", this);
    Cancel->setGeometry(366, 190, 73, 25);
    QObject::connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
    QObject::connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });

    Timer1 = new clx::TTimer(this, 1000);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    Timer1->SetEnabled(true);
}

TYesNoQuery::~TYesNoQuery() { std::cerr << "Destroying YNQ." << std::endl; }

void TYesNoQuery::showEvent(QShowEvent* event) {
    clx::TForm::showEvent(event);
    OK->setFocus();
}

void TYesNoQuery::Timer1Timer() {
    // With no count-down each tick returns here, so ticks_ stays 0 and expired_ stays false.
    if (std::isinf(timeout_) && timeout_ > 0) return;
    const int n = ticks_++;
    // Example: a timeout of 2.5 shows 2, 1, 0 and then 0 again (trunc of -0.5 is -0, which passes
    // the test), and expires on the fifth tick.
    const double remaining = std::trunc(timeout_ - n);
    if (remaining >= 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Time remaining: %.0f", remaining + 0.0);  // never "-0"
        Label2->SetCaption(text);
    } else {
        Label2->SetFontColor(clx::clRed());
        Label2->SetCaption("Time expired.\nClick to refresh system.");
        expired_ = true;
    }
}

void TYesNoQuery::answer_(int value, int modalResult) {
    // Only a visible form writes, so a question that has closed never reaches the caller's
    // integer.
    if (result_ && isVisible()) *result_ = value;
    SetModalResult(modalResult);
    // A form shown modelessly is not closed by the modal result, so it is hidden here.
    if (!IsModalShowing()) Hide();
}

void TYesNoQuery::OKClick() { answer_(expired_ ? 2 : 1, clx::mrOk); }

void TYesNoQuery::CancelClick() { answer_(0, clx::mrCancel); }

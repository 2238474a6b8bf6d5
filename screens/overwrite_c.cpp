/*
 * Builds the overwrite question form and turns each of its four buttons into an answer code
 * written through the caller's integer pointer. Every handler passes its code to answer_, which
 * stores it, sets the modal result to OK and hides the form when it is not running a modal loop.
 */
#include "screens/overwrite_c.h"

#include <QPushButton>

TOverwrite::TOverwrite(QWidget* owner, int* result) : clx::TForm(owner), result_(result) {
    SetCaption("Overwrite?");
    SetBounds(240, 195, 320, 150);

    Image1 = new clx::TImage(this);
    Image1->SetBounds(0, 0, 320, 150);
    Image1->LoadPicture(clx::picturePath("GeneralPanel.bmp"));

    Message1 = new clx::TLabel(this);
    Message1->SetBounds(22, 26, 273, 71);
    Message1->SetFont(clx::font("nimbus sans l", 11));
    Message1->SetAlignment(clx::Align::Center);
    Message1->setWordWrap(true);
    // The question names a whole data path: it breaks inside the path and
    // takes a smaller font where it would not fit the label.
    Message1->SetFitCaption(true);

    // Makes one button on the shared row (top 104, height 25) and connects its clicked signal to
    // the given member function pointer, so each button's click runs its own handler.
    auto button = [this](const char* caption, int left, int width, void (TOverwrite::*click)()) {
        auto* b = new QPushButton(caption, this);
        b->setGeometry(left, 104, width, 25);
        QObject::connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
        return b;
    };
    Yes = button("Yes", 16, 57, &TOverwrite::YesClick);
    YesAll = button("Yes to All", 88, 65, &TOverwrite::YesAllClick);
    No = button("No", 168, 57, &TOverwrite::NoClick);
    NoAll = button("No to All", 240, 65, &TOverwrite::NoAllClick);
    YesAll->setDefault(true);
}

void TOverwrite::showEvent(QShowEvent* event) {
    clx::TForm::showEvent(event);
    YesAll->setFocus();
}

void TOverwrite::answer_(int value) {
    // The value is stored only while the form is visible, so a click that arrives after it is
    // hidden changes nothing. With a null pointer the store is skipped, but the form still closes.
    if (result_ && isVisible()) *result_ = value;
    SetModalResult(clx::mrOk);
    if (!IsModalShowing()) Hide();
}

void TOverwrite::YesClick() { answer_(kYes); }
void TOverwrite::YesAllClick() { answer_(kYesAll); }
void TOverwrite::NoClick() { answer_(kNo); }
void TOverwrite::NoAllClick() { answer_(kNoAll); }

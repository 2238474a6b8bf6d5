/*
 * Builds the calibration-gas entry form from a table of row positions and answers its OK button
 * and clicks into the first field. The constructor creates each row's label, field and check box
 * in a loop and stores them, through pointers to the named members, so that rowLabel, rowEdit and
 * rowCheckBox can later return them by number. An event filter on Edit0 turns a press or double
 * click into sendMsg, and showing the form puts the keyboard focus into Edit0.
 */
#include "screens/entercaldataform.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include <iostream>

namespace {

// One row's vertical placement in pixels (label, field and check box tops) and the text its field
// starts with.
struct RowLayout {
    int labelTop;
    int editTop;
    const char* text;
    int checkTop;
};

// One entry per row, indexed by row number; the rows lie about 30 pixels apart.
constexpr RowLayout kRowLayout[TEnterCalData::kRows] = {
    {205, 200, "1.2", 196}, {233, 228, "3.4", 226}, {263, 258, "3.4", 256},
    {293, 288, "3.4", 286}, {325, 320, "3.4", 318},
};

}  // namespace

TEnterCalData::TEnterCalData(QWidget* owner) : clx::TForm(owner) {
    SetCaption("EnterCalData");

    Image1 = new clx::TImage(this);
    Image1->SetBounds(160, 130, 489, 275);
    Image1->LoadPicture(clx::picturePath("GeneralPanel.bmp"));

    Title = new clx::TLabel(this, "Enter Calibration Data");
    Title->SetFont(clx::font("nimbus sans l", 12, true));
    Title->SetPosition(312, 160);

    QFont labelFont = clx::font("nimbus sans l", 0, true);
    labelFont.setPixelSize(11);
    // Pointers to the member pointers, so the loop fills Edit0Label to Edit4Label and the others
    // in row order.
    clx::TLabel** labels[kRows] = {&Edit0Label, &Edit1Label, &Edit2Label, &Edit3Label, &Edit4Label};
    QLineEdit** edits[kRows] = {&Edit0, &Edit1, &Edit2, &Edit3, &Edit4};
    QCheckBox** checks[kRows] = {&CheckBox0, &CheckBox1, &CheckBox2, &CheckBox3, &CheckBox4};
    for (int row = 0; row < kRows; ++row) {
        const RowLayout& at = kRowLayout[row];
        auto* label = new clx::TLabel(this, "Total XXX concentration in ppm");
        label->SetFont(labelFont);
        label->SetAlignment(clx::Align::Right);
        // The left edge is the right edge minus the width: 383 - 186 = 197, so each right-aligned
        // label ends before the fields at 416.
        label->SetBounds(383 - 186, at.labelTop, 186, 15);
        *labels[row] = label;

        auto* edit = new QLineEdit(QString::fromLatin1(at.text), this);
        edit->setGeometry(416, at.editTop, 100, 23);
        *edits[row] = edit;

        auto* check = new QCheckBox("Calibrate", this);
        check->setGeometry(528, at.checkTop, 100, 30);
        *checks[row] = check;
    }
    // Row 3's check box and all of row 4 start hidden; the callers show what they need.
    CheckBox3->hide();
    Edit4Label->hide();
    Edit4->hide();
    CheckBox4->hide();

    OKButton = new QPushButton("OK", this);
    OKButton->setGeometry(374, 362, 75, 25);
    QObject::connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });

    // Tab order follows this list, not the row order: OK comes right after Edit1.
    QWidget* order[] = {Edit0, Edit1, OKButton, Edit2, CheckBox0, CheckBox1, CheckBox2, Edit3, CheckBox3, CheckBox4, Edit4};
    // Each step links a widget to the one before it, so the 11 widgets give 10 links.
    for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    // Lets eventFilter see Edit0's mouse events.
    Edit0->installEventFilter(this);

    SetFramedBounds(-7, -22, 820, 525);
    SetColor(clx::clMidlight());
}

// The arrays are rebuilt from the current members on each call; a row outside 0 to kRows - 1 gives
// null.
clx::TLabel* TEnterCalData::rowLabel(int row) const {
    clx::TLabel* const labels[kRows] = {Edit0Label, Edit1Label, Edit2Label, Edit3Label, Edit4Label};
    return row >= 0 && row < kRows ? labels[row] : nullptr;
}

QLineEdit* TEnterCalData::rowEdit(int row) const {
    QLineEdit* const edits[kRows] = {Edit0, Edit1, Edit2, Edit3, Edit4};
    return row >= 0 && row < kRows ? edits[row] : nullptr;
}

QCheckBox* TEnterCalData::rowCheckBox(int row) const {
    QCheckBox* const checks[kRows] = {CheckBox0, CheckBox1, CheckBox2, CheckBox3, CheckBox4};
    return row >= 0 && row < kRows ? checks[row] : nullptr;
}

void TEnterCalData::showEvent(QShowEvent* event) {
    // The base class handles the show first, then the focus is moved.
    clx::TForm::showEvent(event);
    Edit0->setFocus();
}

bool TEnterCalData::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit0 &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        sendMsg();
    }
    // The event is always passed on, so the click still reaches Edit0 as usual.
    return clx::TForm::eventFilter(watched, event);
}

void TEnterCalData::OKButtonClick() {
    // The result is set in either case; when the form is not showing modally it is hidden
    // directly.
    SetModalResult(clx::mrOk);
    if (!IsModalShowing()) Hide();
}

void TEnterCalData::sendMsg() {
    std::cout << "Msg sent" << std::endl;
    Edit0->setFocus();
}

// The calibration-gas entry form: up to five rows of a label, a text field
// and a "Calibrate" check box, and one OK button. The form knows no gases:
// its callers relabel the rows, show or hide each part, fill in the values,
// show it modally and read the fields (while the form still exists) after OK.
// The fields take any text; the callers convert it.
#pragma once

#include "platform/clx/clx.h"

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TEnterCalData : public clx::TForm {
    Q_OBJECT
public:
    static constexpr int kRows = 5;

    explicit TEnterCalData(QWidget* owner);

    // Closes the form; nothing is validated or written elsewhere.
    void OKButtonClick();
    // A click or double click into Edit0: "Msg sent" on standard output, and
    // the keyboard focus stays in Edit0.
    void sendMsg();

    clx::TImage* Image1;
    clx::TLabel* Title;
    clx::TLabel* Edit0Label;
    clx::TLabel* Edit1Label;
    clx::TLabel* Edit2Label;
    clx::TLabel* Edit3Label;
    clx::TLabel* Edit4Label;
    QLineEdit* Edit0;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QCheckBox* CheckBox0;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QPushButton* OKButton;

    // The rows by number, for callers that fill them in a loop.
    clx::TLabel* rowLabel(int row) const;
    QLineEdit* rowEdit(int row) const;
    QCheckBox* rowCheckBox(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

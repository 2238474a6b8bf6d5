#include "screens/progresswin_c.h"

#include <QProgressBar>
#include <QPushButton>

TProgressWin::TProgressWin(QWidget* owner, int* cancel) : clx::TForm(owner), cancel_(cancel) {
    SetCaption("Progress");
    SetBounds(240, 195, 320, 150);

    Image1 = new clx::TImage(this);
    Image1->SetBounds(0, 0, 320, 150);
    Image1->LoadPicture(clx::picturePath("GeneralPanel.bmp"));

    Label1 = new clx::TLabel(this);
    Label1->SetBounds(18, 26, 289, 17);
    Label2 = new clx::TLabel(this);
    Label2->SetBounds(18, 50, 297, 33);
    Label2->setWordWrap(true);
    // The bar lies over the lower part of the name's area: the name sits at its top.
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (clx::TLabel* label : {Label1, Label2}) label->SetFont(clx::font("nimbus sans l", 10));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(8, 64, 217, 17);
    Label2->raise();  // the name stays readable where the bar meets it

    Cancel = new QPushButton("Cancel", this);
    Cancel->setGeometry(248, 112, 57, 25);
    QObject::connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TProgressWin::showEvent(QShowEvent* event) {
    clx::TForm::showEvent(event);
    Cancel->setFocus();
}

void TProgressWin::CancelClick() {
    if (cancel_ && isVisible()) *cancel_ = 1;
}

/*
 * Lays out the serial settings dialog and moves values between its drop-down lists and a
 * TSerialSetupParameters record. When the form is shown, FormShow gets a selection of item indexes
 * from serialSetupFormShow and selects them. OK reads the lists back into a SerialSetupSelection,
 * keeping the record's own value wherever no item is selected, passes it to serialSetupFormAccept
 * and closes with mrOk. ShowSerialSetupDialog installs a lambda that runs this form modally as the
 * serial interface's setup dialog, then lets ShowSerialInterface drive it.
 */
#include "screens/serialsetupform.h"

#include "io/serial_setup.h"

#include <QComboBox>
#include <QPointer>

#include <initializer_list>

namespace {

// Items are added in the given order, so a list's item index is its position in the list; every
// list is 24 pixels high.
QComboBox* makeList(QWidget* parent, std::initializer_list<const char*> items, int left, int top, int width) {
    auto* list = new QComboBox(parent);
    for (const char* item : items) list->addItem(QString::fromLatin1(item));
    list->setGeometry(left, top, width, 24);
    list->setFont(clx::font("nimbus sans l", 10));
    return list;
}

// Bold headings take 11 points and other labels 10. Only the position is set here, so each label
// keeps its own size.
clx::TLabel* makeLabel(QWidget* parent, const char* caption, int left, int top, bool bold = false) {
    auto* label = new clx::TLabel(parent, caption);
    label->SetFont(clx::font("nimbus sans l", bold ? 11 : 10, bold));
    label->SetPosition(left, top);
    return label;
}

// The list's item, or the record's own value when nothing is selected.
int chosen(const QComboBox* list, int keep) { return list->currentIndex() >= 0 ? list->currentIndex() : keep; }

// A record value as an item index of its list; none when out of the list.
void select(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }

}  // namespace

TfrmSerialSetup::TfrmSerialSetup(QWidget* owner, TSerialSetupParameters* ssp) : clx::TForm(owner), ssp_(ssp) {
    SetCaption("Serial Setup");
    SetBounds(59, 183, 718, 249);

    Image1 = new clx::TImage(this);
    Image1->SetBounds(0, 0, 718, 249);

    makeLabel(this, "Serial Port Configuration", 24, 16, true);
    makeLabel(this, "Baud Rate (bps)", 24, 56);
    // Every list is addressed by item index: a selection baudRate of 2 picks "38400", and 4 picks
    // "115200".
    cmbBaudRate = makeList(this, {"9600", "19200", "38400", "57600", "115200"}, 140, 52, 100);
    makeLabel(this, "Parity", 24, 92);
    cmbParity = makeList(this, {"None", "Odd", "Even"}, 140, 88, 100);
    makeLabel(this, "Stop Bits", 24, 128);
    cmbStopBits = makeList(this, {"1", "2"}, 140, 124, 100);
    lblPortNumber = makeLabel(this, "Port Number", 24, 164);
    cmbPortNumber = makeList(this, {"1", "2"}, 140, 160, 100);
    // Hidden lists still take part in FormShow and OK, so their selected index passes from the
    // record to the result unchanged.
    lblPortNumber->hide();
    cmbPortNumber->hide();

    makeLabel(this, "Serial Message Configuration", 272, 16, true);
    makeLabel(this, "Time Stamp", 272, 56);
    cmbTimeStamp = makeList(this,
                            {"Absolute Local American: mm/dd/yyyy, hh:mm:ss.sss",
                             "Absolute Local European: dd/mm/yyyy, hh:mm:ss.sss",
                             "Absolute GMT  American: mm/dd/yyyy, hh:mm:ss.sss",
                             "Absolute GMT  European: dd/mm/yyyy, hh:mm:ss.sss",
                             "Relative Seconds After Power On: ssssss.sss", "Relative Seconds in Hours:Minutes:Seconds"},
                            356, 52, 340);
    makeLabel(this, "Delimiter", 272, 92);
    cmbDelimiter = makeList(this, {"Comma", "Tab", "Space"}, 356, 88, 100);
    makeLabel(this, "Rate = N", 272, 128);
    // Items "1" to "10" sit at indexes 0 to 9, one below the N they show.
    cmbRate = makeList(this, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 356, 124, 60);
    // The limit is above the ten items, so the whole list opens without scrolling.
    cmbRate->setMaxVisibleItems(20);
    makeLabel(this, "Serial Output Rate = Logged File Rate / N", 428, 128);
    lblMessageType = makeLabel(this, "Message Type", 272, 164);
    cmbMessageType = makeList(this, {"Normal", "Normal+Diagnostic"}, 356, 160, 140);
    lblMessageType->hide();
    cmbMessageType->hide();

    OKButton = new clx::TImage(this);
    OKButton->SetBounds(566, 166, 50, 50);
    CancelButton = new clx::TImage(this);
    CancelButton->SetBounds(638, 166, 50, 50);
    // Each caption is 80 wide and centred under a 50-wide picture button, so it starts 15 pixels
    // left of the button: (80 - 50) / 2 = 15.
    for (auto [caption, left] : {std::pair{"OK", 566}, std::pair{"Cancel", 638}}) {
        auto* label = new clx::TLabel(this, caption);
        label->SetFont(clx::font("nimbus sans l", 10, true));
        label->SetAlignment(clx::Align::Center);
        label->SetBounds(left - 15, 220, 80, 18);
    }
    // The buttons are images, so click and hover are callbacks; entering loads the "Ov" picture
    // and leaving loads the "Up" picture again.
    OKButton->OnClick = [this] { btnOKClick(); };
    OKButton->OnEnter = [this] { OKButtonEnter(); };
    OKButton->OnLeave = [this] { OKButtonLeave(); };
    CancelButton->OnClick = [this] { btnCancelClick(); };
    CancelButton->OnEnter = [this] { CancelButtonEnter(); };
    CancelButton->OnLeave = [this] { CancelButtonLeave(); };

    Image1->LoadPicture(clx::picturePath("GeneralPanel.bmp"));
    OKButton->LoadPicture(clx::picturePath("ButtonOKUp.bmp"));
    CancelButton->LoadPicture(clx::picturePath("ButtonExitUp.bmp"));
    Image1->Repaint();
    OKButton->Repaint();
    CancelButton->Repaint();
}

void TfrmSerialSetup::showEvent(QShowEvent* event) {
    clx::TForm::showEvent(event);
    FormShow();
}

void TfrmSerialSetup::FormShow() {
    // Without a record, each list keeps the first item it was given when it was filled.
    if (!ssp_) return;
    const SerialSetupSelection s = serialSetupFormShow(ssp_);
    // An index outside a list clears its selection to -1. OK then keeps the record's own value for
    // that list.
    select(cmbBaudRate, s.baudRate);
    select(cmbParity, s.parity);
    select(cmbStopBits, s.stopBits);
    select(cmbPortNumber, s.portNumber);
    select(cmbTimeStamp, s.timeStamp);
    select(cmbDelimiter, s.delimiter);
    select(cmbRate, s.rate);
    select(cmbMessageType, s.messageType);
}

void TfrmSerialSetup::btnOKClick() {
    if (ssp_) {
        SerialSetupSelection s;
        s.baudRate = chosen(cmbBaudRate, ssp_->baudRate);
        s.parity = chosen(cmbParity, ssp_->parity);
        s.stopBits = chosen(cmbStopBits, ssp_->stopBits);
        s.portNumber = chosen(cmbPortNumber, ssp_->portNumber);
        s.timeStamp = chosen(cmbTimeStamp, ssp_->timeStamp);
        s.delimiter = chosen(cmbDelimiter, ssp_->delimiter);
        // The record holds N counting from 1, while the list counts from 0. A record rate of 3
        // falls back to index 2, the item "3".
        s.rate = chosen(cmbRate, ssp_->rate - 1);
        s.messageType = chosen(cmbMessageType, ssp_->messageType);
        serialSetupFormAccept(ssp_, s);
    }
    // The modal result is OK even when there is no record to write.
    SetModalResult(clx::mrOk);
}

void TfrmSerialSetup::btnCancelClick() { SetModalResult(clx::mrCancel); }

void TfrmSerialSetup::OKButtonEnter() {
    OKButton->LoadPicture(clx::picturePath("ButtonOKOv.bmp"));
    OKButton->Repaint();
}

void TfrmSerialSetup::OKButtonLeave() {
    OKButton->LoadPicture(clx::picturePath("ButtonOKUp.bmp"));
    OKButton->Repaint();
}

void TfrmSerialSetup::CancelButtonEnter() {
    CancelButton->LoadPicture(clx::picturePath("ButtonExitOv.bmp"));
    CancelButton->Repaint();
}

void TfrmSerialSetup::CancelButtonLeave() {
    CancelButton->LoadPicture(clx::picturePath("ButtonExitUp.bmp"));
    CancelButton->Repaint();
}

int ShowSerialSetupDialog(QWidget* owner, SerialInterface* serial) {
    // Without an interface, nothing is installed or shown and the result is 0.
    if (serial == nullptr) return 0;
    // The guard lets a later call see a destroyed owner as null, and the form is then created
    // without an owner.
    QPointer<QWidget> guardedOwner(owner);
    serial->setSerialSetupDialog([guardedOwner](TSerialSetupParameters* ssp, TMainForm*) {
        // The form lives on the lambda's stack and is freed when it returns. The result is true
        // only after OK, and only when the accept step set the record's accepted flag.
        TfrmSerialSetup form(guardedOwner.data(), ssp);
        return form.ShowModal() == clx::mrOk && ssp->accepted != 0;
    });
    // The installed lambda ignores the main form argument, so null is passed.
    return serial->ShowSerialInterface(nullptr);
}

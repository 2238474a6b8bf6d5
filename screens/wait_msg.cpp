/*
 * Builds a notice form of five hidden panels, all 450 by 217, each with a stretched background
 * picture and centred text lines, most with picture buttons and captions. WhichWaitForm stores the
 * kind in CurrentWaitForm, hides every panel and shows the one for that kind, loading its button
 * pictures and, for shared panels, its texts. The click handlers set the modal result to OK or
 * Cancel. The USB OK is the exception: it first shows a warning and starts a one-second timer that
 * then closes with OK. Hover and click pictures pick their button through okImage_ and
 * cancelImage_ by the stored kind.
 */
#include "screens/wait_msg.h"

namespace {

// The form, every panel and every background share one size. Buttons are 50-pixel squares at top
// 141, with captions below at 192.
constexpr int kFormWidth = 450;
constexpr int kFormHeight = 217;
constexpr int kButtonTop = 141;
constexpr int kButtonSize = 50;
constexpr int kCaptionTop = 192;

QFont titleFont() {
    QFont f = clx::font("nimbus sans l", 0, true);
    f.setPixelSize(21);
    return f;
}

QFont lineFont() {
    QFont f = clx::font("nimbus sans l", 0, false);
    f.setPixelSize(15);
    return f;
}

// Panels start hidden; only WhichWaitForm shows one.
clx::TPanel* makePanel(QWidget* parent, int top) {
    auto* panel = new clx::TPanel(parent);
    panel->SetBounds(0, top, kFormWidth, kFormHeight);
    panel->SetBevel(clx::Bevel::None);
    panel->hide();
    return panel;
}

clx::TImage* makeBackground(clx::TPanel* panel) {
    auto* image = new clx::TImage(panel);
    image->SetBounds(0, 0, kFormWidth, kFormHeight);
    // Lowered beneath its siblings so the panel's labels and buttons draw over the picture.
    image->lower();
    return image;
}

// A centred label across the whole panel.
clx::TLabel* makeLine(clx::TPanel* panel, const std::string& caption, int top, int height, const QFont& f) {
    auto* label = new clx::TLabel(panel, caption);
    label->SetFont(f);
    label->SetAlignment(clx::Align::Center);
    label->SetBounds(0, top, kFormWidth, height);
    return label;
}

clx::TImage* makeButton(clx::TPanel* panel, int left) {
    auto* image = new clx::TImage(panel);
    image->SetBounds(left, kButtonTop, kButtonSize, kButtonSize);
    return image;
}

// The caption under a button, centred on it.
clx::TLabel* makeCaption(clx::TPanel* panel, const std::string& caption, int buttonLeft) {
    auto* label = new clx::TLabel(panel, caption);
    QFont f = clx::font("nimbus sans l", 0, true);
    f.setPixelSize(13);
    label->SetFont(f);
    label->SetAlignment(clx::Align::Center);
    // The caption is 80 pixels wide and starts 15 left of the button, so the two share a centre. A
    // button at 295 spans to 345 and its caption 280 to 360, both centred on 320.
    label->SetBounds(buttonLeft - 15, kCaptionTop, kButtonSize + 30, 18);
    return label;
}

}  // namespace

TWaitForm::TWaitForm(QWidget* owner) : clx::TForm(owner) {
    SetCaption("Notice!");
    SetBounds(197, 144, kFormWidth, kFormHeight);

    const QFont title = titleFont();
    const QFont line = lineFont();

    USBPanel = makePanel(this, 0);
    USBBackground = makeBackground(USBPanel);
    Label2 = makeLine(USBPanel, "Please Insert USB Memory Device", 30, 26, title);
    Label1 = makeLine(USBPanel, "Press OK when ready", 78, 33, line);
    USBOKButton = makeButton(USBPanel, 295);
    USBOKLabel = makeCaption(USBPanel, "OK", 295);
    USBCancelButton = makeButton(USBPanel, 367);
    USBCancelLabel = makeCaption(USBPanel, "Cancel", 367);

    HighFlowPanel = makePanel(this, 0);
    HighFlowBackground = makeBackground(HighFlowPanel);
    Label5 = makeLine(HighFlowPanel, "High Flow Mode", 30, 26, title);
    Label6 = makeLine(HighFlowPanel, "Verify that external pump is ON", 88, 20, line);
    // The flow panel's OK sits on the right at 367. Its Cancel, on the left at 295, stays hidden,
    // so the panel offers only OK.
    FFOKButton = makeButton(HighFlowPanel, 367);
    Label12 = makeCaption(HighFlowPanel, "OK", 367);
    FFCancelButton = makeButton(HighFlowPanel, 295);
    Label13 = makeCaption(HighFlowPanel, "Cancel", 295);
    FFCancelButton->hide();
    Label13->hide();

    HaltPanel = makePanel(this, 2);
    HaltBackground = makeBackground(HaltPanel);
    Label14 = makeLine(HaltPanel, "Halting Acquisition", 30, 26, title);
    Label15 = makeLine(HaltPanel, "Saving data. Please wait...", 88, 20, line);

    ShutdownPanel = makePanel(this, 0);
    ShutBackground = makeBackground(ShutdownPanel);
    Label3 = makeLine(ShutdownPanel, "Shutdown Menu", 30, 26, title);
    PasswordLabel = makeLine(ShutdownPanel, "Press \"OK\" to shutdown the Instrument", 72, 20, line);
    Label4 = makeLine(ShutdownPanel, "Press \"Cancel\" to resume", 92, 20, line);
    ShutOKButton = makeButton(ShutdownPanel, 295);
    Label18 = makeCaption(ShutdownPanel, "OK", 295);
    ShutCancelButton = makeButton(ShutdownPanel, 367);
    Label19 = makeCaption(ShutdownPanel, "Cancel", 367);

    SetupPanel = makePanel(this, 0);
    SetupBackground = makeBackground(SetupPanel);
    Label7 = makeLine(SetupPanel, "Setup Menu", 30, 26, title);
    Label8 = makeLine(SetupPanel, "Press \"OK\" to pause Instrument and enter Setup Mode", 76, 20, line);
    Label9 = makeLine(SetupPanel, "Press \"Cancel\" to resume", 100, 20, line);
    SetOKButton = makeButton(SetupPanel, 295);
    Label16 = makeCaption(SetupPanel, "OK", 295);
    SetCancelButton = makeButton(SetupPanel, 367);
    Label17 = makeCaption(SetupPanel, "Cancel", 367);

    // The USB buttons have their own click handlers; the other OK and Cancel images share
    // OKButtonClick and CancelButtonClick, and all eight share the hover handlers.
    USBOKButton->OnClick = [this] { USBOKButtonClick(); };
    USBCancelButton->OnClick = [this] { USBCancelButtonClick(); };
    for (clx::TImage* ok : {USBOKButton, FFOKButton, ShutOKButton, SetOKButton}) {
        if (ok != USBOKButton) ok->OnClick = [this] { OKButtonClick(); };
        ok->OnEnter = [this] { OKButtonEnter(); };
        ok->OnLeave = [this] { OKButtonLeave(); };
    }
    for (clx::TImage* cancel : {USBCancelButton, FFCancelButton, ShutCancelButton, SetCancelButton}) {
        if (cancel != USBCancelButton) cancel->OnClick = [this] { CancelButtonClick(); };
        cancel->OnEnter = [this] { CancelButtonEnter(); };
        cancel->OnLeave = [this] { CancelButtonLeave(); };
    }

    // DoGeneralWaitTimer runs on its tick; USBOKButtonClick sets the interval and enables it.
    GeneralWaitTimer = new clx::TTimer(this, 1000);
    GeneralWaitTimer->OnTimer = [this] { DoGeneralWaitTimer(); };
}

// Colours the panel and loads the shared background picture, sized to the form.
void TWaitForm::preparePanel_(clx::TPanel* panel, clx::TImage* background) {
    panel->SetColor(clx::clMidlight());
    background->SetBounds(0, 0, Width(), Height());
    background->LoadPicture(clx::picturePath("GeneralPanel.bmp"));
}

void TWaitForm::titleSizeForLabel1_() {
    QFont f = Label1->font();
    // Label1 takes the title's 21-pixel size at normal weight, so both lines of a two-line message
    // read at one size.
    f.setPixelSize(titleFont().pixelSize());
    f.setWeight(QFont::Normal);
    Label1->SetFont(f);
}

void TWaitForm::hideUSBButtons_() {
    USBOKButton->hide();
    USBCancelButton->hide();
    USBOKLabel->setVisible(false);
    USBCancelLabel->setVisible(false);
}

void TWaitForm::WhichWaitForm(int kind) {
    // Stored so the picture and click handlers pick this kind's buttons.
    CurrentWaitForm = kind;
    // Every panel is hidden first, so a form reused for a new kind never shows two panels.
    for (clx::TPanel* panel : {HaltPanel, USBPanel, ShutdownPanel, HighFlowPanel, SetupPanel}) panel->hide();
    // Resets the bounds each time, undoing any earlier move or resize.
    SetBounds(197, 144, kFormWidth, kFormHeight);

    const std::string okUp = clx::picturePath("ButtonOKUp.bmp");
    const std::string cancelUp = clx::picturePath("ButtonExitUp.bmp");
    switch (kind) {
    case kInsertUSB:
        preparePanel_(USBPanel, USBBackground);
        USBOKButton->LoadPicture(okUp);
        USBCancelButton->LoadPicture(cancelUp);
        USBPanel->show();
        break;
    case kHighFlow:
    // High and slow flow share one panel; only the two captions differ.
    case kSlowFlow:
        preparePanel_(HighFlowPanel, HighFlowBackground);
        FFOKButton->LoadPicture(okUp);
        Label5->SetCaption(kind == kHighFlow ? "High Flow Mode" : "Slow Flow Mode");
        Label6->SetCaption(kind == kHighFlow ? "Verify that external pump is ON" : "Verify that external pump is OFF");
        HighFlowPanel->show();
        break;
    case kHalting:
        preparePanel_(HaltPanel, HaltBackground);
        HaltPanel->show();
        break;
    case kShutdown:
        preparePanel_(ShutdownPanel, ShutBackground);
        ShutOKButton->LoadPicture(okUp);
        ShutCancelButton->LoadPicture(cancelUp);
        ShutdownPanel->show();
        break;
    case kSetup:
        preparePanel_(SetupPanel, SetupBackground);
        SetOKButton->LoadPicture(okUp);
        SetCancelButton->LoadPicture(cancelUp);
        SetupPanel->show();
        break;
    case kSafeToRemove:
    // These kinds reuse the USB panel with its buttons and captions hidden, so they wait for no
    // answer.
    case kTransferError:
        preparePanel_(USBPanel, USBBackground);
        Label2->SetCaption(kind == kSafeToRemove ? "It is now safe" : "File Transfer Error");
        Label1->SetCaption(kind == kSafeToRemove ? "to remove USB Memory Device" : "Restarting Acquisition");
        titleSizeForLabel1_();
        hideUSBButtons_();
        USBPanel->show();
        break;
    default:
        break;
    }
}

void TWaitForm::USBOKButtonClick() {
    // Turns the question into a warning and hides its buttons; the form closes with OK only after
    // the one-second wait, in DoGeneralWaitTimer.
    USBPanel->SetBackgroundPicture(clx::picturePath("GeneralPanel.bmp"));
    titleSizeForLabel1_();
    Label2->SetCaption("Do not remove USB Memory Device");
    Label1->SetCaption("Until prompted to do so");
    hideUSBButtons_();
    // Hide and show again so the warning is painted at once.
    USBPanel->hide();
    USBPanel->show();
    USBPanel->repaint();
    GeneralWaitTimerFlag = 0;
    GeneralWaitTimer->SetInterval(1000);
    GeneralWaitTimer->SetEnabled(true);
}

void TWaitForm::USBCancelButtonClick() { SetModalResult(clx::mrCancel); }

void TWaitForm::DoGeneralWaitTimer() {
    // Disabled first so only one tick closes the form.
    GeneralWaitTimer->SetEnabled(false);
    GeneralWaitTimerFlag = 1;
    SetModalResult(clx::mrOk);
}

// Maps the stored kind to its OK image, or null when the kind has none, e.g. halting or transfer
// error. For safe-to-remove, hover gets the hidden USB OK image but a click (forClick true) gets
// none.
clx::TImage* TWaitForm::okImage_(bool forClick) const {
    switch (CurrentWaitForm) {
    case kInsertUSB: return USBOKButton;
    case kHighFlow:
    case kSlowFlow: return FFOKButton;
    case kShutdown: return ShutOKButton;
    case kSetup: return SetOKButton;
    case kSafeToRemove: return forClick ? nullptr : USBOKButton;
    default: return nullptr;
    }
}

// Like okImage_ but without the flow kinds, so the hidden flow Cancel never changes picture.
clx::TImage* TWaitForm::cancelImage_(bool forClick) const {
    switch (CurrentWaitForm) {
    case kInsertUSB: return USBCancelButton;
    case kShutdown: return ShutCancelButton;
    case kSetup: return SetCancelButton;
    case kSafeToRemove: return forClick ? nullptr : USBCancelButton;
    default: return nullptr;
    }
}

void TWaitForm::OKButtonEnter() {
    if (clx::TImage* image = okImage_(false)) image->LoadPicture(clx::picturePath("ButtonOKOv.bmp"));
}

void TWaitForm::OKButtonLeave() {
    if (clx::TImage* image = okImage_(false)) image->LoadPicture(clx::picturePath("ButtonOKUp.bmp"));
}

// The modal result is set even when there is no image to press.
void TWaitForm::OKButtonClick() {
    if (clx::TImage* image = okImage_(true)) image->LoadPicture(clx::picturePath("ButtonOKDn.bmp"));
    SetModalResult(clx::mrOk);
}

void TWaitForm::CancelButtonEnter() {
    if (clx::TImage* image = cancelImage_(false)) image->LoadPicture(clx::picturePath("ButtonExitOv.bmp"));
}

void TWaitForm::CancelButtonLeave() {
    if (clx::TImage* image = cancelImage_(false)) image->LoadPicture(clx::picturePath("ButtonExitUp.bmp"));
}

void TWaitForm::CancelButtonClick() {
    if (clx::TImage* image = cancelImage_(true)) image->LoadPicture(clx::picturePath("ButtonExitDn.bmp"));
    SetModalResult(clx::mrCancel);
}

void TWaitForm::ShutdownButtonClick() { SetModalResult(clx::mrCancel); }

void TWaitForm::ServiceButton2Click() { SetModalResult(clx::mrOk); }

/*
 * Builds the bottom dashboard strip as an 800x80 form of pictures, captions and value texts at
 * fixed pixel positions, and wires each picture button's pointer events to its handlers. Setup,
 * File Transfer and Exit share buttonEnter_, buttonLeave_ and buttonClick_, which swap their "Up",
 * "Ov" and "Dn" pictures unless that button's action is pending. A click records pendingAction and
 * starts the 50 ms ButtonTimer, whose handler carries out the action once and leaves pendingAction
 * at kIdle. The rate arrows ask the rate manager instead, and the Display button acts on a release
 * inside it. A 100 ms timer updates the clock and resets hover pictures that outlived the pointer.
 */
#include "screens/maindashboard.h"

#include "core/ratemanager.h"
#include "core/vreltypes.h"
#include "displays/displaymanager.h"
#include "logging/filehandlemanager.h"
#include "platform/system/clock.h"
#include "screens/mainactions.h"
#include "screens/wait_msg.h"

#include <QCursor>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Joins stem, state and ".bmp" under the picture folder; for example, picture("RateUp", "Max")
// names RateUpMax.bmp.
std::string picture(const std::string& stem, const char* state) { return clx::picturePath(stem + state + ".bmp"); }

// The value texts use a 12 px size, set in pixels after the font is made.
QFont valueFont() {
    QFont f = clx::font("nimbus sans l", 0, false);
    f.setPixelSize(12);
    return f;
}

// The captions under the buttons use the variant with the third argument true, at 11 px.
QFont captionFont() {
    QFont f = clx::font("nimbus sans l", 0, true);
    f.setPixelSize(11);
    return f;
}

// The picture is loaded later: in the constructor, or by the rate and display updates.
clx::TImage* makeImage(QWidget* parent, int left, int top, int width, int height) {
    auto* image = new clx::TImage(parent);
    image->SetBounds(left, top, width, height);
    return image;
}

// Only the position is set, so the caption keeps the size the label gives itself.
clx::TLabel* makeCaption(QWidget* parent, const char* caption, int left, int top) {
    auto* label = new clx::TLabel(parent, caption);
    label->SetFont(captionFont());
    label->SetPosition(left, top);
    return label;
}

// A value text in its fixed place: a reading too wide for it is drawn in a
// smaller font, and one too wide even then as the overflow mark (a number)
// or cut in its middle with an ellipsis (a name), never cut at the edge.
clx::TLabel* makeText(QWidget* parent, const char* caption, int left, int top, int width, clx::Align align,
                      const char* hint, clx::TLabel::Overflow overflow = clx::TLabel::Overflow::Mark) {
    // The height is fixed at 15 px so the fit mode has a width and height to fit into; a null hint
    // leaves the label without one.
    auto* label = new clx::TLabel(parent, caption);
    label->SetFont(valueFont());
    label->SetBounds(left, top, width, 15);
    label->SetAlignment(align);
    label->SetFitValue(overflow);
    if (hint) label->SetHint(hint);
    return label;
}

// A unit is given the same hint as its value, so pointing at either shows the same text.
clx::TLabel* makeUnit(QWidget* parent, const char* caption, int left, int top, const char* hint) {
    auto* label = new clx::TLabel(parent, caption);
    label->SetFont(valueFont());
    label->SetPosition(left, top);
    label->SetHint(hint);
    return label;
}

}  // namespace

TDashboard::TDashboard(QWidget* owner, VRELDAQType* daq, VRELDataType* data, MainWindowActions* mainWindow)
    : clx::TForm(owner), daq_(daq), data_(data), mainWindow_(mainWindow) {
    SetCaption("Dashboard");
    SetBounds(0, 520, 800, 80);
    // kNone, like kIdle, matches no button code, so every button takes pointer pictures from the
    // start.
    pendingAction = kNone;

    DisplayButton = makeImage(this, 20, 15, 50, 50);
    NumericLabel = makeCaption(this, "Display", 23, 65);
    RateDnButton = makeImage(this, 77, 31, 24, 22);
    RateButton = makeImage(this, 102, 17, 50, 50);
    RateUpButton = makeImage(this, 152, 32, 24, 22);
    RateLabel = makeCaption(this, "Rate", 114, 65);

    // The frame is made before the value texts, so as later siblings the texts stack above it.
    Panel1 = new clx::TPanel(this);
    Panel1->SetBounds(192, 13, 393, 55);
    Panel1->SetColor(clx::clSilver());
    Panel1->SetBevel(clx::Bevel::Lowered, 3);

    // The placeholder is replaced by DoGUIUpdateTimer within the first 100 ms.
    TimeText = makeText(this, "00:00:00", 205, 25, 50, clx::Align::Right, "Current Time");
    KezStatusText = makeText(this, "", 267, 25, 119, clx::Align::Left, nullptr, clx::TLabel::Overflow::Elide);
    FilenameText = makeText(this, "- - - - - File Name Text - - - - -", 392, 25, 179, clx::Align::Right, "Filename",
                            clx::TLabel::Overflow::Elide);
    TemperatureText = makeText(this, "00.00", 205, 46, 32, clx::Align::Right, "Cavity Temperature");
    // A small "o" set 4 px higher than the "C" beside it serves as the degree sign; it is built by
    // hand because makeUnit always uses 12 px.
    TempUnit1 = new clx::TLabel(this, "o");
    {
        QFont f = valueFont();
        f.setPixelSize(8);
        TempUnit1->SetFont(f);
        TempUnit1->SetPosition(239, 42);
        TempUnit1->SetHint("Cavity Temperature");
    }
    TempUnit2 = makeUnit(this, "C", 243, 46, "Cavity Temperature");
    PressureText = makeText(this, "000.00", 262, 46, 39, clx::Align::Right, "Cavity Pressure");
    PressureUnit = makeUnit(this, "Torr", 304, 46, "Cavity Pressure");
    // The ring-down text (" 10.00 us", or both lasers' times) has the room
    // up to the disk-space text.
    TauText = makeText(this, "00.000", 342, 46, 140, clx::Align::Left, "Ringdown Time");
    DiskSpaceLabel = makeText(this, "HD Space: --%", 486, 46, 89, clx::Align::Right, nullptr);

    FileButton = makeImage(this, 603, 14, 50, 50);
    FileLabel = makeCaption(this, "File Transfer", 594, 65);
    SetupButton = makeImage(this, 667, 15, 50, 50);
    SetupLabel = makeCaption(this, "Setup", 675, 65);
    ExitButton = makeImage(this, 728, 14, 50, 50);
    ExitLabel = makeCaption(this, "Exit", 742, 65);

    // The blocking panel starts at x 792, almost past the right edge, and hidden;
    // GUI_HideDashboard moves it to the origin when it is needed.
    BlockingPanel = new clx::TPanel(this);
    BlockingPanel->SetBounds(792, 0, 785, 81);
    BlockingPanel->SetBevel(clx::Bevel::None);
    BlockingPanel->SetBackgroundPicture(clx::picturePath("BlankDashboard.bmp"));
    BlockingPanel->hide();

    SetupButton->OnEnter = [this] { SetupButtonEnter(); };
    SetupButton->OnLeave = [this] { SetupButtonLeave(); };
    SetupButton->OnClick = [this] { SetupButtonClick(); };
    FileButton->OnEnter = [this] { FileButtonEnter(); };
    FileButton->OnLeave = [this] { FileButtonLeave(); };
    FileButton->OnClick = [this] { FileButtonClick(); };
    ExitButton->OnEnter = [this] { ExitButtonEnter(); };
    ExitButton->OnLeave = [this] { ExitButtonLeave(); };
    ExitButton->OnClick = [this] { ExitButtonClick(); };
    RateUpButton->OnEnter = [this] { RateUpButtonEnter(); };
    RateUpButton->OnLeave = [this] { RateUpButtonLeave(); };
    RateUpButton->OnClick = [this] { RateUpButtonClick(); };
    RateDnButton->OnEnter = [this] { RateDnButtonEnter(); };
    RateDnButton->OnLeave = [this] { RateDnButtonLeave(); };
    RateDnButton->OnClick = [this] { RateDnButtonClick(); };
    DisplayButton->OnEnter = [this] { DisplayButtonEnter(); };
    DisplayButton->OnLeave = [this] { DisplayButtonLeave(); };
    // The Display button works on press and release, not click, so it can show its pressed icon
    // and then test where the pointer was released.
    DisplayButton->OnMouseDown = [this](int x, int y) { DisplayButtonMouseDown(x, y); };
    DisplayButton->OnMouseUp = [this](int x, int y) { DisplayButtonMouseUp(x, y); };

    // ButtonTimer stays off until a click, and its handler turns it off again, so each run fires
    // once; GUIUpdateTimer runs from the start.
    ButtonTimer = new clx::TTimer(this, 50);
    ButtonTimer->OnTimer = [this] { DoButtonResponseTimer(); };
    GUIUpdateTimer = new clx::TTimer(this, 100);
    GUIUpdateTimer->OnTimer = [this] { DoGUIUpdateTimer(); };
    GUIUpdateTimer->SetEnabled(true);

    SetBackgroundPicture(clx::picturePath("MainDashboard.bmp"));
    // The Display icon comes from the display manager, so without one the button stays without a
    // picture.
    loadDisplayIcon_("UP");
    RateDnButton->LoadPicture(picture("RateDn", "Up"));
    RateUpButton->LoadPicture(picture("RateUp", "Up"));
    FileButton->LoadPicture(picture("ButtonFile", "Up"));
    SetupButton->LoadPicture(picture("ButtonSetup", "Up"));
    ExitButton->LoadPicture(picture("ButtonExit", "Up"));
    for (QWidget* w : {static_cast<QWidget*>(TemperatureText), static_cast<QWidget*>(TempUnit1),
                       static_cast<QWidget*>(TempUnit2), static_cast<QWidget*>(PressureText),
                       static_cast<QWidget*>(PressureUnit)}) {
        w->show();
    }
}

// These are 23 widgets; BlockingPanel is left out, so ShowGUI never reveals it.
QList<QWidget*> TDashboard::allControls_() const {
    return {DiskSpaceLabel, DisplayButton, ExitButton,     ExitLabel,   FileButton,      FileLabel,
            FilenameText,   KezStatusText, NumericLabel,   Panel1,      PressureText,    PressureUnit,
            RateButton,     RateDnButton,  RateLabel,      RateUpButton, SetupButton,    SetupLabel,
            TauText,        TemperatureText, TempUnit1,    TempUnit2,   TimeText};
}

// The ten readings and units that GUI_HideDashboard hides under the blocking panel.
QList<QWidget*> TDashboard::valueTexts_() const {
    return {DiskSpaceLabel, FilenameText, KezStatusText, PressureText, PressureUnit,
            TauText,        TemperatureText, TempUnit1,  TempUnit2,    TimeText};
}

void TDashboard::ShowGUI(bool visible) {
    for (QWidget* w : allControls_()) w->setVisible(visible);
}

// Raising the panel after showing it puts it above every control made before it; the texts are
// hidden as well as covered.
void TDashboard::GUI_HideDashboard() {
    BlockingPanel->move(0, 0);
    BlockingPanel->show();
    BlockingPanel->raise();
    for (QWidget* w : valueTexts_()) w->hide();
}

void TDashboard::GUI_ShowDashboard() {
    BlockingPanel->hide();
    for (QWidget* w : valueTexts_()) w->show();
}

// With no rate manager nothing changes; at a limit the arrow shows "Max", so at the top rate the
// up arrow loads RateUpMax.bmp.
void TDashboard::updateRateDisplay() {
    RateManager* rates = daq_ ? daq_->rateManager : nullptr;
    if (!rates) return;
    RateButton->LoadPicture(rates->getIcon());
    RateUpButton->LoadPicture(picture("RateUp", rates->canRaiseRate() ? "Up" : "Max"));
    RateDnButton->LoadPicture(picture("RateDn", rates->canLowerRate() ? "Up" : "Max"));
}

// Slot 3 goes to the default case like any unknown slot, and slots 4 and 5 change nothing without
// a file-handle manager.
void TDashboard::GUI_ChangeText(int slot, const std::string& text) {
    FileHandleManager* files = daq_ ? daq_->fileHandleManager : nullptr;
    switch (slot) {
    case 0: PressureText->SetCaption(text); break;
    case 1: TemperatureText->SetCaption(text); break;
    case 2: TauText->SetCaption(text); break;
    case 4:
        if (files) FilenameText->SetCaption(files->flowFileName);
        break;
    case 5:
        if (files) FilenameText->SetCaption(files->batchFileName);
        break;
    default: break;
    }
}

// For example, 9 gives a red "HD Free: 9%", while 10 stays black.
void TDashboard::GUI_DiskSpace(int percentFree) {
    DiskSpaceLabel->SetFontColor(percentFree < 10 ? clx::clRed() : clx::clBlack());
    DiskSpaceLabel->SetCaption("HD Free: " + std::to_string(percentFree) + "%");
}

void TDashboard::GUI_KezStatus(const std::string& status) { KezStatusText->SetCaption(status); }

// ButtonTimer is not started here, so the page is shown only when the timer next fires, and a
// click on another button before then replaces the action.
void TDashboard::GUI_RefreshDisplayMode() {
    pendingAction = kDisplay;
    DisplayButton->Repaint();
}

// ---- picture buttons ------------------------------------------------------------------

void TDashboard::buttonEnter_(clx::TImage* button, const char* stem, int code) {
    // A pending button keeps its "Dn" picture until the timer has acted.
    if (pendingAction == code) return;
    button->LoadPicture(picture(stem, "Ov"));
    button->Repaint();
}

void TDashboard::buttonLeave_(clx::TImage* button, const char* stem, int code) {
    if (pendingAction == code) return;
    button->LoadPicture(picture(stem, "Up"));
    button->Repaint();
}

// If a click on another button replaces the pending action, the first button keeps "Dn" until its
// next enter or leave resets it, since the timer resets only the pending button.
void TDashboard::buttonClick_(clx::TImage* button, const char* stem, int code) {
    if (pendingAction != code) {
        button->LoadPicture(picture(stem, "Dn"));
        button->Repaint();
        pendingAction = code;
    }
    ButtonTimer->SetEnabled(true);  // a running timer keeps its count
}

void TDashboard::SetupButtonEnter() { buttonEnter_(SetupButton, "ButtonSetup", kSetup); }
void TDashboard::SetupButtonLeave() { buttonLeave_(SetupButton, "ButtonSetup", kSetup); }
void TDashboard::SetupButtonClick() { buttonClick_(SetupButton, "ButtonSetup", kSetup); }
void TDashboard::FileButtonEnter() { buttonEnter_(FileButton, "ButtonFile", kFileTransfer); }
void TDashboard::FileButtonLeave() { buttonLeave_(FileButton, "ButtonFile", kFileTransfer); }
void TDashboard::FileButtonClick() { buttonClick_(FileButton, "ButtonFile", kFileTransfer); }
void TDashboard::ExitButtonEnter() { buttonEnter_(ExitButton, "ButtonExit", kExit); }
void TDashboard::ExitButtonLeave() { buttonLeave_(ExitButton, "ButtonExit", kExit); }
void TDashboard::ExitButtonClick() { buttonClick_(ExitButton, "ButtonExit", kExit); }

// The rate arrows ask the rate table instead of the pending action: at its
// limit an arrow keeps its limit picture.
void TDashboard::RateUpButtonEnter() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canRaiseRate()) {
        RateUpButton->LoadPicture(picture("RateUp", "Ov"));
        RateUpButton->Repaint();
    }
}

void TDashboard::RateUpButtonLeave() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canRaiseRate()) {
        RateUpButton->LoadPicture(picture("RateUp", "Up"));
        RateUpButton->Repaint();
    }
}

// A click at the limit still starts the timer, which then runs whatever action is already pending,
// or nothing at kIdle. Enter and leave here ignore a pending kRateUp, so hovering can replace the
// "Dn" picture.
void TDashboard::RateUpButtonClick() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canRaiseRate()) {
        RateUpButton->LoadPicture(picture("RateUp", "Dn"));
        RateUpButton->Repaint();
        pendingAction = kRateUp;
    }
    ButtonTimer->SetEnabled(true);
}

void TDashboard::RateDnButtonEnter() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canLowerRate()) {
        RateDnButton->LoadPicture(picture("RateDn", "Ov"));
        RateDnButton->Repaint();
    }
}

void TDashboard::RateDnButtonLeave() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canLowerRate()) {
        RateDnButton->LoadPicture(picture("RateDn", "Up"));
        RateDnButton->Repaint();
    }
}

// The same limit rule applies here, with canLowerRate and kRateDown.
void TDashboard::RateDnButtonClick() {
    if (daq_ && daq_->rateManager && daq_->rateManager->canLowerRate()) {
        RateDnButton->LoadPicture(picture("RateDn", "Dn"));
        RateDnButton->Repaint();
        pendingAction = kRateDown;
    }
    ButtonTimer->SetEnabled(true);
}

// ---- Display button -----------------------------------------------------------------

void TDashboard::loadDisplayIcon_(const char* state) {
    // Display icons come from the display manager by state ("UP", "OVER", "DOWN") rather than from
    // picture().
    DisplayManager* displays = daq_ ? daq_->displayManager : nullptr;
    if (!displays) return;
    DisplayButton->LoadPicture(displays->getIcon(state));
    DisplayButton->Repaint();
}

void TDashboard::DisplayButtonEnter() { loadDisplayIcon_("OVER"); }
void TDashboard::DisplayButtonLeave() { loadDisplayIcon_("UP"); }
void TDashboard::DisplayButtonMouseDown(int, int) { loadDisplayIcon_("DOWN"); }

void TDashboard::DisplayButtonMouseUp(int x, int y) {
    // Coordinates are relative to the button, and the edges count as inside: x 50 on a 50 px
    // button is accepted. A release outside keeps the "DOWN" icon until the leave event.
    if (x < 0 || x > DisplayButton->width() || y < 0 || y > DisplayButton->height()) return;
    pendingAction = kDisplay;
    ButtonTimer->SetEnabled(true);
    // The display is advanced at once, and the reload below shows the new display's icon. The
    // timer then asks the main window to show that page.
    if (daq_ && daq_->displayManager) daq_->displayManager->incrementDisplay();
    loadDisplayIcon_("UP");
}

// ---- timers -----------------------------------------------------------------------------

bool TDashboard::confirm_(int kind) {
    // The notice lives only while its answer is wanted.
    auto notice = std::make_unique<TWaitForm>(this);
    notice->WhichWaitForm(kind);
    // Any close other than OK counts as a refusal, so nothing is done.
    return notice->ShowModal() == clx::mrOk;
}

void TDashboard::DoButtonResponseTimer() {
    // Turning the timer off first makes each click lead to exactly one run of this handler.
    ButtonTimer->SetEnabled(false);
    switch (pendingAction) {
    case kDisplay:
        if (mainWindow_) mainWindow_->NumericButtonClick(DisplayButton);
        break;
    case kSetup:
        // The pressed picture is reset before the notice opens, so it does not stay down behind
        // the notice or after a refusal.
        SetupButton->LoadPicture(picture("ButtonSetup", "Up"));
        SetupButton->Repaint();
        if (confirm_(TWaitForm::kSetup) && mainWindow_) mainWindow_->SetupButtonClick(SetupButton);
        break;
    case kExit:
        ExitButton->LoadPicture(picture("ButtonExit", "Up"));
        ExitButton->Repaint();
        // Exit only sets the quit request on the shared DAQ structure.
        if (confirm_(TWaitForm::kShutdown) && daq_) daq_->quitRequested = true;
        break;
    case kRateUp:
        if (daq_ && daq_->rateManager) daq_->rateManager->raiseRate();
        // The arrows are redrawn after the change; for example, reaching the top rate turns the up
        // arrow to "Max".
        updateRateDisplay();
        break;
    case kRateDown:
        if (daq_ && daq_->rateManager) daq_->rateManager->lowerRate();
        updateRateDisplay();
        break;
    case kFileTransfer:
        FileButton->LoadPicture(picture("ButtonFile", "Up"));
        FileButton->Repaint();
        if (confirm_(TWaitForm::kInsertUSB) && mainWindow_) mainWindow_->FileTransferButtonClick(FileButton);
        break;
    default: break;
    }
    // Until this line the pending code is still set, so during a notice the enter and leave events
    // of that button change nothing.
    pendingAction = kIdle;
}

void TDashboard::DoGUIUpdateTimer() {
    // Wall-clock seconds from the platform clock are turned into local time, so that 9:05:03
    // prints as "09:05:03", which fits in the 16-byte buffer.
    const std::time_t now = static_cast<std::time_t>(vrel::clock::current().wallSeconds());
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    TimeText->SetCaption(text);
    dropStaleHover_();
}

// A button shows its "over" picture only while the pointer is on it. The
// leave that ends it can be lost: the setup screen's Return lies over the
// Exit button, and when that screen closes the dashboard comes up under the
// pointer while the modal screen still held the pointer's events.
void TDashboard::dropStaleHover_() {
    // Only the three standard buttons are checked; the rate arrows and the Display button keep
    // whatever picture they have.
    const struct {
        clx::TImage* button;
        const char* stem;
        int code;
    } buttons[] = {{SetupButton, "ButtonSetup", kSetup}, {FileButton, "ButtonFile", kFileTransfer},
                   {ExitButton, "ButtonExit", kExit}};
    // QCursor::pos is in screen coordinates; mapFromGlobal turns it into each button's own
    // coordinates for the test.
    const QPoint pointer = QCursor::pos();
    for (const auto& b : buttons) {
        // A pending button or one not showing "Ov" is left alone; a hidden button or one the
        // pointer has left goes back to "Up".
        if (pendingAction == b.code || b.button->PicturePath() != picture(b.stem, "Ov")) continue;
        if (b.button->isVisible() && b.button->rect().contains(b.button->mapFromGlobal(pointer))) continue;
        b.button->LoadPicture(picture(b.stem, "Up"));
        b.button->Repaint();
    }
}

// The dashboard strip along the bottom of the screen: cell pressure and
// temperature, ring-down time, the clock, the data-file name, the free disk
// space and the inlet status, with the operator's picture buttons Display,
// Rate down / Rate up (the current rate as a picture between them), File
// Transfer, Setup and Exit.
//
// A button press is carried out by a one-shot 50 ms timer; a press on another
// button before it fires replaces the pending action, so the later press
// wins. Setup, file transfer and exit first ask the operator with a notice
// and then hand over to the main window (through MainWindowActions, since the
// screens sit below the main window) or set the quit request.
#pragma once

#include "platform/clx/clx.h"

#include <string>

class MainWindowActions;
class TWaitForm;
struct VRELDAQType;
struct VRELDataType;

class TDashboard : public clx::TForm {
    Q_OBJECT
public:
    // Action codes of pendingAction.
    enum Action {
        kNone = -1,
        kDisplay = 1,
        kSetup = 3,
        kExit = 4,
        kRateUp = 5,
        kRateDown = 6,
        kIdle = 7,
        kFileTransfer = 8,
    };

    // mainWindow carries out the display, setup and file-transfer actions;
    // null leaves them undone.
    TDashboard(QWidget* owner, VRELDAQType* daq, VRELDataType* data, MainWindowActions* mainWindow = nullptr);

    // Visibility of the 23 texts, captions, frame and buttons.
    void ShowGUI(bool visible);
    // Covers the strip with the blocking panel and hides the value texts; and back.
    void GUI_HideDashboard();
    void GUI_ShowDashboard();
    // The rate picture and both arrows from the rate table.
    void updateRateDisplay();
    // One value text: 0 pressure, 1 temperature, 2 ring-down time, 4 the flow
    // file's name, 5 the batch file's name (the text is ignored for 4 and 5);
    // any other slot changes nothing.
    void GUI_ChangeText(int slot, const std::string& text);
    // "HD Free: N%", red below 10.
    void GUI_DiskSpace(int percentFree);
    void GUI_KezStatus(const std::string& status);
    // Marks the display action pending (the current page is shown by the next
    // button-timer run) and repaints the Display button.
    void GUI_RefreshDisplayMode();

    // Event handlers.
    void SetupButtonEnter();
    void SetupButtonLeave();
    void SetupButtonClick();
    void FileButtonEnter();
    void FileButtonLeave();
    void FileButtonClick();
    void ExitButtonEnter();
    void ExitButtonLeave();
    void ExitButtonClick();
    void RateUpButtonEnter();
    void RateUpButtonLeave();
    void RateUpButtonClick();
    void RateDnButtonEnter();
    void RateDnButtonLeave();
    void RateDnButtonClick();
    void DisplayButtonEnter();
    void DisplayButtonLeave();
    void DisplayButtonMouseDown(int x, int y);
    void DisplayButtonMouseUp(int x, int y);
    void DoButtonResponseTimer();
    void DoGUIUpdateTimer();

    int pendingAction = kNone;

    clx::TImage* DisplayButton;
    clx::TLabel* NumericLabel;
    clx::TImage* RateDnButton;
    clx::TImage* RateButton;
    clx::TImage* RateUpButton;
    clx::TLabel* RateLabel;
    clx::TPanel* Panel1;
    clx::TLabel* TimeText;
    clx::TLabel* KezStatusText;
    clx::TLabel* FilenameText;
    clx::TLabel* TemperatureText;
    clx::TLabel* TempUnit1;
    clx::TLabel* TempUnit2;
    clx::TLabel* PressureText;
    clx::TLabel* PressureUnit;
    clx::TLabel* TauText;
    clx::TLabel* DiskSpaceLabel;
    clx::TImage* FileButton;
    clx::TLabel* FileLabel;
    clx::TImage* SetupButton;
    clx::TLabel* SetupLabel;
    clx::TImage* ExitButton;
    clx::TLabel* ExitLabel;
    clx::TPanel* BlockingPanel;
    clx::TTimer* ButtonTimer;
    clx::TTimer* GUIUpdateTimer;

private:
    void dropStaleHover_();
    // A standard picture button: pointer pictures unless its action is pending.
    void buttonEnter_(clx::TImage* button, const char* stem, int code);
    void buttonLeave_(clx::TImage* button, const char* stem, int code);
    void buttonClick_(clx::TImage* button, const char* stem, int code);
    void loadDisplayIcon_(const char* state);
    // Shows a notice of the given kind modally and frees it; true on OK.
    bool confirm_(int kind);
    QList<QWidget*> allControls_() const;
    QList<QWidget*> valueTexts_() const;

    VRELDAQType* daq_;
    VRELDataType* data_;
    MainWindowActions* mainWindow_;
};

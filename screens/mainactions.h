// The main window's operator actions as the screens below it see them. The
// main window implements this interface and hands itself to the screens
// that start its actions (the dashboard's buttons, the setup screen).
#pragma once

class QObject;

class MainWindowActions {
public:
    virtual ~MainWindowActions() = default;
    // Shows the page that the display selector holds as current.
    virtual void NumericButtonClick(QObject* sender) = 0;
    // Halts the run, runs the setup screen modally and restarts the run.
    virtual void SetupButtonClick(QObject* sender) = 0;
    // Halts the run, runs the USB file transfer and restarts the run.
    virtual void FileTransferButtonClick(QObject* sender) = 0;
};

// The two-pane file manager of the USB transfer: copies files and folders
// between the instrument's data folder ("Local Drive") and the mounted USB
// device ("USB Key"), deletes them, and makes new folders on either side.
//
// Each pane stays inside its location's root: a typed or listed folder is
// taken only when it resolves inside the root through real folders (no
// symbolic link is followed). Only regular files and folders are copied, and
// each file is written to a temporary file renamed into place, so a copy
// that fails leaves the old file as it was.
#pragma once

#include <QGroupBox>

#include <functional>
#include <string>
#include <vector>

#include "platform/clx/clx.h"
#include "platform/clx/filelistview.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

// One file or folder to copy or delete.
struct fparam {
    std::string name;     // without folder
    std::string srcDir;   // the folder that holds it, ending in "/"
    std::string destDir;  // the folder to copy it into, ending in "/" (copy only)
    int isDir = 0;        // 1: a folder (a link to one is not)
    int exists = 0;       // 1: an entry of that name was in destDir when the list was built (copy only)
};

// A group of radio buttons of which one is selected (item 0, 1, ...).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(QWidget* parent, const std::vector<std::string>& items);
    int ItemIndex() const;
    // Selects an item without calling OnClick.
    void SetItemIndex(int item);
    // Selects an item as the operator's click would (OnClick follows).
    void Click(int item);
    std::function<void()> OnClick;

private:
    std::vector<QRadioButton*> buttons_;
};

class TTransferDialog : public clx::TForm {
    Q_OBJECT
public:
    // localFolder: the "Local Drive" location, the data root unless given.
    explicit TTransferDialog(QWidget* owner, const std::string& localFolder = "");

    // remoteRoot := the right pane's current folder (the mount point, once
    // the caller has moved the pane there); the right pane is confined to it.
    void RefreshRemoteDir();

    void CopyRClick();
    void CopyLClick();
    void Delete1Click();
    void Delete2Click();
    void MkDir1Click();
    void MkDir2Click();
    void LocLHSClick();
    void LocRHSClick();
    void LHSDirUpClick();
    void Button1Click();
    void DirLoc1ReturnPressed();
    void DirLoc2ReturnPressed();
    void FView1DirectoryChanged();
    void FView2DirectoryChanged();
    void ExitClick();

    // Copies S + N to D + N through a temporary file in D renamed into place.
    // False (and the dialog marked failed) on any failure.
    bool CopyFile(const std::string& S, const std::string& D, const std::string& N);
    // Appends the jobs for everything below folder S, a folder's job before
    // its contents.
    void FilesInDir(const std::string& S, const std::string& D, std::vector<fparam>& list);

    std::string localRoot;   // ends in "/"
    std::string remoteRoot;  // ends in "/"

    TRadioGroup* LocLHS;
    QPushButton* LHSDirUp;
    QPushButton* MkDir1;
    QPushButton* Delete1;
    QLineEdit* DirLoc1;
    clx::TFileListView* FView1;
    QPushButton* CopyR;
    QPushButton* CopyL;
    QPushButton* Exit;
    TRadioGroup* LocRHS;
    QPushButton* Button1;
    QPushButton* MkDir2;
    QPushButton* Delete2;
    QLineEdit* DirLoc2;
    clx::TFileListView* FView2;

private:
    std::string paneRoot_(const TRadioGroup* location) const;
    void moveToLocation_(TRadioGroup* location, clx::TFileListView* view);
    void dirUp_(TRadioGroup* location, clx::TFileListView* view);
    void typedFolder_(TRadioGroup* location, clx::TFileListView* view, QLineEdit* field);
    std::vector<fparam> jobs_(const clx::TFileListView* from, const clx::TFileListView* to);
    void copy_(const clx::TFileListView* from, const TRadioGroup* fromLocation, const clx::TFileListView* to,
               const TRadioGroup* toLocation);
    void delete_(const clx::TFileListView* view, const TRadioGroup* location);
    void newFolder_(clx::TFileListView* view, const TRadioGroup* location);
    void refreshPanes_();
    void setControlsEnabled_(bool enabled);
    // Lets pending input through between two files (the progress window's Cancel).
    void takeInput_();
    void copyFailed_();
};

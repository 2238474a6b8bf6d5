/*
 * Implements the two-pane file transfer dialog and the radio group it uses to choose each pane's
 * location. Each pane pairs a TRadioGroup (0 Local Drive, 1 USB Key) with a file list view and a
 * path field; paneRoot_ maps the choice to localRoot or remoteRoot, and navigation, typed folders,
 * copies, deletes and new folders are kept inside that root. A copy or delete first expands the
 * selection into a flat list of fparam jobs, each folder followed by its contents, then works
 * through it under a progress window whose Cancel is polled between entries while the dialog's
 * controls are disabled. Files are copied through a temporary file renamed into place; failures
 * are logged on standard error and set modal result 1.
 */
#include "screens/filetransfer.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "platform/paths/paths.h"
#include "screens/overwrite_c.h"
#include "screens/progresswin_c.h"
#include "screens/yesnoquery_c.h"

namespace fs = std::filesystem;

namespace {

// Folders carry a trailing slash so names can be appended directly: "/data" becomes "/data/", and
// an empty path becomes "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Links and ".." are resolved; when resolving fails (for instance the folder does not exist) the
// path is kept as given, still with a slash added.
std::string canonicalFolder(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    return withSlash(ec ? path : canonical.string());
}

// symlink_status makes a dangling link count as present; an error counts as absent.
bool entryPresent(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The folder lies inside root and is reached through real folders only.
bool folderInside(const std::string& root, const std::string& folder) {
    // An empty root refuses everything; parent_path only drops the root's trailing slash ("/data/"
    // gives "/data") before the check.
    if (root.empty()) return false;
    return clx::resolveInside(fs::path(root).parent_path(), folder).has_value();
}

// A 33-pixel square button; a null hint leaves it without a tooltip.
QPushButton* button(QWidget* parent, int left, int top, const char* text, const char* hint) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setGeometry(left, top, 33, 33);
    if (hint != nullptr) b->setToolTip(hint);
    b->setFont(clx::font("nimbus sans l", 9, true));
    return b;
}

// 369 pixels wide, the width of the list views below.
QLineEdit* field(QWidget* parent, int left, int top, const std::string& text) {
    auto* e = new QLineEdit(QString::fromStdString(text), parent);
    e->setGeometry(left, top, 369, 26);
    return e;
}

}  // namespace

// ---- radio group -----------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent, const std::vector<std::string>& items) : QGroupBox(parent) {
    // One radio button per item, stacked; buttons sharing this parent are mutually exclusive, and
    // each user click calls OnClick when one is set.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(QString::fromStdString(items[i]), this);
        layout->addWidget(b);
        buttons_.push_back(b);
        connect(b, &QRadioButton::clicked, this, [this] {
            if (OnClick) OnClick();
        });
    }
}

// The first checked button's index, or -1 when none is checked.
int TRadioGroup::ItemIndex() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->isChecked()) return static_cast<int>(i);
    }
    return -1;
}

void TRadioGroup::SetItemIndex(int item) {
    // An index outside the items is ignored; setChecked does not emit clicked, so OnClick is not
    // called.
    if (item < 0 || item >= static_cast<int>(buttons_.size())) return;
    buttons_[static_cast<std::size_t>(item)]->setChecked(true);
}

// Selects the item and then calls OnClick itself, since SetItemIndex alone does not reach it.
void TRadioGroup::Click(int item) {
    if (item < 0 || item >= static_cast<int>(buttons_.size())) return;
    SetItemIndex(item);
    if (OnClick) OnClick();
}

// ---- the dialog -----------------------------------------------------------------------

TTransferDialog::TTransferDialog(QWidget* owner, const std::string& localFolder) : clx::TForm(owner) {
    SetCaption("TransferDialog");
    SetBounds(0, 0, 837, 491);
    // An empty folder falls back to the data root; the canonical form ends with "/", and the roots
    // and Up checks compare against exactly this string.
    const std::string local = canonicalFolder(localFolder.empty() ? vrel::paths::dataRoot() : localFolder);

    LocLHS = new TRadioGroup(this, {"Local Drive", "USB Key"});
    LocLHS->setGeometry(16, 8, 105, 41);
    LocLHS->setToolTip("Select Copy Location");
    LHSDirUp = button(this, 128, 16, "Up", "Change Directory Up");
    MkDir1 = button(this, 168, 16, "New", "Create Directory");
    Delete1 = button(this, 352, 16, "Del", "Delete Selection");
    DirLoc1 = field(this, 16, 56, local);
    FView1 = new clx::TFileListView(this);
    FView1->SetBounds(16, 80, 369, 409);
    CopyR = button(this, 392, 200, ">>", "Copy Selection Left To Right");
    CopyL = button(this, 392, 240, "<<", "Copy Selection Right To Left");
    Exit = button(this, 392, 432, "Exit", nullptr);
    LocRHS = new TRadioGroup(this, {"Local Drive", "USB Key"});
    LocRHS->setGeometry(432, 8, 105, 41);
    LocRHS->setToolTip("Select Copy Location");
    Button1 = button(this, 544, 16, "Up", "Change Directory Up");
    MkDir2 = button(this, 584, 16, "New", "Create Directory");
    Delete2 = button(this, 768, 16, "Del", "Delete Selection");
    DirLoc2 = field(this, 432, 56, vrel::paths::usbRoot() + "/qyrflash0");
    FView2 = new clx::TFileListView(this);
    FView2->SetBounds(434, 80, 369, 409);

    // The left pane starts confined to the data folder; the right pane takes
    // its root from the caller (RefreshRemoteDir).
    FView1->SetRoot(local);
    FView1->SetDirectory(local);
    // The right pane starts in the local folder with no root of its own until RefreshRemoteDir.
    FView2->SetDirectory(local);

    // The callbacks are attached after the first SetDirectory calls, so the path fields keep their
    // starting text until the views move.
    FView1->OnDirectoryChanged = [this] { FView1DirectoryChanged(); };
    FView2->OnDirectoryChanged = [this] { FView2DirectoryChanged(); };
    LocLHS->OnClick = [this] { LocLHSClick(); };
    LocRHS->OnClick = [this] { LocRHSClick(); };
    connect(LHSDirUp, &QPushButton::clicked, this, [this] { LHSDirUpClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(MkDir1, &QPushButton::clicked, this, [this] { MkDir1Click(); });
    connect(MkDir2, &QPushButton::clicked, this, [this] { MkDir2Click(); });
    connect(Delete1, &QPushButton::clicked, this, [this] { Delete1Click(); });
    connect(Delete2, &QPushButton::clicked, this, [this] { Delete2Click(); });
    connect(CopyR, &QPushButton::clicked, this, [this] { CopyRClick(); });
    connect(CopyL, &QPushButton::clicked, this, [this] { CopyLClick(); });
    connect(Exit, &QPushButton::clicked, this, [this] { ExitClick(); });
    connect(DirLoc1, &QLineEdit::returnPressed, this, [this] { DirLoc1ReturnPressed(); });
    connect(DirLoc2, &QLineEdit::returnPressed, this, [this] { DirLoc2ReturnPressed(); });

    // Both roots are taken from the views, so remoteRoot equals the local folder until
    // RefreshRemoteDir.
    localRoot = FView1->Directory();
    remoteRoot = FView2->Directory();
    // Left pane Local Drive, right pane USB Key; SetItemIndex calls no OnClick, so neither view
    // moves.
    LocLHS->SetItemIndex(0);
    LocRHS->SetItemIndex(1);
}

// Takes the folder the right view shows as the USB root, so FView2 must already show the device's
// folder; the left view is confined to it too when its own location is not Local Drive.
void TTransferDialog::RefreshRemoteDir() {
    remoteRoot = FView2->Directory();
    FView2->SetRoot(remoteRoot);
    if (LocLHS->ItemIndex() != 0) FView1->SetRoot(remoteRoot);
}

// Every index except 0, including -1 when nothing is checked, gives remoteRoot.
std::string TTransferDialog::paneRoot_(const TRadioGroup* location) const {
    return location->ItemIndex() == 0 ? localRoot : remoteRoot;
}

// Changing location confines the view to the new root and moves it there.
void TTransferDialog::moveToLocation_(TRadioGroup* location, clx::TFileListView* view) {
    const std::string root = paneRoot_(location);
    view->SetRoot(root);
    view->SetDirectory(root);
}

void TTransferDialog::LocLHSClick() { moveToLocation_(LocLHS, FView1); }
void TTransferDialog::LocRHSClick() { moveToLocation_(LocRHS, FView2); }

void TTransferDialog::dirUp_(TRadioGroup* location, clx::TFileListView* view) {
    // Up stops at the root by plain string comparison, so the view's directory must have the
    // root's exact form.
    if (view->Directory() != paneRoot_(location)) view->DirUp();
}

void TTransferDialog::LHSDirUpClick() { dirUp_(LocLHS, FView1); }
void TTransferDialog::Button1Click() { dirUp_(LocRHS, FView2); }

void TTransferDialog::typedFolder_(TRadioGroup* location, clx::TFileListView* view, QLineEdit* edit) {
    const std::string typed = edit->text().toStdString();
    const std::string root = paneRoot_(location);
    // The typed text must begin with the root; the view then takes it only
    // when it resolves inside the root without following a link.
    if (typed.compare(0, root.size(), root) == 0) view->SetDirectory(typed);
    // Refresh and rewriting the field happen either way, so a refused entry puts the view's
    // current folder back in the field.
    view->Refresh();
    edit->setText(QString::fromStdString(view->Directory()));
}

void TTransferDialog::DirLoc1ReturnPressed() { typedFolder_(LocLHS, FView1, DirLoc1); }
void TTransferDialog::DirLoc2ReturnPressed() { typedFolder_(LocRHS, FView2, DirLoc2); }

// Keeps each path field in step with its view's navigation.
void TTransferDialog::FView1DirectoryChanged() { DirLoc1->setText(QString::fromStdString(FView1->Directory())); }
void TTransferDialog::FView2DirectoryChanged() { DirLoc2->setText(QString::fromStdString(FView2->Directory())); }

// Exit ends with result 2; copyFailed_ uses 1.
void TTransferDialog::ExitClick() { SetModalResult(2); }

// Appends every entry under S with D the matching destination, names sorted within each folder and
// each folder followed directly by its own contents (depth first); both must end with "/". A link
// to a folder counts as a file, so it is never descended.
void TTransferDialog::FilesInDir(const std::string& S, const std::string& D, std::vector<fparam>& list) {
    struct Found {
        std::string name;
        bool isDir;
    };
    std::vector<Found> entries;
    std::error_code ec;
    // An error from opening or advancing ends this folder's listing; the entries found so far are
    // kept.
    for (fs::directory_iterator it(S, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code stEc;
        entries.push_back({it->path().filename().string(), fs::is_directory(it->symlink_status(stEc))});
    }
    // Sorting makes the job order independent of the order the file system lists entries in.
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (const Found& e : entries) {
        fparam job;
        job.name = e.name;
        job.srcDir = S;
        job.destDir = D;
        job.exists = entryPresent(D + e.name) ? 1 : 0;
        job.isDir = e.isDir ? 1 : 0;
        list.push_back(job);
        if (e.isDir) FilesInDir(S + e.name + "/", D + e.name + "/", list);
    }
}

// With no target view (delete), the destination is empty and every exists flag is 0.
std::vector<fparam> TTransferDialog::jobs_(const clx::TFileListView* from, const clx::TFileListView* to) {
    std::vector<fparam> list;
    const std::string dest = to != nullptr ? to->Directory() : std::string();
    for (const clx::TFileListView::Entry& entry : from->Selected()) {
        std::string src = entry.folder;
        // A folder ending in "//" loses one slash: "/data//" becomes "/data/".
        if (src.size() >= 2 && src.compare(src.size() - 2, 2, "//") == 0) src.pop_back();
        // The ".." entry is skipped, so the parent folder is never copied or deleted.
        if (entry.isDir && entry.name == "..") continue;
        fparam job;
        job.name = entry.name;
        job.srcDir = src;
        job.destDir = dest;
        job.isDir = entry.isDir ? 1 : 0;
        job.exists = to != nullptr && entryPresent(dest + entry.name) ? 1 : 0;
        list.push_back(job);
        if (entry.isDir) FilesInDir(src + entry.name + "/", dest + entry.name + "/", list);
    }
    return list;
}

// Shows the error in the right path field and sets result 1; the current copy or delete carries on
// with its next job.
void TTransferDialog::copyFailed_() {
    DirLoc2->setText("File Transfer Error");
    SetModalResult(1);
}

// S and D must end with "/". Returns true only when the new file has replaced the target; any
// failure logs, calls copyFailed_ and leaves the target untouched.
bool TTransferDialog::CopyFile(const std::string& S, const std::string& D, const std::string& N) {
    const std::string source = S + N;
    const std::string target = D + N;
    // The source is read only as a regular file reached without a link.
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (in >= 0) ::close(in);
        std::cerr << "Cannot read " << source << std::endl;
        copyFailed_();
        return false;
    }
    std::error_code ec;
    // An error on the target gives a status that is not a folder, so the copy goes on.
    if (fs::is_directory(fs::symlink_status(target, ec))) {
        ::close(in);
        std::cerr << "Cannot replace the folder " << target << " by a file" << std::endl;
        copyFailed_();
        return false;
    }
    // The temporary file lies in the target folder so the rename stays within one file system: D
    // "/usb/" and N "a.txt" give "/usb/.a.txt.copy-XXXXXX", the X's replaced by mkstemp.
    std::string temp = D + "." + N + ".copy-XXXXXX";
    const int out = ::mkstemp(temp.data());
    bool ok = out >= 0;
    if (ok) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            // An interrupted read is retried; 0 ends the copy successfully and any other negative
            // result fails it.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            // Short writes are continued until the whole chunk is out; an interrupted write is
            // retried.
            for (ssize_t done = 0; ok && done < got;) {
                const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) ok = false;
                else done += put;
            }
            if (!ok) break;
        }
        // Each step runs even after a failure, so the descriptor is always closed; mkstemp creates
        // the file as 0600 and fchmod makes it 0644.
        ok = ::fchmod(out, 0644) == 0 && ok;
        // The data reaches the device before the new name appears.
        ok = ::fsync(out) == 0 && ok;
        ok = ::close(out) == 0 && ok;
        // The rename replaces the old file (or a link of that name) only now.
        ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) ::unlink(temp.c_str());
    }
    ::close(in);
    if (!ok) {
        std::cerr << "Cannot copy " << source << " to " << target << std::endl;
        copyFailed_();
    }
    return ok;
}

// Every control of the dialog, both panes and the middle buttons.
void TTransferDialog::setControlsEnabled_(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{LocLHS, LHSDirUp, MkDir1, Delete1, DirLoc1, FView1, CopyR, CopyL,
                                                       Exit, LocRHS, Button1, MkDir2, Delete2, DirLoc2, FView2}) {
        w->setEnabled(enabled);
    }
}

void TTransferDialog::takeInput_() {
    // The progress window's Cancel is seen between files; the dialog's own
    // controls stay disabled meanwhile, so nothing else can start.
    QCoreApplication::processEvents();
}

void TTransferDialog::refreshPanes_() {
    FView1->Refresh();
    FView2->Refresh();
}

// The overwrite state holds the last answer from TOverwrite: 1 replaces this file and asks again
// next time, 2 replaces it and every later existing file without asking, 3 skips every later
// existing file, and any other answer skips this file and asks again.
void TTransferDialog::copy_(const clx::TFileListView* from, const TRadioGroup* fromLocation,
                            const clx::TFileListView* to, const TRadioGroup* toLocation) {
    const std::vector<fparam> list = jobs_(from, to);
    const std::string sourceRoot = paneRoot_(fromLocation);
    const std::string destRoot = paneRoot_(toLocation);
    int overwrite = 0;
    int cancel = 0;
    {
        // The progress window lives only in this block and is destroyed before the panes refresh.
        auto progress = std::make_unique<TProgressWin>(this, &cancel);
        // The range is the job count; every job advances the bar by one, skipped ones included.
        progress->ProgressBar1->setRange(0, static_cast<int>(list.size()));
        progress->ProgressBar1->setValue(0);
        progress->Label1->SetCaption("Copying...");
        progress->Label2->SetCaption(list.empty() ? "" : list.front().name);
        progress->Show();
        progress->Update();
        setControlsEnabled_(false);
        for (const fparam& job : list) {
            progress->Label2->SetCaption(job.name);
            progress->Update();
            takeInput_();
            // Cancel is honoured only between jobs; files already copied stay.
            if (cancel != 0) break;
            // Both folders are checked again for each job, since the file system can change while
            // the copy runs.
            const bool placesOk = folderInside(sourceRoot, job.srcDir) && folderInside(destRoot, job.destDir);
            if (job.isDir != 0) {
                // A folder that cannot be made is passed over; the copies into it fail in turn.
                if (job.exists == 0 && placesOk) {
                    std::error_code ec;
                    // A failure, such as a missing parent folder, is ignored here.
                    fs::create_directory(job.destDir + job.name, ec);
                }
            } else if (!placesOk) {
                std::cerr << "Not copied (outside the transfer folders or through a link): " << job.srcDir
                          << job.name << std::endl;
                copyFailed_();
            } else {
                std::error_code ec;
                if (!fs::is_regular_file(fs::symlink_status(job.srcDir + job.name, ec))) {
                    // Links and special files are never copied.
                    std::cerr << "Not copied (not a regular file): " << job.srcDir << job.name << std::endl;
                } else if (job.exists == 0) {
                    CopyFile(job.srcDir, job.destDir, job.name);
                } else if (overwrite == 3) {
                    // No to All
                } else if (overwrite == 2) {
                    CopyFile(job.srcDir, job.destDir, job.name);
                } else {
                    int answer = 0;
                    {
                        // The question window is destroyed at the end of this block; its answer
                        // comes back through the pointer.
                        TOverwrite question(this, &answer);
                        question.Message1->SetCaption("The file \"" + job.destDir + job.name +
                                                      "\" already exists. \n\nWould you like to replace it?");
                        question.ShowModal();
                    }
                    overwrite = answer;
                    if (answer == 1 || answer == 2) CopyFile(job.srcDir, job.destDir, job.name);
                }
            }
            progress->ProgressBar1->setValue(progress->ProgressBar1->value() + 1);
        }
        setControlsEnabled_(true);
    }
    refreshPanes_();
}

void TTransferDialog::CopyRClick() { copy_(FView1, LocLHS, FView2, LocRHS); }
void TTransferDialog::CopyLClick() { copy_(FView2, LocRHS, FView1, LocLHS); }

// Jobs are removed in reverse, so each folder's contents go before the folder itself and the
// folder is empty when its turn comes.
void TTransferDialog::delete_(const clx::TFileListView* view, const TRadioGroup* location) {
    const std::vector<fparam> list = jobs_(view, nullptr);
    if (list.empty()) return;  // nothing selected: nothing asked, nothing changed
    const std::string root = paneRoot_(location);
    // Counts every entry, not only the selection: one selected folder holding two files gives 3.
    const int n = static_cast<int>(list.size());
    int cancel = 0;
    {
        auto progress = std::make_unique<TProgressWin>(this, &cancel);
        progress->ProgressBar1->setRange(0, n);
        progress->ProgressBar1->setValue(0);
        progress->Label1->SetCaption("Deleting...");
        progress->Label2->SetCaption(list.back().name);
        progress->Show();
        progress->Update();
        int answer = 0;
        {
            TYesNoQuery question(this, &answer, TYesNoQuery::kNoTimeout);
            char text[64];
            // The message fits the 64-character buffer for any int.
            std::snprintf(text, sizeof text, "Delete these %d files?", n);
            question.Label1->SetCaption(text);
            question.SetCaption("Delete?");
            question.ShowModal();
        }
        // Only answer 1 deletes; any other answer changes nothing, though the panes still refresh.
        if (answer == 1) {
            setControlsEnabled_(false);
            for (auto job = list.rbegin(); job != list.rend(); ++job) {
                progress->Label2->SetCaption(job->name);
                progress->Update();
                takeInput_();
                if (cancel != 0) break;
                std::error_code ec;
                // The folder must still be reached inside the root without a
                // link; the entry itself is removed, never what a link names.
                const bool removed = folderInside(root, job->srcDir) && fs::remove(job->srcDir + job->name, ec) && !ec;
                if (!removed) {
                    const std::string what = job->isDir != 0 ? "Could not delete folder." : "Could not delete file.";
                    progress->Label2->SetCaption(what);
                    progress->Update();
                    std::cerr << what << " " << job->srcDir << job->name << std::endl;
                    // The first entry that cannot be removed stops the rest, leaving its message
                    // in the progress window.
                    break;
                }
                progress->ProgressBar1->setValue(progress->ProgressBar1->value() + 1);
            }
            setControlsEnabled_(true);
        }
    }
    refreshPanes_();
}

void TTransferDialog::Delete1Click() { delete_(FView1, LocLHS); }
void TTransferDialog::Delete2Click() { delete_(FView2, LocRHS); }

// Creates "NewFolder" in the view's current folder when that folder lies inside the pane's root
// (Directory() must end with "/"), then opens its name for editing.
void TTransferDialog::newFolder_(clx::TFileListView* view, const TRadioGroup* location) {
    if (folderInside(paneRoot_(location), view->Directory())) {
        std::error_code ec;
        fs::create_directory(view->Directory() + "NewFolder", ec);
    }
    view->Refresh();
    // The row is found by its caption, so when "NewFolder" already existed that folder is opened
    // for editing instead.
    const int row = view->FindCaption("NewFolder");
    if (row >= 0) view->EditCaption(row);
}

void TTransferDialog::MkDir1Click() { newFolder_(FView1, LocLHS); }
void TTransferDialog::MkDir2Click() { newFolder_(FView2, LocRHS); }

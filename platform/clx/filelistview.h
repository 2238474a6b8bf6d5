// A file-list view in report style: the entries of one folder (name, size,
// date), several of them selectable, renamed in place, with no entry for the
// parent folder, listed again when the folder changes on disk.
//
// A view may be confined to a root folder: then it never shows a folder
// outside that root, and it never follows a symbolic link to reach one. Links
// are listed as links, never as folders.
#pragma once

#include <QFileSystemWatcher>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clx {

// The folder `path` names, when it lies inside `root` (itself a canonical
// path) and is reached from there through folders alone: `path` must be
// absolute; "." and ".." are resolved by name; every part below the root must
// exist as a folder, not as a symbolic link. The result is root + the parts.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root, const std::string& path);

class TFileListView : public QTreeWidget {
    Q_OBJECT
public:
    struct Entry {
        std::string name;
        bool isDir = false;   // a real folder (a link to one is not)
        std::string folder;  // the folder it was listed from, ending in "/"
    };

    explicit TFileListView(QWidget* parent);

    void SetBounds(int left, int top, int width, int height);

    // Confines the view to this folder (canonical path taken once); an empty
    // text lifts the confinement.
    void SetRoot(const std::string& root);
    const std::string& Root() const { return root_; }  // ends in "/", empty when unconfined

    // The folder shown, always ending in "/".
    const std::string& Directory() const { return directory_; }
    // Moves the view to a folder; false (and nothing changes) when it is not
    // a folder or lies outside the root.
    bool SetDirectory(const std::string& path);
    // Lists the folder again (a folder that has gone moves the view up to the
    // nearest one that is left).
    void Refresh();
    // One folder up, never above the root.
    void DirUp();

    // The selected entries in listing order.
    std::vector<Entry> Selected() const;
    // Selects exactly the entries with these names (tests, scripted operators).
    void SelectNames(const std::vector<std::string>& names);
    // The captions in listing order.
    std::vector<std::string> Captions() const;
    // Row of the first entry, from the top, whose caption begins with `prefix`; -1 when none.
    int FindCaption(const std::string& prefix) const;
    // Starts renaming the entry of this row in place.
    void EditCaption(int row);
    // Renames an entry of the shown folder (what an in-place edit ends in);
    // false when the new name is not a plain name or the rename failed.
    bool RenameEntry(const std::string& from, const std::string& to);

    // The shown folder changed on disk (the folder watcher calls it): listed
    // again, but not while a name is being edited in place, which a new list
    // would end; then once the edit has closed.
    void FolderChanged();
    // A name is being edited in place.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

    // Called after the view has moved to another folder.
    std::function<void()> OnDirectoryChanged;

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void list_();
    void itemRenamed_(QTreeWidgetItem* item, int column);
    std::string root_;
    std::string directory_;
    QFileSystemWatcher watcher_;
    bool listing_ = false;
    bool changedWhileEditing_ = false;
};

}  // namespace clx

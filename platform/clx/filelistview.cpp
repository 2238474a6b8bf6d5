/*
 * Shows one folder's entries in a three-column tree widget and keeps the list current. SetRoot
 * fixes an optional confining folder; SetDirectory checks a path (through resolveInside when
 * confined), moves the folder watcher to it and calls list_, which reads the folder and rebuilds
 * every row. Watcher notices go through FolderChanged, which holds back a relist while a name is
 * being edited, and closeEditor queues it once the edit closes. An in-place edit raises
 * itemChanged; itemRenamed_ renames on disk through RenameEntry and queues a Refresh, while
 * listing_ keeps the rows list_ is building from being taken for renames.
 */
#include "platform/clx/filelistview.h"

#include <QDateTime>
#include <QHeaderView>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace clx {

namespace fs = std::filesystem;

namespace {

// An empty path becomes "/".
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// symlink_status does not follow a link, so a link to a folder gives false; an error (no such
// entry) gives false as well.
bool isRealFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// A single name component: "." and "..", any slash and any NUL character are refused.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

enum Column { kName = 0, kSize = 1, kDate = 2 };
// The name as listed is kept in its own role because an in-place edit changes the item's text
// before the rename has happened.
constexpr int kIsDirRole = Qt::UserRole + 1;
constexpr int kOldNameRole = Qt::UserRole + 2;

}  // namespace

// For root "/data" and path "/data/a/../b": normalised to "/data/b", relative "b", result
// "/data/b" when it is a real folder. A path outside the root gives a relative path starting with
// "..", which the loop refuses.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& path) {
    const fs::path given(path);
    if (path.empty() || !given.is_absolute()) return std::nullopt;
    const fs::path rel = given.lexically_normal().lexically_relative(root);
    if (rel.empty()) return std::nullopt;
    fs::path at = root;
    for (const fs::path& part : rel) {
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        at /= part;
        if (!isRealFolder(at)) return std::nullopt;
    }
    // Checked again for a path naming the root itself, whose relative path "." adds no part.
    return isRealFolder(at) ? std::optional<fs::path>(at) : std::nullopt;
}

TFileListView::TFileListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({"Name", "Size", "Modified"});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setSortingEnabled(false);
    header()->setStretchLastSection(true);
    // SetDirectory does the checking, so a folder replaced meanwhile by a link or removed is
    // simply not entered.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item->data(kName, kIsDirRole).toBool()) SetDirectory(directory_ + item->text(kName).toStdString());
    });
    connect(this, &QTreeWidget::itemChanged, this, &TFileListView::itemRenamed_);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) { FolderChanged(); });
}

void TFileListView::FolderChanged() {
    // A new list would clear the items and so end the edit.
    if (state() == QAbstractItemView::EditingState) {
        changedWhileEditing_ = true;
        return;
    }
    Refresh();
}

void TFileListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    if (!changedWhileEditing_) return;
    changedWhileEditing_ = false;
    // Not inside the editor's own closing.
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// For width 400 the name column gets 400 - 62 - 128 - 4 = 206 pixels, never fewer than 80; the
// date takes the stretched last section.
void TFileListView::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    // The date ("12 Dec 2026 08:00") keeps its full width; the name takes the rest.
    setColumnWidth(kSize, 62);
    setColumnWidth(kName, std::max(80, width - 62 - 128 - 4));
}

void TFileListView::SetRoot(const std::string& root) {
    if (root.empty()) {
        root_.clear();
        return;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    // A root that cannot be made canonical (it does not exist) is kept normalised by name.
    root_ = ec ? withSlash(fs::path(root).lexically_normal().string()) : withSlash(canonical.string());
}

bool TFileListView::SetDirectory(const std::string& path) {
    std::string target;
    if (!root_.empty()) {
        // root_ ends in "/"; parent_path drops only that slash, giving the root folder itself.
        const auto resolved = resolveInside(fs::path(root_).parent_path(), path);
        if (!resolved) return false;
        target = withSlash(resolved->string());
    } else {
        if (path.empty() || !fs::path(path).is_absolute() || !isRealFolder(path)) return false;
        target = withSlash(fs::path(path).lexically_normal().string());
    }
    // Compared before directory_ changes; the same folder is still listed and watched again.
    const bool moved = target != directory_;
    if (!directory_.empty()) watcher_.removePath(QString::fromStdString(directory_));
    directory_ = target;
    watcher_.addPath(QString::fromStdString(directory_));
    list_();
    if (moved && OnDirectoryChanged) OnDirectoryChanged();
    return true;
}

void TFileListView::Refresh() {
    if (directory_.empty()) return;
    if (!isRealFolder(directory_)) {
        // The folder has gone: the nearest folder that is left.
        fs::path up = fs::path(directory_).parent_path();
        // Root "/data/", shown "/data/a/b/" gone: tries "/data/a/", then "/data/"; once the tried
        // folder is no longer below the root, the loop stops and the root is tried.
        while (!up.empty() && up != up.root_path()) {
            up = up.parent_path();
            if (SetDirectory(withSlash(up.string()))) return;
            if (!root_.empty() && withSlash(up.string()).size() <= root_.size()) break;
        }
        if (!root_.empty()) SetDirectory(root_);
        return;
    }
    list_();
}

void TFileListView::DirUp() {
    if (directory_.empty() || directory_ == root_ || directory_ == "/") return;
    // The first parent_path only drops the trailing slash: "/data/a/" gives "/data".
    const fs::path up = fs::path(directory_).parent_path().parent_path();
    SetDirectory(withSlash(up.string()));
}

void TFileListView::list_() {
    struct Row {
        std::string name;
        bool isDir;
        bool isLink;
        std::uintmax_t size;
        QDateTime modified;
    };
    std::vector<Row> rows;
    std::error_code ec;
    // An error reading the folder ends the listing; an entry whose status cannot be read is
    // skipped.
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) continue;
        Row r{it->path().filename().string(), fs::is_directory(st), fs::is_symlink(st), 0, {}};
        // Links and folders keep size 0; their size column shows a marker instead.
        if (fs::is_regular_file(st)) r.size = it->file_size(ec);
        struct stat info {};
        // lstat gives the link's own time, not that of its target; a failed lstat leaves the date
        // empty.
        if (::lstat(it->path().c_str(), &info) == 0) r.modified = QDateTime::fromSecsSinceEpoch(info.st_mtime);
        rows.push_back(std::move(r));
    }
    // Folders first, then names in byte order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.isDir != b.isDir) return a.isDir;
        return a.name < b.name;
    });
    // Every setText below raises itemChanged; itemRenamed_ ignores it while this is set.
    listing_ = true;
    clear();
    for (const Row& r : rows) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(kName, QString::fromStdString(r.name));
        item->setData(kName, kIsDirRole, r.isDir);
        item->setData(kName, kOldNameRole, QString::fromStdString(r.name));
        item->setText(kSize, r.isDir ? "<folder>" : r.isLink ? "<link>" : QString::number(r.size));
        item->setText(kDate, r.modified.toString("dd MMM yyyy hh:mm"));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    listing_ = false;
}

std::vector<TFileListView::Entry> TFileListView::Selected() const {
    std::vector<Entry> out;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = topLevelItem(row);
        if (!item->isSelected()) continue;
        out.push_back({item->data(kName, kOldNameRole).toString().toStdString(),
                       item->data(kName, kIsDirRole).toBool(), directory_});
    }
    return out;
}

void TFileListView::SelectNames(const std::vector<std::string>& names) {
    clearSelection();
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        const std::string name = item->data(kName, kOldNameRole).toString().toStdString();
        if (std::find(names.begin(), names.end(), name) != names.end()) item->setSelected(true);
    }
}

std::vector<std::string> TFileListView::Captions() const {
    std::vector<std::string> out;
    for (int row = 0; row < topLevelItemCount(); ++row) out.push_back(topLevelItem(row)->text(kName).toStdString());
    return out;
}

// rfind(prefix, 0) == 0 is a starts-with test; an empty prefix matches the first row.
int TFileListView::FindCaption(const std::string& prefix) const {
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->text(kName).toStdString().rfind(prefix, 0) == 0) return row;
    }
    return -1;
}

void TFileListView::EditCaption(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr) return;
    setCurrentItem(item);
    scrollToItem(item);
    editItem(item, kName);
}

bool TFileListView::RenameEntry(const std::string& from, const std::string& to) {
    if (!plainName(from) || !plainName(to)) return false;
    std::error_code ec;
    const fs::path target = fs::path(directory_) / to;
    // Links are not followed, so a dangling link also counts as an existing entry.
    if (fs::exists(fs::symlink_status(target, ec))) return false;  // never replaces an entry
    fs::rename(fs::path(directory_) / from, target, ec);
    return !ec;
}

void TFileListView::itemRenamed_(QTreeWidgetItem* item, int column) {
    // Rows being built and edits of other columns are not renames.
    if (listing_ || column != kName) return;
    const std::string from = item->data(kName, kOldNameRole).toString().toStdString();
    const std::string to = item->text(kName).toStdString();
    if (from == to) return;
    // Whether or not the rename worked, the queued Refresh lists the names as they are on disk, so
    // a refused name reverts.
    RenameEntry(from, to);
    // Listed afresh once the edit has ended (not inside the item's own signal).
    QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

}  // namespace clx

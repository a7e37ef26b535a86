#pragma once

// DirCompareTree: the tree table of the directory comparison. It owns the compare tree (the
// core), runs its slices and restarts on timers of the event loop with itself as context, and
// offers the row actions: a diff window on a file pair (double click or Return), copies with
// the buttons of the Copy column and the context menu, creating a missing directory, editing,
// going down into a directory, marks, protecting a side, pruning equal rows.

#include "dirdiff/comparetree.h"

#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

class QMenu;

namespace kelvo::dirdiff {

class CompareModel;

class CompareView : public QTreeView, private SliceScheduler
{
    Q_OBJECT
public:
    explicit CompareView(QWidget *parent = nullptr);
    ~CompareView() override;

    CompareTree &tree() { return *m_tree; }
    CompareModel &compareModel() { return *m_model; }

    // The -leftdirvariable/-rightdirvariable options: both set at once; the comparison
    // restarts at the next idle moment when both are existing directories.
    void setDirectories(const std::string &left, const std::string &right);
    // newTopDir: other directories (an empty or missing one keeps its side); the window
    // hears of them through directoriesChanged.
    void newTopDir(const std::string &left, const std::string &right);
    void nice(int ms) { m_tree->nice(ms); }
    // A plugin's file comparison for the comparisons from the next restart on.
    void setFileCompareHook(FileCompareHook hook) { m_plugin = std::move(hook); }

    // The context menu of a row and column, as the right button pops it up.
    QMenu *buildContextMenu(const QModelIndex &index, QWidget *parent);
    // Opens a diff window on a row that is a file on both sides; false for other rows.
    bool openPair(const QModelIndex &index);
    // A diff window on two files; a file of a mounted revision is compared as a copy of its
    // own (the window may outlive the mount) under the revision's name.
    void openDiff(const std::string &left, const std::string &right);
    // The Copy column's buttons: whether copying the row's file from a side is offered now.
    bool canCopy(const Node *node, Side from) const;
    // CopyFile with its question; a failure is shown in an error box.
    void copyFile(Node *node, Side from);
    void openAll(bool expand);
    void pruneEqual();

signals:
    void progressText(const QString &text);
    void comparisonFinished();
    void directoriesChanged(const QString &left, const QString &right);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void scheduleSlice(int ms) override;
    void cancelSlice() override;
    void scheduleRestart() override;
    void runRestart();
    void createDir(Node *node, Side to);
    void editFile(const std::string &file);
    bool confirm(const std::string &title, const std::string &text);
    void showError(const QString &title, const QString &text);

    std::unique_ptr<CompareTree> m_tree;
    CompareModel *m_model = nullptr;
    QTimer m_sliceTimer;
    QTimer m_restartTimer;
    FileCompareHook m_plugin;
};

} // namespace kelvo::dirdiff

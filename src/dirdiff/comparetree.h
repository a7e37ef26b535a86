#pragma once

// The compare tree: two directory trees merged by name into one tree of rows, each row with a
// status that the comparison works out in the background. The first level is listed at
// once; every directory below and every file pair that its size and date cannot decide goes
// into a first-in first-out queue, worked off in timed slices, so the trees are compared
// level by level while the window stays usable.
//
// This is plain logic. The caller supplies the timers (SliceScheduler), a clock, and the
// answer to a failed row; an observer hears of every change to the rows, which is how a Qt
// model over the tree stays in step.

#include "dirdiff/filecompare.h"
#include "dirdiff/listing.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvo::dirdiff {

struct PrefetchJob;
class Prefetcher;

// empty: a directory not listed yet; unknown2: being listed; unknown: a file pair waiting for
// its content comparison, or a directory with such rows below it; new: on the right only;
// old: on the left only; change: differs (a directory: something below it differs).
enum class Status { Empty, Unknown2, Unknown, Equal, New, Old, Change };
const char *statusName(Status status);

enum class Side { Left, Right };

struct Node
{
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    int row = 0; // index in the parent's children

    std::string name; // the entry's name (the top row: both directories' names)
    std::string leftFull, rightFull; // empty on a side where the entry does not exist
    std::string type;                // "file", "directory", ... ; empty when unreadable
    bool isDirectory = false;
    Status status = Status::Unknown;
    // The status whose colour the row shows. A file row created waiting keeps the default
    // colour until it is decided: the colour changes only with the status.
    std::optional<Status> colour;
    std::optional<uint64_t> leftSize, rightSize;
    std::optional<int64_t> leftMtime, rightMtime;
    bool virtLeft = false, virtRight = false; // paths of the archive layer
    bool queued = false;
    bool expanded = false; // shown with the open folder
    std::string note;      // why the row could not be compared, or was not listed

    // Identity of a directory on each side, so that a link back to an ancestor is not
    // followed into an endless descent.
    uint64_t leftDev = 0, leftIno = 0, rightDev = 0, rightIno = 0;

    // The listing or comparison a worker may be doing ahead of the queue.
    std::shared_ptr<PrefetchJob> job;

    // How many children are waiting (unknown, unknown2) and how many differ (new, old,
    // change): the directory's own status follows from these.
    int waitingChildren = 0, differingChildren = 0;

    const std::string &path(Side side) const { return side == Side::Left ? leftFull : rightFull; }
    bool onBothSides() const { return !leftFull.empty() && !rightFull.empty(); }
};

// Hears of every change to the rows, in the order of a Qt item model's notifications.
class TreeObserver
{
public:
    virtual ~TreeObserver() = default;
    virtual void treeAboutToReset() {}
    virtual void treeReset() {}
    virtual void rowsAboutToBeInserted(Node * /*parent*/, int /*first*/, int /*last*/) {}
    virtual void rowsInserted() {}
    virtual void rowsAboutToBeRemoved(Node * /*parent*/, int /*first*/, int /*last*/) {}
    virtual void rowsRemoved() {}
    virtual void rowChanged(Node * /*node*/) {}
    virtual void progressChanged(const std::string & /*text*/) {}
    // The queue ran empty: the comparison is complete.
    virtual void finished() {}
};

// The timers the tree needs from its host.
class SliceScheduler
{
public:
    virtual ~SliceScheduler() = default;
    // Calls CompareTree::updateIdle after `ms` milliseconds (replacing a pending call).
    virtual void scheduleSlice(int ms) = 0;
    virtual void cancelSlice() = 0;
    // Calls CompareTree::restart at the next idle moment.
    virtual void scheduleRestart() = 0;
};

enum class ErrorAnswer { Abort, Retry, Ignore };

// Right-hand paths with local changes, for the working copy they were found in.
struct ChangeList
{
    std::string directory;
    std::set<std::string> paths;
};

class CompareTree
{
public:
    explicit CompareTree(SliceScheduler &scheduler);
    ~CompareTree();

    void setObserver(TreeObserver *observer) { m_observer = observer; }
    // Milliseconds of a steady clock; tests pass their own.
    void setClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // Asked when a row fails in the background; without it the row is passed over.
    // The message is the whole text of the question box.
    void setErrorHandler(std::function<ErrorAnswer(Node &, const std::string &message)> handler)
    {
        m_errorHandler = std::move(handler);
    }
    // A plugin's file comparison, taking part in every content comparison from now on.
    void setFileCompareHook(FileCompareHook hook) { m_plugin = std::move(hook); }
    void setChangeList(std::optional<ChangeList> list) { m_changeList = std::move(list); }
    // Threads that list and compare ahead of the queue (0: all work in the slices).
    void setPrefetchThreads(int threads);

    // Sets both directories. When both are existing directories they become the directories
    // of the comparison and a restart is scheduled (one for triggers of the same moment);
    // otherwise nothing happens and the tree keeps its rows. Returns whether it restarts.
    bool setDirectories(const std::string &left, const std::string &right);
    // newTopDir: other directories; an empty or non-existent one keeps that side.
    void newTopDir(const std::string &left, const std::string &right);
    const std::string &leftDir() const { return m_leftDir; }
    const std::string &rightDir() const { return m_rightDir; }

    // ReStart: drops every row and lists the first level at once. Returns the error text
    // when the first level cannot be listed (the top row then stays empty).
    std::optional<std::string> restart();
    bool restartScheduled() const { return m_restartScheduled; }

    // UpdateIdle: one slice of background work.
    void updateIdle();
    // nice: the pause between slices, clamped to 1..1000 ms.
    void nice(int ms);
    int afterTime() const { return m_afterTime; }
    // PauseBgProcessing: while set, slices are put off (and retried every 200 ms).
    void setPaused(bool paused) { m_paused = paused; }
    bool paused() const { return m_paused; }
    bool busy() const { return m_after != After::Idle; }
    size_t queued() const { return m_queue.size(); }
    const std::string &progress() const { return m_progress; }

    Node *top() const { return m_top.get(); }

    // SetNodeStatus: a row's status, carried up to the directories above it.
    void setNodeStatus(Node *node, Status status);
    // PruneEqual: every equal row goes, with everything below it.
    void pruneEqual();

    // ProtectSide: no copy into that side until the next restart.
    void protectSide(Side side) { (side == Side::Left ? m_protectLeft : m_protectRight) = true; }
    bool isProtected(Side side) const { return side == Side::Left ? m_protectLeft : m_protectRight; }
    // Whether a row's side lies in a read-only tree of the file layer (an archive, a mounted
    // revision), so that nothing can be copied or created there.
    static bool isReadOnly(const Node *node, Side side);

    std::string leftMark, rightMark;

    // A yes/no question: title and text; true for yes.
    using Confirm = std::function<bool(const std::string &title, const std::string &text)>;
    // CopyFile: the row's file on side `from` copied to the other side, after the question.
    // Returns whether it copied (false: refused, protected side, or nothing to copy). Throws
    // FileError when the copy fails; the target is then as it was.
    bool copyFile(Node *node, Side from, const Confirm &confirm);
    // Where CopyFile would copy the row's file to; throws FileError past 1000 levels.
    std::string copyDestination(const Node *node, Side from) const;
    // CreateDir: the directory of a one-sided row made on side `to`, after the question.
    bool createDir(Node *node, Side to, const Confirm &confirm);

private:
    enum class After { Idle, Pending, Running };

    void addNodeToIdle(Node *node);
    void updateDirNode(Node *node);
    void updateFileNode(Node *node);
    void compareDirs(Node *node);
    std::unique_ptr<Node> listFiles(Listed *left, Listed *right, Node *parent,
                                    std::vector<Node *> &toQueue);
    void removeChildren(Node *node, int first, int last);
    void forgetQueued(const Node *subtree);
    void countChild(Node *parent, Status status, int delta);
    void setProgress(const std::string &text);
    int64_t now() const;
    bool decidedByChangeList(const Node *node) const;
    void prefetch(Node *node);

    SliceScheduler &m_scheduler;
    TreeObserver *m_observer = nullptr;
    std::function<int64_t()> m_clock;
    std::function<ErrorAnswer(Node &, const std::string &)> m_errorHandler;
    FileCompareHook m_plugin;
    std::optional<ChangeList> m_changeList;

    std::string m_leftDir, m_rightDir;
    std::unique_ptr<Node> m_top;
    std::deque<Node *> m_queue; // IdleQueue; Node::queued marks its rows
    After m_after = After::Idle;
    int m_afterTime = 1;
    bool m_paused = false;
    bool m_restartScheduled = false;
    bool m_protectLeft = false, m_protectRight = false;
    uint64_t m_generation = 0; // counts restarts, so a slice notices one made under it
    std::string m_progress;
    // The settings of the slice that runs.
    ListingRules m_rules;
    CompareSettings m_settings;
    std::unique_ptr<Prefetcher> m_prefetch;
};

} // namespace kelvo::dirdiff

/*
 * Compares two directory trees in short time slices, so that the thread that owns the tree stays
 * responsive. A restart builds the top row and lists it at once; listing merges the sorted entries
 * of both sides into child rows and queues the subdirectories and the file pairs that size and
 * time cannot settle. Each slice takes rows from the front of that queue, using results that
 * prefetch workers may have ready, and a row's new status is carried up through its parents by
 * counts of differing and waiting children. The queue holds plain pointers into the tree, so rows
 * must leave it before they are destroyed. Pruning, copying and directory creation work on the
 * finished rows.
 */
#include "dirdiff/comparetree.h"

#include "dirdiff/copyfiles.h"
#include "dirdiff/prefetch.h"

#include "archive/appfiles.h"
#include "session/tempfiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace kelvo::dirdiff {

namespace {

constexpr int kSliceMs = 20;       // a slice ends once this much time has passed
constexpr int kPausedRetryMs = 200; // a slice put off while paused tries again after this

// A directory that is not listed yet (Empty) is neither waiting nor differing, so it does not hold
// back its parent's status until its own listing begins.
bool isWaiting(Status s) { return s == Status::Unknown || s == Status::Unknown2; }
bool isDiffering(Status s) { return s == Status::New || s == Status::Old || s == Status::Change; }

bool isExistingDirectory(const std::string &path)
{
    // The empty test comes first because a side without a directory has an empty path.
    return !path.empty() && isDirectoryLike(path, isVirtual(path));
}

// A directory's identity on one side is among those of its ancestors: a link leads back up.
bool leadsBackUp(const Node *parent, Side side, uint64_t dev, uint64_t ino)
{
    // An inode of 0 is taken as no usable identity, so no loop is reported for it.
    if (ino == 0)
        return false;
    // Inode numbers are unique only within one device, so both numbers must match. The walk
    // includes the top row, whose identity restart() records.
    for (const Node *p = parent; p; p = p->parent) {
        const bool left = side == Side::Left;
        if ((left ? p->leftIno : p->rightIno) == ino && (left ? p->leftDev : p->rightDev) == dev)
            return true;
    }
    return false;
}

} // namespace

const char *statusName(Status status)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a name
    // here.
    switch (status) {
    case Status::Empty: return "empty";
    case Status::Unknown2: return "unknown2";
    case Status::Unknown: return "unknown";
    case Status::Equal: return "equal";
    case Status::New: return "new";
    case Status::Old: return "old";
    case Status::Change: return "change";
    }
    return "";
}

CompareTree::CompareTree(SliceScheduler &scheduler)
    : m_scheduler(scheduler), m_prefetch(std::make_unique<Prefetcher>(Prefetcher::defaultThreads()))
{
}

// A pending slice would call into a destroyed tree, so it is withdrawn first; the scheduler must
// therefore outlive the tree.
CompareTree::~CompareTree() { m_scheduler.cancelSlice(); }

void CompareTree::setPrefetchThreads(int threads)
{
    // Replacing the prefetcher makes the jobs held by the rows useless, as the new one was never
    // given them. The whole tree is walked to drop them; queued rows stay queued and are then
    // listed or compared on this thread.
    m_prefetch = std::make_unique<Prefetcher>(threads);
    std::vector<Node *> stack;
    if (m_top)
        stack.push_back(m_top.get());
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        n->job.reset();
        for (auto &c : n->children)
            stack.push_back(c.get());
    }
}

// True for a pair that needs no reading: its right path lies below the list's directory but is not
// named in the list. The match must end at a path separator: with directory "/w/a", the path
// "/w/ab/x" has 'b' at index 4 and is outside. The size test also keeps that index within the
// string.
bool CompareTree::decidedByChangeList(const Node *node) const
{
    if (!m_changeList || node->rightFull.empty())
        return false;
    const std::string &dir = m_changeList->directory;
    const std::string &p = node->rightFull;
    const bool inside = !dir.empty() && p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 &&
                        (dir.back() == '/' || p[dir.size()] == '/');
    return inside && !m_changeList->paths.count(p);
}

void CompareTree::prefetch(Node *node)
{
    if (node->virtLeft || node->virtRight) {
        // An archive is asked from this thread only. A mounted revision can list its
        // directories on the workers too, and is told which contents a comparison will read,
        // so that it can fetch them together.
        if (!node->isDirectory) {
            // updateFileNode() settles a pair decided by the change list without reading it, so
            // fetching its contents would be wasted.
            if (m_settings.level != 0 && !decidedByChangeList(node)) {
                if (node->virtLeft)
                    archive::readAhead(node->leftFull);
                if (node->virtRight)
                    archive::readAhead(node->rightFull);
            }
            return;
        }
        // One job lists both sides, so both must pass. A missing side and a real directory pass as
        // they are.
        const auto concurrent = [](const std::string &path, bool virt) {
            return path.empty() || !virt || archive::servesConcurrently(path);
        };
        if (!concurrent(node->leftFull, node->virtLeft) ||
            !concurrent(node->rightFull, node->virtRight))
            return;
    }
    // The row and the prefetcher share the job, so a row can be removed while a worker still holds
    // its job.
    auto job = std::make_shared<PrefetchJob>();
    job->left = node->leftFull;
    job->right = node->rightFull;
    job->virtLeft = node->virtLeft;
    job->virtRight = node->virtRight;
    if (node->isDirectory) {
        job->kind = PrefetchJob::Kind::Listing;
        job->rules = m_rules;
    } else {
        // The job gets the settings without the plugin, and updateFileNode() ignores jobs while a
        // plugin is set, so such pairs are compared there instead.
        if (m_plugin || decidedByChangeList(node))
            return;
        job->kind = PrefetchJob::Kind::Comparison;
        job->settings = m_settings;
    }
    node->job = job;
    m_prefetch->submit(std::move(job));
}

int64_t CompareTree::now() const
{
    // An injected clock replaces the real one. The steady clock is used otherwise, since a change
    // of the system time must not stretch or cut a slice.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CompareTree::setProgress(const std::string &text)
{
    if (text == m_progress)
        return;
    m_progress = text;
    if (m_observer)
        m_observer->progressChanged(text);
}

bool CompareTree::setDirectories(const std::string &left, const std::string &right)
{
    // Either both directories are taken or neither is: one bad path leaves the present pair
    // untouched.
    if (!isExistingDirectory(left) || !isExistingDirectory(right))
        return false;
    m_leftDir = left;
    m_rightDir = right;
    // The restart is scheduled, not run here. Further calls before it happens change the paths but
    // do not schedule a second one; restart() clears the flag.
    if (!m_restartScheduled) {
        m_restartScheduled = true;
        m_scheduler.scheduleRestart();
    }
    return true;
}

// A path that is not an existing directory leaves its side as it was, so one side can be replaced
// alone.
void CompareTree::newTopDir(const std::string &left, const std::string &right)
{
    setDirectories(isExistingDirectory(left) ? left : m_leftDir,
                   isExistingDirectory(right) ? right : m_rightDir);
}

// Sets the delay before each slice, kept within 1 to 1000 ms: 0 becomes 1 and 5000 becomes 1000. A
// slice already scheduled keeps its old delay.
void CompareTree::nice(int ms) { m_afterTime = std::clamp(ms, 1, 1000); }

// Returns the error text when the top directories cannot be listed, and nothing on success. The
// first level is listed before this returns; deeper directories and undecided files follow in
// slices.
std::optional<std::string> CompareTree::restart()
{
    // The slice, the queue and the jobs all refer to the old tree, so they are cleared before its
    // nodes are freed below.
    m_scheduler.cancelSlice();
    m_queue.clear();
    m_prefetch->clear();
    m_after = After::Idle;
    m_restartScheduled = false;
    m_protectLeft = m_protectRight = false;
    // Lets a slice that is still on the stack, waiting in the error handler, notice that its nodes
    // are gone.
    ++m_generation;
    setProgress({});

    if (m_observer)
        m_observer->treeAboutToReset();
    m_top = std::make_unique<Node>();
    Node &top = *m_top;
    const std::string l = tailName(m_leftDir), r = tailName(m_rightDir);
    top.name = l == r ? l : l + " vs " + r;
    top.isDirectory = true;
    top.type = "directory";
    // Empty means not listed yet; updateDirNode() does nothing for a directory in any other state.
    top.status = Status::Empty;
    top.colour = Status::Empty;
    top.expanded = true;
    top.leftFull = m_leftDir;
    top.rightFull = m_rightDir;
    top.virtLeft = isVirtual(m_leftDir);
    top.virtRight = isVirtual(m_rightDir);
    // The identities of the top directories are what leadsBackUp() needs to recognise a link that
    // points back to the top.
    if (auto st = entryStatus(m_leftDir, true, top.virtLeft)) {
        top.leftDev = st->device;
        top.leftIno = st->inode;
    }
    if (auto st = entryStatus(m_rightDir, true, top.virtRight)) {
        top.rightDev = st->device;
        top.rightIno = st->inode;
    }
    if (m_observer)
        m_observer->treeReset();

    m_rules = ListingRules::fromPreferences();
    m_settings = CompareSettings::fromPreferences();
    try {
        updateDirNode(&top);
    } catch (const std::exception &e) {
        // A failure after the listing step has begun can leave the top as Unknown2; it goes back
        // to Empty so that it counts as unlisted and can be listed again.
        top.note = e.what();
        if (top.status != Status::Empty)
            setNodeStatus(&top, Status::Empty);
        if (m_observer)
            m_observer->rowChanged(&top);
        return top.note;
    }
    // With nothing queued, as for two empty directories, no slice will run, so the end is reported
    // here instead of in updateIdle().
    if (m_queue.empty() && m_observer)
        m_observer->finished();
    return std::nullopt;
}

void CompareTree::addNodeToIdle(Node *node)
{
    // The flag keeps a row from standing in the queue twice, and forgetQueued() relies on it to
    // find out whether a subtree has queued rows.
    if (node->queued)
        return;
    node->queued = true;
    m_queue.push_back(node);
    prefetch(node);
    // At most one slice is outstanding. In the Pending state one is already on its way, and in the
    // Running state updateIdle() schedules the next one itself when it ends.
    if (m_after == After::Idle) {
        m_after = After::Pending;
        m_scheduler.scheduleSlice(m_afterTime);
    }
}

// One slice: works through the queue until the time is up, a worker is busy with the front row, an
// error occurs or the queue is empty.
void CompareTree::updateIdle()
{
    // While this is set, rows queued during the slice do not schedule another one.
    m_after = After::Running;
    if (m_paused) {
        m_after = After::Pending;
        m_scheduler.scheduleSlice(kPausedRetryMs);
        return;
    }
    // Preferences can change between slices. A job made under settings that no longer match is
    // discarded where its result would be used.
    m_rules = ListingRules::fromPreferences();
    m_settings = CompareSettings::fromPreferences();
    const uint64_t generation = m_generation;
    const int64_t start = now();
    Node *last = nullptr;
    while (!m_queue.empty()) {
        Node *node = m_queue.front();
        if (node->job && m_prefetch->running(*node->job)) {
            // A worker is on this row (a huge file, a slow disk): the slice ends rather than
            // wait, so the window stays usable, and the row comes first in the next one.
            last = node;
            break;
        }
        // The row leaves the queue and loses its flag before it is worked on, so that a retry can
        // queue it again.
        m_queue.pop_front();
        node->queued = false;
        last = node;
        std::string error;
        try {
            if (node->isDirectory)
                updateDirNode(node);
            else
                updateFileNode(node);
        } catch (const std::exception &e) {
            error = e.what();
        }
        if (!error.empty()) {
            node->note = error;
            if (m_observer)
                m_observer->rowChanged(node);
            const std::string message = "Error comparing\n" + node->leftFull + "\nvs\n" +
                                        node->rightFull + ":\n" + error;
            // Without a handler an error is ignored: the row keeps its note and the comparison
            // goes on with the next one.
            const ErrorAnswer answer =
                m_errorHandler ? m_errorHandler(*node, message) : ErrorAnswer::Ignore;
            if (generation != m_generation)
                return; // restarted while the question was open: this slice is over
            if (answer == ErrorAnswer::Retry) {
                // The retry must not meet the old result, so the job is dropped. A directory that
                // got as far as Unknown2 has to be Empty again, or updateDirNode() would skip it.
                // The row goes to the end of the queue with a fresh job where prefetch() allows
                // one.
                node->note.clear();
                node->job.reset();
                if (node->isDirectory && node->status != Status::Empty)
                    setNodeStatus(node, Status::Empty);
                addNodeToIdle(node);
            } else if (answer == ErrorAnswer::Abort) {
                // No further slice is scheduled and finished() is not reported. Rows still queued
                // stay there, and the next addNodeToIdle() of a row starts the slices again.
                setProgress({});
                m_after = After::Idle;
                return;
            }
            // An error ends the slice whatever the answer; the remaining rows continue in the next
            // one.
            break;
        }
        // The time is checked after a row, so a row that has been started is completed. With rows
        // of 15 ms each, the slice goes on at 15 and ends at 30, after two rows.
        if (now() - start > kSliceMs)
            break;
    }
    if (!m_queue.empty()) {
        setProgress(last ? (last->leftFull.empty() ? last->rightFull : last->leftFull)
                         : std::string());
        m_after = After::Pending;
        m_scheduler.scheduleSlice(m_afterTime);
    } else {
        setProgress({});
        m_after = After::Idle;
        if (m_observer)
            m_observer->finished();
    }
}

void CompareTree::updateDirNode(Node *node)
{
    if (!node->isDirectory || node->status != Status::Empty)
        return;
    // compareDirs() fills the row from an empty child list, so children left from an earlier
    // listing go first, with the observer told and the counts corrected.
    if (!node->children.empty())
        removeChildren(node, 0, static_cast<int>(node->children.size()) - 1);
    compareDirs(node);
}

// Settles one file pair, from the cheapest source to the dearest: the change list, a prefetched
// result, then a comparison on this thread. An error is thrown and leaves the status as it was.
void CompareTree::updateFileNode(Node *node)
{
    if (decidedByChangeList(node)) {
        node->job.reset();
        setNodeStatus(node, Status::Equal);
        return;
    }
    std::optional<bool> equal;
    // Moving the job out of the row means its result is used at most once. finish() must come
    // before its error and result are read.
    if (std::shared_ptr<PrefetchJob> job = std::move(node->job); job && !m_plugin) {
        m_prefetch->finish(*job);
        // A result, or an error, found under another level or ignore setting says nothing about
        // the present one, so the pair is compared again below.
        if (job->settings.level == m_settings.level &&
            job->settings.ignoreKey == m_settings.ignoreKey) {
            if (!job->error.empty())
                throw FileError(job->error);
            equal = job->equal;
        }
    }
    if (!equal) {
        CompareSettings settings = m_settings;
        settings.plugin = m_plugin;
        equal = CompareFiles(node->leftFull, node->rightFull, settings, node->virtLeft,
                             node->virtRight);
    }
    node->note.clear();
    setNodeStatus(node, *equal ? Status::Equal : Status::Change);
}

// Lists both sides and merges them into rows in one pass, which needs both lists in FStrCmp order.
// With a, c on the left and b, c on the right it makes a (left only), b (right only) and c (a
// pair).
void CompareTree::compareDirs(Node *node)
{
    std::vector<Listed> list1, list2;
    bool listed = false;
    if (std::shared_ptr<PrefetchJob> job = std::move(node->job);
        job && job->kind == PrefetchJob::Kind::Listing) {
        m_prefetch->finish(*job);
        // A listing made under other rules may hold the wrong entries, so it is thrown away and
        // the directories are read here.
        if (job->rules == m_rules) {
            if (!job->error.empty())
                throw ListingError(job->error);
            list1 = std::move(job->leftList);
            list2 = std::move(job->rightList);
            listed = true;
        }
    }
    if (!listed && !node->leftFull.empty())
        list1 = DirContents(node->leftFull, m_rules, node->virtLeft);
    if (!listed && !node->rightFull.empty())
        list2 = DirContents(node->rightFull, m_rules, node->virtRight);
    // Set only after both listings are read, so a listing that throws leaves the row Empty. While
    // the row is Unknown2, setNodeStatus() does not derive its status from its children.
    setNodeStatus(node, Status::Unknown2);

    std::vector<std::unique_ptr<Node>> rows;
    rows.reserve(std::max(list1.size(), list2.size()));
    std::vector<Node *> toQueue;
    bool unknown = false, oneSided = false;
    size_t i = 0, j = 0;
    while (i < list1.size() && j < list2.size()) {
        const int c = FStrCmp(list1[i].name, list2[j].name);
        if (c == 0 && list1[i].isDirectory != list2[j].isDirectory) {
            // A directory and a file of one name: two rows, the directory first; the file
            // meets the next name of the other side.
            if (list1[i].isDirectory)
                rows.push_back(listFiles(&list1[i++], nullptr, node, toQueue));
            else
                rows.push_back(listFiles(nullptr, &list2[j++], node, toQueue));
            oneSided = true;
        } else if (c == 0) {
            rows.push_back(listFiles(&list1[i++], &list2[j++], node, toQueue));
            // Only undecided files make the directory wait here. Subdirectories are still Empty at
            // this point and report upwards once they are listed themselves.
            if (rows.back()->status == Status::Unknown)
                unknown = true;
        } else if (c < 0) {
            rows.push_back(listFiles(&list1[i++], nullptr, node, toQueue));
            oneSided = true;
        } else {
            rows.push_back(listFiles(nullptr, &list2[j++], node, toQueue));
            oneSided = true;
        }
    }
    for (; i < list1.size(); ++i, oneSided = true)
        rows.push_back(listFiles(&list1[i], nullptr, node, toQueue));
    for (; j < list2.size(); ++j, oneSided = true)
        rows.push_back(listFiles(nullptr, &list2[j], node, toQueue));

    if (!rows.empty()) {
        if (m_observer)
            m_observer->rowsAboutToBeInserted(node, 0, static_cast<int>(rows.size()) - 1);
        // Moving the vector moves the owning pointers, not the nodes, so the pointers in toQueue
        // stay valid.
        node->children = std::move(rows);
        for (size_t k = 0; k < node->children.size(); ++k) {
            Node *child = node->children[k].get();
            child->row = static_cast<int>(k);
            // listFiles() sets a status directly, without setNodeStatus(), so each child enters
            // the parent's counts here, once.
            countChild(node, child->status, +1);
        }
        if (m_observer)
            m_observer->rowsInserted();
    }
    // Rows are queued after they hang in the tree, since forgetQueued() finds them through their
    // parents and children.
    for (Node *n : toQueue)
        addNodeToIdle(n);

    // The order of the cases matters: a missing side outranks the children, and a one-sided child
    // outranks an undecided one. A directory on both sides with one left-only file and one waiting
    // pair is therefore Change, not Unknown.
    Status status = Status::Equal;
    if (node->leftFull.empty())
        status = Status::New;
    else if (node->rightFull.empty())
        status = Status::Old;
    else if (oneSided)
        status = Status::Change;
    else if (unknown)
        status = Status::Unknown;
    setNodeStatus(node, status);
}

// The listed entries are used up: their paths move into the row.
std::unique_ptr<Node> CompareTree::listFiles(Listed *left, Listed *right, Node *parent,
                                             std::vector<Node *> &toQueue)
{
    // Makes one row; at least one of the two entries must be given. The row is not yet in the
    // tree, and the caller queues whatever is added to toQueue.
    auto node = std::make_unique<Node>();
    node->parent = parent;
    Listed &named = left ? *left : *right;
    node->name = std::move(named.name);
    node->isDirectory = named.isDirectory;
    // What is read below; the listed entries keep it.
    const EntryStatus *stL = left && left->status ? &*left->status : nullptr;
    const EntryStatus *stR = right && right->status ? &*right->status : nullptr;
    // The name is passed separately because it has already been moved out of the entry. The path
    // is still needed, so this must be called before the path is moved. A directory named just
    // ".kit" does not count.
    const auto kit = [](const Listed &e, const std::string &name) {
        return e.isDirectory && name.size() > 4 && name.ends_with(".kit") && isVirtual(e.path);
    };
    if (left) {
        // The flag is inherited, so below a virtual directory each row present on that side is
        // virtual too; prefetch(), the listing and isReadOnly() rely on it.
        node->virtLeft = parent->virtLeft || kit(*left, node->name);
        node->leftFull = std::move(left->path);
    }
    if (right) {
        node->virtRight = parent->virtRight || kit(*right, node->name);
        node->rightFull = std::move(right->path);
    }
    const EntryStatus *named_st = left ? stL : stR;
    node->type = named_st ? kindName(named_st->kind) : "";
    if (stL) {
        node->leftDev = stL->device;
        node->leftIno = stL->inode;
    }
    if (stR) {
        node->rightDev = stR->device;
        node->rightIno = stR->inode;
    }

    if (node->isDirectory) {
        const bool loopL = left && stL && leadsBackUp(parent, Side::Left, stL->device, stL->inode);
        const bool loopR =
            right && stR && leadsBackUp(parent, Side::Right, stR->device, stR->inode);
        if (loopL || loopR) {
            // Listed once already above: descending again would never end.
            node->note = "symbolic link loop: not listed again";
            Status s = !left ? Status::New : !right ? Status::Old : Status::Change;
            // Two looping links count as equal only if they say the same. A loop on one side
            // alone, or different link texts, makes a pair Change. The row is not queued, so it is
            // never descended into.
            if (left && right && loopL && loopR &&
                linkText(node->leftFull, node->virtLeft) ==
                    linkText(node->rightFull, node->virtRight))
                s = Status::Equal;
            node->status = s;
            node->colour = s;
            return node;
        }
        // Directories on one side only are queued as well, so their contents also appear as rows.
        node->status = Status::Empty;
        node->colour = Status::Empty;
        toQueue.push_back(node.get());
        return node;
    }

    // A size a mounted revision's listing left open is asked for when the row is shown.
    if (stL) {
        if (stL->sizeKnown)
            node->leftSize = stL->size;
        node->leftMtime = stL->mtime;
    }
    if (stR) {
        if (stR->sizeKnown)
            node->rightSize = stR->size;
        node->rightMtime = stR->mtime;
    }
    if (!right) {
        node->status = Status::Old;
    } else if (!left) {
        // The tests run from sure to costly. Named content decides first; then equal size and time
        // are accepted as Equal without reading, unless the revisions are known to name different
        // content. Two 10-byte files with different times fall through to Unknown and are queued.
        node->status = Status::New;
    } else if (stL && stR && stL->kind == stR->kind && sameContent(*stL, *stR)) {
        node->status = Status::Equal; // the revisions name the same content
    } else if (stL && stR && stL->sizeKnown && stR->sizeKnown && stL->size == stR->size &&
               stL->mtime == stR->mtime && !otherContent(*stL, *stR)) {
        node->status = Status::Equal;
    } else {
        // Waiting for the content comparison; a side whose status cannot be read is decided
        // there too (the pair is then unequal unless both are the same link).
        node->status = Status::Unknown;
        toQueue.push_back(node.get());
        return node;
    }
    node->colour = node->status;
    return node;
}

// The counts stay right only if each change of a child's status takes the old one off and adds the
// new one. Empty and Equal are in neither count.
void CompareTree::countChild(Node *parent, Status status, int delta)
{
    if (isWaiting(status))
        parent->waitingChildren += delta;
    else if (isDiffering(status))
        parent->differingChildren += delta;
}

// Sets a status and carries the effect upwards until a row does not change. With one child Change
// and one Unknown, the parent is Change; if the first becomes Equal the parent turns Unknown, and
// when the second does too it turns Equal.
void CompareTree::setNodeStatus(Node *node, Status status)
{
    while (node) {
        if (node->status == status)
            return;
        Node *parent = node->parent;
        if (parent) {
            // The old status is still needed here, so the parent's counts are corrected before the
            // row is overwritten.
            countChild(parent, node->status, -1);
            countChild(parent, status, +1);
        }
        node->status = status;
        node->colour = status;
        if (m_observer)
            m_observer->rowChanged(node);
        // A directory on one side keeps the status of its missing side whatever its children do.
        // One still being filled gets its status from compareDirs() at the end, which then
        // continues the walk.
        if (!parent || !parent->onBothSides() || parent->status == Status::Unknown2)
            return;
        // A child that differs makes the directory differ; else one waiting keeps it waiting.
        status = parent->differingChildren > 0 ? Status::Change
                 : parent->waitingChildren > 0 ? Status::Unknown
                                               : Status::Equal;
        node = parent;
    }
}

// Must run before the subtree is destroyed, as the queue would otherwise keep pointers to freed
// rows. The subtree is searched for queued rows first, so the queue is not scanned when there are
// none.
void CompareTree::forgetQueued(const Node *subtree)
{
    bool any = false;
    std::vector<const Node *> stack{subtree};
    while (!stack.empty()) {
        const Node *n = stack.back();
        stack.pop_back();
        any = any || n->queued;
        for (const auto &c : n->children)
            stack.push_back(c.get());
    }
    if (!any)
        return;
    // Rows about to go are taken out of the queue.
    std::erase_if(m_queue, [subtree](const Node *n) {
        for (const Node *p = n; p; p = p->parent)
            if (p == subtree)
                return true;
        return false;
    });
}

// Removes the children first to last, both included. The queue and the counts are settled while
// the rows still exist. Later rows are then renumbered: removing 1 to 2 of four rows gives the
// last one row 1. The parent's own status is not derived again.
void CompareTree::removeChildren(Node *node, int first, int last)
{
    for (int k = first; k <= last; ++k)
        forgetQueued(node->children[k].get());
    if (m_observer)
        m_observer->rowsAboutToBeRemoved(node, first, last);
    for (int k = first; k <= last; ++k)
        countChild(node, node->children[k]->status, -1);
    node->children.erase(node->children.begin() + first, node->children.begin() + last + 1);
    for (size_t k = first; k < node->children.size(); ++k)
        node->children[k]->row = static_cast<int>(k);
    if (m_observer)
        m_observer->rowsRemoved();
}

void CompareTree::pruneEqual()
{
    if (!m_top)
        return;
    // An equal top means nothing is left to show, so the whole tree goes and m_top is null
    // afterwards.
    if (m_top->status == Status::Equal) {
        if (m_observer)
            m_observer->treeAboutToReset();
        forgetQueued(m_top.get());
        m_top.reset();
        if (m_observer)
            m_observer->treeReset();
        return;
    }
    std::deque<Node *> level{m_top.get()};
    while (!level.empty()) {
        Node *n = level.front();
        level.pop_front();
        // Removes runs of equal rows from the end, so earlier row numbers stay valid.
        int k = static_cast<int>(n->children.size()) - 1;
        // With statuses Equal, Change, Equal, Equal, rows 2 to 3 go in one step, row 1 is kept,
        // then row 0 goes. Grouping neighbours gives the observer one removal per run.
        while (k >= 0) {
            if (n->children[k]->status != Status::Equal) {
                --k;
                continue;
            }
            int first = k;
            while (first > 0 && n->children[first - 1]->status == Status::Equal)
                --first;
            removeChildren(n, first, k);
            k = first - 1;
        }
        // Only the rows that survived are visited, so no removed node is touched.
        for (const auto &c : n->children)
            level.push_back(c.get());
    }
}

// Finds where a file belongs on the other side. If the row has no path there, names are collected
// up to the nearest ancestor that has one: /l/a/b/f with only the top /r on the right grows from f
// to b/f to a/b/f and gives /r/a/b/f.
std::string CompareTree::copyDestination(const Node *node, Side from) const
{
    const Side to = from == Side::Left ? Side::Right : Side::Left;
    if (!node->path(to).empty())
        return node->path(to);
    std::string collected = tailName(node->path(from));
    const Node *p = node->parent;
    for (int depth = 0; p; ++depth, p = p->parent) {
        if (depth >= 1000)
            break;
        if (!p->path(to).empty())
            return joinPath(p->path(to), collected);
        collected = joinPath(tailName(p->path(from)), collected);
    }
    // Reached when no ancestor has a path on the other side, or when the climb was cut off by the
    // depth limit.
    throw FileError(std::string("Internal error in CopyFile ") +
                    (from == Side::Left ? "left" : "right"));
}

bool CompareTree::isReadOnly(const Node *node, Side side)
{
    // A side's flag is set on every row below a read-only top; a one-sided row has it from
    // the row above it.
    for (const Node *n = node; n; n = n->parent)
        if (!n->path(side).empty() || !n->parent)
            return side == Side::Left ? n->virtLeft : n->virtRight;
    return false;
}

// A real file with the content of a file of the archive layer, made in the temporary files of
// the process; the caller removes it.
static std::string realSource(const std::string &path)
{
    std::optional<std::string> local;
    try {
        local = archive::localCopy(path);
    } catch (const archive::Error &e) {
        throw FileError("couldn't open \"" + path + "\": " + e.what());
    }
    const std::string copy = session::tmpFile(tailName(path));
    // The content is read into memory only when the archive layer has no local file to copy from.
    // Even a local file is copied, because the caller deletes what it gets.
    std::optional<std::string> content = local ? std::nullopt : archive::readFile(path);
    std::error_code ec;
    if (local)
        std::filesystem::copy_file(*local, copy, ec);
    else if (!content || !(std::ofstream(copy, std::ios::binary) << *content))
        ec = std::make_error_code(std::errc::io_error);
    // Failures of both ways meet here, and a partly written copy is removed before the error is
    // thrown.
    if (ec) {
        session::clearTmp({copy});
        throw FileError("couldn't read \"" + path + "\"");
    }
    return copy;
}

// Copies one file to the other side after asking. False means it was refused or declined; a failed
// copy throws and leaves the row's status unchanged.
bool CompareTree::copyFile(Node *node, Side from, const Confirm &confirm)
{
    const Side to = from == Side::Left ? Side::Right : Side::Left;
    if (node->isDirectory || node->path(from).empty() || isProtected(to) || isReadOnly(node, to))
        return false;
    const std::string source = node->path(from);
    const std::string destination = copyDestination(node, from);
    std::string title, text;
    bool create = false;
    if (entryStatus(destination, false).has_value()) {
        title = "Overwrite file?";
        text = "Copy\n" + source + "\noverwriting\n" + destination + " ?";
    } else {
        title = "Copy file?";
        text = "Copy\n" + source + "\nto\n" + destination + " ?";
        const std::string dir = parentPath(destination);
        // The question names the missing directory too, so one answer covers both the copy and the
        // creation.
        if (!isDirectoryLike(dir)) {
            text += "\nCreating Directory\n" + dir + " ?";
            create = true;
        }
    }
    if (!confirm(title, text))
        return false;
    // A source on a read-only side is virtual, so it is first written out as a real temporary
    // file, which is removed whether the copy succeeds or throws.
    if (isReadOnly(node, from)) {
        const std::string real = realSource(source);
        try {
            copyFileSafely(real, destination, create);
        } catch (...) {
            session::clearTmp({real});
            throw;
        }
        session::clearTmp({real});
    } else {
        copyFileSafely(source, destination, create);
    }
    // Marks the pair without comparing it again and lets the directories above follow.
    setNodeStatus(node, Status::Equal);
    return true;
}

bool CompareTree::createDir(Node *node, Side to, const Confirm &confirm)
{
    const Side from = to == Side::Left ? Side::Right : Side::Left;
    // The top row has no parent to create in, and the parent must already exist on the target
    // side, so missing levels have to be created from the top down.
    if (!node->parent || node->path(from).empty() || node->parent->path(to).empty() ||
        isReadOnly(node, to))
        return false;
    const std::string destination =
        joinPath(node->parent->path(to), tailName(node->path(from)));
    if (!confirm("Create dir?", "Create\n" + destination + " ?"))
        return false;
    makeDirectories(destination);
    return true;
}

} // namespace kelvo::dirdiff

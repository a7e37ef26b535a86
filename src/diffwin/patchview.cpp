#include "diffwin/patchview.h"

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/navigation.h"
#include "diffwin/overviewmap.h"
#include "diffwin/panewriter.h"
#include "diffwin/providers.h"
#include "diffwin/rowkind.h"
#include "session/patchinput.h"
#include "session/patchreader.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::diffwin {

namespace {

using session::PatchHunk;
using session::PatchLine;

// The line above and below a file's name: 29 minus signs between 28 plus signs.
const QString kDivider =
    QStringLiteral("-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-");

// The block number of rows that belong to no change: their tag "hl-1" is never highlighted
// and never answers the mouse.
constexpr int kNoBlock = -1;

QString fromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A mark that does not belong to its side (a "+" among the old lines of a context hunk, a "-"
// among the new ones) is read as its side's own: the line is one that only that side has.
char sideMark(char mark, Side side)
{
    if (side == Side::Left && mark == '+')
        return '-';
    if (side == Side::Right && mark == '-')
        return '+';
    return mark;
}

// The panes as the patch reader's sink.
class PatchPanes final : public session::PatchSink
{
public:
    explicit PatchPanes(DiffWindow &w) : m_w(w), m_blocks(w, [this] { return m_block; }) {}

    PaneWriter &writer() { return m_blocks.writer(); }
    int headers() const { return m_headers; }

    // A header block on both sides: an empty row, the divider, the name, the divider. It is
    // the file's change: its rows carry the change's block tag.
    void fileHeader(std::string_view left, std::string_view right) override
    {
        PaneWriter &out = writer();
        m_block = m_headers;
        const QString names[] = {fromUtf8(left), fromUtf8(right)};
        for (const Side side : kSides) {
            out.emptyLine(side);
            out.patchLine(side, kDivider);
            out.patchLine(side, names[sideIndex(side)]);
            out.patchLine(side, kDivider);
        }
        m_block = kNoBlock;
        mapNoChange(m_w, 0);
        addChange(m_w, 4, changeType(Kind::Change), 0, 0, 0, 0);
        mapNoChange(m_w, 1);
        ++m_headers;
    }

    void remark(std::string_view text) override
    {
        const QString row = fromUtf8(text);
        for (const Side side : kSides)
            writer().patchLine(side, row);
        addMapLines(m_w, 1);
    }

    void problem(std::string_view message) override
    {
        writer().noticeLine(QStringLiteral("**%1**").arg(fromUtf8(message)));
        addMapLines(m_w, 1);
    }

    void hunk(const PatchHunk &h) override;

private:
    // Once the rows pass a screenful, they are shown while the rest is read.
    static constexpr int kFirstScreen = 100;
    void showFirstScreen();

    DiffWindow &m_w;
    BlockFill m_blocks;
    int m_block = kNoBlock;
    int m_headers = 0;
    bool m_firstScreen = true;
};

// One hunk. Both lists are walked together; a side whose list has ended takes the other
// side's text as an unchanged line with its own running number (a context hunk leaves out a
// side whose lines are all unchanged). A "-" with a "+" opposite, and a "-" or "+" that
// follows such a pair, gather a change block, which is shown as a comparison shows one.
void PatchPanes::hunk(const PatchHunk &h)
{
    PaneWriter &out = writer();
    if (!h.continued) {
        out.emptyLine(Side::Left);
        out.emptyLine(Side::Right);
        addMapLines(m_w, 1);
    }

    const std::vector<PatchLine> &L = h.left, &R = h.right;
    size_t l = 0, r = 0;
    int leftRun = h.leftLine, rightRun = h.rightLine; // numbers of a side whose list has ended
    QStringList block1, block2;
    int start1 = 0, start2 = 0;
    auto showBlock = [&] {
        if (block1.isEmpty() && block2.isEmpty())
            return;
        m_blocks.showBlocks(block1, block2, start1, start2);
        block1.clear();
        block2.clear();
    };
    while (l < L.size() || r < R.size()) {
        const PatchLine *a = l < L.size() ? &L[l] : nullptr;
        const PatchLine *b = r < R.size() ? &R[r] : nullptr;
        const int n1 = a ? a->number : leftRun, n2 = b ? b->number : rightRun;
        const std::string &t1 = a ? a->text : b->text, &t2 = b ? b->text : a->text;
        char m1 = a ? sideMark(a->mark, Side::Left) : ' ';
        char m2 = b ? sideMark(b->mark, Side::Right) : ' ';
        auto advanceLeft = [&] { a ? void(++l) : void(++leftRun); };
        auto advanceRight = [&] { b ? void(++r) : void(++rightRun); };

        if (m1 == '-' && m2 == '+')
            m1 = m2 = '!';
        if (m1 == '-' && !block1.isEmpty())
            m1 = '!';
        if (m2 == '+' && !block2.isEmpty())
            m2 = '!';
        if (m1 == '!' || m2 == '!') {
            if (m1 == '!') {
                if (block1.isEmpty())
                    start1 = n1;
                block1 << fromUtf8(t1);
                advanceLeft();
            }
            if (m2 == '!') {
                if (block2.isEmpty())
                    start2 = n2;
                block2 << fromUtf8(t2);
                advanceRight();
            }
            continue;
        }
        showBlock();
        if (m1 == ' ' && m2 == ' ') {
            out.queueEqual(Side::Left, n1, t1);
            out.queueEqual(Side::Right, n2, t2);
            advanceLeft();
            advanceRight();
        } else if (m1 == '-') {
            out.blockLine(Side::Left, n1, fromUtf8(t1), Kind::New1);
            out.emptyLine(Side::Right);
            advanceLeft();
        } else {
            out.blockLine(Side::Right, n2, fromUtf8(t2), Kind::New2);
            out.emptyLine(Side::Left);
            advanceRight();
        }
        addMapLines(m_w, 1);
    }
    showBlock();
    showFirstScreen();
}

void PatchPanes::showFirstScreen()
{
    if (!m_firstScreen || m_w.session().mapMax.value_or(0) <= kFirstScreen)
        return;
    m_firstScreen = false;
    writer().flush();
    toolkit::flushDisplay(&m_w);
}

// ---- streams ----------------------------------------------------------------------------

// Windows that wait for a stream, by the stream's name. GUI thread only.
std::map<std::string, std::vector<QPointer<DiffWindow>>> &waitingWindows()
{
    static std::map<std::string, std::vector<QPointer<DiffWindow>>> windows;
    return windows;
}

// Receives the news of a finished stream on the GUI thread. Never destroyed: a reading thread
// may still post to it while the program ends.
QObject *streamNews()
{
    static QObject *news = new QObject;
    return news;
}

void streamEnded(const std::string &name)
{
    std::vector<QPointer<DiffWindow>> windows;
    windows.swap(waitingWindows()[name]);
    waitingWindows().erase(name);
    for (const QPointer<DiffWindow> &w : windows) {
        if (!w || w->session().mode != "patch" || w->session().patchFile.value_or("") != name)
            continue;
        if (providers().comparison.runComparison)
            providers().comparison.runComparison(*w);
    }
}

// The copy of a stream, or nothing while it is being read; the window is then run again when
// it has been read.
std::optional<session::StreamCopy> streamFor(DiffWindow &w, const std::string &name)
{
    auto &waiting = waitingWindows();
    const bool watched = waiting.count(name) != 0;
    std::function<void()> whenDone;
    if (!watched) {
        QObject *news = streamNews();
        whenDone = [news, name] {
            QMetaObject::invokeMethod(
                news, [name] { streamEnded(name); }, Qt::QueuedConnection);
        };
    }
    session::StreamCopy copy = session::streamCopy(name, std::move(whenDone));
    if (copy.done)
        return copy;
    auto &list = waiting[name];
    bool listed = false;
    for (const QPointer<DiffWindow> &p : list)
        listed = listed || p == &w;
    if (!listed)
        list.emplace_back(&w);
    return std::nullopt;
}

void forbidEditing(DiffWindow &w)
{
    if (providers().editing.forbidEditing) {
        providers().editing.forbidEditing(w);
    } else {
        w.session().leftEdit = -1;
        w.session().rightEdit = -1;
    }
}

} // namespace

bool displayPatch(DiffWindow &w)
{
    DiffSession &s = w.session();
    const std::string file = s.patchFile.value_or("");
    s.leftLabel = "Patch " + file + ": old";
    s.rightLabel = "Patch " + file + ": new";
    w.sessionChanged();
    toolkit::flushDisplay(&w);
    forbidEditing(w);

    PatchPanes panes(w);
    session::PatchReader reader(panes);
    const session::PatchLineFn feed = [&reader](std::string_view line) { reader.addLine(line); };
    std::vector<std::string> notes; // what to say after the patch
    mapNoChange(w, 1);
    try {
        if (file.empty()) {
            if (s.patchData && !s.patchData->empty()) {
                session::readPatchText(*s.patchData, feed);
            } else {
                const auto &fetch = providers().revision.fetchPatch;
                if (!fetch)
                    throw std::runtime_error("Revision control is not available in this build.");
                session::readPatchText(fetch(w), feed);
            }
        } else if (session::isStreamName(file)) {
            const std::optional<session::StreamCopy> copy = streamFor(w, file);
            if (!copy) {
                panes.writer().noticeLine(
                    QStringLiteral("Reading the patch from %1...")
                        .arg(QString::fromStdString(session::streamDisplayName(file))));
                panes.writer().flush();
                mapNoChange(w, 0);
                return false;
            }
            if (!copy->file.empty())
                session::readPatchFile(copy->file, s.gz == 1, feed);
            if (!copy->error.empty() && reader.linesRead() == 0)
                throw std::runtime_error(copy->error);
            if (!copy->error.empty())
                notes.push_back(copy->error);
            if (copy->cut)
                notes.push_back("Only the first " + std::to_string(session::kStreamLimit >> 20) +
                                " MB of " + session::streamDisplayName(file) + " were read.");
        } else {
            session::readPatchFile(file, s.gz == 1, feed);
        }
    } catch (const std::exception &e) {
        // Nothing read: the run fails with the reason. Else what was read is shown.
        if (reader.linesRead() == 0 && notes.empty())
            throw;
        notes.push_back(e.what());
    }
    reader.finish();
    for (const std::string &note : notes)
        panes.problem(note);
    panes.writer().padToSameLength();
    mapNoChange(w, 0);
    HighLightCount(w) = panes.headers();

    for (toolkit::TextPane *p : w.fourPanes())
        p->setPolicy(toolkit::TextPane::Policy::None);
    toolkit::flushDisplay(&w);
    if (w.widgets().wLine2)
        w.widgets().wLine2->setTopLine(1);
    return true;
}

} // namespace kelvo::diffwin

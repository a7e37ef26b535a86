/*
 * Turns two comparisons against a common ancestor into a proposed selection for a block that
 * differs between left and right. Each side goes through diffFiles with options rewritten for it,
 * and the records become SideMarks, kept sorted for binary search. WhichSide then gathers the
 * marks under a block's lines and infers from their presence or absence which side departed from
 * the ancestor. Look at the error field first: after a failure the marks are empty, which
 * WhichSide would read as lines unchanged on both sides.
 */
#include "merge/core/ancestor.h"

#include "engine/error.h"
#include "engine/textreader.h"
#include "script/tcllist.h"
#include "session/inputs.h"

#include <algorithm>
#include <ostream>

namespace kelvo::merge {

int selectionCode(Selection s) { return static_cast<int>(s); }

std::optional<Selection> selectionFromCode(int code)
{
    switch (code) {
    case 1:
    case 2:
    case 12:
    case 21:
        return static_cast<Selection>(code);
    default:
        return std::nullopt;
    }
}

std::ostream &operator<<(std::ostream &out, Selection s) { return out << selectionCode(s); }

// ---- marks ---------------------------------------------------------------------------------

SideMarks::SideMarks(std::vector<engine::Change> changes) : m_changes(std::move(changes))
{
    std::stable_sort(m_changes.begin(), m_changes.end(),
                     [](const engine::Change &a, const engine::Change &b) {
                         return a.line2 < b.line2;
                     });
}

const engine::Change *SideMarks::recordOf(int line) const
{
    // The last record starting at or before the line; records are disjoint on the side.
    auto it = std::upper_bound(m_changes.begin(), m_changes.end(), line,
                               [](int l, const engine::Change &c) { return l < c.line2; });
    while (it != m_changes.begin()) {
        --it;
        if (it->n2 == 0)
            continue; // a deletion occupies no side line
        return line < it->line2 + it->n2 ? &*it : nullptr;
    }
    return nullptr;
}

char SideMarks::markOf(int line) const
{
    const engine::Change *c = recordOf(line);
    if (!c)
        return 0;
    return c->n1 == 0 ? 'a' : 'c';
}

bool SideMarks::deletedBefore(int line) const
{
    // lower_bound lands on the first record at the line; others sharing the line follow it, so the
    // loop can pass over a change there to find a deletion behind it.
    auto it = std::lower_bound(m_changes.begin(), m_changes.end(), line,
                               [](const engine::Change &c, int l) { return c.line2 < l; });
    for (; it != m_changes.end() && it->line2 == line; ++it)
        if (it->n2 == 0)
            return true;
    return false;
}

std::pair<int, int> SideMarks::replacedRange(int line) const
{
    const engine::Change *c = recordOf(line);
    if (!c || c->n1 == 0)
        return {0, 0};
    return {c->line1, c->n1};
}

// ---- the analysis --------------------------------------------------------------------------

std::vector<std::string> ancestorOptions(const std::vector<std::string> &options,
                                         session::Side side)
{
    // diffFiles gets the ancestor first and the side second, so the side's own rule goes out as
    // -regsubright: for the left side, -regsubleft X becomes -regsubright X, and a -regsubright Y
    // in the list is dropped.
    const std::string own = side == session::Side::Left ? "-regsubleft" : "-regsubright";
    const std::string other = side == session::Side::Left ? "-regsubright" : "-regsubleft";
    std::vector<std::string> out;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string &o = options[i];
        const bool hasValue = o == "-align" || o == "-range" || o == own || o == other ||
                              o == "-regsub" || o == "-pivot" || o == "-encoding" ||
                              o == "-translation" || o == "-result";
        const std::string value = hasValue && i + 1 < options.size() ? options[i + 1] : "";
        if (o == "-align" || o == "-range" || o == other) {
            // dropped with its value
        } else if (o == own) {
            out.push_back("-regsubright");
            out.push_back(value);
        } else {
            out.push_back(o);
            if (hasValue)
                out.push_back(value);
        }
        // Step over the value, so that one which looks like an option is not taken for one.
        if (hasValue)
            ++i;
    }
    return out;
}

static std::vector<std::string> readLines(const std::string &file)
{
    std::vector<std::string> lines;
    engine::TextReader in(file, engine::ChannelOptions{});
    std::string_view line;
    while (in.nextLine(line))
        lines.emplace_back(line);
    return lines;
}

AncestorInfo collectAncestorInfo(const std::string &ancestorFile, const std::string &leftFile,
                                 const std::string &rightFile,
                                 const std::vector<std::string> &options)
{
    AncestorInfo info;
    std::vector<engine::Change> left, right;
    std::string leftError, rightError;
    // Only engine::Error becomes a message; other exceptions pass through. Both sides are compared
    // even when the first fails, because the error text has a part for each: a message, or the
    // change list of a side that worked.
    auto compare = [&](const std::string &file, session::Side side,
                       std::vector<engine::Change> &into, std::string &error) {
        try {
            into = engine::diffFiles(engine::parseDiffOptions(ancestorOptions(options, side)),
                                     ancestorFile, file);
            return true;
        } catch (const engine::Error &e) {
            error = e.what();
            return false;
        }
    };
    const bool leftOk = compare(leftFile, session::Side::Left, left, leftError);
    const bool rightOk = compare(rightFile, session::Side::Right, right, rightError);
    if (!leftOk || !rightOk) {
        info.error = (leftOk ? engine::toTclList(left) : leftError) + "\n" +
                     (rightOk ? engine::toTclList(right) : rightError);
        return info;
    }
    try {
        info.ancestorLines = readLines(ancestorFile);
    } catch (const engine::Error &e) {
        info.error = e.what();
        return info;
    }
    info.left = SideMarks(std::move(left));
    info.right = SideMarks(std::move(right));
    return info;
}

static void storeMarks(const SideMarks &marks, std::map<int, std::string> &into)
{
    into.clear();
    for (const engine::Change &c : marks.changes())
        for (int l = c.line2; l < c.line2 + c.n2; ++l)
            into[l] = c.n1 == 0 ? "a" : "c";
}

AncestorInfo collectAncestorInfo(session::DiffSession &session, const std::string &leftFile,
                                 const std::string &rightFile,
                                 const std::vector<std::string> &options)
{
    if (!session.mergetranslation)
        session::detectLineEnd(session, session.ancestorFile, &session::DiffSession::mergetranslation,
                               "lf");
    AncestorInfo info = collectAncestorInfo(session.ancestorFile, leftFile, rightFile, options);
    storeMarks(info.left, session.ancestorLeft);
    storeMarks(info.right, session.ancestorRight);
    return info;
}

// ---- WhichSide -----------------------------------------------------------------------------

namespace {

// The marks of lines from .. from+count-1 of one side, and the ancestor lines their "c" lines
// replaced.
struct Gathered
{
    bool any = false;
    bool anyChange = false;
    std::vector<std::pair<int, int>> replaced; // ancestor ranges, in order, without repeats
};

Gathered gather(const SideMarks &marks, int from, int count)
{
    Gathered g;
    for (int l = from; l < from + count; ++l) {
        const char m = marks.markOf(l);
        if (!m)
            continue;
        g.any = true;
        if (m != 'c')
            continue;
        g.anyChange = true;
        const auto range = marks.replacedRange(l);
        if (g.replaced.empty() || g.replaced.back() != range)
            g.replaced.push_back(range);
    }
    return g;
}

void addLines(const AncestorInfo &info, const Gathered &g, std::vector<std::string> &out)
{
    for (const auto &[first, count] : g.replaced)
        for (int l = first; l < first + count; ++l) {
            const size_t index = static_cast<size_t>(l - 1);
            const std::string text = index < info.ancestorLines.size() ? info.ancestorLines[index]
                                                                       : std::string();
            out.push_back(std::to_string(l) + ": " + text);
        }
}

} // namespace

BlockDecision WhichSide(const AncestorInfo *info, const session::ChangeRecord &b)
{
    BlockDecision d;
    if (!info)
        return d;
    auto decide = [&d](Selection code, const char *comment, bool conflict = false) {
        d.code = code;
        d.comment = comment;
        d.conflict = conflict;
    };
    // Only the right has lines here. Without marks they are the ancestor's own, so the left must
    // have deleted them, and Left keeps the block empty. With marks the right wrote them, and it
    // is a conflict only if the left also deleted ancestor lines at this place.
    if (b.n1 == 0) {
        const Gathered right = gather(info->right, b.line2, b.n2);
        addLines(*info, right, d.ancestorLines);
        if (!right.any)
            decide(Selection::Left, "Left: Delete");
        else if (!info->left.deletedBefore(b.line1))
            decide(Selection::Right, "Right: Add");
        else
            decide(Selection::Right, "*** Left: Delete, Right: Change", true);
        return d;
    }
    // The mirror case, except that a conflict still selects Right, whose text is empty here, so
    // the left's lines stay out of the merge.
    if (b.n2 == 0) {
        const Gathered left = gather(info->left, b.line1, b.n1);
        addLines(*info, left, d.ancestorLines);
        if (!left.any)
            decide(Selection::Right, "Right: Delete");
        else if (!info->right.deletedBefore(b.line2))
            decide(Selection::Left, "Left: Add");
        else
            decide(Selection::Right, "*** Left: Change, Right: Delete", true);
        return d;
    }
    const Gathered left = gather(info->left, b.line1, b.n1);
    // Unmarked left lines equal the ancestor, so the right made the change; this returns before
    // any ancestor lines are listed.
    if (!left.any) {
        decide(Selection::Right, "Right: Change");
        return d;
    }
    const Gathered right = gather(info->right, b.line2, b.n2);
    addLines(*info, left, d.ancestorLines);
    addLines(*info, right, d.ancestorLines);
    // The left has marks from here on. If the right has them too, both texts are kept, left first,
    // only when neither side replaced anything; a single "c" line on either side makes Right the
    // proposal.
    if (!right.any)
        decide(Selection::Left, "Left: Change");
    else if (!left.anyChange && !right.anyChange)
        decide(Selection::LeftRight, "*** Left: Add, Right: Add", true);
    else
        decide(Selection::Right, "*** Left: Change, Right: Change", true);
    return d;
}

// ---- ancestor lines as help text -----------------------------------------------------------

std::string ancestorLinesText(std::vector<std::string> lines)
{
    if (lines.empty())
        return {};
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return script::dictionaryLess(a, b);
    });
    // unique drops only neighbours, so the sort has to come first. Repeats arise when both sides
    // replaced the same ancestor line, as WhichSide then lists "3: old" twice.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string out = "Lines from ancestor file:";
    for (const std::string &l : lines)
        out += "\n" + l;
    return out;
}

} // namespace kelvo::merge

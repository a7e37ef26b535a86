/*
 * Gives the session record a text interface and fills it with defaults. A static table maps each
 * field name to a setter and getter built for the member's type; setSessionField and sessionField
 * go through it and fall back to the record's extra map for other names. initDiffData resets the
 * plain members and then sends the defaults through that same setter path. The remaining functions
 * derive the title from the labels and mode, and point one side at a file.
 */
#include "session/diffsession.h"

#include "script/paths.h"
#include "script/tcllist.h"
#include "startup/globals.h"

#include <charconv>
#include <functional>

namespace kelvo::session {

namespace {

// Two closures that hide a member's type, so that one map can hold strings, numbers and lists. The
// setter returns false for text it refuses and then leaves the field untouched.
struct FieldAccess
{
    std::function<bool(DiffSession &, const std::string &)> set;
    std::function<std::optional<std::string>(const DiffSession &)> get;
};

std::optional<int> parseInt(const std::string &text)
{
    // Tcl integers: optional blanks around an optional sign and decimal digits.
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return std::nullopt;
    const char *first = text.data() + b;
    const char *last = text.data() + e + 1;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over here: " +7 " gives 7.
    if (*first == '+')
        ++first;
    int value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Parsing must end exactly at the last non-blank character, so "12ab" and "1 2" are refused,
    // as is a value too large for int.
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

// Declared without a general body: a member type needs its own specialization below before it can
// be entered in the table.
template <typename T> FieldAccess plain(T DiffSession::*member);

template <> FieldAccess plain(std::string DiffSession::*m)
{
    // Any text is accepted, and the getter yields a value even for an empty string, as a plain
    // member has no unset state.
    return {[m](DiffSession &s, const std::string &v) {
                s.*m = v;
                return true;
            },
            [m](const DiffSession &s) { return std::optional<std::string>(s.*m); }};
}

template <> FieldAccess plain(std::optional<std::string> DiffSession::*m)
{
    // Setting makes the field exist, even with empty text; the getter passes the optional through,
    // so an unset field reads as nullopt.
    return {[m](DiffSession &s, const std::string &v) {
                s.*m = v;
                return true;
            },
            [m](const DiffSession &s) { return s.*m; }};
}

// A list field in Tcl list syntax; a text that is no list is refused.
template <> FieldAccess plain(std::optional<std::vector<std::string>> DiffSession::*m)
{
    return {[m](DiffSession &s, const std::string &v) {
                // The text is parsed before the member is assigned, so a malformed list such as
                // "{a" leaves the old value in place.
                auto items = script::splitList(v);
                if (!items)
                    return false;
                s.*m = std::move(*items);
                return true;
            },
            [m](const DiffSession &s) -> std::optional<std::string> {
                if (!(s.*m))
                    return std::nullopt;
                // The list is quoted afresh, so the text read back may differ from the text set
                // while holding the same elements.
                return script::mergeList(*(s.*m));
            }};
}

template <> FieldAccess plain(int DiffSession::*m)
{
    return {[m](DiffSession &s, const std::string &v) {
                auto n = parseInt(v);
                if (!n)
                    return false;
                s.*m = *n;
                return true;
            },
            [m](const DiffSession &s) { return std::optional<std::string>(std::to_string(s.*m)); }};
}

template <> FieldAccess plain(std::optional<int> DiffSession::*m)
{
    return {[m](DiffSession &s, const std::string &v) {
                auto n = parseInt(v);
                if (!n)
                    return false;
                s.*m = *n;
                return true;
            },
            [m](const DiffSession &s) -> std::optional<std::string> {
                // Keeps an unset number apart from a zero one, which reads as "0".
                if (!(s.*m))
                    return std::nullopt;
                return std::to_string(*(s.*m));
            }};
}

// Built on the first call and shared from then on. A member absent here, such as range or aligns,
// cannot be reached by name: setting "range" stores the text in extra and leaves the member alone.
const std::map<std::string, FieldAccess> &fieldTable()
{
    static const std::map<std::string, FieldAccess> table = {
        {"leftFile", plain(&DiffSession::leftFile)},
        {"rightFile", plain(&DiffSession::rightFile)},
        {"leftDir", plain(&DiffSession::leftDir)},
        {"rightDir", plain(&DiffSession::rightDir)},
        {"leftLabel", plain(&DiffSession::leftLabel)},
        {"rightLabel", plain(&DiffSession::rightLabel)},
        {"leftOK", plain(&DiffSession::leftOK)},
        {"rightOK", plain(&DiffSession::rightOK)},
        {"lefttranslation", plain(&DiffSession::lefttranslation)},
        {"righttranslation", plain(&DiffSession::righttranslation)},
        {"leftFileDiff", plain(&DiffSession::leftFileDiff)},
        {"rightFileDiff", plain(&DiffSession::rightFileDiff)},
        {"leftFileBak", plain(&DiffSession::leftFileBak)},
        {"rightFileBak", plain(&DiffSession::rightFileBak)},
        {"mode", plain(&DiffSession::mode)},
        {"modetype", plain(&DiffSession::modetype)},
        {"view", plain(&DiffSession::view)},
        {"gz", plain(&DiffSession::gz)},
        {"limitlines", plain(&DiffSession::limitlines)},
        {"maxwidth", plain(&DiffSession::maxwidth)},
        {"separatorview", plain(&DiffSession::separatorview)},
        {"separator", plain(&DiffSession::separator)},
        {"mergeFile", plain(&DiffSession::mergeFile)},
        {"mergetranslation", plain(&DiffSession::mergetranslation)},
        {"ancestorFile", plain(&DiffSession::ancestorFile)},
        {"conflictFile", plain(&DiffSession::conflictFile)},
        {"printFile", plain(&DiffSession::printFile)},
        {"printFileCmd", plain(&DiffSession::printFileCmd)},
        {"pluginname", plain(&DiffSession::pluginname)},
        {"pluginallow", plain(&DiffSession::pluginallow)},
        {"plugininfo", plain(&DiffSession::plugininfo)},
        {"doptrev1", plain(&DiffSession::doptrev1)},
        {"doptrev2", plain(&DiffSession::doptrev2)},
        {"RevFile", plain(&DiffSession::RevFile)},
        {"patchFile", plain(&DiffSession::patchFile)},
        {"patchData", plain(&DiffSession::patchData)},
        {"reviewFiles", plain(&DiffSession::reviewFiles)},
        {"mapMax", plain(&DiffSession::mapMax)},
        {"mapNoChange", plain(&DiffSession::mapNoChange)},
        {"currHighLight", plain(&DiffSession::currHighLight)},
        {"leftEdit", plain(&DiffSession::leftEdit)},
        {"rightEdit", plain(&DiffSession::rightEdit)},
        {"lastDrop", plain(&DiffSession::lastDrop)},
        {"logdialogok", plain(&DiffSession::logdialogok)},
    };
    return table;
}

} // namespace

// The resets come first because the defaults are laid over them. Optional fields are not reset, so
// a record used before keeps its old values there unless a default names them.
void initDiffData(DiffSession &session, const std::map<std::string, std::string> &defaultopts)
{
    session.leftOK = 0;
    session.rightOK = 0;
    session.printFileCmd = 0;
    session.limitlines = 0;
    session.gz = 0;
    session.maxwidth = 0;
    session.mode.clear();
    session.view.clear();
    session.printFile.clear();
    session.mergeFile.clear();
    session.ancestorFile.clear();
    session.separator.clear();
    session.separatorview.clear();
    session.conflictFile.clear();
    // Drops this record's share only; the instance lives on while another window's record holds
    // it.
    session.plugin.reset();
    // A number field given text that is not a number keeps its default rather than a value
    // later arithmetic would choke on.
    for (const auto &[name, value] : defaultopts)
        setSessionField(session, name, value);
}

void initDiffData(DiffSession &session)
{
    initDiffData(session, startup::globals().defaultopts);
}

bool setSessionField(DiffSession &session, const std::string &name, const std::string &value)
{
    const auto &table = fieldTable();
    auto it = table.find(name);
    // An unknown name is stored unparsed and reported as success, so true does not prove that the
    // name is in the table.
    if (it == table.end()) {
        session.extra[name] = value;
        return true;
    }
    return it->second.set(session, value);
}

std::optional<std::string> sessionField(const DiffSession &session, const std::string &name)
{
    const auto &table = fieldTable();
    auto it = table.find(name);
    // Mirrors setSessionField: a name outside the table is looked up in extra, and nullopt means
    // it was never stored.
    if (it == table.end()) {
        auto e = session.extra.find(name);
        if (e == session.extra.end())
            return std::nullopt;
        return e->second;
    }
    return it->second.get(session);
}

// The names come in the map's byte order, upper case before lower, so "RevFile" precedes
// "ancestorFile". Names held in a record's extra are not included.
std::vector<std::string> sessionFieldNames()
{
    std::vector<std::string> names;
    for (const auto &entry : fieldTable())
        names.push_back(entry.first);
    return names;
}

std::string fileTail(const std::string &path)
{
    // Trailing slashes are skipped first: in "/x/y/" end is 3 and the slash before it is at 2, so
    // one character from index 3 is taken, "y". An empty path or one of slashes alone gives an
    // empty string.
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return std::string();
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string TitleTail(const DiffSession &session)
{
    const std::string right = fileTail(session.rightLabel.value_or(""));
    const std::string left = fileTail(session.leftLabel.value_or(""));
    // Both names appear only when no mode is set and the tails differ: "a/x.c" and "b/y.c" give
    // "x.c vs y.c", while "a/x.c" and "b/x.c" give "x.c". Modes other than "rev" and "conflict"
    // show the right side's tail.
    if (!session.mode.empty() || left == right) {
        if (session.mode == "rev")
            return fileTail(session.RevFile.value_or(""));
        if (session.mode == "conflict")
            return fileTail(session.conflictFile);
        return right;
    }
    return left + " vs " + right;
}

// The directory is overwritten before file is read again, so file must not refer to that side's
// own directory field. The OK flag is set without a test of its own that the file exists.
void setSideFile(DiffSession &s, Side side, const std::string &file)
{
    const bool left = side == Side::Left;
    (left ? s.leftDir : s.rightDir) = script::fileDirname(file);
    (left ? s.leftFile : s.rightFile) = file;
    (left ? s.leftLabel : s.rightLabel) = file;
    (left ? s.leftOK : s.rightOK) = 1;
}

} // namespace kelvo::session

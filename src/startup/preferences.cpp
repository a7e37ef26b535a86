/*
 * Holds the process's preference strings in two tables, the built-in defaults and the current
 * values. Start-up fills both: the defaults are copied into the values, the user's file is
 * evaluated over them, and an older preprocessing entry is converted to the newer form. From then
 * on a write through set() also calls the watchers of that key. Saving takes two calls, one that
 * formats the values that differ from the defaults and one that puts the text on disk.
 */
#include "startup/preferences.h"

#include "plugins/preprocessrules.h"
#include "script/safeload.h"
#include "script/tcllist.h"
#include "script/tclvalues.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <limits>
#include <optional>

namespace kelvo::startup {

Preferences &Pref()
{
    static Preferences prefs;
    return prefs;
}

// This table is also the baseline for saving: a value equal to its default is not written to the
// file, so changing a default here also changes it for users who had kept the old one.
PrefTable builtinDefaults(bool macOS)
{
    return {
        {"fontsize", macOS ? "10" : "8"},
        {"fontfamily", "Courier"},
        {"ignore", "-b"},
        {"nocase", "0"},
        {"noempty", "0"},
        {"pivot", "100"},
        {"nodigit", "0"},
        {"parse", "2"},
        {"lineparsewords", "0"},
        {"colorequal", ""},
        {"bgequal", ""},
        {"colorchange", "red"},
        {"bgchange", "#ffe0e0"},
        {"colornew1", "darkgreen"},
        {"bgnew1", "#a0ffa0"},
        {"colornew2", "blue"},
        {"bgnew2", "#e0e0ff"},
        {"context", "-1"},
        {"finegrainchunks", "0"},
        {"marklast", "1"},
        {"linewidth", "80"},
        {"lines", "60"},
        {"editor", ""},
        {"preprocessn", ""},
        {"toolbar", "0"},
        {"wideMap", "0"},
        {"printHeaderSize", "10"},
        {"printCharsPerLine", "80"},
        {"printPaper", "a4"},
        {"printColorChange", "1.0 0.7 0.7"},
        {"printColorNew1", "0.7 1.0 0.7"},
        {"printColorNew2", "0.8 0.8 1.0"},
        {"printFont", ""},
        {"dir,comparelevel", "1"},
        {"dir,ignorekey", "0"},
        {"dir,incfiles", ""},
        {"dir,exfiles", "*.o"},
        {"dir,incdirs", ""},
        {"dir,exdirs", "RCS CVS .git .svn .hg"},
        {"dir,onlyrev", "0"},
        {"dir,nice", "1"},
    };
}

std::string preferencesFilePath()
{
    // With HOME unset the path is "./.kelvorc", relative to the current directory.
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.kelvorc";
}

// An unknown key reads as an empty string and is not added to the table, so has() still tells it
// from a key set to "".
std::string Preferences::get(const std::string &key) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

int Preferences::getInt(const std::string &key, int fallback) const
{
    const std::optional<long long> v = script::parseInteger(get(key));
    // The range check comes before the narrowing cast, so 3000000000 gives the fallback and not a
    // wrapped negative number.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(*v);
}

void Preferences::set(const std::string &key, const std::string &value)
{
    // The value is stored before any watcher runs, so a callback that calls get() sees the new
    // one.
    m_values[key] = value;
    // Watchers may add or remove watches; iterate over a snapshot of the ids.
    std::vector<int> ids;
    for (const auto &[id, w] : m_watches)
        if (w.key == key)
            ids.push_back(id);
    for (int id : ids) {
        // Looked up again by id because an earlier callback in this round may have removed the
        // watch. One added during the round is not in the snapshot and waits for the next write.
        auto it = m_watches.find(id);
        if (it != m_watches.end())
            it->second.callback(value);
    }
}

int Preferences::watch(const std::string &key, std::function<void(const std::string &)> callback)
{
    // Ids only count up and are not reused, so an old id cannot come to mean a newer watch.
    const int id = m_nextWatch++;
    m_watches[id] = Watch{id, key, std::move(callback)};
    return id;
}

void Preferences::unwatch(int id) { m_watches.erase(id); }

void Preferences::getOptions(const std::string &preferencesFile, std::ostream &errors)
{
#ifdef __APPLE__
    m_defaults = builtinDefaults(true);
#else
    m_defaults = builtinDefaults(false);
#endif
    // The tables are filled directly, not through set(), so loading runs no watchers.
    m_values = m_defaults;
    // The old key exists only while the file is loaded. It is not among the defaults and is erased
    // at the end, so it is never saved back.
    m_values["preprocess"] = "";

    std::error_code ec;
    // With the error code overload a path that cannot be examined counts as missing instead of
    // throwing.
    if (std::filesystem::exists(preferencesFile, ec)) {
        const script::SafeLoadResult r = script::safeLoad(preferencesFile, {{"Pref", &m_values}});
        if (!r.ok) {
            std::string message = r.error;
            for (char &c : message)
                if (c == '\n' || c == '\r')
                    c = ' ';
            errors << "Error in preferences file " << preferencesFile << ": " << message << "\n";
        }
    }

    // A copy taken once here: a later set() of "editor" does not change what editor() returns.
    m_editor = m_values["editor"];

    // The older form: a flat list of regular expressions and substitutions for both sides.
    const std::string old = m_values["preprocess"];
    if (!old.empty()) {
        std::vector<plugins::PreprocessSet> sets =
            plugins::parsePreprocessSets(m_values["preprocessn"]);
        plugins::PreprocessSet set{"old", {}, true, true};
        const auto pairs = script::splitList(old);
        // The list alternates expression and substitution: "a b c d" gives the rules a to b and c
        // to d. A last item without a partner is dropped, and text that is not a valid list adds
        // the set with no rules.
        if (pairs)
            for (size_t i = 0; i + 1 < pairs->size(); i += 2)
                set.rules.push_back({(*pairs)[i], (*pairs)[i + 1], ""});
        sets.push_back(std::move(set));
        m_values["preprocessn"] = plugins::formatPreprocessSets(sets);
    }
    m_values.erase("preprocess");
}


std::string Preferences::formatPreferencesFile() const
{
    std::string out;
    for (const auto &[key, current] : m_values) {
        // The saved form is what gets compared with the default, so a difference that
        // getPreprocessSave() removes does not cause a line to be written.
        const std::string value =
            key == "preprocessn" ? plugins::getPreprocessSave(current) : current;
        auto def = m_defaults.find(key);
        // With a default of 8 and a value of 12, fontsize gives "# fontsize default : 8" and then
        // "set ::Pref(fontsize) 12". A key without a default is always written, with no comment
        // line.
        if (def != m_defaults.end()) {
            if (def->second == value)
                continue;
            out += "# " + key + " default : " + def->second + "\n";
        }
        out += script::mergeList({"set", "::Pref(" + key + ")", value}) + "\n";
    }
    return out;
}

bool Preferences::writePreferencesFile(const std::string &path, const std::string &text,
                                       std::string *error)
{
    // The process id in the name keeps two running processes from writing to the same temporary
    // file.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    auto fail = [&](int err) {
        if (error)
            *error = std::strerror(err);
        ::unlink(tmp.c_str());
        return false;
    };
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write() may take only part of the text, so the loop goes on from the count done so far, and
    // a call interrupted by a signal is repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first because close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so that after a crash the final name does not
    // point at contents that were never written.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(errno);
    return true;
}

} // namespace kelvo::startup

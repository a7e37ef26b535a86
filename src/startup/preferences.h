#pragma once

// The process-wide preference table. Values are strings (numbers as decimal text, lists in
// Tcl list syntax), since plugins and the preferences file see them as a Tcl array.

#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace kelvo::startup {

using PrefTable = std::map<std::string, std::string>;

class Preferences
{
public:
    // DefaultPref: the built-in defaults, never changed after start-up.
    const PrefTable &defaults() const { return m_defaults; }
    // Pref: the current values.
    const PrefTable &values() const { return m_values; }

    std::string get(const std::string &key) const;
    // An integer preference read as the interpreter reads integers (blanks around it, a sign,
    // 0x.. and 0o.. forms); `fallback` when it is not one or does not fit an int.
    int getInt(const std::string &key, int fallback = 0) const;
    // A boolean flag: on exactly when the value is "1".
    bool isOn(const std::string &key) const { return get(key) == "1"; }
    bool has(const std::string &key) const { return m_values.count(key) != 0; }
    // Writes a value and runs the watchers of that key.
    void set(const std::string &key, const std::string &value);
    void remove(const std::string &key) { m_values.erase(key); }

    // Runs `callback` after every write of `key`; returns an id for unwatch().
    int watch(const std::string &key, std::function<void(const std::string &)> callback);
    void unwatch(int id);

    // getOptions: defaults, then the preferences file when it exists. Problems evaluating the
    // file are reported on `errors` in one line; values set before the problem are kept.
    void getOptions(const std::string &preferencesFile, std::ostream &errors);

    // The text saveOptions writes: only keys whose value differs from the default, each after a
    // comment line naming the default; saved preprocessing sets are written inactive.
    std::string formatPreferencesFile() const;
    // Writes the preferences file through a temporary file in the same directory that is then
    // renamed over the old one, so a failure never leaves a truncated file. On failure returns
    // false with the system's error text and the old file stays.
    static bool writePreferencesFile(const std::string &path, const std::string &text,
                                     std::string *error);

    // The editor command preset by the preference "editor" (empty when unset).
    const std::string &editor() const { return m_editor; }

private:
    struct Watch
    {
        int id;
        std::string key;
        std::function<void(const std::string &)> callback;
    };
    PrefTable m_defaults;
    PrefTable m_values;
    std::map<int, Watch> m_watches;
    int m_nextWatch = 1;
    std::string m_editor;
};

// The one table of the process.
Preferences &Pref();

// The built-in defaults; `macOS` selects the larger default font size.
PrefTable builtinDefaults(bool macOS = false);

// ~/.kelvorc
std::string preferencesFilePath();

} // namespace kelvo::startup

/*
 * Finds a directory for temporary files and a text editor, in both cases by trying candidates in
 * order and taking the first that passes a test. Environment values come through an EnvLookup, so
 * a search can run on supplied values instead of the real ones. editorCommand keeps its answer for
 * the rest of the process, so a later change of the preference or of PATH has no effect on it.
 */
#include "session/locate.h"

#include "script/tcllist.h"
#include "startup/preferences.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::session {

EnvLookup processEnvironment()
{
    // The value is copied into a string because a later change of the environment may invalidate
    // the pointer from getenv.
    return [](const std::string &name) -> std::optional<std::string> {
        const char *v = std::getenv(name.c_str());
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
}

static std::string expandHome(const std::string &path, const EnvLookup &env)
{
    if (path.empty() || path[0] != '~')
        return path;
    if (path.size() > 1 && path[1] != '/')
        return path; // ~user is not expanded
    const auto home = env("HOME");
    if (!home)
        return path;
    // The slash after "~" is kept: with HOME set to /h, "~/x" becomes "/h/x" and "~" becomes "/h".
    return *home + path.substr(1);
}

static std::optional<std::string> writableDirectory(const std::string &candidate,
                                                    const EnvLookup &env)
{
    if (candidate.empty())
        return std::nullopt;
    std::error_code ec;
    // The path is made absolute so that it keeps its meaning if the working directory changes. In
    // /w, "." becomes "/w/" after normalising and "/w" after the loop below, which spares the root
    // "/".
    fs::path p = fs::absolute(expandHome(candidate, env), ec);
    if (ec)
        return std::nullopt;
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    // Creating a file in a directory needs search permission as well as write permission.
    if (!fs::is_directory(s, ec) || ::access(s.c_str(), W_OK | X_OK) != 0)
        return std::nullopt;
    return s;
}

std::string findTmpDir(const EnvLookup &env)
{
    std::vector<std::string> candidates;
    for (const char *var : {"TEMP", "TMP"})
        if (auto v = env(var))
            candidates.push_back(*v);
    for (const char *fixed : {"/tmp", ".", "~"})
        candidates.push_back(fixed);
    // An empty variable is still a candidate here; writableDirectory rejects it.
    for (const std::string &c : candidates)
        if (auto dir = writableDirectory(c, env))
            return *dir;
    return ".";
}

void locateTmp(std::string &tmpdir)
{
    tmpdir = findTmpDir();
}

#ifdef _WIN32
static std::vector<std::string> windowsEmacs()
{
    // The newest installation first: directories in decreasing dictionary order.
    std::vector<std::string> found;
    for (const auto &[parent, prefix] :
         {std::pair{"c:/apps", "emacs"}, std::pair{"C:/Program Files", "emacs"}}) {
        std::error_code ec;
        std::vector<std::string> dirs;
        // With an error code, a missing parent directory gives an empty iteration instead of an
        // exception.
        for (const auto &e : fs::directory_iterator(parent, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && e.is_directory(ec))
                dirs.push_back(e.path().generic_string());
        }
        std::sort(dirs.begin(), dirs.end(), [](const std::string &a, const std::string &b) {
            // The arguments are swapped to sort in decreasing order.
            return script::dictionaryLess(b, a);
        });
        for (const std::string &d : dirs) {
            const std::string exe = d + "/bin/runemacs.exe";
            if (fs::is_regular_file(exe, ec)) {
                found.push_back(exe);
                // Stops at the first hit, so the result has at most one entry, and an installation
                // in the first parent wins over one in the second.
                return found;
            }
        }
    }
    return found;
}
#endif

// Only gathers names; whether one can be started is tested in locateEditor.
std::vector<std::string> editorCandidates(const EnvLookup &env)
{
    std::vector<std::string> out;
    for (const char *var : {"VISUAL", "EDITOR"})
        if (auto v = env(var); v && !v->empty())
            out.push_back(*v);
#ifdef _WIN32
    for (const std::string &e : windowsEmacs())
        out.push_back(e);
    out.push_back("runemacs");
    out.push_back("wordpad");
#endif
    for (const char *name : {"emacs", "gvim", "gedit", "kate"})
        out.push_back(name);
    return out;
}

static bool executableFile(const std::string &path)
{
    struct stat st;
    // Directories usually carry execute permission too, hence the test for a regular file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool isExecutableProgram(const std::string &program, const std::optional<std::string> &searchPath)
{
    if (program.empty())
        return false;
    if (program.find('/') != std::string::npos)
        return executableFile(program);
    std::string path;
    if (searchPath) {
        path = *searchPath;
    } else if (const char *p = std::getenv("PATH")) {
        path = p;
    }
    size_t start = 0;
    // "<=" lets an empty last element count: "/bin:" is searched as "/bin" and then ".", and an
    // empty path as "." alone. After the last element `start` is size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        if (executableFile(dir + "/" + program))
            return true;
        start = end + 1;
    }
    return false;
}

void locateEditor(std::optional<EditorCommand> &editor, const EnvLookup &env)
{
    if (editor)
        return;
    const std::optional<std::string> searchPath = env("PATH");
    for (const std::string &candidate : editorCandidates(env)) {
        // A missing PATH is passed as an empty string, because nullopt would make
        // isExecutableProgram read the real environment instead of `env`.
        if (isExecutableProgram(candidate,
                                searchPath ? searchPath : std::optional<std::string>(""))) {
            editor = EditorCommand{candidate};
            return;
        }
    }
    editor = EditorCommand{kNoEditor};
}

const EditorCommand &editorCommand()
{
    static std::optional<EditorCommand> editor;
    if (!editor) {
        const std::string preset = startup::Pref().editor();
        if (!preset.empty()) {
            // A preference that is not a valid list, or is an empty one, is taken whole as the
            // program name.
            auto list = script::splitList(preset);
            if (list && !list->empty())
                editor = *list;
            else
                editor = EditorCommand{preset};
        }
        // Returns at once when the preference supplied a command, which is therefore used without
        // checking that it can be run.
        locateEditor(editor);
    }
    return *editor;
}

} // namespace kelvo::session

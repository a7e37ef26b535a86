#pragma once

// Ownership of embedded Tcl interpreters. Everything that evaluates Tcl goes through here.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct Tcl_Interp Tcl_Interp;

namespace kelvo::script {

// Prepares the Tcl library once per process (encodings, init.tcl lookup). Safe to call often.
void initializeTcl(const char *argv0 = nullptr);

// For a thread other than the main one that may use the interpreter library (directly or
// through a per-thread interpreter): call it first in the thread. The library's data of the
// thread is then freed when the thread ends, after every per-thread interpreter made later.
void finalizeTclAtThreadExit();

struct EvalResult
{
    bool ok = true;
    std::string value; // the result, or the error message when !ok
};

// One interpreter. A full interpreter is standalone; a safe one is a child of a hidden
// process-wide host interpreter and has no file, process or network access.
class Interp
{
public:
    enum class Kind { Full, Safe };
    // When a full interpreter runs the library's scripts (init.tcl: auto-loading, the
    // package search, clock's scripts, auto_path and the like). OnFirstUse puts that off
    // until a script needs them: a command that is not defined, a package not yet known,
    // a read of one of the library's variables. Most short scripts never do, and the
    // library's start-up is the larger part of a one-shot program's start-up.
    enum class Library { AtOnce, OnFirstUse };

    explicit Interp(Kind kind = Kind::Full, Library library = Library::AtOnce);
    ~Interp();
    Interp(const Interp &) = delete;
    Interp &operator=(const Interp &) = delete;

    Tcl_Interp *raw() const { return m_interp; }
    Kind kind() const { return m_kind; }

    EvalResult eval(std::string_view script);
    // Evaluates under a command-count and a wall-clock limit, so that an endless loop in
    // untrusted text ends with an error instead of hanging the program.
    EvalResult evalLimited(std::string_view script, int maxCommands,
                           std::chrono::milliseconds maxTime);

    std::optional<std::string> getVar(const std::string &name) const;
    std::optional<std::string> getElement(const std::string &array, const std::string &key) const;
    bool isArray(const std::string &name) const;
    std::vector<std::string> arrayNames(const std::string &array) const;
    void setVar(const std::string &name, const std::string &value);
    void setElement(const std::string &array, const std::string &key, const std::string &value);

private:
    Tcl_Interp *m_interp = nullptr;
    Kind m_kind;
};

} // namespace kelvo::script

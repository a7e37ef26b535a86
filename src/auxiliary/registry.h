#pragma once

// Registering the program in the context menu of the Windows file manager: the keys, a store
// they are read from and written to, and the registration window ".reg" that shows each key's
// current and proposed value and changes or deletes it on request.
//
// The store is an interface: on Windows the system registry, elsewhere (and in tests) a file.
// Linux desktops are served by the installed .desktop files instead (see README).

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;

namespace kelvo::auxiliary {

struct RegistryError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The default (unnamed) values of registry keys, keys named by their full path
// ("HKEY_CLASSES_ROOT\*\shell\Diff\command").
class RegistryStore
{
public:
    virtual ~RegistryStore() = default;
    // Empty when the key or its value is missing.
    virtual std::optional<std::string> defaultValue(const std::string &key) = 0;
    // Creates the key as needed. Throws RegistryError.
    virtual void setDefaultValue(const std::string &key, const std::string &value) = 0;
    // Deletes the key itself (its parent stays). Throws RegistryError.
    virtual void deleteKey(const std::string &key) = 0;
};

// A store in a file (a JSON object of key paths and values), written anew on each change.
class FileRegistryStore : public RegistryStore
{
public:
    explicit FileRegistryStore(std::string path);
    std::optional<std::string> defaultValue(const std::string &key) override;
    void setDefaultValue(const std::string &key, const std::string &value) override;
    void deleteKey(const std::string &key) override;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The system registry; nullptr where there is none (every system but Windows).
std::shared_ptr<RegistryStore> systemRegistry();

struct RegistryEntry
{
    QString label;        // the frame's title
    std::string key;      // the "command" key
    std::string newValue; // the proposed value
};

// The program's start command as the registry holds it: the executable's native path in
// double quotes.
std::string registryCommand(const std::string &executable);

// The keys to register: "Diff", "Diff Conflict", "Directory Diff", and "Emacs" when the editor's
// path ends in "runemacs.exe".
std::vector<RegistryEntry> registryEntries(const std::string &command,
                                           const std::string &editorPath);

// makeRegistryWin: the window ".reg" over a store (an old one is replaced).
QWidget *makeRegistryWin(std::shared_ptr<RegistryStore> store, const std::string &command,
                         const std::string &editorPath);

} // namespace kelvo::auxiliary

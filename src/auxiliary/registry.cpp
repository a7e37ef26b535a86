/*
 * Shows the shell commands that can be registered for the program and writes or deletes them on
 * request. registryEntries() lists the keys with their wanted values, and makeRegistryWin() builds
 * one frame per entry, whose buttons call a RegistryStore. The store is either a JSON file or the
 * Windows registry, and both accept the same full key names. Store failures travel as
 * RegistryError: while a frame is built they count as an empty old value, and after a click they
 * become an error dialog.
 */
#include "auxiliary/registry.h"

#include "auxiliary/helpwindows.h"
#include "toolkit/dialogs.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvo::auxiliary {

// ---- the file store -----------------------------------------------------------------------------

FileRegistryStore::FileRegistryStore(std::string path) : m_path(std::move(path)) {}

static QJsonObject readStore(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    // A missing file is an empty store, so the first write can create it. A file that exists but
    // cannot be read or parsed throws instead; treating it as empty would let the next write
    // replace its contents.
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw RegistryError("cannot read " + path);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw RegistryError(path + " is not a registry file: " + error.errorString().toStdString());
    return doc.object();
}

static void writeStore(const std::string &path, const QJsonObject &keys)
{
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failed
    // write leaves the old contents. commit() also fails after an earlier write error, which is
    // why the result of write() is not checked.
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        throw RegistryError("cannot write " + path);
    f.write(QJsonDocument(keys).toJson());
    if (!f.commit())
        throw RegistryError("cannot write " + path);
}

std::optional<std::string> FileRegistryStore::defaultValue(const std::string &key)
{
    const QJsonObject keys = readStore(m_path);
    const QJsonValue v = keys.value(QString::fromStdString(key));
    // An absent key yields an undefined value, which is not a string either. An empty string does
    // count as a value.
    if (!v.isString())
        return std::nullopt;
    return v.toString().toStdString();
}

void FileRegistryStore::setDefaultValue(const std::string &key, const std::string &value)
{
    QJsonObject keys = readStore(m_path);
    keys.insert(QString::fromStdString(key), QString::fromStdString(value));
    writeStore(m_path, keys);
}

void FileRegistryStore::deleteKey(const std::string &key)
{
    QJsonObject keys = readStore(m_path);
    // Removing an absent key is no error here, whereas the Windows store throws in that case.
    keys.remove(QString::fromStdString(key));
    writeStore(m_path, keys);
}

// ---- the system registry ---------------------------------------------------------------------------

#ifdef _WIN32
namespace {

constexpr const char *kRoot = "HKEY_CLASSES_ROOT\\";

std::wstring wide(const std::string &s)
{
    // The first call measures and the second converts. The length is passed explicitly, so no
    // terminator is counted, and an empty string gives n = 0 and an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

// The key's path below HKEY_CLASSES_ROOT.
std::wstring subKey(const std::string &key)
{
    // The prefix is removed only at the start: "HKEY_CLASSES_ROOT\Folder\shell" becomes
    // "Folder\shell". A key without it is taken as already relative to that root.
    const std::string root = kRoot;
    return wide(key.rfind(root, 0) == 0 ? key.substr(root.size()) : key);
}

std::string narrow(const std::wstring &w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

class WindowsRegistry : public RegistryStore
{
public:
    std::optional<std::string> defaultValue(const std::string &key) override
    {
        DWORD bytes = 0;
        const std::wstring sub = subKey(key);
        // Asks for the size only. A missing key, a missing default value and a value that is not a
        // plain string all end here as "no value".
        if (RegGetValueW(HKEY_CLASSES_ROOT, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                         nullptr, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        // The size is in bytes and includes the terminator: "abc" reports 8, which makes 4
        // characters plus one spare. If the value grows between the two calls, the second one
        // fails and no value is returned.
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegGetValueW(HKEY_CLASSES_ROOT, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                         value.data(), &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        // Cuts the terminator and the spare character off, since std::wstring would otherwise keep
        // them as part of the text.
        value.resize(wcslen(value.c_str()));
        return narrow(value);
    }
    void setDefaultValue(const std::string &key, const std::string &value) override
    {
        HKEY h = nullptr;
        // Opens the key if it exists and creates it otherwise, along with any missing parents.
        // Only the right to set values is requested.
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey(key).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
            throw RegistryError("cannot create the key " + key);
        const std::wstring v = wide(value);
        // A null name addresses the key's default value. The size is in bytes and must include the
        // terminator: (3 + 1) * 2 = 8 for "abc".
        const LONG rc = RegSetValueExW(h, nullptr, 0, REG_SZ,
                                       reinterpret_cast<const BYTE *>(v.c_str()),
                                       DWORD((v.size() + 1) * sizeof(wchar_t)));
        // Closed before the result is checked, so the exception below cannot leak the handle.
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS)
            throw RegistryError("cannot set the value of " + key);
    }
    void deleteKey(const std::string &key) override
    {
        // Removes the named key itself, not just its value, and fails if it has subkeys. Its
        // parents stay: deleting "...\shell\Diff\command" leaves "...\shell\Diff".
        if (RegDeleteKeyW(HKEY_CLASSES_ROOT, subKey(key).c_str()) != ERROR_SUCCESS)
            throw RegistryError("cannot delete the key " + key);
    }
};

} // namespace
#endif

std::shared_ptr<RegistryStore> systemRegistry()
{
#ifdef _WIN32
    return std::make_shared<WindowsRegistry>();
#else
    // A null store tells install() not to offer the registration window.
    return nullptr;
#endif
}

// ---- keys ---------------------------------------------------------------------------------------------

static std::string nativePath(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string registryCommand(const std::string &executable)
{
    // The quotes keep a path with spaces together as one argument: C:/My Tools/kelvo.exe becomes
    // "C:\My Tools\kelvo.exe".
    return "\"" + nativePath(executable) + "\"";
}

static bool endsWith(const std::string &s, const std::string &tail)
{
    // The length test comes first because the unsigned subtraction would wrap around for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<RegistryEntry> registryEntries(const std::string &command,
                                           const std::string &editorPath)
{
    // The command arrives already quoted from registryCommand(), so only arguments are added. The
    // shell puts the selected path in place of %1, which has its own quotes because that path may
    // contain spaces too.
    std::vector<RegistryEntry> out{
        {"Diff", "HKEY_CLASSES_ROOT\\*\\shell\\Diff\\command", command + " -browse \"%1\""},
        {"Diff Conflict", "HKEY_CLASSES_ROOT\\*\\shell\\DiffC\\command",
         command + " -o \"%1\" -conflict \"%1\""},
        {"Directory Diff", "HKEY_CLASSES_ROOT\\Folder\\shell\\Diff\\command",
         command + " \"%1\""},
    };
    // The comparison is case-sensitive and looks only at the end of the path; an empty editor path
    // adds no entry.
    if (endsWith(editorPath, "runemacs.exe"))
        out.push_back({"Emacs", "HKEY_CLASSES_ROOT\\*\\shell\\Emacs\\command",
                       "\"" + nativePath(editorPath) + "\" \"%1\""});
    return out;
}

// ---- the window -----------------------------------------------------------------------------------

static void reportFailure(QWidget *parent, const std::exception &e)
{
    toolkit::Dialogs::instance().ask(parent, toolkit::Dialogs::Icon::Error,
                                     QStringLiteral("Kelvo Error"),
                                     QString::fromStdString(e.what()),
                                     toolkit::Dialogs::Buttons::Ok);
}

// MakeRegistryFrame: one key with its old and new value and the buttons that change it.
static QGroupBox *MakeRegistryFrame(QWidget *parent, std::shared_ptr<RegistryStore> store,
                                    const RegistryEntry &entry)
{
    std::string old;
    try {
        // A key without a value and a key with an empty one look the same from here on: both show
        // a blank old value and disable Delete.
        old = store->defaultValue(entry.key).value_or("");
    } catch (const RegistryError &) {
        old.clear(); // an unreadable key counts as empty
    }
    auto *frame = new QGroupBox(entry.label, parent);
    frame->setObjectName(entry.label);
    auto *grid = new QGridLayout(frame);
    auto row = [&](int r, const char *label, const std::string &value, const char *name) {
        grid->addWidget(new QLabel(QString::fromLatin1(label), frame), r, 0);
        auto *v = new QLabel(QString::fromStdString(value), frame);
        v->setObjectName(name);
        // Without this, QLabel would guess the format and could render a value that resembles HTML
        // as rich text.
        v->setTextFormat(Qt::PlainText);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(v, r, 1);
    };
    row(0, "Key:", entry.key, "key");
    row(1, "Old value:", old, "oldValue");
    row(2, "New value:", entry.newValue, "newValue");
    auto *buttons = new QHBoxLayout;
    auto *del = new QPushButton(QStringLiteral("Delete"), frame);
    del->setObjectName("delete");
    auto *change = new QPushButton(QStringLiteral("Change"), frame);
    change->setObjectName("change");
    const int tenChars = del->fontMetrics().horizontalAdvance(QString(10, QLatin1Char('0'))) + 12;
    for (QPushButton *b : {del, change}) {
        b->setMinimumWidth(tenChars);
        b->setAutoDefault(false);
    }
    buttons->addWidget(del);
    buttons->addStretch(1);
    buttons->addWidget(change);
    grid->addLayout(buttons, 3, 0, 1, 2);
    // Change is offered only if it would alter something, and Delete only if there is a value to
    // remove.
    change->setEnabled(old != entry.newValue);
    del->setEnabled(!old.empty());
    // The handlers run long after this function, when the caller's entry no longer exists, so they
    // hold copies. Their shared pointers likewise keep the store alive as long as the buttons are
    // connected.
    const std::string key = entry.key, value = entry.newValue;
    QObject::connect(change, &QPushButton::clicked, frame, [store, key, value, change] {
        // Failures are caught inside the handler because exceptions must not propagate through
        // Qt's signal delivery. The button is disabled only once the store has accepted the value.
        try {
            store->setDefaultValue(key, value);
            change->setEnabled(false);
        } catch (const std::exception &e) {
            reportFailure(change->window(), e); // the button stays enabled
        }
    });
    QObject::connect(del, &QPushButton::clicked, frame, [store, key, del] {
        try {
            store->deleteKey(key);
            del->setEnabled(false);
        } catch (const std::exception &e) {
            // Delete is still enabled at this point, so the user can try again after the message.
            reportFailure(del->window(), e);
        }
    });
    return frame;
}

QWidget *makeRegistryWin(std::shared_ptr<RegistryStore> store, const std::string &command,
                         const std::string &editorPath)
{
    // Opening the window again replaces the old one, and the new frames read the current values
    // from the store.
    HelpFrame h = helpWin(".reg", "Register Kelvo");
    auto *box = new QVBoxLayout(h.frame);
    box->setContentsMargins(0, 0, 0, 0);
    for (const RegistryEntry &e : registryEntries(command, editorPath))
        box->addWidget(MakeRegistryFrame(h.frame, store, e));
    h.window->show();
    h.window->raise();
    h.window->activateWindow();
    return h.window;
}

} // namespace kelvo::auxiliary

// The registration window against a registry kept in a temporary file.

#include "auxfixture.h"

#include "auxiliary/registry.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kelvo::auxiliary;

namespace {

// The quotes belong to the command, since the path contains a blank. The window appends arguments
// to it unchanged, which is why expected values below are kCommand plus a tail.
const std::string kCommand = "\"C:\\Program Files\\Kelvo\\kelvo.exe\"";

// Each test gets its own directory and a store on a file that does not exist yet, so the registry
// starts empty. The store is declared after the directory and is therefore released before it.
class RegistryWindowTest : public kelvo::test::AuxTest
{
protected:
    void SetUp() override
    {
        AuxTest::SetUp();
        store = std::make_shared<FileRegistryStore>(dir.file("registry.json"));
    }
    // Uses whatever store holds at the time of the call, so a test can swap it first. The default
    // editor "emacs" brings no Emacs frame; a path to runemacs.exe does.
    QWidget *open(const std::string &editor = "emacs")
    {
        return makeRegistryWin(store, kCommand, editor);
    }
    // Frames are found by object name, which equals the entry's label. The result is null for an
    // unknown label, and button() and value() use it unchecked, so assert it first where absence
    // is possible.
    static QGroupBox *frame(QWidget *w, const char *label)
    {
        return w->findChild<QGroupBox *>(label);
    }
    static QPushButton *button(QGroupBox *f, const char *name)
    {
        return f->findChild<QPushButton *>(name);
    }
    static QString value(QGroupBox *f, const char *name)
    {
        return f->findChild<QLabel *>(name)->text();
    }

    kelvo::test::TempDir dir{"kelvo-registry"};
    std::shared_ptr<FileRegistryStore> store;
};

TEST(RegistryEntries, KeysAndValues)
{
    // registryCommand() turns slashes into backslashes and adds quotes: C:/apps/kelvo.exe becomes
    // "C:\apps\kelvo.exe". The editor "gvim" adds no fourth entry.
    const auto entries = registryEntries(registryCommand("C:/apps/kelvo.exe"), "gvim");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "Diff");
    EXPECT_EQ(entries[0].key, "HKEY_CLASSES_ROOT\\*\\shell\\Diff\\command");
    EXPECT_EQ(entries[0].newValue, "\"C:\\apps\\kelvo.exe\" -browse \"%1\"");
    EXPECT_EQ(entries[1].key, "HKEY_CLASSES_ROOT\\*\\shell\\DiffC\\command");
    // The file name is passed twice, as the output and as the conflict file. Each %1 has quotes of
    // its own so that a path with blanks stays one argument.
    EXPECT_EQ(entries[1].newValue, "\"C:\\apps\\kelvo.exe\" -o \"%1\" -conflict \"%1\"");
    EXPECT_EQ(entries[2].label, "Directory Diff");
    EXPECT_EQ(entries[2].key, "HKEY_CLASSES_ROOT\\Folder\\shell\\Diff\\command");
    EXPECT_EQ(entries[2].newValue, "\"C:\\apps\\kelvo.exe\" \"%1\"");

    // The command is taken as it is given, but the editor's path is converted and quoted like the
    // one above.
    const auto withEmacs =
        registryEntries("\"k\"", "C:/Program Files/emacs-29/bin/runemacs.exe");
    ASSERT_EQ(withEmacs.size(), 4u);
    EXPECT_EQ(withEmacs[3].label, "Emacs");
    EXPECT_EQ(withEmacs[3].key, "HKEY_CLASSES_ROOT\\*\\shell\\Emacs\\command");
    EXPECT_EQ(withEmacs[3].newValue,
              "\"C:\\Program Files\\emacs-29\\bin\\runemacs.exe\" \"%1\"");
}

TEST_F(RegistryWindowTest, AFreshMachine)
{
    QWidget *w = open();
    EXPECT_EQ(w->objectName(), ".reg");
    EXPECT_EQ(w->windowTitle(), "Register Kelvo");
    EXPECT_EQ(w->findChildren<QGroupBox *>().size(), 3); // no Emacs frame for another editor
    for (const char *label : {"Diff", "Diff Conflict", "Directory Diff"}) {
        SCOPED_TRACE(label);
        QGroupBox *f = frame(w, label);
        ASSERT_NE(f, nullptr);
        // An absent value is shown as empty text. Delete has nothing to act on and is disabled,
        // while Change can write.
        EXPECT_EQ(value(f, "oldValue"), "");
        EXPECT_FALSE(button(f, "delete")->isEnabled());
        EXPECT_TRUE(button(f, "change")->isEnabled());
    }
}

TEST_F(RegistryWindowTest, ChangeWritesAndDeleteRemoves)
{
    QWidget *w = open();
    QGroupBox *diff = frame(w, "Diff");
    button(diff, "change")->click();
    // A successful write disables the button, as the registry now holds the new value.
    EXPECT_FALSE(button(diff, "change")->isEnabled());
    const std::string key = "HKEY_CLASSES_ROOT\\*\\shell\\Diff\\command";
    EXPECT_EQ(store->defaultValue(key), kCommand + " -browse \"%1\"");
    EXPECT_EQ(value(diff, "oldValue"), ""); // not refreshed

    // Opened again: the value is there, so "Change" starts disabled and "Delete" enabled.
    w = open();
    settle();
    diff = frame(w, "Diff");
    EXPECT_EQ(value(diff, "oldValue").toStdString(), kCommand + " -browse \"%1\"");
    EXPECT_FALSE(button(diff, "change")->isEnabled());
    EXPECT_TRUE(button(diff, "delete")->isEnabled());
    // Writing one entry must not affect the state of the others.
    EXPECT_TRUE(button(frame(w, "Diff Conflict"), "change")->isEnabled());
    button(diff, "delete")->click();
    EXPECT_FALSE(button(diff, "delete")->isEnabled());
    // Deleting has to leave no value at all; an empty string would be a different result.
    EXPECT_EQ(store->defaultValue(key), std::nullopt);
    // The window was opened twice, so this also shows that the second one replaced the first.
    EXPECT_EQ(kelvo::test::windowsNamed(".reg"), 1);
}

TEST_F(RegistryWindowTest, EmacsFrameForEmacsAsEditor)
{
    QWidget *w = open("C:/Program Files/emacs-29/bin/runemacs.exe");
    QGroupBox *emacs = frame(w, "Emacs");
    ASSERT_NE(emacs, nullptr);
    EXPECT_EQ(value(emacs, "newValue"),
              "\"C:\\Program Files\\emacs-29\\bin\\runemacs.exe\" \"%1\"");
}

TEST_F(RegistryWindowTest, AFailingWriteIsReportedAndTheButtonStays)
{
    // A directory where the store's file should be: nothing can be written there.
    store = std::make_shared<FileRegistryStore>(dir.mkdir("not-a-file"));
    // The store was swapped before this call because the window is given its store when it is
    // made.
    QWidget *w = open();
    QGroupBox *diff = frame(w, "Diff");
    button(diff, "change")->click();
    // The recorded calls are indexed next, so exactly one must be present. Reporting in a dialog
    // also means the exception does not leave the click.
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, "Kelvo Error");
    // The button stays enabled so that the write can be tried again; compare the successful case,
    // where it is disabled.
    EXPECT_TRUE(button(diff, "change")->isEnabled());
}

TEST(FileRegistryStore, KeepsValuesAcrossInstances)
{
    kelvo::test::TempDir dir("kelvo-registry");
    const std::string path = dir.file("reg.json");
    FileRegistryStore a(path);
    EXPECT_EQ(a.defaultValue("K\\x"), std::nullopt);
    a.setDefaultValue("K\\x", "\"quoted\" %1");
    a.setDefaultValue("K\\y", "y");
    // Both instances use the same path, and the second must read back quotes, backslashes and
    // percent signs exactly as written.
    FileRegistryStore b(path);
    EXPECT_EQ(b.defaultValue("K\\x"), "\"quoted\" %1");
    b.deleteKey("K\\x");
    // The first instance sees a deletion made through the second, so a store may not answer from
    // values it read earlier. The next line shows that deleting one key keeps the rest.
    EXPECT_EQ(a.defaultValue("K\\x"), std::nullopt);
    EXPECT_EQ(a.defaultValue("K\\y"), "y");
    // A damaged file is refused, not overwritten.
    kelvo::test::TempDir other("kelvo-registry");
    const std::string damaged = other.write("bad.json", "{not json");
    FileRegistryStore c(damaged);
    // The file must be read and found damaged before anything is written, or its content would be
    // lost along with the exception.
    EXPECT_THROW(c.setDefaultValue("K", "v"), RegistryError);
    EXPECT_EQ(kelvo::test::readWholeFile(damaged), "{not json");
}

} // namespace

// Colour names, the window registry, the dialogs interface and flushDisplay.

#include "common/guiapp.h"

#include "toolkit/colors.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/windowregistry.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

using namespace kelvo::toolkit;
using kelvo::test::GuiTest;

namespace {

// Checks four small toolkit services: turning colour names into QColor values, registering windows
// under names such as ".diff0", the dialogs interface with its fake and its real message boxes,
// and repainting on demand. The colour table needs no fixture, while the other tests run on
// GuiTest. Registry and dialogs are reached through instance(), so state outlives a single call:
// the registry test removes its names again, and a FakeDialogs stands in just for its own
// lifetime.
TEST(ResolveColor, TkNamesAndHexForms)
{
    struct Case
    {
        const char *name;
        const char *expected; // "" = not a colour
    };
    // Plain "green" is the Tk value #00ff00, where Qt's own name table gives #008000. Gray levels
    // are percentages: 94 of 100 is 239.7 of 255, hence f0. Long hex forms keep the top two digits
    // of each component, so fff, eee, ddd becomes ff, ee, dd.
    const Case cases[] = {
        {"red", "#ff0000"},          {"blue", "#0000ff"},
        {"darkgreen", "#006400"},    {"DarkGreen", "#006400"},
        {"dark green", "#006400"},   {"green", "#00ff00"},
        {"gray94", "#f0f0f0"},       {"grey50", "#7f7f7f"},
        {"LightGoldenrod1", "#ffec8b"}, {"  white  ", "#ffffff"},
        {"#ffe0e0", "#ffe0e0"},      {"#f00", "#ff0000"},
        {"#A0FFA0", "#a0ffa0"},      {"#fffeeeddd", "#ffeedd"},
        {"#ffffeeeedddd", "#ffeedd"}, {"", ""},
        {"notacolor", ""},           {"#ggg", ""},
        {"#ffff", ""},               {"#", ""},
        {"grün", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto color = resolveColor(QString::fromUtf8(c.name));
        if (*c.expected == 0) {
            EXPECT_FALSE(color.has_value());
        } else {
            // Fatal, because the next line dereferences the optional. QColor::name() writes
            // lower-case #rrggbb, so the table's expected values are in lower case even where the
            // input is not.
            ASSERT_TRUE(color.has_value());
            EXPECT_EQ(color->name().toStdString(), c.expected);
        }
    }
}

class RegistryTest : public GuiTest
{
};

// Names come from the lowest free number, and a name counts as free as soon as it is removed or
// its widget is destroyed.
TEST_F(RegistryTest, FirstFreeNameIsReusedAtOnce)
{
    WindowRegistry &reg = WindowRegistry::instance();
    auto w0 = std::make_unique<QWidget>();
    auto w1 = std::make_unique<QWidget>();
    // Fatal, since the rest assumes that no earlier window still holds a name. Asking for a name
    // does not reserve it; only add() takes it, which is why the second call below yields .diff1.
    ASSERT_EQ(reg.nextDiffName(), QStringLiteral(".diff0"));
    reg.add(reg.nextDiffName(), w0.get());
    reg.add(reg.nextDiffName(), w1.get());
    EXPECT_EQ(w1->objectName(), QStringLiteral(".diff1"));
    EXPECT_EQ(reg.names(), (QStringList{QStringLiteral(".diff0"), QStringLiteral(".diff1")}));

    // Closing .diff0: the window object may live on until the event loop deletes it.
    w0->setAttribute(Qt::WA_DeleteOnClose);
    w0->show();
    // Unregistering comes before close(), as the widget may still exist afterwards and must not
    // keep its name occupied.
    EXPECT_TRUE(reg.remove(QStringLiteral(".diff0")));
    // WA_DeleteOnClose makes Qt delete the widget, so the unique_ptr has to give up ownership
    // first or it would be deleted twice.
    w0.release()->close();
    EXPECT_EQ(reg.nextDiffName(), QStringLiteral(".diff0"));

    // A window destroyed without unregistering frees its name too.
    w1.reset();
    EXPECT_FALSE(reg.contains(QStringLiteral(".diff1")));
    // Both names are free by now, and the lowest one is offered.
    EXPECT_EQ(reg.nextDiffName(), QStringLiteral(".diff0"));
    reg.remove(QStringLiteral(".diff1"));

    auto dir = std::make_unique<QWidget>();
    reg.add(QStringLiteral(".dirdiff"), dir.get());
    EXPECT_EQ(reg.find(QStringLiteral(".dirdiff")), dir.get());
    reg.remove(QStringLiteral(".dirdiff"));
    EXPECT_EQ(reg.count(), 0);
}

class DialogsTest : public GuiTest
{
};

// One queue serves all kinds of dialog in call order, and each call converts the next string to
// its own result type: "2" becomes the integer 2 and "#00ff00" a QColor.
TEST_F(DialogsTest, FakeAnswersFromItsQueueAndRecordsCalls)
{
    FakeDialogs fake;
    ASSERT_EQ(&Dialogs::instance(), &fake);
    QWidget parent;
    fake.answers << QStringLiteral("yes") << QStringLiteral("/tmp/left.txt")
                 << QStringLiteral("2") << QStringLiteral("#00ff00");
    Dialogs &d = Dialogs::instance();
    EXPECT_EQ(d.ask(&parent, Dialogs::Icon::Question, QStringLiteral("Overwrite file"),
                    QStringLiteral("Overwriting file main.c\nDo you want to create a backup copy ?"),
                    Dialogs::Buttons::YesNoCancel),
              QStringLiteral("yes"));
    EXPECT_EQ(d.openFile(&parent, QStringLiteral("Select left file"), QStringLiteral("/tmp")),
              QStringLiteral("/tmp/left.txt"));
    EXPECT_EQ(d.choose(&parent, Dialogs::Icon::Question, QStringLiteral("Save merge file"),
                       QStringLiteral("Where?"),
                       {QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Browse..."),
                        QStringLiteral("Cancel")},
                       0, 3),
              2);
    EXPECT_EQ(d.chooseColor(&parent, QStringLiteral("Colour"), Qt::red), QColor(Qt::green));
    // An empty queue gives the escape answer and never blocks.
    EXPECT_EQ(d.ask(&parent, Dialogs::Icon::Error, QStringLiteral("Kelvo Error"),
                    QStringLiteral("x"), Dialogs::Buttons::YesNo),
              QStringLiteral("no"));
    EXPECT_EQ(d.saveFile(&parent, QStringLiteral("Save"), QStringLiteral("/tmp")), QString());
    // Counts the calls that found the queue empty: the last ask() and saveFile().
    EXPECT_EQ(fake.unanswered(), 2);

    // Four answered calls plus two unanswered ones. Fatal, because the lines below index into the
    // list.
    ASSERT_EQ(fake.calls.size(), 6u);
    EXPECT_EQ(fake.calls[0].kind, QStringLiteral("ask"));
    EXPECT_EQ(fake.calls[0].title, QStringLiteral("Overwrite file"));
    EXPECT_EQ(fake.calls[0].buttons,
              (QStringList{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("cancel")}));
    EXPECT_EQ(fake.calls[0].parent, &parent);
    // For a file dialog the recorded text is the start directory.
    EXPECT_EQ(fake.calls[1].text, QStringLiteral("/tmp"));
    EXPECT_EQ(fake.calls[2].buttons.size(), 4);
}

// The constructor installs the fake and the destructor puts back the instance that was there
// before, so the inner scope must end before the last comparison.
TEST_F(DialogsTest, FakeUninstallsItself)
{
    Dialogs *before = &Dialogs::instance();
    {
        FakeDialogs fake;
        EXPECT_EQ(&Dialogs::instance(), &fake);
    }
    EXPECT_EQ(&Dialogs::instance(), before);
}

// makeMessageBox returns the box without running it, so its properties can be read without
// blocking the test.
TEST_F(DialogsTest, MessageBoxesArePlainTextWithTheRightButtons)
{
    struct Case
    {
        Dialogs::Buttons buttons;
        QMessageBox::StandardButtons expected;
        QMessageBox::StandardButton escape;
    };
    // Escape picks the answer that commits to least: No, Cancel or Ignore, and Ok where it is the
    // sole button.
    const Case cases[] = {
        {Dialogs::Buttons::Ok, QMessageBox::Ok, QMessageBox::Ok},
        {Dialogs::Buttons::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
        {Dialogs::Buttons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Cancel},
        {Dialogs::Buttons::AbortRetryIgnore,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore},
    };
    for (const Case &c : cases) {
        // The text holds markup-like characters on purpose. With automatic format detection Qt
        // could render the tags and swallow parts of a file name.
        auto box = QtDialogs::makeMessageBox(nullptr, Dialogs::Icon::Error,
                                             QStringLiteral("File error"),
                                             QStringLiteral("Error in <b>/tmp/<x>.txt</b>"),
                                             c.buttons, {});
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("File error"));
        EXPECT_EQ(box->text(), QStringLiteral("Error in <b>/tmp/<x>.txt</b>"));
        EXPECT_EQ(box->standardButtons(), c.expected);
        EXPECT_EQ(box->escapeButton(), box->button(c.escape));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
    }
}

class CountingWidget : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

class DisplayTest : public GuiTest
{
};

// A flush must paint pending updates at once, yet leave other queued work alone, so that no
// callback runs in the middle of the caller.
TEST_F(DisplayTest, FlushRepaintsWithoutRunningTimers)
{
    CountingWidget w;
    w.resize(100, 100);
    w.show();
    // Lets the first paint after show() happen now, so that it cannot be mistaken for the one
    // flushDisplay causes.
    QCoreApplication::processEvents();
    bool fired = false;
    QTimer::singleShot(0, &w, [&fired] { fired = true; });
    const int before = w.paints;
    // update() just schedules a repaint; without the flush the counter would not move until events
    // are processed.
    w.update();
    flushDisplay(&w);
    EXPECT_GT(w.paints, before);
    EXPECT_FALSE(fired);
    // Shows that the timer was really pending, and had merely been held back during the flush.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fired);
}

} // namespace

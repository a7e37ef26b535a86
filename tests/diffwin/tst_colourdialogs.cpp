// The colour and font dialogs: what Test, Apply, Sel and Close do to the scratch values, the
// preferences and the open windows.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/colourdialogs.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/panefont.h"
#include "toolkit/textpane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::toolkit::FakeDialogs;
using kelvo::toolkit::TextPane;

namespace {

// Works on dialogs that exist once per process and are reached through colourDialog() and
// fontDialog(). Preferences outlive a test, so each set-up loads them again and installs the real
// providers in an emptied table.
class Dialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Providers &p = providers();
        p = {};
        install(p);
    }
    void TearDown() override
    {
        // The dialogs are closed before the windows they act on, and the pending deletions are
        // then delivered, so that the next test does not meet a dialog of this one.
        if (colourDialog())
            colourDialog()->close();
        if (fontDialog())
            fontDialog()->close();
        for (DiffWindow *w : diffWindows())
            w->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Types a value into a field of the colour dialog.
    static void type(ColourDialog *d, const std::string &key, const QString &value)
    {
        QLineEdit *e = d->entry(key);
        e->setText(value);
        // setText does not emit textEdited, which Qt keeps for typing by the user, so the signal
        // is sent by hand after the field holds the value.
        emit e->textEdited(value);
    }
    static QPushButton *button(QWidget *d, const char *name)
    {
        // Found by object name; an unknown name gives null, and the click that follows would
        // crash.
        return d->findChild<QPushButton *>(name);
    }
    kelvo::test::TempDir m_home;
};

} // namespace

// Test checks the typed value and shows it in the sample only. A bad name is replaced in the field
// by the applied value, here #ffe0e0, while the preference stays the same through all cases.
TEST_F(Dialogs, ColourNamesAreCheckedByTest)
{
    Pref().set("bgchange", "#ffe0e0");
    ColourDialog *d = makePrefWin();
    EXPECT_EQ(d->windowTitle(), "Kelvo Preferences");
    struct Case
    {
        const char *name;
        QString typed;
        QString kept; // in the field after Test
        std::optional<QColor> sample;
    };
    // The cases share one dialog and run in order. In the #rgb form each digit is doubled, so #0f0
    // is 0, 255, 0. An empty field means no background at all, hence nullopt and not some default
    // colour.
    const Case cases[] = {
        {"a word that names no colour", "notacolour", "#ffe0e0", QColor("#ffe0e0")},
        {"an X11 name Qt does not know", "LightGoldenrod1", "LightGoldenrod1", QColor(255, 236, 139)},
        {"a name with blanks", "dark green", "dark green", QColor(0, 100, 0)},
        {"#rgb", "#0f0", "#0f0", QColor(0, 255, 0)},
        {"empty: the pane's own colour", "", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        type(d, "bgchange", c.typed);
        button(d, "Test")->click();
        EXPECT_EQ(d->entry("bgchange")->text(), c.kept);
        EXPECT_EQ(d->sample("change")->tagStyle("change").background, c.sample);
        EXPECT_EQ(Pref().get("bgchange"), "#ffe0e0") << "Test applies nothing";
    }
}

// Three kinds of input go through one Apply: a valid name, an emptied field and a name that is no
// colour. The last must not keep the other two from being applied.
TEST_F(Dialogs, ApplyRecoloursEveryOpenWindow)
{
    DiffWindow *one = makeDiffWin();
    DiffWindow *two = makeDiffWin();
    ColourDialog *d = makePrefWin();
    type(d, "bgnew1", "gray94");
    type(d, "colorequal", "");
    type(d, "bgequal", "no such colour");
    Pref().set("fontsize", "10"); // meanwhile, elsewhere
    button(d, "Apply")->click();
    EXPECT_EQ(Pref().get("bgnew1"), "gray94");
    EXPECT_EQ(Pref().get("bgequal"), "") << "put back to the applied value";
    EXPECT_EQ(Pref().get("fontsize"), "10") << "only the dialog's own keys are written";
    for (DiffWindow *w : {one, two})
        for (TextPane *p : w->fourPanes()) {
            // gray94 is 94 percent of 255, which is 239.7 and rounds to 240.
            EXPECT_EQ(p->tagStyle("new1").background, QColor(240, 240, 240));
            EXPECT_FALSE(p->tagStyle("equal").foreground);
        }
    // Saved with the other preferences.
    EXPECT_NE(Pref().formatPreferencesFile().find("gray94"), std::string::npos);
}

TEST_F(Dialogs, CloseWithoutApplyChangesNothing)
{
    DiffWindow *w = makeDiffWin();
    // The whole style is kept, so a change to any of its parts would show, not just one to the
    // foreground.
    const auto before = w->widgets().wDiff1->tagStyle("change");
    ColourDialog *d = makePrefWin();
    type(d, "colorchange", "yellow");
    button(d, "Test")->click();
    button(d, "Close")->click();
    // The dialog is deleted later, so the deletion has to be delivered before its pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(colourDialog(), nullptr);
    EXPECT_EQ(Pref().get("colorchange"), "red");
    EXPECT_EQ(w->widgets().wDiff1->tagStyle("change"), before);
}

TEST_F(Dialogs, SelAsksTheColourChooser)
{
    ColourDialog *d = makePrefWin();
    FakeDialogs fake;
    // The empty second answer stands for a cancelled chooser, which must leave the field as the
    // first answer set it.
    fake.answers << "#123456" << "";
    d->findChild<QPushButton *>("sel_bgnew2")->click();
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, "chooseColor");
    EXPECT_EQ(fake.calls[0].parent, d);
    EXPECT_EQ(fake.calls[0].extra, "#e0e0ff") << "starts from the value";
    EXPECT_EQ(d->entry("bgnew2")->text(), "#123456");
    EXPECT_EQ(d->scratch("bgnew2"), "#123456");
    d->findChild<QPushButton *>("sel_bgnew2")->click(); // cancelled
    EXPECT_EQ(d->entry("bgnew2")->text(), "#123456");
}

TEST_F(Dialogs, OpeningAgainReplacesTheOpenDialog)
{
    ColourDialog *first = makePrefWin();
    // QPointer turns null when the object is destroyed, so the old dialog can be checked without
    // touching freed memory.
    QPointer<ColourDialog> guard(first);
    ColourDialog *second = makePrefWin();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(colourDialog(), second);
}

// A selection or a step changes the example text at once but the preferences only on Apply, which
// then reaches the panes of all open windows.
TEST_F(Dialogs, FontDialogAppliesToEveryWindow)
{
    DiffWindow *one = makeDiffWin();
    DiffWindow *two = makeDiffWin();
    FontDialog *d = makeFontWin(one);
    EXPECT_EQ(d->windowTitle(), "Select Font");
    EXPECT_EQ(d->example()->text(), "Example\n0Ooi1Il");
    // An empty list would make the index below -1 and the item null.
    ASSERT_GT(d->families()->count(), 0);
    const QString family = d->families()->item(d->families()->count() - 1)->text();
    d->families()->item(d->families()->count() - 1)->setSelected(true);
    d->size()->stepBy(2); // 8 -> 10
    EXPECT_EQ(d->example()->font().family(), family);
    EXPECT_EQ(d->example()->font().pointSize(), 10);
    EXPECT_EQ(Pref().get("fontsize"), "8") << "nothing applied yet";
    button(d, "Apply")->click();
    EXPECT_EQ(Pref().get("fontsize"), "10");
    EXPECT_EQ(Pref().get("fontfamily"), family.toStdString());
    for (DiffWindow *w : {one, two})
        for (TextPane *p : w->fourPanes()) {
            EXPECT_EQ(p->font().family(), family);
            EXPECT_EQ(p->font().pointSize(), 10);
        }
}

// A negative size counts pixels, so -14 is shown at 14 pixels and survives an Apply. One step
// turns it into a size in points: 2 is stored, not -14 + 1 = -13.
TEST_F(Dialogs, ASizeInPixelsStaysUntilStepped)
{
    Pref().set("fontsize", "-14");
    FontDialog *d = makeFontWin();
    EXPECT_EQ(d->example()->font().pixelSize(), 14);
    button(d, "Apply")->click();
    EXPECT_EQ(Pref().get("fontsize"), "-14");
    d->size()->stepBy(1);
    button(d, "Apply")->click();
    EXPECT_EQ(Pref().get("fontsize"), "2");
}

TEST_F(Dialogs, FixedFamiliesAndTheFontCache)
{
    FontDialog *d = makeFontWin();
    // The counter covers the whole process and earlier tests may have raised it, so only its later
    // change is compared exactly.
    const int builds = fontCacheBuilds();
    EXPECT_GE(builds, 1);
    ASSERT_TRUE(d->fixed()->isChecked());
    const QStringList fixed = d->shownFamilies();
    d->fixed()->setChecked(false);
    const QStringList all = d->shownFamilies();
    EXPECT_GE(all.size(), fixed.size());
    for (const QString &f : fixed)
        EXPECT_TRUE(all.contains(f)) << f.toStdString();
    // The current family stays selected when it is in the list.
    Pref().set("fontfamily", fixed.isEmpty() ? all.front().toUpper().toStdString()
                                             : fixed.front().toUpper().toStdString());
    // The stored name is in upper case while the list has its own spelling, so the match must
    // ignore case. Without fixed-width fonts the full list supplies the name.
    d->UpdateFontBox();
    ASSERT_EQ(d->families()->selectedItems().size(), 1);
    EXPECT_EQ(d->families()->selectedItems().front()->text().toUpper().toStdString(),
              Pref().get("fontfamily"));
    // The second dialog of the process finds the cache made and "Fixed" as it was left.
    makeFontWin();
    EXPECT_EQ(fontCacheBuilds(), builds);
    EXPECT_FALSE(fontDialog()->fixed()->isChecked());
    // The tick outlives the dialog, so it is set again for whatever opens one next.
    fontDialog()->fixed()->setChecked(true);
}

TEST_F(Dialogs, DictionaryOrder)
{
    QStringList names = {"b", "A10", "a2", "B", "a", "A2", "x9y", "x10y"};
    // Case is ignored at first and digits compare as numbers, so a2 comes before A10 and x9y
    // before x10y. Case only breaks ties, upper case first: A2, a2.
    std::sort(names.begin(), names.end(), dictionaryLess);
    EXPECT_EQ(names, (QStringList{"a", "A2", "a2", "A10", "B", "b", "x9y", "x10y"}));
}

TEST_F(Dialogs, TheOptionsMenuOpensThem)
{
    DiffWindow *w = makeDiffWin();
    // An empty hook must stop the test here, since the lines below call both.
    ASSERT_TRUE(providers().settings.chooseColours && providers().settings.chooseFont);
    providers().settings.chooseColours(*w);
    EXPECT_NE(colourDialog(), nullptr);
    providers().settings.chooseFont(*w);
    EXPECT_NE(fontDialog(), nullptr);
}

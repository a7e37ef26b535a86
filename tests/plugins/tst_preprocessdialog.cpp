// The preprocessing rules' dialogs: the list of rule sets and the rule editor with its live
// example.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/preprocessdialog.h"
#include "startup/preferences.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::test::TempDir;

namespace {

// The rule editor is expected to show this text in its first example field, and the tests compare
// it character for character. The expected strings in the tests below are edited copies of it, so
// a change here has to be carried through to them.
constexpr const char *kExample = "An example TextString FOR_REGSUB /* Comment */";

// Each test gets a fresh diff window and a preferences file path inside its own temporary
// directory. The tests reach widgets by object name, where a row's widgets carry its position
// counted from 1, such as name1 or up2.
class PreprocessDialogs : public kelvo::test::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        std::ostringstream err;
        // No test writes this file. Tests that never set preprocessn count on set-up leaving it
        // without rule sets.
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        m_w = makeDiffWin();
    }
    void TearDown() override { m_w->dispose(); }
    template<typename T>
    static T *child(QWidget *parent, const QString &name)
    {
        // findChild also searches nested widgets, so the tests need not know how a dialog groups
        // its rows.
        T *w = parent->findChild<T *>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    static std::string label(QWidget *d, const char *name)
    {
        return child<QLabel>(d, QString::fromLatin1(name))->text().toStdString();
    }
    TempDir m_home;
    DiffWindow *m_w = nullptr;
};

} // namespace

// Pins the rule semantics without a window: rules run in order, each for the sides it is switched
// on for, and a rule that does not compile replaces the whole result with an error.
TEST(ApplyRegsubRows, RulesInOrderPerSide)
{
    struct Case
    {
        const char *name;
        std::vector<RegsubRow> rows;
        const char *text;
        bool leftSide;
        bool ok;
        const char *result;
    };
    // In the first case the pattern spans the whole line, so putting group 1 in its place leaves
    // only "Apa12". The underscore is outside [A-Z], so FOR and REGSUB are two matches. With two
    // chained rules "ab" becomes "bb" and then "cc". In the last case the first rule would give
    // "fine", yet only the error comes back, and it starts with 2, the place of the bad rule.
    const Case cases[] = {
        {"a word that starts with a prefix, with its group",
         {{"^.*?\\m(Apa\\w+).*$", "\\1"}}, "has Apa12 in it", true, true, "Apa12"},
        {"no such word: unchanged", {{"^.*?\\m(Apa\\w+).*$", "\\1"}}, kExample, true, true,
         kExample},
        {"anchors", {{"^An", "A"}, {"\\*/$", "*|"}}, kExample, true, true,
         "A example TextString FOR_REGSUB /* Comment *|"},
        {"every match, & for the match", {{"[A-Z]{3,}", "<&>"}}, kExample, false, true,
         "An example TextString <FOR>_<REGSUB> /* Comment */"},
        {"each rule on the result of the last", {{"a", "b"}, {"b", "c"}}, "ab", true, true,
         "cc"},
        {"a rule for the other side only", {{"e", "E", false, true}}, "eve", true, true, "eve"},
        {"an empty expression is no rule", {{"", "x"}}, "abc", true, true, "abc"},
        {"an unbalanced parenthesis", {{"ok", "fine"}, {"(ab", "x"}}, "ok", true, false,
         "2 ERROR: couldn't compile regular expression pattern: parentheses () not balanced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RegsubOutcome r = applyRegsubRows(c.rows, c.text, c.leftSide);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.result);
    }
}

TEST_F(PreprocessDialogs, RowsAreEditedMovedAddedAndApplied)
{
    // The preference is a flat list of set names, each followed by its settings. Inside preprocess
    // the rules come in threes: expression, substitution and side, where {} stands for both sides.
    Pref().set("preprocessn", "one {preprocess {a b {}} active 0 save 1} "
                              "two {preprocess {c d left} active 1 save 0}");
    QDialog *d = EditPrefPreprocess(*m_w);
    EXPECT_EQ(d->objectName(), m_w->name() + ".prefpreprocess");
    EXPECT_EQ(d->windowTitle(), "Preferences: Preprocess");
    EXPECT_EQ(child<QLineEdit>(d, "name1")->text(), "one");
    EXPECT_TRUE(child<QCheckBox>(d, "save1")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(d, "active2")->isChecked());
    child<QToolButton>(d, "up1")->click(); // nothing above the first row
    // Widget names follow the position and not the set, so after the move name1 holds "two".
    child<QToolButton>(d, "up2")->click();
    EXPECT_EQ(child<QLineEdit>(d, "name1")->text(), "two");
    child<QPushButton>(d, "add")->click();
    child<QLineEdit>(d, "name3")->setText("new");
    child<QCheckBox>(d, "active3")->setChecked(true);
    // Nothing changes before Apply or Ok.
    EXPECT_EQ(Pref().get("preprocessn").rfind("one ", 0), 0u);
    child<QPushButton>(d, "apply")->click();
    // Apply writes the rows in the order shown. A set that never had rules is kept with an empty
    // rule list, and the {} side of set "one" survives the round trip.
    EXPECT_EQ(Pref().get("preprocessn"), "two {preprocess {c d left} active 1 save 0} "
                                         "one {preprocess {a b {}} active 0 save 1} "
                                         "new {preprocess {} active 1 save 0}");
    // This change comes after Apply, so Cancel must drop it while the applied state stays.
    child<QCheckBox>(d, "active1")->setChecked(false);
    child<QPushButton>(d, "cancel")->click();
    EXPECT_EQ(Pref().get("preprocessn").rfind("two {preprocess {c d left} active 1", 0), 0u);
}

TEST_F(PreprocessDialogs, WithoutSetsOneEmptyRowIsShown)
{
    QDialog *d = EditPrefPreprocess(*m_w);
    EXPECT_TRUE(child<QLineEdit>(d, "name1")->text().isEmpty());
    EXPECT_EQ(d->findChild<QLineEdit *>("name2"), nullptr);
    // The untouched empty row is stored too, as a set whose name is the empty list element.
    child<QPushButton>(d, "ok")->click();
    EXPECT_EQ(Pref().get("preprocessn"), "{} {preprocess {} active 0 save 0}");
}

TEST_F(PreprocessDialogs, TheRuleEditorShowsItsRulesAtWork)
{
    Pref().set("preprocessn", "s {preprocess {x y right} active 0 save 0}");
    QDialog *d = EditPrefPreprocess(*m_w);
    child<QPushButton>(d, "edit1")->click();
    // The rule editor is a child of the preprocess dialog, and its object name extends that
    // dialog's name.
    auto *e = d->findChild<QDialog *>(d->objectName() + ".prefregsub");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->windowTitle(), "Preferences: Preprocess item");
    EXPECT_EQ(child<QLineEdit>(e, "regexp1")->text(), "x");
    EXPECT_FALSE(child<QCheckBox>(e, "left1")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(e, "right1")->isChecked());
    EXPECT_EQ(child<QLineEdit>(e, "example1")->text(), kExample);

    child<QLineEdit>(e, "regexp1")->setText("^.*?\\m(Apa\\w+).*$");
    child<QLineEdit>(e, "subst1")->setText("\\1");
    // The results follow the typing without Apply. The example has no word that starts with Apa,
    // so the rule leaves it as it is.
    EXPECT_EQ(label(e, "result1right"), kExample);
    child<QLineEdit>(e, "example2")->setText("with Apa12 inside");
    // Only Right is on: the left results are the examples.
    EXPECT_EQ(label(e, "result2right"), "Apa12");
    EXPECT_EQ(label(e, "result2left"), "with Apa12 inside");

    child<QPushButton>(e, "add")->click();
    // A new rule starts with both sides on, so its unbalanced parenthesis shows up in the left
    // result too, although rule 1 is for the right side only.
    child<QLineEdit>(e, "regexp2")->setText("Apa(");
    EXPECT_EQ(label(e, "result1left"),
              "2 ERROR: couldn't compile regular expression pattern: parentheses () not balanced");
    // While a rule that takes part does not compile, the rules can be neither stored nor applied.
    EXPECT_FALSE(child<QPushButton>(e, "ok")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(e, "apply")->isEnabled());
    child<QCheckBox>(e, "left2")->setChecked(false);
    child<QCheckBox>(e, "right2")->setChecked(false);
    // A rule for neither side takes no part.
    EXPECT_TRUE(child<QPushButton>(e, "ok")->isEnabled());

    // Ok stores the rules in the dialog's row and switches it on; the preference waits for
    // the preprocess dialog.
    child<QPushButton>(e, "ok")->click();
    EXPECT_TRUE(child<QCheckBox>(d, "active1")->isChecked());
    EXPECT_EQ(Pref().get("preprocessn"), "s {preprocess {x y right} active 0 save 0}");
    child<QPushButton>(d, "ok")->click();
    // Rule 2 was on for neither side and is not stored. The braces keep the backslashes and the
    // dollar sign of the expression literal in the list.
    EXPECT_EQ(Pref().get("preprocessn"),
              "s {preprocess {{^.*?\\m(Apa\\w+).*$} {\\1} right} active 1 save 0}");
}

TEST_F(PreprocessDialogs, ApplyInTheRuleEditorAppliesTheSets)
{
    QDialog *d = EditPrefPreprocess(*m_w);
    QDialog *e = EditPrefRegsub(d, 1);
    ASSERT_TRUE(e);
    // The dialog shows a single row, so there is no second set to edit.
    EXPECT_EQ(EditPrefRegsub(d, 2), nullptr);
    // A set without rules starts with one row, both sides on.
    EXPECT_TRUE(child<QCheckBox>(e, "left1")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(e, "right1")->isChecked());
    child<QLineEdit>(e, "regexp1")->setText("Comment");
    child<QLineEdit>(e, "subst1")->setText("Remark");
    EXPECT_EQ(label(e, "result1left"), "An example TextString FOR_REGSUB /* Remark */");
    child<QPushButton>(e, "apply")->click();
    // Unlike Ok in the rule editor, Apply writes the preference at once. It also switches the set
    // on, and both sides on is stored as {}.
    EXPECT_EQ(Pref().get("preprocessn"), "{} {preprocess {Comment Remark {}} active 1 save 0}");
    // The examples belong to the window and come back with the next editor.
    child<QLineEdit>(e, "example1")->setText("my own");
    child<QPushButton>(e, "cancel")->click();
    // The closed editor's pointer is replaced here; the check below must look at the new editor's
    // own field.
    e = EditPrefRegsub(d, 1);
    EXPECT_EQ(child<QLineEdit>(e, "example1")->text(), "my own");
}

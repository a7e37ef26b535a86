// Text search: matching over a pane's lines, incremental search driven by keys, and the Find
// dialog with its repeats.

#include "auxfixture.h"

#include "auxiliary/textsearch.h"
#include "diffwin/diffwindow.h"
#include "toolkit/textpane.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kelvo::auxiliary;
using kelvo::toolkit::TextPane;

namespace {

// Lines count from 1 and columns from 0, and the end column is exclusive: "Beta" in the first line
// of kText is "1.6-1.10".
std::string show(const std::optional<TextRange> &r)
{
    if (!r)
        return "none";
    return std::to_string(r->from.line) + "." + std::to_string(r->from.col) + "-" +
           std::to_string(r->to.line) + "." + std::to_string(r->to.col);
}

const char *const kText = "alpha Beta gamma\n"
                          "beta alphabet\n"
                          "a.b axb\n"
                          "Alpha\n";

TEST(FindText, MatchesOverLines)
{
    // The application object must exist before the first widget is constructed.
    kelvo::test::guiApplication();
    TextPane pane;
    pane.append(QString::fromLatin1(kText));
    struct Case
    {
        const char *name;
        const char *pattern;
        TextPos from;
        bool nocase, wholeWords, backwards, wrap;
        const char *expected;
    };
    // Forwards, a hit must start at or after the given position: the whole word "a.b" sought from
    // 3.1 is found at 3.0 only by wrapping. Backwards, it must start at or before it: "a" from
    // 2.12 gives column 9, the last in the line, and "gamma" from 1.5 wraps to 1.11, behind the
    // start.
    const Case cases[] = {
        {"exact case", "Beta", {1, 0}, false, false, false, true, "1.6-1.10"},
        {"exact case skips other cases", "beta", {1, 0}, false, false, false, true, "2.0-2.4"},
        {"ignoring case", "BETA", {1, 7}, true, false, false, true, "2.0-2.4"},
        {"a match at the start position counts", "gamma", {1, 11}, false, false, false, true,
         "1.11-1.16"},
        {"wraps around the end", "alpha", {4, 1}, false, false, false, true, "1.0-1.5"},
        {"without wrapping", "gamma", {2, 0}, false, false, false, false, "none"},
        {"a dot is literal", "a.b", {1, 0}, false, false, false, true, "3.0-3.3"},
        {"whole word", "a.b", {3, 1}, false, true, false, true, "3.0-3.3"},
        {"whole word skips a longer word", "alpha", {1, 1}, true, true, false, true, "4.0-4.5"},
        {"backwards: at or before", "alpha", {4, 0}, true, false, true, true, "4.0-4.5"},
        {"backwards: the last in a line", "a", {2, 12}, false, false, true, true, "2.9-2.10"},
        {"backwards wraps", "gamma", {1, 5}, false, false, true, true, "1.11-1.16"},
        {"no hit", "zeta", {1, 0}, true, false, false, true, "none"},
        {"empty string", "", {1, 0}, false, false, false, true, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FindOptions o;
        o.nocase = c.nocase;
        o.wholeWords = c.wholeWords;
        o.backwards = c.backwards;
        o.wrap = c.wrap;
        EXPECT_EQ(show(findText(pane, QString::fromLatin1(c.pattern), c.from, o)), c.expected);
    }
}

TEST(FindText, CaseRuleOfIncrementalSearch)
{
    // Characters without case, such as blanks and digits, do not count as capitals.
    EXPECT_TRUE(incrementalIgnoresCase("alpha beta 12"));
    EXPECT_FALSE(incrementalIgnoresCase("alPha"));
    // The capital is outside ASCII, so the check has to work on Unicode characters and not on the
    // range A to Z.
    EXPECT_FALSE(incrementalIgnoresCase(QString::fromUtf8("\xc3\x84rger"))); // Ärger
}

// A window with one searchable pane and a line entry to move the focus to.
class SearchTest : public kelvo::test::AuxTest
{
protected:
    // TextSearch is one shared object, so a search, dialog, string or option left by an earlier
    // test would carry over. Everything is reset before the new pane is registered.
    void SetUp() override
    {
        AuxTest::SetUp();
        TextSearch &s = TextSearch::instance();
        s.endIncremental();
        s.cancelDialog();
        s.setSearchString({});
        s.setMatchCase(false);
        s.setWholeWords(false);
        // The lambda holds this, so TearDown() has to replace it before the fixture is destroyed.
        s.bell = [this] { ++bells; };
        window = std::make_unique<QWidget>();
        auto *box = new QVBoxLayout(window.get());
        pane = new TextPane(window.get());
        pane->setHeightInLines(10);
        pane->setPolicy(TextPane::Policy::None);
        other = new QLineEdit(window.get());
        box->addWidget(pane);
        box->addWidget(other);
        SearchFlags flags;
        // Keeps the last status text reported for the pane; the tests expect "i" while an
        // incremental search runs and an empty text after it.
        flags.status = [this](const QString &t) { status = t; };
        s.enableSearch(pane, flags);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The dialog and the search are ended while the pane still exists, and the bell stops
    // referring to the fixture. Only then may the window go, and the base class cleans up last.
    void TearDown() override
    {
        TextSearch::instance().cancelDialog();
        TextSearch::instance().endIncremental();
        TextSearch::instance().bell = [] { QApplication::beep(); };
        window.reset();
        AuxTest::TearDown();
    }
    // Keys in a small notation: plain characters, "^x" for Control-x, "<BS>", "<Esc>",
    // "<Down>", "<F5>", separated by blanks ("<sp>" for a blank).
    void type(const std::string &keys)
    {
        // Splitting at blanks makes "^s alp" into Control-s followed by the keys a, l and p. A
        // blank in the notation is never typed, hence "<sp>". Keys are sent to the pane directly,
        // whichever widget has the focus.
        std::istringstream in(keys);
        std::string k;
        while (in >> k) {
            if (k == "<BS>")
                QTest::keyClick(pane, Qt::Key_Backspace);
            else if (k == "<Esc>")
                QTest::keyClick(pane, Qt::Key_Escape);
            else if (k == "<Down>")
                QTest::keyClick(pane, Qt::Key_Down);
            else if (k == "<F5>")
                QTest::keyClick(pane, Qt::Key_F5);
            else if (k == "<sp>")
                QTest::keyClick(pane, ' ');
            else if (k.size() == 2 && k[0] == '^')
                QTest::keyClick(pane, k[1], Qt::ControlModifier);
            else
                for (char c : k)
                    QTest::keyClick(pane, c);
        }
    }
    // Gives just the start and the text, as in "1.6 Beta", or "none" without a selection. The text
    // keeps the case found in the pane, which shows whether case was ignored.
    std::string selected() const
    {
        if (!pane->hasSelection())
            return "none";
        const TextRange r = pane->selection();
        return std::to_string(r.from.line) + "." + std::to_string(r.from.col) + " " +
               pane->selectedText().toStdString();
    }

    // The window owns pane and other as their Qt parent, so both pointers are invalid once it is
    // reset.
    std::unique_ptr<QWidget> window;
    TextPane *pane = nullptr;
    QLineEdit *other = nullptr;
    QString status;
    int bells = 0;
};

TEST_F(SearchTest, IncrementalKeys)
{
    struct Case
    {
        const char *name;
        const char *text;
        const char *keys;
        const char *selection; // "line.col text" of the match shown, or "none"
        int bells;
        bool running;
    };
    // Each key searches again with the longer string. For "aL", the "a" first finds "A" at 2.0;
    // the capital then makes the case count, nothing matches, the bell rings once and "A" stays
    // selected. For "abcd" the hits move from 1.0 over 1.3 to 1.7.
    const Case cases[] = {
        {"lower case finds any case", "x\nAlpha alpha\n", "^s alp", "2.0 Alp", 0, true},
        {"a capital letter makes the case count", "x\nAlpha\n", "^s aL", "2.0 A", 1, true},
        {"exact case skips other cases", "alpha Alpha\n", "^s Al", "1.6 Al", 0, true},
        {"a longer string can match where the shorter one did", "abc\n", "^s abc", "1.0 abc", 0,
         true},
        {"narrowing moves on", "ab abc abcd\n", "^s abcd", "1.7 abcd", 0, true},
        {"an unmatched character rings and keeps the match", "alpha\n", "^s alx", "1.0 al", 1,
         true},
        {"Control-s goes to the next match", "one\none\none\n", "^s one ^s", "2.0 one", 0, true},
        {"Control-s wraps around", "one\none\n", "^s one ^s ^s", "1.0 one", 0, true},
        {"Control-s alone repeats the last string", "one\none\n", "^s one <Esc> ^s ^s",
         "2.0 one", 0, true},
        {"BackSpace returns to the match of the shorter string", "ab abc\n", "^s abc <BS>",
         "1.0 ab", 0, true},
        {"BackSpace with nothing typed rings", "ab\n", "^s <BS>", "none", 1, true},
        {"Escape ends", "ab\n", "^s a <Esc>", "1.0 a", 0, false},
        {"Control-g ends", "ab\n", "^s a ^g", "1.0 a", 0, false},
        {"Control with another key is ignored", "ab\n", "^s a ^a b", "1.0 ab", 0, true},
        {"an arrow key rings and ends", "ab\n", "^s a <Down>", "1.0 a", 1, false},
        {"a function key rings and ends", "ab\n", "^s a <F5>", "1.0 a", 1, false},
        {"a blank is a character", "a b\n", "^s a <sp> b", "1.0 a b", 0, true},
        {"no hit at all", "abc\n", "^s z", "none", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases finish with the search still running, so it has to end before the text it
        // refers to is replaced.
        TextSearch::instance().endIncremental();
        pane->clear();
        pane->append(QString::fromLatin1(c.text));
        // The search starts at the cursor, so it is put back to the top after the text is
        // appended.
        pane->setCursorPos({1, 0});
        // Reset after the setup and just before typing, so only the case's own keys are counted.
        bells = 0;
        type(c.keys);
        EXPECT_EQ(selected(), c.selection);
        EXPECT_EQ(bells, c.bells);
        EXPECT_EQ(TextSearch::instance().incrementalPane() == pane, c.running);
        EXPECT_EQ(status, c.running ? "i" : "");
        // Keys typed during the search never reach the text.
        EXPECT_EQ(pane->text().toStdString() + "\n", std::string(c.text) + "\n");
    }
}

TEST_F(SearchTest, IncrementalMatchIsShownFiveLinesAhead)
{
    QString text;
    // The match lies far outside the pane's ten lines, so it can be visible only if the search
    // scrolls there.
    for (int i = 1; i <= 200; ++i)
        text += (i == 120 ? QStringLiteral("needle\n") : QStringLiteral("hay\n"));
    pane->append(text);
    pane->setCursorPos({1, 0});
    type("^s needle");
    // The cursor moves to the start of the match, not to its end.
    EXPECT_EQ(pane->cursorPos(), (TextPos{120, 0}));
    EXPECT_TRUE(pane->isVisible({120, 0}));
    // Five lines below the match must be in view as well: 120 + 5 = 125.
    EXPECT_TRUE(pane->isVisible({125, 0}));
}

TEST_F(SearchTest, LeavingThePaneEndsIncrementalSearch)
{
    pane->append(u"alpha\n");
    // The search ends when the pane loses the focus, so the pane must really have it first.
    // Sending keys alone would not need that.
    window->activateWindow();
    pane->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->hasFocus(); }));
    type("^s al");
    // Checked first, since a search that never started would let the last two expectations pass
    // for the wrong reason.
    ASSERT_EQ(TextSearch::instance().incrementalPane(), pane);
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    EXPECT_EQ(TextSearch::instance().incrementalPane(), nullptr);
    EXPECT_EQ(status, "");
}

// ---- the dialog --------------------------------------------------------------------------------

class DialogTest : public SearchTest
{
protected:
    // startDialog() returns while the dialog is open, so the test can go on to operate it although
    // it is modal.
    QDialog *open()
    {
        TextSearch::instance().startDialog(window.get());
        return TextSearch::instance().dialog();
    }
    // Sets both options on every call, so leaving out an argument switches the option off rather
    // than keeping its earlier state.
    void enter(QDialog *d, const QString &text, bool wholeWords = false, bool matchCase = false)
    {
        d->findChild<QLineEdit *>("entry")->setText(text);
        d->findChild<QCheckBox *>("wholeWords")->setChecked(wholeWords);
        d->findChild<QCheckBox *>("matchCase")->setChecked(matchCase);
    }
    void findNext(QDialog *d) { d->findChild<QPushButton *>("findNext")->click(); }
    // Counts matching messages among all the recorded ones. The record is not cleared within a
    // test, so the number adds up over its searches.
    int notFound() const
    {
        int n = 0;
        for (const auto &call : dialogs->calls)
            if (call.title == "Find" && call.text == "String not found!")
                ++n;
        return n;
    }
};

TEST_F(DialogTest, TheDialog)
{
    pane->append(QString::fromLatin1(kText));
    QDialog *d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), ".dialog_0");
    EXPECT_EQ(d->windowTitle(), "Find");
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    // As the default button it is also pressed by Return in the entry.
    EXPECT_TRUE(d->findChild<QPushButton *>("findNext")->isDefault());
    EXPECT_EQ(d->findChild<QCheckBox *>("wholeWords")->text(), "Match &whole words");
    EXPECT_EQ(d->findChild<QCheckBox *>("matchCase")->text(), "&Match upper/lower case");
}

TEST_F(DialogTest, WholeWordsFindsTheStringOnlyAsAWord)
{
    pane->append(QString::fromLatin1(kText));
    QDialog *d = open();
    enter(d, "a.b", true);
    findNext(d);
    EXPECT_EQ(selected(), "3.0 a.b");
    // The only match: the next repeat reports it was not found.
    findNext(d);
    EXPECT_EQ(notFound(), 1);
    EXPECT_EQ(selected(), "3.0 a.b");
}

TEST_F(DialogTest, RepeatsForwardAndBackward)
{
    pane->append(QString::fromLatin1(kText));
    QDialog *d = open();
    // Case is ignored and parts of words count, so the hits are 1.0, 2.5 inside "alphabet" and
    // 4.0; one step back from there is 2.5 again.
    enter(d, "alpha");
    findNext(d);
    EXPECT_EQ(selected(), "1.0 alpha");
    TextSearch::instance().findNext(window.get(), false);
    EXPECT_EQ(selected(), "2.5 alpha");
    TextSearch::instance().findNext(window.get(), false);
    EXPECT_EQ(selected(), "4.0 Alpha");
    TextSearch::instance().findNext(window.get(), true);
    EXPECT_EQ(selected(), "2.5 alpha");
    // Exact case: "Alpha" alone.
    enter(d, "Alpha", false, true);
    findNext(d);
    EXPECT_EQ(selected(), "4.0 Alpha");
    // With exact case there is a single hit. Wrapping leads back to the match already selected,
    // and that is reported as not found.
    findNext(d);
    EXPECT_EQ(notFound(), 1);
    // A failed search in the dialog gives a message, while the bell belongs to incremental search.
    EXPECT_EQ(bells, 0);
}

TEST_F(DialogTest, AMatchShownWithoutFocusIsMarked)
{
    pane->append(QString::fromLatin1(kText));
    QDialog *d = open();
    enter(d, "gamma");
    // Moves the focus away from the pane, since the tag is expected for a match shown in a pane
    // without focus.
    other->setFocus();
    findNext(d);
    ASSERT_FALSE(pane->hasFocus());
    const auto marked = pane->tagRanges("_searchSel");
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].from, (TextPos{1, 11}));
    // The last tag in the list has the highest priority, so other colouring can't hide the mark.
    EXPECT_EQ(pane->tagNames().last(), "_searchSel"); // above every other tag
    d->findChild<QPushButton *>("cancel")->click();
    EXPECT_EQ(TextSearch::instance().dialog(), nullptr);
    // The mark lasts only as long as the dialog; cancelling removes it.
    EXPECT_TRUE(pane->tagRanges("_searchSel").empty());
}

TEST_F(DialogTest, F3WithoutAStringDoesNothing)
{
    pane->append(QString::fromLatin1(kText));
    // SetUp() cleared the search string, so neither direction has anything to look for. There must
    // be no message either.
    QTest::keyClick(pane, Qt::Key_F3);
    QTest::keyClick(pane, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(selected(), "none");
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(DialogTest, KeysOfTheWindow)
{
    pane->append(QString::fromLatin1(kText));
    window->activateWindow();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_F, Qt::ControlModifier);
    QDialog *d = TextSearch::instance().dialog();
    ASSERT_NE(d, nullptr);
    enter(d, "beta");
    // The dialog is cancelled without a search, so the string has to be taken over on closing too
    // for F3 to find it.
    d->findChild<QPushButton *>("cancel")->click();
    // The string stays for the repeats.
    QTest::keyClick(pane, Qt::Key_F3);
    EXPECT_EQ(selected(), "1.6 Beta");
    QTest::keyClick(pane, Qt::Key_F3);
    EXPECT_EQ(selected(), "2.0 beta");
    QTest::keyClick(pane, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(selected(), "1.6 Beta");
}

TEST_F(DialogTest, ReappearsWhereItWasClosed)
{
    QDialog *d = open();
    // Only the position changes, so a dialog placed afresh at its default spot would fail the
    // comparison.
    const QRect moved(d->geometry().topLeft() + QPoint(40, 30), d->geometry().size());
    d->setGeometry(moved);
    d->reject();
    settle();
    QDialog *again = open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->geometry(), moved);
    // The first dialog is gone by now, so its name is free and the number does not go up.
    EXPECT_EQ(again->objectName(), ".dialog_0");
}

// ---- in a diff window ---------------------------------------------------------------------------

class DiffWindowSearchTest : public kelvo::test::AuxTest
{
};

TEST_F(DiffWindowSearchTest, PanesAreSearchable)
{
    kelvo::diffwin::DiffWindow *w = kelvo::diffwin::makeDiffWin();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QStringList labels;
    for (QAction *a : w->actions().search->actions())
        labels << a->text();
    // The shortcut is part of the label, after a tab, and the wording is compared exactly,
    // mnemonics included.
    EXPECT_EQ(labels, (QStringList{"&Find...\tCtrl+F", "Find &Next\tF3", "Find &Prev\tShift+F3"}));
    TextPane *right = w->widgets().wDiff2;
    right->append(u"one\ntwo\n");
    // Sent to the right pane directly, so this shows that the pane itself was registered for
    // searching and that its status goes to the window's label.
    QTest::keyClick(right, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w->widgets().isearchLabel->text(), "i");
    QTest::keyClicks(right, "tw");
    EXPECT_EQ(right->selectedText(), "tw");
    QTest::keyClick(right, Qt::Key_Escape);
    EXPECT_EQ(w->widgets().isearchLabel->text(), "");
    // This fixture lacks the cleanup of SearchTest, so the shared search object is left idle here
    // for the tests that follow.
    TextSearch::instance().endIncremental();
}

} // namespace

// Editing policies, the undo history and drops.

#include "common/guiapp.h"

#include <QMouseEvent>

#include "toolkit/textpane.h"

#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <functional>

using namespace kelvo::toolkit;
using kelvo::test::GuiTest;

namespace {

// Adds nothing to GuiTest. Each test builds its own TextPane, so text, policy and undo history
// never pass from one test to the next; the clipboard belongs to the whole process and does, which
// is why tests that paste set it first.
class EditingTest : public GuiTest
{
};

// Sends only the press, no release, straight to the pane. sendEvent() returns after the pane has
// handled it, so the result can be checked at once, and the pane needs neither focus nor a visible
// window. Qt::Key_Return is given the text "\r" by its callers, as a real key press carries it.
void key(TextPane &pane, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(&pane, &press);
}

// One row of the policy table. Positions count lines from 1 and columns from 0, so in "abc\ndef\n"
// the cursor {1, 1} stands between "a" and "b", and {2, 0} before "d".
struct PolicyCase
{
    const char *name;
    TextPane::Policy policy;
    TextPos cursor;
    // Runs after the policy and the cursor are set. An action that calls setSelection() replaces
    // the starting cursor of its row.
    std::function<void(TextPane &)> action;
    // The whole text of the pane, so that damage to the other line fails the row too.
    const char *expected;
};

// The rows show the rule of Policy::Line: a user edit may change what is in a line but neither add
// nor remove a line break. An edit that would do so is dropped whole, not trimmed to the part that
// fits. The rows for None and All mark the two ends: nothing gets through, or line breaks do as
// well.
TEST_F(EditingTest, PolicyDecidesWhatUserEditsGetThrough)
{
    using P = TextPane::Policy;
    const PolicyCase cases[] = {
        {"typing inside a line", P::Line, {1, 1}, [](TextPane &p) { QTest::keyClicks(&p, "xy"); },
         "axybc\ndef\n"},
        {"Return", P::Line, {1, 1}, [](TextPane &p) { key(p, Qt::Key_Return, {}, "\r"); },
         "abc\ndef\n"},
        {"Shift+Return", P::Line, {1, 1},
         [](TextPane &p) { key(p, Qt::Key_Return, Qt::ShiftModifier, "\r"); }, "abc\ndef\n"},
        {"keypad Enter", P::Line, {1, 1},
         [](TextPane &p) { key(p, Qt::Key_Enter, Qt::KeypadModifier, "\r"); }, "abc\ndef\n"},
        {"a line separator from an input method", P::Line, {1, 1},
         [](TextPane &p) {
             // U+2028 is Unicode's line separator. A commit string arrives without any key press,
             // so a check made only in the key handling would miss it.
             QInputMethodEvent e;
             e.setCommitString(QString(QChar(0x2028)));
             QCoreApplication::sendEvent(&p, &e);
         },
         "abc\ndef\n"},
        {"Backspace at a line start", P::Line, {2, 0},
         [](TextPane &p) { key(p, Qt::Key_Backspace); }, "abc\ndef\n"},
        {"Backspace inside a line", P::Line, {2, 1},
         [](TextPane &p) { key(p, Qt::Key_Backspace); }, "abc\nef\n"},
        {"Delete at a line end", P::Line, {1, 3}, [](TextPane &p) { key(p, Qt::Key_Delete); },
         "abc\ndef\n"},
        {"Ctrl+K at a line end", P::Line, {1, 3},
         [](TextPane &p) { key(p, Qt::Key_K, Qt::ControlModifier); }, "abc\ndef\n"},
        {"Ctrl+K inside a line", P::Line, {1, 1},
         [](TextPane &p) { key(p, Qt::Key_K, Qt::ControlModifier); }, "a\ndef\n"},
        {"Ctrl+Backspace over the start", P::Line, {2, 0},
         [](TextPane &p) { key(p, Qt::Key_Backspace, Qt::ControlModifier); }, "abc\ndef\n"},
        {"paste with a line feed", P::Line, {1, 1},
         [](TextPane &p) {
             // Not even the "1" before the line feed may arrive: the paste is refused as a whole.
             QGuiApplication::clipboard()->setText(QStringLiteral("1\n2"));
             key(p, Qt::Key_V, Qt::ControlModifier);
         },
         "abc\ndef\n"},
        {"paste within a line", P::Line, {1, 1},
         [](TextPane &p) {
             QGuiApplication::clipboard()->setText(QStringLiteral("12"));
             key(p, Qt::Key_V, Qt::ControlModifier);
         },
         "a12bc\ndef\n"},
        {"typing over a selection across lines inserts but deletes nothing", P::Line, {2, 1},
         [](TextPane &p) {
             // The selection covers "bc\nd", and deleting it would join the lines, so it stays.
             // The "x" still goes in at the cursor, which is the end of the selection at {2, 1}:
             // "def" becomes "dxef".
             p.setSelection({1, 1}, {2, 1});
             QTest::keyClicks(&p, "x");
         },
         "abc\ndxef\n"},
        {"typing over a selection inside a line replaces it", P::Line, {1, 0},
         [](TextPane &p) {
             p.setSelection({1, 0}, {1, 2});
             QTest::keyClicks(&p, "x");
         },
         "xc\ndef\n"},
        {"cut across lines", P::Line, {1, 0},
         [](TextPane &p) {
             // Covers the same "bc\nd" as above; a cut has nothing to insert, so the text stays as
             // it was.
             p.setSelection({1, 1}, {2, 1});
             key(p, Qt::Key_X, Qt::ControlModifier);
         },
         "abc\ndef\n"},
        {"nothing at all under none", P::None, {1, 1},
         [](TextPane &p) {
             QTest::keyClicks(&p, "xy");
             key(p, Qt::Key_Backspace);
             key(p, Qt::Key_Delete);
         },
         "abc\ndef\n"},
        {"Return under all", P::All, {1, 1}, [](TextPane &p) { key(p, Qt::Key_Return, {}, "\r"); },
         "a\nbc\ndef\n"},
        {"Delete at a line end under all", P::All, {1, 3},
         [](TextPane &p) { key(p, Qt::Key_Delete); }, "abcdef\n"},
    };
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(c.name);
        TextPane pane;
        // The text goes in before the cursor is placed, because a position such as {2, 1} exists
        // only once there is a second line.
        pane.append(u"abc\ndef\n");
        pane.setPolicy(c.policy);
        pane.setCursorPos(c.cursor);
        c.action(pane);
        EXPECT_EQ(pane.text().toStdString(), c.expected);
    }
}

// Both calls change the number of lines under the strictest policy. The insert turns "a\n" into
// "a\nb\n", then the removal from {1, 0} to {2, 0} takes "a" with its line feed and leaves "b\n".
TEST_F(EditingTest, ProgramEditsIgnoreThePolicy)
{
    TextPane pane;
    pane.setPolicy(TextPane::Policy::None);
    pane.append(u"a\n");
    pane.insert({1, 1}, u"\nb");
    pane.remove({1, 0}, {2, 0});
    EXPECT_EQ(pane.text(), QStringLiteral("b\n"));
}

TEST_F(EditingTest, LockedLinesTakeNoUserEdits)
{
    TextPane pane;
    pane.append(u"ab\n");
    pane.append(u"\n\n", {QStringLiteral("padding")});
    pane.append(u"cd\n");
    pane.setLockedLineTag(QStringLiteral("padding"));
    pane.setPolicy(TextPane::Policy::Line);
    const QString before = pane.text();
    for (int line : {2, 3}) {
        pane.setCursorPos({line, 0});
        QTest::keyClicks(&pane, "x");
        QGuiApplication::clipboard()->setText(QStringLiteral("y"));
        // Calls the slot directly instead of sending Ctrl+V, so the lock has to hold for callers
        // other than the key handling.
        pane.paste();
        key(pane, Qt::Key_Delete);
        key(pane, Qt::Key_Backspace);
    }
    EXPECT_EQ(pane.text(), before);
    pane.setCursorPos({4, 0});
    QTest::keyClicks(&pane, "x");
    EXPECT_EQ(pane.lineText(4), QStringLiteral("xcd")) << "a line after a locked one";
    pane.setPolicy(TextPane::Policy::All);
    pane.setCursorPos({2, 0});
    QTest::keyClicks(&pane, "z");
    EXPECT_EQ(pane.lineText(2), QStringLiteral("z")) << "only the policy Line locks";
}

// Typed text gets the tags that the characters before and after it have in common. "x" goes
// between "b" (change) and "c" (change, last) and gets change alone; "y" goes between "d" and the
// line feed, which carry both tags, and gets both.
TEST_F(EditingTest, TypedTextTakesTheTagsOfBothNeighbours)
{
    TextPane pane;
    pane.append(u"ab", {QStringLiteral("change")});
    pane.append(u"cd\n", {QStringLiteral("change"), QStringLiteral("last")});
    pane.setPolicy(TextPane::Policy::Line);
    pane.setCursorPos({1, 2});
    QTest::keyClicks(&pane, "x");
    // Column 5 is the end of the line now that "x" has made it "abxcd".
    pane.setCursorPos({1, 5});
    QTest::keyClicks(&pane, "y");
    EXPECT_EQ(pane.dump().toStdString(),
              "1: {change}abx{change last}cdy⏎{change last}\n");
}

// The removal leaves "oree\n" and the insert makes it "oXX\nYYree\n", which are two steps.
// Comparing dump() rather than text() checks that the tags of the removed text come back with it.
TEST_F(EditingTest, UndoRestoresTextAndTags)
{
    TextPane pane;
    pane.append(u"one\n", {QStringLiteral("equal")});
    pane.append(u"two\n", {QStringLiteral("change")});
    pane.append(u"three\n", {QStringLiteral("padding")});
    const QString before = pane.dump();
    // Enabled only after the appends, so these are not steps. That is why two undos empty the
    // history.
    pane.setUndoEnabled(true);
    pane.remove({1, 1}, {3, 2});
    pane.insert({1, 1}, u"XX\nYY", {QStringLiteral("new1")});
    ASSERT_NE(pane.dump(), before);
    pane.undo();
    pane.undo();
    EXPECT_EQ(pane.dump(), before);
    EXPECT_FALSE(pane.isUndoAvailable());
    pane.redo();
    pane.redo();
    EXPECT_EQ(pane.text(), QStringLiteral("oXX\nYYree\n"));
    EXPECT_FALSE(pane.isRedoAvailable());
}

// Both blocks are open at the same time, so the grouping has to be kept per pane. Three edits turn
// "a\nb\nc\n" into "\nB\nc\n", and a single undo() in each pane must take back all three.
TEST_F(EditingTest, UndoBlockIsOneStepInEachPane)
{
    TextPane left, right;
    for (TextPane *p : {&left, &right}) {
        p->append(u"a\nb\nc\n");
        p->setUndoEnabled(true);
    }
    left.beginUndoBlock();
    right.beginUndoBlock();
    for (TextPane *p : {&left, &right}) {
        p->remove({2, 0}, {3, 0});
        p->insert({2, 0}, u"B\n", {QStringLiteral("padding")});
        p->remove({1, 0}, {1, 1});
    }
    left.endUndoBlock();
    right.endUndoBlock();
    left.undo();
    right.undo();
    EXPECT_EQ(left.text(), QStringLiteral("a\nb\nc\n"));
    EXPECT_EQ(right.text(), QStringLiteral("a\nb\nc\n"));
    EXPECT_FALSE(left.isUndoAvailable());
    EXPECT_FALSE(right.isUndoAvailable());
}

TEST_F(EditingTest, TagLooksAndTagsAreNotUndoSteps)
{
    TextPane pane;
    pane.append(u"abc\n");
    pane.setUndoEnabled(true);
    pane.setTagBackground(QStringLiteral("hl0"), QColor(Qt::yellow));
    pane.tagAdd(QStringLiteral("hl0"), {1, 0}, {2, 0});
    pane.tagRemove(QStringLiteral("hl0"), {1, 0}, {1, 1});
    EXPECT_FALSE(pane.isUndoAvailable());
}

// Switching undo off drops the step recorded by the append, and switching it on again starts with
// an empty history. Older steps could not be kept: the insert made in between is not recorded, so
// their positions would no longer fit the text.
TEST_F(EditingTest, UndoOffForgetsAndRecordsNothing)
{
    TextPane pane;
    pane.setUndoEnabled(true);
    pane.append(u"abc\n");
    EXPECT_TRUE(pane.isUndoAvailable());
    pane.setUndoEnabled(false);
    EXPECT_FALSE(pane.isUndoAvailable());
    pane.insert({1, 0}, u"x");
    pane.setUndoEnabled(true);
    EXPECT_FALSE(pane.isUndoAvailable());
}

// Runs of the same kind of edit merge, and a change of kind starts a new step. The text goes
// "abc", "abcxyz", "abcx", "abcxq", "cxq": seven key edits that four undos take back. A redo
// likewise brings back a whole run, here "xyz".
TEST_F(EditingTest, TypingAndDeletingByKeysAreOneUndoStepEach)
{
    TextPane pane;
    pane.append(u"abc\n");
    pane.setPolicy(TextPane::Policy::Line);
    pane.setUndoEnabled(true);
    pane.setCursorPos({1, 3});
    QTest::keyClicks(&pane, "xyz");
    key(pane, Qt::Key_Backspace);
    key(pane, Qt::Key_Backspace);
    QTest::keyClicks(&pane, "q");
    pane.setCursorPos({1, 0});
    key(pane, Qt::Key_Delete);
    key(pane, Qt::Key_Delete);
    EXPECT_EQ(pane.text(), QStringLiteral("cxq\n"));
    key(pane, Qt::Key_Z, Qt::ControlModifier); // both Deletes
    EXPECT_EQ(pane.text(), QStringLiteral("abcxq\n"));
    key(pane, Qt::Key_Z, Qt::ControlModifier); // "q"
    EXPECT_EQ(pane.text(), QStringLiteral("abcx\n"));
    key(pane, Qt::Key_Z, Qt::ControlModifier); // both Backspaces
    EXPECT_EQ(pane.text(), QStringLiteral("abcxyz\n"));
    key(pane, Qt::Key_Z, Qt::ControlModifier); // "xyz"
    EXPECT_EQ(pane.text(), QStringLiteral("abc\n"));
    EXPECT_FALSE(pane.isUndoAvailable());
    key(pane, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pane.text(), QStringLiteral("abcxyz\n"));
}

// Plays the drag as Qt delivers it, with the enter event before the drop, and to the viewport,
// which is where a scroll area receives drags. The events do not own the mime data; it stays with
// the caller and must outlive this call.
void drop(TextPane &pane, QMimeData *mime)
{
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &enter);
    QDropEvent dropEvent(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &dropEvent);
}

TEST_F(EditingTest, OnlyFileListsAreDropped)
{
    TextPane pane;
    pane.append(u"abc\n");
    // The policy that lets every edit through, so the refusal of the dropped text cannot come from
    // the policy.
    pane.setPolicy(TextPane::Policy::All);
    pane.resize(200, 100);
    QSignalSpy spy(&pane, &TextPane::filesDropped);

    QMimeData text;
    text.setText(QStringLiteral("dropped text\n"));
    drop(pane, &text);
    EXPECT_EQ(pane.text(), QStringLiteral("abc\n"));
    EXPECT_EQ(spy.count(), 0);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.txt"))});
    pane.setPolicy(TextPane::Policy::None); // a read-only pane still takes file drops
    drop(pane, &files);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toStringList(),
              (QStringList{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/c.txt")}));
    EXPECT_EQ(pane.text(), QStringLiteral("abc\n"));
}

TEST_F(EditingTest, RightPressIsReportedAndMakesNoMenu)
{
    TextPane pane;
    pane.append(u"abc\ndef\n");
    pane.resize(200, 100);
    pane.show();
    QSignalSpy press(&pane, &TextPane::mousePressed);
    QSignalSpy release(&pane, &TextPane::mouseReleased);
    // One pixel into the first character and two below the top of the second line, which is {2,
    // 0}.
    const QPoint at(pane.padX() + 1, pane.lineHeight() + 2);
    QTest::mousePress(pane.viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(pane.viewport(), Qt::RightButton, Qt::NoModifier, at);
    ASSERT_EQ(press.count(), 1);
    EXPECT_EQ(press[0][0].value<TextPos>(), (TextPos{2, 0}));
    EXPECT_EQ(press[0][1].value<Qt::MouseButton>(), Qt::RightButton);
    EXPECT_EQ(release.count(), 1);
}

TEST_F(EditingTest, ConsumedPressLeavesTheSelectionAlone)
{
    TextPane pane;
    pane.append(u"abc\ndef\n");
    pane.resize(200, 100);
    pane.show();
    pane.setSelection({1, 0}, {1, 2});
    // The receiver lives in the same thread, so the slot runs while the pane is still handling the
    // press. This lets consumeMouseEvent() stop the press from clearing the selection.
    QObject::connect(&pane, &TextPane::mousePressed, &pane,
                     [&pane](TextPos, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
                         pane.consumeMouseEvent();
                     });
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_TRUE(pane.hasSelection());
}

} // namespace

namespace {

// Counts the key presses that reach a pane's parent (keys the pane leaves to its window).
class KeyCatcher : public QWidget
{
public:
    // Codes in order of arrival. Qt passes a key press on to the parent when the widget ignores
    // it, so a key listed here is one the pane did not use.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() != Qt::Key_Alt) // QTest presses the modifier key itself too
            keys << e->key();
    }
};

TEST_F(EditingTest, ReadOnlyPaneScrollsAndLeavesOtherKeysToTheWindow)
{
    KeyCatcher window;
    auto *pane = new TextPane(&window);
    for (int i = 0; i < 200; ++i)
        pane->append(u"line\n");
    pane->setFont(kelvo::test::fixedFont());
    // Room for ten lines plus the frame on both sides; with the horizontal bar switched off below,
    // nothing else takes height from them.
    pane->resize(200, 10 * pane->lineHeight() + 2 * pane->frameWidth());
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setPolicy(TextPane::Policy::None);
    window.show();
    const int page = pane->visibleLineCount();

    // The top line goes from 1 to 2, then down by a full page, then back up by one. These keys
    // scroll instead of moving a cursor, and none of them may reach the window.
    QTest::keyClick(pane, Qt::Key_Down);
    EXPECT_EQ(pane->topLine(), 2);
    QTest::keyClick(pane, Qt::Key_PageDown);
    EXPECT_EQ(pane->topLine(), 2 + page);
    QTest::keyClick(pane, Qt::Key_Up);
    EXPECT_EQ(pane->topLine(), 1 + page);
    EXPECT_TRUE(window.keys.isEmpty());

    for (int k : {int(Qt::Key_J), int(Qt::Key_Space), int(Qt::Key_Escape), int(Qt::Key_Home)})
        QTest::keyClick(pane, Qt::Key(k));
    QTest::keyClick(pane, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(window.keys, (QList<int>{Qt::Key_J, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Home,
                                       Qt::Key_N}));
    // "line\n" has five characters, so the size shows that J and Space, though printable, typed
    // nothing.
    EXPECT_EQ(pane->text().size(), 200 * 5);
}

TEST_F(EditingTest, MouseDragSelects)
{
    TextPane pane;
    pane.setFont(kelvo::test::fixedFont());
    pane.append(u"abcdef\nghijkl\n");
    pane.resize(300, 100);
    pane.show();
    const int cw = QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('a'));
    const int lh = pane.lineHeight();
    // With a fixed font, column n starts at padX() + n * cw. One pixel past that is still nearest
    // to the boundary before the character, so the position does not round to the next column.
    const QPoint from(pane.padX() + cw + 1, lh / 2);         // before "b"
    const QPoint to(pane.padX() + 3 * cw + 1, lh + lh / 2); // before "j"
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    // A move has no button of its own, so the button is NoButton and the held left one is given in
    // buttons(), which is how Qt reports a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), pane.viewport()->mapToGlobal(QPointF(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.viewport(), &move);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("bcdef\nghi"));
    EXPECT_TRUE(pane.isSelected({2, 0}));
    // The end of a selection is exclusive: {2, 3} is "j", the first character after "ghi".
    EXPECT_FALSE(pane.isSelected({2, 3}));

    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("abcdef"));
}

} // namespace

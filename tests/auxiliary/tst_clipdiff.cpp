// The clip diff window: cleaning pasted text, comparing the two areas in a new diff window, and
// the window's own lifetime.

#include "auxfixture.h"

#include "auxiliary/clipdiff.h"
#include "diffwin/diffwindow.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kelvo::auxiliary;
using kelvo::diffwin::DiffWindow;
using kelvo::toolkit::TextPane;

namespace {

// Checks the clean-up of pasted text directly, then drives the clip diff window as a user would,
// through its text areas, buttons and keys. Tests based on ClipTest open the window, fill its two
// areas and start a comparison, then inspect the diff window that results. Registrations and
// closings are read from the lists that the base fixture records. Its teardown disposes of the
// diff windows, which lets each test count them from zero.
TEST(ClipClean, LineEndsAndTrailingLines)
{
    struct Case
    {
        const char *name, *text, *expected;
    };
    // In the CR LF case, taking each character as a line end of its own would give "a\n\nb"
    // instead of "a\nb". The last line end goes as well, so the result does not end in a newline.
    const Case cases[] = {
        {"bare carriage returns", "a\rb\r", "a\nb"},
        {"CR LF is one line end", "a\r\nb\r\n", "a\nb"},
        {"trailing empty lines go", "a\n\n\n", "a"},
        {"inner empty lines stay", "a\n\nb", "a\n\nb"},
        {"nothing", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipClean(QString::fromLatin1(c.text)).toStdString(), c.expected);
    }
}

class ClipTest : public kelvo::test::AuxTest
{
protected:
    // Waits until the window is exposed, because the tests go on to use focus, keys and sizes.
    // EXPECT is used since ASSERT cannot return from a function that yields a value.
    ClipDiffWindow *open()
    {
        ClipDiffWindow *w = makeClipDiffWin();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    // Finds the button by object name, not by label. An unknown name gives null, which the callers
    // use without checking.
    static QPushButton *button(ClipDiffWindow *w, const char *name)
    {
        return w->findChild<QPushButton *>(name);
    }
    // The only diff window opened since the test began.
    static DiffWindow *diffWindow()
    {
        const auto all = kelvo::diffwin::diffWindows();
        // Several windows give null just as none does, so a comparison that opened one too many
        // fails the caller's null check.
        return all.size() == 1 ? all.front() : nullptr;
    }
};

TEST_F(ClipTest, PasteAndCompare)
{
    ClipDiffWindow *clip = open();
    EXPECT_EQ(clip->objectName(), ".clipdiff");
    EXPECT_EQ(clip->windowTitle(), "Clip Diff");
    // Checked before the comparison, while the clip window is the only one opened.
    EXPECT_EQ(registered, (std::vector<std::string>{".clipdiff"}));

    QGuiApplication::clipboard()->setText("one\r\ntwo\r\nthree\r\n\r\n");
    // Text already in the area shows that the paste button replaces it and does not add to it.
    clip->wClip1->append(u"old text");
    button(clip, "leftPaste")->click();
    // The area keeps the clipboard text as it came, CR LF included. Cleaning takes place on the
    // way to the diff, as the panes below show.
    EXPECT_EQ(clip->wClip1->text(), "one\r\ntwo\r\nthree\r\n\r\n");
    clip->wClip2->append(u"one\nTWO\nthree\nfour\n\n");
    button(clip, "diff")->click();

    DiffWindow *w = diffWindow();
    ASSERT_NE(w, nullptr);
    // The pasted CR LF line ends and the trailing empty lines are gone.
    EXPECT_EQ(w->widgets().wDiff1->dump(), "1: {equal}one⏎{equal}\n"
                                            "2: {change last}two⏎\n"
                                            "3: {equal}three⏎{equal}\n"
                                            "4: ⏎{padding}\n");
    EXPECT_EQ(w->widgets().wDiff2->dump(), "1: {equal}one⏎{equal}\n"
                                            "2: {change last}TWO⏎\n"
                                            "3: {equal}three⏎{equal}\n"
                                            "4: {new2}four⏎{new2}\n");
}

TEST_F(ClipTest, ShortTextsGetAShortWindow)
{
    ClipDiffWindow *clip = open();
    clip->wClip1->append(u"a\nb\nc\n");
    // The longer side decides the height: three lines on the left, four on the right.
    clip->wClip2->append(u"a\nB\nc\nd\n");
    button(clip, "diff")->click();
    DiffWindow *w = diffWindow();
    ASSERT_NE(w, nullptr);
    TextPane *text = w->widgets().wDiff1;
    // Four lines and one more: as tall as a pane of five lines.
    TextPane probe;
    // Font and frame both enter into the size hint, so the probe must share them before the
    // heights can be compared.
    probe.setFont(text->font());
    probe.setFrameShape(text->frameShape());
    probe.setHeightInLines(5);
    EXPECT_EQ(text->sizeHint().height(), probe.sizeHint().height());
    EXPECT_LT(w->height(), 20 * text->lineHeight());
}

TEST_F(ClipTest, LongTextsKeepTheUsualWindow)
{
    ClipDiffWindow *clip = open();
    QString lines;
    // Gives 40 lines on the left and, with "more", 41 on the right. The pane is then expected to
    // have the height set by the "lines" preference, not one fitted to the text.
    for (int i = 0; i < 40; ++i)
        lines += QString("line %1\n").arg(i);
    clip->wClip1->append(lines);
    clip->wClip2->append(lines + "more\n");
    button(clip, "diff")->click();
    DiffWindow *w = diffWindow();
    ASSERT_NE(w, nullptr);
    TextPane probe;
    probe.setFont(w->widgets().wDiff1->font());
    probe.setFrameShape(w->widgets().wDiff1->frameShape());
    probe.setHeightInLines(kelvo::startup::Pref().getInt("lines", 60));
    EXPECT_EQ(w->widgets().wDiff1->sizeHint().height(), probe.sizeHint().height());
}

// The second call must return the same window: its text survives, one window is visible, and no
// second registration is recorded.
TEST_F(ClipTest, SecondOpenKeepsTheWindowAndItsTexts)
{
    ClipDiffWindow *clip = open();
    clip->wClip1->append(u"kept");
    ClipDiffWindow *again = makeClipDiffWin();
    EXPECT_EQ(again, clip);
    EXPECT_EQ(again->wClip1->text(), "kept");
    EXPECT_EQ(kelvo::test::windowsNamed(".clipdiff"), 1);
    EXPECT_EQ(registered.size(), 1u);
}

TEST_F(ClipTest, ButtonsAndKeys)
{
    ClipDiffWindow *clip = open();
    // The "&" of the labels is shown, not a key.
    for (const char *name : {"leftPaste", "rightPaste"}) {
        SCOPED_TRACE(name);
        // Qt shows a doubled ampersand as a plain one and makes no shortcut of it, hence the empty
        // mnemonic. A single "&" would turn the P into an Alt key.
        EXPECT_TRUE(button(clip, name)->text().contains("Clear&&Paste"));
        EXPECT_TRUE(QKeySequence::mnemonic(button(clip, name)->text()).isEmpty());
    }
    // No capture of other programs' windows on this platform.
    for (QAbstractButton *b : clip->findChildren<QAbstractButton *>())
        EXPECT_FALSE(b->text().contains("Capture"));

    // hasFocus() is true only in the active window, so the focus checks below depend on this.
    clip->activateWindow();
    clip->wClip1->append(u"left");
    clip->wClip2->append(u"right");
    // Sent to the left area itself, whereas the Alt keys below go to the window and must work from
    // there.
    QTest::keyClick(clip->wClip1, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(clip->wClip2->hasFocus());
    QTest::keyClick(clip, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(clip->wClip1->text(), "");
    EXPECT_TRUE(clip->wClip1->hasFocus());
    QTest::keyClick(clip, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(clip->wClip2->text(), "");
    EXPECT_TRUE(clip->wClip2->hasFocus());
    // Both areas have just been emptied, so this also shows that comparing two empty texts still
    // opens a diff window.
    QTest::keyClick(clip, Qt::Key_D, Qt::AltModifier);
    EXPECT_NE(diffWindow(), nullptr);
}

TEST_F(ClipTest, ClosingUnregisters)
{
    ClipDiffWindow *clip = open();
    clip->close(); // the window manager's close button
    EXPECT_EQ(closed, (std::vector<std::string>{".clipdiff"}));
    EXPECT_FALSE(kelvo::toolkit::WindowRegistry::instance().contains(".clipdiff"));
    // Carries out the pending deletion, so the window opened next is not mistaken for the closed
    // one.
    settle();
    // A new one can be opened at once.
    ClipDiffWindow *fresh = open();
    EXPECT_EQ(fresh->wClip1->text(), "");
}

} // namespace

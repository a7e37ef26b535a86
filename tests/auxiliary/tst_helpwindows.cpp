// The documentation files and the windows that show them: every file reads with known tags
// only, the general help names only menu entries and toolbar fields the window has, and each
// window kind exists once.

#include "auxfixture.h"

#include "auxiliary/docpane.h"
#include "auxiliary/helpwindows.h"
#include "auxiliary/markup.h"
#include "archive/appfiles.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "engine/diff.h"
#include "toolkit/textpane.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelvo::auxiliary;
namespace fs = std::filesystem;

namespace {

// The names go to docFile() through readDoc(). The tag check below covers just the documents
// listed here, so a new one has to be added to be checked.
const char *const kDocFiles[] = {"kelvo.txt",    "tutorial.txt", "revision.txt",
                                 "editmode.txt", "plugins.txt",  "cmdline.txt"};

// A file that can't be read records a failure but does not stop the caller: value_or("") lets it
// continue with the markup of an empty text. The EXPECT message carries the name, so the failure
// can be placed without a trace.
ParsedMarkup readDoc(const std::string &name)
{
    const auto bytes = kelvo::archive::readFile(docFile(name));
    EXPECT_TRUE(bytes.has_value()) << name;
    return parseMarkup(QString::fromUtf8(bytes.value_or("").c_str()));
}

TEST(DocFiles, UseOnlyTheTagsOfTheDocumentationLook)
{
    for (const char *name : kDocFiles) {
        SCOPED_TRACE(name);
        const ParsedMarkup m = readDoc(name);
        EXPECT_FALSE(m.pieces.empty());
        // The parser lists a tag once however often it is opened, so an unknown tag gives one
        // failure per document, not one per use.
        for (const QString &tag : m.opened)
            EXPECT_TRUE(docTagNames().contains(tag)) << "unknown tag <" << tag.toStdString() << ">";
    }
}

// The lines of a document, each as its pieces.
std::vector<std::vector<MarkupPiece>> lines(const ParsedMarkup &m)
{
    // Starting with one empty line keeps out.back() valid for the first piece. A document without
    // pieces therefore gives one empty line, not none.
    std::vector<std::vector<MarkupPiece>> out(1);
    for (const MarkupPiece &p : m.pieces) {
        // A piece can run over several lines, and a line can hold several pieces. Part 0 continues
        // the current line; each later part opens a new one. A piece "a\nb" after "x" gives the
        // lines "x","a" and "b", and both parts keep the tags of the piece.
        const QStringList parts = p.text.split('\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                out.emplace_back();
            // Empty parts are dropped so that a blank line ends up with no pieces at all, which is
            // what namedEntries() takes as the end of a section.
            if (!parts[i].isEmpty())
                out.back().push_back({parts[i], p.tags});
        }
    }
    return out;
}

// The entries a section of the general help names: each line of the section names the entries
// in bold; a line that starts with a tab names entries of the cascade named last. A section
// begins with an underlined title and ends at an empty line.
std::vector<QStringList> namedEntries(const QString &section)
{
    // Each result is a path for menuEntry(): one label for an entry of the menu itself, two for an
    // entry of a cascade.
    std::vector<QStringList> out;
    bool inside = false;
    QString cascade;
    // lines() copies texts and tags into its result, so the parsed document may be destroyed
    // before the loop body runs.
    for (const auto &line : lines(readDoc("kelvo.txt"))) {
        if (line.empty()) {
            inside = false;
            continue;
        }
        // A title is a line of exactly one piece with "ul" as its sole tag; a line tagged both "b"
        // and "ul" does not count. The title of another section also sets inside to false, so a
        // missing blank line between sections does no harm.
        if (line.size() == 1 && line[0].tags == QStringList{"ul"}) {
            inside = line[0].text == section;
            continue;
        }
        if (!inside)
            continue;
        // The tab has to be looked for in the first piece, since it stands before the bold name
        // and so usually outside the bold text.
        const bool sub = line[0].text.startsWith('\t');
        for (const MarkupPiece &p : line) {
            if (!p.tags.contains("b"))
                continue;
            if (sub)
                out.push_back({cascade, p.text});
            else
                out.push_back({p.text});
        }
        // The update comes after the whole line is read. If a line names A and B in bold, the tab
        // lines below it belong to B, and a bold C there gives the path {B, C}.
        if (!sub && !out.empty())
            cascade = out.back().last();
    }
    return out;
}

// Reduces a label to the wording the help uses: the shortcut after the tab and the mnemonic marks
// go, so "Find &Next\tF3" becomes "Find Next".
QString plain(QString label)
{
    label = label.section('\t', 0, 0);
    return label.remove('&');
}

// Walks down one menu level per label and returns the action of the last one, or null as soon as a
// label is missing. The inner loop has no break, so of two entries with the same label the later
// one is taken. An empty path gives null.
QAction *menuEntry(QMenu *menu, const QStringList &path)
{
    QList<QAction *> level = menu->actions();
    QAction *found = nullptr;
    for (const QString &label : path) {
        found = nullptr;
        for (QAction *a : level)
            if (!a->isSeparator() && plain(a->text()) == label)
                found = a;
        if (!found)
            return nullptr;
        // The next label is looked up in the submenu of the entry just found, which is how a
        // two-part path reaches into a cascade.
        if (found->menu())
            level = found->menu()->actions();
    }
    return found;
}

class HelpTest : public kelvo::test::AuxTest
{
};

TEST_F(HelpTest, GeneralHelpNamesOnlyEntriesTheWindowHas)
{
    kelvo::startup::globals().debug = true; // the Debug menu too
    kelvo::diffwin::DiffWindow *w = kelvo::diffwin::makeDiffWin();
    int checked = 0;
    for (QAction *top : w->menuBar()->actions()) {
        const QString title = plain(top->text());
        SCOPED_TRACE(title.toStdString());
        // Section titles are built from the menu bar, so a menu "&File" is looked up as the
        // section "File menu".
        const auto entries = namedEntries(title + " menu");
        // Without this check a menu the help does not mention would pass unnoticed, because the
        // loop over its entries would have nothing to do.
        EXPECT_FALSE(entries.empty()) << "the help has no section on the menu";
        for (const QStringList &path : entries) {
            EXPECT_NE(menuEntry(top->menu(), path), nullptr)
                << "no entry " << path.join(" > ").toStdString();
            ++checked;
        }
    }
    // Guards the test itself: if the help's layout changed so that namedEntries() found hardly
    // anything, the checks above would pass with little compared.
    EXPECT_GT(checked, 50);

    QStringList fields;
    for (QLabel *l : w->widgets().toolbar->findChildren<QLabel *>())
        fields << l->text();
    for (QPushButton *b : w->widgets().toolbar->findChildren<QPushButton *>())
        fields << plain(b->text());
    const auto toolbar = namedEntries("Toolbar");
    // Equal counts together with the lookup below work in both directions: the lookup catches a
    // name the toolbar lacks, the count a field the help leaves out.
    EXPECT_EQ(toolbar.size(), size_t(fields.size()));
    for (const QStringList &path : toolbar)
        EXPECT_TRUE(fields.contains(path.last())) << path.last().toStdString();
}

TEST_F(HelpTest, GeneralHelpWindow)
{
    QWidget *w = makeHelpWin();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), ".he");
    EXPECT_EQ(w->windowTitle(), "Kelvo Help");
    auto *text = w->findChild<DocPane *>("text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // The dump numbers the lines, writes the tags of a piece in braces before it, "{}" where
    // untagged text resumes, and a tab as a visible \t.
    const QString dump = text->dump();
    EXPECT_TRUE(dump.startsWith("1: {b}Kelvo\n"));
    EXPECT_TRUE(dump.contains("{b}Redo Diff{} \\tCompares")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("{change example pre}The quick brown fox jumps"));
    // The example block keeps its lines whole.
    bool sawExample = false;
    // Walks the text blocks to find the example by its wording, so the test does not depend on the
    // block's number. sawExample makes a vanished example fail instead of skipping the check.
    for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith("Lines, Words:")) {
            sawExample = true;
            EXPECT_TRUE(b.blockFormat().nonBreakableLines());
        }
    EXPECT_TRUE(sawExample);
    // Return closes it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_Return);
    settle();
    EXPECT_EQ(kelvo::test::windowsNamed(".he"), 0);
}

TEST_F(HelpTest, MarkedUpTextInAWindow)
{
    kelvo::test::TempDir dir("kelvo-help");
    const std::string file =
        dir.write("t.txt", "<b><ul>Commands</ul></b>\n<bullet>\\u2022\\tone</bullet></x>\nend");
    DocPane pane;
    configureDocWin(&pane);
    ASSERT_TRUE(insertTaggedText(&pane, file));
    EXPECT_EQ(pane.dump(), "1: {b ul}Commands\n2: {bullet}\xe2\x80\xa2\\tone\n3: end\n");
    const QTextBlock bullet = pane.document()->findBlockByNumber(1);
    EXPECT_GT(bullet.blockFormat().leftMargin(), 0);
    // A hanging indent: the negative first-line indent cancels the margin, so with a margin of m
    // the bullet starts at 0 and wrapped lines start at m.
    EXPECT_EQ(bullet.blockFormat().textIndent(), -bullet.blockFormat().leftMargin());
    EXPECT_FALSE(insertTaggedText(&pane, dir.file("missing.txt")));
}

TEST_F(HelpTest, DocumentWindows)
{
    QWidget *w = makeDocWin("revision.txt");
    EXPECT_EQ(w->objectName(), ".doc");
    EXPECT_TRUE(w->findChild<DocPane *>("text")->toPlainText().startsWith("Revision Control"));
    // One window of the kind: opening another document replaces it.
    QWidget *again = makeDocWin("nosuch.txt");
    settle();
    EXPECT_EQ(kelvo::test::windowsNamed(".doc"), 1);
    // An unknown document still yields a window, with the error as its text, so the pane can be
    // read without a null check on the window.
    EXPECT_EQ(again->findChild<DocPane *>("text")->toPlainText(),
              "ERROR: Could not find doc file \"nosuch.txt\"");
}

TEST_F(HelpTest, AboutNamesTheRealComponents)
{
    const QStringList text = aboutText();
    // value(2) gives an empty string if the list is shorter, so a missing line shows as a failed
    // comparison and not as an access out of range.
    EXPECT_EQ(text.value(2).toStdString(), kelvo::archive::versionString());
    EXPECT_TRUE(text.contains(QString("Diff engine version: %1 (%2)")
                                  .arg(kelvo::engine::version(), kelvo::engine::implementation())));
    EXPECT_TRUE(text.contains(QString("Qt version: ") + qVersion()));
    // The patch level is left open, but the series must be 8.6; anchoring both ends rules out
    // extra text on the line.
    const QStringList tcl = text.filter(QRegularExpression("^Tcl version: 8\\.6\\.\\d+$"));
    EXPECT_EQ(tcl.size(), 1);
    QWidget *w = makeAboutWin();
    EXPECT_EQ(w->windowTitle(), "About Kelvo");
    auto *pane = w->findChild<kelvo::toolkit::TextPane *>("text");
    EXPECT_EQ(pane->text(), text.join('\n'));
}

TEST_F(HelpTest, TutorialWritesItsExamplesAndOpensTheirDirectories)
{
    std::vector<std::pair<std::string, std::string>> opened;
    // The opener is a global hook and has to be replaced before makeTutorialWin(), which calls it.
    // The lambda refers to the local vector, so the hook must not outlive this test.
    tutorialDirectoryOpener() = [&](const std::string &l, const std::string &r) {
        opened.emplace_back(l, r);
    };
    QWidget *w = makeTutorialWin();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Kelvo Tutorial");
    const std::string examples = tutorialExamplesDirectory();
    // An ASSERT because the next lines index the first element. It also pins that making the
    // window opens one pair of directories.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, examples + "/dir1");
    EXPECT_EQ(opened[0].second, examples + "/dir2");
    // Real files in the private temporary directory, for the comparisons the steps make.
    for (const char *f : {"dir1/longline.txt", "dir1/example.c", "dir1/merge.txt",
                          "dir1/mergeanc.txt", "dir2/enum.c", "dir2/csv2.txt",
                          "dir1/sub/report-2023.txt", "dir2/sub/report-2024.txt"})
        EXPECT_TRUE(fs::is_regular_file(examples + "/" + f)) << f;
    // The text has to show the actual directory, which is known only at run time, so it can't come
    // unchanged from the document file.
    EXPECT_TRUE(w->findChild<DocPane *>("text")->toPlainText().contains(
        QString::fromStdString(examples)));
    // The two versions must differ, or the tutorial's comparison would have nothing to show.
    EXPECT_NE(kelvo::test::readWholeFile(examples + "/dir1/example.c"),
              kelvo::test::readWholeFile(examples + "/dir2/example.c"));

    // The hook is still set at this point because a second tutorial window may call it again; it
    // is cleared only at the end.
    makeTutorialWin();
    settle();
    EXPECT_EQ(kelvo::test::windowsNamed(".ht"), 1);
    tutorialDirectoryOpener() = nullptr;
}

TEST(DocFonts, FixedFontAsTallAsTheTextFont)
{
    kelvo::test::guiApplication();
    const DocFonts &f = createDocFonts();
    EXPECT_EQ(f.doc.pixelSize(), 16);
    EXPECT_TRUE(f.bold.bold());
    const int h = QFontMetrics(f.doc).lineSpacing();
    // The fixed font either reaches the line height of the text font or has a size of 19 pixels,
    // the one size at which a shorter line is accepted.
    EXPECT_TRUE(QFontMetrics(f.pre).lineSpacing() >= h || f.pre.pixelSize() == 19);
    // Comparing addresses shows that repeated calls hand out the same object, so a reference to
    // the fonts can be kept.
    EXPECT_EQ(&createDocFonts(), &f);
}

} // namespace

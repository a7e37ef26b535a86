// Printing from a diff window: the panes handed to the layout, the print dialog, the message.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/printing.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>
#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::test::TempDir;

namespace {

// Matches the whole label exactly and gives nullptr when no child button has it. Callers click the
// result unchecked, so a label changed in the dialog must be changed in the tests too.
QPushButton *button(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Gives each test its own temporary directory and a diff window that has already compared two
// small files.
class Printing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        // The options come from a path inside the temporary directory, and are read before
        // setupPrinting(), which takes the font from them.
        Pref().getOptions(m_dir.path() + "/.kelvorc", err);
        setupPrinting();
        m_w = makeDiffWin();
        auto &s = m_w->session();
        s.leftFile = s.leftLabel = m_dir.write("left.c", "int a;\nsame\nonly left\n");
        s.rightFile = s.rightLabel = m_dir.write("right.c", "int b;\nsame\n");
        s.leftOK = s.rightOK = 1;
        doDiff(*m_w);
    }
    // Runs before the members are destroyed, so the window goes while its files still exist.
    void TearDown() override { m_w->dispose(); }
    TempDir m_dir;
    DiffWindow *m_w = nullptr;
};

} // namespace

TEST_F(Printing, PaneContentCarriesNumbersAndChangeTags)
{
    const kelvo::print::PrintContent c = paneContent(*m_w);
    ASSERT_EQ(c.left.size(), 3u);
    // The right file has only two lines; a filler row keeps both panes the same height.
    ASSERT_EQ(c.right.size(), 3u);
    EXPECT_EQ(c.left[0].lineno, "  1: ");
    EXPECT_EQ(c.left[0].linenoTag, "change");
    // "int a;" is split around the difference into "int ", "a" and ";", and the middle piece
    // carries the tag.
    ASSERT_EQ(c.left[0].text.size(), 3u);
    EXPECT_EQ(c.left[0].text[1].text, "a");
    EXPECT_EQ(c.left[0].text[1].tag, "change");
    EXPECT_EQ(c.left[1].linenoTag, "");
    EXPECT_EQ(c.left[2].text[0].tag, "new1");
    // The filler row opposite "only left" has no line number.
    EXPECT_EQ(c.right[2].lineno, "");
    EXPECT_EQ(c.leftLabel, m_dir.path() + "/left.c");
}

TEST_F(Printing, DialogWritesSettingsAndPrints)
{
    kelvo::toolkit::FakeDialogs fake;
    doPrint(*m_w);
    auto *dialog = m_w->findChild<QDialog *>(QStringLiteral(".pr"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Print diffs to PDF");
    EXPECT_EQ(m_w->session().printFile, "~/kelvo.pdf");

    // QDoubleSpinBox does not derive from QSpinBox, so this search cannot return one of the colour
    // boxes.
    auto *header = dialog->findChild<QSpinBox *>();
    EXPECT_EQ(header->minimum(), 5);
    EXPECT_EQ(header->maximum(), 16);
    header->stepBy(1);
    // The preference changes with the step itself, before any button is pressed: 10 becomes 11.
    EXPECT_EQ(Pref().get("printHeaderSize"), "11");

    auto *paper = dialog->findChild<QComboBox *>();
    EXPECT_EQ(paper->itemText(0), "11x17");
    paper->setCurrentText("letter");
    EXPECT_EQ(Pref().get("printPaper"), "letter");

    const auto spins = dialog->findChildren<QDoubleSpinBox *>();
    ASSERT_EQ(spins.size(), 9);
    spins[0]->stepBy(-1);
    // One preference string holds three numbers; stepping the first box rewrites the string with
    // the other two kept.
    EXPECT_EQ(Pref().get("printColorChange"), "0.9 0.7 0.7");

    QStringList radios;
    for (QRadioButton *r : dialog->findChildren<QRadioButton *>())
        radios << r->text();
    EXPECT_EQ(radios, (QStringList{"9 (100 %)", "80 (100 %)"}));

    // A name chosen without extension gets ".pdf".
    fake.answers << QString::fromStdString(m_dir.path() + "/out");
    button(dialog, "Browse")->click();
    EXPECT_EQ(m_w->session().printFile, m_dir.path() + "/out.pdf");
    EXPECT_EQ(fake.calls.back().title, "PDF file");

    button(dialog, "Print to File")->click();
    // The output goes to the name Browse left in the session, extension included.
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() + "/out.pdf"));
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.back().title, "Kelvo Print");
    EXPECT_EQ(fake.calls.back().text.toStdString(),
              "Printed 1 pages to " + m_dir.path() + "/out.pdf");
}

TEST_F(Printing, AFailedPrintIsReported)
{
    kelvo::toolkit::FakeDialogs fake;
    // The parent directory does not exist, so the file cannot be created.
    m_w->session().printFile = m_dir.path() + "/missing/dir/x.pdf";
    EXPECT_FALSE(PrintDiffs(*m_w, false));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Kelvo Error");
    kelvo::startup::globals().exitStatus = 0;
    // With true the failure shows up in the exit status, which is zeroed first so that the 1 can
    // only come from this call.
    EXPECT_FALSE(PrintDiffs(*m_w, true));
    EXPECT_EQ(kelvo::startup::globals().exitStatus, 1);
    // The globals outlive this test, so the status is put back for those that follow.
    kelvo::startup::globals().exitStatus = 0;
}

TEST_F(Printing, AnUnusableFontIsReportedAndTheEmbeddedOneUsed)
{
    Pref().set("printFont", m_dir.write("broken.ttf", "not a font"));
    // A changed font preference takes effect only when setupPrinting() runs again.
    setupPrinting();
    EXPECT_EQ(kelvo::startup::globals().printFont, "KelvoFont");
    kelvo::toolkit::FakeDialogs fake;
    doPrint(*m_w);
    auto *dialog = m_w->findChild<QDialog *>(QStringLiteral(".pr"));
    ASSERT_TRUE(dialog);
    auto *problem = dialog->findChild<QLabel *>(QStringLiteral("fontProblem"));
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->text().contains("broken.ttf") || problem->text().contains("font"));
    dialog->close();
    // Preferences and the chosen font are shared by the whole process, so both are reset here.
    Pref().set("printFont", "");
    setupPrinting();
}

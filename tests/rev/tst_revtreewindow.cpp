// The directory window started on one working directory of a real repository: the typed
// revisions are mounted and compared, a file pair opens in a diff window with the revisions'
// texts, and closing the windows leaves nothing in the temporary directory.

#include "common/guiapp.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "dirdiff/dirfixture.h"
#include "dirdiff/treereport.h"
#include "dirdiff/window/comparemodel.h"
#include "dirdiff/window/compareview.h"
#include "dirdiff/window/dirdiffwindow.h"
#include "rev/detect.h"
#include "rev/revrepos.h"
#include "rev/revtree.h"
#include "rev/treerepos.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"
#include "common/runprogram.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

#include <filesystem>

namespace fs = std::filesystem;

using namespace kelvo;
using kelvo::test::TempDir;

namespace {

// The lines a pane shows, without empty ones (the files compared have none).
std::string paneText(toolkit::TextPane *pane)
{
    std::string text;
    for (int line = 1; line <= pane->lineCount(); ++line)
        if (const std::string t = pane->lineText(line).toStdString(); !t.empty())
            text += t + "\n";
    return text;
}

size_t filesIn(const std::string &dir)
{
    std::error_code ec;
    size_t n = 0;
    if (fs::exists(dir, ec))
        for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::end(it); ++it)
            ++n;
    return n;
}

class RevTreeWindow : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_key = GetParam();
        if (!revtest::haveClient(m_key))
            GTEST_SKIP() << revtest::clientOf(m_key) << " is not installed";
        test::guiApplication();
        dirdiff::test::resetPreferences();
        session::clearTmp();
        startup::globals().tmpdir = m_dir.mkdir("tmp");
        try {
            m_repo = revtest::buildTreeRepo(m_key, m_dir.path());
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
        diffwin::Providers &p = diffwin::providers();
        p = {};
        diffwin::install(p);
        p.revision.detectSystem = [](const std::string &path, const std::string &preferred) {
            return rev::detectRevSystem(path, preferred.empty() ? "GIT" : preferred);
        };
    }
    void TearDown() override
    {
        closeAll();
        diffwin::providers() = {};
        dirdiff::dirdiffState() = {};
        startup::globals().defaultopts.clear();
        session::clearTmp();
        startup::globals().tmpdir.clear();
    }

    void closeAll()
    {
        if (dirdiff::DirDiffWindow *w = dirdiff::dirDiffWindow())
            w->dispose();
        for (diffwin::DiffWindow *w : diffwin::diffWindows())
            w->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window on the working directory with these -r values, its comparison complete.
    dirdiff::DirDiffWindow *open(const std::vector<std::string> &typed)
    {
        auto &opts = startup::globals().defaultopts;
        for (size_t i = 0; i < typed.size(); ++i)
            opts["doptrev" + std::to_string(i + 1)] = typed[i];
        dirdiff::dirdiffState() = {m_repo.wc, m_repo.wc, std::nullopt};
        dirdiff::DirDiffWindow *w = dirdiff::makeDirDiffWin();
        if (!w)
            return nullptr;
        w->show();
        QSignalSpy done(w->tree(), &dirdiff::CompareView::comparisonFinished);
        EXPECT_TRUE(done.wait(20000));
        return w;
    }

    QModelIndex topLevelRow(dirdiff::DirDiffWindow *w, const std::string &name)
    {
        dirdiff::CompareModel &m = w->tree()->compareModel();
        const QModelIndex top = m.index(0, 0);
        for (int r = 0; r < m.rowCount(top); ++r) {
            const QModelIndex i = m.index(r, 0, top);
            if (m.node(i)->name == name)
                return i;
        }
        return {};
    }

    std::string tmp() const { return m_dir.path() + "/tmp"; }

    std::string m_key;
    TempDir m_dir;
    revtest::TreeRepo m_repo;
    // A box nobody expects answers itself and shows in the calls.
    toolkit::FakeDialogs m_dialogs;
};

TEST_P(RevTreeWindow, TwoTypedRevisionsAreComparedAndAPairShowsTheirTexts)
{
    // One back from the latest, and the latest.
    dirdiff::DirDiffWindow *w = open({"-1", "_"});
    ASSERT_TRUE(w) << (m_dialogs.calls.empty() ? "" : m_dialogs.calls[0].text.toStdString());
    const std::string left = dirdiff::dirdiffState().leftDir;
    const std::string right = dirdiff::dirdiffState().rightDir;
    EXPECT_TRUE(rev::isRevisionPath(left)) << left;
    EXPECT_TRUE(rev::isRevisionPath(right)) << right;
    EXPECT_EQ(w->leftEntry()->text().toStdString(), left);
    const std::string report = dirdiff::treeReport(w->tree()->tree());
    EXPECT_EQ(report.substr(report.find("  row ")), revtest::kRev1AgainstRev2);

    // The pair opens with the revisions' texts under the revisions' names.
    ASSERT_TRUE(w->tree()->openPair(topLevelRow(w, "change.txt")));
    ASSERT_EQ(diffwin::diffWindows().size(), 1u);
    diffwin::DiffWindow *d = diffwin::diffWindows().front();
    EXPECT_EQ(paneText(d->widgets().wDiff1), "one\n");
    EXPECT_EQ(paneText(d->widgets().wDiff2), "two\n");
    EXPECT_EQ(d->session().leftLabel, left + "/change.txt");
    EXPECT_EQ(d->session().rightLabel, right + "/change.txt");
    EXPECT_EQ(d->windowTitle().toStdString(), "Kelvo: change.txt");

    // Up in both leads to the real directory the working copy is in.
    w->upDir(0);
    EXPECT_EQ(dirdiff::dirdiffState().leftDir, fs::path(m_repo.wc).parent_path().string());
    EXPECT_EQ(dirdiff::dirdiffState().rightDir, dirdiff::dirdiffState().leftDir);

    // Closing the directory window ends the mounts; the diff window keeps its own copies,
    // which go with it.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rev::isRevisionPath(left));
    EXPECT_FALSE(rev::isRevisionPath(right));
    EXPECT_EQ(filesIn(tmp()), 3u); // the private directory and the two copies
    d->dispose();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(filesIn(tmp()), 1u); // the private directory, empty
    session::clearTmp();
    EXPECT_EQ(filesIn(tmp()), 0u);
}

TEST_P(RevTreeWindow, WithoutRevisionsTheCurrentOneMeetsTheWorkingDirectory)
{
    dirdiff::DirDiffWindow *w = open({});
    ASSERT_TRUE(w);
    EXPECT_TRUE(rev::isRevisionPath(dirdiff::dirdiffState().leftDir));
    EXPECT_EQ(dirdiff::dirdiffState().rightDir, m_repo.wc);
    const dirdiff::CompareTree &tree = w->tree()->tree();
    const std::map<std::string, std::string> currentOf = {
        {"GIT", "HEAD"}, {"HG", "tip"}, {"FOSSIL", "current"}, {"SVN", "BASE"}};
    const std::string current = currentOf.at(m_key);
    EXPECT_EQ(tree.top()->name, "wc (" + current + ") vs wc");
    const std::string report = dirdiff::treeReport(tree);
    for (const char *row : {"  row change change.txt\n", "  row new work.txt\n",
                            "  row equal keep.txt\n", "  row equal link\n", "  row equal deep/\n"})
        EXPECT_NE(report.find(row), std::string::npos) << row << report;
    // Git and Fossil tell which files changed, so the others are equal without being read.
    EXPECT_EQ(dirdiff::dirdiffState().localChanges.has_value(), m_key != "HG");

    // A file of the revision can be copied over the working one, never the other way; the
    // button that cannot copy looks it: its arrow is lighter.
    dirdiff::Node *changed = w->tree()->compareModel().node(topLevelRow(w, "change.txt"));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(w->tree()->canCopy(changed, dirdiff::Side::Right));
    ASSERT_TRUE(w->tree()->canCopy(changed, dirdiff::Side::Left));
    {
        const QModelIndex row = topLevelRow(w, "change.txt");
        const QModelIndex cell = row.siblingAtColumn(dirdiff::CompareModel::Command);
        w->tree()->scrollTo(cell);
        const QRect rect = w->tree()->visualRect(cell);
        const QImage image = w->tree()->viewport()->grab(rect).toImage();
        ASSERT_FALSE(image.isNull());
        // The darkest pixel of each half: the left arrow copies into the revision.
        auto darkest = [&image](int from, int to) {
            int v = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = from; x < to; ++x)
                    v = std::min(v, qGray(image.pixel(x, y)));
            return v;
        };
        const int half = image.width() / 2;
        EXPECT_GT(darkest(0, half), darkest(half, image.width()) + 20);
    }
    m_dialogs.answers << "yes";
    w->tree()->copyFile(changed, dirdiff::Side::Left);
    ASSERT_EQ(m_dialogs.calls.size(), 1u);
    EXPECT_EQ(m_dialogs.calls[0].title, "Overwrite file?");
    EXPECT_EQ(test::readWholeFile(m_repo.wc + "/change.txt"), "two\n");
    EXPECT_EQ(changed->status, dirdiff::Status::Equal);
}

// What the progress window shows while it is visible, each change once: its title and its
// two lines.
class ProgressRecorder : public QObject
{
public:
    std::vector<std::string> shown;

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window()->objectName() == ".dirdiffX" &&
            widget->window()->isVisible()) {
            QWidget *w = widget->window();
            std::string now = w->windowTitle().toStdString();
            for (QLabel *l : w->findChildren<QLabel *>())
                now += " | " + l->text().toStdString();
            if (shown.empty() || shown.back() != now)
                shown.push_back(now);
        }
        return false;
    }
};

TEST_P(RevTreeWindow, TheProgressWindowNamesTheRevisionsAsTheyAreMounted)
{
    const std::map<std::string, std::string> currentOf = {
        {"GIT", "HEAD"}, {"HG", "tip"}, {"FOSSIL", "current"}, {"SVN", "BASE"}};
    const std::string rev1 = m_repo.revs[0], rev2 = m_repo.revs[1];
    const std::string collecting = "Kelvo Dir Diff | Collecting " + m_key + " info for rev ";
    struct Case
    {
        const char *name;
        std::vector<std::string> typed;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"the current revision", {}, {collecting + currentOf.at(m_key) + "... | "}},
        {"two revisions",
         {rev1, rev2},
         {collecting + rev1 + "... | ", collecting + rev1 + "... | and rev " + rev2 + "..."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgressRecorder recorder;
        qApp->installEventFilter(&recorder);
        dirdiff::DirDiffWindow *w = open(c.typed);
        qApp->removeEventFilter(&recorder);
        ASSERT_TRUE(w);
        EXPECT_EQ(recorder.shown, c.shown);
        // Gone once the revisions are mounted.
        for (QWidget *top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->objectName() == ".dirdiffX" && top->isVisible());
        closeAll();
        startup::globals().defaultopts.clear();
    }
}

TEST_P(RevTreeWindow, ARevisionThatCannotBeMountedIsShownAndNoWindowIsMade)
{
    toolkit::FakeDialogs &fake = m_dialogs;
    EXPECT_EQ(open({"nosuchrev"}), nullptr);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].icon, toolkit::Dialogs::Icon::Error);
    EXPECT_EQ(fake.calls[0].title.toStdString(), m_key + " error");
    EXPECT_NE(fake.calls[0].text.indexOf("nosuchrev"), -1) << fake.calls[0].text.toStdString();
    EXPECT_EQ(dirdiff::dirDiffWindow(), nullptr);
    EXPECT_EQ(filesIn(tmp()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Systems, RevTreeWindow, ::testing::Values("GIT", "HG", "FOSSIL", "SVN"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

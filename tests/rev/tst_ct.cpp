// The ClearCase backend with the stand-in cleartool. The element a.c has /main/0-3, the
// stream /main/rel (branched from /main/2) with versions 0-12, and /main/rel2 and
// /main/xrel2 with 0-2 and 0-1; the view selects /main/rel/5.

#include "rev/ct.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revsession.h"
#include "rev/standins.h"
#include "session/tempfiles.h"
#include "startup/globals.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace CT = kelvo::rev::CT;
using kelvo::rev::Revisions;
using kelvo::revtest::ClientCall;

namespace {

// One element with four streams is built for each test, and the backend runs against it from the
// scratch directory, outside the view. Every version has its own text, so the content read back
// tells which version was fetched.
class ClearCase : public kelvo::revtest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        std::map<std::string, std::string> versions;
        for (int v = 0; v <= 3; ++v)
            versions["/main/" + std::to_string(v)] = "main " + std::to_string(v) + "\n";
        // Up to 12 so that numbers and text sort differently: as text 9 would come after 12.
        for (int v = 0; v <= 12; ++v)
            versions["/main/rel/" + std::to_string(v)] = "rel " + std::to_string(v) + "\n";
        for (int v = 0; v <= 2; ++v)
            versions["/main/rel2/" + std::to_string(v)] = "rel2 " + std::to_string(v) + "\n";
        for (int v = 0; v <= 1; ++v)
            versions["/main/xrel2/" + std::to_string(v)] = "xrel2 " + std::to_string(v) + "\n";
        file = element("src/a.c", versions, "/main/rel/5", "work\n");
        write(file + "@@/main/rel/.origin", "/main/2");
        fs::current_path(scratch());
        forgetCalls();
    }
    std::string get(const std::string &rev)
    {
        const std::string out = scratch() + "/out" + std::to_string(m_outputs++);
        // Each fetch gets a fresh name, out0, out1 and so on; a test that checks the client's
        // arguments relies on the first being out0.
        CT::get(file, out, rev);
        return read(out);
    }
    int count(const std::string &command) const
    {
        int n = 0;
        // The whole first argument is compared, so counting ls leaves lshistory out; a call
        // without arguments adds 0.
        for (const ClientCall &c : calls())
            n += !c.args.empty() && c.args[0] == command;
        return n;
    }

    std::string file;

private:
    int m_outputs = 0;
};

} // namespace

TEST(ClearCaseReading, TheListedVersion)
{
    // The version is what follows @@, without the padding before "Rule:". For a checked out file
    // it is the one after "from", as CHECKEDOUT is no number, and a line without @@ gives an empty
    // string.
    const std::pair<const char *, const char *> cases[] = {
        {"/v/a.c@@/main/rel/5                 Rule: /main/rel/LATEST\n", "/main/rel/5"},
        {"/v/a.c@@/main/rel/CHECKEDOUT from /main/rel/5     Rule: CHECKEDOUT", "/main/rel/5"},
        {"a b.c@@/main/7 Rule: element * /main/LATEST", "/main/7"},
        {"/v/a.c\n", ""},
    };
    for (const auto &[line, version] : cases)
        EXPECT_EQ(CT::listedVersion(line), version) << line;
    // A single @ in a name does not separate, and a line that names only a stream is kept as it
    // stands.
    EXPECT_EQ(CT::historyVersions("/v/a.c@@/main/rel/5\n/v/a.c@@/main/rel\n/v/a@b.c@@/main/1\n"),
              (std::vector<std::string>{"/main/rel/5", "/main/rel", "/main/1"}));
}

TEST(ClearCaseReading, VersionsJoinLikePaths)
{
    // Each .. drops the last part: /main/rel with ../5 goes to /main and then to /main/5. A
    // version with a leading slash replaces the stream, and climbing past the top stops at /.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"/main/rel", "5", "/main/rel/5"},
        {"/main/rel", ".", "/main/rel"},
        {"/main/rel", "../5", "/main/5"},
        {"/main/rel", "..", "/main"},
        {"/main/rel", "/main/x/4", "/main/x/4"},
        {"/main/rel", "./sub/../3", "/main/rel/3"},
        {"/main", "../../..", "/"},
    };
    for (const auto &[stream, version, joined] : cases)
        EXPECT_EQ(CT::joinVersion(stream, version), joined) << stream << " + " << version;
}

TEST_F(ClearCase, DetectedInAViewOnly)
{
    EXPECT_EQ(kelvo::rev::detectRevSystem(file), "CT");
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().args, (std::vector<std::string>{"pwv", "-s"}));
    EXPECT_EQ(calls().back().directory, view() + "/src") << "in the file's directory";

    write(scratch() + "/outside/b.c", "x\n");
    EXPECT_EQ(kelvo::rev::detectRevSystem(scratch() + "/outside/b.c"), "") << "** NONE **";
}

TEST_F(ClearCase, ParseRevsResolvesVersionsAgainstTheCurrentStream)
{
    struct Case
    {
        const char *name;
        Revisions typed;
        Revisions expected;
    };
    // Counting back has two bases. -1 is the predecessor of the selected version, 5 - 1 = 4, and
    // swallows whatever else was typed; -3 counts from the stream's latest, 12 - 3 = 9, and -20
    // stops at 0. Behind .. the latest of the parent counts, so ../-2 is 3 - 2 = 1.
    const Case cases[] = {
        {"nothing: the working file's version", {}, {"/main/rel/5"}},
        {"a number", {"5"}, {"/main/rel/5"}},
        {"zero", {"0"}, {"/main/rel/0"}},
        {"the latest, numbers compared as numbers", {"."}, {"/main/rel/12"}},
        {"the predecessor", {"-1"}, {"/main/rel/4"}},
        {"the predecessor whatever else was typed", {"3", "-1"}, {"/main/rel/4"}},
        {"back from the latest", {"-3"}, {"/main/rel/9"}},
        {"never below 0", {"-20"}, {"/main/rel/0"}},
        {"in the parent stream", {"../2"}, {"/main/2"}},
        {"the parent's latest", {".."}, {"/main/3"}},
        {"back in the parent", {"../-2"}, {"/main/1"}},
        {"a full version", {"/main/rel2/1"}, {"/main/rel2/1"}},
        {"a full stream", {"/main/rel2"}, {"/main/rel2/2"}},
        {"a stream by name", {"rel2"}, {"/main/rel2/2"}},
        {"a version of a named stream", {"rel2/1"}, {"/main/rel2/1"}},
        {"a name is matched as a whole", {"xrel2"}, {"/main/xrel2/1"}},
        {"two", {"rel2", "7"}, {"/main/rel2/2", "/main/rel/7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CT::ParseRevs(file, c.typed), c.expected);
    }
    EXPECT_EQ(CT::ParseRevs("", {"5"}), Revisions{}) << "no revisions of a whole tree";
}

TEST_F(ClearCase, TheHistoryIsReadOncePerCallAndOnlyWhenNeeded)
{
    // Numbers and relative paths with a number follow from the ls output alone. A stream's name or
    // its latest version needs the history, and the two arguments further down share one reading
    // of it.
    CT::ParseRevs(file, {"5", "../1"});
    EXPECT_EQ(count("lshistory"), 0);
    EXPECT_EQ(count("ls"), 1);
    forgetCalls();
    CT::ParseRevs(file, {"rel2", "."});
    EXPECT_EQ(count("lshistory"), 1);
    for (const ClientCall &c : calls())
        EXPECT_EQ(c.directory, scratch()) << c;
    EXPECT_EQ(calls().front().args, (std::vector<std::string>{"ls", file}));
}

TEST_F(ClearCase, ACheckedOutFileComesFromTheVersionItWasCheckedOutFrom)
{
    write(file + "@@/.checkedout", "");
    EXPECT_EQ(CT::current(file).stream, "/main/rel");
    EXPECT_EQ(CT::current(file).version, "5");
    EXPECT_EQ(CT::ParseRevs(file, {}), Revisions{"/main/rel/5"});
    // The checked out file counts as the successor of 5, so its predecessor is 5 itself, while -2
    // still counts from the latest, 12 - 2 = 10.
    EXPECT_EQ(CT::ParseRevs(file, {"-1"}), Revisions{"/main/rel/5"});
    EXPECT_EQ(CT::ParseRevs(file, {"-2"}), Revisions{"/main/rel/10"});
}

TEST_F(ClearCase, FailuresAreErrors)
{
    struct Case
    {
        const char *name;
        std::function<void()> run;
        const char *message;
    };
    // No @@ directory is written for this file, so it lies in the view without being an element.
    write(view() + "/loose.c", "x\n");
    const Case cases[] = {
        {"not an element", [&] { CT::ParseRevs(view() + "/loose.c", {}); }, "Not a vob object"},
        {"a history that cannot be read",
         [&] {
             // rel2 forces a look into the history, which a plain number would not; the marker
             // stays in place for the case after it.
             write(file + "@@/.nohistory", "");
             CT::ParseRevs(file, {"rel2"});
         },
         "Unable to read the history"},
        {"a version that does not exist", [&] { get("/main/rel/99"); }, "/main/rel/99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const kelvo::rev::Error &e) {
            EXPECT_EQ(e.title(), "Cleartool error");
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(ClearCase, GetWritesTheVersionIntoTheOutputFile)
{
    EXPECT_EQ(get("/main/rel/12"), "rel 12\n");
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().args, (std::vector<std::string>{"get", "-to", scratch() + "/out0",
                                                             file + "@@/main/rel/12"}));
    EXPECT_EQ(calls().back().directory, scratch());
    EXPECT_EQ(get(""), "rel 5\n") << "the working file's version";
    EXPECT_EQ(get("/main/0"), "main 0\n");
    // There is no patch from this backend: the call gives an empty string and no error.
    EXPECT_EQ(CT::getPatch({}, {}), "");
}

TEST_F(ClearCase, RevisionModeComparesWithTheWorkingFilesVersion)
{
    kelvo::startup::globals().tmpdir = scratch();
    kelvo::session::DiffSession s;
    kelvo::rev::startRevMode(s, "CT", file);
    const kelvo::rev::CommandStates states = kelvo::rev::prepareRev(s);
    // The label leaves out the leading /main/ of /main/rel/5.
    EXPECT_EQ(s.leftLabel, file + " (CT rel/5)");
    EXPECT_EQ(read(*s.leftFile), "rel 5\n");
    EXPECT_EQ(states, (kelvo::rev::CommandStates{false, false, false}));
    kelvo::rev::cleanupRev(s);

    // -1 stands alone: ParseRevs reduces the pair to one version, so rel2 is dropped and the right
    // side stays the working file.
    s.doptrev1 = "-1";
    s.doptrev2 = "rel2";
    kelvo::rev::prepareRev(s);
    EXPECT_EQ(s.leftLabel, file + " (CT rel/4)");
    EXPECT_EQ(s.rightLabel, file) << "the predecessor alone, against the working file";
    kelvo::rev::cleanupRev(s);
    kelvo::session::clearTmp();
}

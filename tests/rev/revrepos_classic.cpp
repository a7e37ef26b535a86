/*
 * Builds the common history with CVS, Subversion and RCS. build runs the clients in an empty
 * directory, leaves the edited working copy in wc below it and fills revs with the ids of the four
 * revisions; afterCopy then adapts each copy made from that directory. The second step is needed
 * because CVS and Subversion working copies record the absolute path of their repository, and
 * because copying gives the files new times. A client that fails ends the build with an exception.
 */
#include "rev/revrepos_classic.h"

#include "rev/revrepos.h"
#include "rev/runner.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kelvo::revtest::classic {

namespace {

// These clients talk on standard error while all is well: only the status counts here.
std::string run(const std::string &program, const fs::path &dir,
                const std::vector<std::string> &args)
{
    rev::Command c{program, args};
    c.directory = dir.string();
    const rev::RunResult r = rev::runCommand(c);
    if (!r.started || r.exitStatus != 0) {
        std::string line = program;
        for (const std::string &a : args)
            line += " " + a;
        throw std::runtime_error(line + " in " + dir.string() + ": " + r.failureText());
    }
    return r.out;
}

void writeFile(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// CVS, Subversion and RCS are given these names explicitly, so the list has to match what
// history::writeRev1 writes; a file left out would stay untracked.
const std::vector<std::string> kRev1Files = {"a.txt",    "sub/b.txt",
                                             "gone.txt", "sub/sp ace.txt",
                                             "\xc3\xa9t\xc3\xa9.txt", "quo\"te's.txt"};

// rev 1 added everything; 2 changed a.txt and sub/b.txt; 3 and 4 a.txt.
std::vector<std::string> changedIn(int rev)
{
    // Has to agree with history::writeRev. RCS checks in file by file, so sub/b.txt, changed once,
    // ends at 1.2 while a.txt reaches 1.4.
    if (rev == 2)
        return {"a.txt", "sub/b.txt"};
    return {"a.txt"};
}

std::string fileUrl(const fs::path &path)
{
    return "file://" + path.string();
}

// CVS: module "proj" in root/cvsroot, checked out to root/wc; tag v1 on rev 1. Every file
// starts at 1.1, so a.txt has 1.1-1.4.
void buildCvs(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path repo = root / "cvsroot";
    run("cvs", root, {"-d", repo.string(), "init"});
    fs::create_directories(repo / "proj");
    run("cvs", root, {"-Q", "-d", repo.string(), "checkout", "-d", "wc", "proj"});
    const fs::path wc = root / "wc";
    history::writeRev1(wc);
    // CVS accepts sub/b.txt once its directory is under control, so sub goes first.
    run("cvs", wc, {"-Q", "add", "sub"});
    std::vector<std::string> add = {"-Q", "add"};
    add.insert(add.end(), kRev1Files.begin(), kRev1Files.end());
    run("cvs", wc, add);
    run("cvs", wc, {"-Q", "commit", "-m", "rev 1"});
    run("cvs", wc, {"-Q", "tag", "v1"});
    for (int rev = 2; rev <= 4; ++rev) {
        history::writeRev(wc, rev);
        run("cvs", wc, {"-Q", "commit", "-m", "rev " + std::to_string(rev)});
    }
    for (int rev = 1; rev <= 4; ++rev)
        revs.push_back("1." + std::to_string(rev));
    history::writeWorking(wc);
    run("cvs", wc, {"-Q", "add", "new.txt"});
    // cvs remove refuses a file that still exists, so it is deleted first.
    fs::remove(wc / "gone.txt");
    run("cvs", wc, {"-Q", "remove", "gone.txt"});
}

// Subversion: trunk/, branches/rel1 (a copy of rev 2) and tags/v1 (of rev 1) in root/repo;
// root/wc is a checkout of trunk. Revision 1 made the directories, so rev N is N+1.
void buildSvn(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path repo = root / "repo";
    run("svnadmin", root, {"create", repo.string()});
    const std::string url = fileUrl(repo);
    run("svn", root, {"-q", "mkdir", "-m", "layout", url + "/trunk", url + "/branches",
                      url + "/tags"});
    run("svn", root, {"-q", "checkout", url + "/trunk", "wc"});
    const fs::path wc = root / "wc";
    history::writeRev1(wc);
    std::vector<std::string> add = {"-q", "add", "--parents"};
    add.insert(add.end(), kRev1Files.begin(), kRev1Files.end());
    run("svn", wc, add);
    for (int rev = 1; rev <= 4; ++rev) {
        if (rev > 1)
            history::writeRev(wc, rev);
        run("svn", wc, {"-q", "commit", "-m", "rev " + std::to_string(rev)});
        revs.push_back(std::to_string(rev + 1));
    }
    // trunk@3 is rev 2 and trunk@2 is rev 1. The copies are commits too, numbers 6 and 7, and come
    // last so that rev 1 to 4 keep the numbers 2 to 5.
    run("svn", root, {"-q", "copy", "-m", "branch rel1", url + "/trunk@3", url + "/branches/rel1"});
    run("svn", root, {"-q", "copy", "-m", "tag v1", url + "/trunk@2", url + "/tags/v1"});
    // Commits leave the directories of a working copy at older revisions; the update brings
    // everything to one number before the local changes are made.
    run("svn", wc, {"-q", "update"});
    history::writeWorking(wc);
    run("svn", wc, {"-q", "add", "new.txt"});
    run("svn", wc, {"-q", "remove", "gone.txt"});
}

// RCS: the same files in two layouts, root/wc with "RCS" directories and root/inline with
// the ",v" files beside the work files. a.txt has 1.1-1.4 (v1 is 1.1), sub/b.txt 1.1-1.2;
// the work files are locked, a.txt changed.
void buildRcs(const fs::path &root, std::vector<std::string> &revs)
{
    for (const char *layout : {"wc", "inline"}) {
        const fs::path wc = root / layout;
        fs::create_directories(wc);
        // ci puts its ,v file in an RCS directory beside the work file if there is one, else next
        // to the file itself. Creating these directories or not is all that separates the layouts.
        if (std::string(layout) == "wc") {
            fs::create_directories(wc / "RCS");
            fs::create_directories(wc / "sub/RCS");
        }
        history::writeRev1(wc);
        // -l locks the file again after the check-in and leaves it writable for the next writeRev.
        // -t- and -m supply the texts that ci would otherwise ask for.
        auto checkIn = [&](const std::string &file, int rev) {
            const std::string date = "-d2024-01-0" + std::to_string(rev) + " 12:00:00Z";
            run("ci", wc, {"-q", "-l", "-wtest", "-t-" + file, "-mrev " + std::to_string(rev),
                           date, file});
        };
        for (const std::string &f : kRev1Files)
            checkIn(f, 1);
        run("rcs", wc, {"-q", "-nv1:1.1", "a.txt"});
        for (int rev = 2; rev <= 4; ++rev) {
            history::writeRev(wc, rev);
            for (const std::string &f : changedIn(rev))
                checkIn(f, rev);
        }
        // No client is told of these edits: new.txt has no ,v file and gone.txt stays in place.
        history::writeWorking(wc);
    }
    // Outside the layout loop, since both layouts share these four numbers and the list must not
    // hold them twice.
    for (int rev = 1; rev <= 4; ++rev)
        revs.push_back("1." + std::to_string(rev));
}

void copyTimes(const fs::path &original, const fs::path &copy)
{
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(original, ec)) {
        if (!e.is_regular_file())
            continue;
        const fs::path target = copy / fs::relative(e.path(), original);
        fs::last_write_time(target, fs::last_write_time(e.path()), ec);
    }
}

} // namespace

bool builds(const std::string &key)
{
    return key == "CVS" || key == "SVN" || key == "RCS";
}

// Takes whatever is not CVS or SVN for RCS, so builds has to be asked first.
void build(const std::string &key, const fs::path &root, std::vector<std::string> &revs)
{
    if (key == "CVS")
        buildCvs(root, revs);
    else if (key == "SVN")
        buildSvn(root, revs);
    else
        buildRcs(root, revs);
}

void afterCopy(const std::string &key, const fs::path &original, const fs::path &copy)
{
    copyTimes(original, copy);
    if (key == "CVS") {
        // Each CVS directory has a Root file naming the repository by path; checking the parent's
        // name too leaves a work file called Root alone.
        for (const auto &e : fs::recursive_directory_iterator(copy / "wc"))
            if (e.path().filename() == "Root" && e.path().parent_path().filename() == "CVS")
                writeFile(e.path(), (copy / "cvsroot").string() + "\n");
        copyTimes(original, copy); // Entries keep their own time; Root is not compared
    } else if (key == "SVN") {
        // relocate wants a repository with the same UUID, which a plain file copy keeps. The
        // address ends in /trunk because that is what wc is a checkout of.
        run("svn", copy / "wc", {"relocate", fileUrl(copy / "repo") + "/trunk"});
    }
}

} // namespace kelvo::revtest::classic

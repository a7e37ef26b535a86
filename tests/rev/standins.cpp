#include "rev/standins.h"

#include "common/runprogram.h"
#include "rev/runner.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace kelvo::revtest {

void StandInTest::SetUp()
{
    const char *path = std::getenv("PATH");
    m_savedPath = path ? path : "/usr/bin:/bin";
    // Tests built on this fixture may change into the scratch directory, so the old place is kept
    // for TearDown to return to.
    m_savedCwd = fs::current_path();
    fs::create_directories(bin());
    for (const char *client : {"cleartool", "icmp4"}) {
        const fs::path target = fs::path(bin()) / client;
        fs::copy_file(fs::path(KELVO_SOURCE_DIR) / "tests/rev/standins" / client, target);
        // A search along PATH runs only files with the execute bit, whatever mode the source tree
        // gave them.
        fs::permissions(target, fs::perms::owner_all);
    }
    ::setenv("PATH", (bin() + ":" + m_savedPath).c_str(), 1);
    ::setenv("STANDIN_LOG", log().c_str(), 1);
    // The C shell reads no start-up file of the user's.
    ::setenv("HOME", (scratch() + "/home").c_str(), 1);
    fs::create_directories(scratch() + "/home");
    write(view() + "/.ctview", "myview\n");
    fs::create_directories(workspace() + "/.p4depot");
}

void StandInTest::TearDown()
{
    ::setenv("PATH", m_savedPath.c_str(), 1);
    ::unsetenv("STANDIN_LOG");
    fs::current_path(m_savedCwd);
}

void StandInTest::write(const std::string &file, const std::string &content) const
{
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string StandInTest::read(const std::string &file)
{
    return test::readWholeFile(file);
}

bool StandInTest::haveCsh()
{
    return rev::findProgram("csh").has_value();
}

std::string StandInTest::element(const std::string &name,
                                 const std::map<std::string, std::string> &versions,
                                 const std::string &selected, const std::string &work,
                                 bool checkedOut) const
{
    const std::string file = view() + "/" + name;
    // The version path brings its own slash: src/a.c with /main/rel/5 becomes the file
    // src/a.c@@/main/rel/5, so the branches are directories below a.c@@.
    for (const auto &[version, content] : versions)
        write(file + "@@" + version, content);
    write(file + "@@/.selected", selected + "\n");
    if (checkedOut)
        write(file + "@@/.checkedout", "");
    write(file, work);
    return file;
}

std::string StandInTest::depotFile(const std::string &name,
                                   const std::vector<std::string> &revisions, int have,
                                   const std::string &work) const
{
    const std::string depot = workspace() + "/.p4depot/" + name;
    for (size_t i = 0; i < revisions.size(); ++i)
        write(depot + "/" + std::to_string(i + 1), revisions[i]);
    write(depot + "/have", std::to_string(have) + "\n");
    write(workspace() + "/" + name, work);
    return workspace() + "/" + name;
}

std::vector<ClientCall> StandInTest::calls() const
{
    // Records: fields ended by NUL, the record by a newline.
    const std::string text = read(log());
    std::vector<ClientCall> out;
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        // A newline ends a record only where a field would begin, so one further inside an
        // argument stays part of it. The bytes p NUL d NUL x NUL newline give program p, directory
        // d and args {x}.
        if (text[pos] == '\n') {
            if (fields.size() >= 2)
                out.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
            fields.clear();
            ++pos;
            continue;
        }
        const size_t end = text.find('\0', pos);
        // A field without its NUL is cut short, and it is dropped together with its unfinished
        // record.
        if (end == std::string::npos)
            break;
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

void StandInTest::forgetCalls() const
{
    fs::remove(log());
}

std::ostream &operator<<(std::ostream &out, const ClientCall &call)
{
    out << call.program;
    for (const std::string &a : call.args)
        out << " [" << a << "]";
    return out << " in " << call.directory;
}

} // namespace kelvo::revtest

/*
 * Runs outside programs for the PDF tests and reads and writes whole files. The checkers build an
 * argument list, pass it to runCommand, which forks and collects the output through a pipe, and
 * then judge by the exit status, the text or a file the program wrote. A program that cannot be
 * started shows up as status -1, not as an exception.
 */
#include "pdf/pdftools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvo::testing {

CommandResult runCommand(const std::vector<std::string> &argv)
{
    CommandResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the output.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waiting, since a child with more output than the pipe holds would
    // block and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 127 is what the child returns when execvp fails; a program that itself exits with 127 is
    // reported the same way.
    if (result.status == 127)
        result.status = -1;
    return result;
}

bool haveProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

bool havePythonFontTools()
{
    // -1 means not asked yet; the answer is kept so that Python starts once per process.
    static int have = -1;
    if (have < 0)
        have = runCommand({"/usr/bin/python3", "-c", "import fontTools"}).status == 0;
    return have == 1;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

bool qpdfCheck(const std::string &pdf, std::string *report)
{
    CommandResult r = runCommand({"qpdf", "--check", pdf});
    if (report)
        *report = r.output;
    return r.status == 0;
}

std::string pdfToText(const std::string &pdf)
{
    return runCommand({"pdftotext", "-layout", pdf, "-"}).output;
}

std::vector<int> pixelAt(const std::string &pdf, int x, int y)
{
    std::string base = pdf + ".px";
    runCommand({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-x", std::to_string(x), "-y", std::to_string(y), "-W",
                "1", "-H", "1", "-singlefile", pdf, base});
    std::string ppm = readFile(base + ".ppm");
    if (ppm.size() < 3)
        return {};
    // The image is a single pixel, so the last three bytes of the PPM file are its red, green and
    // blue, whatever the length of the header.
    std::string rgb = ppm.substr(ppm.size() - 3);
    return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2])};
}

} // namespace kelvo::testing

// Remote control accepts exactly "remoteDiff file1 file2" from the same user.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "startup/remotecontrol.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using kelvo::test::TempDir;
using kelvo::startup::RemoteControl;

// parseRequest returns the reason for a refusal, or an empty string when the request is accepted.
TEST(RemoteControl, RequestParsing)
{
    struct Case
    {
        const char *line;
        const char *refused; // empty: accepted
    };
    // The line is read as a Tcl list, so braces keep {/with blank} together as one name, and a
    // missing brace is refused as a broken list. The empty line has no first word and gets the
    // same answer as a wrong command.
    const Case cases[] = {
        {"remoteDiff /a /b", ""},
        {"remoteDiff {/with blank} /b", ""},
        {"remoteDiff /a", "wrong # args: should be \"remoteDiff file1 file2\""},
        {"remoteDiff /a /b /c", "wrong # args: should be \"remoteDiff file1 file2\""},
        {"exec rm -rf /", "only remoteDiff is accepted"},
        {"", "only remoteDiff is accepted"},
        {"remoteDiff a /b", "file names must be absolute paths"},
        {"remoteDiff {/a /b", "unmatched open brace in list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string f1, f2;
        EXPECT_EQ(RemoteControl::parseRequest(c.line, f1, f2), c.refused);
    }
}

TEST(RemoteControl, ServesOneRequestPerConnection)
{
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // Has to be set before the server listens, because the socket path is derived from this
    // directory.
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    kelvo::test::coreApplication();

    std::vector<std::pair<std::string, std::string>> asked;
    // Stands in for opening a diff window and records what an accepted request asks for.
    RemoteControl server([&](const std::string &a, const std::string &b) { asked.emplace_back(a, b); });
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    EXPECT_EQ(RemoteControl::socketPath().toStdString(), runtime.path() + "/kelvo-remote");

    // Client and server run in the same thread, so the client cannot simply block for its answer:
    // the loop has to let the server work in between. Each call makes a new connection.
    auto send = [&](const QByteArray &line) {
        QLocalSocket client;
        client.connectToServer(RemoteControl::socketPath());
        // An ASSERT is not possible here, since it returns without a value and the lambda returns
        // the reply.
        EXPECT_TRUE(client.waitForConnected(2000));
        client.write(line);
        client.flush();
        QByteArray reply;
        // Stops at the first complete line or after 200 rounds, so a server that stays silent
        // gives a failed comparison and not a hang.
        for (int i = 0; i < 200 && !reply.contains('\n'); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            client.waitForReadyRead(10);
            reply += client.readAll();
        }
        return reply;
    };
    EXPECT_EQ(send("remoteDiff /x/left.c /x/right.c\n"), "ok\n");
    EXPECT_EQ(send("source /etc/passwd\n"), "error: only remoteDiff is accepted\n");
    // The refused request got an answer but must not have reached the callback. This is an ASSERT
    // because the next line reads asked[0].
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("/x/left.c"), std::string("/x/right.c")));
}

TEST(RemoteControl, OneServerPerSocketAndOnlyForTheUser)
{
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    kelvo::test::coreApplication();
    const std::string path = RemoteControl::socketPath().toStdString();
    {
        // A socket left by a process that ended is replaced.
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Binding creates the socket file, and closing the descriptor does not remove it. That
        // leaves a path which exists but has nobody listening, as after a crash.
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(left);
    }
    std::vector<std::string> asked;
    RemoteControl first([&](const std::string &a, const std::string &) { asked.push_back(a); });
    QString error;
    ASSERT_TRUE(first.listen(&error)) << error.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 covers the rights of group and others: a mode ending in 700 gives 0, one ending
    // in 755 gives 055 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // A second one finds the first alive and leaves it alone.
    RemoteControl second([](const std::string &, const std::string &) {});
    // The path exists here as it did for the first server, but this time a connection is answered,
    // so it must not be replaced.
    EXPECT_FALSE(second.listen(&error));
    EXPECT_NE(error.indexOf("already serving"), -1) << error.toStdString();

    // A peer that ends its sending half after the line (as socat does) still gets the reply.
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::string line = "remoteDiff /x/a.c /x/b.c\n";
    ASSERT_EQ(::write(peer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::shutdown(peer, SHUT_WR);
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    std::string reply;
    // The peer reads without blocking for the same reason as above: a blocking read would stop the
    // thread that also has to run the server.
    for (int i = 0; i < 300 && reply.find('\n') == std::string::npos; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        char buf[64];
        const ssize_t n = ::read(peer, buf, sizeof buf);
        // Nothing to read yet gives -1 and a closed connection gives 0; both add nothing, and the
        // loop goes on until the newline or the last round.
        if (n > 0)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(peer);
    EXPECT_EQ(reply, "ok\n");
    // Lets events that are still pending after the reply run before the recorded calls are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, std::vector<std::string>{"/x/a.c"});
}

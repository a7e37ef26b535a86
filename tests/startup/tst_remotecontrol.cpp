// Remote control accepts exactly "remoteDiff file1 file2" from the same user.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "startup/remotecontrol.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

using kelvo::test::TempDir;
using kelvo::startup::RemoteControl;

TEST(RemoteControl, RequestParsing)
{
    struct Case
    {
        const char *line;
        const char *refused; // empty: accepted
    };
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
    qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
    kelvo::test::coreApplication();

    std::vector<std::pair<std::string, std::string>> asked;
    RemoteControl server([&](const std::string &a, const std::string &b) { asked.emplace_back(a, b); });
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    EXPECT_EQ(RemoteControl::socketPath().toStdString(), runtime.path() + "/kelvo-remote");

    auto send = [&](const QByteArray &line) {
        QLocalSocket client;
        client.connectToServer(RemoteControl::socketPath());
        EXPECT_TRUE(client.waitForConnected(2000));
        client.write(line);
        client.flush();
        QByteArray reply;
        for (int i = 0; i < 200 && !reply.contains('\n'); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            client.waitForReadyRead(10);
            reply += client.readAll();
        }
        return reply;
    };
    EXPECT_EQ(send("remoteDiff /x/left.c /x/right.c\n"), "ok\n");
    EXPECT_EQ(send("source /etc/passwd\n"), "error: only remoteDiff is accepted\n");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("/x/left.c"), std::string("/x/right.c")));
}

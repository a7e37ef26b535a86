#include "startup/remotecontrol.h"

#include "script/tcllist.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::startup {

namespace {
constexpr qint64 kMaxRequest = 64 * 1024;
constexpr int kIdleMs = 10000; // a peer that says nothing for this long is dropped

// Hands each accepted connection over as a plain descriptor: the conversation is one line in
// and one line out, and a peer that half-closes after its line must still get the answer,
// which a socket object would have closed on seeing the end of its input.
class DescriptorServer : public QLocalServer
{
public:
    std::function<void(int)> accepted;

protected:
    void incomingConnection(quintptr descriptor) override
    {
        accepted(static_cast<int>(descriptor));
    }
};

// The runtime directory of the user, or a private one below /tmp.
QString runtimeDirectory()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists())
        return QString::fromLocal8Bit(xdg);
    const QString dir = QStringLiteral("/tmp/kelvo-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

// The directory must belong to us and be closed to others, or anyone could plant a socket.
bool privateDirectory(const QString &dir)
{
    struct stat st;
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool sameUser(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

void sendAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            fd_set out;
            FD_ZERO(&out);
            FD_SET(fd, &out);
            timeval tv{1, 0};
            if (::select(fd + 1, nullptr, &out, nullptr, &tv) <= 0)
                return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

std::string notRegular(const std::string &file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return S_ISREG(st.st_mode) ? std::string() : file + " is not a regular file";
}
} // namespace

RemoteControl::RemoteControl(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

RemoteControl::~RemoteControl() = default;

QString RemoteControl::socketPath() { return runtimeDirectory() + "/kelvo-remote"; }

bool RemoteControl::listen(QString *error)
{
    const QString dir = runtimeDirectory();
    if (!privateDirectory(dir)) {
        if (error)
            *error = QStringLiteral("%1 is not a private directory").arg(dir);
        return false;
    }
    const QString path = socketPath();
    // A live server keeps its socket; one left by a process that ended is replaced.
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            if (error)
                *error = QStringLiteral("another Kelvo is already serving %1").arg(path);
            return false;
        }
    }
    QLocalServer::removeServer(path);
    auto *server = new DescriptorServer;
    server->setParent(this);
    server->accepted = [this](int fd) { serve(fd); };
    m_server = server;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

std::string RemoteControl::parseRequest(const std::string &line, std::string &file1,
                                        std::string &file2)
{
    std::string listError;
    const auto words = script::splitList(line, &listError);
    if (!words)
        return listError;
    if (words->empty() || (*words)[0] != "remoteDiff")
        return "only remoteDiff is accepted";
    if (words->size() != 3)
        return "wrong # args: should be \"remoteDiff file1 file2\"";
    for (size_t i = 1; i < 3; ++i)
        if ((*words)[i].empty() || (*words)[i][0] != '/')
            return "file names must be absolute paths";
    file1 = (*words)[1];
    file2 = (*words)[2];
    return {};
}

std::string RemoteControl::answer(const std::string &line)
{
    std::string file1, file2;
    std::string refused = parseRequest(line, file1, file2);
    if (refused.empty())
        refused = notRegular(file1);
    if (refused.empty())
        refused = notRegular(file2);
    if (!refused.empty())
        return "error: " + refused;
    // Answered before the comparison runs: a large one would keep the peer waiting past the
    // moment it stops listening (socat waits half a second after its input ends).
    QTimer::singleShot(0, this, [this, file1, file2] { m_handler(file1, file2); });
    return "ok";
}

void RemoteControl::serve(int fd)
{
    if (!sameUser(fd)) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    auto *idle = new QTimer(notifier);
    auto buffer = std::make_shared<std::string>();
    auto done = std::make_shared<bool>(false);
    auto finish = [notifier, idle, fd, done] {
        if (*done)
            return;
        *done = true;
        idle->stop();
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
    };
    auto reply = [this, fd, finish](const std::string &text) {
        sendAll(fd, text + "\n");
        finish();
    };
    QObject::connect(idle, &QTimer::timeout, notifier, finish);
    idle->setSingleShot(true);
    idle->start(kIdleMs);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [=, this] {
        char chunk[4096];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                buffer->append(chunk, size_t(n));
                if (qint64(buffer->size()) > kMaxRequest)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ended = n == 0 || errno != EAGAIN;
            break;
        }
        const size_t newline = buffer->find('\n');
        if (newline == std::string::npos) {
            if (qint64(buffer->size()) > kMaxRequest)
                reply("error: request too long");
            else if (ended && buffer->empty())
                finish();
            else if (ended)
                reply(answer(QByteArray::fromStdString(*buffer).trimmed().toStdString()));
            return;
        }
        reply(answer(QByteArray::fromStdString(buffer->substr(0, newline)).trimmed().toStdString()));
    });
}

} // namespace kelvo::startup

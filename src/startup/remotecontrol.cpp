#include "startup/remotecontrol.h"

#include "script/tcllist.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvo::startup {

namespace {
constexpr qint64 kMaxRequest = 64 * 1024;
constexpr int kIdleMs = 10000; // a peer that says nothing for this long is dropped

// The address of a socket path; false when the path does not fit.
bool addressOf(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    return true;
}

// Whether a server answers on the path.
bool someoneListens(const sockaddr_un &address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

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

RemoteControl::~RemoteControl()
{
    if (m_listening >= 0)
        ::close(m_listening);
}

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
    sockaddr_un address;
    if (!addressOf(path, address)) {
        if (error)
            *error = QStringLiteral("%1: the path is too long for a socket").arg(path);
        return false;
    }
    // A live server keeps its socket; one left by a process that ended is replaced.
    if (someoneListens(address)) {
        if (error)
            *error = QStringLiteral("another Kelvo is already serving %1").arg(path);
        return false;
    }
    ::unlink(address.sun_path);
    const auto failed = [error](const char *what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failed("socket");
    // Only the user may connect: the socket is made closed to others.
    const mode_t mask = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        const bool ok = failed(bound != 0 ? "bind" : "listen");
        ::close(fd);
        return ok;
    }
    m_listening = fd;
    // Each accepted connection is served as a plain descriptor: the conversation is one line
    // in and one line out, and a peer that half-closes after its line still gets the answer.
    auto *incoming = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int peer = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                serve(peer);
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: none waiting; anything else: tried again at the next one
        }
    });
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

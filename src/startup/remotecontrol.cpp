#include "startup/remotecontrol.h"

#include "script/tcllist.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::startup {

namespace {
constexpr qint64 kMaxRequest = 64 * 1024;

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

bool sameUser(QLocalSocket *socket)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                     &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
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
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    if (!m_server->listen(path)) {
        // A socket left by a process that ended: take its place if nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (!probe.waitForConnected(200)) {
            QLocalServer::removeServer(path);
            m_server->listen(path);
        }
    }
    if (!m_server->isListening()) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &RemoteControl::onConnection);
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

void RemoteControl::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket)) {
            socket->disconnectFromServer();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void RemoteControl::onReadable(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) {
            socket->write("error: request too long\n");
            socket->disconnectFromServer();
        }
        return;
    }
    const std::string line = socket->readLine(kMaxRequest).trimmed().toStdString();
    std::string file1, file2;
    const std::string refused = parseRequest(line, file1, file2);
    if (refused.empty()) {
        m_handler(file1, file2);
        socket->write("ok\n");
    } else {
        socket->write(("error: " + refused + "\n").c_str());
    }
    socket->flush();
    socket->disconnectFromServer();
}

} // namespace kelvo::startup

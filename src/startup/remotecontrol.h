#pragma once

// Remote control: another process of the same user asks this one to compare two files.
//
// The server listens on a local socket, "kelvo-remote" in the user's runtime directory
// ($XDG_RUNTIME_DIR, else a private directory /tmp/kelvo-<uid> made with mode 0700). A peer
// connects, writes one line holding a Tcl list of three words, `remoteDiff <file1> <file2>`
// (absolute paths of regular files), and reads one reply line: "ok", or "error: " and the
// reason. That is the only command accepted; connections from other users are refused. A peer
// may close its sending half after the line (as socat does) and still gets the reply. Only one
// server serves the socket: a second one finds the first alive and leaves it alone.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kelvo::startup {

class RemoteControl : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const std::string &file1, const std::string &file2)>;

    explicit RemoteControl(Handler handler, QObject *parent = nullptr);
    ~RemoteControl() override;

    // Starts listening; false (with the reason) when the socket cannot be set up.
    bool listen(QString *error = nullptr);
    static QString socketPath();

    // Parses one request line; on success returns an empty string and fills the files,
    // otherwise the reason it was refused.
    static std::string parseRequest(const std::string &line, std::string &file1,
                                    std::string &file2);
    // The reply to one request line (without its line end); an accepted request's handler runs
    // once the event loop is idle again. Files must be regular files: a FIFO or a device would block the program.
    std::string answer(const std::string &line);

private:
    void serve(int fd);

    Handler m_handler;
    int m_listening = -1; // the listening socket
};

} // namespace kelvo::startup

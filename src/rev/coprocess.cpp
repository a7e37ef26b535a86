/*
 * Keeps one client program running and exchanges requests and answers with it over a socket pair,
 * with its standard error on a separate pipe. The client is started by the first call that needs
 * it. Requests collect in m_out until there is enough of them or an answer is awaited; answers
 * collect in m_buffer, where m_pos marks how far they have been consumed. A timeout or a lost
 * client goes through fail, which records the reason and ends the process. An object never starts
 * a second client after that, so later calls fail at once.
 */
#include "rev/coprocess.h"

#include "rev/runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvo::rev {

namespace {

using Clock = std::chrono::steady_clock;

// Cut off at 0 because poll takes a negative timeout as waiting without limit.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

Coprocess::Coprocess(std::string program, std::vector<std::string> args, std::string directory)
    : m_program(std::move(program)), m_args(std::move(args)), m_directory(std::move(directory))
{
}

Coprocess::~Coprocess() { stop(false); }

void Coprocess::fail(const std::string &why)
{
    // The error pipe has to be read before stop closes it, since the client's last words often
    // explain the failure better than the reason given here.
    drainErrors();
    m_why = why;
    stop(true);
}

std::string Coprocess::failureText() const
{
    // The client's own error output takes precedence over m_why.
    std::string text = m_errors.empty() ? m_why : m_errors;
    return chompNewline(text);
}

bool Coprocess::start()
{
    if (m_pid > 0)
        return true;
    if (m_ended)
        return false;
    // Cleared again only after a successful spawn, so each early return below leaves the object
    // ended and m_why keeps the first reason.
    m_ended = true; // one start only: a client that has gone stays gone
    const std::optional<std::string> program = findProgram(m_program);
    if (!program) {
        m_why = "couldn't execute \"" + m_program + "\": no such file or directory";
        return false;
    }
    std::error_code ec;
    if (!m_directory.empty() && !std::filesystem::is_directory(m_directory, ec)) {
        m_why = "couldn't change working directory to \"" + m_directory + "\": no such directory";
        return false;
    }
    // One end of the socket pair becomes both standard input and standard output of the client.
    // Close-on-exec keeps the original descriptors out of it; the copies made by dup2 lose that
    // flag and stay open.
    int sock[2];
    int err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
        m_why = std::string("couldn't create a socket: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        m_why = std::string("couldn't create a pipe: ") + std::strerror(errno);
        ::close(sock[0]);
        ::close(sock[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sock[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sock[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!m_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, m_directory.c_str());
    pid_t pid = -1;
    const int rc = spawnClient(pid, *program, m_program, m_args, actions);
    // The client's ends must be closed here, on success as well as on failure. While this process
    // held them open, reading would never report the end of the client's output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(sock[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(sock[0]);
        ::close(err[0]);
        m_why = "couldn't execute \"" + m_program + "\": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_io = sock[0];
    // The pipe is made non-blocking so that drainErrors can read until nothing is left and return.
    m_err = err[0];
    ::fcntl(m_err, F_SETFL, ::fcntl(m_err, F_GETFL) | O_NONBLOCK);
    m_ended = false;
    return true;
}

void Coprocess::drainErrors()
{
    if (m_err < 0)
        return;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(m_err, buf, sizeof buf);
        if (n > 0) {
            // Text beyond the limit is read but dropped, because a full pipe would stall the
            // client. The check comes before the append, so m_errors can pass 65536 by up to one
            // buffer less a byte.
            if (m_errors.size() < 65536)
                m_errors.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the pipe m_err becomes -1, and the poll calls then leave it out. Otherwise
        // the hang-up would wake them again and again.
        if (n == 0) {
            ::close(m_err);
            m_err = -1;
        }
        return;
    }
}

void Coprocess::stop(bool kill)
{
    // This guard also keeps the idle value -1 away from the kill calls below, where it would
    // address every process the user may signal.
    if (m_pid <= 0)
        return;
    if (m_io >= 0)
        ::shutdown(m_io, SHUT_WR); // end of input: the client ends by itself
    int status = 0;
    bool reaped = false;
    // Without kill the client gets up to 500 ms to end after its input closes, checked every 2 ms.
    // A waitpid error other than EINTR counts as reaped, as there is nothing left to wait for.
    if (!kill) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        while (!reaped && Clock::now() < deadline) {
            const pid_t w = ::waitpid(m_pid, &status, WNOHANG);
            if (w == m_pid || (w < 0 && errno != EINTR))
                reaped = true;
            else
                ::usleep(2000);
        }
    }
    if (!reaped) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_io >= 0)
        ::close(m_io);
    if (m_err >= 0)
        ::close(m_err);
    // Requests not yet sent and answers not yet read are discarded, but m_errors and m_why stay
    // for failureText.
    m_io = m_err = -1;
    m_pid = -1;
    m_ended = true;
    m_buffer.clear();
    m_pos = 0;
    m_out.clear();
}

bool Coprocess::write(std::string_view data)
{
    if (!start())
        return false;
    // True means only that the data was accepted. Below 65536 bytes it waits here until fill or an
    // explicit flush sends it.
    m_out.append(data);
    return m_out.size() < 65536 || flush();
}

bool Coprocess::flush()
{
    if (m_out.empty())
        return true;
    if (!start())
        return false;
    const std::string data = std::move(m_out);
    m_out.clear();
    const auto deadline = Clock::now() + m_timeout;
    size_t done = 0;
    while (done < data.size()) {
        // The client's output and standard error are read on the way, so that it never waits
        // for room to answer while this waits for it to take more requests.
        pollfd fds[2] = {{m_io, POLLOUT | POLLIN, 0}, {m_err, POLLIN, 0}};
        const int rc = ::poll(fds, m_err >= 0 ? 2 : 1, remainingMs(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0) {
            fail("the client did not take its input in time and was ended");
            return false;
        }
        // A hang-up counts too, so that drainErrors sees the end of the pipe and closes it.
        if (m_err >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            drainErrors();
        if (fds[0].revents & POLLIN) {
            char buf[65536];
            const ssize_t got = ::recv(m_io, buf, sizeof buf, MSG_DONTWAIT);
            if (got > 0)
                m_buffer.append(buf, static_cast<size_t>(got));
        }
        // Woken only by output or error text; the socket has no room yet.
        if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of a
        // SIGPIPE that would end this program.
        const ssize_t n = ::send(m_io, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            fail("the client has ended");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Coprocess::fill()
{
    // Pending requests go out first, because the client cannot answer what it has not received.
    if (!flush())
        return false;
    // Erasing moves the remaining bytes to the front, so it is done only when all are consumed or
    // more than 1 MiB has been. Positions in m_buffer held across a call to fill are therefore
    // invalid; callers go by m_pos.
    if (m_pos > 0 && (m_pos == m_buffer.size() || m_pos > (1u << 20))) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    // Set once for the whole loop, so a client that writes only to standard error does not extend
    // its time.
    const auto deadline = Clock::now() + m_timeout;
    char buf[65536];
    while (true) {
        pollfd fds[2] = {{m_io, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int rc = ::poll(fds, m_err >= 0 ? 2 : 1, remainingMs(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0) {
            fail("the client did not answer in time and was ended");
            return false;
        }
        if (m_err >= 0 && (fds[1].revents & (POLLIN | POLLHUP)))
            drainErrors();
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        const ssize_t n = ::recv(m_io, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            fail("the client has ended");
            return false;
        }
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }
}

bool Coprocess::readLine(std::string &line)
{
    if (!start())
        return false;
    // The line is returned without its newline. With "ab\ncd" buffered, the first call gives "ab"
    // and sets m_pos to 3; the next takes "cd" and goes on filling until a newline arrives. If the
    // client ends first, the result is false and line holds the partial text.
    line.clear();
    while (true) {
        const size_t nl = m_buffer.find('\n', m_pos);
        if (nl != std::string::npos) {
            line.append(m_buffer, m_pos, nl - m_pos);
            m_pos = nl + 1;
            return true;
        }
        line.append(m_buffer, m_pos, std::string::npos);
        m_pos = m_buffer.size();
        if (!fill())
            return false;
    }
}

bool Coprocess::readExact(size_t count, std::string &into)
{
    if (!start())
        return false;
    // Appends to into without clearing it, unlike readLine. With 4 bytes buffered and 10 wanted,
    // it takes the 4, fills, then takes at most 6 and leaves the rest for the next read.
    while (count > 0) {
        if (m_pos == m_buffer.size() && !fill())
            return false;
        const size_t n = std::min(count, m_buffer.size() - m_pos);
        into.append(m_buffer, m_pos, n);
        m_pos += n;
        count -= n;
    }
    return true;
}

bool Coprocess::copyExact(size_t count, int fd)
{
    if (!start())
        return false;
    // False has two causes: the client is gone, or only the file could not be written. In the
    // second case the loop still consumes all count bytes and the client keeps running.
    bool written = true;
    while (count > 0) {
        if (m_pos == m_buffer.size() && !fill())
            return false;
        const size_t n = std::min(count, m_buffer.size() - m_pos);
        // A write error still takes the answer off the channel, so the next request works.
        for (size_t done = 0; written && done < n;) {
            const ssize_t w = ::write(fd, m_buffer.data() + m_pos + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_why = std::string("cannot write the file: ") + std::strerror(errno);
                written = false;
                break;
            }
            done += static_cast<size_t>(w);
        }
        m_pos += n;
        count -= n;
    }
    // failureText prefers m_errors, so earlier client messages would hide the write error in
    // m_why.
    if (!written)
        m_errors.clear();
    return written;
}

} // namespace kelvo::rev

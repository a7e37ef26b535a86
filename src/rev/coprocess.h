#pragma once

// A client kept running to answer one request after another on its standard input and output
// (Git's object reader, Mercurial's command server), where starting the client for every
// file would cost more than the answer. It is started the way runCommand starts clients (an
// argument vector, the clients' environment, a session of its own, a working directory);
// standard error is collected and goes into the failure text. Requests are strictly one at a
// time: write the request, read the whole answer.
//
//   Coprocess batch("git", {"cat-file", "--batch"}, "/work/tree");
//   if (!batch.write(id + "\n") || !batch.readLine(header)) throw ... batch.failureText();

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kelvo::rev {

class Coprocess
{
public:
    Coprocess(std::string program, std::vector<std::string> args, std::string directory);
    ~Coprocess(); // ends the client: end of input, a short wait, then a kill
    Coprocess(const Coprocess &) = delete;
    Coprocess &operator=(const Coprocess &) = delete;

    // Starts the client unless it runs; false when it cannot be started or has ended.
    bool start();
    // Each of these starts the client when needed and waits at most the time limit for it.
    // False when the client is gone or too slow (it is then ended); failureText() says why.
    // What is written is sent at the latest when an answer is read, so that many requests
    // asked at once travel together.
    bool write(std::string_view data);
    bool flush();
    bool readLine(std::string &line); // up to a newline, which is dropped
    bool readExact(size_t count, std::string &into); // appended
    // Exactly `count` bytes written into the open file descriptor.
    bool copyExact(size_t count, int fd);

    // Ends the client at once, without waiting for it to finish what it still has to say.
    void abandon() { stop(true); }

    // Why the last call failed: the client's standard error, or what happened to it.
    std::string failureText() const;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    bool fill(); // at least one more byte of output into the buffer
    void drainErrors();
    void stop(bool kill);
    void fail(const std::string &why);

    std::string m_program;
    std::vector<std::string> m_args;
    std::string m_directory;
    std::chrono::milliseconds m_timeout{std::chrono::minutes(2)};
    pid_t m_pid = -1;
    int m_io = -1;  // our end of the socket that is the client's standard input and output
    int m_err = -1; // the read end of its standard error
    bool m_ended = false;
    std::string m_buffer; // output read and not yet taken
    size_t m_pos = 0;
    std::string m_out; // written and not yet sent
    std::string m_errors;
    std::string m_why;
};

} // namespace kelvo::rev

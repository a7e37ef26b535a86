#pragma once

// One input file of a comparison, as every pass over it reads it. A regular file (or a
// directory, which fails when read) is read from its path each time. Anything else (a
// pipe, a FIFO, a terminal, process substitution's /dev/fd/N) gives its bytes only once,
// so a comparison that reads an input more than once first takes its bytes in: into
// memory or, past kInMemory bytes, into a private temporary file, which every reader then
// reads (TextReader(const Input &, ...)). Internal to the engine.
//
//   Input second(path2), first(path1); // "bad file" when a path does not exist
//   second.takeIn();                   // a pipe: read to its end now
//   if (first.sameFile(second)) first.shareWith(second); else first.takeIn();

#include <cstdint>
#include <memory>
#include <string>

namespace kelvo::engine {

class Input
{
public:
    static constexpr uint64_t kInMemory = uint64_t(64) << 20;
    // Bytes beyond this end the taking in with an error (/dev/zero would never end).
    static constexpr uint64_t kLargest = uint64_t(4) << 30;

    // Throws Error("bad file") when the path does not exist.
    explicit Input(std::string path);

    const std::string &path() const { return m_path; }
    bool directory() const { return m_directory; }
    // Whether readers read the path itself (a regular file or a directory, or an input
    // not taken in).
    bool readsPath() const { return !m_copy; }
    // Whether the path gives its bytes once (neither a regular file nor a directory).
    bool once() const { return !m_regular && !m_directory; }
    // The size in bytes of a regular file or of the bytes taken in; 0 otherwise.
    uint64_t size() const;
    bool sameFile(const Input &other) const;

    // Reads a once-only input to its end (nothing for others, or when done already).
    // Errors are kept: opening a reader on the input throws them, where opening the path
    // would have thrown.
    void takeIn();
    // Reads the bytes that other (the same file) took in.
    void shareWith(const Input &other);

    // The bytes taken in: in memory, or in an unlinked temporary file read with pread.
    struct Copy
    {
        std::string bytes;
        int fd = -1;
        uint64_t size = 0;
        std::string error; // what opening a reader throws
        ~Copy();
    };
    const std::shared_ptr<const Copy> &copy() const { return m_copy; }

private:
    std::string m_path;
    bool m_regular = false, m_directory = false;
    uint64_t m_size = 0;
    uint64_t m_device = 0, m_inode = 0;
    std::shared_ptr<const Copy> m_copy;
};

} // namespace kelvo::engine

#pragma once

// FileText: the bytes of an open file as a TextSource (textmodel.h), so that a pane can show
// lines of a large file without a copy of their text: the model keeps where each line is and
// reads it back when it is asked for. The file stays open while a model refers to it, so a
// file deleted or renamed meanwhile (a temporary copy) still reads as it was; a file rewritten
// in place reads as it is now, and bytes past a new, shorter end read as nothing.
//
// Reads go through a small cache of blocks, so painting a screen or walking all lines in
// order costs a few reads per block rather than one per line. read() may be called from
// several threads.

#include "toolkit/textmodel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvo::toolkit {

class FileText : public TextSource
{
public:
    // The file at path, or nullptr when it cannot be opened for reading.
    static std::shared_ptr<FileText> open(const std::string &path);
    ~FileText() override;
    FileText(const FileText &) = delete;
    FileText &operator=(const FileText &) = delete;

    void read(std::uint64_t offset, std::size_t size, std::string &out) const override;
    // The file's size when it was opened.
    std::uint64_t size() const { return m_size; }

private:
    explicit FileText(int fd, std::uint64_t size);

    static constexpr std::size_t kBlock = 64 * 1024;
    static constexpr std::size_t kBlocks = 16;
    struct Block
    {
        std::uint64_t start = UINT64_MAX;
        std::string bytes;
        std::uint64_t used = 0; // the cache's clock at the last use
    };
    // Reads [offset, offset + size) straight from the file (short at its end).
    void readDirect(std::uint64_t offset, std::size_t size, std::string &out) const;
    const Block &block(std::uint64_t start) const;

    int m_fd;
    std::uint64_t m_size;
    mutable std::mutex m_mutex;
    mutable std::vector<Block> m_cache;
    mutable std::uint64_t m_clock = 0;
};

} // namespace kelvo::toolkit

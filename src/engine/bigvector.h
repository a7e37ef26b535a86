#pragma once

// Vectors for the engine's per-line tables (a few to a few tens of megabytes on large
// inputs). Their storage is asked to be backed by transparent huge pages where the kernel
// offers them on request: the LCS walks these tables in a scattered order, and 2 MB pages
// spare it most of the address-translation misses and the page faults of first touch.
// Internal to the engine.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

namespace kelvo::engine {

template <typename T>
struct HugePageAllocator
{
    using value_type = T;
    static constexpr size_t kHugePage = size_t(2) << 20;
    // Tables from this size take whole huge pages, their size rounded up to a multiple of
    // one: one fault then stands for 512 of 4 kB. Tables of records (8 bytes and more a
    // line: hashes, classes, level heads, candidates) gain from 1 MB, where at a hundred
    // thousand lines their first touch is most of what a comparison costs beyond its
    // work; lists of line numbers, walked mostly in order, only from 4 MB.
    static constexpr size_t kThreshold = sizeof(T) >= 8 ? size_t(1) << 20 : size_t(4) << 20;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U> &) noexcept
    {
    }

    T *allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kThreshold)
            return static_cast<T *>(::operator new(bytes));
        void *p = nullptr;
        const size_t whole = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        if (::posix_memalign(&p, kHugePage, whole) != 0)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // A failure leaves ordinary pages, which work the same.
        ::madvise(p, whole, MADV_HUGEPAGE);
#endif
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) noexcept
    {
        if (n * sizeof(T) < kThreshold)
            ::operator delete(p);
        else
            ::free(p);
    }
    template <typename U>
    bool operator==(const HugePageAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <typename T>
using BigVector = std::vector<T, HugePageAllocator<T>>;

// Storage for a fixed number of elements of a trivial type, left uninitialised: for tables
// that are written in full before they are read, where a vector would first fill them
// (and so be the first to touch every page, on one thread).
template <typename T>
class BigBuffer
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit BigBuffer(size_t n) : m_data(HugePageAllocator<T>().allocate(n)), m_size(n) {}
    ~BigBuffer() { HugePageAllocator<T>().deallocate(m_data, m_size); }
    BigBuffer(const BigBuffer &) = delete;
    BigBuffer &operator=(const BigBuffer &) = delete;

    T *data() { return m_data; }
    size_t size() const { return m_size; }
    T &operator[](size_t k) { return m_data[k]; }

private:
    T *m_data;
    size_t m_size;
};

} // namespace kelvo::engine

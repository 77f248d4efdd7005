/*
 * Has the kernel populate the whole pages inside a buffer, and wraps malloc and free in zlib's
 * allocator signature.
 */
#include "platform/fresh_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

void take_fresh_pages(void* address, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so that only pages wholly inside the buffer are
    // touched: with 4096-byte pages, address 5000 and size 10000 give 8192 to 12288. A small
    // buffer can leave end at or below begin.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(address) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)size;
#endif
}

void* allocate_with_pages(void*, unsigned items, unsigned size)
{
    const std::size_t bytes = std::size_t(items) * std::size_t(size);
    void* address = std::malloc(bytes);
    if (address)
        take_fresh_pages(address, bytes);
    return address;
}

void free_with_pages(void*, void* address)
{
    std::free(address);
}

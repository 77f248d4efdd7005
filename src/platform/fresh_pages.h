#pragma once

#include <cstddef>

// Gives a new buffer all its pages in one call rather than a fault for each
// page at first touch: in a virtual machine each fault is a trip to the
// hypervisor, and they cost a 3840 x 2160 screenshot a quarter of a second.
// Pages the kernel cannot give this way come by faults as before.
void take_fresh_pages(void* address, std::size_t size);

// Memory for zlib's state that comes with its pages (zlib's zalloc and
// zfree): deflate's window and tables are most of what a small picture's
// encoder touches first.
void* allocate_with_pages(void* opaque, unsigned items, unsigned size);
void free_with_pages(void* opaque, void* address);

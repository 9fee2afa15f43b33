// How this process's heap grows. A short call that builds tens of megabytes
// (reading a large shell command) spends much of its time in page faults,
// one for each 4 KiB page it touches the first time; backed by huge pages,
// the same memory takes one fault per 2 MiB. Making that room costs a
// fraction of a millisecond, more than a small call spends on its faults,
// so it is made only once the work shows it is large.
#pragma once

#include <cstddef>

namespace vorn {

// Lets `use_huge_pages_for_heap` make `bytes` of heap room in huge pages.
// Called by a program before its work; without it, that call does nothing.
void allow_huge_page_heap(std::size_t bytes);

// Once, when allowed: grows the heap by the allowed room at once (address
// space only: memory is taken as it is touched), asks the kernel to back
// that room with huge pages where it gives them on request (transparent
// huge pages in "madvise" or "always" mode), keeps blocks of up to 32 MiB
// in the heap rather than in mappings of their own, and keeps freed memory
// there for reuse. For code that has just found its work is large; it
// changes no result.
void use_huge_pages_for_heap();

}  // namespace vorn

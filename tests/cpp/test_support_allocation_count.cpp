// Replaces the global operator new and delete so that a test can count what
// a call allocates; counting is off except inside bytesAllocatedBy.
#include <cstdlib>
#include <new>

#include "allocation_count.h"

namespace {
bool counting = false;
std::size_t counted = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (counting) counted += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Every form that can pair with the deletes above must come from malloc too,
// or an address sanitizer sees new-then-free mismatches (the standard
// library's temporary buffers use the nothrow form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) counted += size;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

std::size_t bytesAllocatedBy(const std::function<void()>& f) {
  counted = 0;
  counting = true;
  try {
    f();
  } catch (...) {
    counting = false;
    throw;
  }
  counting = false;
  return counted;
}

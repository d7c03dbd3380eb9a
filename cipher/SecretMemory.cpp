#include "cipher/SecretMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

std::size_t PageSize() {
  static const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
  return size;
}

std::uintptr_t RoundUp(std::uintptr_t n, std::size_t page) { return (n + page - 1) / page * page; }

// The pages handed out for `bytes` bytes: at least one.
std::size_t SpanFor(std::size_t bytes) { return RoundUp(bytes == 0 ? 1 : bytes, PageSize()); }

// Stands just before the pages handed out, in the allocation's own first bytes.
struct Header {
  void* raw;
};

}  // namespace

void* AllocateSecret(std::size_t bytes) {
  const std::size_t page = PageSize();
  if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
  const std::size_t span = SpanFor(bytes);
  // Enough for the header and for moving the start up to a page boundary after it.
  void* raw = ::operator new(span + page + sizeof(Header));
  const std::uintptr_t start = RoundUp(reinterpret_cast<std::uintptr_t>(raw) + sizeof(Header), page);
  const Header header{raw};
  std::memcpy(reinterpret_cast<void*>(start - sizeof(Header)), &header, sizeof header);
  void* const pages = reinterpret_cast<void*>(start);
  // Marked before anything secret is written. A kernel without the flag still gives
  // working memory; it is only dumped.
  ::madvise(pages, span, MADV_DONTDUMP);
  std::memset(pages, 0, span);
  return pages;
}

void FreeSecret(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  const std::size_t span = SpanFor(bytes);
  ClearSecret(p, span);
  // The pages go back to the heap, where they hold other things again.
  ::madvise(p, span, MADV_DODUMP);
  Header header;
  std::memcpy(&header, static_cast<char*>(p) - sizeof(Header), sizeof header);
  ::operator delete(header.raw);
}

void ClearSecret(void* p, std::size_t bytes) noexcept {
  if (p != nullptr && bytes != 0) ::explicit_bzero(p, bytes);
}

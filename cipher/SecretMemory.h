#pragma once
// Memory for the key and everything derived from it: on pages of its own that a
// core dump leaves out (MADV_DONTDUMP), and cleared before it is given back.
//
// The memory comes from operator new, so it is counted and checked like any other
// allocation; only whole pages inside the allocation are marked, so nothing else
// shares them. Not for the audio path: an allocation costs two system calls.

#include <cstddef>

// `bytes` bytes (any number, 0 too) of zeroed memory, starting on a page boundary,
// whose pages are left out of core dumps. Runs out like operator new. Thread-safe.
void* AllocateSecret(std::size_t bytes);

// Clears and gives back memory from AllocateSecret; `bytes` is the number asked for.
// Null is ignored. Thread-safe.
void FreeSecret(void* p, std::size_t bytes) noexcept;

// Sets `bytes` bytes at p to zero in a way the compiler cannot leave out, for copies
// of the key outside secret memory (a stack buffer, say) once they are no longer needed.
void ClearSecret(void* p, std::size_t bytes) noexcept;

// A standard allocator over AllocateSecret, for containers of key-derived state.
template <class T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() noexcept = default;
  template <class U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateSecret(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeSecret(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SecretAllocator<U>&) const noexcept {
    return true;
  }
};

// A buffer of secret memory for the life of the object, for a key on its way
// between a file and its KeyString.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t bytes)
      : size_(bytes), data_(static_cast<unsigned char*>(AllocateSecret(bytes))) {}
  ~SecretBuffer() { FreeSecret(data_, size_); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  unsigned char* data_;
};

#pragma once
// One value of secret state in libsodium's guarded memory (sodium_malloc): its own
// pages, locked in memory where the system allows (so never written to swap), left
// out of core dumps, fenced by inaccessible guard pages, and zeroed when it goes.
//
// For state that lives a call or longer: each value costs a few pages and a few
// system calls to make, nothing to use.

#include <sodium.h>

#include <cstring>
#include <type_traits>

template <class T>
class LockedSecret {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "secret state is plain bytes: zeroing it must be all its ending takes");

 public:
  // Zero-filled memory for one T, or none (ok() false) when the library could not be
  // started or the system gave no memory. Thread-safe.
  LockedSecret() noexcept {
    if (sodium_init() < 0) return;
    value_ = static_cast<T*>(sodium_malloc(sizeof(T)));
    if (value_ != nullptr) sodium_memzero(value_, sizeof(T));
  }
  ~LockedSecret() { sodium_free(value_); }  // zeroes before it unmaps; null is ignored
  LockedSecret(const LockedSecret&) = delete;
  LockedSecret& operator=(const LockedSecret&) = delete;

  bool ok() const noexcept { return value_ != nullptr; }
  // The caller guarantees ok().
  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }
  T* get() const noexcept { return value_; }

  // From now on the memory can be read but not written (a stray write faults instead
  // of changing a key). Returns whether the system took it.
  bool MakeReadOnly() noexcept { return value_ != nullptr && sodium_mprotect_readonly(value_) == 0; }

 private:
  T* value_ = nullptr;
};

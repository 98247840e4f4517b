// Owners of the handles that the utilities open: each closes its handle when it goes out of scope.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses (the lean windows.h leaves it out).
#include <wincrypt.h>

#include <utility>

template <class Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;
  Owned() = default;
  explicit Owned(Handle h) : h_(h) {}
  ~Owned() { Reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, Traits::Invalid())) {}

  Handle Get() const { return h_; }
  Handle* Out() {  // for APIs that return the handle through a pointer
    Reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != Traits::Invalid(); }
  void Reset() {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = Traits::Invalid();
  }

 private:
  Handle h_ = Traits::Invalid();
};

struct FileTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};
struct FindTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};
struct CryptProviderTraits {
  using Handle = HCRYPTPROV;
  static Handle Invalid() { return 0; }
  static void Close(Handle h) { CryptReleaseContext(h, 0); }
};
struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  static Handle Invalid() { return 0; }
  static void Close(Handle h) { CryptDestroyHash(h); }
};
struct CryptKeyTraits {
  using Handle = HCRYPTKEY;
  static Handle Invalid() { return 0; }
  static void Close(Handle h) { CryptDestroyKey(h); }
};

using FileHandle = Owned<FileTraits>;
using FindHandle = Owned<FindTraits>;
using CryptProvider = Owned<CryptProviderTraits>;
using CryptHash = Owned<CryptHashTraits>;
using CryptKey = Owned<CryptKeyTraits>;

// Owned<Traits>: the one owner of a system handle. It closes the handle when it goes out of scope; the
// traits say what the empty value is and how to close one.
#pragma once

#include <utility>

template <class Traits>
class Owned {
 public:
  using Handle = typename Traits::Handle;
  Owned() = default;
  explicit Owned(Handle h) { Reset(h); }
  ~Owned() { Reset(); }
  Owned(Owned&& other) noexcept : h_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle Get() const { return h_; }
  Handle* Out() {  // for APIs that return the handle through a pointer
    Reset();
    return &h_;
  }
  explicit operator bool() const { return !Traits::IsEmpty(h_); }
  // Gives the handle away: the caller closes it from now on.
  [[nodiscard]] Handle Release() { return std::exchange(h_, Traits::Empty()); }
  // Closes the handle held and takes `h`; any empty value is kept as the traits' own.
  void Reset(Handle h = Traits::Empty()) {
    if (!Traits::IsEmpty(h_)) Traits::Close(h_);
    h_ = Traits::IsEmpty(h) ? Traits::Empty() : h;
  }

 private:
  Handle h_ = Traits::Empty();
};

// MD5 message digest (RFC 1321), fed in pieces of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utilities/portable/BlockFeeder.h"

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();
  void Update(const void* data, size_t length);
  // Pads, appends the bit length and gives the digest; the object then starts over.
  Digest Finish();

 private:
  void Reset();
  void Blocks(const unsigned char* p, size_t count);

  uint32_t state_[4];
  BlockFeeder feeder_;
};

// The digest's 16 bytes in order as 32 upper-case hexadecimal digits.
std::string Md5Text(const Md5::Digest& digest);

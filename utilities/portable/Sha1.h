// SHA-1 message digest (FIPS 180-4), fed in pieces of any size: the string cipher hashes its key phrase.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utilities/portable/BlockFeeder.h"

class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  Sha1();
  void Update(const void* data, size_t length);
  // Pads, appends the bit length and gives the digest; the object then starts over.
  Digest Finish();

  static Digest Of(std::string_view bytes);

 private:
  void Reset();
  void Blocks(const unsigned char* p, size_t count);

  uint32_t state_[5];
  BlockFeeder feeder_;
};

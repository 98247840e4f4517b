/*
 * Folds a message, 64 bytes at a time, into five chained 32-bit words that become the digest.
 * Update and Finish both go through the feeder, whose callback runs Blocks, where message data is
 * mixed into the state.
 */
#include "utilities/portable/Sha1.h"

namespace {

inline uint32_t Load32BigEndian(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// s must be 1 to 31: 0 would shift by the full 32 bits, which is undefined.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

Sha1::Sha1() { Reset(); }

void Sha1::Reset() {
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  state_[4] = 0xC3D2E1F0u;
}

void Sha1::Blocks(const unsigned char* p, size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Load32BigEndian(p + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        // Takes each bit from c where b has a one, else from d.
        f = d ^ (b & (c ^ d));
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        // The majority of the three bits.
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t next = Rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
  }
}

void Sha1::Update(const void* data, size_t length) {
  feeder_.Feed(data, length, [this](const unsigned char* p, size_t count) { Blocks(p, count); });
}

Sha1::Digest Sha1::Finish() {
  // Closing can still run Blocks, so the state is read only afterwards.
  feeder_.Close(true, [this](const unsigned char* p, size_t count) { Blocks(p, count); });

  Digest digest;
  for (int i = 0; i < 5; ++i) {
    // High byte first on any machine: k = 0 shifts by 24, k = 3 by 0.
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
  }
  Reset();
  return digest;
}

Sha1::Digest Sha1::Of(std::string_view bytes) {
  Sha1 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Finish();
}

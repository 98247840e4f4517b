#include "utilities/portable/Rc2.h"

namespace {

// The permutation of RFC 2268, section 2, built from the digits of pi.
constexpr uint8_t kPiTable[256] = {
    217, 120, 249, 196, 25,  221, 181, 237, 40,  233, 253, 121, 74,  160, 216, 157,  //
    198, 126, 55,  131, 43,  118, 83,  142, 98,  76,  100, 136, 68,  139, 251, 162,  //
    23,  154, 89,  245, 135, 179, 79,  19,  97,  69,  109, 141, 9,   129, 125, 50,   //
    189, 143, 64,  235, 134, 183, 123, 11,  240, 149, 33,  34,  92,  107, 78,  130,  //
    84,  214, 101, 147, 206, 96,  178, 28,  115, 86,  192, 20,  167, 140, 241, 220,  //
    18,  117, 202, 31,  59,  190, 228, 209, 66,  61,  212, 48,  163, 60,  182, 38,   //
    111, 191, 14,  218, 70,  105, 7,   87,  39,  242, 29,  155, 188, 148, 67,  3,    //
    248, 17,  199, 246, 144, 239, 62,  231, 6,   195, 213, 47,  200, 102, 30,  215,  //
    8,   232, 234, 222, 128, 82,  238, 247, 132, 170, 114, 172, 53,  77,  106, 42,   //
    150, 26,  210, 113, 90,  21,  73,  116, 75,  159, 208, 94,  4,   24,  164, 236,  //
    194, 224, 65,  110, 15,  81,  203, 204, 36,  145, 175, 80,  161, 244, 112, 57,   //
    153, 124, 58,  133, 35,  184, 180, 122, 252, 2,   54,  91,  37,  85,  151, 49,   //
    45,  93,  250, 152, 227, 138, 146, 174, 5,   223, 41,  16,  103, 108, 186, 201,  //
    211, 0,   230, 207, 225, 158, 168, 44,  99,  22,  1,   63,  88,  226, 137, 169,  //
    13,  56,  52,  27,  171, 51,  255, 176, 187, 72,  12,  95,  185, 177, 205, 46,   //
    197, 243, 219, 71,  229, 165, 156, 119, 10,  166, 32,  104, 254, 127, 193, 173,  //
};

constexpr int kShift[4] = {1, 2, 3, 5};

inline uint16_t Rotl16(uint16_t x, int s) { return static_cast<uint16_t>((x << s) | (x >> (16 - s))); }
inline uint16_t Rotr16(uint16_t x, int s) { return static_cast<uint16_t>((x >> s) | (x << (16 - s))); }

}  // namespace

Rc2::Rc2(std::string_view key, unsigned effectiveBits) {
  uint8_t l[128] = {};
  size_t t = key.size() < 128 ? key.size() : 128;
  for (size_t i = 0; i < t; ++i) l[i] = static_cast<uint8_t>(key[i]);
  if (t == 0) t = 1;
  for (size_t i = t; i < 128; ++i) l[i] = kPiTable[(l[i - 1] + l[i - t]) & 0xFF];

  // Cut the expanded key down to the effective bits, then spread the cut back over every byte.
  const unsigned t1 = effectiveBits < 1 ? 1 : effectiveBits > 1024 ? 1024 : effectiveBits;
  const unsigned t8 = (t1 + 7) / 8;
  const unsigned tm = 0xFFu >> (8 * t8 - t1);
  l[128 - t8] = kPiTable[l[128 - t8] & tm];
  for (int i = 127 - static_cast<int>(t8); i >= 0; --i) l[i] = kPiTable[l[i + 1] ^ l[i + t8]];

  for (int i = 0; i < 64; ++i) k_[i] = static_cast<uint16_t>(l[2 * i] | l[2 * i + 1] << 8);
}

Rc2::Block Rc2::Encrypt(const Block& plain) const {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(plain[2 * i] | plain[2 * i + 1] << 8);
  int j = 0;
  auto mix = [&] {
    for (int i = 0; i < 4; ++i) {
      const uint16_t r1 = r[(i + 3) & 3], r2 = r[(i + 2) & 3], r3 = r[(i + 1) & 3];
      r[i] = static_cast<uint16_t>(r[i] + k_[j++] + (r1 & r2) + (~r1 & r3));
      r[i] = Rotl16(r[i], kShift[i]);
    }
  };
  auto mash = [&] {
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(r[i] + k_[r[(i + 3) & 3] & 63]);
  };
  for (int round = 0; round < 16; ++round) {
    mix();
    if (round == 4 || round == 10) mash();
  }
  Block out;
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<uint8_t>(r[i]);
    out[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
  return out;
}

Rc2::Block Rc2::Decrypt(const Block& cipher) const {
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(cipher[2 * i] | cipher[2 * i + 1] << 8);
  int j = 63;
  auto unmix = [&] {
    for (int i = 3; i >= 0; --i) {
      r[i] = Rotr16(r[i], kShift[i]);
      const uint16_t r1 = r[(i + 3) & 3], r2 = r[(i + 2) & 3], r3 = r[(i + 1) & 3];
      r[i] = static_cast<uint16_t>(r[i] - k_[j--] - (r1 & r2) - (~r1 & r3));
    }
  };
  auto unmash = [&] {
    for (int i = 3; i >= 0; --i) r[i] = static_cast<uint16_t>(r[i] - k_[r[(i + 3) & 3] & 63]);
  };
  for (int round = 15; round >= 0; --round) {
    unmix();
    if (round == 11 || round == 5) unmash();
  }
  Block out;
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<uint8_t>(r[i]);
    out[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
  return out;
}

std::string Rc2CbcEncrypt(const Rc2& cipher, std::string_view plain, const Rc2::Block& iv) {
  const size_t pad = Rc2::kBlockBytes - plain.size() % Rc2::kBlockBytes;
  std::string padded(plain);
  padded.append(pad, static_cast<char>(pad));

  std::string out;
  out.reserve(padded.size());
  Rc2::Block chain = iv;
  for (size_t at = 0; at < padded.size(); at += Rc2::kBlockBytes) {
    Rc2::Block block;
    for (size_t i = 0; i < Rc2::kBlockBytes; ++i) block[i] = chain[i] ^ static_cast<uint8_t>(padded[at + i]);
    chain = cipher.Encrypt(block);
    out.append(reinterpret_cast<const char*>(chain.data()), chain.size());
  }
  return out;
}

std::optional<std::string> Rc2CbcDecrypt(const Rc2& cipher, std::string_view bytes, const Rc2::Block& iv) {
  if (bytes.empty() || bytes.size() % Rc2::kBlockBytes != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  Rc2::Block chain = iv;
  for (size_t at = 0; at < bytes.size(); at += Rc2::kBlockBytes) {
    Rc2::Block block;
    for (size_t i = 0; i < Rc2::kBlockBytes; ++i) block[i] = static_cast<uint8_t>(bytes[at + i]);
    const Rc2::Block plain = cipher.Decrypt(block);
    for (size_t i = 0; i < Rc2::kBlockBytes; ++i) out += static_cast<char>(plain[i] ^ chain[i]);
    chain = block;
  }
  const auto pad = static_cast<uint8_t>(out.back());
  if (pad == 0 || pad > Rc2::kBlockBytes) return std::nullopt;
  for (size_t i = out.size() - pad; i < out.size(); ++i) {
    if (static_cast<uint8_t>(out[i]) != pad) return std::nullopt;
  }
  out.resize(out.size() - pad);
  return out;
}

// RC2 block cipher (RFC 2268) with its effective-key-bits parameter, and cipher-block chaining with the
// final block padded as PKCS #5 pads it: the block cipher of the string cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Rc2 {
 public:
  static constexpr size_t kBlockBytes = 8;
  using Block = std::array<uint8_t, kBlockBytes>;

  // key: 1 to 128 bytes; effectiveBits: 1 to 1024. Other values are clamped into those ranges (an empty
  // key counts as one zero byte), so that every key gives some schedule.
  Rc2(std::string_view key, unsigned effectiveBits);

  Block Encrypt(const Block& plain) const;
  Block Decrypt(const Block& cipher) const;

 private:
  uint16_t k_[64];
};

// CBC from the given initialisation vector; the last block carries n bytes of value n (1 to 8), so the
// result is 1 to 8 bytes longer than the input and always whole blocks.
std::string Rc2CbcEncrypt(const Rc2& cipher, std::string_view plain, const Rc2::Block& iv = {});

// The reverse. Nothing when the input is empty or not whole blocks, or when the padding is not 1 to 8
// bytes that all hold their count.
std::optional<std::string> Rc2CbcDecrypt(const Rc2& cipher, std::string_view bytes,
                                         const Rc2::Block& iv = {});

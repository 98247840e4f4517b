// What the 64-byte-block digests (MD5, SHA-1) share: pieces of any size become whole blocks, and the
// closing padding carries the message's length in bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class BlockFeeder {
 public:
  static constexpr size_t kBlock = 64;

  // Hands every whole block to blocks(pointer, count), keeping the bytes of an unfinished one.
  template <typename Blocks>
  void Feed(const void* data, size_t length, Blocks&& blocks) {
    if (data == nullptr || length == 0) return;
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += length;
    if (pendingSize_ > 0) {
      const size_t take = length < kBlock - pendingSize_ ? length : kBlock - pendingSize_;
      std::memcpy(pending_ + pendingSize_, p, take);
      pendingSize_ += take;
      p += take;
      length -= take;
      if (pendingSize_ < kBlock) return;
      blocks(pending_, size_t{1});
      pendingSize_ = 0;
    }
    blocks(p, length / kBlock);
    p += length - length % kBlock;
    length %= kBlock;
    std::memcpy(pending_, p, length);
    pendingSize_ = length;
  }

  // Feeds 0x80, zeros up to 8 bytes before a block's end, and the bit length (big- or little-endian),
  // then starts over.
  template <typename Blocks>
  void Close(bool bigEndianLength, Blocks&& blocks) {
    const uint64_t bits = length_ * 8;
    unsigned char tail[kBlock + 8] = {0x80};
    const size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i) {
      tail[padding + i] = static_cast<unsigned char>(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    }
    Feed(tail, padding + 8, blocks);
    length_ = 0;
    pendingSize_ = 0;
  }

 private:
  uint64_t length_ = 0;  // bytes fed so far
  unsigned char pending_[kBlock] = {};
  size_t pendingSize_ = 0;
};

// BER (X.690) in the subset that LDAP uses: one-byte tags, definite lengths only.
// The decoder never reads past the bytes it is given; a malformed element is reported, not guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ber {

enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kOctetString = 0x04,
  kNull = 0x05,
  kEnumerated = 0x0A,
  kSequence = 0x30,
  kSet = 0x31,
};

// Class and form bits of a tag byte, for building context and application tags.
constexpr uint8_t kApplication = 0x40;
constexpr uint8_t kContext = 0x80;
constexpr uint8_t kConstructed = 0x20;

class Writer {
 public:
  void Integer(int64_t value, uint8_t tag = kInteger);
  void Enumerated(int64_t value) { Integer(value, kEnumerated); }
  void Boolean(bool value, uint8_t tag = kBoolean);
  void OctetString(std::string_view value, uint8_t tag = kOctetString);
  void Null(uint8_t tag = kNull);
  // Appends bytes that already hold whole encoded elements.
  void Raw(const std::vector<uint8_t>& encoded) {
    bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  }

  // Opens a constructed element; its length is filled in by End with the mark returned here.
  size_t Begin(uint8_t tag);
  void End(size_t mark);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Length(size_t length);

  std::vector<uint8_t> bytes_;
};

enum class HeaderStatus { kOk, kIncomplete, kMalformed };

// Reads the tag and length at the start of data. kIncomplete: the header or the content runs past size
// (more bytes may complete it); kMalformed: no more bytes can make it valid (high tag number, indefinite
// length, a length wider than 32 bits, or content longer than maxContent).
HeaderStatus ReadHeader(const uint8_t* data, size_t size, size_t maxContent, uint8_t& tag, size_t& headerSize,
                        size_t& contentSize);

// One element as found by Reader: its tag and its content bytes (which stay owned by the caller's buffer).
struct Element {
  uint8_t tag = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Walks the elements of one level. Every Read* returns false and leaves the position unchanged when the
// next element is absent, malformed, runs past the end, or has another tag than asked for.
class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit Reader(const Element& element) : data_(element.data), size_(element.size) {}

  bool AtEnd() const { return pos_ == size_; }
  bool PeekTag(uint8_t& tag) const;

  bool Next(Element& element);
  bool Read(uint8_t tag, Element& element);
  bool ReadInteger(uint8_t tag, int64_t& value);
  bool ReadBoolean(uint8_t tag, bool& value);
  bool ReadOctetString(uint8_t tag, std::string& value);
  bool Enter(uint8_t tag, Reader& inner);

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
};

// Two's-complement content of an INTEGER or ENUMERATED, 1 to 8 bytes.
bool DecodeInteger(const Element& element, int64_t& value);

}  // namespace ber

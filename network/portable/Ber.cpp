#include "network/portable/Ber.h"

namespace ber {

namespace {

// Long-form length octets of a length of 128 or more, most significant first.
std::vector<uint8_t> LongLength(size_t length) {
  std::vector<uint8_t> digits;
  for (size_t rest = length; rest != 0; rest >>= 8) {
    digits.insert(digits.begin(), static_cast<uint8_t>(rest & 0xFF));
  }
  digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | digits.size()));
  return digits;
}

}  // namespace

void Writer::Length(size_t length) {
  if (length < 0x80) {
    bytes_.push_back(static_cast<uint8_t>(length));
    return;
  }
  const std::vector<uint8_t> octets = LongLength(length);
  bytes_.insert(bytes_.end(), octets.begin(), octets.end());
}

void Writer::Integer(int64_t value, uint8_t tag) {
  // Shortest two's-complement form: drop leading bytes that only repeat the sign.
  uint8_t octets[8];
  for (int i = 0; i < 8; ++i) {
    octets[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (7 - i)));
  }
  int first = 0;
  while (first < 7 && ((octets[first] == 0x00 && (octets[first + 1] & 0x80) == 0) ||
                       (octets[first] == 0xFF && (octets[first + 1] & 0x80) != 0))) {
    ++first;
  }
  bytes_.push_back(tag);
  Length(static_cast<size_t>(8 - first));
  bytes_.insert(bytes_.end(), octets + first, octets + 8);
}

void Writer::Boolean(bool value, uint8_t tag) {
  bytes_.push_back(tag);
  bytes_.push_back(1);
  bytes_.push_back(value ? 0xFF : 0x00);
}

void Writer::OctetString(std::string_view value, uint8_t tag) {
  bytes_.push_back(tag);
  Length(value.size());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Writer::Null(uint8_t tag) {
  bytes_.push_back(tag);
  bytes_.push_back(0);
}

size_t Writer::Begin(uint8_t tag) {
  bytes_.push_back(tag);
  bytes_.push_back(0);  // length, patched by End
  return bytes_.size() - 1;
}

void Writer::End(size_t mark) {
  const size_t length = bytes_.size() - mark - 1;
  if (length < 0x80) {
    bytes_[mark] = static_cast<uint8_t>(length);
    return;
  }
  const std::vector<uint8_t> octets = LongLength(length);
  bytes_[mark] = octets[0];
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(mark) + 1, octets.begin() + 1, octets.end());
}

HeaderStatus ReadHeader(const uint8_t* data, size_t size, size_t maxContent, uint8_t& tag, size_t& headerSize,
                        size_t& contentSize) {
  if (size < 2) return HeaderStatus::kIncomplete;
  tag = data[0];
  if ((tag & 0x1F) == 0x1F) return HeaderStatus::kMalformed;  // high tag numbers: not used by LDAP
  const uint8_t first = data[1];
  size_t length = 0;
  size_t header = 2;
  if (first < 0x80) {
    length = first;
  } else {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4) return HeaderStatus::kMalformed;  // indefinite, or beyond 32 bits
    if (size < 2 + count) return HeaderStatus::kIncomplete;
    uint64_t wide = 0;
    for (size_t i = 0; i < count; ++i) wide = (wide << 8) | data[2 + i];
    if (wide > maxContent) return HeaderStatus::kMalformed;
    length = static_cast<size_t>(wide);
    header += count;
  }
  if (length > maxContent) return HeaderStatus::kMalformed;
  headerSize = header;
  contentSize = length;
  if (length > size - header) return HeaderStatus::kIncomplete;
  return HeaderStatus::kOk;
}

bool DecodeInteger(const Element& element, int64_t& value) {
  if (element.size == 0 || element.size > 8) return false;
  uint64_t bits = (element.data[0] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < element.size; ++i) bits = (bits << 8) | element.data[i];
  value = static_cast<int64_t>(bits);
  return true;
}

bool Reader::PeekTag(uint8_t& tag) const {
  if (pos_ >= size_) return false;
  tag = data_[pos_];
  return true;
}

bool Reader::Next(Element& element) {
  uint8_t tag = 0;
  size_t header = 0;
  size_t content = 0;
  const size_t left = size_ - pos_;
  if (left < 2) return false;
  if (ReadHeader(data_ + pos_, left, left, tag, header, content) != HeaderStatus::kOk) return false;
  element.tag = tag;
  element.data = data_ + pos_ + header;
  element.size = content;
  pos_ += header + content;
  return true;
}

bool Reader::Read(uint8_t tag, Element& element) {
  uint8_t next = 0;
  if (!PeekTag(next) || next != tag) return false;
  return Next(element);
}

bool Reader::ReadInteger(uint8_t tag, int64_t& value) {
  Reader probe = *this;
  Element element;
  if (!probe.Read(tag, element) || !DecodeInteger(element, value)) return false;
  *this = probe;
  return true;
}

bool Reader::ReadBoolean(uint8_t tag, bool& value) {
  Reader probe = *this;
  Element element;
  if (!probe.Read(tag, element) || element.size != 1) return false;
  value = element.data[0] != 0;
  *this = probe;
  return true;
}

bool Reader::ReadOctetString(uint8_t tag, std::string& value) {
  Element element;
  if (!Read(tag, element)) return false;
  value.assign(reinterpret_cast<const char*>(element.data), element.size);
  return true;
}

bool Reader::Enter(uint8_t tag, Reader& inner) {
  Element element;
  if (!Read(tag, element)) return false;
  inner = Reader(element);
  return true;
}

}  // namespace ber

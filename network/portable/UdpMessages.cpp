#include "network/portable/UdpMessages.h"

#include <cstring>

namespace udp {

namespace {

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string TrimText(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!IsTrimmed(c)) return false;
  }
  return true;
}

std::string_view DatagramEventView(const char* data, size_t size) {
  if (data == nullptr || size == 0) return std::string_view();
  size_t begin = 0;
  size_t end = size;
  while (begin < end && IsTrimmed(data[begin])) ++begin;
  while (end > begin && IsTrimmed(data[end - 1])) --end;
  const void* nul = std::memchr(data + begin, 0, end - begin);
  if (nul != nullptr) end = static_cast<size_t>(static_cast<const char*>(nul) - data);
  return std::string_view(data + begin, end - begin);
}

std::string DatagramEventText(const char* data, size_t size) {
  return std::string(DatagramEventView(data, size));
}

void EventBatch::Add(std::string_view text) {
  if (inBlock_) Clear();  // not expected: taken blocks are handed on before more texts come
  const auto begin = static_cast<uint32_t>(bytes_.size());
  bytes_.append(text.data(), text.size());
  spans_.emplace_back(begin, static_cast<uint32_t>(bytes_.size()));
}

void EventBatch::Adopt(std::unique_ptr<char[]>& block, size_t blockSize, const std::vector<Span>& datagrams) {
  Clear();
  spans_ = datagrams;
  block_.swap(block);
  blockSize_ = blockSize;
  inBlock_ = true;
}

std::string_view EventBatch::Text(size_t i) const {
  const Span& span = spans_[i];
  if (inBlock_) return DatagramEventView(block_.get() + span.first, span.second - span.first);
  return std::string_view(bytes_.data() + span.first, span.second - span.first);
}

void EventBatch::Clear() {
  bytes_.clear();
  spans_.clear();
  inBlock_ = false;
}

bool IsLocalhostName(std::string_view host) {
  constexpr std::string_view kLocalhost = "LOCALHOST";
  if (host.size() != kLocalhost.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (AsciiUpper(host[i]) != kLocalhost[i]) return false;
  }
  return true;
}

bool ParseDottedAddress(std::string_view text, uint32_t& networkOrder) {
  uint32_t address = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const size_t first = at;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
    }
    // A leading zero would read as octal to the system's own parser: leave such texts to the resolver.
    if (at == first || value > 255 || (text[first] == '0' && at - first > 1)) return false;
    address |= value << (8 * part);
  }
  if (at != text.size()) return false;
  networkOrder = address;
  return true;
}

bool IsServerHostName(std::string_view host, IsCodePageLetterOrDigit isLetterOrDigit) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  char previous = 0;
  for (char c : host) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (c == '.') {
      if (previous == '.') return false;
    } else if (code > 127) {
      if (isLetterOrDigit == nullptr || !isLetterOrDigit(code)) return false;
    } else if (!IsAsciiLetterOrDigit(c) && c != '-' && c != '_') {
      return false;
    }
    previous = c;
  }
  return true;
}

bool CentralBaseBatchPath(std::string_view host, IsCodePageLetterOrDigit isLetterOrDigit, std::string& path) {
  if (!IsServerHostName(host, isLetterOrDigit)) return false;
  path = "\\\\";
  path.append(host);
  path.append("\\BASE\\StartBaseRemote.bat");
  return true;
}

}  // namespace udp

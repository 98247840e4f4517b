// The texts and rules of UDP messaging between workstations and of the central base commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace udp {

constexpr size_t kReadBufferSize = 8192;  // a longer datagram is lost
constexpr int32_t kDefaultPort = 8050;
constexpr int32_t kPortAttempts = 1001;  // the start port and the next 1000
constexpr uint16_t kCentralStopPort = 10000;
constexpr const char* kBroadcastAddress = "255.255.255.255";

// "ЗАКРЫТЬ_ЦЕНТРАЛЬНУЮ" in Windows-1251, whatever the system code page is.
constexpr std::string_view kStopDatagram{
    "\xC7\xC0\xCA\xD0\xDB\xD2\xDC\x5F\xD6\xC5\xCD\xD2\xD0\xC0\xCB\xDC\xCD\xD3\xDE", 19};

// Removes every byte of code 32 or less from both ends.
std::string TrimText(std::string_view text);
bool IsBlank(std::string_view text);

// What a "UDP_READ" event carries for a datagram: its bytes trimmed, then cut at the first NUL, since the
// host reads the event data as a NUL-terminated text. The view lies inside the datagram; the text holds
// only those bytes, never the rest of the datagram's buffer.
std::string_view DatagramEventView(const char* data, size_t size);
std::string DatagramEventText(const char* data, size_t size);

// Event texts read and not yet posted: copied one after another into one block of the batch's own, so
// that a burst of datagrams costs a few allocations rather than one for each, or lying where they were
// read, in a block of reads that the batch has taken whole.
class EventBatch {
 public:
  // Where a text or a datagram lies in its block: [begin, end).
  using Span = std::pair<uint32_t, uint32_t>;

  void Add(std::string_view text);
  // Takes the block of reads `block` (`blockSize` bytes) whole, with datagrams at `datagrams` in it,
  // rather than copying their texts; the batch must hold no texts. Each datagram's text is its event view
  // (DatagramEventView), found when it is asked for: on the posting thread, which reads the text anyway,
  // rather than on the reading thread. `block` gets the block this batch took before, or null, for the
  // reads to fill again.
  void Adopt(std::unique_ptr<char[]>& block, size_t blockSize, const std::vector<Span>& datagrams);
  size_t Count() const { return spans_.size(); }
  bool Empty() const { return spans_.empty(); }
  std::string_view Text(size_t i) const;
  // What the batch holds in memory, its unused room and a block of reads included: what a cap on queued
  // events counts.
  size_t HeldBytes() const {
    return sizeof(*this) + bytes_.capacity() + blockSize_ + spans_.capacity() * sizeof(Span);
  }
  void Clear();  // keeps the room, and a block taken, for the next texts

 private:
  std::string bytes_;
  std::unique_ptr<char[]> block_;
  size_t blockSize_ = 0;
  bool inBlock_ = false;  // whether the texts lie in block_ rather than in bytes_
  std::vector<Span> spans_;
};

// The socket layer sees only the low 16 bits of a port number.
constexpr uint16_t SocketPort(int32_t port) { return static_cast<uint16_t>(port); }

// "LOCALHOST" in any letter case.
bool IsLocalhostName(std::string_view host);

// Strict dotted form: four decimal parts of 0 to 255 without leading zeros. The first part lands in the
// lowest byte of the value, which is how in_addr holds it on x86.
bool ParseDottedAddress(std::string_view text, uint32_t& networkOrder);

// Tells whether a byte above 127 is a letter or a digit of the system code page.
using IsCodePageLetterOrDigit = bool (*)(unsigned char c);

// What a computer name or an IPv4 address can be: letters and digits (also those of the code page above
// 127), '-', '_' and '.' between them; no '.' at either end and never two in a row. Anything else would
// change what a path on the server means: ".." and "." reach other namespaces, '@' a web share, '&', '^'
// and '%' the command interpreter that runs a batch file.
bool IsServerHostName(std::string_view host, IsCodePageLetterOrDigit isLetterOrDigit);

// \\host\BASE\StartBaseRemote.bat. False when the host is not a server host name.
bool CentralBaseBatchPath(std::string_view host, IsCodePageLetterOrDigit isLetterOrDigit, std::string& path);

}  // namespace udp

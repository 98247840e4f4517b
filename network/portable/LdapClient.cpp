#include "network/portable/LdapClient.h"

#include <algorithm>

namespace ldap {

namespace {

constexpr int32_t kBindId = 1;
constexpr int32_t kSearchId = 2;
constexpr int32_t kUnbindId = 3;
constexpr size_t kReadChunk = 16 * 1024;

bool SendAll(Transport& transport, const std::vector<uint8_t>& bytes) {
  return transport.Send(bytes.data(), bytes.size());
}

// The server's notice that it is closing the connection (RFC 4511, 4.4.1).
bool IsDisconnectNotice(const Message& message) {
  return message.id == 0 && message.kind == MessageKind::kExtendedResponse;
}

}  // namespace

bool MessageReader::Next(Message& message) {
  while (!failed_) {
    size_t size = 0;
    const uint8_t* data = buffer_.data() + start_;
    const size_t held = buffer_.size() - start_;
    const FrameStatus status = held == 0 ? FrameStatus::kIncomplete : FrameMessage(data, held, size);
    if (status == FrameStatus::kComplete) {
      const bool ok = ParseMessage(data, size, message, &heldLeft_);
      start_ += size;
      if (ok) return true;
      break;
    }
    if (status == FrameStatus::kMalformed) break;

    // Drop what has been consumed before reading more, so the buffer never holds more than the message
    // being read and one chunk.
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    if (received_ >= maxBytes_) break;
    const size_t chunk = std::min(kReadChunk, maxBytes_ - received_);
    const size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    const long got = transport_.Receive(buffer_.data() + old, chunk);
    buffer_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) break;
    received_ += static_cast<size_t>(got);
  }
  failed_ = true;
  return false;
}

SearchOutcome BindAndSearch(Transport& transport, const std::string& user, const std::string& password,
                            const SearchRequest& search, const AnswerLimits& limits) {
  SearchOutcome outcome;
  MessageReader reader(transport, limits.maxBytes, limits.maxHeldBytes);
  Message message;

  bool open = SendAll(transport, BuildBindRequest(kBindId, user, password));
  while (open) {
    open = reader.Next(message) && !IsDisconnectNotice(message);
    if (open && message.kind == MessageKind::kBindResponse && message.id == kBindId) {
      outcome.bindResult = message.resultCode;
      break;
    }
  }

  std::vector<uint8_t> request;
  if (open && BuildSearchRequest(kSearchId, search, request) && SendAll(transport, request)) {
    while (reader.Next(message) && !IsDisconnectNotice(message)) {
      if (message.id != kSearchId) continue;
      if (message.kind == MessageKind::kSearchEntry) {
        if (outcome.entries.size() >= limits.maxEntries) break;
        outcome.entries.push_back(std::move(message.entry));
      } else if (message.kind == MessageKind::kSearchDone) {
        outcome.searchResult = message.resultCode;
        break;
      }
    }
  }

  SendAll(transport, BuildUnbindRequest(kUnbindId));
  return outcome;
}

}  // namespace ldap

// The alert relay: an object that turns a text into the host event "IMAP_MSG". It keeps the mail
// client's shape (server port 143 and an alert notification) but never connects anywhere.
#pragma once

#include <cstdint>
#include <string>

class TIMAP {
 public:
  using AlertHandler = void (*)(TIMAP& sender, const std::string& text);

  static constexpr uint16_t kIMAPPort = 143;

  uint16_t Port() const { return port_; }
  AlertHandler OnAlert = nullptr;

  // Calls OnAlert with the text, on the caller's thread, when a handler is assigned.
  void RaiseAlert(const std::string& text);

 private:
  uint16_t port_ = kIMAPPort;
};

// Lets go of the process's relay.
void ReleaseRelay();

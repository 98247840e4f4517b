// IMAPCreate and IMAPSendAlert: the relay is made once and then hands every alert text to the host.
#include "network/AlertRelay.h"

#include <utility>

#include "network/NetworkHandlers.h"
#include "services/HostEvents.h"

void TIMAP::RaiseAlert(const std::string& text) {
  if (OnAlert != nullptr) OnAlert(*this, text);
}

namespace {

// The single relay of the process, made by the first IMAPCreate and ended only by ReleaseRelay, never by
// the C++ run-time's exit sequence, which may come before the library's own end.
TIMAP* IMAPRelay = nullptr;

void IMAPAlertToHost(TIMAP&, const std::string& text) { PostHostEvent(kNetDllSource, L"IMAP_MSG", text); }

}  // namespace

void ReleaseRelay() { delete std::exchange(IMAPRelay, nullptr); }

namespace handlers {

void IMAPCreate(MethodCall& call) {
  if (IMAPRelay) return;  // made already: no result
  IMAPRelay = new TIMAP();
  IMAPRelay->OnAlert = IMAPAlertToHost;
  call.ReturnInteger(IMAPRelay->Port());
}

void IMAPSendAlert(MethodCall& call) {
  if (!IMAPRelay) return;
  IMAPRelay->RaiseAlert(call.Narrow(1));
}

}  // namespace handlers

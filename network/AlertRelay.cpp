// IMAPCreate and IMAPSendAlert: the relay is made once and then hands every alert text to the host.
#include "network/AlertRelay.h"

#include <memory>

#include "component/services/HostEvents.h"
#include "network/NetworkHandlers.h"

void TIMAP::RaiseAlert(const std::string& text) {
  if (OnAlert != nullptr) OnAlert(*this, text);
}

namespace {

// The single relay of the process, made by the first IMAPCreate.
std::unique_ptr<TIMAP> IMAPRelay;

void IMAPAlertToHost(TIMAP&, const std::string& text) { PostHostEvent(kNetDllSource, L"IMAP_MSG", text); }

}  // namespace

void ReleaseRelay() { IMAPRelay.reset(); }

namespace handlers {

void IMAPCreate(MethodCall& call) {
  if (IMAPRelay) return;  // made already: no result
  IMAPRelay = std::make_unique<TIMAP>();
  IMAPRelay->OnAlert = IMAPAlertToHost;
  call.ReturnInteger(IMAPRelay->Port());
}

void IMAPSendAlert(MethodCall& call) {
  if (!IMAPRelay) return;
  IMAPRelay->RaiseAlert(call.Ansi(1));
}

}  // namespace handlers

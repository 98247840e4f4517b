// Host events: external events raised in the host through the connection of the latest Init.
#include "component/services/HostEvents.h"

#include <algorithm>

#include "binding/AnsiText.h"
#include "binding/v8napi.h"

using namespace v8abi;

std::unique_ptr<wchar_t[]> AnsiToHostWide(const std::string& text, size_t& size) {
  // No code page spells a text in more UTF-16 units than it has bytes.
  const size_t n = text.size() + 1;
  auto buffer = std::make_unique<wchar_t[]>(n);  // zero-filled
  const std::wstring wide = FromAnsi(text);
  std::copy_n(wide.data(), std::min(wide.size(), n - 1), buffer.get());
  size = 2 * n;
  return buffer;
}

void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData) {
  size_t size = 0;
  std::unique_ptr<wchar_t[]> data = AnsiToHostWide(ansiData, size);
  // Held for the call: the connection cannot be withdrawn while the host is inside it.
  const THostConnection::Hold hold(HostConnection);
  void* connection = hold.Get();
  if (connection == nullptr) return;
  TableOf<ConnectionTable>(connection)
      .ExternalEvent(connection, const_cast<wchar_t*>(source), const_cast<wchar_t*>(eventName), data.get());
}

// Host events: external events raised in the host through the connection of the latest Init.
#include "component/services/HostEvents.h"

#include "binding/v8napi.h"

using namespace v8abi;

std::unique_ptr<wchar_t[]> AnsiToHostWide(const std::string& text, size_t& size) {
  const int n = static_cast<int>(text.size()) + 1;
  auto buffer = std::make_unique<wchar_t[]>(static_cast<size_t>(n));  // zero-filled
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), n, buffer.get(), n);
  size = 2 * static_cast<size_t>(n);
  return buffer;
}

void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData) {
  void* connection = HostConnection;
  if (connection == nullptr) return;
  size_t size = 0;
  std::unique_ptr<wchar_t[]> data = AnsiToHostWide(ansiData, size);
  TableOf<ConnectionTable>(connection)
      .ExternalEvent(connection, const_cast<wchar_t*>(source), const_cast<wchar_t*>(eventName), data.get());
}

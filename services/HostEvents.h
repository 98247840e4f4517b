// Host events: what every subsystem raises in the host, and the names of their sources.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Event sources.
constexpr const wchar_t* kNetDllSource = L"NET_DLL";
constexpr const wchar_t* kWatcherEventSource = L"TARVEX";

#include "binding/portable/NativeAbi.h"

// A zero-filled host copy of an ANSI text with its terminator; size is in bytes.
std::unique_ptr<v8abi::WChar[]> NarrowToHostWide(const std::string& text, size_t& size);

// Raises an external event in the host; safe from any thread. Dropped before any Init.
void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData);

// Raises events of one source and name one after another, as a thread that raises many of them does: the
// names are converted once, and the data's buffer is kept from one event to the next.
class HostEventSeries {
 public:
  HostEventSeries(const wchar_t* source, const wchar_t* eventName);
  void Post(std::string_view ansiData);

 private:
  std::vector<v8abi::WChar> source_, name_, data_;
};

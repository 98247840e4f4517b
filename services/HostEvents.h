// Host events: what every subsystem raises in the host, and the names of their sources.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Event sources.
constexpr const wchar_t* kNetDllSource = L"NET_DLL";
constexpr const wchar_t* kWatcherEventSource = L"TARVEX";

#include "binding/portable/NativeAbi.h"

// A zero-filled host copy of an ANSI text with its terminator; size is in bytes.
std::unique_ptr<v8abi::WChar[]> NarrowToHostWide(const std::string& text, size_t& size);

// Raises an external event in the host; safe from any thread. Dropped before any Init.
void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData);

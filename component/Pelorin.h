// The V8Uzi component: the TV8Net class, its method table and the host events.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "binding/v8napi.h"

class TV8Net : public TV8UserObject {
 public:
  static TV8UserObject* Create() { return new TV8Net(); }
  ~TV8Net() override;
  bool DoInit() override;
};

// Event sources.
constexpr const wchar_t* kNetDllSource = L"NET_DLL";
constexpr const wchar_t* kTarvexSource = L"TARVEX";

// A zero-filled UTF-16 copy of an ANSI text with its terminator; size is in bytes.
std::unique_ptr<wchar_t[]> AnsiToHostWide(const std::string& text, size_t& size);

// Raises an external event in the host; safe from any thread. Dropped before any Init.
void PostHostEvent(const wchar_t* source, const wchar_t* eventName, const std::string& ansiData);

// Registers TV8Net with its methods and property; run once while the library loads.
void RegisterV8Uzi();

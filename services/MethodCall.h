// What a method handler sees of one host call: its arguments by position (counted from 1, as in the
// method table) and a place for its result. Arguments past those the host passed read as empty values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "binding/Binding.h"

class MethodCall {
 public:
  MethodCall(TV8UserObject* object, HostValue* result, HostValue* args, int32_t count)
      : object_(object), result_(result), args_(args), count_(count) {}

  std::wstring Text(int n) const;   // UTF-16 as the host gave it
  std::string Narrow(int n) const;  // converted to the ANSI code page
  int32_t Integer(int n) const;
  bool Boolean(int n) const;

  void ReturnText(std::string_view ansi);  // ANSI text, converted for the host
  // A text of `units` host units that the caller writes where this points (its terminator is set); null,
  // with the result left empty, when the host cannot take so long a text or has no memory for it.
  v8abi::WChar* ReturnUnits(size_t units);
  void ReturnWide(const std::wstring& text);
  void ReturnInteger(int32_t n);
  void ReturnBool(bool b);

  TV8UserObject* Object() const { return object_; }

 private:
  const HostValue* Arg(int n) const;

  TV8UserObject* object_;
  HostValue* result_;
  HostValue* args_;
  int32_t count_;
};

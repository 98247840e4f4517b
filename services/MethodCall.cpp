#include "services/MethodCall.h"

#include "binding/NarrowText.h"

const HostValue* MethodCall::Arg(int n) const {
  static const HostValue kEmpty{};
  if (args_ == nullptr || n < 1 || n > count_) return &kEmpty;
  return &args_[n - 1];
}

std::wstring MethodCall::Text(int n) const { return ParamAsString(Arg(n)); }
std::string MethodCall::Narrow(int n) const { return ToNarrow(Text(n)); }
int32_t MethodCall::Integer(int n) const { return ParamAsInteger(Arg(n)); }
bool MethodCall::Boolean(int n) const { return ParamAsBool(Arg(n)); }

void MethodCall::ReturnText(std::string_view ansi) {
  if (result_ != nullptr) SetResultNarrowString(object_, result_, ansi);
}
v8abi::WChar* MethodCall::ReturnUnits(size_t units) {
  return result_ != nullptr ? SetResultUnits(object_, result_, units) : nullptr;
}
void MethodCall::ReturnWide(const std::wstring& text) {
  if (result_ != nullptr) SetResultString(object_, result_, text);
}
void MethodCall::ReturnInteger(int32_t n) {
  if (result_ != nullptr) SetResultInteger(object_, result_, n);
}
void MethodCall::ReturnBool(bool b) {
  if (result_ != nullptr) SetResultBool(object_, result_, b);
}

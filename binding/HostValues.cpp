// Readers and writers of host values. Memory the host owns comes from, and goes back to, its memory
// manager, reached through the component object.
#include <climits>
#include <cmath>
#include <cstring>

#include "binding/Binding.h"
#include "binding/NarrowText.h"
#include "binding/portable/IntegerText.h"

using namespace v8abi;

namespace {

bool HostAlloc(void* memManager, void** block, uint32_t size) {
  if (memManager == nullptr) return false;
  return TableOf<MemoryManagerTable>(memManager).AllocMemory(memManager, block, size);
}

void SetTag(HostValue* value, uint16_t tag) { value->tagWord = tag; }

// Truncation toward zero through a 64-bit integer; values without an integer meaning read 0.
int32_t Truncated(double d) {
  if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

}  // namespace

void ClearHostValue(TV8UserObject* object, HostValue* value) {
  switch (value->tag()) {
    case VTYPE_PSTR:
    case VTYPE_PWSTR:
    case VTYPE_BLOB:
      if (value->value.ptr != nullptr && object != nullptr && object->MemManager != nullptr) {
        void* mm = object->MemManager;
        TableOf<MemoryManagerTable>(mm).FreeMemory(mm, &value->value.ptr);
      }
      break;
    case VTYPE_INTERFACE:
      if (value->value.ptr != nullptr) {
        Iface unknown = value->value.ptr;
        value->value.ptr = nullptr;
        TableOf<UnknownTable>(unknown).Release(unknown);
      }
      break;
    default:
      break;
  }
  std::memset(value, 0, sizeof(HostValue));
}

std::wstring ParamAsString(const HostValue* value) {
  if (value->tag() != VTYPE_PWSTR || value->value.wstr == nullptr) return std::wstring();
  return WideFromHost(value->value.wstr);
}

int32_t ParamAsInteger(const HostValue* value) {
  switch (value->tag()) {
    case VTYPE_I4:
    case VTYPE_ERROR:
      return value->value.i4;
    case VTYPE_I2:
      return value->value.i2;
    case VTYPE_UI1:
      return value->value.ui1;
    case VTYPE_R4:
      return Truncated(value->value.r4);
    case VTYPE_R8:
    case VTYPE_DATE:
      return Truncated(value->value.r8);
    case VTYPE_PWSTR: {
      int32_t n = 0;
      return ParseIntegerText(ToNarrow(ParamAsString(value)), n) ? n : 0;
    }
    default:
      return 0;
  }
}

bool ParamAsBool(const HostValue* value) {
  if (value->tag() == VTYPE_BOOL) return value->value.boolean != 0;
  return ParamAsInteger(value) != 0;
}

bool SetResultString(TV8UserObject* object, HostValue* value, const std::wstring& text) {
  ClearHostValue(object, value);
  SetTag(value, VTYPE_PWSTR);
  void* mm = object != nullptr ? object->MemManager : nullptr;
  const uint32_t units = static_cast<uint32_t>(HostUnits(text));
  if (!HostAlloc(mm, &value->value.ptr, 2 * (units + 1)) || value->value.ptr == nullptr) {
    WideLength(*value) = 0;
    return false;
  }
  WriteHostUnits(text, value->value.wstr);
  WideLength(*value) = units;
  return true;
}

bool SetResultNarrowString(TV8UserObject* object, HostValue* value, std::string_view ansi) {
  // The host's length is in units of two bytes, which with the terminator must fit 32 bits.
  if (ansi.size() > static_cast<size_t>(INT_MAX) - 2) return SetResultString(object, value, std::wstring());
  const size_t units = NarrowToHostUnits(ansi, nullptr);
  WChar* text = SetResultUnits(object, value, units);
  if (text == nullptr) return false;
  if (units > 0) NarrowToHostUnits(ansi, text);
  return true;
}

WChar* SetResultUnits(TV8UserObject* object, HostValue* value, size_t units) {
  if (units > static_cast<size_t>(INT_MAX) - 2) {
    SetResultString(object, value, std::wstring());
    return nullptr;
  }
  ClearHostValue(object, value);
  SetTag(value, VTYPE_PWSTR);
  void* mm = object != nullptr ? object->MemManager : nullptr;
  const uint32_t count = static_cast<uint32_t>(units);
  if (!HostAlloc(mm, &value->value.ptr, 2 * (count + 1)) || value->value.ptr == nullptr) {
    WideLength(*value) = 0;
    return nullptr;
  }
  WChar* text = value->value.wstr;
  text[count] = 0;
  WideLength(*value) = count;
  return text;
}

void SetResultInteger(TV8UserObject* object, HostValue* value, int32_t n) {
  ClearHostValue(object, value);
  SetTag(value, VTYPE_I4);
  value->value.i4 = n;
}

void SetResultBool(TV8UserObject* object, HostValue* value, bool b) {
  ClearHostValue(object, value);
  SetTag(value, VTYPE_BOOL);
  value->value.boolean = b ? 1 : 0;
}

WChar* CopyToHostString(void* memManager, const std::wstring& text) {
  void* block = nullptr;
  const uint32_t units = static_cast<uint32_t>(HostUnits(text));
  if (!HostAlloc(memManager, &block, 2 * (units + 1)) || block == nullptr) return nullptr;
  WriteHostUnits(text, static_cast<WChar*>(block));
  return static_cast<WChar*>(block);
}

WChar* CopyUnitsToHost(void* memManager, const WChar* units, size_t count) {
  if (count > static_cast<size_t>(INT_MAX) / 2 - 1) return nullptr;
  void* block = nullptr;
  if (!HostAlloc(memManager, &block, static_cast<uint32_t>(2 * (count + 1))) || block == nullptr)
    return nullptr;
  WChar* text = static_cast<WChar*>(block);
  if (count > 0) std::memcpy(text, units, 2 * count);
  text[count] = 0;
  return text;
}

// The binary interface shared with the host: the 48-byte host value and the slot numbers and
// signatures of every interface table. Both sides (the add-in and our host emulation) use it,
// so nothing here depends on a compiler's class layout.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define V8_CALL __stdcall
#else
#define V8_CALL
#endif

namespace v8abi {

using WChar = wchar_t;  // UTF-16 code unit on Windows

// Type tags of a host value (low 12 bits of the tag word).
enum Tag : uint16_t {
  VTYPE_EMPTY = 0,
  VTYPE_I2 = 2,
  VTYPE_I4 = 3,
  VTYPE_R4 = 4,
  VTYPE_R8 = 5,
  VTYPE_DATE = 6,
  VTYPE_PSTR = 8,
  VTYPE_INTERFACE = 9,
  VTYPE_ERROR = 10,
  VTYPE_BOOL = 11,
  VTYPE_UI1 = 14,
  VTYPE_PWSTR = 22,
  VTYPE_BLOB = 23,
};
constexpr uint32_t kTagMask = 0xFFF;

// The host value: 48 bytes, little-endian. Offsets are part of the contract.
struct HostValue {
  union {
    int32_t i4;
    int16_t i2;
    uint8_t ui1;
    uint8_t boolean;
    float r4;
    double r8;
    void* ptr;
    WChar* wstr;
    uint8_t raw[8];
  } value;                // offset 0
  uint8_t rest[32];       // offset 8
  uint32_t elementCount;  // offset 40
  uint32_t tagWord;       // offset 44: the tag in the low 16 bits, the upper 16 bits zero when we write

  uint32_t tag() const { return tagWord & kTagMask; }
};
#if !defined(_WIN64) && (defined(_WIN32) || defined(__i386__))
static_assert(sizeof(HostValue) == 48, "host value is 48 bytes");
static_assert(offsetof(HostValue, value) == 0, "value at 0");
static_assert(offsetof(HostValue, elementCount) == 40, "element count at 40");
static_assert(offsetof(HostValue, tagWord) == 44, "tag at 44");
#endif

// Length of a VTYPE_PWSTR text, stored at offset 4 (second half of the value area).
inline uint32_t& WideLength(HostValue& v) { return *reinterpret_cast<uint32_t*>(v.value.raw + 4); }
inline uint32_t WideLength(const HostValue& v) { return *reinterpret_cast<const uint32_t*>(v.value.raw + 4); }

// ---- Interfaces the add-in answers. Slot 0 of each table is the host's virtual destructor. ----
// Every slot receives first the address of the word through which it was called.
using Iface = void*;

namespace initdone {
enum Slot { kDestructor = 0, kInit = 1, kSetMemManager = 2, kGetInfo = 3, kDone = 4, kCount = 5 };
using Init = bool(V8_CALL*)(Iface self, void* connection);
using SetMemManager = bool(V8_CALL*)(Iface self, void* memManager);
using GetInfo = int32_t(V8_CALL*)(Iface self);
using Done = void(V8_CALL*)(Iface self);
}  // namespace initdone

namespace langext {
enum Slot {
  kDestructor = 0,
  kRegisterExtensionAs = 1,
  kGetNProps = 2,
  kFindProp = 3,
  kGetPropName = 4,
  kGetPropVal = 5,
  kSetPropVal = 6,
  kIsPropReadable = 7,
  kIsPropWritable = 8,
  kGetNMethods = 9,
  kFindMethod = 10,
  kGetMethodName = 11,
  kGetNParams = 12,
  kGetParamDefValue = 13,
  kHasRetVal = 14,
  kCallAsProc = 15,
  kCallAsFunc = 16,
  kCount = 17
};
using RegisterExtensionAs = bool(V8_CALL*)(Iface self, WChar** name);
using GetCount = int32_t(V8_CALL*)(Iface self);
using FindByName = int32_t(V8_CALL*)(Iface self, const WChar* name);
using GetName = const WChar*(V8_CALL*)(Iface self, int32_t index, int32_t alias);
using PropValue = bool(V8_CALL*)(Iface self, int32_t index, HostValue* value);
using IndexFlag = bool(V8_CALL*)(Iface self, int32_t index);
using GetNParams = int32_t(V8_CALL*)(Iface self, int32_t index);
using GetParamDefValue = bool(V8_CALL*)(Iface self, int32_t index, int32_t param, HostValue* value);
using CallAsProc = bool(V8_CALL*)(Iface self, int32_t index, HostValue* params, int32_t count);
using CallAsFunc = bool(V8_CALL*)(Iface self, int32_t index, HostValue* result, HostValue* params,
                                  int32_t count);
}  // namespace langext

namespace locale {
enum Slot { kDestructor = 0, kSetLocale = 1, kCount = 2 };
using SetLocale = void(V8_CALL*)(Iface self, const WChar* locale);
}  // namespace locale

// ---- Interfaces the host gives us. ----
namespace memory {
enum Slot { kDestructor = 0, kAllocMemory = 1, kFreeMemory = 2, kCount = 3 };
using AllocMemory = bool(V8_CALL*)(Iface self, void** block, uint32_t size);
using FreeMemory = void(V8_CALL*)(Iface self, void** block);
}  // namespace memory

namespace connection {
enum Slot {
  kDestructor = 0,
  kAddError = 1,
  kRead = 2,
  kWrite = 3,
  kRegisterProfileAs = 4,
  kSetEventBufferDepth = 5,
  kGetEventBufferDepth = 6,
  kExternalEvent = 7,
  kCleanEventBuffer = 8,
  kSetStatusLine = 9,
  kResetStatusLine = 10,
  kCount = 11
};
using SetEventBufferDepth = bool(V8_CALL*)(Iface self, int32_t depth);
using GetEventBufferDepth = int32_t(V8_CALL*)(Iface self);
using ExternalEvent = bool(V8_CALL*)(Iface self, WChar* source, WChar* message, WChar* data);
}  // namespace connection

// Reference-counted interface carried by VTYPE_INTERFACE: Release is its third entry.
namespace unknown {
enum Slot { kQueryInterface = 0, kAddRef = 1, kRelease = 2 };
using Release = uint32_t(V8_CALL*)(Iface self);
}  // namespace unknown

// The function at a slot of an interface whose first word points at its table.
template <typename Fn>
inline Fn SlotOf(Iface iface, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void***>(iface))[slot]);
}

}  // namespace v8abi

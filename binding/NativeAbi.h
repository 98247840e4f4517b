// The binary interface shared with the host: the host value and every interface table, as data with
// checked offsets. Both sides (the add-in and our host emulation) fill and call the tables through
// these structs, so a wrong signature or a slot out of place fails to compile, and nothing depends on
// a compiler's class layout.
#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit Windows calls the interfaces with stdcall and the exports with cdecl; 64-bit Windows has
// one calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define V8_CALL __stdcall
#define V8_EXPORT_CALL __cdecl
#else
#define V8_CALL
#define V8_EXPORT_CALL
#endif

namespace v8abi {

using WChar = wchar_t;  // UTF-16 code unit on Windows
using Iface = void*;    // the address of an interface word: its first word points at the table

// The interfaces' `long` and `unsigned long`: 32 bits on Windows of either width.
using Long = int32_t;
using ULong = uint32_t;

constexpr size_t kWord = sizeof(void*);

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

// The host value: 48 bytes, little-endian, on Windows of either width. A text is its pointer at 0
// and its length in code units right after the pointer: offset 4 on 32 bits, 8 on 64 bits.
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
constexpr size_t kWideLengthOffset = kWord;

#if defined(_WIN32)
static_assert(sizeof(HostValue) == 48, "host value is 48 bytes");
static_assert(offsetof(HostValue, value) == 0, "value at 0");
static_assert(kWideLengthOffset == (sizeof(void*) == 8 ? 8 : 4), "text length after the pointer");
static_assert(offsetof(HostValue, elementCount) == 40, "element count at 40");
static_assert(offsetof(HostValue, tagWord) == 44, "tag at 44");
static_assert(sizeof(Long) == 4 && sizeof(long) == 4, "long is 32 bits on Windows");
#endif

inline uint32_t& WideLength(HostValue& v) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&v) + kWideLengthOffset);
}
inline uint32_t WideLength(const HostValue& v) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(&v) + kWideLengthOffset);
}

// Slot 0 of every table is the host's virtual destructor. We never fill it and never call it:
// objects are released through DestroyObject, host objects by the host.
using DestructorSlot = void(V8_CALL*)(Iface self);

// ---- Interfaces the add-in answers. Every slot receives first the address of the word through
// which it was called. ----
struct InitDoneTable {
  DestructorSlot destructor;
  bool(V8_CALL* Init)(Iface self, Iface connection);
  bool(V8_CALL* setMemManager)(Iface self, Iface memManager);
  Long(V8_CALL* GetInfo)(Iface self);
  void(V8_CALL* Done)(Iface self);
};

struct LanguageExtenderTable {
  DestructorSlot destructor;
  bool(V8_CALL* RegisterExtensionAs)(Iface self, WChar** name);
  Long(V8_CALL* GetNProps)(Iface self);
  Long(V8_CALL* FindProp)(Iface self, const WChar* name);
  const WChar*(V8_CALL* GetPropName)(Iface self, Long index, Long alias);
  bool(V8_CALL* GetPropVal)(Iface self, Long index, HostValue* value);
  bool(V8_CALL* SetPropVal)(Iface self, Long index, HostValue* value);
  bool(V8_CALL* IsPropReadable)(Iface self, Long index);
  bool(V8_CALL* IsPropWritable)(Iface self, Long index);
  Long(V8_CALL* GetNMethods)(Iface self);
  Long(V8_CALL* FindMethod)(Iface self, const WChar* name);
  const WChar*(V8_CALL* GetMethodName)(Iface self, Long index, Long alias);
  Long(V8_CALL* GetNParams)(Iface self, Long index);
  bool(V8_CALL* GetParamDefValue)(Iface self, Long index, Long param, HostValue* value);
  bool(V8_CALL* HasRetVal)(Iface self, Long index);
  bool(V8_CALL* CallAsProc)(Iface self, Long index, HostValue* params, Long count);
  bool(V8_CALL* CallAsFunc)(Iface self, Long index, HostValue* result, HostValue* params, Long count);
};

struct LocaleTable {
  DestructorSlot destructor;
  void(V8_CALL* SetLocale)(Iface self, const WChar* locale);
};

// ---- Interfaces the host gives us. ----
struct MemoryManagerTable {
  DestructorSlot destructor;
  bool(V8_CALL* AllocMemory)(Iface self, void** block, ULong size);
  void(V8_CALL* FreeMemory)(Iface self, void** block);
};

struct ConnectionTable {
  DestructorSlot destructor;
  bool(V8_CALL* AddError)(Iface self, uint16_t code, const WChar* source, const WChar* description,
                          Long scode);
  bool(V8_CALL* Read)(Iface self, WChar* name, HostValue* value, Long* error, WChar** description);
  bool(V8_CALL* Write)(Iface self, WChar* name, HostValue* value);
  bool(V8_CALL* RegisterProfileAs)(Iface self, WChar* name);
  bool(V8_CALL* SetEventBufferDepth)(Iface self, Long depth);
  Long(V8_CALL* GetEventBufferDepth)(Iface self);
  bool(V8_CALL* ExternalEvent)(Iface self, WChar* source, WChar* message, WChar* data);
  void(V8_CALL* CleanEventBuffer)(Iface self);
  bool(V8_CALL* SetStatusLine)(Iface self, WChar* text);
  void(V8_CALL* ResetStatusLine)(Iface self);
};

// A reference-counted interface carried by VTYPE_INTERFACE (no destructor slot: it is released).
struct UnknownTable {
  int32_t(V8_CALL* QueryInterface)(Iface self, const void* id, void** object);
  ULong(V8_CALL* AddRef)(Iface self);
  ULong(V8_CALL* Release)(Iface self);
};

#define V8ABI_SLOT(Table, field, n) \
  static_assert(offsetof(Table, field) == (n)*kWord, #Table "::" #field " is slot " #n)

V8ABI_SLOT(InitDoneTable, destructor, 0);
V8ABI_SLOT(InitDoneTable, Init, 1);
V8ABI_SLOT(InitDoneTable, setMemManager, 2);
V8ABI_SLOT(InitDoneTable, GetInfo, 3);
V8ABI_SLOT(InitDoneTable, Done, 4);
static_assert(sizeof(InitDoneTable) == 5 * kWord, "InitDoneTable has 5 slots");

V8ABI_SLOT(LanguageExtenderTable, destructor, 0);
V8ABI_SLOT(LanguageExtenderTable, RegisterExtensionAs, 1);
V8ABI_SLOT(LanguageExtenderTable, GetNProps, 2);
V8ABI_SLOT(LanguageExtenderTable, FindProp, 3);
V8ABI_SLOT(LanguageExtenderTable, GetPropName, 4);
V8ABI_SLOT(LanguageExtenderTable, GetPropVal, 5);
V8ABI_SLOT(LanguageExtenderTable, SetPropVal, 6);
V8ABI_SLOT(LanguageExtenderTable, IsPropReadable, 7);
V8ABI_SLOT(LanguageExtenderTable, IsPropWritable, 8);
V8ABI_SLOT(LanguageExtenderTable, GetNMethods, 9);
V8ABI_SLOT(LanguageExtenderTable, FindMethod, 10);
V8ABI_SLOT(LanguageExtenderTable, GetMethodName, 11);
V8ABI_SLOT(LanguageExtenderTable, GetNParams, 12);
V8ABI_SLOT(LanguageExtenderTable, GetParamDefValue, 13);
V8ABI_SLOT(LanguageExtenderTable, HasRetVal, 14);
V8ABI_SLOT(LanguageExtenderTable, CallAsProc, 15);
V8ABI_SLOT(LanguageExtenderTable, CallAsFunc, 16);
static_assert(sizeof(LanguageExtenderTable) == 17 * kWord, "LanguageExtenderTable has 17 slots");

V8ABI_SLOT(LocaleTable, destructor, 0);
V8ABI_SLOT(LocaleTable, SetLocale, 1);
static_assert(sizeof(LocaleTable) == 2 * kWord, "LocaleTable has 2 slots");

V8ABI_SLOT(MemoryManagerTable, destructor, 0);
V8ABI_SLOT(MemoryManagerTable, AllocMemory, 1);
V8ABI_SLOT(MemoryManagerTable, FreeMemory, 2);
static_assert(sizeof(MemoryManagerTable) == 3 * kWord, "MemoryManagerTable has 3 slots");

V8ABI_SLOT(ConnectionTable, destructor, 0);
V8ABI_SLOT(ConnectionTable, AddError, 1);
V8ABI_SLOT(ConnectionTable, Read, 2);
V8ABI_SLOT(ConnectionTable, Write, 3);
V8ABI_SLOT(ConnectionTable, RegisterProfileAs, 4);
V8ABI_SLOT(ConnectionTable, SetEventBufferDepth, 5);
V8ABI_SLOT(ConnectionTable, GetEventBufferDepth, 6);
V8ABI_SLOT(ConnectionTable, ExternalEvent, 7);
V8ABI_SLOT(ConnectionTable, CleanEventBuffer, 8);
V8ABI_SLOT(ConnectionTable, SetStatusLine, 9);
V8ABI_SLOT(ConnectionTable, ResetStatusLine, 10);
static_assert(sizeof(ConnectionTable) == 11 * kWord, "ConnectionTable has 11 slots");

V8ABI_SLOT(UnknownTable, QueryInterface, 0);
V8ABI_SLOT(UnknownTable, AddRef, 1);
V8ABI_SLOT(UnknownTable, Release, 2);

#undef V8ABI_SLOT

// The table behind an interface word.
template <typename Table>
inline const Table& TableOf(Iface iface) {
  return **static_cast<const Table* const*>(iface);
}

// An interface as the host hands it over: its first word points at its table. The words after it
// are the interface owner's own.
template <typename Table, typename Owner>
struct InterfaceWords {
  const Table* table;
  Owner* owner;
};

// The object handed to the host for one component: pointer-sized words 0 to 2 are its three
// interface words (the host's IComponentBase and the two bases after it), word 3 is zero, and
// words 4 to 6 hold the component object, so that a slot entered through any of the first three
// words finds the object four words further on.
struct AddInObject {
  const InitDoneTable* initDone;
  const LanguageExtenderTable* languageExtender;
  const LocaleTable* locale;
  void* zero;
  void* object[3];
};
constexpr size_t kObjectWordsPast = 4;
static_assert(sizeof(AddInObject) == 7 * kWord, "seven words");
static_assert(offsetof(AddInObject, languageExtender) == 1 * kWord, "second interface at word 1");
static_assert(offsetof(AddInObject, locale) == 2 * kWord, "third interface at word 2");
static_assert(offsetof(AddInObject, object) == kObjectWordsPast * kWord, "object four words past word 0");

// The component object of the AddInObject word a slot was entered through.
inline void* ComponentBehind(Iface calledThrough) {
  return static_cast<void**>(calledThrough)[kObjectWordsPast];
}

// The exported functions.
using GetClassNamesFn = const WChar*(V8_EXPORT_CALL*)();
using GetClassObjectFn = long(V8_EXPORT_CALL*)(const WChar* name, Iface* variable);
using DestroyObjectFn = long(V8_EXPORT_CALL*)(Iface* variable);
using GetAttachTypeFn = int32_t(V8_EXPORT_CALL*)();
// GetAttachType's answer: attach only inside the platform's own process, never isolated.
constexpr int32_t kAttachNotIsolated = 1;

// The three interface words of an object the host holds.
inline Iface InitDoneOf(Iface object) { return object; }
inline Iface LanguageExtenderOf(Iface object) { return static_cast<void**>(object) + 1; }
inline Iface LocaleOf(Iface object) { return static_cast<void**>(object) + 2; }

}  // namespace v8abi

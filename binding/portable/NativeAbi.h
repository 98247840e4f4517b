// The binary interface shared with the host: the host value and every interface table, as data with
// checked offsets. Both sides (the add-in and our host emulation) fill and call the tables through
// these structs, so a wrong signature or a slot out of place fails to compile, and nothing depends on
// a compiler's class layout.
#pragma once

#include <cstddef>
#include <cstdint>

// Four layouts: 32-bit and 64-bit Windows, 32-bit and 64-bit Linux (the platform's Linux clients). 32-bit
// Windows calls the interfaces with stdcall and the exports with cdecl; the others have one calling
// convention each, the C one.
#if defined(_WIN32) && !defined(_WIN64)
#define V8_CALL __stdcall
#define V8_EXPORT_CALL __cdecl
#else
#define V8_CALL
#define V8_EXPORT_CALL
#endif

// Windows names the exports in a module definition file; elsewhere they are the only visible symbols.
#if defined(_WIN32)
#define V8_EXPORT
#else
#define V8_EXPORT __attribute__((visibility("default")))
#endif

namespace v8abi {

using Iface = void*;  // the address of an interface word: its first word points at the table
constexpr size_t kWord = sizeof(void*);

#if defined(_WIN32)
using WChar = wchar_t;  // a UTF-16 code unit
// The interfaces' `long` and `unsigned long`: 32 bits on Windows of either width.
using Long = int32_t;
using ULong = uint32_t;
constexpr size_t kDestructorSlots = 1;  // the host's virtual destructor
constexpr size_t kHostValueBytes = 48;
#else
using WChar = char16_t;  // UTF-16 as on Windows, not the system's 4-byte wchar_t
using Long = long;       // 64 bits on 64-bit Linux, 32 on 32-bit
using ULong = unsigned long;
constexpr size_t kDestructorSlots = 2;  // the complete and the deleting destructor of the Itanium ABI
// The value area is as large as the platform's date member, a struct tm: 56 bytes on 64 bits, 44 on 32;
// the element count and the tag follow it.
constexpr size_t kHostValueBytes = sizeof(void*) == 8 ? 64 : 52;
#endif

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

// The host value: 48 bytes on Windows of either width, 64 on 64-bit Linux and 52 on 32-bit Linux,
// little-endian. A text is its pointer at 0 and its length in code units right after the pointer: offset 4
// on 32 bits, 8 on 64 bits. The element count and the tag are the last two 32-bit words.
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
  } value;                             // offset 0
  uint8_t rest[kHostValueBytes - 16];  // offset 8
  uint32_t elementCount;               // offset 40 (56 on 64-bit Linux, 44 on 32-bit Linux)
  // Offset 44 (60 on 64-bit Linux, 48 on 32-bit Linux): the tag in the low 16 bits, the upper 16 bits
  // zero when we write.
  uint32_t tagWord;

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
#elif defined(__x86_64__)
static_assert(sizeof(void*) == 8, "64-bit Linux");
static_assert(sizeof(HostValue) == 64, "host value is 64 bytes");
static_assert(offsetof(HostValue, value) == 0, "value at 0");
static_assert(kWideLengthOffset == 8, "text length at 8");
static_assert(offsetof(HostValue, elementCount) == 56, "element count at 56");
static_assert(offsetof(HostValue, tagWord) == 60, "tag at 60");
static_assert(sizeof(Long) == 8 && sizeof(WChar) == 2, "long is 64 bits, text units 16 bits");
#elif defined(__i386__)
static_assert(sizeof(void*) == 4, "32-bit Linux");
static_assert(sizeof(HostValue) == 52, "host value is 52 bytes");
static_assert(alignof(HostValue) == 4, "doubles are 4-byte aligned inside the value, as in the host's");
static_assert(offsetof(HostValue, value) == 0, "value at 0");
static_assert(kWideLengthOffset == 4, "text length at 4");
static_assert(offsetof(HostValue, elementCount) == 44, "element count at 44");
static_assert(offsetof(HostValue, tagWord) == 48, "tag at 48");
static_assert(sizeof(Long) == 4 && sizeof(long) == 4 && sizeof(WChar) == 2, "long is 32 bits, text units 16 bits");
#else
#error "the platform's Linux clients are x86 and x86_64"
#endif

inline uint32_t& WideLength(HostValue& v) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&v) + kWideLengthOffset);
}
inline uint32_t WideLength(const HostValue& v) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(&v) + kWideLengthOffset);
}

// Every table begins with the host's virtual destructor: one slot on Windows, two on Linux. We never
// fill them and never call them: objects are released through DestroyObject, host objects by the host.
// Tables are written {{}, first operation, ...} so that one initialiser serves every layout.
using DestructorSlot = void(V8_CALL*)(Iface self);
using DestructorSlots = DestructorSlot[kDestructorSlots];

// ---- Interfaces the add-in answers. Every slot receives first the address of the word through
// which it was called. ----
struct InitDoneTable {
  DestructorSlots destructor;
  bool(V8_CALL* Init)(Iface self, Iface connection);
  bool(V8_CALL* setMemManager)(Iface self, Iface memManager);
  Long(V8_CALL* GetInfo)(Iface self);
  void(V8_CALL* Done)(Iface self);
};

struct LanguageExtenderTable {
  DestructorSlots destructor;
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
  DestructorSlots destructor;
  void(V8_CALL* SetLocale)(Iface self, const WChar* locale);
};

// ---- Interfaces the host gives us. ----
struct MemoryManagerTable {
  DestructorSlots destructor;
  bool(V8_CALL* AllocMemory)(Iface self, void** block, ULong size);
  void(V8_CALL* FreeMemory)(Iface self, void** block);
};

struct ConnectionTable {
  DestructorSlots destructor;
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

// n is the slot's number on Windows; on Linux every slot after the destructors sits one further.
#define V8ABI_SLOT(Table, field, n)                                                          \
  static_assert(offsetof(Table, field) == ((n) == 0 ? 0 : (n)-1 + kDestructorSlots) * kWord, \
                #Table "::" #field " is slot " #n)
#define V8ABI_SLOTS(Table, n) \
  static_assert(sizeof(Table) == ((n)-1 + kDestructorSlots) * kWord, #Table " has " #n " slots on Windows")

V8ABI_SLOT(InitDoneTable, destructor, 0);
V8ABI_SLOT(InitDoneTable, Init, 1);
V8ABI_SLOT(InitDoneTable, setMemManager, 2);
V8ABI_SLOT(InitDoneTable, GetInfo, 3);
V8ABI_SLOT(InitDoneTable, Done, 4);
V8ABI_SLOTS(InitDoneTable, 5);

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
V8ABI_SLOTS(LanguageExtenderTable, 17);

V8ABI_SLOT(LocaleTable, destructor, 0);
V8ABI_SLOT(LocaleTable, SetLocale, 1);
V8ABI_SLOTS(LocaleTable, 2);

V8ABI_SLOT(MemoryManagerTable, destructor, 0);
V8ABI_SLOT(MemoryManagerTable, AllocMemory, 1);
V8ABI_SLOT(MemoryManagerTable, FreeMemory, 2);
V8ABI_SLOTS(MemoryManagerTable, 3);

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
V8ABI_SLOTS(ConnectionTable, 11);

// IUnknown's order, with no destructor in front on any system.
static_assert(offsetof(UnknownTable, QueryInterface) == 0, "UnknownTable::QueryInterface is slot 0");
static_assert(offsetof(UnknownTable, AddRef) == kWord, "UnknownTable::AddRef is slot 1");
static_assert(offsetof(UnknownTable, Release) == 2 * kWord, "UnknownTable::Release is slot 2");

#undef V8ABI_SLOTS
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

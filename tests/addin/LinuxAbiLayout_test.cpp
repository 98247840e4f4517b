// The host value and the interface tables as this Linux build lays them out, byte by byte: 64-bit Linux
// (64-byte values) and 32-bit Linux (52-byte values: the value area is as large as the 32-bit struct tm);
// two destructor slots before every table's first operation on both; UTF-16 text units.
#include <gtest/gtest.h>

#include <cstring>

#include "binding/portable/NativeAbi.h"

namespace {

using namespace v8abi;

struct Layout {
  size_t valueBytes, lengthAt, countAt, tagAt, longBytes;
};
#if defined(__x86_64__)
constexpr Layout kLayout = {64, 8, 56, 60, 8};
#elif defined(__i386__)
constexpr Layout kLayout = {52, 4, 44, 48, 4};
#endif

bool ExternalEvent(Iface, WChar*, WChar*, WChar*) { return true; }
bool AllocMemory(Iface, void**, ULong) { return true; }
void FreeMemory(Iface, void**) {}
Long GetInfo(Iface) { return 2000; }
bool CallAsFunc(Iface, Long, HostValue*, HostValue*, Long) { return true; }

template <typename Table>
const void* Word(const Table& table, size_t index) {
  const void* words[sizeof(Table) / sizeof(void*)];
  std::memcpy(words, &table, sizeof(Table));
  return words[index];
}

TEST(LinuxAbiLayout, AHostValueHasTheTextLengthCountAndTagWhereTheHostReadsThem) {
  ASSERT_EQ(sizeof(HostValue), kLayout.valueBytes);
  HostValue value{};
  char16_t text[] = u"abc";
  value.value.wstr = text;
  WideLength(value) = 3;
  value.elementCount = 7;
  value.tagWord = VTYPE_PWSTR;
  uint8_t bytes[64] = {};
  std::memcpy(bytes, &value, sizeof(value));
  uint32_t length = 0, count = 0, tag = 0;
  std::memcpy(&length, bytes + kLayout.lengthAt, 4);
  std::memcpy(&count, bytes + kLayout.countAt, 4);
  std::memcpy(&tag, bytes + kLayout.tagAt, 4);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(tag, static_cast<uint32_t>(VTYPE_PWSTR));
  void* pointer = nullptr;
  std::memcpy(&pointer, bytes, sizeof(pointer));
  EXPECT_EQ(pointer, text);
  // The tag is the last word: an array of values steps by the whole size.
  HostValue pair[2] = {};
  pair[1].tagWord = VTYPE_I4;
  std::memcpy(&tag, reinterpret_cast<const uint8_t*>(pair) + kLayout.valueBytes + kLayout.tagAt, 4);
  EXPECT_EQ(tag, static_cast<uint32_t>(VTYPE_I4));
}

TEST(LinuxAbiLayout, TextUnitsAre16BitsAndLongIsTheSystemsLong) {
  EXPECT_EQ(sizeof(WChar), 2u);
  EXPECT_EQ(sizeof(Long), kLayout.longBytes);
  EXPECT_EQ(sizeof(long), kLayout.longBytes);
}

TEST(LinuxAbiLayout, EveryOperationSitsAfterTwoDestructorSlots) {
  ConnectionTable connection{};
  connection.ExternalEvent = &ExternalEvent;
  EXPECT_EQ(Word(connection, 8), reinterpret_cast<const void*>(&ExternalEvent));
  EXPECT_EQ(Word(connection, 0), nullptr);
  EXPECT_EQ(Word(connection, 1), nullptr);

  const MemoryManagerTable memory = {{}, &AllocMemory, &FreeMemory};
  EXPECT_EQ(Word(memory, 2), reinterpret_cast<const void*>(&AllocMemory));
  EXPECT_EQ(Word(memory, 3), reinterpret_cast<const void*>(&FreeMemory));

  InitDoneTable initDone{};
  initDone.GetInfo = &GetInfo;
  EXPECT_EQ(Word(initDone, 4), reinterpret_cast<const void*>(&GetInfo));

  LanguageExtenderTable extender{};
  extender.CallAsFunc = &CallAsFunc;
  EXPECT_EQ(Word(extender, 17), reinterpret_cast<const void*>(&CallAsFunc));
  EXPECT_EQ(sizeof(LanguageExtenderTable), 18 * sizeof(void*));
}

// The object handed to the host: three interface words, a zero, then the component four words on, in
// words of the build's own width.
TEST(LinuxAbiLayout, TheAddInObjectIsSevenWordsOfThePointersWidth) {
  EXPECT_EQ(sizeof(AddInObject), 7 * sizeof(void*));
  EXPECT_EQ(offsetof(AddInObject, object), 4 * sizeof(void*));
}

}  // namespace

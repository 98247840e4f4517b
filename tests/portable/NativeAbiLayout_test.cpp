// The interface tables and the host value as the platform's Linux builds lay them out: two destructor
// slots before every table's first operation, 64-byte values, 16-bit text units, 64-bit longs.
#include <gtest/gtest.h>

#include <cstring>

#include "binding/portable/NativeAbi.h"

namespace {

using namespace v8abi;

bool ExternalEvent(Iface, WChar*, WChar*, WChar*) { return true; }
bool AllocMemory(Iface, void**, ULong) { return true; }
void FreeMemory(Iface, void**) {}
Long GetInfo(Iface) { return 2000; }

template <typename Table>
const void* Word(const Table& table, size_t index) {
  const void* words[sizeof(Table) / sizeof(void*)];
  std::memcpy(words, &table, sizeof(Table));
  return words[index];
}

TEST(NativeAbiLayout, EveryOperationSitsOneSlotFurtherThanOnWindows) {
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
  EXPECT_EQ(sizeof(LanguageExtenderTable), 18 * sizeof(void*));
}

TEST(NativeAbiLayout, AHostValueIs64BytesWithTheLengthAfterThePointer) {
  HostValue value{};
  char16_t text[] = u"abc";
  value.value.wstr = text;
  WideLength(value) = 3;
  value.elementCount = 7;
  value.tagWord = VTYPE_PWSTR;
  uint8_t bytes[64];
  std::memcpy(bytes, &value, sizeof(bytes));
  uint32_t length = 0, count = 0, tag = 0;
  std::memcpy(&length, bytes + 8, 4);
  std::memcpy(&count, bytes + 56, 4);
  std::memcpy(&tag, bytes + 60, 4);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(tag, static_cast<uint32_t>(VTYPE_PWSTR));
  void* pointer = nullptr;
  std::memcpy(&pointer, bytes, sizeof(pointer));
  EXPECT_EQ(pointer, text);
}

}  // namespace

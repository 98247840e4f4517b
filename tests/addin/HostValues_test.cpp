// Readers and writers of host values, against the host's accounting memory manager.
#include <gtest/gtest.h>

#include <cstring>

#include "binding/Binding.h"
#include "host/lib/EmulatedHost.h"

using namespace v8abi;

namespace {

// A reference-counted interface that counts its releases.
struct Counted {
  void** table;
  int releases;
  static uint32_t V8_CALL Release(Iface self) {
    return static_cast<uint32_t>(++static_cast<Counted*>(self)->releases);
  }
};

class HostValuesTest : public ::testing::Test {
 protected:
  HostValuesTest() { object_.MemManager = memory_.Interface(); }
  ~HostValuesTest() override { EXPECT_EQ(memory_.BadFrees(), 0u); }

  static HostValue Tagged(uint32_t tag) {
    HostValue v{};
    v.tagWord = tag;
    return v;
  }
  HostValue Text(const std::wstring& text) {
    HostValue v = Tagged(VTYPE_PWSTR);
    v.value.ptr = CopyToHostString(memory_.Interface(), text);
    WideLength(v) = static_cast<uint32_t>(HostUnits(text));
    return v;
  }

  host::MemoryManager memory_;
  TV8UserObject object_;
};

TEST_F(HostValuesTest, IntegerReadsOfEveryTag) {
  struct Case {
    HostValue value;
    int32_t integer;
    bool boolean;
  };
  auto i4 = [](int32_t n) {
    HostValue v = Tagged(VTYPE_I4);
    v.value.i4 = n;
    return v;
  };
  auto r8 = [](double d) {
    HostValue v = Tagged(VTYPE_R8);
    v.value.r8 = d;
    return v;
  };
  HostValue i2 = Tagged(VTYPE_I2);
  i2.value.i2 = 300;
  HostValue ui1 = Tagged(VTYPE_UI1);
  ui1.value.ui1 = 200;
  HostValue r4 = Tagged(VTYPE_R4);
  r4.value.r4 = -7.75f;
  HostValue date = Tagged(VTYPE_DATE);
  date.value.r8 = 45000.9;
  HostValue error = Tagged(VTYPE_ERROR);
  error.value.i4 = -9;
  HostValue boolTrue = Tagged(VTYPE_BOOL);
  boolTrue.value.boolean = 1;
  HostValue flagged = i4(12);
  flagged.tagWord |= 0x2000;  // flags above the type are ignored
  const Case cases[] = {
      {i4(-5), -5, true},
      {r8(2.9), 2, true},
      {r8(-2.9), -2, true},
      {r8(0.5), 0, false},
      {r8(4294967301.0), 5, true},
      {r8(1e300), 0, false},
      {i2, 300, true},
      {ui1, 200, true},
      {r4, -7, true},
      {date, 45000, true},
      {error, -9, true},
      {boolTrue, 0, true},
      {Tagged(VTYPE_EMPTY), 0, false},
      {flagged, 12, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParamAsInteger(&c.value), c.integer) << "tag " << c.value.tag();
    EXPECT_EQ(ParamAsBool(&c.value), c.boolean) << "tag " << c.value.tag();
    EXPECT_EQ(ParamAsString(&c.value), L"");
  }
}

TEST_F(HostValuesTest, TextsReadAsIntegersInTheHostsForm) {
  const std::pair<const wchar_t*, int32_t> cases[] = {
      {L"42", 42},   {L"  42", 42},  {L"42 ", 0},        {L"$1F", 31},
      {L"0x10", 16}, {L"-$10", -16}, {L"2147483648", 0}, {L"-2147483648", INT32_MIN},
      {L"", 0},      {L"abc", 0},    {L"$FFFFFFFF", -1},
  };
  for (const auto& [text, expected] : cases) {
    HostValue v = Text(text);
    EXPECT_EQ(ParamAsInteger(&v), expected) << host::Utf8(text);
    ClearHostValue(&object_, &v);
  }
  HostValue one = Text(L"1"), word = Text(L"true");
  EXPECT_TRUE(ParamAsBool(&one));
  EXPECT_FALSE(ParamAsBool(&word));
  ClearHostValue(&object_, &one);
  ClearHostValue(&object_, &word);
  EXPECT_EQ(memory_.LiveBlocks(), 0u);
}

TEST_F(HostValuesTest, StringReadStopsAtTheFirstNulAndIgnoresOtherTags) {
  HostValue v = Text(std::wstring(L"ab\0cd", 5));
  EXPECT_EQ(ParamAsString(&v), L"ab");
  ClearHostValue(&object_, &v);
  HostValue nullText = Tagged(VTYPE_PWSTR);
  EXPECT_EQ(ParamAsString(&nullText), L"");
  HostValue narrow = Tagged(VTYPE_PSTR);
  narrow.value.ptr = const_cast<char*>("abc");
  EXPECT_EQ(ParamAsString(&narrow), L"");
}

TEST_F(HostValuesTest, WritersReleaseWhatTheResultHeldAndAllocateExactly) {
  HostValue result = Text(L"old text");
  ASSERT_EQ(memory_.LiveBlocks(), 1u);
  ASSERT_TRUE(SetResultString(&object_, &result, L"Привет"));
  EXPECT_EQ(memory_.LiveBlocks(), 1u) << "the old text was freed";
  EXPECT_EQ(result.tagWord, static_cast<uint32_t>(VTYPE_PWSTR));
  EXPECT_EQ(WideLength(result), 6u);
  EXPECT_EQ(memory_.SizeOf(result.value.ptr), 14u);
  EXPECT_EQ(WideFromHost(result.value.wstr), L"Привет");

  SetResultInteger(&object_, &result, -17);
  EXPECT_EQ(memory_.LiveBlocks(), 0u);
  EXPECT_EQ(result.tagWord, static_cast<uint32_t>(VTYPE_I4));
  EXPECT_EQ(result.value.i4, -17);
  const size_t before = memory_.Allocations();
  SetResultBool(&object_, &result, true);
  EXPECT_EQ(memory_.Allocations(), before) << "an integer result frees nothing and needs nothing";
  EXPECT_EQ(result.tagWord, static_cast<uint32_t>(VTYPE_BOOL));
  EXPECT_EQ(result.value.boolean, 1);

  ASSERT_TRUE(SetResultString(&object_, &result, L""));
  EXPECT_EQ(memory_.SizeOf(result.value.ptr), 2u);
  EXPECT_EQ(WideLength(result), 0u);
  EXPECT_EQ(result.value.wstr[0], 0);
  ClearHostValue(&object_, &result);
  EXPECT_EQ(memory_.LiveBlocks(), 0u);
}

TEST_F(HostValuesTest, ClearZeroesEveryByteAndReleasesInterfaces) {
  HostValue v = Text(L"x");
  std::memset(v.rest, 0xAB, sizeof(v.rest));
  v.elementCount = 9;
  ClearHostValue(&object_, &v);
  const HostValue zero{};
  EXPECT_EQ(std::memcmp(&v, &zero, sizeof(v)), 0);

  static void* table[3] = {nullptr, nullptr, reinterpret_cast<void*>(&Counted::Release)};
  Counted unknown{table, 0};
  HostValue iface = Tagged(VTYPE_INTERFACE);
  iface.value.ptr = &unknown;
  ClearHostValue(&object_, &iface);
  EXPECT_EQ(unknown.releases, 1);
  EXPECT_EQ(iface.value.ptr, nullptr);
}

TEST_F(HostValuesTest, RefusedOrMissingMemoryGivesFalseAndAnEmptyText) {
  memory_.RefuseAllocations(true);
  HostValue result{};
  EXPECT_FALSE(SetResultString(&object_, &result, L"abc"));
  EXPECT_EQ(result.tagWord, static_cast<uint32_t>(VTYPE_PWSTR));
  EXPECT_EQ(WideLength(result), 0u);
  EXPECT_EQ(result.value.ptr, nullptr);
  EXPECT_EQ(CopyToHostString(memory_.Interface(), L"abc"), nullptr);
  memory_.RefuseAllocations(false);

  TV8UserObject noManager;
  EXPECT_FALSE(SetResultString(&noManager, &result, L"abc"));
  EXPECT_EQ(CopyToHostString(nullptr, L"abc"), nullptr);
  EXPECT_EQ(memory_.LiveBlocks(), 0u);
}

}  // namespace

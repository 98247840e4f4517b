// The dispatch boundary, with a class of the test's own linked against the binding: whatever a handler
// or accessor throws never reaches the host, and the call shows the method's empty result.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "binding/Binding.h"
#include "host/lib/EmulatedHost.h"

using namespace v8abi;

extern "C" long V8_EXPORT_CALL GetClassObject(const WChar* name, Iface* variable);
extern "C" long V8_EXPORT_CALL DestroyObject(Iface* variable);

namespace {

class ThrowingObject : public TV8UserObject {};
TV8UserObject* MakeThrowing() { return new ThrowingObject(); }
TV8UserObject* RefuseToConstruct() { throw std::runtime_error("no"); }

bool Throws(TV8UserObject*, HostValue* result, HostValue*, int32_t) {
  SetResultString(nullptr, result, L"half-written");  // no memory manager: the write itself fails
  throw std::bad_alloc();
}
bool ThrowsString(TV8UserObject* o, HostValue* result, HostValue*, int32_t) {
  SetResultString(o, result, L"partial");
  throw std::runtime_error("boom");
}
bool ThrowsAfterTrue(TV8UserObject* o, HostValue* result, HostValue*, int32_t) {
  SetResultBool(o, result, true);
  throw std::runtime_error("late");
}
bool ThrowsAtOnce(TV8UserObject*, HostValue*, HostValue*, int32_t) { throw std::runtime_error("early"); }
bool ThrowingAccessor(TV8UserObject*, HostValue*, bool) { throw 42; }

TClassReg& Registered() {
  static TClassReg* reg = [] {
    TClassReg& r = ClassRegList().RegisterClass(MakeThrowing, L"Thrower", L"TThrower");
    r.AddFunction(L"Integer", L"Целое", Throws, 0).FailureResult = ResultKind::Integer;
    r.AddFunction(L"Text", L"Текст", ThrowsString, 0).FailureResult = ResultKind::Text;
    r.AddFunction(L"Flag", L"Флаг", ThrowsAfterTrue, 0).FailureResult = ResultKind::Boolean;
    r.AddFunction(L"Nothing", L"Ничего", ThrowsAtOnce, 0);
    r.AddProperty(L"Prop", L"Свойство", true, true, ThrowingAccessor);
    ClassRegList().RegisterClass(RefuseToConstruct, L"Refuser", L"TRefuser");
    return &r;
  }();
  return *reg;
}

class BindingDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Registered();
    ASSERT_EQ(GetClassObject(ToHostString(L"TThrower").c_str(), &object_), 1);
    Iface init = object_;
    TableOf<InitDoneTable>(init).setMemManager(init, memory_.Interface());
  }
  void TearDown() override {
    DestroyObject(&object_);
    EXPECT_EQ(memory_.LiveBlocks(), 0u);
    EXPECT_EQ(memory_.BadFrees(), 0u);
  }
  Iface Ext() { return static_cast<void**>(object_) + 1; }
  host::Result Call(const wchar_t* name) {
    const int32_t index = TableOf<LanguageExtenderTable>(Ext()).FindMethod(Ext(), ToHostString(name).c_str());
    HostValue result{};
    host::Result r;
    r.ok = TableOf<LanguageExtenderTable>(Ext()).CallAsFunc(Ext(), index, &result, nullptr, 0);
    r.tag = result.tag();
    if (r.tag == VTYPE_PWSTR) r.text = WideFromHost(result.value.wstr);
    r.integer = result.value.i4;
    r.boolean = result.value.boolean != 0;
    if (result.tag() == VTYPE_PWSTR && result.value.ptr != nullptr) memory_.Free(result.value.ptr);
    return r;
  }

  host::MemoryManager memory_;
  Iface object_ = nullptr;
};

TEST_F(BindingDispatch, AHandlersErrorShowsAsTheEmptyResultOfItsKind) {
  host::Result r = Call(L"Integer");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(VTYPE_I4));
  EXPECT_EQ(r.integer, 0);
  r = Call(L"Текст");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(VTYPE_PWSTR));
  EXPECT_EQ(r.text, L"") << "the partial text was replaced, and freed";
  r = Call(L"Flag");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(VTYPE_BOOL));
  EXPECT_FALSE(r.boolean) << "the true written before the error was replaced";
  r = Call(L"Nothing");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty()) << "a method without a result kind writes none";
}

// The value belongs to the host: a failed read or write leaves every byte of it as the host passed it,
// a text in host memory included.
TEST_F(BindingDispatch, AnAccessorsErrorNeverReachesTheHostAndLeavesTheValueAlone) {
  HostValue number{};
  number.tagWord = VTYPE_I4;
  number.value.i4 = 1234;
  HostValue text{};
  text.tagWord = VTYPE_PWSTR;
  void* mm = memory_.Interface();
  ASSERT_TRUE(TableOf<MemoryManagerTable>(mm).AllocMemory(mm, &text.value.ptr, 4 * sizeof(WChar)));
  WriteHostUnits(L"abc", static_cast<WChar*>(text.value.ptr));
  WideLength(text) = 3;
  const LanguageExtenderTable& ext = TableOf<LanguageExtenderTable>(Ext());
  for (auto accessor : {ext.GetPropVal, ext.SetPropVal}) {
    const char* slot = accessor == ext.GetPropVal ? "GetPropVal" : "SetPropVal";
    for (HostValue* value : {&number, &text}) {
      const HostValue before = *value;
      EXPECT_TRUE(accessor(Ext(), 0, value)) << slot;
      EXPECT_EQ(std::memcmp(&before, value, sizeof(HostValue)), 0) << slot << ", tag " << before.tag();
    }
  }
  EXPECT_TRUE(memory_.Owns(text.value.ptr)) << "the host's text was not freed";
  memory_.Free(text.value.ptr);
}

TEST(BindingRegistry, ListsClassesInOrderAndRefusesAFailedConstruction) {
  Registered();
  EXPECT_EQ(ClassNames(), L"TThrower|TRefuser");
  Iface untouched = reinterpret_cast<Iface>(0x99);
  EXPECT_EQ(GetClassObject(ToHostString(L"TRefuser").c_str(), &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<Iface>(0x99));
}

}  // namespace

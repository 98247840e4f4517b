// The add-in as the platform sees it: exports, the object's three interfaces, the member registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using namespace v8abi;
using host::EmulatedHost;

namespace {

// A text as the host passes it.
HostString H(const wchar_t* text) { return ToHostString(text); }

class BindingTest : public ::testing::Test {
 protected:
  template <typename Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(host_.Export(name));
  }
  Iface Ext() { return host_.LanguageExtender(); }
  int32_t FindMethod(const wchar_t* name) {
    return TableOf<LanguageExtenderTable>(Ext()).FindMethod(Ext(), H(name).c_str());
  }
  std::wstring MethodName(int32_t index, int32_t alias) {
    const WChar* text = TableOf<LanguageExtenderTable>(Ext()).GetMethodName(Ext(), index, alias);
    if (text == nullptr) return L"<null>";
    EXPECT_TRUE(host_.Memory().Owns(text)) << "names come from the host's memory manager";
    std::wstring s = WideFromHost(text);
    host_.Memory().Free(const_cast<WChar*>(text));
    return s;
  }
  bool DefaultOf(const wchar_t* method, int32_t param, HostValue& value) {
    return TableOf<LanguageExtenderTable>(Ext()).GetParamDefValue(Ext(), FindMethod(method), param, &value);
  }

  void TearDown() override {
    EXPECT_EQ(host_.Memory().LiveBlocks(), 0u) << "every text handed to the host was released";
    EXPECT_EQ(host_.Memory().BadFrees(), 0u);
  }

  EmulatedHost host_;
};

TEST_F(BindingTest, ExportsOnlyTheEntryPointsAndListsTheClass) {
  EXPECT_EQ(testing_support::ExportedNames(host_.Library()),
            (std::vector<std::string>{"DestroyObject", "GetAttachType", "GetClassNames", "GetClassObject"}));
  auto getAttachType = Export<GetAttachTypeFn>("GetAttachType");
  ASSERT_NE(getAttachType, nullptr);
  EXPECT_EQ(getAttachType(), 1) << "attached in the platform's own process only";
  EXPECT_EQ(WideFromHost(Export<GetClassNamesFn>("GetClassNames")()), L"TV8Net");
  auto getClassObject = Export<GetClassObjectFn>("GetClassObject");
  auto destroyObject = Export<DestroyObjectFn>("DestroyObject");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(destroyObject, nullptr);

  Iface untouched = reinterpret_cast<Iface>(0x1234);
  EXPECT_EQ(getClassObject(H(L"V8Uzi").c_str(), &untouched), 0);
  EXPECT_EQ(getClassObject(H(L"tv8net").c_str(), &untouched), 0);
  EXPECT_EQ(getClassObject(nullptr, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<Iface>(0x1234));

  Iface object = nullptr;
  ASSERT_EQ(getClassObject(H(L"TV8Net").c_str(), &object), 1);
  ASSERT_NE(object, nullptr);
  Iface kept = object;
  EXPECT_EQ(destroyObject(&object), 0);
  EXPECT_EQ(object, kept) << "the host's variable keeps its old value";
  Iface none = nullptr;
  EXPECT_EQ(destroyObject(&none), 0);
}

// The host emulation is the platform's own process: a library that wants another one is refused.
TEST(BindingAttach, AHostRefusesALibraryThatAsksForAnIsolatedProcess) {
  EmulatedHost::Options options;
  options.dllPath = testing_support::LibraryFile(L"IsolatedAddIn");
  try {
    EmulatedHost host(options);
    ADD_FAILURE() << "the host went on";
  } catch (const host::ScriptError& e) {
    EXPECT_STREQ(e.what(), "the add-in does not attach in the platform's own process");
  }
}

TEST_F(BindingTest, AnswersInfoAndExtensionName) {
  Iface o = host_.InitDone();
  EXPECT_EQ(TableOf<InitDoneTable>(o).GetInfo(o), 2000);
  WChar* name = nullptr;
  ASSERT_TRUE(TableOf<LanguageExtenderTable>(Ext()).RegisterExtensionAs(Ext(), &name));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(WideFromHost(name), L"V8Uzi");
  EXPECT_EQ(host_.Memory().SizeOf(name), 12u);
  host_.Memory().Free(name);

  host_.Memory().RefuseAllocations(true);
  name = reinterpret_cast<WChar*>(0x1);
  EXPECT_TRUE(TableOf<LanguageExtenderTable>(Ext()).RegisterExtensionAs(Ext(), &name));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(MethodName(17, 0), L"<null>");
  host_.Memory().RefuseAllocations(false);
}

TEST_F(BindingTest, EveryInterfacePositionReachesTheSameObject) {
  // Set the locale through word 2, then read the method count through word 1 and info through word 0:
  // all three must work on the one registered object.
  Iface loc = host_.LocaleIface();
  TableOf<LocaleTable>(loc).SetLocale(loc, H(L"ru_RU").c_str());
  EXPECT_EQ(TableOf<LanguageExtenderTable>(Ext()).GetNMethods(Ext()), 41);
  EXPECT_EQ(TableOf<LanguageExtenderTable>(Ext()).GetNProps(Ext()), 1);
  void** words = static_cast<void**>(host_.Object());
  EXPECT_EQ(words[3], nullptr);
  EXPECT_EQ(words[4], words[5]);
  EXPECT_EQ(words[5], words[6]);
  EXPECT_NE(words[0], words[1]);
  for (int t = 0; t < 3; ++t) {
    for (size_t slot = 0; slot < kDestructorSlots; ++slot) {
      EXPECT_EQ(static_cast<void**>(words[t])[slot], nullptr)
          << "table " << t << ", destructor slot " << slot;
    }
  }
}

TEST_F(BindingTest, FindsMethodsByEitherNameCaseSensitively) {
  EXPECT_EQ(FindMethod(L"Ping"), 17);
  EXPECT_EQ(FindMethod(L"Пинг"), 17);
  EXPECT_EQ(FindMethod(L"ping"), -1);
  EXPECT_EQ(FindMethod(L"SetThread1"), 0);
  EXPECT_EQ(FindMethod(L"Main1CHandle"), 40);
  EXPECT_EQ(FindMethod(L"ИнформОкноСохратить"), 23);
  EXPECT_EQ(FindMethod(L""), -1);
  EXPECT_EQ(MethodName(17, 0), L"Ping");
  EXPECT_EQ(MethodName(17, 1), L"Пинг");
  EXPECT_EQ(MethodName(17, 2), L"Пинг");
  EXPECT_EQ(MethodName(41, 0), L"<null>");
  EXPECT_EQ(MethodName(-1, 0), L"<null>");

  auto findProp = TableOf<LanguageExtenderTable>(Ext()).FindProp;
  EXPECT_EQ(findProp(Ext(), H(L"ИнтервалТаймера").c_str()), 0);
  EXPECT_EQ(findProp(Ext(), H(L"PropertyMainTimerInterval").c_str()), 0);
  EXPECT_EQ(findProp(Ext(), H(L"propertymaintimerinterval").c_str()), -1);
  auto readable = TableOf<LanguageExtenderTable>(Ext()).IsPropReadable;
  auto writable = TableOf<LanguageExtenderTable>(Ext()).IsPropWritable;
  EXPECT_TRUE(readable(Ext(), 0));
  EXPECT_TRUE(writable(Ext(), 0));
  EXPECT_FALSE(readable(Ext(), 1));
  EXPECT_FALSE(writable(Ext(), -1));
  HostValue v{};
  EXPECT_FALSE(TableOf<LanguageExtenderTable>(Ext()).GetPropVal(Ext(), 1, &v));
  EXPECT_EQ(TableOf<LanguageExtenderTable>(Ext()).GetPropName(Ext(), 5, 0), nullptr);
}

// The whole table as the host reads it: names, parameter counts and every default.
TEST_F(BindingTest, MethodTableMatchesTheDocumentedOrderAndDefaults) {
  struct Row {
    const wchar_t* english;
    const wchar_t* local;
    int params;
    const wchar_t* defaults;  // per parameter: "-" none, "s:text", "i:n", "b:1"/"b:0", "k" the key phrase
  };
  const Row rows[] = {
      {L"SetThread1", L"Каталог1", 6, L"s:|b:1|b:0|b:0|b:0|s:.*"},
      {L"SetThread2", L"Каталог2", 6, L"s:|b:1|b:0|b:0|b:0|s:.*"},
      {L"SetTimer", L"Таймер", 2, L"i:30000|i:0"},
      {L"AddLineToLeftPanel", L"ДобавитьСтрокуВПанель", 1, L"-"},
      {L"ProgressPosition", L"Прогресс", 1, L"i:0"},
      {L"StartBase", L"ЗапуститьЦентральную", 0, L""},
      {L"StopBase", L"ОстановитьЦентральную", 0, L""},
      {L"EnumNetComp", L"КомпьютерыПодсети", 0, L""},
      {L"LampColor", L"ЦветЛампы", 1, L"-"},
      {L"IP2Name", L"IP2Name", 1, L"-"},
      {L"Name2IP", L"Name2IP", 1, L"-"},
      {L"LocalIP", L"МойIP", 0, L""},
      {L"FileCreateDate", L"ДатаВремяФайла", 1, L"-"},
      {L"IMAPCreate", L"СоздатьIMAP", 0, L""},
      {L"SetPanel", L"БоковаяПанель", 1, L"i:200"},
      {L"SleepTime", L"Задержка", 1, L"i:100"},
      {L"IMAPSendAlert", L"IMAPСообщение", 1, L"s:Test"},
      {L"Ping", L"Пинг", 2, L"-|i:2500"},
      {L"UDPSend", L"UDP_Сообщение", 3, L"s:nil_message|i:8050|s:"},
      {L"UDPCreate", L"UDP_Создать", 1, L"i:8050"},
      {L"EncryptString", L"ШифроватьСтроку", 2, L"-|k"},
      {L"DecryptString", L"ДешифроватьСтроку", 2, L"-|k"},
      {L"MessageFormAddLine", L"ИнформОкноДобавитьСтроку", 1, L"s:"},
      {L"MessageFormSaveToFile", L"ИнформОкноСохратить", 2, L"-|b:0"},
      {L"MessageFormShowMode", L"ИнформОкноПоказать", 1, L"b:1"},
      {L"CreateMessageForm", L"СоздатьИнформОкно", 1, L"b:0"},
      {L"DomainUserInfo", L"ПользовательДоменаИнформация", 5, L"-|-|-|-|-"},
      {L"MaxMain", L"МаксимизироватьГлавное", 0, L""},
      {L"GetDomainComputersFromOrg", L"КомпьютерыДоменаПоОрганизации", 5, L"-|-|-|-|-"},
      {L"NetUser", L"СетевойПользователь", 0, L""},
      {L"DesktopUser", L"ПользовательРабочегоСтола", 0, L""},
      {L"FileMD5", L"MD5Файла", 1, L"-"},
      {L"Test", L"Тест", 0, L""},
      {L"FileCRC32", L"CRC32Файла", 1, L"-"},
      {L"CompareTextFiles", L"СравнитьТекстовыеФайлы", 2, L"-|-"},
      {L"ReadTextFile", L"СчитатьТекстовыйФайл", 1, L"-"},
      {L"ClearPanel", L"ОчиститьПанель", 0, L""},
      {L"StopThread", L"ОтключитьПоток", 1, L"-"},
      {L"SelectColor", L"ВыбратьЦвет", 0, L""},
      {L"SavePanel2File", L"СохранитьСодержимоеПанели", 1, L"-"},
      {L"Main1CHandle", L"ИдентификаторГлавногоОкна", 0, L""},
  };
  std::vector<host::MethodInfo> methods = host_.Methods();
  ASSERT_EQ(methods.size(), std::size(rows));
  for (size_t i = 0; i < methods.size(); ++i) {
    const Row& row = rows[i];
    const host::MethodInfo& m = methods[i];
    SCOPED_TRACE(host::Utf8(row.english));
    EXPECT_EQ(m.english, row.english);
    EXPECT_EQ(m.local, row.local);
    EXPECT_EQ(m.params, row.params);
    EXPECT_TRUE(m.hasRetVal);
    std::wstring described;
    for (int p = 0; p < m.params; ++p) {
      if (p) described += L"|";
      const auto& d = m.defaults[static_cast<size_t>(p)];
      if (!d) {
        described += L"-";
      } else if (d->tag == VTYPE_PWSTR) {
        described += (d->text == L"C09E1F8D2E7" ? L"k" : L"s:" + d->text);
      } else if (d->tag == VTYPE_I4) {
        described += L"i:" + std::to_wstring(d->integer);
      } else if (d->tag == VTYPE_BOOL) {
        described += d->boolean ? L"b:1" : L"b:0";
      } else {
        described += L"?";
      }
    }
    EXPECT_EQ(described, row.defaults);
  }
}

TEST_F(BindingTest, StringDefaultsCarryTheirLengthAndStayTheAddInsOwn) {
  HostValue v{};
  ASSERT_TRUE(DefaultOf(L"UDPSend", 0, v));
  EXPECT_EQ(v.tagWord, static_cast<uint32_t>(VTYPE_PWSTR));
  EXPECT_EQ(WideLength(v), 11u);
  EXPECT_EQ(WideFromHost(v.value.wstr), L"nil_message");
  EXPECT_FALSE(host_.Memory().Owns(v.value.wstr));
  HostValue second{};
  ASSERT_TRUE(DefaultOf(L"UDPSend", 0, second));
  EXPECT_EQ(second.value.wstr, v.value.wstr) << "the registry's own text, not a fresh copy";

  HostValue untouched{};
  untouched.value.i4 = 77;
  EXPECT_FALSE(DefaultOf(L"Ping", 0, untouched));
  EXPECT_FALSE(DefaultOf(L"SetTimer", 2, untouched));
  EXPECT_FALSE(DefaultOf(L"Test", 0, untouched));
  EXPECT_EQ(untouched.value.i4, 77);
  EXPECT_FALSE(TableOf<LanguageExtenderTable>(Ext()).GetParamDefValue(Ext(), 99, 0, &untouched));
}

TEST_F(BindingTest, MethodsWithoutResultLeaveItEmptyAndIndexesOutsideTheTableFail) {
  host::Result r = host_.Call(L"Test");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty());
  r = host_.Call(L"ЦветЛампы", {host::A(3)});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty());

  HostValue result{};
  auto call = TableOf<LanguageExtenderTable>(Ext()).CallAsFunc;
  EXPECT_FALSE(call(Ext(), 41, &result, nullptr, 0));
  EXPECT_FALSE(call(Ext(), -1, &result, nullptr, 0));
  EXPECT_EQ(TableOf<LanguageExtenderTable>(Ext()).GetNParams(Ext(), 41), -1);
  EXPECT_FALSE(TableOf<LanguageExtenderTable>(Ext()).HasRetVal(Ext(), 41));
  // A function called as a procedure still runs and leaves nothing behind.
  EXPECT_TRUE(TableOf<LanguageExtenderTable>(Ext()).CallAsProc(Ext(), 32, nullptr, 0));
}

// A function called as a procedure runs, and the text it answers is dropped at once: the host's memory
// holds no block more than before, and the arguments stay as the host passed them.
TEST_F(BindingTest, AFunctionCalledAsAProcedureDropsItsTextAndLeavesTheArgumentsAlone) {
  auto callAsProc = TableOf<LanguageExtenderTable>(Ext()).CallAsProc;
  HostValue args[2] = {host_.MakeValue(host::A(L"тайна")), host_.MakeValue(host::A(L"ключ"))};
  HostValue before[2];
  std::memcpy(before, args, sizeof(args));
  const size_t live = host_.Memory().LiveBlocks();
  const size_t granted = host_.Memory().Allocations();
  EXPECT_TRUE(callAsProc(Ext(), FindMethod(L"EncryptString"), args, 2));
  EXPECT_GT(host_.Memory().Allocations(), granted) << "the function ran and wrote its text";
  EXPECT_EQ(host_.Memory().LiveBlocks(), live) << "that text was released";
  EXPECT_EQ(host_.Memory().BadFrees(), 0u);
  EXPECT_EQ(std::memcmp(before, args, sizeof(args)), 0) << "nothing was written into the arguments";
  EXPECT_EQ(WideFromHost(args[0].value.wstr), L"тайна");
  EXPECT_EQ(WideFromHost(args[1].value.wstr), L"ключ");
  for (HostValue& v : args) host_.ReleaseValue(v);
}

TEST(BindingConnections, EventsGoThroughTheConnectionInitialisedLast) {
  EmulatedHost h;
  host::Connection second;
  Iface other = h.CreateObject(second);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(second.Depth(), 1000) << "Init raises the event queue";
  h.Call(L"IMAPCreate");
  h.Call(L"IMAPSendAlert", {host::A(L"to the second")});
  h.Pump(50);
  second.Deliver();
  ASSERT_EQ(second.Delivered().size(), 1u);
  EXPECT_EQ(second.Delivered()[0].data, L"to the second");
  EXPECT_TRUE(h.Events().empty());
  h.DestroyObject(other);
  // The connection went with its object: nothing is posted through it any more.
  h.Call(L"IMAPSendAlert", {host::A(L"after")});
  h.Pump(50);
  second.Deliver();
  EXPECT_EQ(second.Delivered().size(), 1u);
}

// Settings are read once at load (HKCU\Software\V8Uzi, the settings file on Linux); without them the
// delivered values hold.
TEST(BindingSettings, KeyPhraseDefaultComesFromTheSetting) {
  auto keyPhraseDefault = [](EmulatedHost& h) {
    for (const host::MethodInfo& m : h.Methods()) {
      if (m.english == L"DecryptString" && m.defaults[1]) return m.defaults[1]->text;
    }
    return std::wstring(L"<none>");
  };
  {
    testing_support::ScopedSetting none(L"DefaultKeyPhrase");
    EmulatedHost h;
    EXPECT_EQ(keyPhraseDefault(h), L"C09E1F8D2E7");
  }
  {
    testing_support::ScopedSetting custom(L"DefaultKeyPhrase", L"Ключ 2");
    EmulatedHost h;
    EXPECT_EQ(keyPhraseDefault(h), L"Ключ 2");
  }
}

}  // namespace

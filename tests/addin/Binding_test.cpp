// The add-in as the platform sees it: exports, the object's three interfaces, the member registry.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using namespace v8abi;
using host::EmulatedHost;

#if !defined(_WIN32)
namespace cpp_host {
// The interfaces as a host written in C++ declares them: here the compiler, not our tables, decides which
// slot `delete` and `Done` reach. Only the operations called are declared. Outside the unnamed namespace:
// there the compiler would know every class derived from them (none) and drop the calls.
class IInitDoneBase {
 public:
  virtual ~IInitDoneBase() = default;
  virtual bool Init(void* connection) = 0;
  virtual bool setMemManager(void* memory) = 0;
  virtual long GetInfo() = 0;
  virtual void Done() = 0;
};
class ILanguageExtenderBase {
 public:
  virtual ~ILanguageExtenderBase() = default;
  virtual bool RegisterExtensionAs(char16_t** name) = 0;
};
class LocaleBase {
 public:
  virtual ~LocaleBase() = default;
  virtual void SetLocale(const char16_t* locale) = 0;
};
class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {};
}  // namespace cpp_host
#endif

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
      EXPECT_NE(static_cast<void**>(words[t])[slot], nullptr)
          << "table " << t << ", destructor slot " << slot << ": a host may call every slot";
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

// A text default is handed over as every text is: a fresh copy in host memory, the host's to free.
TEST_F(BindingTest, TextDefaultsAreFreshHostMemoryWithTheirLength) {
  HostValue v{};
  ASSERT_TRUE(DefaultOf(L"UDPSend", 0, v));
  EXPECT_EQ(v.tagWord, static_cast<uint32_t>(VTYPE_PWSTR));
  EXPECT_EQ(WideLength(v), 11u);
  EXPECT_EQ(WideFromHost(v.value.wstr), L"nil_message");
  EXPECT_TRUE(host_.Memory().Owns(v.value.wstr)) << "the text is host memory";
  EXPECT_EQ(host_.Memory().SizeOf(v.value.wstr), 24u) << "the text and its terminator";
  HostValue second{};
  ASSERT_TRUE(DefaultOf(L"UDPSend", 0, second));
  EXPECT_NE(second.value.wstr, v.value.wstr) << "each read gets a copy of its own";
  host_.ReleaseValue(v);
  host_.ReleaseValue(second);
  HostValue empty{};
  ASSERT_TRUE(DefaultOf(L"UDPSend", 2, empty));
  EXPECT_EQ(WideLength(empty), 0u);
  ASSERT_TRUE(host_.Memory().Owns(empty.value.wstr)) << "an empty text too";
  EXPECT_EQ(empty.value.wstr[0], 0);
  host_.ReleaseValue(empty);

  HostValue untouched{};
  untouched.value.i4 = 77;
  EXPECT_FALSE(DefaultOf(L"Ping", 0, untouched));
  EXPECT_FALSE(DefaultOf(L"SetTimer", 2, untouched));
  EXPECT_FALSE(DefaultOf(L"Test", 0, untouched));
  EXPECT_EQ(untouched.value.i4, 77);
  EXPECT_FALSE(TableOf<LanguageExtenderTable>(Ext()).GetParamDefValue(Ext(), 99, 0, &untouched));
}

// Without host memory a text default cannot be handed over: the answer is false and the value stays as
// the host passed it. Numbers and flags need no memory.
TEST_F(BindingTest, ATextDefaultWithoutHostMemoryIsNotGiven) {
  struct Case {
    const char* what;
    const wchar_t* method;
    int32_t param;
    bool given;
  };
  const Case cases[] = {
      {"text", L"IMAPSendAlert", 0, false},
      {"key phrase", L"EncryptString", 1, false},
      {"integer", L"Ping", 1, true},
      {"flag", L"SetThread1", 1, true},
  };
  auto getClassObject = Export<GetClassObjectFn>("GetClassObject");
  auto destroyObject = Export<DestroyObjectFn>("DestroyObject");
  Iface bare = nullptr;  // no memory manager yet
  ASSERT_EQ(getClassObject(H(L"TV8Net").c_str(), &bare), 1);
  Iface bareExt = LanguageExtenderOf(bare);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool refused : {false, true}) {
      host_.Memory().RefuseAllocations(refused);
      HostValue fromHost{}, fromBare{};
      fromHost.value.i4 = fromBare.value.i4 = 77;
      const int32_t index = FindMethod(c.method);
      const bool hostGave =
          TableOf<LanguageExtenderTable>(Ext()).GetParamDefValue(Ext(), index, c.param, &fromHost);
      const bool bareGave =
          TableOf<LanguageExtenderTable>(bareExt).GetParamDefValue(bareExt, index, c.param, &fromBare);
      host_.Memory().RefuseAllocations(false);
      EXPECT_EQ(bareGave, c.given) << "with no memory manager";
      if (!c.given) {
        EXPECT_EQ(fromBare.value.i4, 77);
      }
      EXPECT_EQ(hostGave, c.given || !refused) << "refused " << refused;
      if (!hostGave) {
        EXPECT_EQ(fromHost.value.i4, 77);
      }
      host_.ReleaseValue(fromHost);
    }
  }
  EXPECT_EQ(destroyObject(&bare), 0);
}

// A host that reads every signature and completes calls from the defaults frees each text default it was
// given: its ledger balances and it never frees memory it did not hand out.
TEST_F(BindingTest, AHostThatFreesEveryDefaultItReadsKeepsABalancedLedger) {
  const size_t before = host_.Memory().Allocations();
  EXPECT_EQ(host_.Methods().size(), 41u);
  host_.Call(L"IMAPCreate");
  host_.Call(L"IMAPSendAlert");
  EXPECT_FALSE(host_.Call(L"EncryptString", {host::A(L"текст")}).text.empty());
  host_.Pump(0);
  ASSERT_EQ(host_.Events().size(), 1u);
  EXPECT_EQ(host_.Events()[0].data, L"Test") << "the default reached the method";
  // The signatures hold nine text defaults; the two calls took two more.
  EXPECT_GE(host_.Memory().Allocations() - before, 11u);
  EXPECT_EQ(host_.Memory().BadFrees(), 0u) << "a default freed by the host was not host memory";
  EXPECT_EQ(host_.Memory().LiveBlocks(), 0u);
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

// When the object whose connection carries the events ends, the events go on through the connection of
// the most recently initialised object still alive. Objects: 0 is the host's main one (initialised first
// and never released here), then 1 and 2; a step releases or initialises again one of them, and an alert
// raised after it must reach exactly the connection named.
TEST(BindingConnections, EventsFallBackToTheLatestInitialisedObjectStillAlive) {
  enum Op { Release, Reinit };
  struct Step {
    Op op;
    int object;
    int receiver;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the latest ends, then the one before it", {{Release, 2, 1}, {Release, 1, 0}}},
      {"an earlier one ends first", {{Release, 1, 2}, {Release, 2, 0}}},
      {"an Init again makes an object the latest", {{Reinit, 1, 1}, {Release, 1, 2}, {Release, 2, 0}}},
      {"the main object initialised again", {{Reinit, 0, 0}, {Release, 2, 0}, {Release, 1, 0}}},
  };
  EmulatedHost h;
  h.Call(L"IMAPCreate");
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Connection extra[2];
    host::Connection* connections[3] = {&h.HostConnection(), &extra[0], &extra[1]};
    Iface objects[3] = {h.Object(), h.CreateObject(extra[0]), h.CreateObject(extra[1])};
    ASSERT_NE(objects[1], nullptr);
    ASSERT_NE(objects[2], nullptr);
    size_t seen[3] = {h.Events().size(), 0, 0};
    for (const Step& step : c.steps) {
      if (step.op == Release) {
        h.DestroyObject(objects[step.object]);
      } else {
        TableOf<InitDoneTable>(objects[step.object])
            .Init(objects[step.object], connections[step.object]->Interface());
      }
      const std::wstring alert = L"alert " + std::to_wstring(++sent);
      h.Call(L"IMAPSendAlert", {host::A(alert)});
      h.Pump(0);
      extra[0].Deliver();
      extra[1].Deliver();
      for (int i = 0; i < 3; ++i) {
        const std::vector<host::Event> events = connections[i]->Delivered();
        const size_t expected = seen[i] + (i == step.receiver ? 1 : 0);
        ASSERT_EQ(events.size(), expected) << "connection " << i << " after alert " << sent;
        if (i == step.receiver) {
          EXPECT_EQ(events.back().data, alert);
        }
        seen[i] = events.size();
      }
    }
    for (int i = 1; i < 3; ++i) h.DestroyObject(objects[i]);
  }
}

// Events raised from the add-in's own thread follow the same fallback: a timer started while a second
// object carried the events ticks into the main object's connection once the second has ended.
TEST(BindingConnections, ATimersEventsReachTheRemainingObjectAfterAnotherEnds) {
  EmulatedHost h;
  host::Connection second;
  Iface other = h.CreateObject(second);
  h.Call(L"SetTimer", {host::A(30), host::A(0)});
  h.DestroyObject(other);
  second.Deliver();
  const size_t beforeTheEnd = second.Delivered().size();
  EXPECT_TRUE(h.WaitForEvent(L"MAIN_TIMER_EVENT", 10000).has_value()) << "the timer's events went nowhere";
  h.SetProperty(L"PropertyMainTimerInterval", host::A(0));
  second.Deliver();
  EXPECT_EQ(second.Delivered().size(), beforeTheEnd) << "a tick reached the ended object's connection";
}

// A host built on the interface classes releases an object with Done and `delete`, through whichever
// interface pointer it holds; the object ends as DestroyObject ends it, its connection with it.
TEST(BindingRelease, DeletingThroughAnyInterfaceWordEndsTheObject) {
  EmulatedHost h;
  h.Call(L"IMAPCreate");
  for (int word = 0; word < 3; ++word) {
    SCOPED_TRACE("interface word " + std::to_string(word));
    host::Connection other;
    Iface object = h.CreateObject(other);
    ASSERT_NE(object, nullptr);
    h.DeleteObject(object, word);
    const std::wstring alert = L"after word " + std::to_wstring(word);
    h.Call(L"IMAPSendAlert", {host::A(alert)});
    h.Pump(0);
    other.Deliver();
    EXPECT_TRUE(other.Delivered().empty()) << "the deleted object's connection still carries events";
    ASSERT_FALSE(h.Events().empty());
    EXPECT_EQ(h.Events().back().data, alert);
  }
}

// The memory goes with the object: many objects made and deleted leave the process's memory where it was.
TEST(BindingRelease, DeletedObjectsLeaveNoMemoryBehind) {
  EmulatedHost h;
  host::Connection other;
  constexpr int kCycles = 40000;
  for (int word = 0; word < 3; ++word) {
    auto cycles = [&](int n) {
      for (int i = 0; i < n; ++i) {
        Iface object = h.CreateObject(other);
        ASSERT_NE(object, nullptr);
        h.DeleteObject(object, word);
      }
    };
    cycles(500);
    const size_t before = testing_support::MemoryInUse();
    cycles(kCycles);
    const size_t after = testing_support::MemoryInUse();
    const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
    EXPECT_LT(grown, 512 * 1024) << "interface word " << word << ": " << grown << " bytes more after "
                                 << kCycles << " objects";
  }
}

#if defined(_WIN32)
// The destructor slot called without bit 0 (`p->~T()` for the platform's compiler). On 32 bits it is
// called as that compiler calls it, `this` in ECX and the flags pushed, and the stack is looked at after:
// the callee must have removed the flags. Answers the slot's result.
void* DestroyWithoutFreeing(Iface word) {
  auto slot = DestructorsOf(word).deleting;
#if defined(_WIN64)
  return slot(word, 0);
#else
  void* answer = nullptr;
  uint32_t moved = 0;
  Iface self = word;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[flags]\n\t"
      "call *%[slot]\n\t"
      "movl %%eax, %%edx\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(moved), "=d"(answer), "+c"(self)
      : [slot] "b"(slot), [flags] "D"(uint32_t{0})
      : "esi", "memory", "cc");
  EXPECT_EQ(moved, 0u) << "the destructor left its flags on the stack";
  return answer;
#endif
}
#else
// The complete-object destructor (`p->~T()`).
void* DestroyWithoutFreeing(Iface word) {
  DestructorsOf(word).complete(word);
  return word;
}
#endif

#if !defined(_WIN32)

// Done, then `delete` through each of the three interfaces: the object ends, its connection with it.
TEST(BindingRelease, AHostBuiltOnTheInterfaceClassesDeletesTheObject) {
  EmulatedHost h;
  h.Call(L"IMAPCreate");
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(h.Export("GetClassObject"));
  for (int through = 0; through < 3; ++through) {
    SCOPED_TRACE("interface " + std::to_string(through));
    host::Connection other;
    Iface made = nullptr;
    ASSERT_EQ(getClassObject(H(L"TV8Net").c_str(), &made), 1);
    using namespace cpp_host;
    auto* component = static_cast<IComponentBase*>(static_cast<IInitDoneBase*>(made));
    EXPECT_TRUE(component->Init(other.Interface()));
    EXPECT_TRUE(component->setMemManager(h.Memory().Interface()));
    EXPECT_EQ(component->GetInfo(), 2000);
    char16_t* extension = nullptr;
    ILanguageExtenderBase* extender = component;
    EXPECT_TRUE(extender->RegisterExtensionAs(&extension));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(WideFromHost(extension), L"V8Uzi");
    h.Memory().Free(extension);
    h.Call(L"IMAPSendAlert", {host::A(L"alive")});
    other.Deliver();
    EXPECT_EQ(other.Delivered().size(), 1u) << "the object's own connection carries its events";
    component->Done();
    if (through == 0) delete component;
    if (through == 1) delete static_cast<ILanguageExtenderBase*>(component);
    if (through == 2) delete static_cast<LocaleBase*>(component);
    h.Call(L"IMAPSendAlert", {host::A(L"after")});
    other.Deliver();
    EXPECT_EQ(other.Delivered().size(), 1u) << "the deleted object's connection still carries events";
  }
  h.Pump(0);
  EXPECT_EQ(h.Events().size(), 3u) << "the main object's connection carried the alerts after each delete";
  EXPECT_EQ(h.Memory().BadFrees(), 0u);
}
#endif

// The destructor that frees nothing releases nothing: the object goes on working through its connection
// until the host releases it for good.
TEST(BindingRelease, TheDestructorThatFreesNothingReleasesNothing) {
  EmulatedHost h;
  h.Call(L"IMAPCreate");
  for (int word = 0; word < 3; ++word) {
    SCOPED_TRACE("interface word " + std::to_string(word));
    host::Connection other;
    Iface object = h.CreateObject(other);
    ASSERT_NE(object, nullptr);
    Iface through = static_cast<void**>(object) + word;
    EXPECT_EQ(DestroyWithoutFreeing(through), through);
    EXPECT_EQ(TableOf<InitDoneTable>(object).GetInfo(object), 2000);
    h.Call(L"IMAPSendAlert", {host::A(L"still here")});
    other.Deliver();
    ASSERT_EQ(other.Delivered().size(), 1u) << "the object's connection was withdrawn";
    EXPECT_EQ(other.Delivered()[0].data, L"still here");
    h.DestroyObject(object);
  }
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

#if !defined(_WIN32)
// The child of the case below: loads the add-in with its configuration folder and ends with 0 when the key
// phrase default is the one expected and the load took no more memory than a host's start does.
[[noreturn]] void LoadWithConfigurationIn(const std::string& folder, const wchar_t* expected) {
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  alarm(20);  // a load that waits for good ends here
  const rlim_t bound = 1024u * 1024u * 1024u;
  const rlimit memory{bound, bound};
  setrlimit(RLIMIT_DATA, &memory);  // a read that grows without end fails here
  EmulatedHost h;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (usage.ru_maxrss > 128 * 1024) std::exit(5);  // kilobytes: the load read far more than a settings file
  for (const host::MethodInfo& m : h.Methods()) {
    if (m.english == L"DecryptString") std::exit(m.defaults[1] && m.defaults[1]->text == expected ? 0 : 3);
  }
  std::exit(4);
}

// The settings file is read only when it is a regular file of a few KiB at most: whatever else sits at
// its name (a FIFO, a device, a directory, a file far too large) is passed over without waiting and
// without reading it, and the delivered values hold. A link to a small regular file is read as the file.
// Each case loads the add-in in a child process of its own, with a configuration folder of its own, an
// alarm and a bound on its memory.
TEST(BindingSettingsDeathTest, OnlyASmallRegularFileIsReadAsTheSettings) {
  enum Kind { Regular, LinkToRegular, Fifo, LinkToZeroDevice, Directory, Oversized };
  struct Case {
    const char* what;
    Kind kind;
    const wchar_t* expected;  // the key phrase default the add-in then gives
  };
  const Case cases[] = {
      {"a regular file", Regular, L"from the file"},
      {"a link to a regular file", LinkToRegular, L"from the file"},
      {"a FIFO", Fifo, L"C09E1F8D2E7"},
      {"a link to /dev/zero", LinkToZeroDevice, L"C09E1F8D2E7"},
      {"a directory", Directory, L"C09E1F8D2E7"},
      {"a regular file of 64 KiB", Oversized, L"C09E1F8D2E7"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir config;
    const std::string folder = host::Utf8(config.Path()) + "/V8Uzi";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string settings = folder + "/settings";
    const std::string line = "DefaultKeyPhrase=from the file\n";
    switch (c.kind) {
      case Regular:
        std::ofstream(settings) << line;
        break;
      case LinkToRegular:
        std::ofstream(host::Utf8(config.Path()) + "/elsewhere") << line;
        ASSERT_EQ(symlink("../elsewhere", settings.c_str()), 0);
        break;
      case Fifo:
        ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        break;
      case LinkToZeroDevice:
        ASSERT_EQ(symlink("/dev/zero", settings.c_str()), 0);
        break;
      case Directory:
        ASSERT_EQ(mkdir(settings.c_str(), 0700), 0);
        break;
      case Oversized: {
        std::ofstream file(settings);
        file << line;
        file << std::string(64 * 1024, '#') << "\n";
        break;
      }
    }
    EXPECT_EXIT(LoadWithConfigurationIn(host::Utf8(config.Path()), c.expected), ::testing::ExitedWithCode(0),
                "")
        << c.what;
  }
}
#endif

}  // namespace

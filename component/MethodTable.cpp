// The V8Uzi component: TV8Net and its method table as the host sees it.
#include "component/MethodTable.h"

#include <vector>

#include "binding/NarrowText.h"
#include "desktop/DesktopHandlers.h"
#include "network/NetworkHandlers.h"
#include "services/Settings.h"
#include "timers/TimerHandlers.h"
#include "utilities/UtilityHandlers.h"
#include "watchers/WatcherHandlers.h"

using namespace v8abi;

namespace {

constexpr int32_t kEventBufferDepth = 1000;

// Handlers are plain functions of a MethodCall; the binding's dispatch stops whatever they throw.
template <void (*F)(MethodCall&)>
bool Invoke(TV8UserObject* object, HostValue* result, HostValue* args, int32_t count) {
  MethodCall call(object, result, args, count);
  F(call);
  return true;
}

struct Default {
  enum Kind { Text, Integer, Boolean, KeyPhrase } kind;
  int32_t param;  // counted from 1
  const wchar_t* text = L"";
  int32_t number = 0;
};
Default Str(int32_t param, const wchar_t* text) { return {Default::Text, param, text, 0}; }
Default Int(int32_t param, int32_t n) { return {Default::Integer, param, L"", n}; }
Default Bool(int32_t param, bool b) { return {Default::Boolean, param, L"", b ? 1 : 0}; }
Default KeyPhraseSetting(int32_t param) { return {Default::KeyPhrase, param, L"", 0}; }

struct MethodRow {
  const wchar_t* english;
  const wchar_t* local;
  int32_t params;
  MethodHandler handler;
  ResultKind result;
  std::vector<Default> defaults;
};

using R = ResultKind;
using namespace handlers;

std::vector<MethodRow> MethodTable() {
  const std::vector<Default> watcherDefaults = {Str(1, L""),    Bool(2, true),  Bool(3, false),
                                                Bool(4, false), Bool(5, false), Str(6, L".*")};
  return {
      {L"SetThread1", L"Каталог1", 6, Invoke<SetThread1>, R::Integer, watcherDefaults},
      {L"SetThread2", L"Каталог2", 6, Invoke<SetThread2>, R::Integer, watcherDefaults},
      {L"SetTimer", L"Таймер", 2, Invoke<SetTimer>, R::None, {Int(1, 30000), Int(2, 0)}},
      {L"AddLineToLeftPanel", L"ДобавитьСтрокуВПанель", 1, Invoke<AddLineToLeftPanel>, R::None, {}},
      {L"ProgressPosition", L"Прогресс", 1, Invoke<ProgressPosition>, R::None, {Int(1, 0)}},
      {L"StartBase", L"ЗапуститьЦентральную", 0, Invoke<StartBase>, R::None, {}},
      {L"StopBase", L"ОстановитьЦентральную", 0, Invoke<StopBase>, R::None, {}},
      {L"EnumNetComp", L"КомпьютерыПодсети", 0, Invoke<EnumNetComp>, R::Text, {}},
      {L"LampColor", L"ЦветЛампы", 1, Invoke<LampColor>, R::None, {}},
      {L"IP2Name", L"IP2Name", 1, Invoke<IP2Name>, R::Text, {}},
      {L"Name2IP", L"Name2IP", 1, Invoke<Name2IP>, R::Text, {}},
      {L"LocalIP", L"МойIP", 0, Invoke<LocalIP>, R::Text, {}},
      {L"FileCreateDate", L"ДатаВремяФайла", 1, Invoke<FileCreateDate>, R::Text, {}},
      {L"IMAPCreate", L"СоздатьIMAP", 0, Invoke<IMAPCreate>, R::Integer, {}},
      {L"SetPanel", L"БоковаяПанель", 1, Invoke<SetPanel>, R::None, {Int(1, 200)}},
      {L"SleepTime", L"Задержка", 1, Invoke<SleepTime>, R::None, {Int(1, 100)}},
      {L"IMAPSendAlert", L"IMAPСообщение", 1, Invoke<IMAPSendAlert>, R::None, {Str(1, L"Test")}},
      {L"Ping", L"Пинг", 2, Invoke<Ping>, R::Boolean, {Int(2, 2500)}},
      {L"UDPSend",
       L"UDP_Сообщение",
       3,
       Invoke<UDPSend>,
       R::None,
       {Str(1, L"nil_message"), Int(2, 8050), Str(3, L"")}},
      {L"UDPCreate", L"UDP_Создать", 1, Invoke<UDPCreate>, R::Integer, {Int(1, 8050)}},
      {L"EncryptString", L"ШифроватьСтроку", 2, Invoke<EncryptString>, R::Text, {KeyPhraseSetting(2)}},
      {L"DecryptString", L"ДешифроватьСтроку", 2, Invoke<DecryptString>, R::Text, {KeyPhraseSetting(2)}},
      {L"MessageFormAddLine",
       L"ИнформОкноДобавитьСтроку",
       1,
       Invoke<MessageFormAddLine>,
       R::None,
       {Str(1, L"")}},
      {L"MessageFormSaveToFile",
       L"ИнформОкноСохратить",
       2,
       Invoke<MessageFormSaveToFile>,
       R::None,
       {Bool(2, false)}},
      {L"MessageFormShowMode",
       L"ИнформОкноПоказать",
       1,
       Invoke<MessageFormShowMode>,
       R::None,
       {Bool(1, true)}},
      {L"CreateMessageForm", L"СоздатьИнформОкно", 1, Invoke<CreateMessageForm>, R::None, {Bool(1, false)}},
      {L"DomainUserInfo", L"ПользовательДоменаИнформация", 5, Invoke<DomainUserInfo>, R::Text, {}},
      {L"MaxMain", L"МаксимизироватьГлавное", 0, Invoke<MaxMain>, R::None, {}},
      {L"GetDomainComputersFromOrg",
       L"КомпьютерыДоменаПоОрганизации",
       5,
       Invoke<GetDomainComputersFromOrg>,
       R::Text,
       {}},
      {L"NetUser", L"СетевойПользователь", 0, Invoke<NetUser>, R::Text, {}},
      {L"DesktopUser", L"ПользовательРабочегоСтола", 0, Invoke<DesktopUser>, R::Text, {}},
      {L"FileMD5", L"MD5Файла", 1, Invoke<FileMD5>, R::Text, {}},
      {L"Test", L"Тест", 0, Invoke<Test>, R::None, {}},
      {L"FileCRC32", L"CRC32Файла", 1, Invoke<FileCRC32>, R::Text, {}},
      {L"CompareTextFiles", L"СравнитьТекстовыеФайлы", 2, Invoke<CompareTextFiles>, R::Boolean, {}},
      {L"ReadTextFile", L"СчитатьТекстовыйФайл", 1, Invoke<ReadTextFile>, R::Text, {}},
      {L"ClearPanel", L"ОчиститьПанель", 0, Invoke<ClearPanel>, R::None, {}},
      {L"StopThread", L"ОтключитьПоток", 1, Invoke<StopThread>, R::Boolean, {}},
      {L"SelectColor", L"ВыбратьЦвет", 0, Invoke<SelectColor>, R::Integer, {}},
      {L"SavePanel2File", L"СохранитьСодержимоеПанели", 1, Invoke<SavePanel2File>, R::None, {}},
      {L"Main1CHandle", L"ИдентификаторГлавногоОкна", 0, Invoke<Main1CHandle>, R::Integer, {}},
  };
}

void AddDefaults(TDefParamList& list, const std::vector<Default>& defaults) {
  for (const Default& d : defaults) {
    switch (d.kind) {
      case Default::Text:
        list.AddDefaultString(d.text, d.param);
        break;
      case Default::Integer:
        list.AddDefaultInteger(d.number, d.param);
        break;
      case Default::Boolean:
        list.AddDefaultBool(d.number != 0, d.param);
        break;
      case Default::KeyPhrase:
        list.AddDefaultString(FromNarrow(CurrentSettings().DefaultKeyPhrase), d.param);
        break;
    }
  }
}

}  // namespace

TV8Net::~TV8Net() { DestructionGuard(); }

// Watchers, listeners and timers post in bursts: a deeper event queue keeps them from being refused.
bool TV8Net::DoInit() {
  if (Connection != nullptr) {
    TableOf<ConnectionTable>(Connection).SetEventBufferDepth(Connection, kEventBufferDepth);
  }
  return TV8UserObject::DoInit();
}

void RegisterMethodTable() {
  TClassReg& reg = ClassRegList().RegisterClass(TV8Net::Create, L"V8Uzi", L"TV8Net");
  for (const MethodRow& row : MethodTable()) {
    TMethReg& method = reg.AddFunction(row.english, row.local, row.handler, row.params);
    method.FailureResult = row.result;
    AddDefaults(method.Defaults, row.defaults);
  }
  reg.AddProperty(L"PropertyMainTimerInterval", L"ИнтервалТаймера", true, true,
                  handlers::PropertyMainTimerInterval);
}

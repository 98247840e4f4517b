#include "host/lib/EmulatedHost.h"

#include <algorithm>
#include <cstring>

#include "binding/portable/HostText.h"
#include "host/lib/HostSystem.h"

namespace host {

using namespace v8abi;
using Clock = std::chrono::steady_clock;

Arg A(const wchar_t* text) { return A(std::wstring(text)); }
Arg A(const std::wstring& text) {
  Arg a;
  a.kind = Arg::Text;
  a.text = text;
  return a;
}
Arg A(int32_t n) {
  Arg a;
  a.kind = Arg::Integer;
  a.integer = n;
  return a;
}
Arg A(bool b) {
  Arg a;
  a.kind = Arg::Boolean;
  a.boolean = b;
  return a;
}

std::wstring Result::Describe() const {
  switch (tag) {
    case VTYPE_PWSTR: {
      std::wstring quoted = L"\"";
      for (wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
      }
      return L"= " + quoted + L"\"";
    }
    case VTYPE_I4:
      return L"= " + std::to_wstring(integer);
    case VTYPE_BOOL:
      return boolean ? L"= true" : L"= false";
    case VTYPE_EMPTY:
      return L"= Undefined";
    default:
      return L"= <tag " + std::to_wstring(tag) + L">";
  }
}

EmulatedHost::EmulatedHost() : EmulatedHost(Options()) {}

EmulatedHost::EmulatedHost(const Options& options) : options_(options) {
  OpenFrame();
  LoadAddIn();
}

EmulatedHost::~EmulatedHost() {
  DestroyMainObject();
  const bool pinned = UnloadLibrary();
  if (pinned) {
    // The add-in keeps itself loaded while its threads run (a UDP listener lives as long as the process).
    // Like the platform, which ends with its frame still up, leave the windows and the connection to
    // the process's end, so that the add-in's unload guard still finds the main window.
    connection_.release();
    return;
  }
  CloseFrame();
}

void EmulatedHost::LoadAddIn() {
  library_ = OpenLibrary(options_.dllPath);
  if (library_ == nullptr) throw ScriptError("cannot load the add-in library");
  auto getClassNames = reinterpret_cast<GetClassNamesFn>(Export("GetClassNames"));
  getClassObject_ = reinterpret_cast<GetClassObjectFn>(Export("GetClassObject"));
  destroyObject_ = reinterpret_cast<DestroyObjectFn>(Export("DestroyObject"));
  if (getClassNames == nullptr || getClassObject_ == nullptr || destroyObject_ == nullptr) {
    throw ScriptError("the library does not export the add-in entry points");
  }
  // We are the platform's own process: a library that asks to be attached elsewhere is refused.
  auto getAttachType = reinterpret_cast<GetAttachTypeFn>(Export("GetAttachType"));
  if (getAttachType != nullptr && getAttachType() != kAttachNotIsolated) {
    throw ScriptError("the add-in does not attach in the platform's own process");
  }
  const std::wstring names = WideFromHost(getClassNames());
  const HostString first = ToHostString(names.substr(0, names.find(L'|')));
  object_ = nullptr;
  if (getClassObject_(first.c_str(), &object_) != 1 || object_ == nullptr) {
    throw ScriptError("GetClassObject made no object");
  }
  Iface initDone = object_;
  TableOf<InitDoneTable>(initDone).Init(initDone, connection_->Interface());
  TableOf<InitDoneTable>(initDone).setMemManager(initDone, memory_.Interface());
  TableOf<InitDoneTable>(initDone).GetInfo(initDone);
  Iface ext = LanguageExtender();
  WChar* extension = nullptr;
  TableOf<LanguageExtenderTable>(ext).RegisterExtensionAs(ext, &extension);
  if (extension != nullptr) memory_.Free(extension);
  Iface loc = LocaleIface();
  TableOf<LocaleTable>(loc).SetLocale(loc, ToHostString(L"ru_RU").c_str());
}

void* EmulatedHost::Export(const char* name) const {
  return library_ != nullptr ? LibraryExport(library_, name) : nullptr;
}

Iface EmulatedHost::CreateObject(Connection& connection) {
  Iface object = nullptr;
  if (getClassObject_ == nullptr || getClassObject_(ToHostString(L"TV8Net").c_str(), &object) != 1) {
    return nullptr;
  }
  TableOf<InitDoneTable>(object).Init(object, connection.Interface());
  TableOf<InitDoneTable>(object).setMemManager(object, memory_.Interface());
  return object;
}

void EmulatedHost::DestroyObject(Iface& object) {
  if (object == nullptr) return;
  TableOf<InitDoneTable>(object).Done(object);
  destroyObject_(&object);
  object = nullptr;
}

void EmulatedHost::DeleteObject(Iface& object, int word) {
  if (object == nullptr) return;
  TableOf<InitDoneTable>(object).Done(object);
  Iface through = static_cast<void**>(object) + word;
#if defined(_WIN32)
  DestructorsOf(through).deleting(through, kFreeMemory);
#else
  DestructorsOf(through).deleting(through);
#endif
  object = nullptr;
}

void EmulatedHost::DestroyMainObject() {
  if (object_ == nullptr || destroyObject_ == nullptr) return;
  Iface object = object_;
  if (options_.releaseByDelete) {
    DeleteObject(object);
  } else {
    DestroyObject(object);
  }
  object_ = nullptr;
}

bool EmulatedHost::UnloadLibrary() {
  if (library_ == nullptr) return false;
  DestroyMainObject();
  const LibraryHandle library = library_;
  library_ = nullptr;
  getClassObject_ = nullptr;
  destroyObject_ = nullptr;
  return CloseLibrary(library);
}

int32_t EmulatedHost::FindMethodIndex(const std::wstring& name) {
  Iface ext = LanguageExtender();
  return TableOf<LanguageExtenderTable>(ext).FindMethod(ext, ToHostString(name).c_str());
}

HostValue EmulatedHost::MakeValue(const Arg& arg) {
  HostValue v{};
  switch (arg.kind) {
    case Arg::Text: {
      void* block = nullptr;
      Iface mm = memory_.Interface();
      const size_t units = HostUnits(arg.text);
      const auto bytes = static_cast<ULong>(sizeof(WChar) * (units + 1));
      if (TableOf<MemoryManagerTable>(mm).AllocMemory(mm, &block, bytes)) {
        WriteHostUnits(arg.text, static_cast<WChar*>(block));
      }
      v.value.ptr = block;
      WideLength(v) = static_cast<uint32_t>(units);
      v.tagWord = VTYPE_PWSTR;
      break;
    }
    case Arg::Integer:
      v.value.i4 = arg.integer;
      v.tagWord = VTYPE_I4;
      break;
    case Arg::Boolean:
      v.value.boolean = arg.boolean ? 1 : 0;
      v.tagWord = VTYPE_BOOL;
      break;
    case Arg::Double:
      v.value.r8 = arg.real;
      v.tagWord = VTYPE_R8;
      break;
    case Arg::Empty:
    case Arg::Omitted:
      break;
  }
  return v;
}

void EmulatedHost::ReleaseValue(HostValue& value) {
  uint32_t tag = value.tag();
  if ((tag == VTYPE_PWSTR || tag == VTYPE_PSTR || tag == VTYPE_BLOB) && value.value.ptr != nullptr) {
    memory_.Free(value.value.ptr);
  }
  std::memset(&value, 0, sizeof(value));
}

Result EmulatedHost::TakeResult(HostValue& value) {
  Result r;
  r.tag = value.tag();
  switch (r.tag) {
    case VTYPE_PWSTR:
      if (value.value.wstr != nullptr) r.text = WideFromHost(value.value.wstr, WideLength(value));
      break;
    case VTYPE_I4:
      r.integer = value.value.i4;
      break;
    case VTYPE_BOOL:
      r.boolean = value.value.boolean != 0;
      break;
    default:
      break;
  }
  ReleaseValue(value);
  return r;
}

Result EmulatedHost::Call(const std::wstring& name, std::vector<Arg> args) {
  Iface ext = LanguageExtender();
  const int32_t index = FindMethodIndex(name);
  if (index < 0) throw ScriptError("unknown method");
  const int32_t params = TableOf<LanguageExtenderTable>(ext).GetNParams(ext, index);
  if (static_cast<int32_t>(args.size()) > params) throw ScriptError("too many arguments");
  args.resize(static_cast<size_t>(params));
  std::vector<HostValue> values(static_cast<size_t>(params));
  for (int32_t i = 0; i < params; ++i) {
    if (args[static_cast<size_t>(i)].kind == Arg::Omitted) {
      // The host completes missing arguments from the defaults; a text default is host memory, the
      // host's to free as any value the add-in hands over.
      HostValue def{};
      if (!TableOf<LanguageExtenderTable>(ext).GetParamDefValue(ext, index, i, &def)) {
        for (int32_t j = 0; j < i; ++j) {
          ReleaseValue(values[static_cast<size_t>(j)]);
        }
        throw ScriptError("missing argument " + std::to_string(i + 1) + " has no default");
      }
      values[static_cast<size_t>(i)] = def;
    } else {
      values[static_cast<size_t>(i)] = MakeValue(args[static_cast<size_t>(i)]);
    }
  }
  HostValue result{};
  const bool ok = TableOf<LanguageExtenderTable>(ext).CallAsFunc(
      ext, index, &result, values.empty() ? nullptr : values.data(), params);
  for (int32_t i = 0; i < params; ++i) {
    ReleaseValue(values[static_cast<size_t>(i)]);
  }
  Result r = TakeResult(result);
  r.ok = ok;
  return r;
}

int32_t EmulatedHost::FindPropIndex(const std::wstring& name) {
  Iface ext = LanguageExtender();
  const int32_t index = TableOf<LanguageExtenderTable>(ext).FindProp(ext, ToHostString(name).c_str());
  if (index < 0) throw ScriptError("unknown property");
  return index;
}

Result EmulatedHost::GetProperty(const std::wstring& name) {
  Iface ext = LanguageExtender();
  const int32_t index = FindPropIndex(name);
  HostValue value{};
  const bool ok = TableOf<LanguageExtenderTable>(ext).GetPropVal(ext, index, &value);
  Result r = TakeResult(value);
  r.ok = ok;
  return r;
}

bool EmulatedHost::SetProperty(const std::wstring& name, const Arg& arg) {
  Iface ext = LanguageExtender();
  const int32_t index = FindPropIndex(name);
  HostValue value = MakeValue(arg);
  const bool ok = TableOf<LanguageExtenderTable>(ext).SetPropVal(ext, index, &value);
  ReleaseValue(value);
  return ok;
}

std::vector<MethodInfo> EmulatedHost::Methods() {
  Iface ext = LanguageExtender();
  std::vector<MethodInfo> out;
  const int32_t n = TableOf<LanguageExtenderTable>(ext).GetNMethods(ext);
  auto name = [&](int32_t i, int32_t alias) {
    const WChar* text = TableOf<LanguageExtenderTable>(ext).GetMethodName(ext, i, alias);
    std::wstring s = WideFromHost(text);
    if (text != nullptr) memory_.Free(const_cast<WChar*>(text));
    return s;
  };
  for (int32_t i = 0; i < n; ++i) {
    MethodInfo info;
    info.index = i;
    info.english = name(i, 0);
    info.local = name(i, 1);
    info.params = TableOf<LanguageExtenderTable>(ext).GetNParams(ext, i);
    info.hasRetVal = TableOf<LanguageExtenderTable>(ext).HasRetVal(ext, i);
    for (int32_t p = 0; p < info.params; ++p) {
      HostValue def{};
      if (TableOf<LanguageExtenderTable>(ext).GetParamDefValue(ext, i, p, &def)) {
        Result r;
        r.ok = true;
        r.tag = def.tag();
        if (r.tag == VTYPE_PWSTR) r.text = WideFromHost(def.value.wstr, WideLength(def));
        if (r.tag == VTYPE_I4) r.integer = def.value.i4;
        if (r.tag == VTYPE_BOOL) r.boolean = def.value.boolean != 0;
        ReleaseValue(def);  // read once, as a host reading a signature does, and freed
        info.defaults.emplace_back(r);
      } else {
        info.defaults.emplace_back(std::nullopt);
      }
    }
    out.push_back(info);
  }
  return out;
}

std::vector<std::pair<std::wstring, std::wstring>> EmulatedHost::Properties() {
  Iface ext = LanguageExtender();
  std::vector<std::pair<std::wstring, std::wstring>> out;
  const int32_t n = TableOf<LanguageExtenderTable>(ext).GetNProps(ext);
  for (int32_t i = 0; i < n; ++i) {
    std::wstring names[2];
    for (int32_t alias = 0; alias < 2; ++alias) {
      const WChar* text = TableOf<LanguageExtenderTable>(ext).GetPropName(ext, i, alias);
      if (text != nullptr) {
        names[alias] = WideFromHost(text);
        memory_.Free(const_cast<WChar*>(text));
      }
    }
    out.emplace_back(names[0], names[1]);
  }
  return out;
}

std::optional<Event> EmulatedHost::WaitForEvent(const std::function<bool(const Event&)>& pred, int timeoutMs,
                                                size_t from) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    std::vector<Event> events = connection_->Delivered();
    for (size_t i = from; i < events.size(); ++i) {
      if (pred(events[i])) return events[i];
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    Pump(static_cast<int>(std::min<long long>(left + 1, 20)));
  }
}

std::optional<Event> EmulatedHost::WaitForEvent(const std::wstring& name, int timeoutMs, size_t from) {
  return WaitForEvent([&](const Event& e) { return e.name == name; }, timeoutMs, from);
}

std::string Utf8(const std::wstring& text) { return Utf8FromWide(text); }

std::wstring FromUtf8(const std::string& text) { return WideFromUtf8(text); }

}  // namespace host

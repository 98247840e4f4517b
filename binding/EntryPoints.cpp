// Entry points, the object handed to the host and its three slot tables.
#include <cstring>
#include <new>

#include "binding/Binding.h"

using namespace v8abi;

namespace {

TV8UserObject* Self(Iface self) { return static_cast<TV8UserObject*>(ComponentBehind(self)); }

TMethReg* Method(Iface self, Long index) {
  TClassReg* reg = Self(self)->ClassReg;
  if (reg == nullptr || index < 0 || index >= reg->MethodCount()) return nullptr;
  return reg->Methods[static_cast<size_t>(index)].get();
}

TPropReg* Prop(Iface self, Long index) {
  TClassReg* reg = Self(self)->ClassReg;
  if (reg == nullptr || index < 0 || index >= reg->PropCount()) return nullptr;
  return reg->Props[static_cast<size_t>(index)].get();
}

// ---- IInitDoneBase ----
bool V8_CALL Init(Iface self, void* connection) {
  TV8UserObject* o = Self(self);
  o->Connection = connection;
  return o->DoInit();
}
bool V8_CALL SetMemManager(Iface self, void* memManager) {
  TV8UserObject* o = Self(self);
  o->MemManager = memManager;
  return o->DoSetMemManager();
}
Long V8_CALL GetInfo(Iface self) { return Self(self)->DoGetInfo(); }
void V8_CALL Done(Iface self) { Self(self)->DoDone(); }

// ---- ILanguageExtenderBase ----
bool V8_CALL RegisterExtensionAs(Iface self, WChar** name) {
  TV8UserObject* o = Self(self);
  if (name != nullptr) {
    *name = o->ClassReg != nullptr ? CopyToHostString(o->MemManager, o->ClassReg->ExtensionName) : nullptr;
  }
  return true;
}
Long V8_CALL GetNProps(Iface self) {
  TClassReg* reg = Self(self)->ClassReg;
  return reg != nullptr ? reg->PropCount() : 0;
}
Long V8_CALL FindProp(Iface self, const WChar* name) {
  TClassReg* reg = Self(self)->ClassReg;
  return reg != nullptr ? reg->FindProp(WideFromHost(name).c_str()) : -1;
}
const WChar* V8_CALL GetPropName(Iface self, Long index, Long alias) {
  TPropReg* p = Prop(self, index);
  if (p == nullptr) return nullptr;
  return CopyToHostString(Self(self)->MemManager, alias == 0 ? p->EnglishName : p->LocalName);
}
bool CallAccessor(Iface self, Long index, HostValue* value, bool isGet) {
  TPropReg* p = Prop(self, index);
  if (p == nullptr || p->Accessor == nullptr || value == nullptr) return false;
  try {
    return p->Accessor(Self(self), value, isGet);
  } catch (...) {
    return true;  // the accessor's failure shows as an unchanged property, never as an error
  }
}
bool V8_CALL GetPropVal(Iface self, Long index, HostValue* value) {
  return CallAccessor(self, index, value, true);
}
bool V8_CALL SetPropVal(Iface self, Long index, HostValue* value) {
  return CallAccessor(self, index, value, false);
}
bool V8_CALL IsPropReadable(Iface self, Long index) {
  TPropReg* p = Prop(self, index);
  return p != nullptr && p->Readable;
}
bool V8_CALL IsPropWritable(Iface self, Long index) {
  TPropReg* p = Prop(self, index);
  return p != nullptr && p->Writable;
}
Long V8_CALL GetNMethods(Iface self) {
  TClassReg* reg = Self(self)->ClassReg;
  return reg != nullptr ? reg->MethodCount() : 0;
}
Long V8_CALL FindMethod(Iface self, const WChar* name) {
  TClassReg* reg = Self(self)->ClassReg;
  return reg != nullptr ? reg->FindMethod(WideFromHost(name).c_str()) : -1;
}
const WChar* V8_CALL GetMethodName(Iface self, Long index, Long alias) {
  TMethReg* m = Method(self, index);
  if (m == nullptr) return nullptr;
  return CopyToHostString(Self(self)->MemManager, alias == 0 ? m->EnglishName : m->LocalName);
}
Long V8_CALL GetNParams(Iface self, Long index) {
  TMethReg* m = Method(self, index);
  return m != nullptr ? m->ParamCount : -1;
}
bool V8_CALL GetParamDefValue(Iface self, Long index, Long param, HostValue* value) {
  TMethReg* m = Method(self, index);
  if (m == nullptr || value == nullptr) return false;
  for (const TDefParamValue& d : m->Defaults.Items) {
    if (d.ParamIndex == param) {
      std::memcpy(value, &d.Value, sizeof(HostValue));
      return true;
    }
  }
  return false;
}
bool V8_CALL HasRetVal(Iface self, Long index) {
  TMethReg* m = Method(self, index);
  return m != nullptr && m->HasRetVal;
}

// The one boundary where a handler's error is stopped: it shows as the method's empty result.
void ShowFailure(TV8UserObject* o, HostValue* result, ResultKind kind) {
  if (result == nullptr) return;
  try {
    switch (kind) {
      case ResultKind::Text:
        SetResultString(o, result, std::wstring());
        break;
      case ResultKind::Integer:
        SetResultInteger(o, result, 0);
        break;
      case ResultKind::Boolean:
        SetResultBool(o, result, false);
        break;
      case ResultKind::None:
        break;
    }
  } catch (...) {
  }
}

bool V8_CALL CallAsFunc(Iface self, Long index, HostValue* result, HostValue* params, Long count) {
  TMethReg* m = Method(self, index);
  if (m == nullptr || m->Handler == nullptr || !m->HasRetVal) return false;
  TV8UserObject* o = Self(self);
  try {
    return reinterpret_cast<MethodHandler>(m->Handler)(o, result, params, count);
  } catch (...) {
    ShowFailure(o, result, m->FailureResult);
    return true;
  }
}
bool V8_CALL CallAsProc(Iface self, Long index, HostValue* params, Long count) {
  TMethReg* m = Method(self, index);
  if (m == nullptr || m->Handler == nullptr) return false;
  TV8UserObject* o = Self(self);
  try {
    if (!m->HasRetVal) return reinterpret_cast<ProcedureHandler>(m->Handler)(o, params, count);
    // A function called as a procedure: give it a result of its own and drop it.
    HostValue scratch{};
    bool ok = reinterpret_cast<MethodHandler>(m->Handler)(o, &scratch, params, count);
    ClearHostValue(o, &scratch);
    return ok;
  } catch (...) {
    return true;
  }
}

// ---- LocaleBase ----
void V8_CALL SetLocale(Iface self, const WChar* locale) {
  TV8UserObject* o = Self(self);
  try {
    o->Locale = WideFromHost(locale);
  } catch (...) {
  }
  o->DoSetLocale();
}

// The three tables shared by every AddInObject, in slot order; slot 0 is the host's destructor.
constexpr InitDoneTable InitDoneSlots = {
    {},              // the destructors
    &Init,           // 1
    &SetMemManager,  // 2
    &GetInfo,        // 3
    &Done,           // 4
};

constexpr LanguageExtenderTable LanguageExtenderSlots = {
    {},                    // the destructors
    &RegisterExtensionAs,  // 1
    &GetNProps,            // 2
    &FindProp,             // 3
    &GetPropName,          // 4
    &GetPropVal,           // 5
    &SetPropVal,           // 6
    &IsPropReadable,       // 7
    &IsPropWritable,       // 8
    &GetNMethods,          // 9
    &FindMethod,           // 10
    &GetMethodName,        // 11
    &GetNParams,           // 12
    &GetParamDefValue,     // 13
    &HasRetVal,            // 14
    &CallAsProc,           // 15
    &CallAsFunc,           // 16
};

constexpr LocaleTable LocaleSlots = {
    {},          // the destructors
    &SetLocale,  // 1
};

bool SameClassName(const WChar* name, const std::wstring& className) {
  return className == WideFromHost(name);
}

}  // namespace

extern "C" {

V8_EXPORT const WChar* V8_EXPORT_CALL GetClassNames() { return HostClassNames().c_str(); }

V8_EXPORT long V8_EXPORT_CALL GetClassObject(const WChar* name, Iface* variable) {
  for (const auto& entry : ClassRegList().Items) {
    if (!SameClassName(name, entry->ClassName)) continue;
    if (variable == nullptr) return 0;
    TV8UserObject* object = nullptr;
    AddInObject* addIn = nullptr;
    try {
      object = entry->ClassRef();
      addIn = new AddInObject{};
    } catch (...) {
      delete object;
      return 0;
    }
    addIn->initDone = &InitDoneSlots;
    addIn->languageExtender = &LanguageExtenderSlots;
    addIn->locale = &LocaleSlots;
    addIn->object[0] = addIn->object[1] = addIn->object[2] = object;
    object->ClassReg = entry.get();
    *variable = addIn;
    return 1;
  }
  return 0;
}

V8_EXPORT long V8_EXPORT_CALL DestroyObject(Iface* variable) {
  if (variable == nullptr || *variable == nullptr) return 0;
  AddInObject* addIn = static_cast<AddInObject*>(*variable);
  try {
    delete static_cast<TV8UserObject*>(addIn->object[0]);
  } catch (...) {
  }
  delete addIn;
  return 0;
}

// The component works on the host's own windows and thread: it attaches only in the platform's process.
V8_EXPORT int32_t V8_EXPORT_CALL GetAttachType() { return kAttachNotIsolated; }

}  // extern "C"

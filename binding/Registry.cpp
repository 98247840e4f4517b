// The class list and the member lists of each class.
#include <cstring>

#include "binding/Binding.h"
#include "binding/NarrowText.h"

using namespace v8abi;

namespace {

std::wstring& ClassNamesText() {
  static std::wstring names;
  return names;
}

HostString& HostClassNamesText() {
  static HostString names;
  return names;
}

bool SameName(const wchar_t* hostName, const std::wstring& name) { return SameScriptName(hostName, name); }

template <typename List>
int32_t FindByName(const List& list, const wchar_t* name) {
  const wchar_t* wanted = name != nullptr ? name : L"";
  for (size_t i = 0; i < list.size(); ++i) {
    if (SameName(wanted, list[i]->LocalName) || SameName(wanted, list[i]->EnglishName)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

}  // namespace

TClassRegList& ClassRegList() {
  static TClassRegList list;
  return list;
}

const std::wstring& ClassNames() { return ClassNamesText(); }

const HostString& HostClassNames() { return HostClassNamesText(); }
void ReleaseClassRegistry() {
  ClassNamesText().clear();
  HostClassNamesText().clear();
  ClassRegList().Items.clear();
}

TClassReg& TClassRegList::RegisterClass(ClassFactory classRef, const std::wstring& extensionName,
                                        const std::wstring& className) {
  auto entry = std::make_unique<TClassReg>();
  entry->ClassRef = classRef;
  entry->ExtensionName = extensionName;
  entry->ClassName = className;
  Items.push_back(std::move(entry));
  std::wstring& names = ClassNamesText();
  if (!names.empty()) names += L"|";
  names += className;
  HostClassNamesText() = ToHostString(names);
  return *Items.back();
}

TMethReg& TClassReg::AddMethod(const std::wstring& english, const std::wstring& local, bool hasRetVal,
                               void* handler, int32_t paramCount) {
  auto entry = std::make_unique<TMethReg>();
  entry->EnglishName = english;
  entry->LocalName = local;
  entry->HasRetVal = hasRetVal;
  entry->Handler = handler;
  entry->ParamCount = paramCount;
  Methods.push_back(std::move(entry));
  return *Methods.back();
}

TMethReg& TClassReg::AddFunction(const std::wstring& english, const std::wstring& local,
                                 MethodHandler handler, int32_t paramCount) {
  return AddMethod(english, local, true, reinterpret_cast<void*>(handler), paramCount);
}

void TClassReg::AddProperty(const std::wstring& english, const std::wstring& local, bool readable,
                            bool writable, PropertyAccessor accessor) {
  auto entry = std::make_unique<TPropReg>();
  entry->EnglishName = english;
  entry->LocalName = local;
  entry->Readable = readable;
  entry->Writable = writable;
  entry->Accessor = accessor;
  Props.push_back(std::move(entry));
}

int32_t TClassReg::FindMethod(const wchar_t* name) const { return FindByName(Methods, name); }
int32_t TClassReg::FindProp(const wchar_t* name) const { return FindByName(Props, name); }

HostValue& TDefParamList::AddDefault(int32_t paramNumber) {
  TDefParamValue item;
  item.ParamIndex = paramNumber - 1;
  Items.push_back(item);
  return Items.back().Value;
}

void TDefParamList::AddDefaultBool(bool value, int32_t paramNumber) {
  HostValue& v = AddDefault(paramNumber);
  v.tagWord = VTYPE_BOOL;
  v.value.boolean = value ? 1 : 0;
}

void TDefParamList::AddDefaultInteger(int32_t value, int32_t paramNumber) {
  HostValue& v = AddDefault(paramNumber);
  v.tagWord = VTYPE_I4;
  v.value.i4 = value;
}

void TDefParamList::AddDefaultString(const std::wstring& text, int32_t paramNumber) {
  Texts.push_back(std::make_unique<HostString>(ToHostString(text)));
  HostValue& v = AddDefault(paramNumber);
  v.tagWord = VTYPE_PWSTR;
  v.value.wstr = Texts.back()->data();
  WideLength(v) = static_cast<uint32_t>(Texts.back()->size());
}

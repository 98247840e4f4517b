// The add-in's side of the host binding: component base class, class and member registry,
// host value readers and writers, and the host's main window.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <shared_mutex>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binding/portable/HostText.h"
#include "binding/portable/NativeAbi.h"

using v8abi::HostValue;

class TV8UserObject;
struct TClassReg;

// The connection events go through: that of the most recently initialised component object still alive.
// A post holds it shared for the whole call through it; publishing and withdrawing take it alone, so once
// a connection is withdrawn no post is still inside it and none starts there.
class THostConnection {
 public:
  // What a post goes through while it lives; null when no connection is published.
  class Hold {
   public:
    explicit Hold(THostConnection& owner) : owner_(owner) {
      owner_.LockShared();
      ++PostsOnThisThread();
      connection_ = owner_.closed_.load(std::memory_order_acquire) ? nullptr : owner_.connection_;
    }
    ~Hold() {
      --PostsOnThisThread();
      owner_.UnlockShared();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void* Get() const { return connection_; }

   private:
    THostConnection& owner_;
    void* connection_ = nullptr;
  };

  // The object was initialised: its connection carries the events from now on.
  void Publish(TV8UserObject* object);
  // The object ends: the connection of the latest initialised object still alive takes its place, none
  // when no such object is left. Waits for the posts inside the connection it replaces.
  void Withdraw(TV8UserObject* object);
  // The library ends: no connection from now on, whatever is initialised later; waits for the posts, but
  // for one that the calling thread is inside (a host that ends the process from its ExternalEvent).
  void Close();

 private:
#if defined(_WIN32)
  // A slim lock: it needs no initialisation, so a post may come before any constructor of ours ran.
  void LockShared() { AcquireSRWLockShared(&lock_); }
  void UnlockShared() { ReleaseSRWLockShared(&lock_); }
  void Lock() { AcquireSRWLockExclusive(&lock_); }
  void Unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK lock_ = SRWLOCK_INIT;
#else
  void LockShared() { lock_.lock_shared(); }
  void UnlockShared() { lock_.unlock_shared(); }
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::shared_mutex lock_;
#endif
  void Unlink(TV8UserObject* object);
  void PublishLatest();
  // How many posts the calling thread is inside (a host's ExternalEvent may post again).
  static int& PostsOnThisThread() {
    static thread_local int posts = 0;
    return posts;
  }

  void* connection_ = nullptr;
  // The initialised objects still alive, linked through themselves (no allocation, nothing to destroy
  // at exit), the latest first. Changed only under the lock taken alone.
  TV8UserObject* latest_ = nullptr;
  std::atomic<bool> closed_{false};  // set for good; read by posts without the lock taken alone
};
extern THostConnection HostConnection;

// ---- Component base class ----
class TV8UserObject {
 public:
  virtual ~TV8UserObject();
  virtual bool DoInit();
  virtual int32_t DoGetInfo() { return 2000; }
  virtual void DoSetLocale() {}
  virtual void DoDone() {}
  virtual bool DoSetMemManager() { return true; }

  TClassReg* ClassReg = nullptr;
  void* MemManager = nullptr;
  void* Connection = nullptr;
  std::wstring Locale;

 private:
  friend class THostConnection;
  // This object's place among the initialised ones (THostConnection).
  bool initialised_ = false;
  TV8UserObject* earlierInit_ = nullptr;
  TV8UserObject* laterInit_ = nullptr;
};

using ClassFactory = TV8UserObject* (*)();  // the class's virtual constructor

// ---- Member registry ----
using MethodHandler = bool (*)(TV8UserObject* object, HostValue* result, HostValue* args, int32_t count);
using ProcedureHandler = bool (*)(TV8UserObject* object, HostValue* args, int32_t count);
using PropertyAccessor = bool (*)(TV8UserObject* object, HostValue* value, bool isGet);

struct TDefParamValue {
  int32_t ParamIndex = 0;
  HostValue Value{};
};

struct TDefParamList {
  std::vector<TDefParamValue> Items;
  std::vector<std::unique_ptr<HostString>> Texts;  // keeps string defaults alive and in place, in host units
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  HostValue& AddDefault(int32_t paramNumber);
  void AddDefaultBool(bool value, int32_t paramNumber);
  void AddDefaultInteger(int32_t value, int32_t paramNumber);
  void AddDefaultString(const std::wstring& text, int32_t paramNumber);
};

// What a failed handler leaves in the result when the dispatch has to stop an error itself.
enum class ResultKind { None, Text, Integer, Boolean };

struct TMethReg {
  std::wstring EnglishName;
  std::wstring LocalName;
  bool HasRetVal = true;
  int32_t ParamCount = 0;
  TDefParamList Defaults;
  void* Handler = nullptr;  // MethodHandler when HasRetVal, ProcedureHandler otherwise
  ResultKind FailureResult = ResultKind::None;
};

struct TPropReg {
  std::wstring EnglishName;
  std::wstring LocalName;
  bool Readable = false;
  bool Writable = false;
  PropertyAccessor Accessor = nullptr;
};

struct TClassReg {
  ClassFactory ClassRef = nullptr;
  std::wstring ExtensionName;
  std::wstring ClassName;
  std::vector<std::unique_ptr<TPropReg>> Props;
  std::vector<std::unique_ptr<TMethReg>> Methods;

  int32_t PropCount() const { return static_cast<int32_t>(Props.size()); }
  int32_t MethodCount() const { return static_cast<int32_t>(Methods.size()); }
  TMethReg& AddMethod(const std::wstring& english, const std::wstring& local, bool hasRetVal, void* handler,
                      int32_t paramCount);
  TMethReg& AddFunction(const std::wstring& english, const std::wstring& local, MethodHandler handler,
                        int32_t paramCount);
  void AddProperty(const std::wstring& english, const std::wstring& local, bool readable, bool writable,
                   PropertyAccessor accessor);
  int32_t FindMethod(const wchar_t* name) const;
  int32_t FindProp(const wchar_t* name) const;
};

struct TClassRegList {
  std::vector<std::unique_ptr<TClassReg>> Items;
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TClassReg& RegisterClass(ClassFactory classRef, const std::wstring& extensionName,
                           const std::wstring& className);
};

TClassRegList& ClassRegList();
const std::wstring& ClassNames();
// The same in the host's units, kept for the life of the library: GetClassNames hands it out.
const HostString& HostClassNames();
// Empties the class-name list and destroys every class entry, when the library unloads.
void ReleaseClassRegistry();

// ---- Host values ----
void ClearHostValue(TV8UserObject* object, HostValue* value);
std::wstring ParamAsString(const HostValue* value);
int32_t ParamAsInteger(const HostValue* value);
bool ParamAsBool(const HostValue* value);
bool SetResultString(TV8UserObject* object, HostValue* value, const std::wstring& text);
// The same for ANSI text, converted straight into the host's memory: no UTF-16 copy of our own, which
// for a large text would add twice its size to the peak.
bool SetResultNarrowString(TV8UserObject* object, HostValue* value, std::string_view ansi);
// A text result of `units` host units for the caller to write, its terminator and length set; null, with
// the result left empty, when the host's text cannot hold them or its memory is short.
v8abi::WChar* SetResultUnits(TV8UserObject* object, HostValue* value, size_t units);
void SetResultInteger(TV8UserObject* object, HostValue* value, int32_t n);
void SetResultBool(TV8UserObject* object, HostValue* value, bool b);
v8abi::WChar* CopyToHostString(void* memManager, const std::wstring& text);
// `count` units already in the host's form, with a terminator after them; null without host memory.
v8abi::WChar* CopyUnitsToHost(void* memManager, const v8abi::WChar* units, size_t count);

// ---- Library load and unload, called from the library's entry point ----
void FindHostMainWindow();
void UnloadGuard();
void DestructionGuard();

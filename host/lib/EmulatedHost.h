// Host emulation: loads the add-in the way the platform does and talks to it only through its exports
// and the slot tables of its interfaces. Used by the tests and by the console host.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding/portable/NativeAbi.h"

namespace host {

using v8abi::HostValue;

#if defined(_WIN32)
// Posted to the host window when an event is queued, so that a waiting message loop wakes up.
constexpr UINT kEventQueuedMessage = WM_APP + 0x1C;
using LibraryHandle = HMODULE;
// The add-in's file, looked up beside the program that loads it.
constexpr const wchar_t* kAddInFile = L"V8Uzi.dll";
#else
using LibraryHandle = void*;  // what dlopen answered
constexpr const wchar_t* kAddInFile = L"libV8Uzi.so";
#endif

// The folder of the running program, with its trailing separator.
std::wstring ProgramFolder();

// The platform's memory manager, with an account of every block it handed out.
class MemoryManager {
 public:
  MemoryManager();
  ~MemoryManager();
  void* Interface() { return &words_; }

  void RefuseAllocations(bool refuse) { refuse_ = refuse; }
  size_t LiveBlocks() const;               // handed out and not yet freed
  size_t Allocations() const;              // all granted requests so far
  size_t BadFrees() const;                 // frees of blocks never handed out or freed twice
  size_t SizeOf(const void* block) const;  // 0 when the block is not live
  bool Owns(const void* block) const;
  void Free(void* block);  // the host's own release of a block it owns

 private:
  static bool V8_CALL Alloc(v8abi::Iface self, void** block, v8abi::ULong size);
  static void V8_CALL FreeSlot(v8abi::Iface self, void** block);
  static const v8abi::MemoryManagerTable kTable;

  v8abi::InterfaceWords<v8abi::MemoryManagerTable, MemoryManager> words_{&kTable, this};
  mutable std::mutex lock_;
  std::map<const void*, size_t> live_;
  size_t allocations_ = 0;
  size_t badFrees_ = 0;
  bool refuse_ = false;
};

struct Event {
  std::wstring source;
  std::wstring name;
  std::wstring data;
};

// The platform's connection (IAddInDefBase). ExternalEvent may be called from any thread; events wait in
// a queue of the current depth (1 until the add-in raises it) and reach the script only while the host's
// message loop runs. An event beyond the queue's depth is refused and lost.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void* Interface() { return &words_; }

  int32_t Depth() const;
  size_t Refused() const;
  std::vector<Event> Delivered() const;  // what the script has seen, in order (while kept)
  size_t DeliveredCount() const;         // every event handed to the script, kept or not
  // Off: delivered events go to onDelivered only, so that a long run keeps nothing of them.
  void KeepDelivered(bool keep);
  void Deliver();  // hand queued events to the script (the message loop does this)
  // Waits until an event is queued or `until` has come; true when one waits.
  bool WaitQueued(std::chrono::steady_clock::time_point until);
#if defined(_WIN32)
  void SetNotifyWindow(HWND window) { notify_ = window; }
#endif
  std::function<void(const Event&)> onDelivered;      // called on the host's thread for each delivered event
  std::function<void(const Event&)> onExternalEvent;  // called on the posting thread inside ExternalEvent

 private:
  static bool V8_CALL SetEventBufferDepth(v8abi::Iface self, v8abi::Long depth);
  static v8abi::Long V8_CALL GetEventBufferDepth(v8abi::Iface self);
  static bool V8_CALL ExternalEvent(v8abi::Iface self, v8abi::WChar* source, v8abi::WChar* message,
                                    v8abi::WChar* data);
  static const v8abi::ConnectionTable kTable;

  v8abi::InterfaceWords<v8abi::ConnectionTable, Connection> words_{&kTable, this};
  mutable std::mutex lock_;
  std::condition_variable queued_;
  std::deque<Event> queue_;
  std::vector<Event> delivered_;
  size_t deliveredCount_ = 0;
  bool keepDelivered_ = true;
  int32_t depth_ = 1;
  size_t refused_ = 0;
  void* notify_ = nullptr;  // the window whose message loop a queued event wakes (Windows)
};

// An argument as a script passes it.
struct Arg {
  enum Kind { Omitted, Empty, Text, Integer, Boolean, Double } kind = Omitted;
  std::wstring text;
  int32_t integer = 0;
  bool boolean = false;
  double real = 0;
  static Arg Missing() { return Arg{}; }
  static Arg Undefined() {
    Arg a;
    a.kind = Empty;
    return a;
  }
};
Arg A(const wchar_t* text);
Arg A(const std::wstring& text);
Arg A(int32_t n);
Arg A(bool b);

// A result as the script sees it: a copy taken before the host released the value.
struct Result {
  bool ok = false;  // what CallAsFunc answered
  uint32_t tag = 0;
  std::wstring text;
  int32_t integer = 0;
  bool boolean = false;
  bool IsEmpty() const { return tag == v8abi::VTYPE_EMPTY; }
  std::wstring Describe() const;  // = "text", = 42, = true, = Undefined
};

struct MethodInfo {
  int32_t index;
  std::wstring english, local;
  int32_t params;
  bool hasRetVal;
  std::vector<std::optional<Result>> defaults;  // per parameter
};

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The emulated platform: main window first (on Windows), then the add-in, then one component object.
class EmulatedHost {
 public:
  struct Options {
    std::wstring dllPath = kAddInFile;  // a bare file name is looked up beside the program
#if defined(_WIN32)
    std::wstring mainClass =
        L"V8TopLevelFrameSDI";  // the platform's SDI frame; some versions use V8TopLevelFrame
    bool showMainWindow = true;
    int mainWidth = 1024, mainHeight = 768;
#endif
    // The main object is released as a host built on the interface classes releases it (Done, then
    // `delete`), rather than with DestroyObject.
    bool releaseByDelete = false;
  };
  EmulatedHost();
  explicit EmulatedHost(const Options& options);
  ~EmulatedHost();  // destroys the object, unloads the add-in, then closes the windows (Windows)
  EmulatedHost(const EmulatedHost&) = delete;
  EmulatedHost& operator=(const EmulatedHost&) = delete;

  // Script-level calls by English or Russian name; defaults fill missing arguments, a missing argument
  // without a default throws ScriptError, as does an unknown name.
  Result Call(const std::wstring& name, std::vector<Arg> args = {});
  Result GetProperty(const std::wstring& name);
  bool SetProperty(const std::wstring& name, const Arg& value);
  std::vector<MethodInfo> Methods();
  std::vector<std::pair<std::wstring, std::wstring>> Properties();

  // Message loop: delivers queued events for the given time (on Windows, dispatches messages as well).
  void Pump(int milliseconds);
  // Pumps until an event satisfying pred has been delivered (searching from event number `from`).
  std::optional<Event> WaitForEvent(const std::function<bool(const Event&)>& pred, int timeoutMs,
                                    size_t from = 0);
  std::optional<Event> WaitForEvent(const std::wstring& name, int timeoutMs, size_t from = 0);
  std::vector<Event> Events() const { return connection_->Delivered(); }

  // Second object over the same library, as a configuration with two component instances has.
  v8abi::Iface CreateObject(Connection& connection);
  void DestroyObject(v8abi::Iface& object);
  // Done, then `delete` through interface word `word` (0 to 2): the object's deleting destructor as that
  // word's table holds it.
  void DeleteObject(v8abi::Iface& object, int word = 0);

#if defined(_WIN32)
  HWND MainWindow() const { return mainWindow_; }
  HWND MdiClient() const { return mdiClient_; }
#endif
  LibraryHandle Library() const { return library_; }
  // An export of the loaded add-in by name; null when it has none.
  void* Export(const char* name) const;
  v8abi::Iface Object() const { return object_; }
  MemoryManager& Memory() { return memory_; }
  Connection& HostConnection() { return *connection_; }

  // Raw access to the slots, for tests of the binding itself.
  v8abi::Iface InitDone() const { return v8abi::InitDoneOf(object_); }
  v8abi::Iface LanguageExtender() const { return v8abi::LanguageExtenderOf(object_); }
  v8abi::Iface LocaleIface() const { return v8abi::LocaleOf(object_); }
  // The interface tables behind them.
  const v8abi::InitDoneTable& InitDoneSlots() const {
    return v8abi::TableOf<v8abi::InitDoneTable>(InitDone());
  }
  const v8abi::LanguageExtenderTable& Ext() const {
    return v8abi::TableOf<v8abi::LanguageExtenderTable>(LanguageExtender());
  }
  const v8abi::LocaleTable& LocaleSlots() const { return v8abi::TableOf<v8abi::LocaleTable>(LocaleIface()); }
  // Copies a value the add-in wrote into a Result and releases it through the memory manager.
  Result TakeResult(HostValue& value);
  // Builds an argument value whose text lives in host memory; release with ReleaseValue.
  HostValue MakeValue(const Arg& arg);
  void ReleaseValue(HostValue& value);

  // Tear-down steps, exposed for the process-guard tests.
  void DestroyMainObject();
  bool UnloadLibrary();  // true when the add-in kept itself loaded
#if defined(_WIN32)
  void DestroyWindows() { CloseFrame(); }
#endif

 private:
  // What the platform has before it loads an add-in (its main window on Windows, nothing on Linux), and
  // its end; in the system's file.
  void OpenFrame();
  void CloseFrame();
  void LoadAddIn();
  int32_t FindMethodIndex(const std::wstring& name);
  int32_t FindPropIndex(const std::wstring& name);

  Options options_;
  MemoryManager memory_;
  // Threads of a library that stays loaded may still post: then the connection outlives the host.
  std::unique_ptr<Connection> connection_ = std::make_unique<Connection>();
#if defined(_WIN32)
  HWND mainWindow_ = nullptr;
  HWND mdiClient_ = nullptr;
#endif
  LibraryHandle library_ = nullptr;
  v8abi::GetClassObjectFn getClassObject_ = nullptr;
  v8abi::DestroyObjectFn destroyObject_ = nullptr;
  v8abi::Iface object_ = nullptr;
};

// UTF-8 <-> wide text for the console and test messages.
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace host

// Helpers shared by the add-in's tests, on every system. Each system's SystemSupport.cpp holds the parts
// that call the operating system; TestSupport.cpp the rest.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/lib/EmulatedHost.h"

namespace testing_support {

// Sets (or, with no value, removes) one setting of the add-in for the life of the object and restores the
// previous state afterwards: a string value under HKCU\Software\V8Uzi on Windows, a line of the settings
// file on Linux (in a configuration folder of the test's own, named by XDG_CONFIG_HOME while any such
// object lives). Settings are read when the add-in loads, so make the EmulatedHost after this. Test
// programs that use it never run beside each other.
class ScopedSetting {
 public:
  ScopedSetting(const std::wstring& name, const std::wstring& value);
  explicit ScopedSetting(const std::wstring& name);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::wstring name_;
  bool hadValue_ = false;
  std::wstring oldValue_;
};

// The system's separator of folders in a path.
#if defined(_WIN32)
constexpr wchar_t kPathSeparator = L'\\';
#else
constexpr wchar_t kPathSeparator = L'/';
#endif

// A fresh empty directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& Path() const { return path_; }  // no trailing separator
  std::wstring File(const std::wstring& name) const { return path_ + kPathSeparator + name; }
  // Writes the bytes to a file below the directory and returns its full path.
  std::wstring Write(const std::wstring& name, const std::string& bytes) const;

 private:
  std::wstring path_;
};

std::string ReadFileBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// The names of the files and folders directly in `dir`, without "." and "..".
std::vector<std::wstring> FilesIn(const std::wstring& dir);

// Windows-1251 text as wide text (tests state Cyrillic expectations in the host's terms).
std::wstring FromAnsi1251(const std::string& bytes);

// Calls a method that reports success and writes no result value, and checks that it does.
void CallProcedure(host::EmulatedHost& host, const wchar_t* name, std::vector<host::Arg> args = {});
// Calls a method whose result is text, checks that it reports success with a string, and gives the text.
std::wstring CallForText(host::EmulatedHost& host, const wchar_t* name, std::vector<host::Arg> args = {});

// A fixture with its own emulated host and temporary folder, for methods that report success and write no
// result value: Call checks both.
class ProcedureTest : public ::testing::Test {
 protected:
  void Call(const wchar_t* name, std::vector<host::Arg> args = {}) {
    CallProcedure(host_, name, std::move(args));
  }

  host::EmulatedHost host_;
  TempDir dir_;
};

// The file of a shared library of the build by its target's name: V8Uzi.dll, libV8Uzi.so.
std::wstring LibraryFile(const std::wstring& target);
// The console host's program file: v8host.exe, v8host.
extern const wchar_t kConsoleHost[];

// The names a loaded library exports, sorted.
std::vector<std::string> ExportedNames(host::LibraryHandle library);

// Set once, waited for by any thread.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
    changed_.notify_all();
  }
  bool Wait(int milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return set_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Memory the process holds for its own use: the bytes of the heap's live blocks on Linux, the committed
// private pages on Windows. For telling whether an action repeated many times leaves memory behind.
size_t MemoryInUse();

// Sends one UDP datagram of `text` from a socket of its own to 127.0.0.1:port; false when it could not.
bool SendLoopbackDatagram(uint16_t port, const std::string& text);

// A program of the build run as a child, its standard output and error caught in one pipe.
struct ProgramRun {
  uint32_t exitCode = 0xFFFFFFFF;  // also when it could not be started or was ended after the time-out
  std::string output;
};
// Runs `program` (a file next to this test program) with the arguments (one command line: blanks part
// them, double quotes hold blanks in) and collects what it writes until it ends. The reading stops at the
// program's end, not at the pipe's: a process that it starts itself (Wine's desktop process, when it is the
// first to open a window) keeps the pipe's write end open for good.
ProgramRun RunBuildProgram(const std::wstring& program, const std::wstring& arguments,
                           uint32_t timeoutMs = 60000);

}  // namespace testing_support

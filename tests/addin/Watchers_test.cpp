// SetThread1, SetThread2 and StopThread through the host, on real directories, on both systems: the same
// cases, with paths in each system's form ("\\" between the parts on Windows, "/" on Linux).
//
// Most tests watch one directory twice: the watcher under test is given the directory with a trailing
// separator, an observer (the other slot) the same directory without one, so that the observer's paths
// (".../v8uzi-1-2a.txt") tell its events apart from those of the watcher under test (".../v8uzi-1-2/a.txt").
// The observer reports everything; once it has seen a change, the system has reported that change.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "binding/portable/NativeAbi.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

using host::A;
using EventKey = std::pair<std::wstring, std::wstring>;  // event name, data

constexpr int kWaitMs = 15000;  // an upper bound for a change to be reported, not a speed check
// How long a watcher gets to report a change once the observer has reported it. The two read the same
// change at the same moment; this only covers the difference in their threads' scheduling.
constexpr int kSettleMs = 400;

struct Switches {
  bool added, removed, modified, renamed;
};
constexpr Switches kAll{true, true, true, true};
constexpr Switches kAddedOnly{true, false, false, false};

// Relative names are written here with a backslash between their parts; each system gets its own
// separator.
std::wstring Rel(std::wstring relative) {
  std::replace(relative.begin(), relative.end(), L'\\', testing_support::kPathSeparator);
  return relative;
}

// ----- what differs between the systems: file calls, the watcher's thread and its hold on the directory

#if defined(_WIN32)
bool MakeDirectory(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }
bool Rename(const std::wstring& from, const std::wstring& to) {
  return MoveFileW(from.c_str(), to.c_str()) != FALSE;
}
bool RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }
bool SetReadOnly(const std::wstring& path, bool readOnly) {
  return SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) !=
         FALSE;
}

HANDLE OpenExclusively(const std::wstring& directory) {
  return CreateFileW(directory.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Whether the watcher holds the directory open: then nobody may open it exclusively.
bool HeldOpen(const std::wstring& directory) {
  HANDLE h = OpenExclusively(directory);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

// One watcher's thread seen from outside: a copy of the handle that SetThread1 returned.
class ThreadProbe {
 public:
  ~ThreadProbe() {
    if (thread_ != nullptr) CloseHandle(thread_);
  }
  bool Attach(int32_t threadHandle) {
    DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(threadHandle)),
                    GetCurrentProcess(), &thread_, SYNCHRONIZE, FALSE, 0);
    return thread_ != nullptr;
  }
  bool Ended(int timeoutMs) const {
    return WaitForSingleObject(thread_, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
  }

 private:
  HANDLE thread_ = nullptr;
};

// While it lives, the directory can be seen but not opened by anyone else.
class Unopenable {
 public:
  explicit Unopenable(const std::wstring& directory) : handle_(OpenExclusively(directory)) {}
  ~Unopenable() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool Holds() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#else
std::string Native(const std::wstring& path) { return host::Utf8(path); }
bool MakeDirectory(const std::wstring& path) { return mkdir(Native(path).c_str(), 0777) == 0; }
bool Rename(const std::wstring& from, const std::wstring& to) {
  return rename(Native(from).c_str(), Native(to).c_str()) == 0;
}
bool RemoveFile(const std::wstring& path) { return unlink(Native(path).c_str()) == 0; }
// Windows' read-only attribute is the want of write permission for anyone.
bool SetReadOnly(const std::wstring& path, bool readOnly) {
  return chmod(Native(path).c_str(), readOnly ? 0444 : 0644) == 0;
}

// The names behind the entries of a folder of /proc/self.
std::vector<std::string> Entries(const char* folder, bool links) {
  std::vector<std::string> found;
  if (DIR* d = opendir(folder)) {
    while (const dirent* entry = readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      if (!links) {
        found.emplace_back(entry->d_name);
        continue;
      }
      char target[4096];
      const ssize_t n = readlinkat(dirfd(d), entry->d_name, target, sizeof target);
      if (n > 0) found.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(d);
  }
  return found;
}

// Whether the watcher holds the directory open: a descriptor of this process names it.
bool HeldOpen(const std::wstring& directory) {
  const std::vector<std::string> open = Entries("/proc/self/fd", true);
  return std::find(open.begin(), open.end(), Native(directory)) != open.end();
}

// The watcher's threads seen from outside: the identifier names no thread, so they are those that have
// come into the process since the probe was made.
class ThreadProbe {
 public:
  ThreadProbe() : before_(Threads()) {}
  // The watcher's threads (one reads, one posts) have come, no other, and one of them at least still runs.
  bool Attach(int32_t) {
    threads_.clear();
    for (const std::string& thread : Threads())
      if (before_.count(thread) == 0) threads_.insert(thread);
    return !threads_.empty() && threads_.size() <= 2;
  }
  bool Ended(int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (!threads_.empty() && Gone()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      usleep(5000);
    }
  }

 private:
  static std::set<std::string> Threads() {
    const std::vector<std::string> ids = Entries("/proc/self/task", false);
    return std::set<std::string>(ids.begin(), ids.end());
  }

  bool Gone() const {
    const std::set<std::string> now = Threads();
    for (const std::string& thread : threads_)
      if (now.count(thread) != 0) return false;
    return true;
  }

  std::set<std::string> before_;
  std::set<std::string> threads_;  // the ids of the watcher's threads once attached
};

// While it lives, the directory can be seen but not opened: nobody may read it. Root may still open it,
// so Holds() tries.
class Unopenable {
 public:
  explicit Unopenable(const std::wstring& directory) : path_(Native(directory)) { chmod(path_.c_str(), 0); }
  ~Unopenable() { chmod(path_.c_str(), 0700); }
  bool Holds() const {
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    close(fd);
    return false;
  }

 private:
  std::string path_;
};
#endif

class WatchersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int32_t handle : started_) host_.Call(L"StopThread", {A(handle)});
  }

  int32_t Start(const wchar_t* method, const std::wstring& directory, Switches s, const std::wstring& mask) {
    host::Result r =
        host_.Call(method, {A(directory), A(s.added), A(s.removed), A(s.modified), A(s.renamed), A(mask)});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, v8abi::VTYPE_I4);
    if (r.integer != 0) started_.push_back(r.integer);
    return r.integer;
  }
  // The watcher under test in slot 1 (trailing separator) and the observer in slot 2 (none).
  int32_t StartWatched(Switches s, const std::wstring& mask) {
    const int32_t h = Start(L"SetThread1", Under(), s, mask);
    EXPECT_NE(Start(L"SetThread2", dir_.Path(), kAll, L".*"), 0);
    return h;
  }

  bool Stop(int32_t handle) {
    host::Result r = host_.Call(L"StopThread", {A(handle)});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL);
    return r.boolean;
  }

  std::wstring Under() const { return dir_.Path() + testing_support::kPathSeparator; }
  static EventKey Added(const std::wstring& path) { return {L"FILE_ADDED", path}; }

  // Watcher events with data under `prefix` (events of other sources fail the test).
  std::vector<EventKey> EventsUnder(const std::wstring& prefix, size_t from = 0) const {
    std::vector<EventKey> found;
    const std::vector<host::Event> events = host_.Events();
    for (size_t i = from; i < events.size(); ++i) {
      EXPECT_EQ(events[i].source, L"TARVEX") << host::Utf8(events[i].name);
      if (events[i].data.compare(0, prefix.size(), prefix) == 0)
        found.emplace_back(events[i].name, events[i].data);
    }
    return found;
  }
  std::vector<EventKey> WatchedEvents(size_t from = 0) const { return EventsUnder(Under(), from); }

  // Pumps until every expected event has been delivered (each as often as it is listed).
  bool WaitFor(const std::vector<EventKey>& expected, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      std::vector<host::Event> events = host_.Events();
      std::vector<EventKey> missing = expected;
      for (size_t i = from; i < events.size(); ++i) {
        auto it = std::find(missing.begin(), missing.end(), EventKey{events[i].name, events[i].data});
        if (it != missing.end()) missing.erase(it);
      }
      if (missing.empty()) return true;
      if (std::chrono::steady_clock::now() >= end) {
        for (const EventKey& k : missing)
          ADD_FAILURE() << "missing " << host::Utf8(k.first + L" " + k.second);
        return false;
      }
      host_.Pump(20);
    }
  }
  // The observer's report of a change below the watched directory: its path has no separator there.
  bool ObserverSaw(const std::wstring& name, const std::wstring& relative, size_t from = 0) {
    return WaitFor({{name, dir_.Path() + Rel(relative)}}, from);
  }

  void MakeDir(const std::wstring& relative) { ASSERT_TRUE(MakeDirectory(dir_.File(Rel(relative)))); }
  // New subdirectories are watched once the system has reported them (Wine adds its watch then).
  void MakeWatchedDir(const std::wstring& relative) {
    MakeDir(relative);
    ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", relative));
  }

  testing_support::TempDir dir_;
  host::EmulatedHost host_;
  std::vector<int32_t> started_;
};

std::vector<EventKey> Sorted(std::vector<EventKey> v) {
  std::sort(v.begin(), v.end());
  return v;
}
std::set<EventKey> Distinct(const std::vector<EventKey>& v) { return std::set<EventKey>(v.begin(), v.end()); }

// ----- the mask -----

struct MaskCase {
  const char* label;
  const wchar_t* mask;
  std::vector<const wchar_t*> reported;  // relative names; the rest of the names must not be reported
};

// A name outside the ANSI code page reaches the script as the code page's default characters on Windows;
// on Linux the code page is UTF-8, which spells every name.
#if defined(_WIN32)
constexpr wchar_t kJapaneseReported[] = L"??.txt";
#else
constexpr wchar_t kJapaneseReported[] = L"日本.txt";
#endif

class WatcherMask : public WatchersTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(WatcherMask, LetsThroughOnlyNamesWithTheMaskedExtension) {
  const MaskCase& c = GetParam();
  ASSERT_NE(StartWatched(kAddedOnly, c.mask), 0);
  MakeWatchedDir(L"sub");
  MakeWatchedDir(L"v1.0");
  const std::vector<std::wstring> files = {L"a.txt",      L"B.TXT",      L"noext",
                                           L"sub\\c.Txt", L"sub\\plain", L"v1.0\\readme",
                                           L"a.doc",      L"отчёт.Док",  L"日本.txt"};
  for (const std::wstring& f : files) dir_.Write(Rel(f), "");
  auto reportedAs = [](const std::wstring& relative) {
    return relative == L"日本.txt" ? std::wstring(kJapaneseReported) : relative;
  };
  for (const std::wstring& f : files) ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", reportedAs(f)));

  std::vector<EventKey> expected;
  for (const wchar_t* name : c.reported) expected.push_back(Added(Under() + Rel(name)));
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(Sorted(WatchedEvents()), Sorted(expected)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, WatcherMask,
    ::testing::Values(MaskCase{"every name",
                               L".*",
                               {L"sub", L"v1.0", L"a.txt", L"B.TXT", L"noext", L"sub\\c.Txt", L"sub\\plain",
                                L"v1.0\\readme", L"a.doc", L"отчёт.Док", kJapaneseReported}},
                      MaskCase{"no extension", L"", {L"sub", L"noext", L"sub\\plain", L"v1.0\\readme"}},
                      MaskCase{"lower case", L".txt", {L"a.txt", L"B.TXT", L"sub\\c.Txt", kJapaneseReported}},
                      MaskCase{"upper case", L".TXT", {L"a.txt", L"B.TXT", L"sub\\c.Txt", kJapaneseReported}},
                      MaskCase{"without the dot", L"txt", {}},
                      MaskCase{"directory's extension", L".0", {L"v1.0"}},
                      MaskCase{"Cyrillic", L".док", {L"отчёт.Док"}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) {
      std::string name;
      for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// ----- the switches -----

struct SwitchCase {
  const char* label;
  Switches switches;
  std::vector<EventKey> reported;  // relative paths; distinct events (a change may be reported twice)
};

class WatcherSwitches : public WatchersTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(WatcherSwitches, EachKindOfChangeNeedsItsSwitch) {
  const SwitchCase& c = GetParam();
  ASSERT_NE(StartWatched(c.switches, L".*"), 0);
  dir_.Write(L"x.txt", "");
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"x.txt"));
  dir_.Write(L"x.txt", "more than before");
  ASSERT_TRUE(ObserverSaw(L"FILE_MODIFIED", L"x.txt"));
  ASSERT_TRUE(Rename(dir_.File(L"x.txt"), dir_.File(L"y.txt")));
  ASSERT_TRUE(ObserverSaw(L"FILE_RENAMED_NEW_NAME", L"y.txt"));
  ASSERT_TRUE(RemoveFile(dir_.File(L"y.txt")));
  ASSERT_TRUE(ObserverSaw(L"FILE_REMOVED", L"y.txt"));

  std::vector<EventKey> expected;
  for (const EventKey& k : c.reported) expected.emplace_back(k.first, Under() + k.second);
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(Distinct(WatchedEvents()), Distinct(expected)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, WatcherSwitches,
    ::testing::Values(SwitchCase{"added", {true, false, false, false}, {{L"FILE_ADDED", L"x.txt"}}},
                      SwitchCase{"removed", {false, true, false, false}, {{L"FILE_REMOVED", L"y.txt"}}},
                      SwitchCase{"modified", {false, false, true, false}, {{L"FILE_MODIFIED", L"x.txt"}}},
                      SwitchCase{
                          "renamed",
                          {false, false, false, true},
                          {{L"FILE_RENAMED_OLD_NAME", L"x.txt"}, {L"FILE_RENAMED_NEW_NAME", L"y.txt"}}},
                      SwitchCase{"all",
                                 kAll,
                                 {{L"FILE_ADDED", L"x.txt"},
                                  {L"FILE_MODIFIED", L"x.txt"},
                                  {L"FILE_RENAMED_OLD_NAME", L"x.txt"},
                                  {L"FILE_RENAMED_NEW_NAME", L"y.txt"},
                                  {L"FILE_REMOVED", L"y.txt"}}},
                      SwitchCase{"none", {false, false, false, false}, {}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.label); });

TEST_F(WatchersTest, RenameAcrossTheMaskReportsOnlyTheSideThatMatches) {
  dir_.Write(L"a.txt", "");
  dir_.Write(L"b.doc", "");
  ASSERT_NE(StartWatched({false, false, false, true}, L".TXT"), 0);
  ASSERT_TRUE(Rename(dir_.File(L"a.txt"), dir_.File(L"a.doc")));
  ASSERT_TRUE(Rename(dir_.File(L"b.doc"), dir_.File(L"b.txt")));
  ASSERT_TRUE(ObserverSaw(L"FILE_RENAMED_NEW_NAME", L"b.txt"));
  const std::vector<EventKey> expected = {{L"FILE_RENAMED_OLD_NAME", Under() + L"a.txt"},
                                          {L"FILE_RENAMED_NEW_NAME", Under() + L"b.txt"}};
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(), expected);
}

// ----- single changes and the events they become -----

struct ChangeCase {
  const char* label;
  // Run before the watchers start, on the watched directory and on one outside the tree.
  bool (*prepare)(const testing_support::TempDir& watched, const testing_support::TempDir& outside);
  bool (*change)(const testing_support::TempDir& watched, const testing_support::TempDir& outside);
  std::vector<EventKey> reported;  // relative paths, in order
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class WatcherChanges : public WatchersTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(WatcherChanges, EachChangeIsItsEvents) {
  const ChangeCase& c = GetParam();
  testing_support::TempDir outside;
  ASSERT_TRUE(c.prepare(dir_, outside));
  ASSERT_NE(StartWatched(kAll, L".*"), 0);
  ASSERT_TRUE(c.change(dir_, outside));
  std::vector<EventKey> expected;
  for (const EventKey& k : c.reported) {
    ASSERT_TRUE(ObserverSaw(k.first, k.second));
    expected.emplace_back(k.first, Under() + Rel(k.second));
  }
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(Distinct(WatchedEvents()), Distinct(expected)) << c.label;
}

bool WriteX(const testing_support::TempDir& watched, const testing_support::TempDir&) {
  watched.Write(L"x.txt", "data");
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WatcherChanges,
    ::testing::Values(
        // Nothing comes after the move: only the wait for its second half can tell it left the tree.
        ChangeCase{"moved_out",
                   &WriteX,
                   [](const testing_support::TempDir& watched, const testing_support::TempDir& outside) {
                     return Rename(watched.File(L"x.txt"), outside.File(L"x.txt"));
                   },
                   {{L"FILE_REMOVED", L"x.txt"}}},
        ChangeCase{"moved_in",
                   [](const testing_support::TempDir&, const testing_support::TempDir& outside) {
                     outside.Write(L"x.txt", "data");
                     return true;
                   },
                   [](const testing_support::TempDir& watched, const testing_support::TempDir& outside) {
                     return Rename(outside.File(L"x.txt"), watched.File(L"x.txt"));
                   },
                   {{L"FILE_ADDED", L"x.txt"}}},
        ChangeCase{"made_read_only",
                   &WriteX,
                   [](const testing_support::TempDir& watched, const testing_support::TempDir&) {
                     return SetReadOnly(watched.File(L"x.txt"), true);
                   },
                   {{L"FILE_MODIFIED", L"x.txt"}}},
        ChangeCase{"made_writable",
                   [](const testing_support::TempDir& watched, const testing_support::TempDir&) {
                     watched.Write(L"x.txt", "data");
                     return SetReadOnly(watched.File(L"x.txt"), true);
                   },
                   [](const testing_support::TempDir& watched, const testing_support::TempDir&) {
                     return SetReadOnly(watched.File(L"x.txt"), false);
                   },
                   {{L"FILE_MODIFIED", L"x.txt"}}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.label); });

// ----- the directory text -----

TEST_F(WatchersTest, PathIsTheDirectoryTextFollowedDirectlyByTheName) {
  ASSERT_NE(Start(L"SetThread1", dir_.Path(), kAddedOnly, L".*"), 0);
  ASSERT_NE(Start(L"SetThread2", Under(), kAddedOnly, L".*"), 0);
  MakeDir(L"sub");
  ASSERT_TRUE(WaitFor({Added(dir_.Path() + L"sub"), Added(Under() + L"sub")}));
  dir_.Write(Rel(L"sub\\a.txt"), "");
  const std::vector<EventKey> glued = {Added(dir_.Path() + L"sub"), Added(dir_.Path() + Rel(L"sub\\a.txt"))};
  const std::vector<EventKey> separated = {Added(Under() + L"sub"), Added(Under() + Rel(L"sub\\a.txt"))};
  ASSERT_TRUE(WaitFor({glued[1], separated[1]}));
  EXPECT_EQ(EventsUnder(dir_.Path() + L"sub"), glued);
  EXPECT_EQ(WatchedEvents(), separated);
}

// ----- the tree -----

// Windows reports changes of the whole tree. Wine watches a new directory only once it has reported it,
// so what is made in it before then goes unseen there, and it does not follow a directory that is renamed
// or moved in.
bool UnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST_F(WatchersTest, DirectoriesMadeAfterTheStartAreWatchedAtOnceToAnyDepth) {
  if (UnderWine()) GTEST_SKIP() << "Wine watches a new directory only once it has reported it";
  ASSERT_NE(Start(L"SetThread1", Under(), kAddedOnly, L".*"), 0);
  // No wait between the steps: each directory gets its file before the watcher can have seen it.
  std::vector<EventKey> expected;
  std::wstring relative;
  for (const wchar_t* part : {L"a", L"b", L"c", L"d"}) {
    relative += relative.empty() ? std::wstring(part) : L"\\" + std::wstring(part);
    ASSERT_TRUE(MakeDirectory(dir_.File(Rel(relative))));
    dir_.Write(Rel(relative + L"\\f.txt"), "data");
    expected.push_back(Added(Under() + Rel(relative)));
    expected.push_back(Added(Under() + Rel(relative + L"\\f.txt")));
  }
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(Sorted(WatchedEvents()), Sorted(expected));
}

TEST_F(WatchersTest, ADirectoryRenamedInTheTreeIsFollowedUnderItsNewName) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not follow a renamed directory";
  ASSERT_NE(StartWatched({true, true, false, true}, L".*"), 0);
  MakeWatchedDir(L"old");
  ASSERT_TRUE(Rename(dir_.File(L"old"), dir_.File(L"new")));
  ASSERT_TRUE(ObserverSaw(L"FILE_RENAMED_NEW_NAME", L"new"));
  dir_.Write(Rel(L"new\\f.txt"), "");
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"new\\f.txt"));
  const std::vector<EventKey> expected = {Added(Under() + L"old"),
                                          {L"FILE_RENAMED_OLD_NAME", Under() + L"old"},
                                          {L"FILE_RENAMED_NEW_NAME", Under() + L"new"},
                                          Added(Under() + Rel(L"new\\f.txt"))};
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(), expected);
}

// A tree moved in from outside is one new name; what it holds is watched from then on.
TEST_F(WatchersTest, ADirectoryMovedInFromOutsideIsOneAdditionAndWatchedBelow) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not watch a directory moved in";
  testing_support::TempDir outside;
  ASSERT_TRUE(MakeDirectory(outside.File(L"in")));
  ASSERT_TRUE(MakeDirectory(outside.File(Rel(L"in\\deep"))));
  outside.Write(Rel(L"in\\deep\\old.txt"), "");
  ASSERT_NE(StartWatched(kAddedOnly, L".*"), 0);
  ASSERT_TRUE(Rename(outside.File(L"in"), dir_.File(L"in")));
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"in"));
  dir_.Write(Rel(L"in\\deep\\new.txt"), "");
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"in\\deep\\new.txt"));
  const std::vector<EventKey> expected = {Added(Under() + L"in"), Added(Under() + Rel(L"in\\deep\\new.txt"))};
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(), expected);
}

// ----- starting and stopping -----

TEST_F(WatchersTest, RestartingASlotEndsTheOldWatcher) {
  testing_support::TempDir other;
  const int32_t first = Start(L"SetThread1", Under(), kAddedOnly, L".*");
  ASSERT_NE(first, 0);
  const int32_t second =
      Start(L"SetThread1", other.Path() + testing_support::kPathSeparator, kAddedOnly, L".*");
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(Stop(first));  // no longer a slot's thread
  ASSERT_NE(Start(L"SetThread2", dir_.Path(), kAll, L".*"), 0);

  dir_.Write(L"a.txt", "");
  other.Write(L"b.txt", "");
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"a.txt"));
  ASSERT_TRUE(WaitFor({Added(other.File(L"b.txt"))}));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(), std::vector<EventKey>{});
  EXPECT_TRUE(Stop(second));
}

TEST_F(WatchersTest, AStartOnAMissingDirectoryLeavesTheRunningWatcher) {
  const int32_t running = Start(L"SetThread1", Under(), kAddedOnly, L".txt");
  ASSERT_NE(running, 0);
  const std::wstring file = dir_.Write(L"plain.file", "");
  for (const std::wstring& notADirectory : {dir_.File(L"missing"), file, std::wstring()}) {
    EXPECT_EQ(Start(L"SetThread1", notADirectory, kAll, L".*"), 0) << host::Utf8(notADirectory);
  }
  host::Result byDefault = host_.Call(L"SetThread1");
  EXPECT_EQ(byDefault.tag, v8abi::VTYPE_I4);
  EXPECT_EQ(byDefault.integer, 0);

  // Still the first watcher's directory, switches and mask: b.doc is not reported, and since the watcher
  // reports in order, it would have come before a.txt.
  dir_.Write(L"b.doc", "");
  dir_.Write(L"a.txt", "");
  ASSERT_TRUE(WaitFor({Added(Under() + L"a.txt")}));
  EXPECT_EQ(WatchedEvents(), std::vector<EventKey>{Added(Under() + L"a.txt")});
  EXPECT_TRUE(Stop(running));
}

TEST_F(WatchersTest, BothWatchersOnOneDirectoryReportEachChange) {
  const int32_t one = Start(L"SetThread1", Under(), kAddedOnly, L".*");
  const int32_t two = Start(L"Каталог2", Under(), kAddedOnly, L".*");
  ASSERT_NE(one, 0);
  ASSERT_NE(two, 0);
  EXPECT_NE(one, two);
  dir_.Write(L"a.txt", "");
  ASSERT_TRUE(WaitFor({Added(Under() + L"a.txt"), Added(Under() + L"a.txt")}));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(), std::vector<EventKey>(2, Added(Under() + L"a.txt")));
}

TEST_F(WatchersTest, StopEndsABlockedWatcherBeforeItReturns) {
  ThreadProbe thread;
  const int32_t h = Start(L"SetThread1", Under(), kAll, L".*");
  ASSERT_NE(h, 0);
  dir_.Write(L"first.txt", "");
  ASSERT_TRUE(WaitFor({Added(Under() + L"first.txt")}));  // it is in its read loop, now waiting again
  ASSERT_TRUE(thread.Attach(h));
  EXPECT_TRUE(HeldOpen(dir_.Path()));

  EXPECT_FALSE(Stop(0));
  EXPECT_FALSE(Stop(h + 4));
  ASSERT_TRUE(Stop(h));
  // By the time StopThread has answered, the thread has ended and the directory is closed.
  EXPECT_TRUE(thread.Ended(0));
  EXPECT_FALSE(HeldOpen(dir_.Path()));
  EXPECT_FALSE(Stop(h));

  const size_t afterStop = host_.Events().size();
  ASSERT_NE(Start(L"SetThread2", dir_.Path(), kAll, L".*"), 0);
  dir_.Write(L"second.txt", "");
  ASSERT_TRUE(ObserverSaw(L"FILE_ADDED", L"second.txt", afterStop));
  host_.Pump(kSettleMs);
  EXPECT_EQ(WatchedEvents(afterStop), std::vector<EventKey>{});
}

TEST_F(WatchersTest, StopWithAnotherValueEndsNothing) {
  const int32_t h = Start(L"SetThread1", Under(), kAddedOnly, L".*");
  ASSERT_NE(h, 0);
  for (int32_t other : {0, h + 4, h - 4, -1}) EXPECT_FALSE(Stop(other)) << other;
  EXPECT_FALSE(host_.Call(L"ОтключитьПоток", {A(L"not a handle")}).boolean);
  dir_.Write(L"a.txt", "");
  EXPECT_TRUE(WaitFor({Added(Under() + L"a.txt")}));
  EXPECT_TRUE(Stop(h));
}

#if defined(_WIN32)
bool RemoveDirectoryOf(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != FALSE; }
#else
bool RemoveDirectoryOf(const std::wstring& path) { return rmdir(Native(path).c_str()) == 0; }
#endif

// Windows's change read fails then and the watcher ends silently; on Linux the script is told, as when
// the directory cannot be read.
#if defined(_WIN32)
const std::vector<EventKey> kDeletedDirectoryEvents = {};
#else
const std::vector<EventKey> kDeletedDirectoryEvents = {{L"THREAD_ERROR", L"INVALID_DIR_HANDLE"}};
#endif

TEST_F(WatchersTest, DeletingTheWatchedDirectoryEndsTheWatcher) {
  if (UnderWine()) GTEST_SKIP() << "Wine keeps the change read of a deleted directory waiting";
  const std::wstring watched = dir_.File(L"watched");
  ASSERT_TRUE(MakeDirectory(watched));
  ThreadProbe thread;
  const int32_t h = Start(L"SetThread1", watched + testing_support::kPathSeparator, kAll, L".*");
  ASSERT_NE(h, 0);
  ASSERT_TRUE(thread.Attach(h));
  ASSERT_TRUE(RemoveDirectoryOf(watched));
  EXPECT_TRUE(thread.Ended(kWaitMs));
  host_.Pump(kSettleMs);
  std::vector<EventKey> events;
  for (const host::Event& e : host_.Events()) {
    EXPECT_EQ(e.source, L"TARVEX");
    events.emplace_back(e.name, e.data);
  }
  EXPECT_EQ(events, kDeletedDirectoryEvents);
  // The slot keeps the ended thread's handle until it is stopped.
  EXPECT_TRUE(Stop(h));
  EXPECT_FALSE(Stop(h));
}

TEST_F(WatchersTest, ADirectoryTheThreadCannotOpenGivesThreadError) {
  {
    // The system still sees the directory, but the watcher's thread cannot open it.
    Unopenable locked(dir_.Path());
    if (!locked.Holds()) {
      // Run without root's privileges on purpose, the case must not pass by skipping.
      if (std::getenv("V8UZI_UNPRIVILEGED") != nullptr) FAIL() << "the directory can still be opened";
      GTEST_SKIP() << "this user opens any directory (run it without root's privileges)";
    }
    // The thread's report waits until the probe has found the thread, which else may end before that.
    std::promise<void> found;
    std::shared_future<void> foundLater = found.get_future().share();
    host_.HostConnection().onExternalEvent = [foundLater](const host::Event&) {
      foundLater.wait_for(std::chrono::milliseconds(kWaitMs));
    };
    ThreadProbe thread;
    const int32_t h = Start(L"SetThread1", Under(), kAll, L".*");
    const bool attached = h != 0 && thread.Attach(h);
    found.set_value();
    ASSERT_NE(h, 0);
    ASSERT_TRUE(attached);
    ASSERT_TRUE(WaitFor({{L"THREAD_ERROR", L"INVALID_DIR_HANDLE"}}));
    EXPECT_TRUE(thread.Ended(kWaitMs));  // ended by itself
    host_.HostConnection().onExternalEvent = nullptr;
  }
  const int32_t h = started_.back();
  EXPECT_EQ(host_.Events().size(), 1u);
  EXPECT_EQ(host_.Events()[0].source, L"TARVEX");
  // The slot keeps the ended thread's handle until it is stopped.
  EXPECT_TRUE(Stop(h));
  EXPECT_FALSE(Stop(h));
}

#if !defined(_WIN32)
// A subdirectory that nobody may read cannot be watched: the script is told that changes may be lost,
// and once it may be read (its parent's watch sees its attributes change), it is watched like any other,
// to any depth. The watch comes as the change is read, so what is made in it meanwhile is not reported:
// the test makes files in it until one is.
TEST_F(WatchersTest, ASubdirectoryThatCannotBeReadIsALostChangeUntilItCanBe) {
  MakeDir(L"closed");
  MakeDir(Rel(L"closed\\inner"));
  {
    Unopenable locked(dir_.File(L"closed"));
    if (!locked.Holds()) {
      if (std::getenv("V8UZI_UNPRIVILEGED") != nullptr) FAIL() << "the directory can still be opened";
      GTEST_SKIP() << "this user opens any directory (run it without root's privileges)";
    }
    ASSERT_NE(StartWatched(kAddedOnly, L".*"), 0);
    ASSERT_TRUE(WaitFor({{L"FILE_EVENT_UNKNOWN", Under()}}));
  }  // readable again
  const std::wstring markers = Under() + Rel(L"closed\\m");
  auto watchedBesideMarkers = [&] {
    std::vector<EventKey> events = WatchedEvents();
    events.erase(
        std::remove_if(events.begin(), events.end(),
                       [&](const EventKey& e) { return e.second.compare(0, markers.size(), markers) == 0; }),
        events.end());
    return events;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (int i = 0; watchedBesideMarkers().size() == WatchedEvents().size(); ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the directory is not watched";
    dir_.Write(Rel(L"closed\\m") + std::to_wstring(i), "");
    host_.Pump(20);
  }
  dir_.Write(Rel(L"closed\\inner\\b.txt"), "");
  dir_.Write(Rel(L"closed\\a.txt"), "");
  const std::vector<EventKey> expected = {{L"FILE_EVENT_UNKNOWN", Under()},
                                          Added(Under() + Rel(L"closed\\inner\\b.txt")),
                                          Added(Under() + Rel(L"closed\\a.txt"))};
  ASSERT_TRUE(WaitFor(expected));
  host_.Pump(kSettleMs);
  EXPECT_EQ(watchedBesideMarkers(), expected);
}
#endif

}  // namespace

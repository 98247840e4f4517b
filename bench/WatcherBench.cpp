// A burst of changes under a watched tree: files are created, then modified, then deleted as fast as one
// thread can, and every change is looked for among the watcher's events. Printed per run: events received
// against changes made, lost changes, "FILE_EVENT_UNKNOWN" events, the median and 99th-percentile delay
// from a change to its event. Three runs on the same burst:
//   - the add-in through the emulated host (64 KiB read buffer, events through the host's queue);
//   - the watcher alone with the same 64 KiB buffer, events taken on its own thread;
//   - the watcher alone with a 2048-byte buffer, the size of the original design, for comparison.
// Under Wine every file operation of this process passes through the Wine server, which also serves the
// watcher's reads, so a burst made here cannot outrun the watcher. With --outside, the burst is made by
// another (native) process instead, while both buffer sizes watch the same tree; delays are not
// measured then, as the changes are timed by another clock.
//
// WatcherBench.exe [FILES]: FILES defaults to 10000, spread over 10 subdirectories.
// WatcherBench.exe --outside DIR FILES: watches DIR (made empty by the caller), makes DIR\sub0..sub9,
//   creates DIR\ready, and counts once DIR\done has appeared and the events have stopped. The caller
//   creates, writes and deletes DIR\subN\file-I.dat for I = 0..FILES-1 (N = I mod 10) in between.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "binding/NarrowText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#include "watchers/win/Watchers.h"

// The handlers compiled in above post through this; the bench's own runs use their own sink.
void PostHostEvent(const wchar_t*, const wchar_t*, const std::string&) {}

namespace {

constexpr int kSubdirectories = 10;
constexpr DWORD kQuietMs = 3000;  // after the burst, wait this long without a new event before counting

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

struct Received {
  std::wstring name;
  std::wstring path;
  double at;
};

// Events as they arrive, from whichever thread delivers them.
class EventLog {
 public:
  void Add(const std::wstring& name, const std::wstring& path) {
    const double at = Now();
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({name, path, at});
  }
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_.size();
  }
  bool Has(const std::wstring& name, const std::wstring& path) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Received& r : events_) {
      if (r.name == name && r.path == path) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<Received> events_;
};

void Sink(void* log, const wchar_t* name, const std::string& data) {
  static_cast<EventLog*>(log)->Add(name, FromNarrow(data));
}

std::wstring BurstFile(const std::wstring& root, int i) {
  return root + L"sub" + std::to_wstring(i % kSubdirectories) + L"\\file-" + std::to_wstring(i) + L".dat";
}

struct Change {
  const wchar_t* event;
  std::wstring path;
  double at;
};

// Makes the burst on its own thread; the caller keeps its own thread for delivering events.
class Burst {
 public:
  Burst(const std::wstring& root, int files) : root_(root), files_(files) {}
  void Start() { thread_ = CreateThread(nullptr, 0, &Burst::Run, this, 0, nullptr); }
  bool Done() const { return thread_ == nullptr || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }
  void Join() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  const std::vector<Change>& Changes() const { return changes_; }
  double Seconds() const { return end_ - begin_; }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Burst*>(self)->Make();
    return 0;
  }
  std::wstring File(int i) const { return BurstFile(root_, i); }
  void Make() {
    changes_.reserve(static_cast<size_t>(files_) * 3);
    static const char kData[] = "thirty-two bytes of file content";
    begin_ = Now();
    for (int i = 0; i < files_; ++i) {
      changes_.push_back({L"FILE_ADDED", File(i), Now()});
      CloseHandle(CreateFileW(File(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    }
    for (int i = 0; i < files_; ++i) {
      changes_.push_back({L"FILE_MODIFIED", File(i), Now()});
      HANDLE f = CreateFileW(File(i).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      DWORD written = 0;
      WriteFile(f, kData, sizeof kData - 1, &written, nullptr);
      CloseHandle(f);
    }
    for (int i = 0; i < files_; ++i) {
      changes_.push_back({L"FILE_REMOVED", File(i), Now()});
      DeleteFileW(File(i).c_str());
    }
    end_ = Now();
  }

  std::wstring root_;
  int files_;
  HANDLE thread_ = nullptr;
  std::vector<Change> changes_;
  double begin_ = 0, end_ = 0;
};

struct Figures {
  size_t changes = 0, events = 0, matched = 0, unknown = 0, extra = 0;
  std::vector<double> delays;  // seconds, per matched change
};

// Each change is matched by the first unused event of its kind and path that came after it was made.
Figures Match(const std::vector<Change>& changes, const std::vector<Received>& events) {
  Figures f;
  f.changes = changes.size();
  f.events = events.size();
  std::map<std::pair<std::wstring, std::wstring>, std::vector<size_t>> byKey;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == L"FILE_EVENT_UNKNOWN") ++f.unknown;
    byKey[{events[i].name, events[i].path}].push_back(i);
  }
  std::vector<bool> used(events.size(), false);
  for (const Change& c : changes) {
    auto it = byKey.find({c.event, c.path});
    if (it == byKey.end()) continue;
    for (size_t i : it->second) {
      if (used[i] || events[i].at < c.at) continue;
      used[i] = true;
      ++f.matched;
      f.delays.push_back(events[i].at - c.at);
      break;
    }
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (!used[i] && events[i].name != L"FILE_EVENT_UNKNOWN") ++f.extra;
  }
  return f;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

void Print(const char* label, const Figures& f, double burstSeconds, size_t refused) {
  std::printf(
      "watchers %-34s changes %zu in %.2f s, events %zu, matched %zu, lost %zu, FILE_EVENT_UNKNOWN %zu, "
      "other events %zu",
      label, f.changes, burstSeconds, f.events, f.matched, f.changes - f.matched, f.unknown, f.extra);
  if (refused != static_cast<size_t>(-1)) std::printf(", refused by the host queue %zu", refused);
  std::printf(", delay median %.1f ms p99 %.1f ms\n", 1000 * Percentile(f.delays, 0.5),
              1000 * Percentile(f.delays, 0.99));
  std::fflush(stdout);
}

// Pumps `deliver` until the burst is over and no event has come for kQuietMs.
template <typename Deliver>
void RunBurst(Burst& burst, EventLog& log, Deliver deliver) {
  burst.Start();
  size_t seen = 0;
  ULONGLONG lastChange = GetTickCount64();
  for (;;) {
    deliver();
    const size_t n = log.Count();
    if (n != seen || !burst.Done()) {
      seen = n;
      lastChange = GetTickCount64();
    } else if (GetTickCount64() - lastChange > kQuietMs) {
      break;
    }
  }
  burst.Join();
}

// The subdirectories are made after the watch starts and the burst waits for their reports: Wine
// watches a subdirectory only once it has seen it appear.
template <typename Deliver>
bool MakeSubdirectories(const std::wstring& root, EventLog& log, Deliver deliver) {
  for (int i = 0; i < kSubdirectories; ++i)
    CreateDirectoryW((root + L"sub" + std::to_wstring(i)).c_str(), nullptr);
  const ULONGLONG end = GetTickCount64() + 10000;
  for (int i = 0; i < kSubdirectories; ++i) {
    while (!log.Has(L"FILE_ADDED", root + L"sub" + std::to_wstring(i))) {
      if (GetTickCount64() > end) return false;
      deliver();
    }
  }
  return true;
}

void ThroughTheHost(int files) {
  testing_support::TempDir dir;
  const std::wstring root = dir.Path() + L"\\";
  EventLog log;
  host::EmulatedHost host;
  host.HostConnection().onDelivered = [&log](const host::Event& e) { log.Add(e.name, e.data); };
  auto deliver = [&host] { host.Pump(5); };
  const host::Result h = host.Call(L"SetThread1", {host::A(root), host::A(true), host::A(true), host::A(true),
                                                   host::A(true), host::A(L".*")});
  if (h.integer == 0 || !MakeSubdirectories(root, log, deliver)) {
    std::printf("watchers through the host: the watcher did not start\n");
    return;
  }
  const size_t before = log.Count();
  Burst burst(root, files);
  RunBurst(burst, log, deliver);
  host.Call(L"StopThread", {host::A(h.integer)});
  std::vector<Received> events = log.Take();
  events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
  Print("64 KiB buffer, through the host:", Match(burst.Changes(), events), burst.Seconds(),
        host.HostConnection().Refused());
}

void WatcherAlone(int files, uint32_t bufferSize, const char* label) {
  testing_support::TempDir dir;
  const std::wstring root = dir.Path() + L"\\";
  EventLog log;
  auto deliver = [] { Sleep(5); };
  watchers::WatcherSlot slot;
  if (watchers::StartWatcher(slot, ToNarrow(root), {true, true, true, true}, ".*", bufferSize, &Sink, &log) ==
          0 ||
      !MakeSubdirectories(root, log, deliver)) {
    std::printf("watchers %s the watcher did not start\n", label);
    return;
  }
  const size_t before = log.Count();
  Burst burst(root, files);
  RunBurst(burst, log, deliver);
  slot.running->Stop();
  std::vector<Received> events = log.Take();
  events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
  Print(label, Match(burst.Changes(), events), burst.Seconds(), static_cast<size_t>(-1));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int Outside(const std::wstring& directory, int files) {
  const std::wstring root = directory + L"\\";
  EventLog big, small;
  watchers::WatcherSlot bigSlot, smallSlot;
  auto deliver = [] { Sleep(5); };
  const watchers::ReportSwitches all{true, true, true, true};
  if (watchers::StartWatcher(bigSlot, ToNarrow(root), all, ".*", watchers::kReadBufferSize, &Sink, &big) ==
          0 ||
      watchers::StartWatcher(smallSlot, ToNarrow(root), all, ".*", 2048, &Sink, &small) == 0 ||
      !MakeSubdirectories(root, big, deliver) || !MakeSubdirectories(root, small, deliver)) {
    std::printf("watchers outside burst: the watchers did not start\n");
    return 1;
  }
  const size_t bigBefore = big.Count(), smallBefore = small.Count();
  CloseHandle(CreateFileW((root + L"ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  const double begin = Now();
  while (!Exists(root + L"done")) Sleep(20);
  const double end = Now();
  size_t seen = 0;
  for (ULONGLONG last = GetTickCount64(); GetTickCount64() - last <= kQuietMs; Sleep(50)) {
    if (big.Count() + small.Count() != seen) seen = big.Count() + small.Count(), last = GetTickCount64();
  }
  bigSlot.running->Stop();
  smallSlot.running->Stop();

  std::vector<Change> changes;
  for (const wchar_t* kind : {L"FILE_ADDED", L"FILE_MODIFIED", L"FILE_REMOVED"}) {
    for (int i = 0; i < files; ++i) changes.push_back({kind, BurstFile(root, i), 0});
  }
  for (auto run : {std::make_pair(&big, bigBefore), std::make_pair(&small, smallBefore)}) {
    std::vector<Received> events = run.first->Take();
    events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(run.second));
    // The two markers are changes too, but not of the burst.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const Received& r) {
                                  return r.path == root + L"ready" || r.path == root + L"done";
                                }),
                 events.end());
    const Figures f = Match(changes, events);
    std::printf(
        "watchers %-34s changes %zu in %.2f s, events %zu, matched %zu, lost %zu, FILE_EVENT_UNKNOWN %zu, "
        "other events %zu\n",
        run.first == &big ? "64 KiB buffer, outside burst:" : "2048-byte buffer, outside burst:", f.changes,
        end - begin, f.events, f.matched, f.changes - f.matched, f.unknown, f.extra);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--outside") {
    return Outside(FromNarrow(argv[2]), std::max(1, std::atoi(argv[3])));
  }
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  std::printf("watchers: burst of %d files created, modified and deleted (%d changes) in %d subdirectories\n",
              files, 3 * files, kSubdirectories);
  ThroughTheHost(files);
  WatcherAlone(files, watchers::kReadBufferSize, "64 KiB buffer, watcher alone:");
  WatcherAlone(files, 2048, "2048-byte buffer, watcher alone:");
  return 0;
}

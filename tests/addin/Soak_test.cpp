// Every source at once for a while: the main timer at 10 ms and the background one re-armed, both
// watchers on a tree being written, a listener receiving 200 datagrams a second on loopback, the relay,
// and calls from the host's thread. Nothing may be refused or lost, the host's memory must balance, and
// the process's memory, printed at the start, after 60 s and at the end, may grow only a little past
// what it was at the start.
// Length: V8UZI_SOAK_SECONDS (10 when unset; `make soak` runs 300).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
// After the Windows headers, which it needs.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#if defined(_WIN32)
#include "binding/win/WinHandles.h"
#endif
#include "host/lib/EmulatedHost.h"
#include "network/Sockets.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

using Clock = std::chrono::steady_clock;

int SoakSeconds() {
  const char* given = std::getenv("V8UZI_SOAK_SECONDS");
  const int seconds = given != nullptr ? std::atoi(given) : 0;
  return seconds > 0 ? seconds : 10;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's own memory: what it alone holds, and what of it is in memory now.
struct ProcessFigures {
  size_t privateBytes = 0, resident = 0;
};

// ---- What the systems do differently: sockets' start, the process's memory, files of the tree ----
#if defined(_WIN32)
constexpr char kPrivateName[] = "private bytes", kResidentName[] = "working set";

struct SocketLibrary {
  SocketLibrary() : started(WSAStartup(MAKEWORD(2, 2), &data) == 0) {}
  ~SocketLibrary() {
    if (started) WSACleanup();
  }
  WSADATA data{};
  bool started;
};

uint32_t ProcessId() { return GetCurrentProcessId(); }

// Private bytes as the committed private regions of the address space (Wine reports no private usage of
// its own), and the working set.
ProcessFigures ProcessMemory() {
  ProcessFigures figures;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) figures.privateBytes += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    figures.resident = counters.WorkingSetSize;
  }
  return figures;
}

bool MakeDirectory(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }
void WriteNewFile(const std::wstring& path, const std::string& bytes) {
  const KernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void AppendToFile(const std::wstring& path, const std::string& bytes) {
  const KernelHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void RemoveFile(const std::wstring& path) { DeleteFileW(path.c_str()); }
#else
// RssAnon: the resident memory of no file, which only this process holds; VmRSS: all that is resident.
constexpr char kPrivateName[] = "anon resident", kResidentName[] = "resident set";

struct SocketLibrary {
  bool started = true;  // nothing to start
};

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

ProcessFigures ProcessMemory() {
  ProcessFigures figures;
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kilobytes = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kilobytes) figures.resident = kilobytes * 1024;
    if (key == "RssAnon:" && status >> kilobytes) figures.privateBytes = kilobytes * 1024;
    status.ignore(4096, '\n');
  }
  return figures;
}

std::string Native(const std::wstring& path) { return host::Utf8(path); }
bool MakeDirectory(const std::wstring& path) { return mkdir(Native(path).c_str(), 0777) == 0; }
void WriteNewFile(const std::wstring& path, const std::string& bytes) {
  const int file = open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) return;
  (void)!write(file, bytes.data(), bytes.size());
  close(file);
}
void AppendToFile(const std::wstring& path, const std::string& bytes) {
  const int file = open(Native(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (file < 0) return;
  (void)!write(file, bytes.data(), bytes.size());
  close(file);
}
void RemoveFile(const std::wstring& path) { unlink(Native(path).c_str()); }
#endif

// How far the process's own memory may grow past its start: room for the allocator's whims, and for what
// the test itself keeps of every datagram and change it has seen.
size_t AllowedGrowth(int seconds) { return (size_t{4} << 20) + static_cast<size_t>(seconds) * (64u << 10); }

void Print(const char* when, double seconds, const ProcessFigures& f, size_t hostBlocks) {
  std::printf("soak %-6s %6.1f s: %s %8.1f MB, %s %8.1f MB, host blocks %zu\n", when, seconds, kPrivateName,
              f.privateBytes / 1048576.0, kResidentName, f.resident / 1048576.0, hostBlocks);
  std::fflush(stdout);
}

// Sends "soak <n>" to 127.0.0.1:port 200 times a second until stopped; counts what it sent.
class DatagramSender {
 public:
  explicit DatagramSender(uint16_t port) : socket_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    thread_ = std::thread([this, port] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const Clock::time_point start = Clock::now();
      while (!stop_) {
        // On schedule for 200 a second, whatever each sleep takes.
        const size_t due = static_cast<size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 5 + 1);
        while (sent_ < due && !stop_) {
          const std::string text = "soak " + std::to_string(sent_.load());
          if (sendto(socket_.Get(), text.data(), static_cast<int>(text.size()), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof(to)) == static_cast<int>(text.size())) {
            ++sent_;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~DatagramSender() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Sent() const { return sent_; }

 private:
  net::Socket socket_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// Writes the tree: a file every 50 ms in the folder "sub" of each watched folder, grown two files later,
// removed five files later. Counts the files it made; those it grew and removed follow from that.
class TreeWriter {
 public:
  static constexpr size_t kGrownAfter = 2, kRemovedAfter = 5;

  TreeWriter(std::wstring first, std::wstring second) {
    thread_ = std::thread([this, first, second] {
      for (const std::wstring& folder : {first, second}) MakeDirectory(folder + L"sub");
      while (!stop_) {
        const size_t n = made_;
        for (const std::wstring& folder : {first, second}) {
          WriteNewFile(Name(folder, n), "");  // empty: only its growth is a modification
          if (n >= kGrownAfter) AppendToFile(Name(folder, n - kGrownAfter), "more soak data\r\n");
          if (n >= kRemovedAfter) RemoveFile(Name(folder, n - kRemovedAfter));
        }
        ++made_;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~TreeWriter() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Made() const { return made_; }
  size_t Grown() const { return made_ > kGrownAfter ? made_ - kGrownAfter : 0; }
  size_t Removed() const { return made_ > kRemovedAfter ? made_ - kRemovedAfter : 0; }
  // The path of the n-th file below a watched folder (given with its trailing separator).
  static std::wstring Name(const std::wstring& folder, size_t n) {
    return folder + L"sub" + testing_support::kPathSeparator + L"f" + std::to_wstring(n) + L".txt";
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> made_{0};
  std::thread thread_;
};

// What the script saw, counted as it was delivered (the host keeps none of it).
struct Seen {
  size_t mainTicks = 0, backTicks = 0, alerts = 0, other = 0;
  std::set<std::wstring> datagrams;
  size_t duplicateDatagrams = 0;
  std::set<std::wstring> added, modified, removed;
};

TEST(Soak, EverySourceAtOnceLosesNothingAndKeepsItsMemory) {
  const int seconds = SoakSeconds();
  const SocketLibrary sockets;
  ASSERT_TRUE(sockets.started);
  testing_support::TempDir tree;
  const std::wstring first = tree.File(L"one") + testing_support::kPathSeparator,
                     second = tree.File(L"two") + testing_support::kPathSeparator;
  ASSERT_TRUE(MakeDirectory(first) && MakeDirectory(second));
  const std::wstring crcFile = tree.Write(L"crc.bin", std::string(4096, 'c'));
  constexpr wchar_t kCrc[] = L"BC63125C";  // zlib's crc32 of the same bytes

  host::EmulatedHost host;
  host::Connection& connection = host.HostConnection();
  connection.KeepDelivered(false);
  Seen seen;
  connection.onDelivered = [&seen](const host::Event& e) {
    if (e.name == L"MAIN_TIMER_EVENT") {
      ++seen.mainTicks;
    } else if (e.name == L"BACK_TIMER_EVENT") {
      ++seen.backTicks;
    } else if (e.name == L"IMAP_MSG") {
      ++seen.alerts;
    } else if (e.name == L"UDP_READ") {
      if (!seen.datagrams.insert(e.data).second) ++seen.duplicateDatagrams;
    } else if (e.name == L"FILE_ADDED") {
      seen.added.insert(e.data);
    } else if (e.name == L"FILE_MODIFIED") {
      seen.modified.insert(e.data);
    } else if (e.name == L"FILE_REMOVED") {
      seen.removed.insert(e.data);
    } else {
      ++seen.other;
    }
  };
  const auto call = [&host](const wchar_t* name, std::vector<host::Arg> args = {}) {
    const host::Result r = host.Call(name, std::move(args));
    EXPECT_TRUE(r.ok) << host::Utf8(name);
    return r;
  };

  call(L"SetPanel");
  call(L"CreateMessageForm");
  call(L"IMAPCreate");
  const int32_t port = call(L"UDPCreate", {A(20000 + static_cast<int32_t>(ProcessId() % 20000))}).integer;
  ASSERT_GT(port, 0);
  const auto watch = [&call](const wchar_t* method, const std::wstring& folder) {
    return call(method, {A(folder), A(true), A(true), A(true), A(true), A(L".*")}).integer;
  };
  const int32_t watcherOne = watch(L"SetThread1", first), watcherTwo = watch(L"SetThread2", second);
  ASSERT_NE(watcherOne, 0);
  ASSERT_NE(watcherTwo, 0);
  call(L"SetTimer", {A(10), A(0)});
  const Clock::time_point timerStart = Clock::now();

  DatagramSender sender(static_cast<uint16_t>(port));
  TreeWriter writer(first, second);
  const Clock::time_point start = Clock::now();
  const auto elapsed = [start] { return SecondsSince(start); };
  size_t hostBlocksAtStart = 0;
  ProcessFigures memoryAtStart;
  bool printedStart = false, printedMinute = false;
  size_t alertsSent = 0;
  int rounds = 0;
  int pumpedMs = 0;  // ticks reach the script only while the host pumps
  const auto pump = [&host, &pumpedMs](int ms) {
    host.Pump(ms);
    pumpedMs += ms;
  };
  for (; elapsed() < seconds; ++rounds) {
    const int round = rounds;
    pump(20);
    // Calls of the host's thread, a few every round.
    call(L"SetTimer", {A(10), A(1)});
    call(L"IMAPSendAlert", {A(L"alert " + std::to_wstring(alertsSent++))});
    call(L"ProgressPosition", {A(round % 101)});
    call(L"AddLineToLeftPanel", {A(L"строка " + std::to_wstring(round))});
    call(L"MessageFormAddLine", {A(L"line " + std::to_wstring(round))});
    if (round % 50 == 0) {
      call(L"ClearPanel");
      call(L"MessageFormAddLine", {A(L"&&CLEAR_TEXT&&")});
      EXPECT_EQ(call(L"Name2IP", {A(L"localhost")}).text, L"127.0.0.1");
      const std::wstring plain = L"текст " + std::to_wstring(round);
      const std::wstring secret = call(L"EncryptString", {A(plain), A(L"key")}).text;
      const std::wstring decrypted = call(L"DecryptString", {A(secret), A(L"key")}).text;
      const std::wstring crc = call(L"FileCRC32", {A(crcFile)}).text;
      EXPECT_EQ(decrypted, plain);
      EXPECT_EQ(crc, kCrc);
    }
    // Figures once the first second has warmed everything up, after a minute, and at the end.
    if (!printedStart && elapsed() >= 1) {
      hostBlocksAtStart = host.Memory().LiveBlocks();
      memoryAtStart = ProcessMemory();
      Print("start", elapsed(), memoryAtStart, hostBlocksAtStart);
      printedStart = true;
    }
    if (!printedMinute && elapsed() >= 60) {
      Print("60 s", elapsed(), ProcessMemory(), host.Memory().LiveBlocks());
      printedMinute = true;
    }
  }
  sender.Stop();
  writer.Stop();
  // What is still on its way arrives within a few seconds.
  for (int i = 0; i < 250 && seen.datagrams.size() < sender.Sent(); ++i) pump(20);
  pump(1000);
  const double tickedMs = std::chrono::duration<double, std::milli>(Clock::now() - timerStart).count();
  const size_t mainTicks = seen.mainTicks;
  const ProcessFigures memoryAtEnd = ProcessMemory();
  Print("end", elapsed(), memoryAtEnd, host.Memory().LiveBlocks());
  call(L"StopThread", {A(watcherOne)});
  call(L"StopThread", {A(watcherTwo)});

  std::printf("soak: %zu datagrams, %zu alerts, %zu files a folder, %zu main ticks in %.0f ms (%d ms pumped), "
              "%zu background ticks in %d rounds\n",
              sender.Sent(), alertsSent, writer.Made(), mainTicks, tickedMs, pumpedMs, seen.backTicks, rounds);
  EXPECT_EQ(connection.Refused(), 0u);
  EXPECT_EQ(seen.datagrams.size(), sender.Sent()) << "datagrams lost";
  EXPECT_EQ(seen.duplicateDatagrams, 0u);
  for (size_t n = 0; n < sender.Sent(); ++n) {
    if (seen.datagrams.count(L"soak " + std::to_wstring(n)) == 0) {
      ADD_FAILURE() << "datagram " << n << " never arrived";
      break;
    }
  }
  EXPECT_EQ(seen.alerts, alertsSent) << "alerts lost";
  // Every change of the tree, each kind: the first of each that is missing is enough.
  const struct {
    const char* event;
    const std::set<std::wstring>& paths;
    size_t files;
  } changes[] = {{"FILE_ADDED", seen.added, writer.Made()},
                 {"FILE_MODIFIED", seen.modified, writer.Grown()},
                 {"FILE_REMOVED", seen.removed, writer.Removed()}};
  for (const auto& change : changes) {
    EXPECT_GT(change.files, 0u) << change.event;
    for (size_t n = 0, missing = 0; n < change.files && missing == 0; ++n) {
      for (const std::wstring& folder : {first, second}) {
        const std::wstring path = TreeWriter::Name(folder, n);
        if (change.paths.count(path) == 0 && missing++ == 0)
          ADD_FAILURE() << "no " << change.event << " for " << host::Utf8(path);
      }
    }
  }
  // The main timer ticks at most once an interval, and at least once every two intervals that the host
  // pumps however loaded the machine; the background one at most once a round, for it is armed once a
  // round, and in most rounds.
  EXPECT_LE(static_cast<double>(mainTicks), tickedMs / 10 + 1) << "main ticks in " << tickedMs << " ms";
  EXPECT_GE(mainTicks, static_cast<size_t>(pumpedMs / 20)) << "main ticks in " << pumpedMs << " ms of pumping";
  EXPECT_LE(seen.backTicks, static_cast<size_t>(rounds));
  EXPECT_GE(seen.backTicks, static_cast<size_t>(rounds / 2));
  EXPECT_EQ(seen.other, 0u);
  EXPECT_EQ(host.Memory().LiveBlocks(), hostBlocksAtStart) << "host memory not balanced";
  EXPECT_EQ(host.Memory().BadFrees(), 0u);
  // What the process holds may grow past its start only by a little, however long it runs: the lines of
  // the panel and of the form are cleared every 50 rounds, nothing else accumulates.
  const size_t growth = memoryAtEnd.privateBytes > memoryAtStart.privateBytes
                            ? memoryAtEnd.privateBytes - memoryAtStart.privateBytes
                            : 0;
  EXPECT_LE(growth, AllowedGrowth(seconds)) << kPrivateName << " grew from " << memoryAtStart.privateBytes << " to "
                                   << memoryAtEnd.privateBytes << " bytes";
}

}  // namespace

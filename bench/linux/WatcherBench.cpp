// A burst of new files under a watched tree on Linux, made by several writing processes at once, beside
// inotifywait -m -r watching a tree of its own with the same events asked for, in the same run. Each
// round makes FILES empty files, split over WRITERS processes, each in a subdirectory of its own of a
// fresh tree on tmpfs; the writers start together once the watcher watches. Printed per round and as
// medians: when the last of the burst's events came (from the writers' start), how many of the files were
// reported (each once), how many changes were reported lost ("FILE_EVENT_UNKNOWN", or inotifywait's
// Q_OVERFLOW), and how long the writers took. The add-in is loaded by the emulated host and its events are
// counted as they reach the host (ExternalEvent), as a platform that keeps up would take them.
//
// WatcherBench [FILES [WRITERS [ROUNDS]]]: 100000 files, 8 writers, 5 rounds by default; the trees go in
// V8UZI_BENCH_DIR (default /dev/shm, a tmpfs).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/EmulatedHost.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// The events inotifywait is asked for: those the add-in's watcher asks the kernel for.
constexpr const char* kInotifywaitEvents = "modify,attrib,moved_from,moved_to,create,delete,delete_self";
constexpr auto kQuiet = std::chrono::seconds(3);  // no event for this long after the burst: it is over

struct Figures {
  double lastEvent = 0;  // seconds from the writers' start; 0 when no event of the burst came
  double writers = 0;    // seconds the writers took
  size_t reported = 0;   // files of the burst reported, each counted once
  size_t duplicates = 0;
  size_t lost = 0;  // lost-changes reports
};

// A fresh tree with a subdirectory per writer.
std::string MakeTree(const std::string& base, const char* label, int round, int writers) {
  const std::string root = base + "/" + label + "-" + std::to_string(round);
  mkdir(root.c_str(), 0755);
  for (int w = 0; w < writers; ++w) mkdir((root + "/w" + std::to_string(w)).c_str(), 0755);
  return root;
}

void RemoveTree(const std::string& root, int writers, int files) {
  for (int w = 0; w < writers; ++w) {
    const std::string sub = root + "/w" + std::to_string(w);
    for (int i = w; i < files; i += writers) unlink((sub + "/f" + std::to_string(i)).c_str());
    rmdir(sub.c_str());
  }
  rmdir(root.c_str());
}

// Writer w makes files w, w + writers, ... in its subdirectory, once a byte comes on `go`. The names are
// made before the fork, so that the child only makes system calls.
class Writers {
 public:
  Writers(const std::string& root, int writers, int files) {
    if (pipe(go_) != 0) return;
    for (int w = 0; w < writers; ++w) {
      std::vector<std::string> names;
      for (int i = w; i < files; i += writers)
        names.push_back(root + "/w" + std::to_string(w) + "/f" + std::to_string(i));
      const pid_t pid = fork();
      if (pid == 0) {
        close(go_[1]);
        char byte = 0;
        if (read(go_[0], &byte, 1) != 1) _exit(1);
        for (const std::string& name : names) {
          const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
          if (fd >= 0) close(fd);
        }
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
    close(go_[0]);
  }
  ~Writers() { Wait(); }
  Clock::time_point Go() {
    const Clock::time_point start = Clock::now();
    const std::string bytes(pids_.size(), 'g');
    if (write(go_[1], bytes.data(), bytes.size()) < 0) std::perror("writers");
    close(go_[1]);
    go_[1] = -1;
    return start;
  }
  void Wait() {
    if (go_[1] >= 0) close(go_[1]);
    go_[1] = -1;
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  int go_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

// What a counter of events saw, from any thread.
class Tally {
 public:
  explicit Tally(size_t files) : seen_(files, 0) {}
  // A file's number from its path, or -1 when the path is not one of the burst's.
  void File(long number, Clock::time_point at) {
    if (number < 0 || static_cast<size_t>(number) >= seen_.size()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (seen_[static_cast<size_t>(number)]++ == 0) {
      ++reported_;
      last_ = at;
    } else {
      ++duplicates_;
    }
    lastAny_ = at;
  }
  void Lost(Clock::time_point at) {
    std::lock_guard<std::mutex> guard(lock_);
    ++lost_;
    lastAny_ = at;
  }
  // Waits until every file was reported, or nothing came for kQuiet once the writers ended.
  void WaitForTheEnd(Clock::time_point writersDone) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard<std::mutex> guard(lock_);
      if (reported_ == seen_.size()) return;
      const Clock::time_point latest = std::max(lastAny_, writersDone);
      if (Clock::now() - latest > kQuiet) return;
    }
  }
  Figures Take(Clock::time_point start) {
    std::lock_guard<std::mutex> guard(lock_);
    Figures f;
    f.lastEvent = reported_ > 0 ? SecondsSince(start, last_) : 0;
    f.reported = reported_;
    f.duplicates = duplicates_;
    f.lost = lost_;
    return f;
  }

 private:
  std::mutex lock_;
  std::vector<unsigned char> seen_;
  size_t reported_ = 0, duplicates_ = 0, lost_ = 0;
  Clock::time_point last_{}, lastAny_{};
};

// The number after the last "/f" of a path below `root`, or -1.
template <typename Char>
long FileNumber(const std::basic_string<Char>& path, size_t rootSize) {
  if (path.size() <= rootSize) return -1;
  const size_t slash = path.rfind(Char('/'));
  if (slash == std::basic_string<Char>::npos || slash + 2 >= path.size() || path[slash + 1] != Char('f'))
    return -1;
  long n = 0;
  for (size_t i = slash + 2; i < path.size(); ++i) {
    if (path[i] < Char('0') || path[i] > Char('9')) return -1;
    n = n * 10 + static_cast<long>(path[i] - Char('0'));
  }
  return n;
}

Figures Ours(host::EmulatedHost& host, const std::string& base, int round, int files, int writers) {
  const std::string root = MakeTree(base, "ours", round, writers);
  const std::wstring under = host::FromUtf8(root + "/");
  Tally tally(static_cast<size_t>(files));
  host.HostConnection().onExternalEvent = [&](const host::Event& e) {
    const Clock::time_point at = Clock::now();
    if (e.name == L"FILE_EVENT_UNKNOWN") {
      tally.Lost(at);
    } else if (e.name == L"FILE_ADDED") {
      tally.File(FileNumber(e.data, under.size()), at);
    }
  };
  Writers burst(root, writers, files);
  const host::Result h = host.Call(L"SetThread1", {host::A(under), host::A(true), host::A(false),
                                                   host::A(false), host::A(false), host::A(L".*")});
  Figures f;
  if (h.integer == 0) {
    std::printf("watchers: the add-in's watcher did not start\n");
    return f;
  }
  const Clock::time_point start = burst.Go();
  burst.Wait();
  const Clock::time_point written = Clock::now();
  tally.WaitForTheEnd(written);
  host.Call(L"StopThread", {host::A(h.integer)});
  host.HostConnection().onExternalEvent = nullptr;
  f = tally.Take(start);
  f.writers = SecondsSince(start, written);
  RemoveTree(root, writers, files);
  return f;
}

// inotifywait writes its lines to a file on the same tmpfs, which never makes it wait; a thread here reads
// the file as it grows.
Figures Inotifywait(const std::string& base, int round, int files, int writers) {
  const std::string root = MakeTree(base, "inotifywait", round, writers);
  const std::string log = base + "/inotifywait-" + std::to_string(round) + ".out";
  Figures f;
  int err[2];
  const int output = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  const int tail = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (output < 0 || tail < 0 || pipe(err) != 0) return f;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> args = {"inotifywait",      "-m",       "-r",      "-e",
                                   kInotifywaitEvents, "--format", "%e %w%f", root};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Writers burst(root, writers, files);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "inotifywait", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output);
  close(err[1]);
  if (spawned != 0) {
    std::printf("watchers: inotifywait did not start (inotify-tools)\n");
    close(tail);
    close(err[0]);
    return f;
  }
  // It says so on its error output once its watches are in place.
  std::string said;
  char chunk[4096];
  while (said.find("Watches established.") == std::string::npos) {
    const ssize_t n = read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<size_t>(n));
  }
  Tally tally(static_cast<size_t>(files));
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    std::string pending;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(tail, buffer.data(), buffer.size());
      if (n < 0) return;
      if (n == 0) {
        if (ended.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const Clock::time_point at = Clock::now();
      pending.append(buffer.data(), static_cast<size_t>(n));
      size_t begin = 0;
      for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = pending.substr(begin, end - begin);
        if (line.compare(0, 7, "CREATE ") == 0) {
          tally.File(FileNumber(line.substr(7), root.size() + 1), at);
        } else if (line.compare(0, 10, "Q_OVERFLOW") == 0) {
          tally.Lost(at);
        }
      }
      pending.erase(0, begin);
    }
  });
  const Clock::time_point start = burst.Go();
  burst.Wait();
  const Clock::time_point written = Clock::now();
  tally.WaitForTheEnd(written);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ended.store(true);
  reader.join();
  close(tail);
  close(err[0]);
  unlink(log.c_str());
  f = tally.Take(start);
  f.writers = SecondsSince(start, written);
  RemoveTree(root, writers, files);
  return f;
}

void Print(const char* who, int round, const Figures& f, int files) {
  std::printf(
      "watchers %-12s round %d: last event %.3f s, reported %zu of %d (%zu twice), lost-changes reports "
      "%zu, writers done in %.3f s\n",
      who, round, f.lastEvent, f.reported, files, f.duplicates, f.lost, f.writers);
  std::fflush(stdout);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int writers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* dir = std::getenv("V8UZI_BENCH_DIR");
  std::string base = std::string(dir != nullptr ? dir : "/dev/shm") + "/v8uzi-watcher-bench-XXXXXX";
  if (mkdtemp(&base[0]) == nullptr) {
    std::perror("watchers: a directory for the trees");
    return 1;
  }
  std::printf(
      "watchers: %d new files from %d writing processes, %d rounds, in %s; the add-in through the host "
      "beside inotifywait -m -r -e %s, alternately\n",
      files, writers, rounds, base.c_str(), kInotifywaitEvents);
  host::EmulatedHost host;
  std::vector<double> ours, theirs;
  size_t oursShort = 0, theirsShort = 0, oursLost = 0, theirsLost = 0;
  for (int round = 1; round <= rounds; ++round) {
    const Figures a = Ours(host, base, round, files, writers);
    Print("add-in", round, a, files);
    const Figures b = Inotifywait(base, round, files, writers);
    Print("inotifywait", round, b, files);
    ours.push_back(a.lastEvent);
    theirs.push_back(b.lastEvent);
    oursShort += static_cast<size_t>(files) - a.reported;
    theirsShort += static_cast<size_t>(files) - b.reported;
    oursLost += a.lost;
    theirsLost += b.lost;
  }
  rmdir(base.c_str());
  const double mine = Median(ours), reference = Median(theirs);
  std::printf(
      "watchers median last event: add-in %.3f s, inotifywait %.3f s: %.2f x inotifywait's time; files not "
      "reported over all rounds: add-in %zu, inotifywait %zu; lost-changes reports: add-in %zu, "
      "inotifywait %zu\n",
      mine, reference, reference > 0 ? mine / reference : 0.0, oursShort, theirsShort, oursLost, theirsLost);
  return 0;
}

// Directory watchers on Linux: the watcher threads, on inotify.
#include "watchers/linux/Watchers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <locale.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "binding/NarrowText.h"
#include "watchers/WatcherHandlers.h"

namespace watchers {

namespace {

// A tree with very many directories may take this long to watch; the start does not wait longer.
constexpr auto kStartWait = std::chrono::seconds(10);
// Read-only states read at a time while the queue is empty, so that records that come meanwhile wait
// little.
constexpr size_t kStatesPerTurn = 256;

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// The directory behind the descriptor has been deleted (or can no longer be asked).
bool Deleted(int directory) {
  struct stat st {};
  return fstat(directory, &st) != 0 || st.st_nlink == 0;
}

int32_t NextId() {
  static int32_t last = 0;
  last = last == INT32_MAX ? 1 : last + 1;
  return last;
}

// Each watcher thread's reference on this library is the value of this key, whose destructor is dlclose
// itself: the C library calls it as the thread ends, after the thread has returned from our code, so
// that a last reference can go without any of our code running once it has.
std::mutex PinLock;
bool PinKeyMade = false;
pthread_key_t PinKey;

bool MakePinKey() {
  std::lock_guard<std::mutex> guard(PinLock);
  if (PinKeyMade) return true;
  // The key's destructor has dlclose's shape but for its result, which the C library does not read.
  const auto release = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));
  PinKeyMade = pthread_key_create(&PinKey, release) == 0;
  return PinKeyMade;
}

void DeletePinKey() {
  std::lock_guard<std::mutex> guard(PinLock);
  if (PinKeyMade) pthread_key_delete(PinKey);
  PinKeyMade = false;
}

// A new reference on the library that holds this code; none is needed (null) for code linked into the
// program itself, which is never unloaded.
bool PinLibrary(void*& library) {
  library = nullptr;
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&PinLibrary), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
          0 ||
      map == nullptr) {
    return false;
  }
  if (map->l_name == nullptr || map->l_name[0] == '\0') return true;  // the program
  library = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  return library != nullptr;
}

// Upper-casing by the characters' own classes, whatever locale the host has set for the process.
class Utf8Locale {
 public:
  Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~Utf8Locale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  wchar_t Upper(wchar_t c) const {
    return static_cast<wchar_t>(locale_ != static_cast<locale_t>(nullptr)
                                    ? towupper_l(static_cast<wint_t>(c), locale_)
                                    : towupper(static_cast<wint_t>(c)));
  }

 private:
  locale_t locale_;
};

// The room on our side, in changes, as the kernel's own queue is set.
size_t KernelQueueRecords() {
  size_t records = 16384;  // the kernel's default
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "re")) {
    size_t value = 0;
    if (std::fscanf(limit, "%zu", &value) == 1 && value > 0) records = value;
    std::fclose(limit);
  }
  return records;
}

}  // namespace

// Changes from the reading thread to the posting thread, in order, within their room.
class PostingQueue {
 public:
  explicit PostingQueue(size_t room) : room_(room) {}

  // Takes the changes, leaving `changes` empty.
  void Push(std::vector<PathChange>& changes) {
    if (changes.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    const bool wake = waiting_.empty();
    for (PathChange& change : changes) {
      if (waiting_.size() < room_) {
        waiting_.push_back(std::move(change));
      } else if (!full_) {
        waiting_.push_back(PathChange{0, std::string()});
        full_ = true;
      }
    }
    changes.clear();
    if (wake) ready_.notify_one();
  }
  // Nothing more comes; what waits is still posted unless `stop`.
  void Finish(bool stop) {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    stopped_ = stop;
    ready_.notify_one();
  }
  // The changes that wait, all at once; false when there will be none.
  bool Take(std::vector<PathChange>& out) {
    out.clear();
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [this] { return !waiting_.empty() || finished_; });
    if (stopped_ || waiting_.empty()) return false;
    out.swap(waiting_);
    full_ = false;
    return true;
  }

 private:
  const size_t room_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::vector<PathChange> waiting_;
  bool full_ = false;  // a lost-changes change ends what waits
  bool finished_ = false;
  bool stopped_ = false;
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UpperNarrow(const std::string& text) {
  // Extensions are mostly ASCII, whose upper case is its own; anything else goes through the characters.
  std::string upper = text;
  for (char& c : upper) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      static const Utf8Locale locale;
      std::wstring wide = FromNarrow(text);
      for (wchar_t& w : wide) w = locale.Upper(w);
      return ToNarrow(wide);
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::unique_ptr<WatchThread> WatchThread::Start(const WatchSettings& settings) {
  std::unique_ptr<WatchThread> watch(new WatchThread(settings));
  watch->stopEvent_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch->stopEvent_ || !MakePinKey() || !PinLibrary(watch->library_)) return nullptr;
  if (pthread_create(&watch->thread_, nullptr, &WatchThread::Main, watch.get()) != 0) {
    if (watch->library_ != nullptr) dlclose(watch->library_);
    return nullptr;
  }
  watch->joinable_ = true;
  watch->id_ = NextId();
  std::unique_lock<std::mutex> guard(watch->lock_);
  watch->started_.wait_for(guard, kStartWait, [&] { return watch->watching_; });
  return watch;
}

WatchThread::~WatchThread() { Stop(); }

void WatchThread::Stop() {
  if (!joinable_) return;
  joinable_ = false;
  stopping_.store(true);
  const uint64_t one = 1;
  static_cast<void>(write(stopEvent_.Get(), &one, sizeof one));
  if (pthread_equal(thread_, pthread_self())) {
    // The library ends from this thread's own end, which dropped its last reference: the thread has
    // left our code and only the C library's exit is left of it.
    pthread_detach(thread_);
    return;
  }
  pthread_join(thread_, nullptr);
}

void WatchThread::SetWatching() {
  std::lock_guard<std::mutex> guard(lock_);
  watching_ = true;
  started_.notify_all();
}

void* WatchThread::Main(void* self) {
  auto* watch = static_cast<WatchThread*>(self);
  // Should the key refuse the reference, the library stays loaded for good, which is safe.
  if (watch->library_ != nullptr) pthread_setspecific(PinKey, watch->library_);
  try {
    watch->WatchDirectoryChanges();
  } catch (...) {
    // Out of memory for a path or an event: the watcher ends, as after a failed read.
  }
  watch->SetWatching();
  return nullptr;
}

void WatchThread::WatchDirectoryChanges() {
  // The directory is opened as on Windows; its watches and listings go through this descriptor.
  FileDescriptor directory(open(settings_.Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileDescriptor notify(directory ? inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1);
  std::optional<InotifyAccess> access;
  std::optional<WatchTree> tree;
  std::vector<PathChange> changes;
  if (notify) {
    access.emplace(notify.Get(), directory.Get(), settings_.Directory);
    tree.emplace(*access);
  }
  if (!tree || !tree->Start(changes)) {
    SetWatching();  // the start stops waiting before anything reaches the host
    if (!stopping_.load()) settings_.Sink(settings_.SinkContext, L"THREAD_ERROR", "INVALID_DIR_HANDLE");
    return;
  }
  SetWatching();
  PostingQueue posting(settings_.Room == kKernelQueue ? KernelQueueRecords() : settings_.Room);
  posting.Push(changes);
  std::thread poster([this, &posting] { PostChanges(posting); });
  bool ended = false;  // the watched directory went
  try {
    ended = ReadChanges(directory.Get(), notify.Get(), *tree, posting);
  } catch (...) {
    // Out of memory for a path: the watcher ends, as after a failed read.
  }
  posting.Finish(stopping_.load());
  poster.join();
  // The script is told after every change before it.
  if (ended && !stopping_.load())
    settings_.Sink(settings_.SinkContext, L"THREAD_ERROR", "INVALID_DIR_HANDLE");
}

void WatchThread::PostChanges(PostingQueue& posting) {
  std::vector<PathChange> changes;
  try {
    while (posting.Take(changes)) {
      for (const PathChange& change : changes) {
        if (stopping_.load()) return;
        Post(change);
      }
    }
  } catch (...) {
    // Out of memory for an event: the rest is not posted; the reading goes on until the watcher stops.
  }
}

// Reads and takes the kernel's records until the watcher stops, the read fails or the watched directory
// goes (true).
bool WatchThread::ReadChanges(int directory, int notify, WatchTree& tree, PostingQueue& posting) {
  std::vector<PathChange> changes;
  std::vector<unsigned char> buffer(kReadBufferSize);
  pollfd waits[2] = {{notify, POLLIN, 0}, {stopEvent_.Get(), POLLIN, 0}};
  Clock::time_point moveDeadline{};
  while (!stopping_.load()) {
    int timeout = kDeletionCheckMs;
    if (tree.HasPendingMove()) timeout = MillisecondsUntil(moveDeadline);
    if (tree.HasIdleWork()) timeout = 0;
    const int ready = poll(waits, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (stopping_.load() || (waits[1].revents & POLLIN) != 0) return false;  // the stop comes first
    changes.clear();
    if (ready == 0) {
      if (tree.Rescanning()) {
        tree.RescanStep();
      } else if (tree.HasIdleWork()) {
        tree.ReadStates(kStatesPerTurn);
      } else if (!tree.HasPendingMove() && Deleted(directory)) {
        return true;
      }
      // The name was moved out of the tree.
      if (tree.HasPendingMove() && Clock::now() >= moveDeadline) tree.FlushPendingMove(changes);
    } else {
      if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
      for (;;) {
        const ssize_t bytes = read(notify, buffer.data(), buffer.size());
        if (bytes < 0 && errno == EINTR) continue;
        if (bytes < 0 && errno == EAGAIN) break;
        if (bytes <= 0) return false;  // a failed read ends the watcher, as on Windows
        for (const InotifyRecord& record : ReadInotifyRecords(buffer.data(), static_cast<size_t>(bytes)))
          tree.Take(record, changes);
        posting.Push(changes);
        changes.clear();
        if (tree.RootGone()) return true;
        if (stopping_.load()) return false;
        // A walk after lost records goes on between reads, however long they keep coming.
        if (tree.Rescanning()) tree.RescanStep();
      }
      tree.Drained();
      if (tree.HasPendingMove()) moveDeadline = Clock::now() + std::chrono::milliseconds(kMovePairWaitMs);
    }
    posting.Push(changes);
    if (tree.RootGone()) return true;
  }
  return false;
}

void WatchThread::Post(const PathChange& change) {
  const std::string path = settings_.Directory + change.name;
  ReportChange(settings_, change.action,
               MaskLetsPathThrough(settings_.Mask, path, kLinuxPathDelimiters, &UpperNarrow), path);
}

namespace {
// Made by the first use and ended only by StopAllWatchers, never by the C++ run-time's exit sequence,
// which may come before the library's own end: a static array would be gone, its threads still running,
// when StopAllWatchers came to stop them.
WatcherSlot* Slots = nullptr;
}  // namespace

WatcherSlot& Slot(int index) {
  if (Slots == nullptr) Slots = new WatcherSlot[2];
  return Slots[index == 0 ? 0 : 1];
}

void StopAllWatchers() {
  delete[] std::exchange(Slots, nullptr);  // each watcher stops and is joined as its slot goes
  DeletePinKey();  // the library ends: no thread holds a reference through it any more
}

std::unique_ptr<RunningWatcher> StartWatchThread(const WatchSettings& settings) {
  return WatchThread::Start(settings);
}

uint32_t ShippedRoom() { return kShippedRoom; }

}  // namespace watchers

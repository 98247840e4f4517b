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
#include <cwctype>
#include <optional>
#include <utility>
#include <vector>

#include "binding/NarrowText.h"
#include "watchers/WatcherHandlers.h"

namespace watchers {

namespace {

// A tree with very many directories may take this long to watch; the start does not wait longer.
constexpr auto kStartWait = std::chrono::seconds(10);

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

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UpperNarrow(const std::string& text) {
  static const Utf8Locale locale;
  std::wstring wide = FromNarrow(text);
  for (wchar_t& c : wide) c = locale.Upper(c);
  return ToNarrow(wide);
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
  for (const PathChange& change : changes) Post(change);

  std::vector<unsigned char> buffer(kReadBufferSize);
  pollfd waits[2] = {{notify.Get(), POLLIN, 0}, {stopEvent_.Get(), POLLIN, 0}};
  while (!stopping_.load()) {
    const int ready = poll(waits, 2, tree->HasPendingMove() ? kMovePairWaitMs : kDeletionCheckMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_.load() || (waits[1].revents & POLLIN) != 0) return;  // the stop comes first
    changes.clear();
    if (ready == 0) {
      if (Deleted(directory.Get())) return;  // the change read fails on Windows then: the watcher ends
      tree->FlushPendingMove(changes);       // the name was moved out of the tree
    } else {
      if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      for (;;) {
        const ssize_t bytes = read(notify.Get(), buffer.data(), buffer.size());
        if (bytes < 0 && errno == EINTR) continue;
        if (bytes < 0 && errno == EAGAIN) break;
        if (bytes <= 0) return;  // a failed read ends the watcher, as on Windows
        std::vector<InotifyRecord> records = ReadInotifyRecords(buffer.data(), static_cast<size_t>(bytes));
        if (settings_.Room != kKernelQueue) KeepWhatAQueueHolds(records, settings_.Room);
        for (const InotifyRecord& record : records) tree->Take(record, changes);
        for (const PathChange& change : changes) {
          if (stopping_.load()) return;
          Post(change);
        }
        changes.clear();
        if (tree->RootGone() || stopping_.load()) return;  // the watched directory was deleted
      }
      tree->Drained();
    }
    for (const PathChange& change : changes) {
      if (stopping_.load()) return;
      Post(change);
    }
  }
}

void WatchThread::Post(const PathChange& change) {
  ReportChange(settings_, change.action, settings_.Directory + change.name, kLinuxPathDelimiters);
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

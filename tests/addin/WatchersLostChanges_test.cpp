// The watcher's read loop under load, on both systems: a burst that the shipped room for changes holds
// whole, and a room made too small on purpose, which shows what the script sees when the system reports
// lost changes. The watcher internals are compiled into this program so that the room can be chosen
// (the read buffer's bytes on Windows, the changes waiting for the host on Linux); events go to a
// collector instead of the host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/NarrowText.h"
#include "tests/support/TestSupport.h"

#if defined(_WIN32)
#include "watchers/win/Watchers.h"
#else
#include <locale.h>
#include <sys/stat.h>

#include <cwctype>

#include "watchers/linux/Watchers.h"
#endif

// The handlers compiled in above post through this; here nothing is connected.
void PostHostEvent(const wchar_t*, const wchar_t*, const std::string&) {}

namespace {

using EventKey = std::pair<std::wstring, std::string>;
using Clock = std::chrono::steady_clock;

// A room for changes between two reads too small for a burst (watchers::kShippedRoom is the add-in's).
#if defined(_WIN32)
constexpr uint32_t kTinyRoom = 64;  // bytes: a record with a short name, not one with a long name
// Windows keeps nothing of what does not fit: the read that follows has no record at all.
constexpr size_t kKeptOfTheBurst = 0;
#else
constexpr uint32_t kTinyRoom = 4;  // changes
// The watcher keeps what its room holds and then one lost-changes change, as the kernel fills its queue.
constexpr size_t kKeptOfTheBurst = kTinyRoom;
#endif

// Long enough that no record of it fits 64 bytes.
std::wstring BurstName(int i) {
  return L"a-name-long-enough-that-its-change-record-cannot-fit-" + std::to_wstring(i) + L".txt";
}

class Collector {
 public:
  static void Sink(void* self, const wchar_t* name, const std::string& data) {
    auto* c = static_cast<Collector*>(self);
    std::unique_lock<std::mutex> guard(c->lock_);
    c->events_.emplace_back(name, data);
    c->changed_.notify_all();
    // Holds the watcher's thread inside its first event until Release(): what changes meanwhile waits in
    // the system's room.
    if (c->holdFirst_ && c->events_.size() == 1) c->changed_.wait(guard, [c] { return !c->holdFirst_; });
  }
  void HoldTheFirstEvent() { holdFirst_ = true; }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    holdFirst_ = false;
    changed_.notify_all();
  }
  std::vector<EventKey> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  bool WaitFor(const EventKey& event) {
    return WaitUntil([&] {
      for (const EventKey& e : events_) {
        if (e == event) return true;
      }
      return false;
    });
  }
  bool WaitForCount(size_t count) {
    return WaitUntil([&] { return events_.size() >= count; });
  }
  // Until no event has come for a while: what the system still held has been reported or lost.
  void WaitForQuiet() {
    std::unique_lock<std::mutex> guard(lock_);
    for (int i = 0; i < 100; ++i) {
      const size_t seen = events_.size();
      if (!changed_.wait_for(guard, std::chrono::milliseconds(300), [&] { return events_.size() != seen; })) return;
    }
  }

 private:
  template <typename Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60), done);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<EventKey> events_;
  bool holdFirst_ = false;
};

class WatchersLostChanges : public ::testing::Test {
 protected:
  void TearDown() override {
    collector_.Release();
    if (slot_.running) slot_.running->Stop();
  }
  int32_t Start(uint32_t room, const watchers::ReportSwitches& switches = {true, true, true, true}) {
    return watchers::StartWatcher(slot_, directory_, switches, ".*", room, &Collector::Sink, &collector_);
  }
  std::string Narrow(const std::wstring& relative) const { return directory_ + ToNarrow(relative); }
  // Holds the watcher inside its event for the new file "g" while `burst` makes its changes, lets it go
  // on, waits for the loss and for "s", a file made after it, stops the watcher and gives every event.
  void LoseChanges(uint32_t room, const watchers::ReportSwitches& switches,
                   const std::function<void()>& burst, std::vector<EventKey>& events) {
    collector_.HoldTheFirstEvent();
    ASSERT_NE(Start(room, switches), 0);
    dir_.Write(L"g", "");
    ASSERT_TRUE(collector_.WaitForCount(1));  // the watcher's thread now waits inside the sink
    burst();
    collector_.Release();
    EXPECT_TRUE(collector_.WaitFor({L"FILE_EVENT_UNKNOWN", directory_}));
    collector_.WaitForQuiet();
    // A change that fits afterwards is reported normally: the watcher goes on after a loss.
    dir_.Write(L"s", "");
    EXPECT_TRUE(collector_.WaitFor({L"FILE_ADDED", directory_ + "s"}));
    slot_.running->Stop();
    events = collector_.Events();
  }

  testing_support::TempDir dir_;
  const std::string directory_ = ToNarrow(dir_.Path()) + static_cast<char>(testing_support::kPathSeparator);
  Collector collector_;
  watchers::WatcherSlot slot_;
};

TEST_F(WatchersLostChanges, ChangesBeyondTheRoomAreOneUnknownEventWithTheDirectoryAlone) {
  constexpr int kBurst = 20;
  std::vector<EventKey> events;
  ASSERT_NO_FATAL_FAILURE(LoseChanges(
      kTinyRoom, {true, true, true, true},
      [&] {
        for (int i = 0; i < kBurst; ++i) dir_.Write(BurstName(i), "");
      },
      events));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (EventKey{L"FILE_ADDED", directory_ + "g"}));
  size_t kept = 0, lost = 0, i = 1;
  // Wine reports the gate's write as well (a modification of an empty file), in the read that held it.
  while (i < events.size() && events[i].second == directory_ + "g") ++i;
  for (; i < events.size() && events[i].first == L"FILE_ADDED"; ++i) {
    EXPECT_EQ(events[i].second, Narrow(BurstName(static_cast<int>(kept)))) << "kept in order, from the first";
    ++kept;
  }
  // Wine may report the loss at each read that still finds its records too long. On Linux the records
  // the kernel still held when the room came free again may follow a loss, later ones in order, where
  // the reading thread had no turn to let them go while the room was full; they may fill it once more.
  int next = static_cast<int>(kept) + 1;
  for (; i < events.size() && events[i].second != directory_ + "s"; ++i) {
    if (events[i] == EventKey{L"FILE_EVENT_UNKNOWN", directory_}) {
      ++lost;
      continue;
    }
    bool found = false;
    for (int n = next; n < kBurst && !found; ++n) {
      if (events[i] == EventKey{L"FILE_ADDED", Narrow(BurstName(n))}) found = true, next = n + 1;
    }
    EXPECT_TRUE(found && lost > 0) << "only a record after a loss, in order: " << events[i].second;
  }
#if defined(_WIN32)
  EXPECT_EQ(kept, kKeptOfTheBurst);
#else
  // The posting thread may have taken records beside the held one before it was held: the room then
  // takes as many again.
  EXPECT_GE(kept, kKeptOfTheBurst);
  EXPECT_LT(kept, static_cast<size_t>(kBurst)) << "nothing lost";
#endif
  EXPECT_GE(lost, 1u);
  for (; i < events.size(); ++i) {
    EXPECT_EQ(events[i].second, directory_ + "s") << "nothing but the change made after the loss";
  }
}

#if !defined(_WIN32)
// The shipped room, as many changes as the kernel's own queue holds, full while the watcher's events are
// held: what overflows it is lost and reported as above.
TEST_F(WatchersLostChanges, TheShippedRoomFullIsOneUnknownEventToo) {
  FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r");
  ASSERT_NE(limit, nullptr);
  size_t queued = 0;
  ASSERT_EQ(std::fscanf(limit, "%zu", &queued), 1);
  std::fclose(limit);
  if (queued > 200000) GTEST_SKIP() << "a queue of " << queued << " records takes too many files to fill";
  std::vector<EventKey> events;
  ASSERT_NO_FATAL_FAILURE(LoseChanges(
      watchers::kShippedRoom, {true, false, false, false},
      [&] {
        for (size_t i = 0; i < queued + 100; ++i) dir_.Write(L"o" + std::to_wstring(i), "");
      },
      events));
  ASSERT_GE(events.size(), queued + 3);
  size_t kept = 0, i = 1;
  for (; i < events.size() && events[i].first == L"FILE_ADDED" && events[i].second != directory_ + "s"; ++i) {
    EXPECT_EQ(events[i].second, directory_ + "o" + std::to_string(kept));
    ++kept;
  }
  EXPECT_EQ(kept, queued) << "the queue's records, in order";
  ASSERT_LT(i + 1, events.size());
  EXPECT_EQ(events[i], (EventKey{L"FILE_EVENT_UNKNOWN", directory_}));
  // The records the kernel still held when the room came free again may follow, later ones in order,
  // where the reading thread had no turn to let them go while the room was full.
  size_t next = kept + 1;
  for (++i; i < events.size() && events[i].second != directory_ + "s"; ++i) {
    const std::string name = events[i].second.substr(directory_.size());
    ASSERT_EQ(events[i].first, L"FILE_ADDED") << name;
    ASSERT_EQ(name[0], 'o') << name;
    const size_t number = std::stoul(name.substr(1));
    EXPECT_GE(number, next) << "a record before the loss, or out of order";
    next = number + 1;
  }
  ASSERT_LT(i, events.size());
  EXPECT_EQ(events[i], (EventKey{L"FILE_ADDED", directory_ + "s"}));
  EXPECT_EQ(i + 1, events.size());
}
#endif

#if !defined(_WIN32)
// Names' extensions are upper-cased by the characters' own classes, whatever locale the host has set: the
// same bytes as a conversion of every name to wide characters and back gives, for ASCII, for other
// characters and for bytes that are no UTF-8 at all.
TEST(WatcherUpperCase, EveryExtensionComesOutAsTheCharactersUpperCaseGivesIt) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  auto reference = [utf8](const std::string& text) {
    std::wstring wide = FromNarrow(text);
    for (wchar_t& c : wide) c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8));
    return ToNarrow(wide);
  };
  std::vector<std::string> cases = {"",       ".txt",         ".TXT",     ".Док",   ".straße",
                                    ".ǆ",     ".tXt\xd0\xb4", ".\xff",    ".a\xc3", ".\xe2\x82",
                                    ".ı.txt", ".日本",        ".\x7f\x80"};
  for (int c = 1; c < 0x80; ++c) cases.push_back(std::string(".") + static_cast<char>(c) + "z");
  for (const std::string& text : cases) EXPECT_EQ(watchers::UpperNarrow(text), reference(text)) << text;
  freelocale(utf8);
}
#endif

// A burst of 10,000 new files in 10 directories, made as fast as this thread can, with the room that
// the add-in uses: every change comes exactly once and nothing is lost.
TEST_F(WatchersLostChanges, ABurstOfTenThousandChangesLosesNothingWithTheShippedRoom) {
  constexpr int kDirectories = 10;
  constexpr int kFiles = 10000;
  ASSERT_NE(Start(watchers::kShippedRoom, {true, false, false, false}), 0);
  // Made once the watcher runs and reported before the burst: Wine watches a subdirectory only once it
  // has reported it.
  std::vector<std::wstring> subdirectories;
  std::map<std::string, int> expected;
  for (int d = 0; d < kDirectories; ++d) {
    subdirectories.push_back(L"sub" + std::to_wstring(d));
    const std::wstring path = dir_.File(subdirectories.back());
#if defined(_WIN32)
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
#else
    ASSERT_EQ(mkdir(ToNarrow(path).c_str(), 0777), 0);
#endif
    expected[ToNarrow(path)] = 0;
  }
  ASSERT_TRUE(collector_.WaitForCount(kDirectories));
  const auto begin = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::wstring relative =
        subdirectories[i % kDirectories] + testing_support::kPathSeparator + L"f" + std::to_wstring(i);
    dir_.Write(relative, "");
    expected[Narrow(relative)] = 0;
  }
  const auto made = Clock::now();
  ASSERT_TRUE(collector_.WaitForCount(kDirectories + kFiles)) << collector_.Events().size() << " events";
  const auto reported = Clock::now();
  slot_.running->Stop();

  size_t unknown = 0, other = 0;
  for (const EventKey& e : collector_.Events()) {
    auto it = expected.find(e.second);
    if (e.first == L"FILE_ADDED" && it != expected.end()) {
      ++it->second;
    } else if (e.first == L"FILE_EVENT_UNKNOWN") {
      ++unknown;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(unknown, 0u) << "no change was lost";
  EXPECT_EQ(other, 0u);
  size_t once = 0;
  for (const auto& [path, count] : expected) once += count == 1 ? 1 : 0;
  EXPECT_EQ(once, expected.size()) << "every new name reported exactly once";
  using Ms = std::chrono::duration<double, std::milli>;
  std::printf("burst of %d new files: made in %.0f ms, all reported %.0f ms after the start, %zu lost\n",
              kFiles, Ms(made - begin).count(), Ms(reported - begin).count(), unknown);
}

}  // namespace

// The watcher's read loop with a read buffer too small for the changes: what the script sees when the
// system reports that changes were lost. The watcher internals are compiled into this program so that
// the buffer size can be chosen; events go to a collector instead of the host.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/AnsiText.h"
#include "component/Watchers.h"
#include "tests/support/TestSupport.h"

// The handlers compiled in above post through this; here nothing is connected.
void PostHostEvent(const wchar_t*, const wchar_t*, const std::string&) {}

namespace {

using EventKey = std::pair<std::wstring, std::string>;

class Collector {
 public:
  static void Sink(void* self, const wchar_t* name, const std::string& data) {
    auto* c = static_cast<Collector*>(self);
    std::lock_guard<std::mutex> guard(c->lock_);
    c->events_.emplace_back(name, data);
  }
  std::vector<EventKey> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  bool WaitFor(const EventKey& event) {
    for (int i = 0; i < 1500; ++i) {
      for (const EventKey& e : Events()) {
        if (e == event) return true;
      }
      Sleep(10);
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<EventKey> events_;
};

TEST(WatchersLostChanges, AChangeThatDoesNotFitIsOneUnknownEventWithTheDirectoryAlone) {
  testing_support::TempDir dir;
  const std::string directory = ToAnsi(dir.Path() + L"\\");
  Collector collector;
  watchers::WatcherSlot slot;
  // 64 bytes hold a record with a short name, not one with this long name.
  const std::wstring longName = L"a-name-long-enough-that-its-change-record-cannot-fit.txt";
  ASSERT_GT(watchers::kRecordHeaderSize + 2 * longName.size(), 64u);
  ASSERT_NE(watchers::StartWatcher(slot, directory, {true, true, true, true}, ".*", 64, &Collector::Sink,
                                   &collector),
            0);
  dir.Write(longName, "");
  EXPECT_TRUE(collector.WaitFor({L"FILE_EVENT_UNKNOWN", directory}));
  // A change that fits afterwards is reported normally: the watcher goes on after a loss.
  dir.Write(L"s", "");
  EXPECT_TRUE(collector.WaitFor({L"FILE_ADDED", directory + "s"}));
  slot.running->Stop();

  const std::vector<EventKey> events = collector.Events();
  size_t lost = 0;
  for (const EventKey& e : events) {
    if (e.second == directory + "s") break;
    EXPECT_EQ(e, (EventKey{L"FILE_EVENT_UNKNOWN", directory}));
    ++lost;
  }
  EXPECT_GE(lost, 1u);
}

}  // namespace

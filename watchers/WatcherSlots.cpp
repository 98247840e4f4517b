// Directory watchers on both systems: SetThread1, SetThread2, StopThread and the slots they use.
#include "watchers/WatcherSlots.h"

#include <utility>

#include "services/HostEvents.h"
#include "watchers/WatcherHandlers.h"

namespace watchers {

namespace {

void PostToHost(void*, const wchar_t* eventName, const std::string& ansiData) {
  PostHostEvent(kWatcherEventSource, eventName, ansiData);
}

}  // namespace

void ReportChange(const WatchSettings& settings, uint32_t action, bool maskLetsThrough,
                  const std::string& path) {
  const ChangeEvent event = EventForChange(action, maskLetsThrough, settings.Switches);
  if (event != ChangeEvent::None) settings.Sink(settings.SinkContext, ChangeEventName(event), path);
}

int32_t StartWatcher(WatcherSlot& slot, const std::string& directory, const ReportSwitches& switches,
                     const std::string& mask, uint32_t room, EventSink sink, void* sinkContext) {
  if (!IsDirectory(directory)) return 0;
  // The old watcher ends first; it goes only after the new thread exists, so that a new Windows thread
  // handle can never equal the old one.
  std::unique_ptr<RunningWatcher> old = std::move(slot.running);
  if (old) old->Stop();
  slot.Thread = 0;

  slot.Directory = directory;
  slot.ReportAdded = switches.added;
  slot.ReportRemoved = switches.removed;
  slot.ReportModified = switches.modified;
  slot.ReportRenamed = switches.renamed;
  slot.Mask = UpperNarrow(mask);  // once: each name's extension is upper-cased alike on the watcher's thread

  WatchSettings settings;
  settings.Directory = slot.Directory;
  settings.Switches = {slot.ReportAdded, slot.ReportRemoved, slot.ReportModified, slot.ReportRenamed};
  settings.Mask = slot.Mask;
  settings.Room = room;
  settings.Sink = sink;
  settings.SinkContext = sinkContext;
  slot.running = StartWatchThread(settings);
  if (!slot.running) return 0;
  slot.Thread = slot.running->Id();
  return slot.Thread;
}

bool StopWatcher(int32_t thread) {
  if (thread == 0) return false;
  for (int i = 0; i < 2; ++i) {
    WatcherSlot& slot = Slot(i);
    if (slot.Thread == 0 || slot.Thread != thread) continue;
    if (slot.running) slot.running->Stop();
    slot.running.reset();
    slot.Thread = 0;
    return true;
  }
  return false;
}

}  // namespace watchers

namespace handlers {

namespace {

void SetThread(int index, MethodCall& call) {
  const watchers::ReportSwitches switches{call.Boolean(2), call.Boolean(3), call.Boolean(4), call.Boolean(5)};
  call.ReturnInteger(watchers::StartWatcher(watchers::Slot(index), call.Narrow(1), switches, call.Narrow(6),
                                            watchers::ShippedRoom(), &watchers::PostToHost, nullptr));
}

}  // namespace

void SetThread1(MethodCall& call) { SetThread(0, call); }
void SetThread2(MethodCall& call) { SetThread(1, call); }
void StopThread(MethodCall& call) { call.ReturnBool(watchers::StopWatcher(call.Integer(1))); }

}  // namespace handlers

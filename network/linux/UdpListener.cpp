// UDP messaging on Linux: the threads that read the listeners' sockets and post their events, and the
// start-up's thread.
#include "network/linux/UdpListener.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "network/NetworkHandlers.h"
#include "network/linux/LibraryHold.h"
#include "network/portable/UdpMessages.h"
#include "services/HostEvents.h"

namespace {

// Sockets with data that one wait reports.
constexpr int kReadyAtOnce = 64;
// Turns in a row for a socket that was alone in its wait while it has a full turn waiting.
constexpr int kLoneSocketTurns = 16;
// The reads hand their events over at the end of a wait's turns when the posting thread has taken those
// before, before a wait that may sleep, and once they hold this much.
constexpr size_t kHandOverBytes = 256 * 1024;
// While datagrams are arriving, how long the reading thread looks for more before its wait may sleep: a
// thread woken for each few datagrams spends its time waking, and a sleeping processor of a virtual
// machine may be slow to get back, while the sockets' buffers fill.
constexpr auto kReadSpin = std::chrono::microseconds(100);
// Posted batches kept for the reads to fill again; more, or larger ones, would hold memory for a burst
// that is over.
constexpr size_t kSpareBatches = 8;
constexpr size_t kSpareBatchBytesAtMost = 1536 * 1024;  // a block of reads and a full batch's copies
// Datagrams of this size or more on average go to the posting thread in their block of reads.
constexpr size_t kTakeBlockFromBytes = 1024;

// True once `flag` is set, false when the time ran out first.
bool SpinUntil(const std::atomic<bool>& flag, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  while (!flag) {
#if defined(__i386__) || defined(__x86_64__)
    // A hint that this is a wait: the processor spends less on it, and on a core it shares.
    __builtin_ia32_pause();
#endif
    if (std::chrono::steady_clock::now() >= until) return flag;
  }
  return true;
}

}  // namespace

// ---- UdpListener ----

UdpListener::ReadArea::ReadArea() : slots(udp::kReadsPerTurn), messages(udp::kReadsPerTurn) {
  datagrams.reserve(udp::kReadsPerTurn);  // a turn's datagrams never allocate
  ReadInto(std::make_unique<char[]>(kBlockSize));
}

bool UdpListener::ReadArea::HasBlock() {
  if (!block) {
    std::unique_ptr<char[]> next(new (std::nothrow) char[kBlockSize]);
    if (next) ReadInto(std::move(next));
  }
  return block != nullptr;
}

void UdpListener::ReadArea::ReadInto(std::unique_ptr<char[]> next) {
  block = std::move(next);
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].iov_base = block.get() + i * udp::kReadBufferSize;
    slots[i].iov_len = udp::kReadBufferSize;
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &slots[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
}

int UdpListener::ReadWaiting(ReadArea& area) {
  // One call reads the turn. A report of an earlier send, or a signal, comes instead of the datagrams: the
  // next call reads them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int n = recvmmsg(socket_.Get(), area.messages.data(), static_cast<unsigned>(area.messages.size()),
                           MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;
      return 0;  // nothing more waiting, or a failure the next turn meets again
    }
    for (int i = 0; i < n; ++i) {
      const mmsghdr& message = area.messages[static_cast<size_t>(i)];
      if (message.msg_hdr.msg_flags & MSG_TRUNC) continue;  // longer than the read size: lost
      OnDatagram(area, static_cast<const char*>(area.slots[static_cast<size_t>(i)].iov_base),
                 message.msg_len);
    }
    return n;
  }
  return 0;
}

void UdpListener::OnDatagram(ReadArea& area, const char* data, size_t size) {
  const auto begin = static_cast<uint32_t>(data - area.block.get());
  area.datagrams.emplace_back(begin, begin + static_cast<uint32_t>(size));
  area.datagramBytes += size;
}

// ---- UdpReceiver ----

namespace {
std::atomic<UdpReceiver*> Made{nullptr};
}  // namespace

UdpReceiver& UdpReceiver::Instance() {
  // Never destroyed: its threads outlive static destructors, which may run before the library's end.
  static UdpReceiver* const receiver = [] {
    auto* made = new UdpReceiver();
    Made.store(made);
    return made;
  }();
  return *receiver;
}

UdpReceiver* UdpReceiver::Existing() { return Made.load(); }

bool UdpReceiver::StartThreads() {
  if (stopping_) return false;
  if (reader_.joinable() && poster_.joinable()) return true;
  if (!epoll_) epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return false;
  if (!stopEvent_) {
    stopEvent_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.ptr = nullptr;  // no holder: the stop
    if (!stopEvent_ || epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, stopEvent_.Get(), &watch) != 0) {
      stopEvent_.Reset();
      return false;
    }
  }
  // From here on the threads run code of the library until the process ends.
  if (!libhold::Pin()) return false;
  try {
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      spare_.reserve(kSpareBatches);  // giving a batch back never allocates
    }
    if (!poster_.joinable()) {
      poster_ = std::thread([this] {
        try {
          PostLoop();
        } catch (...) {
          // An error escaping a thread would end the host's process; the events still queued are lost.
        }
      });
    }
    if (!reader_.joinable()) {
      reader_ = std::thread([this] {
        try {
          ReadLoop();
        } catch (...) {
          // No memory for the reading buffers: the listeners receive nothing, the host goes on.
        }
      });
    }
  } catch (...) {
    return false;  // no thread could be made; a later listener tries again
  }
  return true;
}

bool UdpReceiver::Add(UdpListener* form) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!StartThreads()) return false;
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.ptr = form;
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, form->socket_.Get(), &watch) != 0) return false;
  try {
    forms_.insert(form);
  } catch (...) {
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, form->socket_.Get(), nullptr);
    return false;
  }
  return true;
}

void UdpReceiver::Remove(UdpListener* form) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (forms_.erase(form) == 0) return;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, form->socket_.Get(), nullptr);
}

void UdpReceiver::QueueEvents(udp::EventBatch& events) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> hold(queueLock_);
    if (queuedBytes_ >= udp::kQueueLimitBytes) {
      // Full: the datagrams wait in the sockets' buffers meanwhile.
      readerWaits_ = true;
      roomSignal_.wait(hold, [this] { return queuedBytes_ < udp::kQueueLimitBytes || stopping_; });
    }
    if (stopping_) return;
    readerWaits_ = false;
    const size_t held = events.HeldBytes();
    queued_.push_back(std::move(events));
    queuedBytes_ += held;
    anyQueued_ = true;
    wake = posterWaits_;
    posterWaits_ = false;
    if (spare_.empty()) {
      events = udp::EventBatch();
    } else {
      // The batch posted last: the fewer blocks the reads and the posts take turns on, the more of them
      // stays in the processors' caches.
      events = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (wake) queuedSignal_.notify_one();
}

void UdpReceiver::HandOver(udp::EventBatch& events) {
  try {
    QueueEvents(events);
  } catch (...) {
    events.Clear();  // no memory to queue them: these datagrams are lost, the listener goes on
  }
}

void UdpReceiver::TakeTurn(UdpListener::ReadArea& area) {
  if (area.datagrams.empty()) return;
  // Copying a large datagram costs more than the room its slot holds idle, while the posting thread
  // takes each batch at once; when it falls behind, copies keep more of a burst within the queue's cap.
  const bool large = area.datagramBytes >= area.datagrams.size() * kTakeBlockFromBytes;
  try {
    if (large && !anyQueued_) {
      if (!area.events.Empty()) HandOver(area.events);
      area.events.Adopt(area.block, UdpListener::ReadArea::kBlockSize, area.datagrams);
      // The block the batch held before (a posted batch's, given back); without one, the next read makes
      // one.
      if (area.block) area.ReadInto(std::move(area.block));
      HandOver(area.events);
    } else {
      for (const udp::EventBatch::Span& datagram : area.datagrams) {
        area.events.Add(
            udp::DatagramEventView(area.block.get() + datagram.first, datagram.second - datagram.first));
      }
    }
  } catch (...) {
    // A datagram that cannot be queued is lost; the listener goes on.
  }
  area.datagrams.clear();
  area.datagramBytes = 0;
}

void UdpReceiver::ReadLoop() {
  UdpListener::ReadArea area;
  epoll_event ready[kReadyAtOnce];
  bool arriving = false;  // whether the last wait found datagrams
  while (!stopping_) {
    // Level-triggered: nothing that arrives is missed, so the wait needs no end but the stop's.
    int n = 0;
    if (arriving) {
      const auto until = std::chrono::steady_clock::now() + kReadSpin;
      while ((n = epoll_wait(epoll_.Get(), ready, kReadyAtOnce, 0)) == 0 && !stopping_ &&
             std::chrono::steady_clock::now() < until) {
      }
    }
    if (n == 0) {
      if (!area.events.Empty()) HandOver(area.events);  // all that was read is posted before a sleep
      n = epoll_wait(epoll_.Get(), ready, kReadyAtOnce, -1);
    }
    arriving = n > 0;
    if (n < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not expected; no spinning on it
      continue;
    }
    // A socket with data left after its turn is reported again by the next wait: each gets its turn. One
    // alone in its wait keeps the thread for a few more full turns, which the wait would only repeat.
    for (int i = 0; i < n && !stopping_; ++i) {
      UdpListener* form = static_cast<UdpListener*>(ready[i].data.ptr);
      const int turns = n == 1 ? kLoneSocketTurns : 1;
      for (int turn = 0; turn < turns; ++turn) {
        int read = 0;
        {
          const std::lock_guard<std::mutex> hold(lock_);
          if (forms_.count(form) == 0) break;  // the stop, or removed since the wait
          if (area.HasBlock()) read = form->ReadWaiting(area);
        }
        TakeTurn(area);
        const bool more = read == udp::kReadsPerTurn && turn + 1 < turns;
        // Counted by what they hold: a cleared batch may keep a block of reads, and holds no texts.
        if (!area.events.Empty() && area.events.HeldBytes() >= kHandOverBytes) HandOver(area.events);
        if (!more) break;
      }
    }
    // Handed over at once when the posting thread has taken all before them; while it has not, more are
    // read into the same batch, so that a fast stream of datagrams goes over in few large batches rather
    // than in many small ones, each with its lock and perhaps its allocation.
    if (!area.events.Empty() && !anyQueued_) HandOver(area.events);
  }
}

void UdpReceiver::PostLoop() {
  HostEventSeries events(kNetDllSource, L"UDP_READ");
  std::deque<udp::EventBatch> batches;
  while (!stopping_) {
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      batches.swap(queued_);
      anyQueued_ = false;
    }
    if (!batches.empty()) {
      for (udp::EventBatch& batch : batches) {
        for (size_t i = 0; i < batch.Count() && !stopping_; ++i) {
          try {
            events.Post(batch.Text(i));
          } catch (...) {
            // The listener goes on whatever posting one event did.
          }
        }
        // Counted until posted, so that what is read and not yet posted stays within the cap.
        bool room = false;
        {
          const std::lock_guard<std::mutex> hold(queueLock_);
          queuedBytes_ -= batch.HeldBytes();
          room = readerWaits_;
          if (spare_.size() < kSpareBatches && batch.HeldBytes() <= kSpareBatchBytesAtMost) {
            batch.Clear();
            spare_.push_back(std::move(batch));
          }
        }
        if (room) roomSignal_.notify_one();
      }
      batches.clear();
      continue;
    }
    // Empty: look again for a moment before sleeping. Waking this thread costs the reading thread a
    // system call, which a steady stream of datagrams would pay for each one.
    if (SpinUntil(anyQueued_, std::chrono::microseconds(udp::kPostSpinMicroseconds))) continue;
    std::unique_lock<std::mutex> hold(queueLock_);
    if (!queued_.empty()) continue;
    posterWaits_ = true;
    queuedSignal_.wait(hold, [this] { return !queued_.empty() || stopping_; });
  }
}

void UdpReceiver::Stop() {
  {
    const std::lock_guard<std::mutex> hold(queueLock_);
    stopping_ = true;
  }
  queuedSignal_.notify_all();
  roomSignal_.notify_all();
  const uint64_t one = 1;
  if (stopEvent_) static_cast<void>(write(stopEvent_.Get(), &one, sizeof one));
  for (std::thread* t : {&reader_, &poster_}) {
    if (!t->joinable()) continue;
    // A host may end the process from inside an event: that thread returns into a loop that has ended.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
  const std::lock_guard<std::mutex> hold(queueLock_);
  queued_.clear();
  queuedBytes_ = 0;
}

// ---- Start-up ----

namespace {

// The thread of one listener start-up. It holds a reference on the library, which the C library gives
// back once the thread has ended.
void StartUDPListener(const std::shared_ptr<UdpStartUp>& startUp) {
  int32_t port = 0;
  const bool recorded = SearchPort(startUp->startPort, port);
  const std::lock_guard<std::mutex> hold(startUp->lock);
  startUp->recorded = recorded;
  startUp->port = port;
  startUp->finished = true;
  startUp->signal.notify_all();
}

}  // namespace

void StopUDPThreads() {
  if (UdpReceiver* receiver = UdpReceiver::Existing()) receiver->Stop();
}

// ---- Methods ----

namespace handlers {

void UDPCreate(MethodCall& call) {
  auto startUp = std::make_shared<UdpStartUp>();
  startUp->startPort = call.Integer(1);
  UDPStartPort.store(startUp->startPort);
  void* library = libhold::Hold();
  if (library == nullptr) {
    call.ReturnInteger(0);
    return;
  }
  try {
    // The thread owns one share of the start-up, so a start-up that outlasts the wait still has it.
    std::thread([startUp, library] {
      // Given back after the thread's end; should that not be arranged, the library stays loaded.
      libhold::ReleaseAtThreadExit(library);
      StartUDPListener(startUp);
    }).detach();
  } catch (...) {
    libhold::Release(library);
    call.ReturnInteger(0);
    return;
  }
  // 0 when the start-up failed or has not finished in time: no port is known to be this call's.
  std::unique_lock<std::mutex> hold(startUp->lock);
  const bool finished = startUp->signal.wait_for(hold, std::chrono::milliseconds(udp::kStartUpWaitMs),
                                                 [&] { return startUp->finished; });
  call.ReturnInteger(finished && startUp->recorded ? startUp->port : 0);
}

// No remote start on Linux: the central base's batch file on its Windows share has no meaning here.
void StartBase(MethodCall&) {}

}  // namespace handlers

bool StartReceiving(UdpListener* listener) { return UdpReceiver::Instance().Add(listener); }
void StopReceiving(UdpListener* listener) { UdpReceiver::Instance().Remove(listener); }

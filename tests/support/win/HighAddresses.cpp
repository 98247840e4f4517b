#include "tests/support/win/HighAddresses.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace testing_support {

namespace {

#if defined(_WIN64)
constexpr uintptr_t kFourGB = uintptr_t{1} << 32;

bool Low(const void* p) { return reinterpret_cast<uintptr_t>(p) < kFourGB; }

// Every free range below 4 GB, reserved without access, from the first allocation unit on.
void ReserveLowRanges() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const uintptr_t grain = system.dwAllocationGranularity;
  MEMORY_BASIC_INFORMATION region{};
  for (uintptr_t at = grain; at < kFourGB;) {
    if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != sizeof region) break;
    const uintptr_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uintptr_t end = base + region.RegionSize;
    if (region.State == MEM_FREE) {
      const uintptr_t from = (base + grain - 1) / grain * grain;
      const uintptr_t to = std::min(end, kFourGB);
      if (from < to) VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (end <= at) break;
    at = end;
  }
}

// Takes blocks of each size until one comes from above 4 GB: what the heap holds below is then used up,
// from the large free blocks down to the smallest, whatever bins it keeps them in. A block from above is
// given back. No block of the heap's own is asked for meanwhile.
template <typename Allocate, typename Release>
void UseUpLowBlocks(Allocate allocate, Release release) {
  constexpr size_t kMostBytes = size_t{1} << 30;  // a heap that never leaves the first 4 GB stops here
  size_t taken = 0;
  const auto takeBelow = [&](size_t size) {
    for (;;) {
      void* block = allocate(size);
      if (block == nullptr) return false;
      if (!Low(block)) {
        release(block);
        return true;
      }
      taken += size;
      if (taken > kMostBytes) return false;
    }
  };
  for (size_t size = size_t{1} << 20; size > 2048; size /= 2) {
    if (!takeBelow(size)) return;
  }
  for (size_t size = 2048; size >= 16; size -= 16) {
    if (!takeBelow(size)) return;
  }
}

// Blocks given back below 4 GB after the first pass (those of objects made before it) are taken again
// before each test.
void UseUpLowHeaps() {
  UseUpLowBlocks([](size_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
  const HANDLE heap = GetProcessHeap();
  UseUpLowBlocks([heap](size_t size) { return HeapAlloc(heap, 0, size); },
                 [heap](void* block) { HeapFree(heap, 0, block); });
}

class TakeAgainBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { UseUpLowHeaps(); }
};
#endif

}  // namespace

void HighAddresses::SetUp() {
#if defined(_WIN64)
  ReserveLowRanges();
  UseUpLowHeaps();
  const HANDLE heap = GetProcessHeap();
  for (const size_t size : {size_t{24}, size_t{200}, size_t{1000}, size_t{70000}}) {
    void* block = std::malloc(size);
    EXPECT_FALSE(Low(block)) << "a block of " << size << " bytes at " << block;
    std::free(block);
    void* heapBlock = HeapAlloc(heap, 0, size);
    EXPECT_FALSE(Low(heapBlock)) << "a process heap block of " << size << " bytes at " << heapBlock;
    HeapFree(heap, 0, heapBlock);
  }
  auto* object = new int(1);
  EXPECT_FALSE(Low(object)) << "an object at " << object;
  delete object;
#endif
}

bool AllocateAbove4GB() {
  ::testing::AddGlobalTestEnvironment(new HighAddresses);
#if defined(_WIN64)
  ::testing::UnitTest::GetInstance()->listeners().Append(new TakeAgainBeforeEachTest);
#endif
  return true;
}

}  // namespace testing_support

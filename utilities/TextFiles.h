// Text files read whole, as bytes, for the text-file methods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

struct FileBytes {
  std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
  size_t size = 0;      // bytes read
  size_t capacity = 0;  // bytes allocated, at least size
  // Makes room for `capacity` bytes, keeping the contents; false when memory is short.
  bool Reserve(size_t wanted);
};

class OpenedFile;

// The largest file the text methods read, and the largest two files CompareTextFiles compares together:
// the most units a host text holds, at one unit a byte. Larger ones are answered at once, unread.
constexpr uint64_t kLargestTextFile = 2147483645;

// The whole of an opened file, with at least one byte of room after it, and an eighth of its size more
// when `roomToGrow` and memory allow; nothing when it is larger than kLargestTextFile, cannot be read,
// changed while it was read, or does not fit in memory.
std::optional<FileBytes> ReadFileBytes(OpenedFile& file, bool roomToGrow);

// Gives the system back the memory of the whole pages in [begin, begin + size), which the caller will
// not read again, while keeping the block they lie in. (utilities/linux/ReadMemory.cpp; nothing is given
// back on Windows.)
void GiveBackPages(char* begin, size_t size);

// Text files read whole, as bytes, for the text-file methods.
#pragma once

#include <cstddef>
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

// The whole file (ANSI name), read while others may only read, with at least one byte of room after it,
// and an eighth of its size more when `roomToGrow` and memory allow; nothing when it cannot be opened or
// read, or does not fit in memory.
std::optional<FileBytes> ReadFileBytes(const std::string& name, bool roomToGrow);

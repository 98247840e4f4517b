// What the reading of an opened file tells the same way on both systems, from the stamps each system takes.
#include "utilities/FileExistence.h"

bool OpenedFile::WholeAndUnchanged() const { return done_ == openedSize_ && Unchanged(); }

bool OpenedFile::Unchanged() const {
  if (!IsOpen()) return false;
  const std::optional<Stamp> now = StampNow();
  return now && *now == opened_;
}

std::optional<uint64_t> OpenedFile::Size() const {
  const std::optional<Stamp> now = StampNow();
  if (!now) return std::nullopt;
  return now->size;
}

// An owned Linux file descriptor (a directory, an inotify instance, an epoll instance, an eventfd),
// closed with close.
#pragma once

#include <unistd.h>

#include "binding/portable/Owned.h"

struct FileDescriptorTraits {
  using Handle = int;
  static Handle Empty() { return -1; }
  static bool IsEmpty(Handle fd) { return fd < 0; }
  static void Close(Handle fd) { close(fd); }
};
using FileDescriptor = Owned<FileDescriptorTraits>;

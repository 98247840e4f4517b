// The file system as the file methods meet it: the existence test that every one of them applies before
// it opens a file, and the file opened the way each method opens it. The one part of the file methods
// that differs between systems (FileExistence.cpp on Windows, linux/FileExistence.cpp on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The packed local last-write date and time of the first entry that a directory search for the name
// (ANSI, wildcards allowed) finds, when that entry is not a directory and its date lies in 1980 to 2107;
// nothing otherwise.
std::optional<uint32_t> ExistingFileDate(const std::string& name);

// What a method asks to do with a file, and what it lets others do with it meanwhile.
enum class FileOpening {
  kReadWhileOthersRead,       // reading; others may only read, so a writer keeps it from opening
  kReadWriteWhileOthersDoAll  // reading and writing; others may read and write
};

// A file opened for one of the methods (ANSI name, an existing file only), closed when it goes.
class OpenedFile {
 public:
  OpenedFile(const std::string& name, FileOpening opening);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool IsOpen() const { return file_ != kNoFile; }
  // Up to `room` bytes into `out` from where the last read stopped: how many were read, 0 at the end of
  // the file; nothing when the read fails.
  std::optional<size_t> Read(void* out, size_t room);
  // The size of the file now; nothing when the system cannot tell it.
  std::optional<uint64_t> Size() const;

 private:
  // The file's handle on Windows, its descriptor on Linux; both systems' "none" is -1.
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t file_ = kNoFile;
};

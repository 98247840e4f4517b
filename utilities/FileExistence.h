// The file system as the file methods meet it: the existence test that every one of them applies before
// it opens a file, and the file opened the way each method opens it. The one part of the file methods
// that differs between systems (win/FileExistence.cpp on Windows, linux/FileExistence.cpp on Linux).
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

// A file opened for one of the methods (ANSI name), closed when it goes. Only a file with contents of
// its own opens: a regular file whose reported size is what reading it yields. A directory, a device, a
// pipe, a file of a file system that the system makes up as it is read (Linux's proc, sys and the
// like) or a file of size 0 that yields data does not open: reading those would block, never end, or
// give something other than the contents a script means.
//
// The size (and, where the system keeps one, the change time) is recorded at the opening, and reading
// stops at that size. After reading, WholeAndUnchanged tells whether what was read is the file's whole
// contents: every byte up to that size read, and the size and change time still as recorded. A file
// that was cut short, grew or was rewritten meanwhile is then answered as one that could not be read.
class OpenedFile {
 public:
  OpenedFile(const std::string& name, FileOpening opening);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool IsOpen() const { return file_ != kNoFile; }
  // The size recorded at the opening: no read goes past it.
  uint64_t OpenedSize() const { return openedSize_; }
  // Up to `room` bytes into `out` from where the last read stopped, never past OpenedSize: how many were
  // read, 0 once OpenedSize bytes have been read (or at an end that came early); nothing when the read
  // fails.
  std::optional<size_t> Read(void* out, size_t room);
  // Up to `room` bytes from `offset`, never past OpenedSize, without moving where Read stands: how many
  // were read, 0 at or past OpenedSize (or at an end that came early); nothing when the read fails.
  // Several threads may read at once, each its own part.
  std::optional<size_t> ReadAt(uint64_t offset, void* out, size_t room) const;
  // Whether this system's reads of parts of one file run at once, so that reading a large file in parts
  // on threads of their own gains time (Linux); on Windows they queue up on the file.
  static bool ReadsPartsAtOnce();
  // True when OpenedSize bytes have been read and the file's size and change time are those recorded at
  // the opening; false otherwise, and when the system cannot tell them.
  bool WholeAndUnchanged() const;
  // True when the file's size and change time are those recorded at the opening (for a reader that has
  // made sure with ReadAt that it read every part).
  bool Unchanged() const;
  // The size of the file now; nothing when the system cannot tell it.
  std::optional<uint64_t> Size() const;

 private:
  // What tells a change: the size and the system's change and last-write times, in its own units.
  struct Stamp {
    uint64_t size = 0;
    int64_t changed = 0;
    int64_t changedFraction = 0;
    int64_t written = 0;
    int64_t writtenFraction = 0;
    bool operator==(const Stamp& o) const {
      return size == o.size && changed == o.changed && changedFraction == o.changedFraction &&
             written == o.written && writtenFraction == o.writtenFraction;
    }
  };
  std::optional<Stamp> StampNow() const;
  // Refuses what is not a file with contents of its own (see above), closing it: false then.
  bool AcceptOpened();
  void Close();

  // The file's handle on Windows, its descriptor on Linux; both systems' "none" is -1.
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t file_ = kNoFile;
  Stamp opened_;
  uint64_t openedSize_ = 0;
  uint64_t done_ = 0;  // bytes read so far
};

// The file checksums of the Linux add-in at scale, natively: ChecksumBench DIR makes DIR/big.bin (512 MiB,
// when missing), keeps it in the page cache, and prints in rounds that alternate with their references:
//   - the file only read into a buffer, in 64 KiB and in 1 MiB blocks (the floor: nothing is done with it);
//   - FileCRC32 through the host, beside the faster of the two plain reads and beside zlib's crc32 over the
//     same 64 KiB blocks;
//   - the same read with each way of the register update this processor has, in this process (the add-in
//     takes the fastest);
//   - FileMD5 through the host (scripts/bench.sh times openssl on the same file beside it).
// Medians and bests of the rounds; every checksum is printed, and a mismatch with zlib is reported.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "utilities/portable/Crc32.h"

namespace {

constexpr size_t kBigSize = size_t{512} << 20;
constexpr int kRounds = 9;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool MakeBigFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = 2463534242u;
  bool ok = true;
  for (size_t done = 0; ok && done < kBigSize; done += block.size() * 4) {
    for (uint32_t& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    ok = write(fd, block.data(), block.size() * 4) == static_cast<ssize_t>(block.size() * 4);
  }
  return close(fd) == 0 && ok;
}

// Reads the whole file in blocks of `block` bytes into one buffer, handing each to `use`; the seconds taken.
template <class Use>
double ReadFile(const std::string& path, size_t block, Use use) {
  std::vector<unsigned char> buffer(block);
  const double start = Seconds();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1e9;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    use(buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return Seconds() - start;
}

struct Figures {
  std::vector<double> times;
  void Add(double t) { times.push_back(t); }
  double Median() const {
    std::vector<double> t = times;
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
  }
  double Best() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
};

double MiBps(double seconds) { return static_cast<double>(kBigSize >> 20) / seconds; }

void Print(const char* label, const Figures& f, const std::string& result, const Figures* reference = nullptr,
           const char* referenceName = nullptr) {
  std::printf("%-28s median %7.4f s (%6.0f MiB/s)  best %7.4f s", label, f.Median(), MiBps(f.Median()), f.Best());
  if (!result.empty()) std::printf("  %s", result.c_str());
  if (reference != nullptr) {
    std::printf("  (%.2f x %s's time, best %.2f x)", f.Median() / reference->Median(), referenceName,
                f.Best() / reference->Best());
  }
  std::printf("\n");
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

const char* WayName(Crc32Way way) {
  switch (way) {
    case Crc32Way::kTables:
      return "tables";
    case Crc32Way::kCarrylessMultiply:
      return "carry-less 128-bit";
    case Crc32Way::kWideCarrylessMultiply:
      return "carry-less 512-bit";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ChecksumBench DIR\n");
    return 2;
  }
  const std::string big = std::string(argv[1]) + "/big.bin";
  if (access(big.c_str(), R_OK) != 0 && !MakeBigFile(big)) {
    std::fprintf(stderr, "cannot write %s\n", big.c_str());
    return 1;
  }
  const std::wstring wideBig(big.begin(), big.end());
  host::EmulatedHost host;
  ReadFile(big, 1 << 20, [](const unsigned char*, size_t) {});  // the file in the cache from here on

  std::vector<Crc32Way> ways;
  for (const Crc32Way way : {Crc32Way::kTables, Crc32Way::kCarrylessMultiply, Crc32Way::kWideCarrylessMultiply}) {
    if (Crc32WayAvailable(way)) ways.push_back(way);
  }
  Figures read64k, read1m, zlib, crc, md5;
  std::vector<Figures> byWay(ways.size());
  std::vector<uint32_t> wayCrc(ways.size());
  uLong zlibCrc = 0;
  std::string ourCrc, ourMd5;
  for (int round = 0; round < kRounds; ++round) {
    read64k.Add(ReadFile(big, 65536, [](const unsigned char*, size_t) {}));
    double start = Seconds();
    ourCrc = host::Utf8(host.Call(L"FileCRC32", {host::A(wideBig)}).text);
    crc.Add(Seconds() - start);
    read1m.Add(ReadFile(big, 1 << 20, [](const unsigned char*, size_t) {}));
    zlib.Add(ReadFile(big, 65536, [&zlibCrc, first = true](const unsigned char* p, size_t n) mutable {
      if (first) zlibCrc = crc32(0, nullptr, 0);
      first = false;
      zlibCrc = crc32(zlibCrc, p, static_cast<uInt>(n));
    }));
    for (size_t i = 0; i < ways.size(); ++i) {
      uint32_t reg = kCrc32Start;
      byWay[i].Add(ReadFile(big, 65536, [&reg, way = ways[i]](const unsigned char* p, size_t n) {
        reg = Crc32UpdateBy(way, reg, p, n);
      }));
      wayCrc[i] = reg ^ kCrc32Start;
    }
    start = Seconds();
    ourMd5 = host::Utf8(host.Call(L"FileMD5", {host::A(wideBig)}).text);
    md5.Add(Seconds() - start);
  }
  // The floor is the faster of the two plain reads.
  const Figures& floor = read64k.Median() <= read1m.Median() ? read64k : read1m;
  std::printf("file: 512 MiB cached, %d rounds, Linux build (native); the add-in's register update: %s\n", kRounds,
              WayName(FastestCrc32Way()));
  Print("read only, 64 KiB blocks:", read64k, "");
  Print("read only, 1 MiB blocks:", read1m, "");
  Print("zlib crc32 (64 KiB reads):", zlib, Hex8(static_cast<uint32_t>(zlibCrc)), &floor, "read only");
  Print("FileCRC32:", crc, ourCrc, &floor, "read only");
  std::printf("%-28s %.2f x zlib's time (median)\n", "", crc.Median() / zlib.Median());
  for (size_t i = 0; i < ways.size(); ++i) {
    const std::string label = std::string("read + ") + WayName(ways[i]) + ":";
    Print(label.c_str(), byWay[i], Hex8(wayCrc[i]), &floor, "read only");
  }
  Print("FileMD5:", md5, ourMd5);
  bool same = ourCrc == Hex8(static_cast<uint32_t>(zlibCrc));
  for (uint32_t c : wayCrc) same = same && c == zlibCrc;
  if (!same) std::printf("MISMATCH: the checksums differ\n");
  return same ? 0 : 1;
}

// Throughput of FileCRC32 and FileMD5 on a 512 MiB file, beside zlib's crc32 called in this process on the
// same cached file, and the time of CompareTextFiles on two 200,000-line files.
//
// UtilitiesBench.exe DIR [ZLIB_DLL]: makes DIR\big.bin, DIR\lines-a.txt and DIR\lines-b.txt when they are
// missing (the caller times md5sum and sort -f on the same files), prints one line per figure.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/lib/EmulatedHost.h"

namespace {

constexpr long long kBigSize = 512LL << 20;
constexpr int kLines = 200000;
constexpr int kRounds = 3;

bool MakeBigFile(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<uint32_t> block(1 << 18);
  uint32_t x = 2463534242u;
  bool ok = true;
  for (long long done = 0; ok && done < kBigSize; done += block.size() * 4) {
    for (uint32_t& w : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    DWORD written = 0;
    ok = WriteFile(f, block.data(), static_cast<DWORD>(block.size() * 4), &written, nullptr) &&
         written == block.size() * 4;
  }
  CloseHandle(f);
  return ok;
}

// Two files of mostly the same lines in other orders and cases, with some lines of their own and some
// Cyrillic (Windows-1251) words.
void MakeLineFiles(const std::wstring& a, const std::wstring& b) {
  const char* words[] = {"alpha",
                         "Beta",
                         "gamma",
                         "DELTA",
                         "epsilon",
                         "\xE4\xE0\xED\xED\xFB\xE5",
                         "\xD1\xF7\xB8\xF2",
                         "order",
                         "line",
                         "value",
                         "\xEF\xF0\xE8\xE2\xE5\xF2",
                         "Zeta"};
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 8) & 0xFFFFFF; };
  std::vector<std::string> common;
  for (int i = 0; i < kLines; ++i) {
    std::string line;
    const int n = 3 + static_cast<int>(next() % 6);
    for (int k = 0; k < n; ++k) line += std::string(words[next() % 12]) + " ";
    line += std::to_string(next() % 100000);
    common.push_back(line);
  }
  std::string textA, textB;
  std::vector<size_t> order(common.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[next() % (i + 1)]);
  for (size_t i = 0; i < common.size(); ++i) {
    textA += common[i] + (i % 50 == 0 ? " own\r\n" : "\r\n");  // every 50th line one that B lacks
  }
  for (size_t i : order) {
    std::string line = common[i];
    if (i % 50 == 1) line += " extra";  // a line A lacks
    if (i % 3 == 0) CharUpperBuffA(&line[0], static_cast<DWORD>(line.size()));
    textB += line + "\r\n";
  }
  bench::WriteWholeFile(a, textA);
  bench::WriteWholeFile(b, textB);
}

using ZlibCrc32 = unsigned long (*)(unsigned long, const unsigned char*, unsigned);

// zlib's crc32 over the file read as FileCRC32 reads it: 64 KiB blocks into one buffer.
unsigned long ZlibFileCrc32(ZlibCrc32 crc32, const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  std::vector<unsigned char> buffer(65536);
  unsigned long crc = crc32(0, nullptr, 0);
  DWORD got = 0;
  while (ReadFile(f, buffer.data(), 65536, &got, nullptr) && got > 0) crc = crc32(crc, buffer.data(), got);
  CloseHandle(f);
  return crc;
}

double ReadOnly(const std::wstring& path) {
  const double start = bench::Seconds();
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::vector<unsigned char> buffer(65536);
  DWORD got = 0;
  while (ReadFile(f, buffer.data(), 65536, &got, nullptr) && got > 0) {
  }
  CloseHandle(f);
  return bench::Seconds() - start;
}

double MiB(double seconds) { return static_cast<double>(kBigSize) / (1 << 20) / seconds; }

}  // namespace

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
  wide.resize(wide.size() - 1);
  return wide;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: UtilitiesBench DIR [ZLIB_DLL]\n");
    return 2;
  }
  const std::wstring dir = Wide(argv[1]);
  const std::wstring zlibPath = argc > 2 ? Wide(argv[2]) : L"Z:\\usr\\i686-w64-mingw32\\lib\\zlib1.dll";
  const std::wstring big = dir + L"\\big.bin", linesA = dir + L"\\lines-a.txt",
                     linesB = dir + L"\\lines-b.txt";
  if (!bench::Exists(big) && !MakeBigFile(big)) {
    std::fprintf(stderr, "cannot write %ls\n", big.c_str());
    return 1;
  }
  if (!bench::Exists(linesA) || !bench::Exists(linesB)) MakeLineFiles(linesA, linesB);

  HMODULE zlib = LoadLibraryW(zlibPath.c_str());
  auto crc32 =
      zlib ? reinterpret_cast<ZlibCrc32>(reinterpret_cast<void*>(GetProcAddress(zlib, "crc32"))) : nullptr;
  if (crc32 == nullptr) {
    std::fprintf(stderr, "cannot load crc32 from %ls\n", zlibPath.c_str());
    return 1;
  }

  host::EmulatedHost host;
  ReadOnly(big);  // the file in the cache for every measurement
  double bestRead = 1e9, bestZlib = 1e9, bestCrc = 1e9, bestMd5 = 1e9;
  unsigned long zlibCrc = 0;
  std::wstring ourCrc, ourMd5;
  for (int round = 0; round < kRounds; ++round) {
    bestRead = std::min(bestRead, ReadOnly(big));
    double start = bench::Seconds();
    zlibCrc = ZlibFileCrc32(crc32, big);
    bestZlib = std::min(bestZlib, bench::Seconds() - start);
    start = bench::Seconds();
    ourCrc = host.Call(L"FileCRC32", {host::A(big)}).text;
    bestCrc = std::min(bestCrc, bench::Seconds() - start);
    start = bench::Seconds();
    ourMd5 = host.Call(L"FileMD5", {host::A(big)}).text;
    bestMd5 = std::min(bestMd5, bench::Seconds() - start);
  }
  char zlibText[16];
  std::snprintf(zlibText, sizeof zlibText, "%08lX", zlibCrc);
  std::printf("file: 512 MiB, best of %d, 64 KiB blocks\n", kRounds);
  std::printf("read only:        %7.3f s  %7.1f MiB/s\n", bestRead, MiB(bestRead));
  std::printf("zlib crc32:       %7.3f s  %7.1f MiB/s  %s\n", bestZlib, MiB(bestZlib), zlibText);
  std::printf("FileCRC32:        %7.3f s  %7.1f MiB/s  %s  (%.2f x zlib's time)\n", bestCrc, MiB(bestCrc),
              host::Utf8(ourCrc).c_str(), bestCrc / bestZlib);
  std::printf("FileMD5:          %7.3f s  %7.1f MiB/s  %s\n", bestMd5, MiB(bestMd5),
              host::Utf8(ourMd5).c_str());
  if (host::Utf8(ourCrc) != zlibText) std::printf("MISMATCH: FileCRC32 and zlib differ\n");

  double bestCompare = 1e9;
  size_t differenceLines = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double start = bench::Seconds();
    const host::Result r = host.Call(L"CompareTextFiles", {host::A(linesA), host::A(linesB)});
    bestCompare = std::min(bestCompare, bench::Seconds() - start);
    differenceLines = static_cast<size_t>(std::count(r.text.begin(), r.text.end(), L'\n'));
  }
  std::printf("CompareTextFiles: %7.3f s  (%d lines each, %zu lines of difference)\n", bestCompare, kLines,
              differenceLines);
  return 0;
}

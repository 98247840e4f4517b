// File utilities at scale. Each mode is one process, so that the peak memory it prints belongs to the
// one method it measured (the peak of a process never goes down):
//
// UtilitiesBench.exe checksums DIR [ZLIB_DLL]: FileCRC32 beside zlib's crc32 called in this process, and
//   FileMD5, on the same cached 512 MiB file DIR\big.bin (made when missing; the caller times md5sum and
//   openssl on it).
// UtilitiesBench.exe make-texts DIR: makes the text files below when they are missing.
// UtilitiesBench.exe read FILE: ReadTextFile, best of three calls.
// UtilitiesBench.exe read-reference FILE: the file read whole and converted with MultiByteToWideChar,
//   best of three, as the floor of what reading a text costs.
// UtilitiesBench.exe compare A B: CompareTextFiles, best of three calls (one for files over 20 MiB).
//
// The methods are called through the host's slot tables directly, and each result is released without a
// copy, so the peak counts what the add-in allocates plus the UTF-16 result the host receives. Every text
// result is printed with a hash of its UTF-16 units, so runs of two builds can be checked for equal results.
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchTexts.h"
#include "host/lib/EmulatedHost.h"

namespace {

constexpr long long kBigSize = 512LL << 20;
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

// Windows-1251: данные, Счёт, привет, Итого, склад, товар, ёлка, ЮГ, проводка, сумма, Остаток, НДС.
const char* const kCyrillicWords[bench::kWordCount] = {"\xE4\xE0\xED\xED\xFB\xE5",
                                                       "\xD1\xF7\xB8\xF2",
                                                       "\xEF\xF0\xE8\xE2\xE5\xF2",
                                                       "\xC8\xF2\xEE\xE3\xEE",
                                                       "\xF1\xEA\xEB\xE0\xE4",
                                                       "\xF2\xEE\xE2\xE0\xF0",
                                                       "\xB8\xEB\xEA\xE0",
                                                       "\xDE\xC3",
                                                       "\xEF\xF0\xEE\xE2\xEE\xE4\xEA\xE0",
                                                       "\xF1\xF3\xEC\xEC\xE0",
                                                       "\xCE\xF1\xF2\xE0\xF2\xEE\xEA",
                                                       "\xCD\xC4\xD1"};

bool MakeLineFiles(const std::wstring& a, const std::wstring& b, int lines, const char* const* words) {
  const auto texts = bench::LineFileTexts(lines, words, [](std::string& line) {
    CharUpperBuffA(&line[0], static_cast<DWORD>(line.size()));
  });
  return bench::WriteWholeFile(a, texts.first) && bench::WriteWholeFile(b, texts.second);
}

bool MakeTextFile(const std::wstring& path, size_t size, const char* end) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const bool ok = bench::WriteMixedText(size, end, kCyrillicWords, [f](const std::string& chunk) {
    DWORD written = 0;
    return WriteFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) &&
           written == chunk.size();
  });
  CloseHandle(f);
  return ok;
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

double MiB(double bytes) { return bytes / (1 << 20); }

long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
  return m;
}

// The peak working set of the process (Wine keeps no separate account of private bytes), and how far it
// rose above the working set before the first call, also as a multiple of `bytes` (the input's size).
void PrintPeak(const char* label, const PROCESS_MEMORY_COUNTERS& before, double bytes) {
  const PROCESS_MEMORY_COUNTERS after = Memory();
  const double rise =
      static_cast<double>(after.PeakWorkingSetSize) - static_cast<double>(before.WorkingSetSize);
  std::printf("%s peak: working set %.1f MiB, %.1f MiB above the start (%.2f x the input)\n", label,
              MiB(static_cast<double>(after.PeakWorkingSetSize)), MiB(rise), rise / bytes);
}

uint32_t HashUnits(const wchar_t* text, size_t units) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < units; ++i) h = (h ^ static_cast<uint16_t>(text[i])) * 16777619u;
  return h;
}

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
  wide.resize(wide.size() - 1);
  return wide;
}

// A text result as the bench keeps it: its length and hash, or false when the result was not text.
struct TextSummary {
  bool text = false;
  bool boolean = false;
  size_t units = 0;
  size_t lines = 0;
  uint32_t hash = 0;
};

// One method call through CallAsFunc; the result is summarised and released without a copy.
TextSummary CallRaw(host::EmulatedHost& host, const wchar_t* method, const std::vector<std::wstring>& names) {
  using namespace v8abi;
  Iface ext = host.LanguageExtender();
  const int32_t index = TableOf<LanguageExtenderTable>(ext).FindMethod(ext, method);
  std::vector<HostValue> args;
  for (const std::wstring& name : names) args.push_back(host.MakeValue(host::A(name)));
  HostValue result{};
  TableOf<LanguageExtenderTable>(ext).CallAsFunc(ext, index, &result, args.data(),
                                                         static_cast<int32_t>(args.size()));
  for (HostValue& v : args) host.ReleaseValue(v);
  TextSummary s;
  if (result.tag() == VTYPE_PWSTR && result.value.wstr != nullptr) {
    s.text = true;
    s.units = WideLength(result);
    s.lines = static_cast<size_t>(std::count(result.value.wstr, result.value.wstr + s.units, L'\n'));
    s.hash = HashUnits(result.value.wstr, s.units);
  } else if (result.tag() == VTYPE_BOOL) {
    s.boolean = result.value.boolean != 0;
  }
  host.ReleaseValue(result);
  return s;
}

int Checksums(const std::wstring& dir, const std::wstring& zlibPath) {
  const std::wstring big = dir + L"\\big.bin";
  if (!bench::Exists(big) && !MakeBigFile(big)) {
    std::fprintf(stderr, "cannot write %ls\n", big.c_str());
    return 1;
  }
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
  const double size = static_cast<double>(kBigSize);
  char zlibText[16];
  std::snprintf(zlibText, sizeof zlibText, "%08lX", zlibCrc);
  std::printf("file: 512 MiB, best of %d, 64 KiB blocks (%d-bit build)\n", kRounds,
              static_cast<int>(sizeof(void*) * 8));
  std::printf("read only:        %7.3f s  %7.1f MiB/s\n", bestRead, MiB(size) / bestRead);
  std::printf("zlib crc32:       %7.3f s  %7.1f MiB/s  %s\n", bestZlib, MiB(size) / bestZlib, zlibText);
  std::printf("FileCRC32:        %7.3f s  %7.1f MiB/s  %s  (%.2f x zlib's time)\n", bestCrc,
              MiB(size) / bestCrc, host::Utf8(ourCrc).c_str(), bestCrc / bestZlib);
  std::printf("FileMD5:          %7.3f s  %7.1f MiB/s  %s\n", bestMd5, MiB(size) / bestMd5,
              host::Utf8(ourMd5).c_str());
  if (host::Utf8(ourCrc) != zlibText) std::printf("MISMATCH: FileCRC32 and zlib differ\n");
  return 0;
}

int MakeTexts(const std::wstring& dir) {
  const struct {
    const wchar_t* name;
    size_t size;
    const char* end;
  } texts[] = {{L"text-1m.txt", 1u << 20, "\r\n"},
               {L"text-50m.txt", 50u << 20, "\r\n"},
               {L"text-200m.txt", 200u << 20, "\r\n"},
               {L"text-200m-lf.txt", 200u << 20, "\n"}};
  for (const auto& t : texts) {
    const std::wstring path = dir + L"\\" + t.name;
    if (!bench::Exists(path) && !MakeTextFile(path, t.size, t.end)) {
      std::fprintf(stderr, "cannot write %ls\n", path.c_str());
      return 1;
    }
  }
  const struct {
    const wchar_t* name;
    int lines;
  } counts[] = {{L"10k", 10000}, {L"100k", 100000}, {L"1m", 1000000}};
  for (const auto& c : counts) {
    for (const auto& [alphabet, words] :
         {std::make_pair(L"ascii", bench::kAsciiWords), std::make_pair(L"cyrillic", kCyrillicWords)}) {
      const std::wstring stem = dir + L"\\lines-" + alphabet + L"-" + c.name;
      if (bench::Exists(stem + L"-b.txt")) continue;
      if (!MakeLineFiles(stem + L"-a.txt", stem + L"-b.txt", c.lines, words)) {
        std::fprintf(stderr, "cannot write %ls\n", stem.c_str());
        return 1;
      }
    }
  }
  return 0;
}

int Read(const std::wstring& path) {
  const double size = static_cast<double>(FileSize(path));
  host::EmulatedHost host;
  ReadOnly(path);
  const PROCESS_MEMORY_COUNTERS before = Memory();
  double best = 1e9;
  TextSummary s;
  for (int round = 0; round < kRounds; ++round) {
    const double start = bench::Seconds();
    s = CallRaw(host, L"ReadTextFile", {path});
    best = std::min(best, bench::Seconds() - start);
  }
  std::printf("ReadTextFile %.1f MiB: %.3f s (%.0f MiB/s), %zu characters, hash %08X\n", MiB(size), best,
              MiB(size) / best, s.units, s.hash);
  PrintPeak("ReadTextFile", before, size);
  return s.text ? 0 : 1;
}

int ReadReference(const std::wstring& path) {
  const double size = static_cast<double>(FileSize(path));
  host::EmulatedHost host;  // the same baseline as Read
  ReadOnly(path);
  const PROCESS_MEMORY_COUNTERS before = Memory();
  double best = 1e9;
  int units = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double start = bench::Seconds();
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    DWORD got = 0;
    ReadFile(f, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(got), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(got), &wide[0], units);
    best = std::min(best, bench::Seconds() - start);
  }
  std::printf("read + MultiByteToWideChar %.1f MiB: %.3f s (%.0f MiB/s), %d characters\n", MiB(size), best,
              MiB(size) / best, units);
  PrintPeak("read + MultiByteToWideChar", before, size);
  return 0;
}

int Compare(const std::wstring& a, const std::wstring& b) {
  const double size = static_cast<double>(FileSize(a) + FileSize(b));
  host::EmulatedHost host;
  ReadOnly(a);
  ReadOnly(b);
  const PROCESS_MEMORY_COUNTERS before = Memory();
  const int rounds = size > (20 << 20) ? 1 : kRounds;
  double best = 1e9;
  TextSummary s;
  for (int round = 0; round < rounds; ++round) {
    const double start = bench::Seconds();
    s = CallRaw(host, L"CompareTextFiles", {a, b});
    best = std::min(best, bench::Seconds() - start);
  }
  std::printf("CompareTextFiles: %.3f s (best of %d), %zu lines of difference, hash %08X\n", best, rounds,
              s.lines, s.hash);
  PrintPeak("CompareTextFiles", before, size);
  return s.text ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "checksums" && argc > 2) {
    const wchar_t* zlib = sizeof(void*) == 8 ? L"Z:\\usr\\x86_64-w64-mingw32\\lib\\zlib1.dll"
                                             : L"Z:\\usr\\i686-w64-mingw32\\lib\\zlib1.dll";
    return Checksums(Wide(argv[2]), argc > 3 ? Wide(argv[3]) : zlib);
  }
  if (mode == "make-texts" && argc > 2) return MakeTexts(Wide(argv[2]));
  if (mode == "read" && argc > 2) return Read(Wide(argv[2]));
  if (mode == "read-reference" && argc > 2) return ReadReference(Wide(argv[2]));
  if (mode == "compare" && argc > 3) return Compare(Wide(argv[2]), Wide(argv[3]));
  std::fprintf(stderr,
               "usage: UtilitiesBench checksums DIR [ZLIB_DLL] | make-texts DIR | read FILE | "
               "read-reference FILE | compare A B\n");
  return 2;
}

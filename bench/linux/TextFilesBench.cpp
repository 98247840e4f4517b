// The text-file methods of the Linux build at scale, each mode one process, so that the peak memory it
// prints belongs to the one method it measured (the peak of a process never goes down):
//
// TextFilesBench make-texts DIR: makes the text files below when they are missing (UTF-8, the system's
//   encoding): text-1m, -50m, -200m (CR LF) and -200m-lf.txt of mixed Latin and Cyrillic lines;
//   lines-{ascii,cyrillic}-{1m,4m}-{a,b}.txt, two files of mostly the same lines in another order.
// TextFilesBench read FILE: ReadTextFile, best of three calls.
// TextFilesBench read-reference FILE: the file read whole with read() and converted by a plain UTF-8 to
//   UTF-16 loop, a character at a time, best of three: what reading a text costs done simply.
// TextFilesBench compare A B: CompareTextFiles, best of three calls, so that how its time grows with the
//   lines is read from figures that a busy moment of the machine does not decide.
//
// The methods are called through the host's slot tables directly and each result is released without a
// copy, so the peak counts what the add-in allocates plus the UTF-16 result the host receives. Each text
// result is printed with a hash of its units, so that runs of two builds can be checked for equal results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTexts.h"
#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"

namespace {

constexpr int kRounds = 3;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double MiB(double bytes) { return bytes / (1 << 20); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long long FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// A field of /proc/self/status in KiB: VmRSS (now) or VmHWM (the peak).
double StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  double kib = 0;
  while (status >> name) {
    if (name == field) status >> kib;
  }
  return kib;
}

// The peak resident set of the process and how far it rose above the resident set before the first
// call, also as a multiple of `bytes` (the input's size).
void PrintPeak(const char* label, double beforeKiB, double bytes) {
  const double peak = StatusKiB("VmHWM:") * 1024, rise = peak - beforeKiB * 1024;
  std::printf("%s peak: resident %.1f MiB, %.1f MiB above the start (%.2f x the input)\n", label, MiB(peak),
              MiB(rise), rise / bytes);
}

// Reads the file through the page cache, so that every measurement finds it there.
void Cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

const char* const kCyrillicWords[bench::kWordCount] = {"данные", "Счёт",  "привет",   "Итого", "склад",   "товар",
                                                       "ёлка",   "ЮГ",    "проводка", "сумма", "Остаток", "НДС"};

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Upper case of the ASCII letters and of the Cyrillic words' letters (UTF-8 D0/D1 forms), enough for
// lines that differ from their twins only in case.
std::string Upper(std::string line) {
  for (size_t i = 0; i < line.size(); ++i) {
    auto& c = reinterpret_cast<unsigned char&>(line[i]);
    if (c >= 'a' && c <= 'z') {
      c = static_cast<unsigned char>(c - 32);
    } else if (c == 0xD0 && i + 1 < line.size()) {
      auto& d = reinterpret_cast<unsigned char&>(line[i + 1]);
      if (d >= 0xB0 && d <= 0xBF) d = static_cast<unsigned char>(d - 0x20);  // а..п
      ++i;
    } else if (c == 0xD1 && i + 1 < line.size()) {
      auto& d = reinterpret_cast<unsigned char&>(line[i + 1]);
      if (d >= 0x80 && d <= 0x8F) c = 0xD0, d = static_cast<unsigned char>(d + 0x20);  // р..я
      ++i;
    }
  }
  return line;
}

bool MakeLineFiles(const std::string& a, const std::string& b, int lines, const char* const* words) {
  const auto texts = bench::LineFileTexts(lines, words, [](std::string& line) { line = Upper(line); });
  return WriteWholeFile(a, texts.first) && WriteWholeFile(b, texts.second);
}

bool MakeTextFile(const std::string& path, size_t size, const char* end) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bench::WriteMixedText(size, end, kCyrillicWords, [&out](const std::string& chunk) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(out);
  });
  return static_cast<bool>(out);
}

int MakeTexts(const std::string& dir) {
  const struct {
    const char* name;
    size_t size;
    const char* end;
  } texts[] = {{"text-1m.txt", 1u << 20, "\r\n"},
               {"text-50m.txt", 50u << 20, "\r\n"},
               {"text-200m.txt", 200u << 20, "\r\n"},
               {"text-200m-lf.txt", 200u << 20, "\n"}};
  for (const auto& t : texts) {
    const std::string path = dir + "/" + t.name;
    if (!Exists(path) && !MakeTextFile(path, t.size, t.end)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  for (const auto& [count, lines] : {std::make_pair("1m", 1000000), std::make_pair("4m", 4000000)}) {
    for (const auto& [alphabet, words] :
         {std::make_pair("ascii", bench::kAsciiWords), std::make_pair("cyrillic", kCyrillicWords)}) {
      const std::string stem = dir + "/lines-" + alphabet + "-" + count;
      if (Exists(stem + "-b.txt")) continue;
      if (!MakeLineFiles(stem + "-a.txt", stem + "-b.txt", lines, words)) {
        std::fprintf(stderr, "cannot write %s\n", stem.c_str());
        return 1;
      }
    }
  }
  return 0;
}

uint32_t HashUnits(const v8abi::WChar* text, size_t units) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < units; ++i) h = (h ^ static_cast<uint16_t>(text[i])) * 16777619u;
  return h;
}

// A text result as the bench keeps it: its length and hash, or false when the result was not text.
struct TextSummary {
  double seconds = 0;  // of the call alone
  bool text = false;
  size_t units = 0;
  size_t lines = 0;
  uint32_t hash = 0;
};

// One method call through CallAsFunc, timed alone; the result is summarised and released without a copy.
TextSummary CallRaw(host::EmulatedHost& host, const wchar_t* method, const std::vector<std::string>& names) {
  using namespace v8abi;
  Iface ext = host.LanguageExtender();
  const int32_t index = TableOf<LanguageExtenderTable>(ext).FindMethod(ext, ToHostString(method).c_str());
  std::vector<HostValue> args;
  for (const std::string& name : names) args.push_back(host.MakeValue(host::A(host::FromUtf8(name))));
  HostValue result{};
  const double start = Seconds();
  TableOf<LanguageExtenderTable>(ext).CallAsFunc(ext, index, &result, args.data(),
                                                 static_cast<int32_t>(args.size()));
  TextSummary s;
  s.seconds = Seconds() - start;
  for (HostValue& v : args) host.ReleaseValue(v);
  if (result.tag() == VTYPE_PWSTR && result.value.wstr != nullptr) {
    s.text = true;
    s.units = WideLength(result);
    s.lines = static_cast<size_t>(std::count(result.value.wstr, result.value.wstr + s.units, u'\n'));
    s.hash = HashUnits(result.value.wstr, s.units);
  }
  host.ReleaseValue(result);
  return s;
}

int Read(const std::string& path) {
  const double size = static_cast<double>(FileSize(path));
  host::EmulatedHost host;
  Cache(path);
  const double before = StatusKiB("VmRSS:");
  double best = 1e9;
  TextSummary s;
  for (int round = 0; round < kRounds; ++round) {
    s = CallRaw(host, L"ReadTextFile", {path});
    best = std::min(best, s.seconds);
  }
  std::printf("ReadTextFile %.1f MiB: %.3f s (%.0f MiB/s), %zu units, hash %08X\n", MiB(size), best,
              MiB(size) / best, s.units, s.hash);
  PrintPeak("ReadTextFile", before, size);
  return s.text ? 0 : 1;
}

// A plain UTF-8 decoder, a character at a time, malformed bytes as U+FFFD: the simple loop.
size_t SimpleUtf8ToUtf16(const unsigned char* p, size_t n, char16_t* out) {
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    uint32_t c = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu), length = 2;
    } else if (b >= 0xE0 && b < 0xF0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu), length = 3;
    } else if (b >= 0xF0 && b < 0xF5 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
               (p[i + 3] & 0xC0) == 0x80) {
      c = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      length = 4;
    }
    if (c >= 0x10000) {
      out[units++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[units++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[units++] = static_cast<char16_t>(c);
    }
    i += length;
  }
  return units;
}

int ReadReference(const std::string& path) {
  const double size = static_cast<double>(FileSize(path));
  host::EmulatedHost host;  // the same baseline as Read
  Cache(path);
  const double before = StatusKiB("VmRSS:");
  double best = 1e9;
  size_t units = 0;
  uint32_t sum = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double start = Seconds();
    std::string bytes(static_cast<size_t>(size), '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    while (fd >= 0 && got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    std::vector<char16_t> wide(got + 1);
    units = SimpleUtf8ToUtf16(reinterpret_cast<const unsigned char*>(bytes.data()), got, wide.data());
    sum += wide[units / 2];  // kept, so that the loop is not left out
    best = std::min(best, Seconds() - start);
  }
  std::printf("read + simple UTF-8 loop %.1f MiB: %.3f s (%.0f MiB/s), %zu units (%u)\n", MiB(size), best,
              MiB(size) / best, units, sum % 10);
  PrintPeak("read + simple UTF-8 loop", before, size);
  return 0;
}

int Compare(const std::string& a, const std::string& b) {
  const double size = static_cast<double>(FileSize(a) + FileSize(b));
  host::EmulatedHost host;
  Cache(a);
  Cache(b);
  const double before = StatusKiB("VmRSS:");
  double best = 1e9;
  TextSummary s;
  for (int round = 0; round < kRounds; ++round) {
    s = CallRaw(host, L"CompareTextFiles", {a, b});
    best = std::min(best, s.seconds);
  }
  std::printf("CompareTextFiles: %.3f s (best of %d), %zu lines of difference, hash %08X\n", best, kRounds, s.lines,
              s.hash);
  PrintPeak("CompareTextFiles", before, size);
  return s.text ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-texts" && argc > 2) return MakeTexts(argv[2]);
  if (mode == "read" && argc > 2) return Read(argv[2]);
  if (mode == "read-reference" && argc > 2) return ReadReference(argv[2]);
  if (mode == "compare" && argc > 3) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: TextFilesBench make-texts DIR | read FILE | read-reference FILE | compare A B\n");
  return 2;
}

#include "tests/support/linux/ElfImage.h"

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace testing_support {

namespace {

// A typed view of the file's bytes that refuses reads past its end.
class Bytes {
 public:
  explicit Bytes(std::string data) : data_(std::move(data)) {}
  template <typename T>
  bool Read(uint64_t offset, T& out) const {
    if (offset > data_.size() || data_.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, data_.data() + offset, sizeof(T));
    return true;
  }
  // The zero-terminated text at `offset` of the string table at `table`, `size` bytes long.
  std::string Text(uint64_t table, uint64_t size, uint64_t offset) const {
    if (table > data_.size() || size > data_.size() - table || offset >= size) return std::string();
    const char* start = data_.data() + table + offset;
    return std::string(start, strnlen(start, size - offset));
  }

 private:
  std::string data_;
};

struct Class32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  using Dyn = Elf32_Dyn;
  static unsigned Bind(unsigned char info) { return ELF32_ST_BIND(info); }
  static unsigned Visibility(unsigned char other) { return ELF32_ST_VISIBILITY(other); }
};
struct Class64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  using Dyn = Elf64_Dyn;
  static unsigned Bind(unsigned char info) { return ELF64_ST_BIND(info); }
  static unsigned Visibility(unsigned char other) { return ELF64_ST_VISIBILITY(other); }
};

template <typename C>
std::optional<ElfImage> Read(const Bytes& bytes) {
  typename C::Ehdr header{};
  if (!bytes.Read(0, header) || header.e_shentsize != sizeof(typename C::Shdr)) return std::nullopt;
  std::vector<typename C::Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!bytes.Read(header.e_shoff + i * sizeof(typename C::Shdr), sections[i])) return std::nullopt;
  }
  auto linked = [&](const typename C::Shdr& s) -> const typename C::Shdr* {
    return s.sh_link < sections.size() ? &sections[s.sh_link] : nullptr;
  };

  ElfImage image;
  image.elfClass = header.e_ident[EI_CLASS];
  image.machine = header.e_machine;
  for (const typename C::Shdr& s : sections) {
    const typename C::Shdr* strings = linked(s);
    if (strings == nullptr) continue;
    auto text = [&](uint64_t offset) { return bytes.Text(strings->sh_offset, strings->sh_size, offset); };
    if (s.sh_type == SHT_DYNSYM) {
      for (uint64_t at = s.sh_offset; at + sizeof(typename C::Sym) <= s.sh_offset + s.sh_size;
           at += sizeof(typename C::Sym)) {
        typename C::Sym symbol{};
        if (!bytes.Read(at, symbol)) return std::nullopt;
        const unsigned binding = C::Bind(symbol.st_info);
        const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
        const bool visible =
            C::Visibility(symbol.st_other) == STV_DEFAULT || C::Visibility(symbol.st_other) == STV_PROTECTED;
        if (symbol.st_shndx == SHN_UNDEF || !global || !visible) continue;
        image.exports.push_back(text(symbol.st_name));
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      for (uint64_t at = s.sh_offset; at + sizeof(typename C::Dyn) <= s.sh_offset + s.sh_size;
           at += sizeof(typename C::Dyn)) {
        typename C::Dyn entry{};
        if (!bytes.Read(at, entry)) return std::nullopt;
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) image.needed.push_back(text(entry.d_un.d_val));
      }
    } else if (s.sh_type == SHT_GNU_verneed) {
      // A chain of files, each with a chain of versions; the same layout in both classes.
      uint64_t file = s.sh_offset;
      for (size_t files = 0; files < 4096; ++files) {
        Elf64_Verneed need{};
        if (!bytes.Read(file, need)) return std::nullopt;
        uint64_t version = file + need.vn_aux;
        for (unsigned i = 0; i < need.vn_cnt; ++i) {
          Elf64_Vernaux aux{};
          if (!bytes.Read(version, aux)) return std::nullopt;
          image.versionsNeeded.push_back(text(need.vn_file) + ":" + text(aux.vna_name));
          if (aux.vna_next == 0) break;
          version += aux.vna_next;
        }
        if (need.vn_next == 0) break;
        file += need.vn_next;
      }
    }
  }
  std::sort(image.exports.begin(), image.exports.end());
  return image;
}

std::vector<unsigned long> Numbers(const std::string& dotted) {
  std::vector<unsigned long> numbers;
  const char* at = dotted.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    numbers.push_back(std::strtoul(at, &end, 10));
    if (end == at) break;
    at = *end == '.' ? end + 1 : end;
  }
  return numbers;
}

}  // namespace

std::optional<ElfImage> ReadElfImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const Bytes bytes{std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())};
  unsigned char ident[EI_NIDENT] = {};
  if (!bytes.Read(0, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) {
    return std::nullopt;
  }
  if (ident[EI_CLASS] == ELFCLASS64) return Read<Class64>(bytes);
  if (ident[EI_CLASS] == ELFCLASS32) return Read<Class32>(bytes);
  return std::nullopt;
}

bool VersionNewer(const std::string& a, const std::string& b) {
  const std::vector<unsigned long> x = Numbers(a), y = Numbers(b);
  return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

std::string NewestCLibraryVersion(const std::vector<std::string>& versions) {
  static const std::string kPrefix = "GLIBC_";
  std::string newest;
  for (const std::string& entry : versions) {
    const size_t colon = entry.rfind(':');
    const std::string name = colon == std::string::npos ? entry : entry.substr(colon + 1);
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string number = name.substr(kPrefix.size());
    if (number.empty() || !(number[0] >= '0' && number[0] <= '9')) continue;  // GLIBC_PRIVATE
    if (newest.empty() || VersionNewer(number, newest)) newest = number;
  }
  return newest;
}

}  // namespace testing_support

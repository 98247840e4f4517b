#include "tests/support/linux/ElfImage.h"

#include <elf.h>

#include <algorithm>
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

}  // namespace

std::optional<ElfImage> ReadElfImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const Bytes bytes{std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())};
  Elf64_Ehdr header{};
  if (!bytes.Read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!bytes.Read(header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return std::nullopt;
  }
  auto linked = [&](const Elf64_Shdr& s) -> const Elf64_Shdr* {
    return s.sh_link < sections.size() ? &sections[s.sh_link] : nullptr;
  };

  ElfImage image;
  for (const Elf64_Shdr& s : sections) {
    const Elf64_Shdr* strings = linked(s);
    if (strings == nullptr) continue;
    if (s.sh_type == SHT_DYNSYM) {
      for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
           at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol{};
        if (!bytes.Read(at, symbol)) return std::nullopt;
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
        const bool visible = ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT ||
                             ELF64_ST_VISIBILITY(symbol.st_other) == STV_PROTECTED;
        if (symbol.st_shndx == SHN_UNDEF || !global || !visible) continue;
        image.exports.push_back(bytes.Text(strings->sh_offset, strings->sh_size, symbol.st_name));
      }
    } else if (s.sh_type == SHT_DYNAMIC) {
      for (uint64_t at = s.sh_offset; at + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size;
           at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        if (!bytes.Read(at, entry)) return std::nullopt;
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_NEEDED) {
          image.needed.push_back(bytes.Text(strings->sh_offset, strings->sh_size, entry.d_un.d_val));
        }
      }
    }
  }
  std::sort(image.exports.begin(), image.exports.end());
  return image;
}

}  // namespace testing_support

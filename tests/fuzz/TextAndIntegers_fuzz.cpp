// Host texts read as integers, and file bytes read as text and compared, each against the plain form of
// the same algorithm.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/portable/IntegerText.h"
#include "tests/portable/TextLinesReference.h"
#include "utilities/portable/TextLines.h"

namespace {

size_t IdentityKey(const char* line, size_t length, char* out, size_t room) {
  if (length <= room) std::memcpy(out, line, length);
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int32_t value = 0;
  ParseIntegerText(std::string(bytes), value);

  // ReadTextFile's text, made in two stretches cut about halfway.
  const std::string_view kept = KeptText(bytes);
  const size_t cut = TextCut(kept, kept.size() / 2, [](std::string_view, size_t at) { return at; });
  std::string text;
  for (const std::string_view stretch : {kept.substr(0, cut), kept.substr(cut)}) {
    const size_t lone = LoneLineEnds(stretch);
    std::string units(stretch);
    units.resize(stretch.size() + lone);
    WriteLineEndsAsCrLf(&units[0], stretch.size(), lone);
    text += units;
  }
  if (text != reference::FileText(bytes)) std::abort();

  const size_t half = size / 2;
  std::string a(bytes.substr(0, half)), b(bytes.substr(half));
  const std::string difference = reference::JoinLines(reference::LineDifferenceByKey(
      reference::SplitLines(a), reference::SplitLines(b), [](const std::string& line) { return line; }));
  a.push_back('\0');
  b.push_back('\0');
  const KeyedLines linesA(&a[0], a.size() - 1, IdentityKey), linesB(&b[0], b.size() - 1, IdentityKey);
  if (LineDifferenceText(linesA, linesB) != difference) std::abort();
  return 0;
}

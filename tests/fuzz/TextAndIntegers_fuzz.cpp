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

  std::string buffer(bytes);
  const TextExtent extent = MeasureText(buffer);
  buffer.resize(std::max(buffer.size(), extent.Size()));
  if (std::string(LayOutText(&buffer[0], buffer.size(), extent)) != reference::FileText(bytes)) std::abort();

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

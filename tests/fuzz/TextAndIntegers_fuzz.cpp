// Host texts read as integers, and file bytes split into lines and compared.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/portable/IntegerText.h"
#include "utilities/portable/TextLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int32_t value = 0;
  ParseIntegerText(std::string(bytes), value);
  const size_t half = size / 2;
  const LineList a = SplitLines(bytes.substr(0, half));
  const LineList b = SplitLines(bytes.substr(half));
  LineDifferenceByKey(a, b, [](const std::string& line) { return line; });
  JoinLines(a);
  return 0;
}

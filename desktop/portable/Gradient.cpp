#include "desktop/portable/Gradient.h"

namespace {

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

}  // namespace

uint32_t GradientColour(uint32_t start, uint32_t end, int column, int width) {
  if (width <= 1 || column <= 0) return start & 0xFFFFFF;
  if (column >= width - 1) return end & 0xFFFFFF;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int64_t a = Channel(start, shift);
    const int64_t b = Channel(end, shift);
    // Rounded to the nearest step so that both ends meet their colours exactly.
    const int64_t span = width - 1;
    const int64_t value = a + ((b - a) * column * 2 + (b >= a ? span : -span)) / (2 * span);
    out |= static_cast<uint32_t>(value) << shift;
  }
  return out;
}

int ClampPosition(int position, int minimum, int maximum) {
  if (maximum < minimum) return minimum;
  if (position < minimum) return minimum;
  if (position > maximum) return maximum;
  return position;
}

int FilledWidth(int position, int minimum, int maximum, int width) {
  if (width <= 0 || maximum <= minimum) return 0;
  const int64_t done = ClampPosition(position, minimum, maximum) - static_cast<int64_t>(minimum);
  return static_cast<int>(done * width / (static_cast<int64_t>(maximum) - minimum));
}

// Colours and fill of the gradient progress bar. Colours are COLORREF values, 0x00BBGGRR.
#pragma once

#include <cstdint>

// The colour of pixel column `column` of a bar `width` pixels wide whose gradient runs from `start` at
// the left edge to `end` at the right edge.
uint32_t GradientColour(uint32_t start, uint32_t end, int column, int width);

// The position kept inside the range.
int ClampPosition(int position, int minimum, int maximum);

// How many pixel columns of a bar `width` pixels wide are filled at `position` of the range.
int FilledWidth(int position, int minimum, int maximum, int width);

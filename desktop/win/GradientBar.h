// The side panel's progress bar: filled from the left with a colour gradient that runs across the whole
// bar (a full bar shows both colours), the rest in the background colour, no text. It answers the
// standard progress bar messages PBM_SETRANGE32, PBM_GETRANGE, PBM_SETPOS and PBM_GETPOS; a position is
// kept inside the range, and the bar is redrawn only when its position changes. It paints into the DC
// given with WM_PRINTCLIENT too.
#pragma once

#include <windows.h>

struct GradientBarLook {
  COLORREF start;
  COLORREF end;
  COLORREF background;
};

bool RegisterGradientBarClass();
// Range 0 to 100, position 0.
HWND CreateGradientBar(HWND parent, int id, const RECT& bounds, const GradientBarLook& look);

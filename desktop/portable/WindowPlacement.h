// Where the side panel and the information window go. Plain arithmetic on rectangles in pixels.
#pragma once

struct PixelPoint {
  int x = 0;
  int y = 0;
};

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The side panel's outer width: the requested width when it is wider than the natural one.
int PanelOuterWidth(int naturalWidth, int requestedWidth);

// The side panel aligned left against the work area, in coordinates of the MDI client: the work area's
// left and top, its height, the given width. The height is cut to what the MDI client shows below that
// top (when it shows anything), so that the memo's last line stays in sight.
PixelRect PanelBounds(const PixelRect& workArea, int outerWidth, int mdiClientHeight);

// The information window's top-left corner inside the host's main window (whose outer width is given)
// and on the desktop (whose width is given).
PixelPoint MessageFormInHost(int hostOuterWidth, int formWidth);
PixelPoint MessageFormOnDesktop(int screenWidth, int formWidth);

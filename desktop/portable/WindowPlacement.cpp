#include "desktop/portable/WindowPlacement.h"

int PanelOuterWidth(int naturalWidth, int requestedWidth) {
  return requestedWidth > naturalWidth ? requestedWidth : naturalWidth;
}

PixelRect PanelBounds(const PixelRect& workArea, int outerWidth, int mdiClientHeight) {
  int height = workArea.Height();
  const int shown = mdiClientHeight - workArea.top;
  if (shown > 0 && shown < height) height = shown;
  return PixelRect{workArea.left, workArea.top, workArea.left + outerWidth, workArea.top + height};
}

PixelPoint MessageFormInHost(int hostOuterWidth, int formWidth) {
  return PixelPoint{hostOuterWidth - formWidth - 22, 57};
}

PixelPoint MessageFormOnDesktop(int screenWidth, int formWidth) {
  return PixelPoint{screenWidth - formWidth - 20, 20};
}

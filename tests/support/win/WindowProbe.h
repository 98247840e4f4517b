// Reading back what a window of the add-in shows: its place, size, font, ANSI text and painted colours.
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// A 32-bit memory canvas that a window paints into (WM_PRINTCLIENT, WM_ERASEBKGND), for reading its
// colours back.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC Dc() const { return dc_; }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// The window's outer rectangle in its parent's client coordinates (on the desktop: in screen coordinates).
RECT RectInParent(HWND window);
SIZE ClientSize(HWND window);
// The font the window answers WM_GETFONT with.
LOGFONTW FontOf(HWND window);
// The window's text read through the ANSI functions, as the add-in's memos hold it.
std::string WindowTextAnsi(HWND window);

// How `window` answers a control's colour request (WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC): the colour of the
// brush it gives (CLR_INVALID for no brush) and the background colour it sets on the control's DC.
struct ControlColours {
  COLORREF brush;
  COLORREF background;
};
ControlColours AskControlColours(HWND window, UINT message, HWND control);

}  // namespace testing_support

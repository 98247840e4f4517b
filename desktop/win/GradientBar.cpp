#include "desktop/win/GradientBar.h"

#include <commctrl.h>

#include "desktop/portable/Gradient.h"
#include "desktop/win/Win32Forms.h"

namespace {

const wchar_t kGradientBarClass[] = L"TGradientBar";

struct BarState {
  explicit BarState(const GradientBarLook& given) : look(given) {}
  GradientBarLook look;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
};

void PaintBar(HWND window, const BarState& bar, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int filled = FilledWidth(bar.position, bar.minimum, bar.maximum, width);
  HBRUSH brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
  for (int x = 0; x < filled; ++x) {
    const RECT column{x, client.top, x + 1, client.bottom};
    SetDCBrushColor(dc, GradientColour(bar.look.start, bar.look.end, x, width));
    FillRect(dc, &column, brush);
  }
  const RECT rest{filled, client.top, client.right, client.bottom};
  SetDCBrushColor(dc, bar.look.background);
  FillRect(dc, &rest, brush);
}

// Paints through a memory bitmap so that a moving bar does not flicker.
void PaintBuffered(HWND window, const BarState& bar, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  if (memory == nullptr || bitmap == nullptr) {
    PaintBar(window, bar, dc);
  } else {
    HGDIOBJ old = SelectObject(memory, bitmap);
    PaintBar(window, bar, memory);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
}

void SetPosition(HWND window, BarState& bar, int position) {
  const int kept = ClampPosition(position, bar.minimum, bar.maximum);
  if (kept == bar.position) return;
  bar.position = kept;
  InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK GradientBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!KeepControlState<BarState, GradientBarLook>(window, message, lParam)) return FALSE;
  auto* bar = ControlState<BarState>(window);
  if (bar == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      const PaintScope paint(window);
      PaintBuffered(window, *bar, paint.Dc());
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintBar(window, *bar, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SIZE:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case PBM_SETRANGE32: {
      const LRESULT previous = MAKELRESULT(bar->minimum, bar->maximum);
      bar->minimum = static_cast<int>(wParam);
      bar->maximum = static_cast<int>(lParam);
      bar->position = ClampPosition(bar->position, bar->minimum, bar->maximum);
      InvalidateRect(window, nullptr, FALSE);
      return previous;
    }
    case PBM_GETRANGE: {
      auto* range = reinterpret_cast<PBRANGE*>(lParam);
      if (range != nullptr) {
        range->iLow = bar->minimum;
        range->iHigh = bar->maximum;
      }
      return wParam ? bar->minimum : bar->maximum;
    }
    case PBM_SETPOS: {
      const int previous = bar->position;
      SetPosition(window, *bar, static_cast<int>(wParam));
      return previous;
    }
    case PBM_GETPOS:
      return bar->position;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool RegisterGradientBarClass() { return RegisterAddInClass(kGradientBarClass, GradientBarProc); }

HWND CreateGradientBar(HWND parent, int id, const RECT& bounds, const GradientBarLook& look) {
  return CreateWindowExW(0, kGradientBarClass, L"", WS_CHILD | WS_VISIBLE, bounds.left, bounds.top,
                         bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), AddInModule(),
                         const_cast<GradientBarLook*>(&look));
}

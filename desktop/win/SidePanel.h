// The side panel (form LPForm): a captioned window inside the host's MDI client with a gradient
// progress bar on a strip at its top and an editable memo of text lines below it. One per process,
// made by SetPanel, living until the library unloads.
#pragma once

#include <windows.h>

#include <string>

#include "desktop/win/Win32Forms.h"

class SidePanel : public WindowOwnedForm<SidePanel> {
 public:
  static constexpr int kDesignClientWidth = 184;
  static constexpr int kDesignClientHeight = 525;
  static constexpr int kStripHeight = 21;
  static constexpr COLORREF kCream = 0x00F0FBFF;
  static constexpr COLORREF kGradientStart = 0x0071B8FF;
  static constexpr COLORREF kGradientEnd = 0x0000274F;

  // Makes the hidden panel, a child window of `parent`, at its design size; nullptr when that fails.
  static SidePanel* Create(HWND parent);
  ~SidePanel();

  void AddLine(const std::string& line);
  void SetProgress(int position);
  void Clear();
  std::string Text() const;

 private:
  friend class WindowOwnedForm<SidePanel>;
  SidePanel();
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool FormCreate();
  void Layout();

  HWND memo_ = nullptr;
  MemoLines lines_;
  HWND panel_ = nullptr;
  HWND progress_ = nullptr;
  GdiObject<HBRUSH> cream_;
  GdiObject<HFONT> memoFont_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
};

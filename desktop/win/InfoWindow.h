// The information window (form MessageForm): a borderless tool window with the title strip
// "Информация" and a read-only memo of lines, inside the host's main window or on the desktop. One per
// process, made by CreateMessageForm, living until the library unloads. It is moved by dragging its strip
// or its text; the memo's context menu offers to clear the text.
#pragma once

#include <windows.h>

#include <string>

#include "desktop/win/Win32Forms.h"

class InfoWindow : public WindowOwnedForm<InfoWindow> {
 public:
  static constexpr int kWidth = 585;
  static constexpr int kHeight = 161;
  static constexpr int kStripHeight = 21;
  static constexpr COLORREF kCream = 0x00F0FBFF;
  static constexpr COLORREF kStripColour = 0x00B27B5B;
  static constexpr UINT kClearCommand = 101;  // the "Очистить" item of menu_ (a WM_COMMAND to the form)

  // Makes the hidden window, a child window of `parent`; nullptr when that fails.
  static InfoWindow* Create(HWND parent);
  ~InfoWindow();

  // Visible and on top of its siblings; asks for the foreground when it was hidden.
  void Show();
  void Hide();
  void AddLine(const std::string& line);
  void Clear();
  std::string Text() const;

 private:
  friend class WindowOwnedForm<InfoWindow>;
  InfoWindow();
  static LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMemoMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool MakeControls();
  void FormCreate();
  void MMMouseDown();
  void OnPanelMouseDown();
  void ShowMenu(LPARAM screenPoint);
  void OnClearChosen();

  HWND memo_ = nullptr;
  MemoLines lines_;
  HWND panel_ = nullptr;
  HMENU menu_ = nullptr;
  WNDPROC memoDefault_ = nullptr;
  GdiObject<HBRUSH> cream_;
  GdiObject<HFONT> font_;
  GdiObject<HFONT> stripFont_;
};

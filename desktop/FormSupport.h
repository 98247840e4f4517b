// What the add-in's two forms share: the window classes they register (and give back when the library
// unloads), the plain panel control, memo operations on edit controls, and owners of GDI objects.
#pragma once

#include <windows.h>

#include <string>

// The add-in's own module, whose resources and window classes the forms use.
HINSTANCE AddInModule();

// Registers a window class of the add-in once; true when it is (or already was) registered. Every class
// registered here is unregistered when the library unloads, after the closers below have run.
bool RegisterAddInClass(const WNDCLASSEXW& windowClass);

// Runs `closer` when the library unloads, before its window classes are unregistered: a form that still
// exists must destroy its window then, since its window procedure goes with the library.
void CloseAtUnload(void (*closer)());

// Owns one GDI object (a font, a brush) and deletes it.
template <typename T>
class GdiObject {
 public:
  explicit GdiObject(T object = nullptr) : object_(object) {}
  ~GdiObject() {
    if (object_ != nullptr) DeleteObject(object_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  T Get() const { return object_; }

 private:
  T object_;
};

// A font of the given face and pixel height (the forms' "8 points" are 11 pixels).
HFONT MakeFont(const wchar_t* face, int pixelHeight, int weight, BYTE charset);

// ---- The plain panel ("TPanel"): a flat coloured strip with an optional centred caption ----
// It sends its parent kPanelMouseDown (wParam: its control id) when a mouse button goes down on it, and
// paints into the DC given with WM_PRINTCLIENT too. WM_GETFONT answers its caption font.
constexpr UINT kPanelMouseDown = WM_APP + 0x71;
bool RegisterPanelClass();
HWND CreatePanel(HWND parent, int id, const RECT& bounds, const wchar_t* caption, COLORREF colour,
                 COLORREF textColour, HFONT font);

// ---- Memos: multi-line edit controls holding ANSI text ----
// A multi-line ANSI edit control with a vertical scroll bar only (long lines wrap) and no text limit.
HWND CreateMemo(HWND parent, int id, const RECT& bounds, DWORD extraStyle, HFONT font);
// Adds the line as the memo's new last line (see LineToAppend) and scrolls the end of it into view.
void AddMemoLine(HWND memo, const std::string& line);
std::string MemoText(HWND memo);
void ClearMemo(HWND memo);

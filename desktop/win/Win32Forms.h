// What the add-in's two forms share: the window classes they register (and give back when the library
// unloads), the window procedure of a form that its window owns, the plain panel control, memo operations
// on edit controls, and owners of GDI objects.
#pragma once

#include <windows.h>

#include <memory>
#include <new>
#include <string>

// The add-in's own module, whose resources and window classes the forms use.
HINSTANCE AddInModule();

// Registers a window class of the add-in once, with the arrow cursor and the given background brush (none:
// the window paints its own); true when it is (or already was) registered. Every class registered here is
// unregistered when the library unloads, after the closers below have run.
bool RegisterAddInClass(const wchar_t* name, WNDPROC procedure, HBRUSH background = nullptr);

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

// ---- Forms whose window owns them ----
// The base of a form `class TForm : public WindowOwnedForm<TForm>` registered with WindowProc as its window
// procedure. WM_NCCREATE keeps the form (the window's creation parameter) in GWLP_USERDATA, every later
// message goes to TForm::OnMessage, and WM_NCDESTROY parts the two, deleting the form once MakeWindow has
// handed it to its window. A form whose OnMessage is private makes this base its friend.
template <typename Form>
class WindowOwnedForm {
 public:
  WindowOwnedForm(const WindowOwnedForm&) = delete;
  WindowOwnedForm& operator=(const WindowOwnedForm&) = delete;

  HWND Handle() const { return window_; }
  // The form of a window made by MakeWindow, or nullptr.
  static Form* Of(HWND window) { return reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

 protected:
  WindowOwnedForm() = default;
  ~WindowOwnedForm() = default;

  // Makes the form's window at 0,0 with the form as its creation parameter; from then on the window owns
  // the form. nullptr, the form deleted, when the window is not made.
  static Form* MakeWindow(std::unique_ptr<Form> form, DWORD exStyle, const wchar_t* className,
                          const wchar_t* title, DWORD style, int width, int height, HWND parent) {
    HWND window = CreateWindowExW(exStyle, className, title, style, 0, 0, width, height, parent, nullptr,
                                  AddInModule(), form.get());
    if (window == nullptr) return nullptr;
    form->ownedByWindow_ = true;
    return form.release();
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Form* form = Of(window);
    if (message == WM_NCCREATE) {
      form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      form->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      form->window_ = nullptr;
      if (form->ownedByWindow_) delete form;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    return form->OnMessage(message, wParam, lParam);
  }

  HWND window_ = nullptr;

 private:
  bool ownedByWindow_ = false;  // set once made; from then on the end of the window deletes the form
};

// ---- Controls that keep their state in GWLP_USERDATA ----
// Called first by the control's window procedure: at WM_NCCREATE it keeps a State made from the Given that
// the creation parameter points at, at WM_NCDESTROY it deletes it. False when there is no memory for the
// state; the procedure then returns FALSE, and the window is not made.
template <typename State, typename Given>
bool KeepControlState(HWND window, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* given = static_cast<const Given*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    auto* own = new (std::nothrow) State(*given);
    if (own == nullptr) return false;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(own));
  } else if (message == WM_NCDESTROY) {
    auto* own = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete own;
  }
  return true;
}

// The state KeepControlState keeps for the window, or nullptr (before WM_NCCREATE, after WM_NCDESTROY).
template <typename State>
State* ControlState(HWND window) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A close asked for by the user (WM_CLOSE, or Close from the window menu), which the forms refuse: only
// scripts and the library's unloading end them.
bool IsUserClose(UINT message, WPARAM wParam);

// BeginPaint and EndPaint around a WM_PAINT answer.
class PaintScope {
 public:
  explicit PaintScope(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
  ~PaintScope() { EndPaint(window_, &paint_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC Dc() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT paint_{};
  HDC dc_;
};

// The answer to WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC for a memo on `background`, painted with `brush`
// of that colour.
LRESULT MemoColours(WPARAM dc, COLORREF background, HBRUSH brush);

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

// The lines scripts add to a memo. Each goes in broken into the rows the memo shows (BreakIntoRows), so
// that the memo never wraps a line itself, and what the memo cannot take within a few milliseconds waits
// here and follows on a timer of the owning form: the host's thread keeps answering however long a line a
// script adds. The owner passes its WM_TIMER messages to OnTimer.
class MemoLines {
 public:
  static constexpr UINT_PTR kTimerId = 0x4D4C;

  void Attach(HWND owner, HWND memo);
  // Adds the line as the memo's new last line (see LineToAppend) and scrolls the end of it into view.
  void Add(const std::string& line);
  void Clear();
  // The memo's text once every added line is in, without the soft breaks between rows: what a save
  // writes.
  std::string Text() const;
  // True when the timer was this one's.
  bool OnTimer(WPARAM id);

 private:
  void Feed();

  HWND owner_ = nullptr;
  HWND memo_ = nullptr;
  std::string waiting_;  // lines with their hard breaks, not yet broken into rows
};

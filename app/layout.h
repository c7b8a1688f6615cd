// The main window's layout, written once: every control with its name,
// kind, parent, place, text, keyboard order, visibility and font. The Qt
// window, the Win32 window and their tests all read it; no toolkit here.
#ifndef DORNIS_APP_LAYOUT_H_
#define DORNIS_APP_LAYOUT_H_

#include <span>
#include <string_view>
#include <vector>

namespace dornis {

// The window: its object name, its client area and where it first appears,
// in pixels at full size (96 DPI).
inline constexpr char kFormName[] = "Form1";
inline constexpr int kFormClientWidth = 537;
inline constexpr int kFormClientHeight = 523;
inline constexpr int kFormLeft = 237;
inline constexpr int kFormTop = 0;

enum class TControlKind {
  kGroupBox,  // a titled frame; the controls inside it are its children
  kEdit,      // a one-line edit
  kPassword,  // a one-line edit that shows '*' for every character
  kMemo,      // a multi-line edit that wraps long lines, no scroll bars
  kLog,       // a kMemo only the program writes (read-only)
  kButton,
  kCheckBox,
  kLabel,     // a static text; takes no focus
};

enum class TFont {
  kForm,       // the window's: Tahoma, 11 px
  kSansSerif,  // MS Sans Serif, 11 px
  kStart,      // 微软雅黑, 13 px, the text in red: the command that starts a run
};

// A font's face and pixel height at full size; a view falls back to the
// window's face (or the system's) where the face is not installed.
struct TFontDef {
  const char* face;  // UTF-8
  int pixel_size;
};
const TFontDef& FontDef(TFont font);

struct TRect {
  int left, top, width, height;
};

struct TControlDef {
  const char* name;    // the object name, as the settings and handlers say it
  TControlKind kind;
  const char* parent;  // the group box it lies in; nullptr: the window
  TRect rect;          // within the parent's client area, at full size
  // UTF-8: a group box's title, a button's, check box's or label's caption,
  // or the text a memo starts with. Fields the settings fill start empty.
  const char* text;
  // The place in its parent's keyboard order, from 0; a group box's place
  // is where the keyboard moves into its controls. -1: never focused
  // (labels).
  int tab;
  bool visible;
  TFont font;
};

// Every control of the window, in no particular order.
std::span<const TControlDef> Controls();

// The control called `name`, or nullptr.
const TControlDef* FindControl(std::string_view name);

// True for the kinds that take the keyboard's focus.
bool TakesFocus(TControlKind kind);

// The controls in the keyboard's order, which is also the order the Win32
// window makes them in: the window's own controls by their tab place, each
// group box followed by its own controls in the same way; in each parent
// the controls without a place (labels) come last, in the table's order.
std::vector<const TControlDef*> KeyboardOrder();

}  // namespace dornis

#endif  // DORNIS_APP_LAYOUT_H_

#include <X11/keysym.h>

#include <array>

#include "screen/internal.h"

namespace olink::screen {
namespace {

struct CodeKeysym {
  int code;
  unsigned long keysym;
};

// Windows virtual-key codes of the named keys and modifiers, and their X keysyms.
constexpr std::array<CodeKeysym, 18> kNamedKeysyms = {{
    {13, XK_Return},
    {9, XK_Tab},
    {27, XK_Escape},
    {8, XK_BackSpace},
    {46, XK_Delete},
    {38, XK_Up},
    {40, XK_Down},
    {37, XK_Left},
    {39, XK_Right},
    {36, XK_Home},
    {35, XK_End},
    {33, XK_Prior},
    {34, XK_Next},
    {32, XK_space},
    {17, XK_Control_L},
    {16, XK_Shift_L},
    {18, XK_Alt_L},
    {91, XK_Super_L},
}};

struct CodeRange {
  int first, last;
  unsigned long first_keysym;
};
constexpr std::array<CodeRange, 3> kRanges = {{{'A', 'Z', XK_a}, {'0', '9', XK_0}, {112, 123, XK_F1}}};

constexpr unsigned long kUnicodeKeysyms = 0x01000000;

}  // namespace

unsigned long keysym_of_code(int code) {
  for (const CodeKeysym& entry : kNamedKeysyms) {
    if (entry.code == code) return entry.keysym;
  }
  for (const CodeRange& range : kRanges) {
    if (code >= range.first && code <= range.last) return range.first_keysym + (code - range.first);
  }
  return 0;
}

unsigned long keysym_of_rune(char32_t rune) {
  if (rune == U'\n' || rune == U'\r') return XK_Return;
  if (rune == U'\t') return XK_Tab;
  if ((rune >= 0x20 && rune <= 0x7e) || (rune >= 0xa0 && rune <= 0xff)) return rune;
  return kUnicodeKeysyms + rune;
}

}  // namespace olink::screen

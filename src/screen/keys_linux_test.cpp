#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "screen/internal.h"
#include "screen/screen.h"

namespace olink::screen {
namespace {

struct KeysymCase {
  int code;
  unsigned long keysym;
};

TEST(Keysyms, OneForEveryKnownCode) {
  const KeysymCase cases[] = {
      {13, XK_Return}, {9, XK_Tab},    {27, XK_Escape},    {8, XK_BackSpace}, {46, XK_Delete}, {38, XK_Up},
      {40, XK_Down},   {37, XK_Left},  {39, XK_Right},     {36, XK_Home},     {35, XK_End},    {33, XK_Prior},
      {34, XK_Next},   {32, XK_space}, {65, XK_a},         {90, XK_z},        {48, XK_0},      {57, XK_9},
      {112, XK_F1},    {123, XK_F12},  {17, XK_Control_L}, {16, XK_Shift_L},  {18, XK_Alt_L},  {91, XK_Super_L},
      {124, 0},        {0, 0}};
  for (const KeysymCase& c : cases) EXPECT_EQ(keysym_of_code(c.code), c.keysym) << c.code;
  // Every name the check accepts has a key to press.
  for (std::string_view name : {"enter", "tab", "escape", "backspace", "delete", "arrowup", "arrowdown", "arrowleft",
                                "arrowright", "home", "end", "pageup", "pagedown", "space", "q", "7", "f9"}) {
    EXPECT_NE(keysym_of_code(*key_code(name)), 0u) << name;
  }
}

TEST(Keysyms, CharactersAsLatin1OrUnicode) {
  const std::pair<char32_t, unsigned long> cases[] = {
      {U'a', XK_a},      {U'~', XK_asciitilde}, {U'é', XK_eacute},  {U'ß', XK_ssharp},  {U'\u00a0', XK_nobreakspace},
      {U'€', 0x10020ac}, {U'😀', 0x101f600},     {U'\n', XK_Return}, {U'\r', XK_Return}, {U'\t', XK_Tab}};
  for (const auto& [rune, keysym] : cases) EXPECT_EQ(keysym_of_rune(rune), keysym) << static_cast<std::uint32_t>(rune);
}

TEST(Human, EveryDeviceButTheXTestOnes) {
  const std::vector<int> injecting = {4, 5};
  EXPECT_FALSE(is_human(4, injecting));
  EXPECT_FALSE(is_human(5, injecting));
  EXPECT_TRUE(is_human(6, injecting));
  EXPECT_TRUE(is_human(2, {}));
}

TEST(Human, XTestDevicesByNameAndUse) {
  EXPECT_TRUE(is_injecting_device("Virtual core XTEST pointer", true));
  EXPECT_TRUE(is_injecting_device("Virtual core XTEST keyboard", true));
  EXPECT_TRUE(is_injecting_device("second XTEST pointer", true));
  EXPECT_FALSE(is_injecting_device("Virtual core XTEST pointer", false));
  EXPECT_FALSE(is_injecting_device("Virtual core pointer", true));
  EXPECT_FALSE(is_injecting_device("Logitech USB Receiver", true));
}

}  // namespace
}  // namespace olink::screen

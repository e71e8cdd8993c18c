#pragma once
// Pieces the screen files share with each other and with their tests.

#include <string_view>
#include <vector>

namespace olink::screen {

// A half-open range of source pixels on one axis.
struct Span {
  int begin = 0;
  int end = 0;
  int size() const { return end - begin; }
};
// The source range that each target pixel of one axis averages when `source` pixels
// become `target`: from floor(i·source/target) up to the larger of floor((i+1)·source/
// target) and that plus one, clipped to the source.
std::vector<Span> boxes(int source, int target);

// The X keysym of a Windows virtual-key code that key_code or modifier_code gives; 0 for
// an unknown code.
unsigned long keysym_of_code(int code);
// The X keysym that types one character: Latin-1 as itself, line ends and tabs as their
// keys, anything else as its Unicode keysym.
unsigned long keysym_of_rune(char32_t rune);

// Whether a raw input event came from the person: any device but the server's XTest
// devices, through which every program (this one included) injects input.
bool is_human(int source_device, const std::vector<int>& injecting_devices);
// Whether an input device is one of the XTest devices the server gives each master
// ("Virtual core XTEST pointer", "Virtual core XTEST keyboard").
bool is_injecting_device(std::string_view name, bool is_slave);

}  // namespace olink::screen

#pragma once
// The Windows input events the screen files make and watch for, shared with their tests.

#include <windows.h>

#include <string_view>
#include <vector>

#include "core/error.h"

namespace olink::screen {

// Written into every event this program injects, so that the watcher can tell them from
// the person's own ("OLNK").
inline constexpr ULONG_PTR kInjectionMarker = 0x4F4C4E4B;

INPUT mouse_input(LONG dx, LONG dy, DWORD data, DWORD flags);
INPUT key_input(WORD virtual_key, WORD scan, DWORD flags);
// Each modifier down in order, the key down and up, each modifier up in reverse order.
std::vector<INPUT> key_events(int key, const std::vector<int>& modifiers);
// A key down and up per UTF-16 unit, typed as the unit itself.
std::vector<INPUT> text_events(std::string_view text);
// All events in one SendInput call; nothing when there are none.
// Error: "Windows did not take the input (another app may block it)".
core::Status send(std::vector<INPUT> events);

// Whether a low-level hook's event came from the person: neither flagged as injected
// by anyone nor carrying this program's marker.
bool is_human_event(bool injected, ULONG_PTR extra_info);

}  // namespace olink::screen

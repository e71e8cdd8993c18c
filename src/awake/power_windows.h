#pragma once
// The reading of the system's power status, apart from the call so that it can be tested.

namespace olink::awake {

inline constexpr unsigned char kAcOnline = 1;  // 0 is battery, 255 unknown

// Mains power: the query succeeded and the AC line is online.
bool ac_online(bool queried, unsigned char ac_line_status);

}  // namespace olink::awake

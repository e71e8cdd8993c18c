#pragma once
// The shell's known folders (Desktop, Documents, the profile, …), shared by folders and
// places. Included only by *_windows.cpp files.

#include <windows.h>

#include <string>

namespace olink::platform {

// Where the shell says the current user's known folder is now (moved ones included),
// UTF-8; empty when it does not know.
std::string known_folder(const GUID& id);

}  // namespace olink::platform

#pragma once
// The words of the usage texts and messages that name this system's own places and
// facilities; each system's file gives them, help.cpp and the commands the rest.

#include <string_view>

namespace olink::app {

struct SystemTexts {
  std::string_view allowed_folder;  // the first allowed folder, as a person writes it
  std::string_view run_manager;     // ends run's usage: the service manager, or empty
  std::string_view install_synopsis;
  std::string_view install_summary;
  std::string_view install_details;
  std::string_view uninstall_details;
  std::string_view without_command;  // ends the program's usage's first sentence
  std::string_view see_also;  // ends the program's usage, before the full stop
  // Before the file's path, when the credential store did not take the device key.
  std::string_view key_in_file;
};

const SystemTexts& system_texts();

}  // namespace olink::app

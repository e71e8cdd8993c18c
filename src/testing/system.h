#pragma once
// The parts of the test helpers each system does its own way (testing_<system>.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace olink::testing::detail {

// A new empty folder under the system's temporary folder, its real path.
std::filesystem::path make_temp_dir();
// The variable's value as UTF-8; none when it is not set.
std::optional<std::string> get_env(const std::string& name);
// Sets the variable for this process and the children it starts; none removes it.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace olink::testing::detail

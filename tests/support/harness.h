#pragma once
// Runs the dev service and orvane-link as real processes for one test.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "approval/testing/passkey.h"
#include "core/error.h"
#include "platform/process.h"
#include "testing/testing.h"

namespace olink::e2e {

using namespace std::chrono_literals;

// A passkey record for pairing when no call needs approving.
nlohmann::json test_approver();

// POSTs `body` (JSON text) to the control interface of the service at `base` and gives
// the answer's JSON; {"error": …} when the service cannot be reached.
nlohmann::json control_at(const std::string& base, const std::string& action, const std::string& body);

class DevService {
 public:
  // Starts the dev service with these extra command-line arguments. Under Wine the test
  // runs beside the Linux one that with_dev_service.py started, and takes no arguments.
  explicit DevService(std::vector<std::string> args = {});
  const std::string& base() const { return base_; }
  // POSTs to the control interface and gives the answer's JSON.
  nlohmann::json control(const std::string& action, const nlohmann::json& body = nlohmann::json::object());
  // The same with the request body written as given, so numbers keep their text.
  nlohmann::json control_text(const std::string& action, const std::string& body);
  nlohmann::json device(const std::string& id) { return control("device", {{"deviceId", id}}); }
  // Waits until a computer started pairing with `code`: its device id, or "" when none
  // did within `timeout`.
  std::string device_of_code(const std::string& code, std::chrono::milliseconds timeout = 20s);

 private:
  std::unique_ptr<platform::Child> process_;
  std::string base_;
};

// A computer of its own: home and configuration folders, and the program run in them.
class Computer {
 public:
  Computer();
  // Starts the program; `env` changes its environment last, over the home's own.
  std::unique_ptr<platform::Child> start(std::vector<std::string> args,
                                         std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  // How start() runs the program, for running it to its end with its error output apart.
  platform::ProcessSpec spec(std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  // Runs a command to its end: its exit status and output.
  std::pair<int, std::string> command(std::vector<std::string> args);
  const std::filesystem::path& home() const { return home_.home(); }
  std::filesystem::path config_dir() const { return home_.config_dir(); }
  // Where the program installs itself.
  std::filesystem::path data_home() const { return home_.data_home(); }

  // Pairs with the service through the pair command, the person's passkey being
  // `approver`; gives the device id.
  std::string pair(DevService& service, const nlohmann::json& approver = test_approver());

 private:
  testing::FakeHome home_;
};

// The control body of a call of `tool` on the computer `device` with `arguments` (JSON
// text, signed as written) approved by `passkey` for two minutes.
std::string approved_call_body(const std::string& device, const approval::testing::Passkey& passkey,
                               const std::string& tool, const std::string& arguments, const std::string& nonce);
// Pairs the computer of this process (the home its environment names) the way the pair
// command does, the person approving with `approver` and confirming on the service's
// side; the device id.
core::Result<std::string> pair_in_process(DevService& service, const nlohmann::json& approver = test_approver());

// Calls `tool` on the computer `device` through the service with `arguments` (JSON
// text, signed as written) approved by `passkey` for two minutes; the service's answer.
nlohmann::json approved_call(DevService& service, const std::string& device, const approval::testing::Passkey& passkey,
                             const std::string& tool, const std::string& arguments, const std::string& nonce);
// The passkey's approver record as pairing stores it.
nlohmann::json approver_of(const approval::testing::Passkey& passkey);

// Reads lines until one equals `want`; the lines read on the way are appended to `seen`.
bool read_until(platform::Child& child, const std::string& want, std::chrono::milliseconds timeout,
                std::vector<std::string>* seen = nullptr);
using testing::eventually;

}  // namespace olink::e2e

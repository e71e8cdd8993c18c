// The devices and the changes to them, kept in a JSON file across restarts so that a
// paired computer stays paired; the release key beside them.
#include <fmt/format.h>

#include "core/base64.h"
#include "core/decode.h"
#include "core/files.h"
#include "platform/random.h"
#include "service.h"

namespace olink::devservice {

namespace {

constexpr std::pair<Status, std::string_view> kStatusNames[] = {
    {Status::kWaiting, "waiting"},
    {Status::kConfirm, "confirm"},
    {Status::kConfirming, "confirming"},
    {Status::kActive, "active"},
};

}  // namespace

std::string_view status_name(Status status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return name;
  }
  return "";
}

std::optional<Status> status_named(std::string_view name) {
  for (const auto& [value, known] : kStatusNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

Device* Service::find(std::string_view id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : &it->second;
}

std::string Service::new_code() {
  for (;;) {
    std::string bytes = platform::random_bytes(4);
    std::uint32_t n = 0;
    for (unsigned char b : bytes) n = n * 256 + b;
    std::string code = fmt::format("{:06}", n % 1000000);
    if (codes_.emplace(code, "").second) return code;
  }
}

std::optional<std::string> Service::add_device(const std::string& code, std::string name, std::string os,
                                               std::string public_key) {
  auto it = codes_.find(code);
  if (it == codes_.end() || !it->second.empty()) return std::nullopt;
  std::string id = "dev-" + core::base64url_encode(platform::random_bytes(9));
  it->second = id;
  devices_[id] = {.id = id, .name = std::move(name), .os = std::move(os), .public_key = std::move(public_key)};
  save();
  return id;
}

void Service::set_approver(Device& device, nlohmann::json approver) {
  device.approver = std::move(approver);
  if (device.status == Status::kWaiting) device.status = Status::kConfirm;
  save();
}

void Service::set_status(Device& device, Status status) {
  device.status = status;
  save();
}

void Service::remove(Device& device) {
  device.removed = true;
  save();
}

void Service::load(std::filesystem::path file) {
  state_file_ = std::move(file);
  nlohmann::json saved;
  if (auto text = core::read_file(state_file_)) saved = core::parse_json(*text).value_or(nlohmann::json());
  // Earlier files hold only the list of devices; later ones an object with the key too.
  const nlohmann::json devices = saved.is_object() ? saved.value("devices", nlohmann::json()) : saved;
  // A damaged file means pairing again, not a service that cannot start.
  if (devices.is_array() && !read_devices(devices)) devices_.clear();
  // Saved at once when new: a program built with the key must stay updatable.
  if (!read_release_key(saved)) save();
}

bool Service::read_release_key(const nlohmann::json& saved) {
  std::string seed;
  if (!saved.is_object() || !core::ObjectReader(saved).text("releaseKey", seed).ok()) return false;
  return releases_.adopt(seed);
}

bool Service::read_devices(const nlohmann::json& saved) {
  for (const auto& d : saved) {
    if (!d.is_object()) continue;
    Device device;
    std::string status = "waiting";
    if (!core::ObjectReader(d)
             .text("id", device.id)
             .text("name", device.name)
             .text("os", device.os)
             .text("publicKey", device.public_key)
             .text("status", status)
             .any("approver", device.approver)
             .boolean("removed", device.removed)
             .ok()) {
      return false;
    }
    auto known = status_named(status);
    if (!known) return false;
    device.status = *known;
    if (!device.id.empty()) devices_[device.id] = std::move(device);
  }
  return true;
}

void Service::save() const {
  if (state_file_.empty()) return;
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [id, d] : devices_) {
    devices.push_back({{"id", d.id}, {"name", d.name}, {"os", d.os}, {"publicKey", d.public_key},
                       {"status", status_name(d.status)}, {"approver", d.approver}, {"removed", d.removed}});
  }
  nlohmann::json saved{{"devices", std::move(devices)}, {"releaseKey", releases_.seed()}};
  // Losing the file only means pairing again; a failed write is not worth stopping for.
  const std::string text = saved.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)core::write_private_file(state_file_, text + "\n");
}

}  // namespace olink::devservice

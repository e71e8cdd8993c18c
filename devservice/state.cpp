// The devices, kept in a JSON file across restarts so that a paired computer stays paired.
#include "core/files.h"
#include "service.h"

namespace olink::devservice {

void Service::load(std::filesystem::path file) {
  state_file_ = std::move(file);
  auto text = core::read_file(state_file_);
  if (!text) return;
  auto saved = nlohmann::json::parse(*text, nullptr, false);
  if (!saved.is_array()) return;
  try {
    read_devices(saved);
  } catch (const nlohmann::json::exception&) {
    devices_.clear();  // a damaged file means pairing again, not a service that cannot start
  }
}

void Service::read_devices(const nlohmann::json& saved) {
  for (const auto& d : saved) {
    if (!d.is_object()) continue;
    Device device;
    device.id = d.value("id", "");
    device.name = d.value("name", "");
    device.os = d.value("os", "");
    device.public_key = d.value("publicKey", "");
    device.status = d.value("status", "waiting");
    device.approver = d.value("approver", nlohmann::json());
    device.removed = d.value("removed", false);
    if (!device.id.empty()) devices_[device.id] = std::move(device);
  }
}

void Service::save() const {
  if (state_file_.empty()) return;
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& [id, d] : devices_) {
    saved.push_back({{"id", d.id}, {"name", d.name}, {"os", d.os}, {"publicKey", d.public_key},
                     {"status", d.status}, {"approver", d.approver}, {"removed", d.removed}});
  }
  // Losing the file only means pairing again; a failed write is not worth stopping for.
  (void)core::write_private_file(state_file_, saved.dump(2) + "\n");
}

}  // namespace olink::devservice

#include "desktop/orb_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "core/decode.h"
#include "core/files.h"
#include "core/wire.h"

namespace olink::desktop {
namespace {

constexpr char kOrbFile[] = "orb.json";
// What the earlier layout's spot lacks: it named the pill's corner, not the window's.
constexpr int kEarlierLayoutDx = 290;
constexpr int kEarlierLayoutDy = 26;
constexpr int kMovedSlack = 1;  // pixels a window manager may round the program's own placement by

Area dot_at(const OrbSpot& spot) { return {spot.x, spot.y, kOrbDot, kOrbDot}; }

const Area* area_holding(const OrbSpot& spot, std::span<const Area> work_areas) {
  auto found = std::ranges::find_if(work_areas, [&](const Area& area) { return area.holds(dot_at(spot)); });
  return found == work_areas.end() ? nullptr : &*found;
}

int clamp_to_int(double value) {
  return int(std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

int number_width(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return clamp_to_int(double(value.get<std::uint64_t>()));
  if (value.is_number_integer()) return clamp_to_int(double(value.get<std::int64_t>()));
  if (value.is_number_float()) return clamp_to_int(std::floor(value.get<double>() + 0.5));
  return 0;
}

}  // namespace

bool Area::holds(const Area& inner) const {
  return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
}

int clamp_orb_width(int width) { return std::clamp(width, kOrbDot, kOrbMaxWidth); }

Area orb_frame(OrbSpot spot, int width, std::span<const Area> work_areas) {
  width = clamp_orb_width(width);
  int x = spot.x;
  if (const Area* area = area_holding(spot, work_areas); area && x + width > area->x + area->width) {
    x = std::max(area->x + area->width - width, area->x);
  }
  return {x, spot.y, width, kOrbDot};
}

OrbSpot default_orb_spot(const Area& primary) {
  return {primary.x + primary.width - kOrbInset, primary.y + primary.height - kOrbInset, kOrbLayout};
}

int orb_size_width(const nlohmann::json& data) {
  if (data.is_array()) return data.empty() ? 0 : number_width(data.front());
  return number_width(data);
}

std::filesystem::path orb_spot_file() {
  auto dir = config::dir();
  return dir.empty() ? dir : dir / kOrbFile;
}

std::optional<OrbSpot> parse_orb_spot(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json || !(json->is_object() || json->is_null())) return std::nullopt;
  OrbSpot spot;
  core::ObjectReader reader(*json);
  reader.integer("x", spot.x).integer("y", spot.y).integer("v", spot.v);
  if (!reader.ok()) return std::nullopt;
  if (spot.v < kOrbLayout) spot = {spot.x + kEarlierLayoutDx, spot.y + kEarlierLayoutDy, kOrbLayout};
  return spot;
}

std::string orb_spot_text(const OrbSpot& spot) {
  nlohmann::ordered_json out{{"x", spot.x}, {"y", spot.y}};
  if (spot.v != 0) out["v"] = spot.v;
  return core::to_wire(out);
}

std::optional<OrbSpot> load_orb_spot(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = core::read_file(file);
  if (!text) return std::nullopt;
  return parse_orb_spot(*text);
}

void save_orb_spot(const std::filesystem::path& file, OrbSpot spot) {
  if (file.empty()) return;
  spot.v = kOrbLayout;
  (void)core::write_private_file(file, orb_spot_text(spot));
}

OrbPlacement::OrbPlacement(std::filesystem::path file) : file_(std::move(file)) {}

bool OrbPlacement::show() {
  if (shown_) return false;
  shown_ = true;
  wide_ = kOrbDot;
  placed_ = false;
  return true;
}

void OrbPlacement::hide() { shown_ = false; }

std::optional<Area> OrbPlacement::fit(const Screens& screens) {
  if (!screens.primary) return std::nullopt;
  if (!placed_) {
    auto saved = load_orb_spot(file_);
    spot_ = saved && area_holding(*saved, screens.work_areas) ? *saved : default_orb_spot(*screens.primary);
    placed_ = true;
  }
  Area frame = orb_frame(spot_, wide_, screens.work_areas);
  if (frame == frame_) return std::nullopt;
  frame_ = frame;
  return frame;
}

bool OrbPlacement::resize(int width) {
  if (width <= 0) return false;
  int wide = clamp_orb_width(width);
  bool changed = std::exchange(wide_, wide) != wide;
  return changed && shown_;
}

bool OrbPlacement::settled(const Area& bounds) {
  if (std::abs(bounds.x - frame_.x) <= kMovedSlack && std::abs(bounds.y - frame_.y) <= kMovedSlack) return false;
  spot_ = {bounds.x, bounds.y, kOrbLayout};
  frame_ = bounds;
  save_orb_spot(file_, spot_);
  return true;
}

}  // namespace olink::desktop

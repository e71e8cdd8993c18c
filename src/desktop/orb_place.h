#pragma once
// Where the orb window goes: its frame on the screens' work areas and the spot the
// person dragged it to, kept in orb.json. Nothing here touches the window system, so
// the window on any system places itself the same way.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olink::desktop {

// A rectangle in the shell's screen coordinates.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  // Whether `inner` lies entirely inside this area (edges may touch).
  bool holds(const Area& inner) const;
  bool operator==(const Area&) const = default;
};

// The orb window's top-left corner as saved in orb.json, with its layout version.
struct OrbSpot {
  int x = 0;
  int y = 0;
  int v = 0;  // 0 and 1 are the earlier layout, converted when read

  bool operator==(const OrbSpot&) const = default;
};

// The screens as the shell reports them.
struct Screens {
  std::vector<Area> work_areas;  // every screen's
  std::optional<Area> primary;   // the primary screen's work area, when one is reported
};

inline constexpr int kOrbMargin = 12;     // around the pill, for its shadow
inline constexpr int kOrbDot = 68;        // the 44-pixel dot and its margins; also the height
inline constexpr int kOrbMaxWidth = 640;  // a pill of at most 616 pixels
inline constexpr int kOrbInset = 76;      // the default spot, in from the primary work area's right and bottom
inline constexpr int kOrbLayout = 2;      // the version written

int clamp_orb_width(int width);

// The window's frame for a pill `width` wide at `spot`: near the right edge of the work
// area that holds the dot, the pill opens leftwards; elsewhere to the right of the dot.
Area orb_frame(OrbSpot spot, int width, std::span<const Area> work_areas);

// 76 pixels in from the right and bottom edges of the primary work area.
OrbSpot default_orb_spot(const Area& primary);

// The width an "orb:size" event asks for: an integer; a real number rounded to the
// nearest integer, halves upwards; a list by its first element; anything else 0.
int orb_size_width(const nlohmann::json& data);

// orb.json in the configuration folder; empty when that folder is unknown.
std::filesystem::path orb_spot_file();

// A saved spot from orb.json's text, converted from the earlier layout (x + 290,
// y + 26) when its version is below 2; none when the text is not a spot.
std::optional<OrbSpot> parse_orb_spot(std::string_view text);
// Compact JSON, {"x":1812,"y":1004,"v":2}.
std::string orb_spot_text(const OrbSpot& spot);

// None when the file is missing, unreadable or not a spot.
std::optional<OrbSpot> load_orb_spot(const std::filesystem::path& file);
// Writes the spot with the current version, owner-only; failures are ignored (the spot
// then lives until the orb next appears).
void save_orb_spot(const std::filesystem::path& file, OrbSpot spot);

// The orb window's placement: the spot, the pill's width and the last frame given to
// the window. Not thread-safe: the window uses it on its UI thread only.
class OrbPlacement {
 public:
  // `file` is orb.json; with an empty path nothing is read or saved.
  explicit OrbPlacement(std::filesystem::path file);

  // The window is shown; true when it was hidden, so it starts anew as a dot at the
  // saved spot (the caller then fits it).
  bool show();
  void hide();
  bool shown() const { return shown_; }

  // The frame the window takes now, or none when it keeps its bounds (no primary
  // screen, or the frame it already has).
  std::optional<Area> fit(const Screens& screens);
  // The page's width; true when the window must be fitted again (it changed while shown).
  bool resize(int width);
  // The window settled after moves at `bounds`. True when the person moved it: the new
  // spot is saved and the caller fits the window again. The program's own placement
  // (within a pixel of the last frame) changes nothing.
  bool settled(const Area& bounds);

  const OrbSpot& spot() const { return spot_; }
  int width() const { return wide_; }
  const Area& frame() const { return frame_; }

 private:
  std::filesystem::path file_;
  OrbSpot spot_;
  bool placed_ = false;
  int wide_ = kOrbDot;
  Area frame_;
  bool shown_ = false;
};

}  // namespace olink::desktop

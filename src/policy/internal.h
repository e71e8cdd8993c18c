#pragma once
// Shared inside the policy component only.

#include <nlohmann/json.hpp>

#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "policy/policy.h"
#include "tools/tools.h"

namespace olink::policy {

// The folders a call may use, and the user folder when the reach was widened.
struct Policy::Reach {
  tools::Folders folders;
  std::string home;
};

// A path an argument names; `moved` for the source of a move.
struct NamedPath {
  std::string path;
  bool moved = false;
};

// The arguments as a JSON object; none when they are not one.
std::optional<nlohmann::json> arguments_object(std::string_view raw);
// The text value of `key`, or empty when absent or not text.
std::string text_at(const nlohmann::json& object, std::string_view key);

std::vector<NamedPath> named_paths(const Call& call, std::span<const std::string_view> keys);
bool is_preview(const Call& call);
// Lists outside the allowed folders lose protected entries; the top listing gains
// the allowed folders, the user folder and the person's places.
void adjust_listing(const Policy::Reach& reach, tools::Listing& listing, const tools::Folders& allowed);

// Calls a work pass covers, and calls a plan covers.
bool is_pass_kind(const Call& call);
bool is_plan_kind(const Call& call);
// Whether the running session's pass or plan covers a call that came without approval.
bool pass_covers(const session::Manager* sessions, const config::Config& config, const Call& call);

// A plan as session.start carries it.
struct PlanInput {
  std::string id;
  std::vector<std::string> deletes;
  std::vector<std::string> commands;
  std::vector<session::Button> buttons;
};
bool read_plan_input(const nlohmann::json& value, PlanInput& out);
// The checked plan: its delete folders resolved and allowed, its lists within bounds.
core::Result<session::Plan> check_plan(const config::Config& config, const PlanInput& input);

// approvers.add: trusts one more passkey.
Answer add_approver(const Options& options, config::Config config, const Call& call);

// Logs "refused" with the tool and reason, and gives `error`.
std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason, core::Error error);
std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason);

// The protected-place refusal.
core::Error protected_error();

inline constexpr char kInvalidArguments[] = "invalid arguments";
inline constexpr char kNoSessions[] = "control sessions are not available on this computer yet";
inline constexpr char kNoScreen[] = "screen control is not available on this computer yet";
inline constexpr char kNoBrowser[] = "Orvane for Chrome is not available on this computer";
inline constexpr char kNoIndex[] = "the file index is not available";

}  // namespace olink::policy

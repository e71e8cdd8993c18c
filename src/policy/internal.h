#pragma once
// Shared inside the policy component only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "index/index.h"
#include "policy/policy.h"
#include "session/session.h"
#include "tools/tools.h"

namespace olink::policy {

// ---- Options, as the parts of the gate use them ----

core::Time now(const Options& options);
core::Result<std::optional<config::Config>> load(const Options& options);
// Asks the person, giving them the ask timing to answer; no without an ask callback.
bool ask(const core::Context& ctx, const Options& options, const std::string& kind, const std::string& detail);
// Stores the configuration through the save option, or config::save without one.
core::Status store(const Options& options, const config::Config& config);
// store(), then tells on_change.
core::Status save(const Options& options, const config::Config& config);

// ---- What stands behind a call ----

// Whether the lower of the computer's and the company's level is Full control, where
// reach may widen to the rest of the user folder.
enum class Control { kBelowFull, kFull };

// What stands behind a call beyond its level.
enum class Backing {
  kNone,
  kApproved,  // a verified passkey approval
  kPass,      // the running session's work pass or plan, in place of an approval
  kSession,   // a running control session
};

// Which standing permission of the running session may take the place of a call's
// approval.
enum class Standing {
  kNone,
  kSession,  // any running session: session.start joins it
  kFiles,    // the session's work pass over files
  kPlan,     // an entry of the session's plan
};

// The folders a call may use, and the user folder when the reach was widened.
struct Reach {
  tools::Folders folders;
  std::string home;
};

// ---- Argument records, one per kind of argument; each read by its `read` ----

struct NoArguments {};
struct PathArgument {
  std::string path;
};
struct SummaryArguments {
  std::string changed_since;
};
// A plan as session.start carries it.
struct PlanInput {
  std::string id;
  std::vector<std::string> deletes;
  std::vector<std::string> commands;
  std::vector<session::Button> buttons;
};
struct SessionArguments {
  std::string purpose;
  std::int64_t minutes = 0;
  bool files = false;
  std::optional<PlanInput> plan;
};
// The browser's arguments go on to the extension as they came; only their form is
// checked: an object, or null for none.
struct BrowserArguments {
  nlohmann::json object;
  std::string action;  // the `action` text, empty when it is not text
};
struct ConfirmArguments {
  nlohmann::json tab;
  std::string ref, label, site;
};
// Input actions as the screen takes them; x and y stay absent when not given.
using InputArguments = screen::Input;

using Arguments = std::variant<NoArguments, PathArgument, index::Query, SummaryArguments, tools::WriteInput,
                               tools::OpenInput, tools::RunInput, SessionArguments, BrowserArguments, ConfirmArguments,
                               InputArguments, config::Approver>;

// Strict readers: false when a present key has the wrong type (or the value is not an
// object or null); null leaves the default; unknown keys are ignored.
bool read(const nlohmann::json& value, PathArgument& out);
bool read(const nlohmann::json& value, index::Query& out);
bool read(const nlohmann::json& value, SummaryArguments& out);
bool read(const nlohmann::json& value, tools::WriteInput& out);
bool read(const nlohmann::json& value, tools::OpenInput& out);
bool read(const nlohmann::json& value, tools::RunInput& out);
bool read(const nlohmann::json& value, PlanInput& out);
bool read(const nlohmann::json& value, SessionArguments& out);
bool read(const nlohmann::json& value, BrowserArguments& out);
bool read(const nlohmann::json& value, ConfirmArguments& out);
bool read(const nlohmann::json& value, InputArguments& out);
bool read(const nlohmann::json& value, config::Approver& out);

// ---- The catalogue's rows ----

struct ToolRow;

// A call with its arguments read once: typed for its handler and the plan checks, and
// as the object for the readings that ignore decoding problems (the subject shown, the
// named paths, previews).
struct Request {
  const Call& call;
  const ToolRow& tool;
  nlohmann::json object;                // the arguments when they are an object; else empty
  std::optional<Arguments> arguments;  // none when they do not decode

  // The typed arguments, or none when they did not decode.
  template <class Args>
  const Args* as() const {
    return arguments ? std::get_if<Args>(&*arguments) : nullptr;
  }
  // The text at `key` of the object; empty when absent or not text.
  std::string text(std::string_view key) const;
};

// The frame of the last screenshot (w == 0: none, or cleared when the person used the
// computer) and the time of that screenshot or of the last input since. The lock is
// never held while capturing, performing input, holding or logging.
struct ScreenState {
  std::mutex mu;
  screen::Frame frame;
  core::Time at{};
};

// What a handler is given besides its arguments.
struct Step {
  const core::Context& ctx;
  const Options& options;
  const Call& call;
  const config::Config& config;  // this call's copy, with a folder the person allowed
  const Reach& reach;
  Backing backing;  // kApproved or kPass for a tool that needs an approval; else kNone
  ScreenState* screen = nullptr;  // the policy's; none only where no screen tool runs
};

using Decode = std::optional<Arguments> (*)(const core::Result<nlohmann::json>& parsed);
using Handle = Answer (*)(const Step& step, const Arguments& arguments);

// A row's decoder and handler, both typed by the handler's argument record.
struct Typed {
  Decode decode;
  Handle handle;
};

template <class Args>
Args arguments_of(Answer (*)(const Step&, const Args&));

template <class Args>
std::optional<Arguments> decode_as(const core::Result<nlohmann::json>& parsed) {
  if constexpr (std::is_same_v<Args, NoArguments>) {
    return Arguments(NoArguments{});  // nothing to read, so nothing to fail
  } else {
    Args args;
    if (!parsed || !read(*parsed, args)) return std::nullopt;
    return Arguments(std::move(args));
  }
}

template <auto handler>
Answer handle_as(const Step& step, const Arguments& arguments) {
  return handler(step, std::get<decltype(arguments_of(handler))>(arguments));
}

template <auto handler>
inline constexpr Typed typed{&decode_as<decltype(arguments_of(handler))>, &handle_as<handler>};

// A condition on one text argument.
struct TextIs {
  std::string_view key;
  std::string_view value;
  bool holds(const Request& request) const { return request.text(key) == value; }
};

// Everything the gate and the dispatch know of one tool.
struct ToolRow {
  std::string_view name;
  int level = 0;
  bool needs_approval = false;
  bool needs_session = false;
  // Keys whose texts name files or folders the person may be asked to allow.
  std::span<const std::string_view> path_keys;
  // Keys whose paths are checked against the user folder at Full control.
  std::span<const std::string_view> wide_keys;
  // The keys name paths only when this holds (open: of a file; browser: an upload).
  std::optional<TextIs> paths_when;
  // `path` is the source of a move when this holds.
  std::optional<TextIs> moves_when;
  Typed run{};
  // Which standing permission may take the place of an approval; none when empty.
  Standing (*standing)(const Request&) = nullptr;
  // Whether the session's plan names the call; for kPlan.
  bool (*in_plan)(const session::Plan&, const config::Config&, const Request&) = nullptr;
  // Whether the call only shows something to the service and is no work.
  bool (*preview)(const Request&) = nullptr;
};

// The row of a tool; none for a name that is not in the catalogue.
const ToolRow* find_tool(std::string_view name);
std::span<const ToolRow> rows();

// Reads the arguments of a call for its row, once.
Request read_request(const Call& call, const ToolRow& tool);
Request read_request(Call&&, const ToolRow&) = delete;  // the request refers to the call

// "invalid arguments" for arguments that did not decode, else the row's handler.
Answer dispatch(const Step& step, const Request& request);

// A plan-kind call is backed by the plan entry it spends (refused when another call
// spent it first: "not in the plan" with `gone`) or by its approval; adds "pass" or
// "approved" to the log fields.
core::Status note_backing(const Step& step, const std::function<bool(session::Manager&)>& spend, const char* gone,
                          nlohmann::json& fields);

// ---- Handlers, named by the rows ----

Answer search_files(const Step& step, const index::Query& query);
Answer list_folder(const Step& step, const PathArgument& in);
Answer summarize_files(const Step& step, const SummaryArguments& in);
Answer check_files(const Step& step, const PathArgument& in);
Answer scan_file(const Step& step, const PathArgument& in);
Answer read_file(const Step& step, const PathArgument& in);
Answer get_file(const Step& step, const PathArgument& in);
Answer write_file(const Step& step, const tools::WriteInput& in);
Answer open_target(const Step& step, const tools::OpenInput& in);
Answer run_command(const Step& step, const tools::RunInput& in);
Answer start_session(const Step& step, const SessionArguments& in);
Answer end_session(const Step& step, const NoArguments&);
Answer use_browser(const Step& step, const BrowserArguments& in);
Answer confirm_in_browser(const Step& step, const ConfirmArguments& in);
Answer capture_screen(const Step& step, const NoArguments&);
Answer give_input(const Step& step, const InputArguments& in);
// approvers.add: trusts one more passkey.
Answer add_approver(const Step& step, const config::Approver& added);

// ---- Standing permissions: work passes and plans ----

Standing joins_session(const Request&);
Standing plan_entry(const Request&);
Standing write_standing(const Request& request);
bool command_in_plan(const session::Plan& plan, const config::Config&, const Request& request);
bool button_in_plan(const session::Plan& plan, const config::Config&, const Request& request);
bool delete_in_plan(const session::Plan& plan, const config::Config& config, const Request& request);

Standing standing_of(const Request& request);
// Whether the running session's pass or plan covers a call that came without approval.
bool pass_covers(const session::Manager* sessions, const config::Config& config, const Request& request);
// The checked plan: its delete folders resolved and allowed, its lists within bounds.
core::Result<session::Plan> check_plan(const config::Config& config, const PlanInput& input);

// ---- Reach ----

// A path an argument names; `moved` for the source of a move.
struct NamedPath {
  std::string path;
  bool moved = false;
};
std::vector<NamedPath> named_paths(const Request& request, std::span<const std::string_view> keys);
bool is_preview(const Request& request);
bool browser_preview(const Request& request);

// The configuration's folders followed by the user folder, with that user folder as
// home; just the configuration's folders and no home when it cannot be found.
Reach widened(const config::Config& config);
// The folders the call may use. Below Full control, or for a tool without wide keys,
// the allowed folders (after the folder question, which may add one to `config`);
// at Full control a backed call (anything but Backing::kNone) also reaches the user
// folder. Errors: a path beyond the user folder, a protected place, moving one of the
// user folder's own folders, and an unbacked call that names a place outside.
core::Result<Reach> reach(const core::Context& ctx, const Options& options, config::Config& config, Control control,
                          Backing backing, const Request& request);
// The folder question: for the first named path (of the path keys) outside the
// allowed folders, asks to allow its real folder when that lies strictly inside the
// user folder and is not protected; on a yes adds it to `config` and saves it.
void ask_for_folder(const core::Context& ctx, const Options& options, config::Config& config, const Request& request);
// Lists outside the allowed folders lose protected entries; the top listing gains
// the allowed folders, the user folder and the person's places.
void adjust_listing(const Reach& reach, tools::Listing& listing, const tools::Folders& allowed);

// ---- Refusals and shared texts ----

// Logs "refused" with the tool and reason, and gives `error`.
std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason, core::Error error);
std::unexpected<core::Error> refuse(const std::string& tool, const std::string& reason);

// The protected-place refusal.
core::Error protected_error();

// The text value of `key`, or empty when absent or not text.
std::string text_at(const nlohmann::json& object, std::string_view key);

inline constexpr char kInvalidArguments[] = "invalid arguments";
inline constexpr char kNoSessions[] = "control sessions are not available on this computer yet";
inline constexpr char kNoScreen[] = "screen control is not available on this computer yet";
inline constexpr char kNoBrowser[] = "Orvane for Chrome is not available on this computer";
inline constexpr char kNoIndex[] = "the file index is not available";

}  // namespace olink::policy

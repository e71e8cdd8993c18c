// The browser, screen and input tools: the browser gate lets only known operations
// through to the extension and checks the one that touches files; the input gate
// acts only on a screenshot the person has not touched since.
#include "audit/audit.h"
#include "core/decode.h"
#include "core/quote.h"
#include "core/utf8.h"
#include "policy/catalogue.h"
#include "policy/internal.h"

namespace olink::policy {
namespace {

using nlohmann::json;

Answer browser_call(const Step& step, std::string_view operation, const json& arguments) {
  if (!step.options.browser) return core::fail(kNoBrowser);
  auto scope = core::with_timeout(core::Context::background(), step.options.timings.browser);
  return step.options.browser->call(scope.context(), operation, arguments);
}

// What the log keeps of a browser operation; typed text itself is never logged.
json browser_fields(const Step& step, const BrowserArguments& in) {
  json fields = {{"tool", step.call.name}, {"op", in.action}};
  for (const char* key : {"ref", "url", "key"}) {
    if (in.object.contains(key)) fields[key] = in.object[key];
  }
  if (auto text = in.object.find("text"); text != in.object.end() && text->is_string()) {
    fields["characters"] = core::rune_count(text->get<std::string>());
  }
  if (auto list = in.object.find("fields"); list != in.object.end() && list->is_array()) fields["fields"] = list->size();
  return fields;
}

// A screenshot or input that failed: "refused" with the action when there is one.
std::unexpected<core::Error> refuse_on_screen(const Step& step, const std::string& action, core::Error error) {
  json fields = {{"tool", step.call.name}, {"reason", error.text}};
  if (!action.empty()) fields["action"] = action;
  audit::log("refused", fields);
  return std::unexpected(std::move(error));
}

std::pair<screen::Frame, core::Time> last_screenshot(ScreenState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return {state.frame, state.at};
}

// The person used the computer since the assistant last looked: wait for them, then
// make the assistant look again before its next step.
std::unexpected<core::Error> hold_for_person(const Step& step) {
  audit::log("paused", {{"tool", step.call.name}, {"reason", "the person is using the computer"}});
  if (step.options.hold) {
    auto scope = core::with_timeout(core::Context::background(), step.options.timings.hold);
    (void)step.options.hold(scope.context());
  }
  {
    std::lock_guard<std::mutex> lock(step.screen->mu);
    step.screen->frame = {};
  }
  return std::unexpected(held_error());
}

}  // namespace

bool read(const json& value, BrowserArguments& out) {
  if (!value.is_object() && !value.is_null()) return false;
  out.object = value.is_object() ? value : json::object();
  out.action = text_at(out.object, "action");
  return true;
}

bool read(const json& value, ConfirmArguments& out) {
  return core::ObjectReader(value).any("tab", out.tab).text("ref", out.ref).text("label", out.label)
      .text("site", out.site).ok();
}

bool read(const json& value, InputArguments& out) {
  std::int64_t x = 0, y = 0;
  bool ok = core::ObjectReader(value).text("action", out.action).integer("x", x).integer("y", y)
      .text("text", out.text).text("key", out.key).texts("modifiers", out.modifiers)
      .text("direction", out.direction).ok();
  // A point left out asks for the screenshot's point, which x = 0 would not.
  if (value.is_object() && !value.value("x", json()).is_null()) out.x = x;
  if (value.is_object() && !value.value("y", json()).is_null()) out.y = y;
  return ok;
}

bool browser_preview(const Request& request) {
  auto preview = request.object.find("preview");
  if (preview == request.object.end() || !preview->is_boolean() || !preview->get<bool>()) return false;
  std::string action = request.text("action");
  return action == "screenshot" || action == "snapshot";
}

Answer use_browser(const Step& step, const BrowserArguments& in) {
  if (!is_browser_action(in.action)) {
    return core::fail(core::quote(in.action) + " is not something Orvane can do in the browser");
  }
  json arguments = in.object;
  arguments.erase("approved");  // only browser.confirm sends an approved click
  json fields = browser_fields(step, in);
  if (in.action == "upload") {
    OLINK_TRY(expanded, tools::expand(text_at(arguments, "path"), step.reach.folders));
    auto resolved = tools::within(expanded, step.reach.folders);
    if (!resolved) {
      audit::log("refused", {{"tool", step.call.name}, {"op", in.action}, {"reason", resolved.error().text}});
      return core::fail(resolved.error());
    }
    arguments["path"] = *resolved;
    fields["path"] = *resolved;
  }
  audit::log("call", fields);
  return browser_call(step, in.action, arguments);
}

Answer confirm_in_browser(const Step& step, const ConfirmArguments& in) {
  json fields = {{"tool", step.call.name}, {"ref", in.ref}, {"label", in.label}, {"site", in.site}};
  OLINK_CHECK(note_backing(step, [&](session::Manager& s) { return s.use_button(in.site, in.label); },
                           "the plan does not cover this button (any more): pressing it needs the passkey now",
                           fields));
  audit::log("call", fields);
  return browser_call(step, "click",
                      {{"tab", in.tab}, {"ref", in.ref}, {"label", in.label}, {"site", in.site}, {"approved", true}});
}

core::Error held_error() {
  return {core::ErrorCode::kHeld,
          "the person is using the computer: screen control paused for them; if they pressed Continue, take a new "
          "screenshot before the next step, otherwise ask them to press Continue on the orb when they are done"};
}

Answer capture_screen(const Step& step, const NoArguments&) {
  if (!step.options.screen) return core::fail(kNoScreen);
  auto captured = step.options.screen->capture();
  if (!captured) return refuse_on_screen(step, "", captured.error());
  {
    std::lock_guard<std::mutex> lock(step.screen->mu);
    step.screen->frame = captured->frame;
    step.screen->at = now(step.options);
  }
  audit::log("call", {{"tool", step.call.name}, {"width", captured->shot.width}, {"height", captured->shot.height}});
  return screen::to_json(captured->shot);
}

Answer give_input(const Step& step, const InputArguments& in) {
  if (!step.options.screen) return core::fail(kNoScreen);
  OLINK_CHECK(screen::check(in));
  auto [frame, at] = last_screenshot(*step.screen);
  if (frame.w == 0) return core::fail("take a screenshot first");
  if (step.options.screen->last_human() > at) return hold_for_person(step);
  if (auto done = step.options.screen->perform(frame, in); !done) return refuse_on_screen(step, in.action, done.error());
  {
    std::lock_guard<std::mutex> lock(step.screen->mu);
    step.screen->at = now(step.options);  // only the person's input after this action holds the next
  }
  json fields = {{"tool", step.call.name}, {"action", in.action}};
  if (in.action == "type") fields["characters"] = core::rune_count(in.text);
  if (in.action == "key") fields["key"] = in.key;
  audit::log("call", fields);
  return nlohmann::ordered_json{{"did", in.action}};
}

}  // namespace olink::policy

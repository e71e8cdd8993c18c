// The browser, screen and input tools: the browser gate lets only known operations
// through to the extension and checks the one that touches files.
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
  return core::ObjectReader(value).text("action", out.action).integer("x", out.x).integer("y", out.y)
      .text("text", out.text).text("key", out.key).texts("modifiers", out.modifiers)
      .text("direction", out.direction).ok();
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

Answer capture_screen(const Step&, const NoArguments&) { return core::fail(kNoScreen); }

Answer give_input(const Step&, const InputArguments&) { return core::fail(kNoScreen); }

}  // namespace olink::policy

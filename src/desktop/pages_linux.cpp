// The built-in pages in WebKitGTK: served under orvane:// from the executable (never
// from disk or a port), with one message channel from the page to the program.

#include <memory>
#include <string_view>

#include "core/decode.h"
#include "desktop/gtk_shell.h"

namespace olink::desktop {
namespace {

constexpr char kScheme[] = "orvane";
constexpr char kOrigin[] = "orvane://app/";
constexpr char kChannel[] = "orvane";

struct Mime {
  std::string_view extension;
  const char* type;
};
constexpr Mime kMimes[] = {
    {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
    {".png", "image/png"},  {".svg", "image/svg+xml"},
};

const char* mime_of(std::string_view name) {
  for (const auto& mime : kMimes) {
    if (name.ends_with(mime.extension)) return mime.type;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const auto& files = embedded_files();
  auto file = files.find(std::string(path));
  if (file == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live as long as the program: the stream needs no copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->second.data(), gssize(file->second.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, gint64(file->second.size()), mime_of(path));
  g_object_unref(stream);
}

// Only the built-in pages: links and scripts never take the view elsewhere.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with(kOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = core::parse_json(text);
  g_free(text);
  if (!message || !message->is_object() || !message->contains("name") || !(*message)["name"].is_string()) return;
  auto& on_event = *static_cast<GtkShell::PageEvent*>(data);
  on_event((*message)["name"].get<std::string>(), message->value("data", nlohmann::json()));
}

void forget_handler(gpointer data, GClosure*) { delete static_cast<GtkShell::PageEvent*>(data); }

WebKitWebContext* pages_context() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

}  // namespace

std::string page_receive_script(const std::string& event, const nlohmann::json& data) {
  return "window.orvane && window.orvane.receive(" + nlohmann::json(event).dump() + "," +
         data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

WebKitWebView* page_view(const std::string& page, GtkShell::PageEvent on_event) {
  WebKitWebContext* context = pages_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect_data(content, "script-message-received::orvane", G_CALLBACK(received),
                        new GtkShell::PageEvent(std::move(on_event)), forget_handler, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
  // No context menu: the page is the window, not a document.
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                       WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  webkit_web_view_load_uri(view, (std::string(kOrigin) + page).c_str());
  return view;
}

}  // namespace olink::desktop

// URI schemes of the interface views: the app origin served from the embedded interface,
// and the custom schemes the application registers.
#include <libsoup/soup.h>

#include <atomic>

#include <fmt/format.h>

#include "platform/runtime/runtime.hpp"
#include "platform/startup.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/glib.hpp"

namespace kivo::shell::impl {
namespace {

struct SchemeSlot {
  glib::GPtr<WebKitURISchemeRequest> request;
};

class SchemeResponderImpl final : public SchemeResponder {
 public:
  explicit SchemeResponderImpl(std::shared_ptr<SchemeSlot> slot) : slot_(std::move(slot)) {}
  ~SchemeResponderImpl() override {
    bool answer = !answered_.exchange(true);
    post([slot = std::move(slot_), answer] {
      if (!answer) return;
      glib::Error err;
      *err.out() = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no answer");
      webkit_uri_scheme_request_finish_error(slot->request.get(), err.get());
    });
  }

  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    post([slot = slot_, response = std::move(response), traced = std::move(traced_)]() mutable {
      if (!traced.empty()) startup::note(fmt::format("asset answered {}", traced));
      // The stream reads the body where it lies: the bytes own it from here, no copy is made.
      const auto size = static_cast<gint64>(response.body.size());
      auto* body = new Bytes(std::move(response.body));
      glib::BytesPtr bytes(g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, body));
      GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
      GPtr<WebKitURISchemeResponse> r = GPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
      webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(r.get(), headers);
      // WebKit takes the media type and charset of a scheme response only from the
      // response's own content type, never from the Content-Type header: without it the
      // type is guessed from the path's extension and the charset falls back to
      // windows-1252. An address without an extension (the prototype shell's /shell/v1)
      // would be octet-stream, which a frame silently refuses to show, so the header's
      // value is handed over here as well.
      for (const auto& [name, value] : response.headers)
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
      webkit_uri_scheme_request_finish_with_response(slot->request.get(), r.get());
    });
  }

  // With the start-up trace on, the asset's path, written when its answer is handed to the engine.
  void trace_as(std::string path) { traced_ = std::move(path); }

 private:
  std::shared_ptr<SchemeSlot> slot_;
  std::atomic<bool> answered_{false};
  std::string traced_;
};

std::pair<SchemeRequest, std::shared_ptr<SchemeResponder>> scheme_call(AppImpl* app, WebKitURISchemeRequest* request) {
  SchemeRequest req;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(h, "Origin")) req.origin = origin;
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  req.app = app;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view) {
    req.app_page = app && g_object_get_data(G_OBJECT(view), kAppPageKey) != nullptr;
    if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey))) req.window = label;
    // Requests a page makes for itself (sub-resources of same-origin documents) carry
    // no Origin header; the view's page is the asker then.
    if (req.origin.empty()) {
      const char* page = webkit_web_view_get_uri(view);
      if (page && on_app_origin(page)) req.origin = std::string_view(page).starts_with(kAppOrigin) ? kAppOrigin : app_origin();
    }
  }
  auto slot = std::make_shared<SchemeSlot>();
  slot->request = glib::GPtr<WebKitURISchemeRequest>::ref(request);
  return {std::move(req), std::make_shared<SchemeResponderImpl>(std::move(slot))};
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  auto [req, responder] = scheme_call(app, request);
  auto serve = app->ctx_.serve_asset;
  if (!serve) {
    responder->respond(SchemeResponse{404, {{"Content-Type", "text/plain"}}, {}});
    return;
  }
  if (startup::tracing()) {
    std::string path = req.uri.substr(std::min(req.uri.size(), std::string_view(kAppOrigin).size()));
    startup::note(fmt::format("asset asked {}", path));
    static_cast<SchemeResponderImpl*>(responder.get())->trace_as(std::move(path));
  }
  // Decompressing a large bundle takes milliseconds; keep it off the main thread.
  runtime::spawn([serve, req = std::move(req), responder = std::move(responder)] {
    if (startup::tracing()) startup::note(fmt::format("asset taken up {}", req.uri.substr(std::min(req.uri.size(), std::string_view(kAppOrigin).size()))));
    responder->respond(serve(req.uri, req.origin));
  });
}

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  auto [req, responder] = scheme_call(app_of(webkit_uri_scheme_request_get_web_view(request)), request);
  (*handler)(req, std::move(responder));
}

}  // namespace

Status AppImpl::init_web_context() {
  web_context_ = GPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  WebKitWebContext* ctx = web_context_.get();
  // Every page of this context comes from the application's own schemes, answered from
  // memory in this process: a resource cache in the web process would only hold a second
  // copy of each script, style sheet and font for as long as the window lives.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  auto add_scheme = [&](const std::string& name) {
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  add_scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, &on_app_scheme, this, nullptr);
  for (auto& [name, handler] : schemes_) {
    add_scheme(name);
    webkit_web_context_register_uri_scheme(ctx, name.c_str(), &on_custom_scheme, &handler, nullptr);
  }
  if (automation()) allow_automation();
  return {};
}

}  // namespace kivo::shell::impl

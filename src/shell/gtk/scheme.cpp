// The application's own scheme: <scheme>://localhost/<path> answered from the asset table.
#include <libsoup/soup.h>

#include "shell/assets.h"
#include "shell/gtk/gtk_app.h"

namespace tellowisp::shell::gtk {

namespace {

// is_app_uri compares the host without regard to case. Any other host, any port or any user info
// makes a URI foreign.
constexpr const char* kHost = "localhost";

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests on the registered scheme that are not exactly the app's origin get a not-found error
  // before any asset lookup.
  if (!is_app_uri(*app, uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as the root. resolve_asset gets the configured policy,
  // and its result supplies the body, content type and any policy header.
  auto found = resolve_asset(*app->context().assets, path ? path : "/", app->config().content_security_policy);
  if (!found) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so the GBytes can use its buffer without a copy. The free function
  // deletes it when the last reference goes, which the stream can hold after this function
  // returns.
  auto* body = new Bytes(std::move(found->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer b) { delete static_cast<Bytes*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, found->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", found->content_type.c_str());
  // The Content-Security-Policy header is sent only when resolve_asset returned a policy.
  if (found->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", found->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These release the references taken above, after the response has been handed to the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(GtkApp& app, WebKitWebContext* context) {
  // The app pointer is passed with no destroy notify, so the app must outlive the web context,
  // which init_web_context keeps for the whole run.
  webkit_web_context_register_uri_scheme(context, app.config().scheme.c_str(), answer, &app, nullptr);
}

bool is_app_uri(const GtkApp& app, const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // A URI that cannot be parsed counts as foreign, not as an error.
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // g_uri_get_port gives -1 only when the URI names no port, so localhost:80 is refused too. The
  // scheme comparison is case-sensitive; the host comparison is not.
  bool own = scheme && host && app.config().scheme == scheme && g_ascii_strcasecmp(host, kHost) == 0 &&
             g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return own;
}

}  // namespace tellowisp::shell::gtk

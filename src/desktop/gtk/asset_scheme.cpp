/*
 * Answers the web view's requests on the asset scheme from an asset table. register_asset_scheme
 * gives WebKit the table as user data, and WebKit passes that pointer to serve with each request.
 * serve looks the path up and finishes the request with either a not-found error or a 200
 * response.
 */
#include "desktop/gtk/asset_scheme.h"

#include <libsoup/soup.h>

#include "config/assets.h"
#include "desktop/gtk/gtk_shell.h"

namespace dorv::desktop::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer table_ptr) {
  const auto* table = static_cast<const config::AssetTable*>(table_ptr);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = config::serve_asset(*table, path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream may be read after serve has returned, so the body moves to the heap; the free
  // function deletes it when the last reference to the bytes goes.
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (served->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; the response keeps the stream alive and the stream keeps
  // the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const config::AssetTable* table) {
  if (!table) table = &config::embedded_assets();
  // WebKit stores the bare pointer and no destroy callback is given, so a table passed in must
  // outlive the context's use of the scheme. The const_cast only fits the gpointer parameter;
  // serve casts back to const.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve, const_cast<config::AssetTable*>(table),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace dorv::desktop::gtk

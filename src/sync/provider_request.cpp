/*
 * Builds the GET that provider calls share and sends it through the step's client. provider_get_ok
 * goes through provider_get, which uses provider_request and turns a transport error into a
 * SyncError; the status is judged in provider_get_ok alone.
 */
#include "sync/provider_request.h"

#include "platform/runtime.h"
#include "platform/shell.h"
#include "sync/step_context.h"

namespace dorv::sync {

platform::HttpRequest provider_request(const StepContext& ctx, std::string url, bool prefer_text_body) {
  platform::HttpRequest request{.url = std::move(url), .total_timeout = ctx.request_timeout};
  // The request holds a pointer to the token, not a copy, so the runtime behind ctx.shell must
  // outlive the send.
  request.cancel = &ctx.shell.runtime().shutdown_token();  // Quit does not wait for a stalled provider
  request = with_bearer_auth(std::move(request), ctx.access_token);
  if (prefer_text_body) request = with_prefer_text_body(std::move(request));
  return request;
}

namespace {

Result<platform::HttpResponse, SyncError> as_sync_result(Result<platform::HttpResponse, platform::HttpError> response) {
  if (!response) return make_err(network_error(response.error()));
  return std::move(response).value();
}

}  // namespace

Result<platform::HttpResponse, SyncError> provider_get(const StepContext& ctx, std::string url,
                                                       bool prefer_text_body) {
  return as_sync_result(ctx.client.send(provider_request(ctx, std::move(url), prefer_text_body)));
}

Result<platform::HttpResponse, SyncError> provider_get_ok(const StepContext& ctx, std::string url,
                                                          bool prefer_text_body) {
  auto response = provider_get(ctx, std::move(url), prefer_text_body);
  // After a transport failure there is no response to dereference, so the Network error leaves
  // before the status check.
  if (!response) return response;
  DORV_TRY(check_response(*response));
  return response;
}

}  // namespace dorv::sync

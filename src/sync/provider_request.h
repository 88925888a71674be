#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"
#include "sync/sync_error.h"

namespace dorv::sync {

struct StepContext;

// A GET of `url` to a provider with the account's bearer token, the step's time-out and the program's
// shutdown token (and, when `prefer_text_body`, Graph's Prefer header for plain-text bodies); callers that
// send something else change its method, headers and body.
platform::HttpRequest provider_request(const StepContext& ctx, std::string url, bool prefer_text_body = false);

// Sends one GET to a provider with the account's bearer token (and, when `prefer_text_body`, Graph's
// Prefer header for plain-text bodies). Answers the response whatever its status, so that callers can
// give 404 or 410 their own meaning before check_unauthorized; a transport failure (refused, time-out,
// invalid header value) is Network with the client's text. The request's total time-out is
// ctx.request_timeout, so a stalled provider ends the step instead of holding the poller.
Result<platform::HttpResponse, SyncError> provider_get(const StepContext& ctx, std::string url,
                                                       bool prefer_text_body = false);

// The same, followed by check_response: only a 2xx response comes back.
Result<platform::HttpResponse, SyncError> provider_get_ok(const StepContext& ctx, std::string url,
                                                          bool prefer_text_body = false);

}  // namespace dorv::sync

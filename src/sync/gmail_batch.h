#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/result.h"
#include "sync/sync_error.h"

// Gmail's batch endpoint: several GET calls of the Gmail API in one HTTP exchange. The request is
// POST {base}/batch/gmail/v1 with a multipart/mixed body, one application/http part per call, each named
// by its Content-ID "<item{n}>"; the outer request's Authorization applies to every call. The answer is a
// multipart/mixed body with one application/http part per call: the call's whole HTTP response, named
// "<response-item{n}>" (the parts may come in any order).
namespace dorv::sync {

struct StepContext;

// The multipart body of a batch of GET calls to `paths` (paths of the API's host, as gmail_message_path
// gives them), delimited by `boundary`, which the paths never contain.
std::string gmail_batch_body(std::span<const std::string> paths, std::string_view boundary);

// Reads the answer to a batch of `calls` calls: `content_type` is its Content-Type header, `body` its body.
// Answers each call's response (status, headers with lower-case names, body) by the call's index; none
// for a call the answer has no part for. Errors: "not a multipart answer", "no boundary", "no first
// delimiter", "unterminated part", "part without Content-ID", "unknown Content-ID {id}", "duplicate
// Content-ID {id}", "part is not an HTTP response".
Result<std::vector<std::optional<platform::HttpResponse>>, std::string> read_gmail_batch(std::string_view content_type,
                                                                                        std::string_view body,
                                                                                        std::size_t calls);

// GETs the `paths` (at most kGmailFetchesInFlight of them) in one batch request to `base` (the Gmail API's
// base address, config::gmail_api_base(), read once by the caller for all its chunks) with the step's token and
// time-out, and answers each call's outcome in the paths' order, as provider_get would for the call alone:
// the call's response whatever its status, or Network with the client's text when the batch could not be
// sent. A batch refused as a whole (a status outside 2xx: 401, a rate limit, a server error) answers that
// response for every call, so each reads it as its own. An answer that cannot be read, or that has no part
// for a call, is Network "batch answer: {reason}" for those calls (nothing is known of the message).
std::vector<Result<platform::HttpResponse, SyncError>> gmail_get_batch(const StepContext& ctx, std::string_view base,
                                                                       std::span<const std::string> paths);

}  // namespace dorv::sync

#include "sync/gmail_batch.h"

#include <charconv>

#include "sync/mime_utils.h"
#include "sync/provider_request.h"
#include "sync/step_context.h"

namespace dorv::sync {
namespace {

// Our delimiter: letters and digits only, so no path or header of ours can hold a line starting with it.
constexpr std::string_view kBoundary = "dorv_batch_7f3a91c2";
constexpr std::string_view kCallIdPrefix = "item";
constexpr std::string_view kAnswerIdPrefix = "response-item";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `rest` without its line end (CRLF or LF), and `rest` moved past it; none at the end.
std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The header lines of `rest` up to the empty line that ends them, moving `rest` past it. Lines without
// a colon are refused (false); a head that runs to the end of the text is refused too.
bool read_head(std::string_view& rest, std::vector<std::pair<std::string, std::string>>& headers) {
  while (auto line = next_line(rest)) {
    if (line->empty()) return true;
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name(line->substr(0, colon));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    headers.emplace_back(std::move(name), std::string(trim(line->substr(colon + 1))));
  }
  return false;
}

const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// The boundary parameter of a multipart/mixed Content-Type (quoted or not); none when there is none.
Result<std::string_view, std::string> boundary_of(std::string_view content_type) {
  const std::size_t semi = content_type.find(';');
  if (!equals_ignore_ascii_case(trim(content_type.substr(0, semi)), "multipart/mixed"))
    return Err{std::string("not a multipart answer")};
  std::string_view params = semi == std::string_view::npos ? std::string_view() : content_type.substr(semi + 1);
  while (!params.empty()) {
    const std::size_t next = params.find(';');
    const std::string_view param = trim(params.substr(0, next));
    params.remove_prefix(next == std::string_view::npos ? params.size() : next + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !equals_ignore_ascii_case(trim(param.substr(0, eq)), "boundary")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty() || value.size() > 70) break;
    return value;
  }
  return Err{std::string("no boundary")};
}

// The index of a part's Content-ID "<response-item{n}>" (n < calls), or the error.
Result<std::size_t, std::string> call_index(std::string_view content_id, std::size_t calls) {
  std::string_view id = content_id;
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  std::size_t index = 0;
  if (id.substr(0, kAnswerIdPrefix.size()) == kAnswerIdPrefix) {
    const std::string_view digits = id.substr(kAnswerIdPrefix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && index < calls) return index;
  }
  return Err{"unknown Content-ID " + std::string(content_id)};
}

// One part's embedded HTTP response: "HTTP/{version} {status} {reason}", its head, then its body.
std::optional<platform::HttpResponse> read_http_response(std::string_view text) {
  auto status_line = next_line(text);
  if (!status_line || status_line->substr(0, 5) != "HTTP/") return std::nullopt;
  const std::size_t space = status_line->find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view code = status_line->substr(space + 1, 3);
  long status = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || end != code.data() + 3 || status < 100 || status > 599 ||
      (status_line->size() > space + 4 && (*status_line)[space + 4] != ' '))
    return std::nullopt;
  platform::HttpResponse response;
  response.status = status;
  if (!read_head(text, response.headers)) return std::nullopt;
  response.body = std::string(text);
  return response;
}

}  // namespace

std::string gmail_batch_body(std::span<const std::string> paths, std::string_view boundary) {
  std::string body;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Type: application/http\r\nContent-ID: <";
    body += kCallIdPrefix;
    body += std::to_string(i);
    body += ">\r\n\r\nGET ";
    body += paths[i];
    body += "\r\n\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}

Result<std::vector<std::optional<platform::HttpResponse>>, std::string> read_gmail_batch(std::string_view content_type,
                                                                                        std::string_view body,
                                                                                        std::size_t calls) {
  auto boundary = boundary_of(content_type);
  if (!boundary) return Err{std::move(boundary).error()};
  const std::string delimiter = "--" + std::string(*boundary);
  const std::string next_delimiter = "\n" + delimiter;

  // The preamble before the first delimiter is ignored, as every multipart reader does.
  std::size_t at = body.substr(0, delimiter.size()) == delimiter ? 0 : body.find(next_delimiter);
  if (at == std::string_view::npos) return Err{std::string("no first delimiter")};
  if (at != 0) ++at;  // past the line end before it

  std::vector<std::optional<platform::HttpResponse>> answers(calls);
  while (true) {
    std::string_view rest = body.substr(at + delimiter.size());
    if (rest.substr(0, 2) == "--") break;  // the close delimiter; what follows is ignored
    // The rest of the delimiter line may only be blanks (transport padding).
    auto line = next_line(rest);
    if (!line || !trim(*line).empty()) return Err{std::string("unterminated part")};
    const std::size_t end = rest.find(next_delimiter);
    if (end == std::string_view::npos) return Err{std::string("unterminated part")};
    std::string_view part = rest.substr(0, end);
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);  // the line end belongs to the delimiter
    at = static_cast<std::size_t>(rest.data() - body.data()) + end + 1;

    std::vector<std::pair<std::string, std::string>> part_headers;
    if (!read_head(part, part_headers)) return Err{std::string("part is not an HTTP response")};
    const std::string* content_id = find_header(part_headers, "content-id");
    if (content_id == nullptr) return Err{std::string("part without Content-ID")};
    auto index = call_index(*content_id, calls);
    if (!index) return Err{std::move(index).error()};
    if (answers[*index]) return Err{"duplicate Content-ID " + *content_id};
    answers[*index] = read_http_response(part);
    if (!answers[*index]) return Err{std::string("part is not an HTTP response")};
  }
  return answers;
}

std::vector<Result<platform::HttpResponse, SyncError>> gmail_get_batch(const StepContext& ctx, std::string_view base,
                                                                       std::span<const std::string> paths) {
  std::vector<Result<platform::HttpResponse, SyncError>> answers;
  if (paths.empty()) return answers;
  platform::HttpRequest request = provider_request(ctx, std::string(base) + "/batch/gmail/v1");
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "multipart/mixed; boundary=" + std::string(kBoundary));
  request.body = gmail_batch_body(paths, kBoundary);
  auto response = ctx.client.send(request);
  const auto every_call = [&](const Result<platform::HttpResponse, SyncError>& outcome) {
    answers.assign(paths.size(), outcome);
    return answers;
  };
  if (!response) return every_call(make_err(network_error(response.error())));
  if (response->status < 200 || response->status > 299) return every_call(std::move(response).value());
  auto parts = read_gmail_batch(response->header("content-type"), response->body, paths.size());
  if (!parts) return every_call(make_err(SyncError::network("batch answer: " + parts.error())));
  answers.reserve(paths.size());
  for (auto& part : *parts) {
    if (part) answers.emplace_back(std::move(*part));
    else answers.emplace_back(make_err(SyncError::network("batch answer: no part for the call")));
  }
  return answers;
}

}  // namespace dorv::sync

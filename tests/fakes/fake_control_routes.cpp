#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fakes/fake_routes.h"

// Lets a test in another process see and change what the fake serves:
//   GET /_fake/requests answers every recorded request as {method, path, target, authorized} (whether it
//   carried an Authorization header; the header itself stays here);
//   POST /_fake/gmail/messages {email, from_name, from_address, subject, text, html, attachments: [{filename,
//   mime_type, data}]} delivers a new message (dated now, unread) to a seeded Gmail mailbox, as a change
//   its history reports; answers {id}. Attachment data is text.
// Neither is recorded itself.
namespace dorv::fakes {
namespace {

std::string next_message_id() {
  static std::atomic<unsigned> counter{0};
  char id[17];
  std::snprintf(id, sizeof id, "f0e1d2c3%08x", counter.fetch_add(1) + 1);
  return id;
}

}  // namespace

void install_control_routes(FakeRoutes& routes) {
  routes.server().Get("/_fake/requests", [&fake = routes.fake()](const httplib::Request&, httplib::Response& res) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : fake.requests())
      out.push_back({{"method", r.method}, {"path", r.path}, {"target", r.target},
                     {"authorized", r.headers.contains("authorization")}});
    send_json(res, 200, out.dump());
  });
  routes.server().Post("/_fake/gmail/messages", [&fake = routes.fake()](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("email", nlohmann::json()).is_string())
      return send_json(res, 400, R"({"error":"email is required"})");
    auto text = [&](const nlohmann::json& o, const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    FakeMessage m;
    m.id = next_message_id();
    m.thread_id = m.id;
    m.from_name = text(body, "from_name");
    m.from_address = text(body, "from_address");
    m.subject = text(body, "subject");
    m.text_body = text(body, "text");
    m.html_body = text(body, "html");
    m.snippet = m.text_body.substr(0, 100);
    m.unread = true;
    m.date_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto it = body.find("attachments"); it != body.end() && it->is_array())
      for (const auto& a : *it)
        if (a.is_object()) m.attachments.push_back({text(a, "filename"), text(a, "mime_type"), text(a, "data")});
    try {
      fake.add_message(text(body, "email"), m);
    } catch (const std::out_of_range&) {
      return send_json(res, 404, R"({"error":"no such mailbox"})");
    }
    send_json(res, 200, nlohmann::json{{"id", m.id}}.dump());
  });
}

}  // namespace dorv::fakes

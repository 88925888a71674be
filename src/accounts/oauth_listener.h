#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/unique_fd.h"

namespace dorv::accounts {

// What the browser's redirect brought back: the code and state, or the message the flow shows.
struct CallbackSuccess {
  std::string code;
  std::string state;
};
struct CallbackOutcome {
  std::variant<CallbackSuccess, std::string> value;
  bool ok() const { return value.index() == 0; }
};

// A TCP listener on 127.0.0.1 with a system-chosen port (close-on-exec).
struct LoopbackListener {
  platform::UniqueFd fd;
  std::uint16_t port = 0;
};
// Errors: the bind or port look-up failure text (the flow prefixes it).
Result<LoopbackListener, std::string> bind_loopback_listener();
Result<std::uint16_t, std::string> listener_port(int fd);

struct CallbackListenerOptions {
  // How long one connection may take to send its request line. Connections are read side by side,
  // so a silent one (a browser's preconnect, a local process) never holds up the real redirect.
  std::chrono::milliseconds request_line_timeout{2'000};
  std::size_t max_request_line = 8 * 1024;
  std::size_t max_pending_connections = 16;  // past this, the oldest unfinished one is dropped
};

// Serves the browser's redirect to http://127.0.0.1:{port}/callback for the sign-in that issued
// `expected_state`. Connections that are not a GET of /callback (favicon, preconnects) get a small
// 404; a /callback whose `state` is missing or not `expected_state` (error callbacks included) gets
// 400 and changes nothing, so a local process or a web page sweeping loopback ports can neither end
// the sign-in nor put its own text into the message shown. The callback with the expected state is
// answered with the "Signed in" or "Sign-in failed" page and its outcome is sent through `outcome`.
// Query values are decoded as form-urlencoded. Returns when that callback has been served, when
// `stop` is cancelled (the flow ended, time-outs included) or when accepting fails (then the
// failure is sent). Blocking: run it on a blocking thread.
void run_callback_listener(LoopbackListener listener, std::string expected_state,
                           std::shared_ptr<platform::OneShot<CallbackOutcome>> outcome,
                           platform::CancellationToken stop, CallbackListenerOptions options = {});

// The two fixed pages (HTML only, without the HTTP head).
extern const char* const kSignedInPage;
extern const char* const kSignInFailedPage;

}  // namespace dorv::accounts

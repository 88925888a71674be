#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/unique_fd.h"

namespace dorv::commands {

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
  std::chrono::milliseconds read_timeout{10'000};  // per connection
  std::size_t max_request_line = 8 * 1024;
};

// Serves the browser's redirect to http://127.0.0.1:{port}/callback. Connections that are not a GET of
// /callback (favicon, speculative preconnects) get a small 404 and the listener keeps accepting; the
// first callback request is answered with the "Signed in" or "Sign-in failed" page and its outcome is
// sent through `outcome`. Query values are decoded as form-urlencoded. Returns when the callback has
// been served, when `stop` is cancelled (the flow ended, time-outs included) or when accepting fails
// (then the failure is sent). Blocking: run it on a blocking thread.
void run_callback_listener(LoopbackListener listener, std::shared_ptr<platform::OneShot<CallbackOutcome>> outcome,
                           platform::CancellationToken stop, CallbackListenerOptions options = {});

// The two fixed pages (HTML only, without the HTTP head).
extern const char* const kSignedInPage;
extern const char* const kSignInFailedPage;

}  // namespace dorv::commands

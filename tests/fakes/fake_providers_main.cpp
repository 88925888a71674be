// dorv-fake-providers: the fake Gmail API, Microsoft Graph and API server as a program, for running the
// app and the page's end-to-end tests against 127.0.0.1. Point the app at it with DORV_API_BASE,
// DORV_GMAIL_API_BASE and DORV_GRAPH_API_BASE set to the printed address.
//
//   dorv-fake-providers [--port N] [--seed S] [--messages M]
//
// Seeds one Gmail and one Microsoft account with M generated messages each, and the refresh tokens
// "fake-refresh-gmail" and "fake-refresh-outlook", whose refresh answers access tokens for them. The consent
// pages (DORV_GOOGLE_AUTH_URL = {address}/o/oauth2/v2/auth, DORV_MICROSOFT_AUTH_URL =
// {address}/common/oauth2/v2.0/authorize) sign in as these two accounts; the Gmail one has two saved and
// one "other" contact in the People API.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/fake_graph_contacts.h"
#include "fakes/fake_oauth_pages.h"
#include "fakes/fake_people.h"
#include "fakes/fake_providers.h"

int main(int argc, char** argv) {
  int port = 0;
  std::uint64_t seed = 1;
  std::size_t messages = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    char* end = nullptr;
    unsigned long long v = std::strtoull(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0') {
      std::fprintf(stderr, "invalid value for %s\n", flag.c_str());
      return 2;
    }
    if (flag == "--port" && v <= 65535) port = static_cast<int>(v);
    else if (flag == "--seed") seed = v;
    else if (flag == "--messages" && v <= 1'000'000) messages = static_cast<std::size_t>(v);
    else {
      std::fprintf(stderr, "usage: dorv-fake-providers [--port N] [--seed S] [--messages M]\n");
      return 2;
    }
  }

  // Block the stop signals before the server threads start, then wait for one of them here.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  using namespace dorv::fakes;
  FakeProviders fake(port);
  fake.add_account(Provider::Gmail, "user@gmail.test", "",
                   generate_mailbox({.provider = Provider::Gmail, .count = messages, .seed = seed}));
  fake.add_account(Provider::Outlook, "user@outlook.test", "",
                   generate_mailbox({.provider = Provider::Outlook, .count = messages, .seed = seed}));
  fake.add_refresh_token("gmail", "user@gmail.test", "fake-refresh-gmail");
  fake.add_refresh_token("outlook", "user@outlook.test", "fake-refresh-outlook");
  fake.set_client_id("gmail", "fake-gmail-client.apps.googleusercontent.test");
  fake.set_client_id("outlook", "00000000-0000-0000-0000-00000000f4ce");
  set_consent(fake, "gmail", {.email = "user@gmail.test", .name = "Gmail User", .scope = "openid email profile"});
  add_people_contact(fake, "user@gmail.test", "Alice Martin", "alice@example.com");
  add_people_contact(fake, "user@gmail.test", "Bob Stone", "bob@example.com");
  add_people_contact(fake, "user@gmail.test", "", "carol@example.com", true);
  add_graph_contact(fake, "user@outlook.test", "Dana Reed", "dana@example.com");
  add_graph_contact(fake, "user@outlook.test", "Alice Martin", "Alice@Example.com");
  set_consent(fake, "outlook", {.email = "user@outlook.test", .name = "Outlook User", .scope = "openid offline_access"});

  std::printf("listening on %s\n", fake.base_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

/*
 * Runs a table of URLs through check_outside_address, then checks how the API base follows its
 * environment setting. The second test changes process-wide state, so its steps depend on their
 * order and it removes the variable before its last expectation.
 */
#include "config/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>

using dorv::config::check_outside_address;

TEST(CheckOutsideAddress, HttpsOrLoopbackOnly) {
  struct Case { const char* url; bool ok; const char* normalised; };
  const Case cases[] = {
      {"https://api.dorv.io", true, "https://api.dorv.io"},
      {"https://api.dorv.io/", true, "https://api.dorv.io"},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"http://localhost:9", true, "http://localhost:9"},
      {"http://[::1]:9/", true, "http://[::1]:9"},
      {"http://api.dorv.io", false, ""},
      {"http://127.0.0.1.evil.example", false, ""},
      {"ftp://127.0.0.1", false, ""},
      {"https://user@api.dorv.io", false, ""},
      {"https://api.dorv.io/?x=1", false, ""},
      {"not a url", false, ""},
  };
  for (const auto& c : cases) {
    auto r = check_outside_address(c.url);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    // value() is read when both verdicts are ok, so a wrong verdict is reported above and the loop
    // goes on.
    if (c.ok && r.ok()) {
      EXPECT_EQ(r.value(), c.normalised);
    }
  }
}

TEST(Endpoints, SettingOverridesDefaultAndUnsafeSettingIsIgnored) {
  ::setenv("DORV_API_BASE", "http://127.0.0.1:4000/", 1);
  EXPECT_EQ(dorv::config::api_base(), "http://127.0.0.1:4000");
  ::setenv("DORV_API_BASE", "http://api.example.com", 1);
  // A base address remembered from the previous call would fail here.
  EXPECT_EQ(dorv::config::api_base(), "https://api.dorv.io");
  ::unsetenv("DORV_API_BASE");
  EXPECT_EQ(dorv::config::api_base(), "https://api.dorv.io");
}

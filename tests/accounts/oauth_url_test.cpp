/*
 * Checks the pieces of an OAuth authorization request against fixed expected text: the PKCE pair,
 * percent-encoding of query values, and the complete URL built from them. The URLs are compared
 * with parameter order included, so reordering parameters fails here too.
 */
#include "accounts/oauth_url.h"

#include <gtest/gtest.h>

#include <array>

using namespace dorv::accounts;

// Fixed input bytes make the pair repeatable. The 32 bytes are 256 bits, which at 6 bits a
// character give a 43-character verifier without padding. The challenge is hashed from that text,
// not from the raw bytes.
TEST(Pkce, MatchesRfc7636AppendixB) {
  const std::array<std::uint8_t, 32> bytes = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  PkcePair pair = make_pkce(bytes);
  EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Expected values from Python's urllib.parse.quote(text, safe="-._~"), an independent encoder.
TEST(EncodeQueryValue, AgreesWithAnIndependentEncoder) {
  struct Case { std::string in, out; };
  // Encoding works byte by byte, so a two-byte UTF-8 letter becomes two escapes. A space becomes
  // %20, not +. The NUL row passes its length, because a std::string built from the bare literal
  // would stop at the first byte.
  const Case cases[] = {
      {"http://127.0.0.1:5000/callback", "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"},
      {"openid profile", "openid%20profile"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
      {"\xc3\xa9\xe2\x82\xac", "%C3%A9%E2%82%AC"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_query_value(c.in), c.out) << c.in;
}

TEST(BuildAuthUrl, GmailAndOutlookLayout) {
  PkcePair pkce{"verifier", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  auto gmail = provider_oauth_config("gmail");
  ASSERT_TRUE(gmail);
  EXPECT_EQ(gmail->scope.size(), 216u);
  // Replacing the endpoint lets the whole URL be compared without depending on the configured one.
  gmail->auth_endpoint = "https://accounts.example/o/oauth2/v2/auth";
  EXPECT_EQ(build_auth_url(*gmail, "id 1.apps", "http://127.0.0.1:5000/callback", pkce, "0123abcd"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id%201.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&response_type=code"
            "&scope=openid%20profile%20email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly%20"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.send%20"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcontacts.readonly%20"
            "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcontacts.other.readonly"
            "&state=0123abcd&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256&access_type=offline&prompt=consent&include_granted_scopes=true");

  auto outlook = provider_oauth_config("outlook");
  ASSERT_TRUE(outlook);
  EXPECT_EQ(outlook->scope.size(), 139u);
  EXPECT_TRUE(outlook->auth_endpoint.ends_with("/common/oauth2/v2.0/authorize"));
  // An empty client id still yields its parameter, with nothing after the equals sign.
  std::string url = build_auth_url(*outlook, "", "http://127.0.0.1:1/callback", pkce, "s");
  EXPECT_NE(url.find("?client_id=&redirect_uri="), std::string::npos);
  // Outlook's URL stops at prompt=consent, without the access_type and include_granted_scopes that
  // Gmail's carries.
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256&prompt=consent"));

  // Unknown names give no configuration, and the lookup is case-sensitive.
  EXPECT_FALSE(provider_oauth_config("yahoo"));
  EXPECT_FALSE(provider_oauth_config("Gmail"));
}

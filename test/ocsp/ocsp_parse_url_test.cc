// A responder URL split into host, port, path and the https flag, called directly and through
// its interface slot; the URLs are those of RFC 3986 (sections 1.1.2, 3 and 3.2), with the
// scheme made http or https where the example's own is another.
#include <gtest/gtest.h>

#include <string>

#include "host/loader.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/http.h"
#include "tessrel/ocsp.h"

namespace {

class OcspParseUrl : public tsrl::test::OpenerTest {};

constexpr uint32_t kOcspParseUrl = 987;

struct Case {
  const char* url;
  int ok;
  const char* host;
  const char* port;
  const char* path;
  int ssl;
  int reason;  // of the failure
};

// The query stays in the path (no query address is passed), the fragment never does, and
// the user information is not part of the host.
const Case kCases[] = {
    {"http://www.ietf.org/rfc/rfc2396.txt", 1, "www.ietf.org", "80", "/rfc/rfc2396.txt", 0, 0},
    {"http://example.com:8042/over/there?name=ferret#nose", 1, "example.com", "8042",
     "/over/there?name=ferret", 0, 0},
    {"https://[2001:db8::7]/c=GB?objectClass?one", 1, "[2001:db8::7]", "443",
     "/c=GB?objectClass?one", 1, 0},
    {"http://192.0.2.16:80/", 1, "192.0.2.16", "80", "/", 0, 0},
    {"https://John.Doe@example.com", 1, "example.com", "443", "/", 1, 0},
    {"ftp://ftp.is.co.za/rfc/rfc1808.txt", 0, nullptr, nullptr, nullptr, 0,
     HTTP_R_INVALID_URL_SCHEME},
    {"http://example.com:65536/", 0, nullptr, nullptr, nullptr, 0, HTTP_R_INVALID_PORT_NUMBER},
};

using ParseFn = int (*)(host::Interface*, const char*, char**, char**, char**, int*);

int direct(host::Interface*, const char* url, char** h, char** p, char** path, int* ssl) {
  return OCSP_parse_url(url, h, p, path, ssl);
}
int through_slot(host::Interface* a, const char* url, char** h, char** p, char** path, int* ssl) {
  return host::call_slot<int>(a, kOcspParseUrl, url, h, p, path, ssl);
}

TEST_F(OcspParseUrl, Rfc3986UrlsDirectlyAndThroughTheSlot) {
  host::Interface* a = opener().main();
  ASSERT_NE(a->vectors[kOcspParseUrl], nullptr);
  for (ParseFn parse : {direct, through_slot}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.url);
      char* h = reinterpret_cast<char*>(1);
      char* p = reinterpret_cast<char*>(1);
      char* path = reinterpret_cast<char*>(1);
      int ssl = -1;
      ASSERT_EQ(parse(a, c.url, &h, &p, &path, &ssl), c.ok);
      EXPECT_EQ(ssl, c.ssl);
      if (c.ok) {
        EXPECT_STREQ(h, c.host);
        EXPECT_STREQ(p, c.port);
        EXPECT_STREQ(path, c.path);
        EXPECT_EQ(ERR_peek_error(), 0u);
      } else {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(path, nullptr);
        const unsigned long e = ERR_get_error();
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_HTTP);
        EXPECT_EQ(ERR_GET_REASON(e), c.reason);
        ERR_clear_error();
      }
      CRYPTO_free(h, __FILE__, __LINE__);
      CRYPTO_free(p, __FILE__, __LINE__);
      CRYPTO_free(path, __FILE__, __LINE__);
    }
  }
  // The flag may be left out.
  char* h = nullptr;
  ASSERT_EQ(OCSP_parse_url("https://example.org/", &h, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(h, "example.org");
  CRYPTO_free(h, __FILE__, __LINE__);
}

}  // namespace

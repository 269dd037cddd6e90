// URLs from outside (redirections, certificate extensions, settings) through both URL parsers,
// then the proxy choice for the host they find. The first byte chooses which outputs the
// parsers are asked for; the rest is the URL, and after a first newline a proxy and, after a
// second, an exclusion list. Every produced part is a piece of the URL, the port number is the
// port's digits, a parser that fails leaves every output empty, and both parsers agree.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

enum Field { kScheme, kUser, kHost, kPort, kPath, kQuery, kFrag, kFields };

// The parsers' text outputs, freed with the record.
struct Fields {
  char* text[kFields] = {};
  int port_num = -1;
  int ssl = -1;
  Fields() = default;
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;
  ~Fields() {
    for (char* p : text) CRYPTO_free(p, __FILE__, __LINE__);
  }
  // The output pointer of part i when bit i of mask asks for it.
  char** out(Field i, unsigned mask = 0x7f) { return (mask >> i) & 1 ? &text[i] : nullptr; }
  bool none() const {
    for (const char* p : text)
      if (p != nullptr) return false;
    return true;
  }
};

bool same(const char* a, const char* b) {
  return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

void check_port(const char* port, int port_num) {
  if (port_num < 0 || port_num > 65535) tsrl::fuzz::fail("port number out of range");
  if (*port == '\0' || std::strspn(port, "0123456789") != std::strlen(port))
    tsrl::fuzz::fail("the port is not made of digits");
  if (std::strtol(port, nullptr, 10) != port_num)
    tsrl::fuzz::fail("the port number is not the port's value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1) return 0;
  const unsigned mask = data[0];
  const std::string input = tsrl::fuzz::as_text(data + 1, size - 1);
  const size_t nl1 = input.find('\n');
  const std::string url = input.substr(0, nl1).c_str();  // as far as a C string reaches

  // Every part asked for, to compare with the forms below.
  Fields full;
  const int ok = TSRL_parse_url(url.c_str(), full.out(kScheme), full.out(kUser), full.out(kHost),
                                full.out(kPort), &full.port_num, full.out(kPath), full.out(kQuery),
                                full.out(kFrag));
  if (!ok) {
    if (!full.none() || full.port_num != 0) tsrl::fuzz::fail("a failed parse left output");
  } else {
    for (int i = 0; i < kFields; ++i) {
      const char* p = full.text[i];
      if (p == nullptr) tsrl::fuzz::fail("a part asked for is missing");
      // The path gains a leading "/" when the URL has none; the port is "0" when none is given.
      if (i == kPath && *p++ != '/') tsrl::fuzz::fail("the path does not start with /");
      if (i != kPort && url.find(p) == std::string::npos)
        tsrl::fuzz::fail("a part is not a piece of the URL");
    }
    check_port(full.text[kPort], full.port_num);
  }

  // The parts the first byte asks for: the same texts, but the path keeps the query when the
  // query is not asked for.
  Fields some;
  const bool with_num = (mask & 0x80) != 0;
  if (TSRL_parse_url(url.c_str(), some.out(kScheme, mask), some.out(kUser, mask),
                     some.out(kHost, mask), some.out(kPort, mask),
                     with_num ? &some.port_num : nullptr, some.out(kPath, mask),
                     some.out(kQuery, mask), some.out(kFrag, mask)) != ok)
    tsrl::fuzz::fail("the outputs asked for change the parse");
  if (ok) {
    for (int i = 0; i < kFields; ++i) {
      const char* expect = (mask >> i) & 1 ? full.text[i] : nullptr;
      if (i == kPath && some.text[kQuery] == nullptr && some.text[kPath] != nullptr) {
        if (std::strncmp(some.text[kPath], full.text[kPath], std::strlen(full.text[kPath])) != 0)
          tsrl::fuzz::fail("the path with its query does not start with the path");
      } else if (!same(expect, some.text[i])) {
        tsrl::fuzz::fail("a part differs with fewer outputs");
      }
    }
    if (with_num && some.port_num != full.port_num)
      tsrl::fuzz::fail("the port number differs with fewer outputs");
  }

  // The HTTP form: only "http" and "https" (or none), and the scheme's port when none is given.
  Fields http;
  const int ok_http =
      TSRL_HTTP_parse_url(url.c_str(), &http.ssl, http.out(kUser), http.out(kHost), http.out(kPort),
                          &http.port_num, http.out(kPath), http.out(kQuery), http.out(kFrag));
  const char* scheme = full.text[kScheme];
  const bool https = ok && std::strcmp(scheme, "https") == 0;
  const bool http_scheme = ok && (https || std::strcmp(scheme, "http") == 0 || *scheme == '\0');
  if ((ok_http == 1) != http_scheme) tsrl::fuzz::fail("the HTTP parser disagrees on the scheme");
  if (ok_http) {
    if (http.ssl != (https ? 1 : 0)) tsrl::fuzz::fail("the secure flag is not the scheme's");
    for (Field i : {kUser, kHost, kPath, kQuery, kFrag})
      if (!same(http.text[i], full.text[i])) tsrl::fuzz::fail("the HTTP parser finds other parts");
    check_port(http.text[kPort], http.port_num);
    if (std::strcmp(full.text[kPort], "0") != 0 && !same(http.text[kPort], full.text[kPort]))
      tsrl::fuzz::fail("the HTTP parser changed a port given");
  } else if (!http.none() || http.port_num != 0 || http.ssl != 0) {
    tsrl::fuzz::fail("a failed HTTP parse left output");
  }

  // The proxy for the host found, with the exclusion list of the input: the one given, or none
  // when the host (without the brackets of a literal) is named in the list.
  if (ok_http && nl1 != std::string::npos) {
    const std::string rest = input.substr(nl1 + 1);
    const size_t nl2 = rest.find('\n');
    const std::string proxy = rest.substr(0, nl2);
    const std::string no_proxy = nl2 == std::string::npos ? std::string() : rest.substr(nl2 + 1);
    const char* host = http.text[kHost];
    const char* chosen = TSRL_HTTP_adapt_proxy(proxy.c_str(), no_proxy.c_str(), host, http.ssl);
    std::string bare = host;
    if (bare.size() >= 2 && bare.size() <= 256 && bare.front() == '[' && bare.back() == ']')
      bare = bare.substr(1, bare.size() - 2);
    if (chosen != nullptr && chosen != proxy.c_str())
      tsrl::fuzz::fail("the proxy chosen is not the one given");
    if (chosen == nullptr && *proxy.c_str() != '\0' &&
        (bare.empty() || std::strstr(no_proxy.c_str(), bare.c_str()) == nullptr))
      tsrl::fuzz::fail("a proxy was dropped for a host not in the exclusion list");
    if (chosen != nullptr && *proxy.c_str() == '\0') tsrl::fuzz::fail("an empty proxy was chosen");
  }
  ERR_clear_error();
  return 0;
}

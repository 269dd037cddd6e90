// Certificates fetched over HTTP from a scripted peer on 127.0.0.1: a certtool certificate is
// loaded and equal to what was served; one of 102,400 bytes is taken and one byte more refused;
// a 404, a body that is not DER and a cut certificate give null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_fixture.h"
#include "support/http_server.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

std::string http_ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-cert\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Serves one reply and loads a certificate from it.
X509* load_served(const std::string& response) {
  HttpServer srv({reply(response)});
  const std::string url = "http://" + srv.host_port() + "/ca.der";
  return X509_load_http(url.c_str(), nullptr, nullptr, 10);
}

std::string cert_der(const X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  std::string out;
  if (n > 0 && der != nullptr) out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

TEST_F(StreamForms, CertificateLoadedOverHttp) {
  const std::string key = dir_.path() + "/k.pem";
  ASSERT_EQ(certtool({"--generate-privkey", "--key-type", "ed25519", "--outfile", key}).status, 0);
  // A self-signed Ed25519 certificate (a signature of fixed length), grown by a private
  // extension holding an OCTET STRING of `pad` bytes when pad is non-zero.
  auto make_cert = [&](size_t pad) {
    std::string t = "cn = \"Tessrel HTTP Test\"\nserial = 9\nexpiration_days = 30\n";
    if (pad != 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string v = "0483";
      for (int shift = 16; shift >= 0; shift -= 8) {
        v += kHex[(pad >> (shift + 4)) & 0xf];
        v += kHex[(pad >> shift) & 0xf];
      }
      v.append(2 * pad, 'a');
      t += "add_extension = \"1.3.6.1.4.1.55555.1 0x" + v + "\"\n";
    }
    const std::string tmpl = dir_.write("t.tmpl", t);
    const std::string out = dir_.path() + "/c.der";
    if (certtool({"--generate-self-signed", "--load-privkey", key, "--template", tmpl, "--outder",
                  "--outfile", out})
            .status != 0)
      return std::string();
    return read_file(out);
  };
  const std::string cert = make_cert(0);
  ASSERT_FALSE(cert.empty());
  {
    HttpServer srv({reply(http_ok(cert))});
    const std::string url = "http://" + srv.host_port() + "/ca.der";
    X509* x = X509_load_http(url.c_str(), nullptr, nullptr, 10);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(cert_der(x), cert);
    X509_free(x);
    const std::vector<std::string> reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].rfind("GET /ca.der HTTP/1.0\r\n", 0), 0u) << reqs[0];
  }

  // Certificates of exactly 102,400 bytes (taken) and one byte more (refused).
  const size_t first = 100000;
  const std::string sized = make_cert(first);
  ASSERT_GT(sized.size(), first);
  const size_t at_limit = first + 102400 - sized.size();
  const std::string full = make_cert(at_limit);
  ASSERT_EQ(full.size(), 102400u);
  X509* x = load_served(http_ok(full));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(cert_der(x), full);
  X509_free(x);
  const std::string over = make_cert(at_limit + 1);
  ASSERT_EQ(over.size(), 102401u);
  x = load_served(http_ok(over));
  EXPECT_EQ(x, nullptr);
  X509_free(x);
  ERR_clear_error();

  // A missing file; a body that is not DER; a certificate cut short.
  const std::string refused[] = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                                 http_ok("not a certificate\n"),
                                 http_ok(cert.substr(0, cert.size() / 2))};
  for (const std::string& r : refused) {
    SCOPED_TRACE(r.substr(0, 40));
    x = load_served(r);
    EXPECT_EQ(x, nullptr);
    X509_free(x);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test

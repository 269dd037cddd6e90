// A request sent by HTTP POST to a scripted responder on 127.0.0.1, and its answer read back.
#include <gtest/gtest.h>

#include "ocsp/ocsp_test_util.h"
#include "support/http_server.h"
#include "support/socket_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::der_of;
using tsrl::test::load_cert;
using tsrl::test::load_key;
using tsrl::test::OcspPtr;

class OcspHttp : public tsrl::test::SocketTest {};

TEST_F(OcspHttp, PostAndAnswer) {
  auto ca = load_cert("ca.pem");
  auto key = load_key("ca.key");
  auto leaf = load_cert("leaf.pem");
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  // The request takes ownership of the identifier, so it is not wrapped in an OcspPtr; that would
  // free it twice.
  ASSERT_NE(OCSP_request_add0_id(req.get(), OCSP_cert_to_id(nullptr, leaf.get(), ca.get())),
            nullptr);
  // A null value with length 0 lets the library generate a random nonce.
  ASSERT_EQ(OCSP_request_add1_nonce(req.get(), nullptr, 0), 1);

  // The responder's answer, with the request's nonce.
  OcspPtr<OCSP_BASICRESP> bs(OCSP_BASICRESP_new());
  // A second identifier for the same certificate, because the first belongs to the request. The
  // response copies what it needs from this one, which stays owned here.
  OcspPtr<OCSP_CERTID> id(OCSP_cert_to_id(nullptr, leaf.get(), ca.get()));
  ASSERT_NE(OCSP_basic_add1_status(bs.get(), id.get(), V_OCSP_CERTSTATUS_GOOD, -1, nullptr, nullptr,
                                   nullptr),
            nullptr);
  // The nonce has to be in place before signing, since the signature covers the response data that
  // holds it.
  ASSERT_EQ(OCSP_copy_nonce(bs.get(), req.get()), 1);
  ASSERT_EQ(OCSP_basic_sign(bs.get(), ca.get(), key.get(), EVP_sha256(), nullptr, 0), 1);
  OcspPtr<OCSP_RESPONSE> answer(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, bs.get()));
  const auto body = der_of(answer.get(), i2d_OCSP_RESPONSE);
  ASSERT_FALSE(body.empty());
  // The body is appended from iterators, not as a C string, because DER may contain zero bytes;
  // Content-Length counts them all.
  const std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + std::string(body.begin(), body.end());
  tsrl::test::HttpServer server({tsrl::test::reply(reply)});

  // BIO_free_all releases the whole chain, should more than one BIO be linked to the connection.
  std::unique_ptr<BIO, decltype(&BIO_free_all)> conn(BIO_new_connect(server.host_port().c_str()),
                                                     BIO_free_all);
  ASSERT_NE(conn, nullptr);
  ASSERT_GT(BIO_do_connect(conn.get()), 0);
  OcspPtr<OCSP_RESPONSE> resp(OCSP_sendreq_bio(conn.get(), "/ocsp", req.get()));
  ASSERT_NE(resp, nullptr);
  // Encoding the parsed answer again must give the very bytes the server sent, so nothing was lost
  // or altered in transport or parsing.
  EXPECT_EQ(der_of(resp.get(), i2d_OCSP_RESPONSE), body);
  OcspPtr<OCSP_BASICRESP> got(OCSP_response_get1_basic(resp.get()));
  ASSERT_NE(got, nullptr);
  // 1 means that both nonces are present and equal.
  EXPECT_EQ(OCSP_check_nonce(req.get(), got.get()), 1);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& sent = requests[0];
  // rfind with position 0 can match only at the start, so this tests a prefix: the request line
  // must come first.
  EXPECT_EQ(sent.rfind("POST /ocsp HTTP/1.0\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("Content-Type: application/ocsp-request\r\n"), std::string::npos) << sent;
  const auto der = der_of(req.get(), i2d_OCSP_REQUEST);
  // The search string carries its own length, so the request's DER is matched in full, zero bytes
  // included.
  EXPECT_NE(sent.find(std::string(der.begin(), der.end())), std::string::npos);
}

TEST_F(OcspHttp, ErrorStatusGivesNoResponse) {
  tsrl::test::HttpServer server({tsrl::test::reply("HTTP/1.0 500 Oops\r\n\r\n")});
  std::unique_ptr<BIO, decltype(&BIO_free_all)> conn(BIO_new_connect(server.host_port().c_str()),
                                                     BIO_free_all);
  ASSERT_GT(BIO_do_connect(conn.get()), 0);
  OcspPtr<OCSP_REQUEST> req(OCSP_REQUEST_new());
  // The connection itself succeeds and the server answers; the status 500 alone turns the result
  // into null. The errors this leaves are cleared so that they do not outlast the test.
  EXPECT_EQ(OCSP_sendreq_bio(conn.get(), "/", req.get()), nullptr);
  ERR_clear_error();
}

}  // namespace

// Inside the HTTP client: the request context's record, which the connection layer reads and
// sets up, the clock and text helpers both files use, and the checks on texts that go onto the
// wire.
#pragma once

#include <cstring>
#include <ctime>

#include "internal/timer.h"
#include "tessrel/http.h"

struct tsrl_http_req_ctx_st {
  int state;
  unsigned char* buf;
  int buf_size;
  int free_wbio;
  BIO* wbio;
  BIO* rbio;
  TSRL_HTTP_bio_cb_t upd_fn;
  void* upd_arg;
  int use_ssl;
  char* proxy;
  char* server;
  char* port;
  BIO* mem;
  BIO* req;
  int method_POST;
  int text;
  char* expected_ct;
  int expect_asn1;
  unsigned char* pos;
  int len_to_send;
  size_t resp_len;
  size_t max_resp_len;
  int keep_alive;
  time_t max_time;
  time_t max_total_time;
  char* redirection_url;
  size_t max_hdr_lines;
  // What the header block of the response being read has shown so far. They belong to the
  // response, not to one step: a non-blocking caller may see the header block over many steps.
  int found_keep_alive;
  int found_expected_ct;
  int found_content_length;
  int found_transfer_encoding;
  // The "Location" of a redirect, kept while the rest of its header block is read so that a
  // connection can carry the next request.
  char* location;
  // Bytes that reads brought beyond the end of a response: the start of the next one on a kept
  // connection, read before rbio.
  BIO* rest;
};

namespace tsrl::http {

// The pause between two readiness checks of a blocking exchange or tunnel.
inline constexpr unsigned int kNapMilliseconds = 100;

inline time_t now_seconds() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

inline bool has_prefix(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Adds the "Connection" header when a persistent connection is wanted, then the body with its
// "Content-Type" and, where its size is known, "Content-Length".
[[nodiscard]] int set1_content(TSRL_HTTP_REQ_CTX* rctx, const char* content_type, BIO* req);

// A request target, host or port text: no control character, space or DEL (which would end the
// request line early or inject a new line).
[[nodiscard]] bool is_wire_token(const char* s);
// A header name: a token without control characters, space, DEL or ':'.
[[nodiscard]] bool is_header_name(const char* s);
// A header value: horizontal tab and space are allowed inside, no other control character, CR,
// LF or DEL (RFC 9110 section 5.5).
[[nodiscard]] bool is_header_value(const char* s);

}  // namespace tsrl::http

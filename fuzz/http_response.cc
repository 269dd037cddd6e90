// A server's response to the HTTP client: outside bytes read through a memory BIO by a request
// context, status line, header block and body, with and without a DER body expected. The first
// byte sets up the request and the expectations, the second how the bytes arrive (all at once,
// or in pieces between non-blocking steps) and whether a second request follows on the same
// context; the rest is what the server sends. A body read whole is a piece of the input, starts
// as a SEQUENCE and respects the length limit.
#include <algorithm>
#include <cstring>
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

// The tight limits an input may choose, so that short inputs reach them.
constexpr size_t kSmallMaxResp = 100;
constexpr int kSmallBuffer = 64;  // also the longest header line
constexpr size_t kFewHeaderLines = 4;

struct Setup {
  bool asn1;
  bool content_type;
  bool post;
  int keep_alive;     // 0, 1 or 2
  bool small_buffer;  // and few header lines
  bool small_max_resp;
  bool in_pieces;
  size_t piece;
  bool second_request;
  bool decode_item;
};

Setup setup_of(uint8_t a, uint8_t b) {
  Setup s{};
  s.asn1 = (a & 0x01) != 0;
  s.content_type = (a & 0x02) != 0;
  s.post = (a & 0x04) != 0;
  s.keep_alive = ((a >> 3) & 3) % 3;
  s.small_buffer = (a & 0x20) != 0;
  s.small_max_resp = (a & 0x40) != 0;
  s.in_pieces = (a & 0x80) != 0;
  s.piece = (b & 0x3f) + 1u;
  s.second_request = (b & 0x40) != 0;
  s.decode_item = (b & 0x80) != 0;
  return s;
}

std::string mem_text(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

bool prepare(TSRL_HTTP_REQ_CTX* rctx, const Setup& s) {
  if (TSRL_HTTP_REQ_CTX_set_request_line(rctx, s.post ? 1 : 0, nullptr, nullptr, "/q") != 1)
    return false;
  if (s.small_max_resp) TSRL_HTTP_REQ_CTX_set_max_response_length(rctx, kSmallMaxResp);
  if (s.small_buffer) TSRL_HTTP_REQ_CTX_set_max_response_hdr_lines(rctx, kFewHeaderLines);
  // No time-out: nothing here waits.
  return TSRL_HTTP_REQ_CTX_set_expected(rctx,
                                        s.content_type ? "application/ocsp-response" : nullptr,
                                        s.asn1 ? 1 : 0, 0, s.keep_alive) == 1;
}

// The checks on a body held whole in the context's memory BIO.
void check_body(TSRL_HTTP_REQ_CTX* rctx, const Setup& s, const std::string& input) {
  const std::string body = mem_text(TSRL_HTTP_REQ_CTX_get0_mem_bio(rctx));
  const size_t len = TSRL_HTTP_REQ_CTX_get_resp_len(rctx);
  if (len < 2 || body.size() < len) tsrl::fuzz::fail("the body held is shorter than its length");
  if (static_cast<unsigned char>(body[0]) != 0x30) tsrl::fuzz::fail("the body is no SEQUENCE");
  if (s.small_max_resp && len > kSmallMaxResp) tsrl::fuzz::fail("the length limit was passed");
  if (input.find(body) == std::string::npos) tsrl::fuzz::fail("the body is not from the input");
}

// One exchange over the bytes the read BIO has or is given; 1 when a response was accepted.
int exchange(TSRL_HTTP_REQ_CTX* rctx, const Setup& s, BIO* rbio, const std::string& input,
             size_t* fed) {
  int rv;
  ASN1_VALUE* val = nullptr;
  const auto step = [&] {
    return s.decode_item && s.asn1 ? TSRL_HTTP_REQ_CTX_nbio_d2i(rctx, &val, ASN1_SEQUENCE_ANY_it())
                                   : TSRL_HTTP_REQ_CTX_nbio(rctx);
  };
  if (!s.in_pieces) {
    rv = step();
    if (rv == -1) tsrl::fuzz::fail("a read that never retries asked to retry");
  } else {
    // A step may ask for more while nothing is left to give; then the stream ends.
    while ((rv = step()) == -1) {
      if (*fed < input.size()) {
        const size_t n = std::min(s.piece, input.size() - *fed);
        if (BIO_write(rbio, input.data() + *fed, static_cast<int>(n)) != static_cast<int>(n))
          tsrl::fuzz::fail("memory BIO write failed");
        *fed += n;
      } else if (BIO_ctrl(rbio, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr) != 1) {
        tsrl::fuzz::fail("cannot end the stream");
      } else if ((rv = step()) == -1) {
        tsrl::fuzz::fail("a step at the end of the stream asked to retry");
      } else {
        break;
      }
    }
  }
  if (rv == 1 && s.asn1) check_body(rctx, s, input);
  if (val != nullptr) ASN1_item_free(val, ASN1_SEQUENCE_ANY_it());
  return rv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 2 || size - 2 > 0x7fffffff) return 0;
  const Setup s = setup_of(data[0], data[1]);
  const std::string input = tsrl::fuzz::as_text(data + 2, size - 2);

  BIO* wbio = BIO_new(BIO_s_mem());
  BIO* rbio = nullptr;
  if (s.in_pieces) {
    // Reads of an empty buffer ask to retry until the stream is ended.
    rbio = BIO_new(BIO_s_mem());
    if (rbio != nullptr) BIO_ctrl(rbio, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
  } else {
    rbio = BIO_new_mem_buf(input.data(), static_cast<int>(input.size()));
  }
  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(wbio, rbio, s.small_buffer ? kSmallBuffer : 0);
  if (wbio == nullptr || rbio == nullptr || rctx == nullptr)
    tsrl::fuzz::fail("cannot set up the request context");

  size_t fed = 0;
  bool again = false;
  if (prepare(rctx, s)) {
    const int rv = exchange(rctx, s, rbio, input, &fed);
    // The next request on the same context reads what the server sent after the first response.
    again = s.second_request && (rv == 1 || ERR_peek_error() == 0);
  }
  ERR_clear_error();
  if (again && prepare(rctx, s)) (void)exchange(rctx, s, rbio, input, &fed);

  TSRL_HTTP_REQ_CTX_free(rctx);
  BIO_free(rbio);
  BIO_free(wbio);
  ERR_clear_error();
  return 0;
}

// The HTTP/1.0 request context: it writes one request over a BIO pair and parses the response
// in explicit states (blocking or not). Bodies are framed by Content-Length, by the DER length of
// an ASN.1 SEQUENCE, or by the end of the stream; there is no chunked transfer coding.
#include <climits>
#include <cstring>

#include "crypto/http/http_local.h"
#include "internal/der_header.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

using tsrl::http::has_prefix;
using tsrl::http::kNapMilliseconds;
using tsrl::http::now_seconds;
using tsrl::http::set1_content;

namespace {

// A state with this bit does not read before acting.
constexpr int OHS_NOREAD = 0x1000;
constexpr int OHS_ERROR = 0 | OHS_NOREAD;
constexpr int OHS_ADD_HEADERS = 1 | OHS_NOREAD;
constexpr int OHS_WRITE_INIT = 2 | OHS_NOREAD;
constexpr int OHS_WRITE_HDR1 = 3 | OHS_NOREAD;
constexpr int OHS_WRITE_HDR = 4 | OHS_NOREAD;
constexpr int OHS_WRITE_REQ = 5 | OHS_NOREAD;
constexpr int OHS_FLUSH = 6 | OHS_NOREAD;
constexpr int OHS_FIRSTLINE = 1;
constexpr int OHS_HEADERS = 2;
constexpr int OHS_HEADERS_ERROR = 3;
constexpr int OHS_REDIRECT = 4;
constexpr int OHS_ASN1_HEADER = 5;
constexpr int OHS_ASN1_CONTENT = 6;
constexpr int OHS_ASN1_DONE = 7 | OHS_NOREAD;
constexpr int OHS_STREAM = 8 | OHS_NOREAD;
// A body that cannot be left in rbio, read into mem: one of an announced length, one without a
// length while a limit holds, or one that the previous response's reads already began to bring.
constexpr int OHS_BODY = 9;

constexpr size_t kDefaultMaxRespLen = TSRL_HTTP_DEFAULT_MAX_RESP_LEN;
constexpr int kDefaultBufSize = TSRL_HTTP_DEFAULT_MAX_LINE_LEN;

}  // namespace

namespace {

// The bytes held in mem (the unread part) and their count.
long mem_data(BIO* mem, char** data) {
  *data = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, data);
  return n < 0 ? 0 : n;
}

// len is the DER length of the body, or with from_header the value of a "Content-Length".
[[nodiscard]] int check_set_resp_len(TSRL_HTTP_REQ_CTX* rctx, size_t len, bool from_header) {
  if (rctx->max_resp_len != 0 && len > rctx->max_resp_len)
    return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_MAX_RESP_LEN_EXCEEDED, "length=%zu, max=%zu", len,
                          rctx->max_resp_len);
  if (rctx->resp_len != 0 && rctx->resp_len != len) {
    if (from_header)
      return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_INCONSISTENT_CONTENT_LENGTH,
                            "Content-Length=%zu, then Content-Length=%zu", rctx->resp_len, len);
    return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_INCONSISTENT_CONTENT_LENGTH,
                          "ASN.1 length=%zu, Content-Length=%zu", len, rctx->resp_len);
  }
  rctx->resp_len = len;
  return 1;
}

// An unsigned decimal number made of digits only; false for no digits, other characters or a
// value beyond max.
bool parse_decimal(const char* s, unsigned long max, unsigned long* out) {
  if (*s == '\0') return false;
  unsigned long v = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
    const auto d = static_cast<unsigned long>(*s - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Splits a status line after its "HTTP/1.x" start: the code, cut off at the white space after
// it and checked to be a decimal number, and the reason phrase without trailing white space.
// False when the line does not parse; *cut says where the line was cut, for the error text.
bool split_status_line(char* line, char** code_out, char** reason_out, char** cut,
                       unsigned long* retcode) {
  char* code = line;
  while (*code != '\0' && !tsrl_isspace(static_cast<unsigned char>(*code))) code++;
  if (*code == '\0') return false;
  while (*code != '\0' && tsrl_isspace(static_cast<unsigned char>(*code))) code++;
  if (*code == '\0') return false;
  char* reason = code;
  while (*reason != '\0' && !tsrl_isspace(static_cast<unsigned char>(*reason))) reason++;
  if (*reason == '\0') return false;
  *cut = reason;
  *reason++ = '\0';
  if (!parse_decimal(code, 999999999UL, retcode)) return false;
  while (tsrl_isspace(static_cast<unsigned char>(*reason))) reason++;
  if (*reason != '\0') {
    char* end = reason + std::strlen(reason);
    while (end > reason && tsrl_isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
  }
  *code_out = code;
  *reason_out = reason;
  return true;
}

// The text that shows a line that fails the parse: its first 60 characters after the
// "HTTP/1." start when it has one, non-printable ones as blanks.
void shown_status_line(const char* line, bool http1, char (&content)[61]) {
  const char* shown = http1 ? line + 7 : line;
  size_t i = 0;
  for (; i < 60 && shown[i] != '\0'; ++i)
    content[i] = tsrl_isprint(static_cast<unsigned char>(shown[i])) ? shown[i] : ' ';
  content[i] = '\0';
}

// The status line: its code, or 0 when it does not parse. HTTP/1.1 and later persist by default.
int parse_http_line1(char* line, int* found_keep_alive) {
  const bool http1 = has_prefix(line, "HTTP/1.");
  char* code = nullptr;
  char* reason = nullptr;
  char* cut = nullptr;  // where the code was cut off, restored for the error text
  unsigned long retcode = 0;
  if (http1) *found_keep_alive = line[7] > '0' ? 1 : 0;
  if (!http1 || !split_status_line(line, &code, &reason, &cut, &retcode)) {
    if (cut != nullptr) *cut = ' ';
    char content[61];
    shown_status_line(line, http1, content);
    ERR_raise_data(ERR_LIB_HTTP, HTTP_R_HEADER_PARSE_ERROR, "content=%s", content);
    return 0;
  }

  switch (retcode) {
    case 200:
    case 301:
    case 302:
      return static_cast<int>(retcode);
    default: {
      const int r = retcode >= 400 ? HTTP_R_RECEIVED_ERROR : HTTP_R_STATUS_CODE_UNSUPPORTED;
      if (*reason == '\0')
        ERR_raise_data(ERR_LIB_HTTP, r, "code=%s", code);
      else
        ERR_raise_data(ERR_LIB_HTTP, r, "code=%s, reason=%s", code, reason);
      return static_cast<int>(retcode);
    }
  }
}

// One header line of the response, split into name and value; handles the names the client
// looks at. 0 ends the step with a failure (or, in the redirect state, with the location found).
enum class HeaderResult { kNext, kFail };

HeaderResult handle_header(TSRL_HTTP_REQ_CTX* rctx, char* line) {
  char* value = std::strchr(line, ':');
  if (value == nullptr) return HeaderResult::kNext;
  *value++ = '\0';
  while (tsrl_isspace(static_cast<unsigned char>(*value))) value++;
  char* line_end = std::strchr(value, '\r');
  if (line_end == nullptr) line_end = std::strchr(value, '\n');
  if (line_end == nullptr) return HeaderResult::kNext;
  *line_end = '\0';
  const char* key = line;

  if (rctx->state == OHS_REDIRECT && TESSREL_strcasecmp(key, "Location") == 0) {
    TSRL_free(rctx->location);
    if ((rctx->location = TSRL_strdup(value)) == nullptr) return HeaderResult::kFail;
    return HeaderResult::kNext;
  }
  if (rctx->state == OHS_HEADERS && rctx->expected_ct != nullptr &&
      TESSREL_strcasecmp(key, "Content-Type") == 0) {
    const char* semicolon = nullptr;
    const size_t ct_len = std::strlen(rctx->expected_ct);
    const bool match = TESSREL_strcasecmp(value, rctx->expected_ct) == 0 ||
                       (std::strchr(rctx->expected_ct, ';') == nullptr &&
                        (semicolon = std::strchr(value, ';')) != nullptr &&
                        static_cast<size_t>(semicolon - value) == ct_len &&
                        TESSREL_strncasecmp(value, rctx->expected_ct, ct_len) == 0);
    if (!match) {
      ERR_raise_data(ERR_LIB_HTTP, HTTP_R_UNEXPECTED_CONTENT_TYPE, "expected=%s, actual=%s",
                     rctx->expected_ct, value);
      return HeaderResult::kFail;
    }
    rctx->found_expected_ct = 1;
  }
  if (TESSREL_strcasecmp(key, "Connection") == 0) {
    if (TESSREL_strcasecmp(value, "keep-alive") == 0)
      rctx->found_keep_alive = 1;
    else if (TESSREL_strcasecmp(value, "close") == 0)
      rctx->found_keep_alive = 0;
  } else if (TESSREL_strcasecmp(key, "Transfer-Encoding") == 0) {
    rctx->found_transfer_encoding = 1;
  } else if (TESSREL_strcasecmp(key, "Content-Length") == 0) {
    unsigned long len = 0;
    if (!parse_decimal(value, ULONG_MAX, &len) || len > SIZE_MAX) {
      ERR_raise_data(ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_CONTENT_LENGTH, "input=%s", value);
      return HeaderResult::kFail;
    }
    if (!check_set_resp_len(rctx, static_cast<size_t>(len), true)) return HeaderResult::kFail;
    rctx->found_content_length = 1;
  }
  return HeaderResult::kNext;
}

bool is_empty_line(const char* line) {
  for (; *line != '\0'; ++line)
    if (*line != '\r' && *line != '\n') return false;
  return true;
}

// A DER body is one SEQUENCE with a definite length of at most 4 length octets.
constexpr TsrlDerHeaderRules kBodyHeader = {4, false};
constexpr unsigned kSequenceIdentifier = 0x30;
// A long-form length is judged only once this many bytes are held.
constexpr long kLongFormHeld = 6;

// The tag and length of the DER body held in mem: 1 framed, 0 failed, -1 more bytes needed.
int frame_asn1(TSRL_HTTP_REQ_CTX* rctx) {
  char* data = nullptr;
  const long n = mem_data(rctx->mem, &data);
  if (n < 2) return -1;
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(n)))
    return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_ASN1_LENGTH);
  if (*PACKET_data(&pkt) != kSequenceIdentifier)
    return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_MISSING_ASN1_ENCODING);
  TsrlDerHeader header{};
  const TsrlDerRead r = tsrl_der_read_header(&pkt, kBodyHeader, &header);
  // Only the short form (a 2-byte header) is read before kLongFormHeld bytes are there.
  if (n < kLongFormHeld && (r != TsrlDerRead::kOk || header.header_len > 2)) return -1;
  if (r != TsrlDerRead::kOk) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_ASN1_LENGTH);
  const uint64_t len = header.length + header.header_len;
  if (len > SIZE_MAX) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_ASN1_LENGTH);
  return check_set_resp_len(rctx, static_cast<size_t>(len), false) ? 1 : 0;
}

// The connection ends with this response: false, with the error, when keep-alive was required.
[[nodiscard]] bool connection_ends(TSRL_HTTP_REQ_CTX* rctx) {
  const bool required = rctx->keep_alive == 2;
  rctx->keep_alive = 0;
  return !required || TSRL_FAIL(false, ERR_LIB_HTTP, HTTP_R_SERVER_CANCELED_CONNECTION);
}

// Whether bytes of the next response are held from an earlier read.
bool holds_rest(const TSRL_HTTP_REQ_CTX* rctx) {
  char* data = nullptr;
  return rctx->rest != nullptr && mem_data(rctx->rest, &data) > 0;
}

// How much a read in OHS_BODY may take: no byte beyond a known length, and no more than one
// byte beyond the limit for a body without one.
int body_read_size(TSRL_HTTP_REQ_CTX* rctx) {
  char* data = nullptr;
  const auto held = static_cast<size_t>(mem_data(rctx->mem, &data));
  size_t want = static_cast<size_t>(rctx->buf_size);
  if (rctx->found_content_length) {
    if (rctx->resp_len - held < want) want = rctx->resp_len - held;
  } else if (rctx->max_resp_len != 0 && rctx->max_resp_len + 1 - held < want) {
    want = rctx->max_resp_len + 1 - held;
  }
  return static_cast<int>(want);
}

// Reads one piece of the response into mem, from the held bytes of an earlier read while there
// are any: 1 read, 0 failed, -1 retry later, 2 end of input in OHS_BODY.
int read_input(TSRL_HTTP_REQ_CTX* rctx) {
  const bool held = holds_rest(rctx);
  BIO* from = held ? rctx->rest : rctx->rbio;
  auto* line = reinterpret_cast<char*>(rctx->buf);
  int n;
  if (rctx->state == OHS_BODY) {
    n = BIO_read(from, rctx->buf, body_read_size(rctx));
  } else if (rctx->expect_asn1) {
    n = BIO_read(from, rctx->buf, rctx->buf_size);
  } else if (held) {
    n = BIO_gets(from, line, rctx->buf_size);
  } else {
    ERR_set_mark();
    n = BIO_gets(rctx->rbio, line, rctx->buf_size);
    if (n == -2) {
      // No line read in this BIO (as a TLS BIO): its own line reader instead.
      (void)ERR_pop_to_mark();
      n = BIO_get_line(rctx->rbio, line, rctx->buf_size);
    } else {
      (void)ERR_clear_last_mark();
    }
  }
  if (n <= 0) {
    if (BIO_should_retry(rctx->rbio)) return -1;
    if (n == 0 && rctx->state == OHS_BODY) return 2;
    return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_FAILED_READING_DATA);
  }
  return BIO_write(rctx->mem, rctx->buf, n) == n ? 1 : 0;
}

// Appends n bytes to a memory BIO, in pieces that fit its int counts.
[[nodiscard]] bool append(BIO* mem, const char* p, size_t n) {
  while (n > 0) {
    const int k = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (BIO_write(mem, p, k) != k) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The body of resp_len bytes is in mem: it keeps exactly those, and what the reads brought
// beyond them, which belongs to the next response, is held for its reads in front of any bytes
// held before. State OHS_ASN1_DONE; 1, or 0 when memory runs out.
[[nodiscard]] int finish_body(TSRL_HTTP_REQ_CTX* rctx) {
  char* data = nullptr;
  const auto held = static_cast<size_t>(mem_data(rctx->mem, &data));
  if (held > rctx->resp_len) {
    char* old = nullptr;
    const auto old_n = rctx->rest != nullptr ? static_cast<size_t>(mem_data(rctx->rest, &old)) : 0;
    BIO* body = BIO_new(BIO_s_mem());
    BIO* rest = BIO_new(BIO_s_mem());
    if (body == nullptr || rest == nullptr || !append(body, data, rctx->resp_len) ||
        !append(rest, data + rctx->resp_len, held - rctx->resp_len) || !append(rest, old, old_n)) {
      BIO_free(body);
      BIO_free(rest);
      rctx->state = OHS_ERROR;
      return 0;
    }
    BIO_free(rctx->mem);
    rctx->mem = body;
    BIO_free(rctx->rest);
    rctx->rest = rest;
  }
  rctx->state = OHS_ASN1_DONE;
  return 1;
}

// A step in OHS_BODY after the bytes so far: 1 done, 0 failed, -1 more input needed.
int body_step(TSRL_HTTP_REQ_CTX* rctx, bool at_end) {
  char* data = nullptr;
  const auto held = static_cast<size_t>(mem_data(rctx->mem, &data));
  if (rctx->found_content_length) {
    if (held >= rctx->resp_len) return finish_body(rctx);
    // The connection ended before the announced length.
    return at_end ? TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_FAILED_READING_DATA) : -1;
  }
  if (rctx->max_resp_len != 0 && held > rctx->max_resp_len)
    return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_MAX_RESP_LEN_EXCEEDED, "max=%zu",
                          rctx->max_resp_len);
  if (!at_end) return -1;
  // Without a length the body ends with the connection, which cannot carry another request.
  rctx->resp_len = held;
  rctx->keep_alive = 0;
  rctx->state = OHS_ASN1_DONE;
  return 1;
}

}  // namespace

int tsrl::http::set1_content(TSRL_HTTP_REQ_CTX* rctx, const char* content_type, BIO* req) {
  if (rctx == nullptr || (content_type != nullptr && req == nullptr))
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  if (rctx->keep_alive != 0 && !TSRL_HTTP_REQ_CTX_add1_header(rctx, "Connection", "keep-alive"))
    return 0;

  BIO_free(rctx->req);
  rctx->req = nullptr;
  if (req == nullptr) return 1;
  if (!rctx->method_POST) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);

  if (content_type == nullptr) {
    rctx->text = 1;
  } else {
    if (!tsrl::http::is_header_value(content_type))
      return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
    rctx->text = TESSREL_strncasecmp(content_type, "text/", 5) == 0 ? 1 : 0;
    if (BIO_printf(rctx->mem, "Content-Type: %s\r\n", content_type) <= 0) return 0;
  }
  // A host file's size is not known in advance.
  if (BIO_method_type(req) != BIO_TYPE_FILE) {
    const long req_len = BIO_ctrl(req, BIO_CTRL_INFO, 0, nullptr);
    if (req_len > 0 && BIO_printf(rctx->mem, "Content-Length: %ld\r\n", req_len) < 0) return 0;
  }
  if (!BIO_up_ref(req)) return 0;
  rctx->req = req;
  return 1;
}

extern "C" {

TSRL_HTTP_REQ_CTX* TSRL_HTTP_REQ_CTX_new(BIO* wbio, BIO* rbio, int buf_size) {
  if (wbio == nullptr || rbio == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  auto* rctx = static_cast<TSRL_HTTP_REQ_CTX*>(TSRL_zalloc(sizeof(TSRL_HTTP_REQ_CTX)));
  if (rctx == nullptr) return nullptr;
  rctx->state = OHS_ERROR;
  rctx->buf_size = buf_size > 0 ? buf_size : kDefaultBufSize;
  rctx->buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(rctx->buf_size)));
  rctx->wbio = wbio;
  rctx->rbio = rbio;
  rctx->max_resp_len = kDefaultMaxRespLen;
  rctx->max_hdr_lines = TSRL_HTTP_DEFAULT_MAX_RESP_HDR_LINES;
  if (rctx->buf == nullptr) {
    TSRL_free(rctx);
    return nullptr;
  }
  return rctx;
}

void TSRL_HTTP_REQ_CTX_free(TSRL_HTTP_REQ_CTX* rctx) {
  if (rctx == nullptr) return;
  // The read BIO is the caller's or the same chain as the write BIO.
  if (rctx->free_wbio) BIO_free_all(rctx->wbio);
  BIO_free(rctx->mem);
  BIO_free(rctx->req);
  TSRL_free(rctx->buf);
  TSRL_free(rctx->proxy);
  TSRL_free(rctx->server);
  TSRL_free(rctx->port);
  TSRL_free(rctx->expected_ct);
  TSRL_free(rctx->location);
  BIO_free(rctx->rest);
  TSRL_free(rctx);
}

BIO* TSRL_HTTP_REQ_CTX_get0_mem_bio(const TSRL_HTTP_REQ_CTX* rctx) {
  if (rctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  return rctx->mem;
}

size_t TSRL_HTTP_REQ_CTX_get_resp_len(const TSRL_HTTP_REQ_CTX* rctx) {
  if (rctx == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  return rctx->resp_len;
}

void TSRL_HTTP_REQ_CTX_set_max_response_length(TSRL_HTTP_REQ_CTX* rctx, unsigned long len) {
  if (rctx == nullptr) {
    ERR_raise(ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  rctx->max_resp_len = len != 0 ? static_cast<size_t>(len) : kDefaultMaxRespLen;
}

void TSRL_HTTP_REQ_CTX_set_max_response_hdr_lines(TSRL_HTTP_REQ_CTX* rctx, size_t count) {
  if (rctx == nullptr) {
    ERR_raise(ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  rctx->max_hdr_lines = count;
}

int TSRL_HTTP_is_alive(const TSRL_HTTP_REQ_CTX* rctx) {
  return rctx != nullptr && rctx->keep_alive != 0;
}

int TSRL_HTTP_REQ_CTX_set_request_line(TSRL_HTTP_REQ_CTX* rctx, int method_POST, const char* server,
                                       const char* port, const char* path) {
  if (rctx == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  // These texts may come from certificates or settings: nothing may end the line early.
  if ((server != nullptr && !tsrl::http::is_wire_token(server)) ||
      (port != nullptr && !tsrl::http::is_wire_token(port)) ||
      (path != nullptr && !tsrl::http::is_wire_token(path)))
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
  const bool absolute = path != nullptr && has_prefix(path, "http://");
  if (absolute && server != nullptr)
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);

  BIO_free(rctx->mem);
  if ((rctx->mem = BIO_new(BIO_s_mem())) == nullptr) return 0;
  rctx->method_POST = method_POST != 0;
  if (BIO_printf(rctx->mem, "%s ", rctx->method_POST ? "POST" : "GET") <= 0) return 0;
  if (server != nullptr) {
    // Only through a plain-HTTP proxy: the request target in absolute form.
    if (BIO_printf(rctx->mem, "http://%s", server) <= 0) return 0;
    if (port != nullptr && BIO_printf(rctx->mem, ":%s", port) <= 0) return 0;
  }
  if (path == nullptr) {
    path = "/";
  } else if (!absolute && path[0] != '/') {
    if (BIO_printf(rctx->mem, "/") <= 0) return 0;
  }
  if (BIO_printf(rctx->mem, "%s HTTP/1.0\r\n", path) <= 0) return 0;
  rctx->resp_len = 0;
  rctx->state = OHS_ADD_HEADERS;
  return 1;
}

int TSRL_HTTP_REQ_CTX_add1_header(TSRL_HTTP_REQ_CTX* rctx, const char* name, const char* value) {
  if (rctx == nullptr || name == nullptr)
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  if (rctx->mem == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // A CR or LF in a name or value would start a header (or a body) of the sender's choice.
  if (!tsrl::http::is_header_name(name) ||
      (value != nullptr && !tsrl::http::is_header_value(value)))
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
  if (BIO_puts(rctx->mem, name) <= 0) return 0;
  if (value != nullptr) {
    if (BIO_write(rctx->mem, ": ", 2) != 2) return 0;
    if (*value != '\0' && BIO_puts(rctx->mem, value) <= 0) return 0;
  }
  return BIO_write(rctx->mem, "\r\n", 2) == 2;
}

int TSRL_HTTP_REQ_CTX_set_expected(TSRL_HTTP_REQ_CTX* rctx, const char* content_type, int asn1,
                                   int timeout, int keep_alive) {
  if (rctx == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  if (keep_alive != 0 && rctx->state != OHS_ERROR && rctx->state != OHS_ADD_HEADERS)
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);

  TSRL_free(rctx->expected_ct);
  rctx->expected_ct = nullptr;
  if (content_type != nullptr && (rctx->expected_ct = TSRL_strdup(content_type)) == nullptr)
    return 0;
  rctx->expect_asn1 = asn1;
  if (timeout >= 0)
    rctx->max_time = timeout > 0 ? now_seconds() + timeout : 0;
  else
    rctx->max_time = rctx->max_total_time;
  rctx->keep_alive = keep_alive;
  return 1;
}

int TSRL_HTTP_REQ_CTX_set1_req(TSRL_HTTP_REQ_CTX* rctx, const char* content_type,
                               const ASN1_ITEM* it, const ASN1_VALUE* req) {
  BIO* req_mem = nullptr;
  if (req != nullptr && (req_mem = ASN1_item_i2d_mem_bio(it, req)) == nullptr) return 0;
  const int res = set1_content(rctx, content_type, req_mem);
  BIO_free(req_mem);
  return res;
}

int TSRL_HTTP_REQ_CTX_nbio(TSRL_HTTP_REQ_CTX* rctx) {
  if (rctx == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  if (rctx->mem == nullptr || rctx->wbio == nullptr || rctx->rbio == nullptr)
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);

  rctx->redirection_url = nullptr;
  size_t resp_hdr_lines = 0;
  auto* line = reinterpret_cast<char*>(rctx->buf);

  for (;;) {
    bool at_end = false;
    if ((rctx->state & OHS_NOREAD) == 0) {
      const int r = read_input(rctx);
      if (r <= 0) return r;
      at_end = r == 2;
    }

    switch (rctx->state) {
      case OHS_ERROR:
        return 0;

      case OHS_ADD_HEADERS:
        if (BIO_write(rctx->mem, "\r\n", 2) != 2) {
          rctx->state = OHS_ERROR;
          return 0;
        }
        rctx->state = OHS_WRITE_INIT;
        [[fallthrough]];
      case OHS_WRITE_INIT: {
        char* data = nullptr;
        rctx->len_to_send = static_cast<int>(mem_data(rctx->mem, &data));
        rctx->pos = reinterpret_cast<unsigned char*>(data);
        rctx->state = OHS_WRITE_HDR1;
        [[fallthrough]];
      }
      case OHS_WRITE_HDR1:
      case OHS_WRITE_HDR:
      case OHS_WRITE_REQ:
        if (rctx->len_to_send > 0) {
          size_t sz = 0;
          if (!BIO_write_ex(rctx->wbio, rctx->pos, static_cast<size_t>(rctx->len_to_send), &sz)) {
            if (BIO_should_retry(rctx->wbio)) return -1;
            rctx->state = OHS_ERROR;
            return 0;
          }
          if (rctx->state == OHS_WRITE_HDR1) rctx->state = OHS_WRITE_HDR;
          rctx->pos += sz;
          rctx->len_to_send -= static_cast<int>(sz);
          continue;
        }
        if (rctx->state == OHS_WRITE_HDR) {
          (void)BIO_ctrl(rctx->mem, BIO_CTRL_RESET, 0, nullptr);
          rctx->state = OHS_WRITE_REQ;
        }
        if (rctx->req != nullptr && BIO_ctrl(rctx->req, BIO_CTRL_EOF, 0, nullptr) == 0) {
          const int n = BIO_read(rctx->req, rctx->buf, rctx->buf_size);
          if (n <= 0) {
            if (BIO_should_retry(rctx->req)) return -1;
            return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_FAILED_READING_DATA);
          }
          rctx->pos = rctx->buf;
          rctx->len_to_send = n;
          continue;
        }
        rctx->state = OHS_FLUSH;
        [[fallthrough]];
      case OHS_FLUSH:
        if (BIO_ctrl(rctx->wbio, BIO_CTRL_FLUSH, 0, nullptr) > 0) {
          rctx->state = OHS_FIRSTLINE;
          rctx->found_keep_alive = 0;
          rctx->found_expected_ct = 0;
          rctx->found_content_length = 0;
          rctx->found_transfer_encoding = 0;
          TSRL_free(rctx->location);
          rctx->location = nullptr;
          continue;
        }
        if (BIO_should_retry(rctx->wbio)) return -1;
        rctx->state = OHS_ERROR;
        return 0;

      case OHS_FIRSTLINE:
      case OHS_HEADERS:
      case OHS_HEADERS_ERROR:
      case OHS_REDIRECT: {
        bool more_input = false;
        while (!more_input) {
          char* data = nullptr;
          const long held = mem_data(rctx->mem, &data);
          if (held == 0 || std::memchr(data, '\n', static_cast<size_t>(held)) == nullptr) {
            if (held >= rctx->buf_size) {
              rctx->state = OHS_ERROR;
              return 0;
            }
            more_input = true;
            break;
          }
          const int n = BIO_gets(rctx->mem, line, rctx->buf_size);
          if (n <= 0) {
            if (BIO_should_retry(rctx->mem)) {
              more_input = true;
              break;
            }
            rctx->state = OHS_ERROR;
            return 0;
          }
          resp_hdr_lines++;
          if (rctx->max_hdr_lines != 0 && resp_hdr_lines > rctx->max_hdr_lines) {
            ERR_raise(ERR_LIB_HTTP, HTTP_R_RESPONSE_TOO_MANY_HDRLINES);
            rctx->state = OHS_ERROR;
            return 0;
          }
          if (n == rctx->buf_size - 1 && line[n - 1] != '\n') {
            ERR_raise(ERR_LIB_HTTP, HTTP_R_RESPONSE_LINE_TOO_LONG);
            rctx->state = OHS_ERROR;
            return 0;
          }

          if (rctx->state == OHS_FIRSTLINE) {
            switch (parse_http_line1(line, &rctx->found_keep_alive)) {
              case 200:
                rctx->state = OHS_HEADERS;
                break;
              case 301:
              case 302:
                if (!rctx->method_POST) {
                  rctx->state = OHS_REDIRECT;
                  break;
                }
                ERR_raise(ERR_LIB_HTTP, HTTP_R_REDIRECTION_NOT_ENABLED);
                rctx->state = OHS_HEADERS_ERROR;
                break;
              default:
                rctx->state = OHS_HEADERS_ERROR;
                break;
            }
            continue;
          }

          if (!is_empty_line(line)) {
            if (handle_header(rctx, line) == HeaderResult::kFail) return 0;
            continue;
          }

          // The empty line: the header block is complete. The server does not keep the
          // connection; it can never switch keep-alive on.
          if (rctx->keep_alive != 0 && !rctx->found_keep_alive && !connection_ends(rctx)) return 0;
          if (rctx->state == OHS_HEADERS_ERROR) return 0;
          // A transfer coding overrides the length, and there is no decoder of one here: the two
          // together make the body's end unknowable (RFC 9112 section 6.3), a redirect's too.
          if (rctx->found_transfer_encoding && rctx->found_content_length) {
            rctx->state = OHS_ERROR;
            return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_RESPONSE_PARSE_ERROR,
                                  "Transfer-Encoding with Content-Length");
          }
          if (rctx->state == OHS_REDIRECT && rctx->location != nullptr) {
            rctx->redirection_url = rctx->location;
            return 0;
          }
          if (rctx->expected_ct != nullptr && !rctx->found_expected_ct)
            return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_MISSING_CONTENT_TYPE, "expected=%s",
                                  rctx->expected_ct);
          if (rctx->state == OHS_REDIRECT)
            return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_MISSING_REDIRECT_LOCATION);
          // Only a body of a length of its own leaves the connection for another request; one
          // ended by the close ends the connection, whatever framing its content has (RFC 9112
          // section 9.3).
          if (rctx->keep_alive != 0 && !rctx->found_content_length && !connection_ends(rctx))
            return 0;
          if (!rctx->expect_asn1) {
            // A body of an announced length is read whole into mem within the deadline, as is
            // one without a length while a limit holds; only a body without length or limit
            // stays in rbio for the caller, unless earlier reads brought some of it already.
            if (!rctx->found_content_length && rctx->max_resp_len == 0 && !holds_rest(rctx)) {
              rctx->state = OHS_STREAM;
              return 1;
            }
            rctx->state = OHS_BODY;
            const int r = body_step(rctx, false);
            if (r >= 0) return r;
            more_input = true;
            break;
          }
          rctx->state = OHS_ASN1_HEADER;
          resp_hdr_lines = 0;
          break;
        }
        if (more_input) continue;
        [[fallthrough]];
      }
      case OHS_ASN1_HEADER:
        if (rctx->state == OHS_ASN1_HEADER) {
          const int r = frame_asn1(rctx);
          if (r < 0) continue;
          if (r == 0) return 0;
          rctx->state = OHS_ASN1_CONTENT;
        }
        [[fallthrough]];
      case OHS_ASN1_CONTENT: {
        char* data = nullptr;
        if (static_cast<size_t>(mem_data(rctx->mem, &data)) >= rctx->resp_len)
          return finish_body(rctx);
        continue;
      }

      case OHS_BODY: {
        const int r = body_step(rctx, at_end);
        if (r >= 0) return r;
        continue;
      }

      case OHS_ASN1_DONE:
        // The whole body is in mem, perhaps partly read by the caller already.
        return 1;

      case OHS_STREAM:
        // The body is the caller's to read from rbio: nothing to do, nothing to wait for.
        return 1;

      default:
        rctx->state = OHS_ERROR;
        return 0;
    }
  }
}

int TSRL_HTTP_REQ_CTX_nbio_d2i(TSRL_HTTP_REQ_CTX* rctx, ASN1_VALUE** pval, const ASN1_ITEM* it) {
  if (pval == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  *pval = nullptr;
  const int rv = TSRL_HTTP_REQ_CTX_nbio(rctx);
  if (rv != 1) return rv;
  char* data = nullptr;
  const long len = mem_data(rctx->mem, &data);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  *pval = ASN1_item_d2i(nullptr, &p, len, it);
  return *pval != nullptr ? 1 : 0;
}

BIO* TSRL_HTTP_REQ_CTX_exchange(TSRL_HTTP_REQ_CTX* rctx) {
  if (rctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  int rv;
  while ((rv = TSRL_HTTP_REQ_CTX_nbio(rctx)) == -1) {
    // Returns at once when there is no deadline.
    if (BIO_wait(rctx->rbio, rctx->max_time, kNapMilliseconds) <= 0) return nullptr;
  }
  if (rv == 0) {
    if (rctx->redirection_url == nullptr)
      ERR_raise(ERR_LIB_HTTP,
                rctx->len_to_send > 0 ? HTTP_R_ERROR_SENDING : HTTP_R_ERROR_RECEIVING);
    return nullptr;
  }
  return rctx->state == OHS_STREAM ? rctx->rbio : rctx->mem;
}

}  // extern "C"

// The HTTP/1.0 client: the request context that writes one request over a BIO pair and parses
// the response in explicit states (blocking or not), and the connection layer on top of it.
// Bodies are framed by Content-Length, by the DER length of an ASN.1 SEQUENCE, or by the end of
// the stream; there is no chunked transfer coding.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "crypto/http/http_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/timer.h"
#include "tessrel/err.h"
#include "tessrel/evp_encode.h"
#include "tessrel/http.h"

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
// A body that cannot be left in rbio, read into mem: one without a length while a limit holds,
// or one that the previous response's reads already began to bring.
constexpr int OHS_BODY = 9;

constexpr size_t kDefaultMaxRespLen = TSRL_HTTP_DEFAULT_MAX_RESP_LEN;
constexpr int kDefaultBufSize = TSRL_HTTP_DEFAULT_MAX_LINE_LEN;
constexpr unsigned int kNapMilliseconds = 100;

time_t now_seconds() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

bool has_prefix(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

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
  // The "Location" of a redirect, kept while the rest of its header block is read so that a
  // connection can carry the next request.
  char* location;
  // Bytes that reads brought beyond the end of a response: the start of the next one on a kept
  // connection, read before rbio.
  BIO* rest;
};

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

// The status line: its code, or 0 when it does not parse. HTTP/1.1 and later persist by default.
int parse_http_line1(char* line, int* found_keep_alive) {
  const bool http1 = has_prefix(line, "HTTP/1.");
  char* code = line;
  char* reason = nullptr;
  char* cut = nullptr;  // where the code was cut off, restored for the error text
  unsigned long retcode = 0;
  if (!http1) goto err;
  *found_keep_alive = line[7] > '0' ? 1 : 0;

  while (*code != '\0' && !tsrl_isspace(static_cast<unsigned char>(*code))) code++;
  if (*code == '\0') goto err;
  while (*code != '\0' && tsrl_isspace(static_cast<unsigned char>(*code))) code++;
  if (*code == '\0') goto err;
  for (reason = code; *reason != '\0' && !tsrl_isspace(static_cast<unsigned char>(*reason));)
    reason++;
  if (*reason == '\0') goto err;
  cut = reason;
  *reason++ = '\0';
  if (!parse_decimal(code, 999999999UL, &retcode)) goto err;
  while (tsrl_isspace(static_cast<unsigned char>(*reason))) reason++;
  if (*reason != '\0') {
    char* end = reason + std::strlen(reason);
    while (end > reason && tsrl_isspace(static_cast<unsigned char>(end[-1]))) *--end = '\0';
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

err : {
  if (cut != nullptr) *cut = ' ';
  const char* shown = http1 ? line + 7 : line;
  char content[61];
  size_t i = 0;
  for (; i < 60 && shown[i] != '\0'; ++i)
    content[i] = tsrl_isprint(static_cast<unsigned char>(shown[i])) ? shown[i] : ' ';
  content[i] = '\0';
  ERR_raise_data(ERR_LIB_HTTP, HTTP_R_HEADER_PARSE_ERROR, "content=%s", content);
  return 0;
}
}

// Adds the "Connection" header when a persistent connection is wanted, then the body with its
// "Content-Type" and, where its size is known, "Content-Length".
[[nodiscard]] int set1_content(TSRL_HTTP_REQ_CTX* rctx, const char* content_type, BIO* req) {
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

// The tag and length of the DER body held in mem: 1 framed, 0 failed, -1 more bytes needed.
int frame_asn1(TSRL_HTTP_REQ_CTX* rctx) {
  char* data = nullptr;
  const long n = mem_data(rctx->mem, &data);
  if (n < 2) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  if (p[0] != 0x30) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_MISSING_ASN1_ENCODING);
  uint64_t len;
  if ((p[1] & 0x80) == 0) {
    len = static_cast<uint64_t>(p[1]) + 2;
  } else {
    if (n < 6) return -1;
    const int nbytes = p[1] & 0x7f;
    if (nbytes == 0 || nbytes > 4)
      return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_ASN1_LENGTH);
    len = 0;
    for (int i = 0; i < nbytes; ++i) len = (len << 8) | p[2 + i];
    len += static_cast<uint64_t>(nbytes) + 2;
    if (len > SIZE_MAX) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_ASN1_LENGTH);
  }
  return check_set_resp_len(rctx, static_cast<size_t>(len), false) ? 1 : 0;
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

          // The empty line: the header block is complete.
          if (rctx->keep_alive != 0 && !rctx->found_keep_alive) {
            // The server does not keep the connection; it can never switch keep-alive on.
            if (rctx->keep_alive == 2) {
              rctx->keep_alive = 0;
              return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_SERVER_CANCELED_CONNECTION);
            }
            rctx->keep_alive = 0;
          }
          if (rctx->state == OHS_HEADERS_ERROR) return 0;
          if (rctx->state == OHS_REDIRECT && rctx->location != nullptr) {
            rctx->redirection_url = rctx->location;
            return 0;
          }
          if (rctx->expected_ct != nullptr && !rctx->found_expected_ct)
            return TSRL_FAIL_DATA(0, ERR_LIB_HTTP, HTTP_R_MISSING_CONTENT_TYPE, "expected=%s",
                                  rctx->expected_ct);
          if (rctx->state == OHS_REDIRECT)
            return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_MISSING_REDIRECT_LOCATION);
          if (!rctx->expect_asn1) {
            // The body stays in rbio for the caller, unless a limit must hold for a body without
            // a length, or the previous response's reads brought some of it already.
            if ((rctx->found_content_length || rctx->max_resp_len == 0) && !holds_rest(rctx)) {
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

// The connection layer: opening (directly, through a proxy or over the caller's BIO), the
// caller's update callback, transfers that may keep the connection, and GET with redirection.
namespace {

constexpr int kMaxRedirections = 49;
// The CMP library's reason for a transfer that ran out of time.
constexpr int kCmpReasonTotalTimeout = 147;

bool dup_or_null(char** out, const char* s) {
  *out = nullptr;
  return s == nullptr || (*out = TSRL_strdup(s)) != nullptr;
}

[[nodiscard]] int redirection_ok(int n_redir, const char* old_url, const char* new_url) {
  if (n_redir > kMaxRedirections) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_TOO_MANY_REDIRECTIONS);
  if (*new_url == '/') return 1;  // a path on the same server
  if (has_prefix(old_url, "https:") && !has_prefix(new_url, "https:"))
    return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_REDIRECTION_FROM_HTTPS_TO_HTTP);
  return 1;
}

// Whether the deadline leaves time for another request, and how much.
[[nodiscard]] int may_still_retry(time_t max_time, int* ptimeout) {
  if (max_time == 0) return 1;
  const time_t now = now_seconds();
  // At the deadline itself no second is left, and a time-out of 0 would mean none at all.
  if (now >= max_time) return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_RETRY_TIMEOUT);
  const time_t left = max_time - now;
  *ptimeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
  return 1;
}

// Progress and failure texts of the tunnel, for a caller that asked for them.
void TESSREL_PRINTF_FORMAT(2, 3) tell(BIO* bio_err, const char* format, ...) {
  if (bio_err == nullptr) return;
  va_list args;
  va_start(args, format);
  (void)BIO_vprintf(bio_err, format, args);
  va_end(args);
}

// The "Proxy-Authorization" line of basic authentication (RFC 7617): the user name, a colon and
// the password in base64. Both the plain and the encoded text are wiped when freed.
[[nodiscard]] bool write_proxy_auth(BIO* fbio, const char* user, const char* pass) {
  const size_t ulen = std::strlen(user);
  const size_t plen = std::strlen(pass);
  if (ulen > INT_MAX / 4 || plen > INT_MAX / 4) return false;
  const size_t n = ulen + 1 + plen;
  auto* plain = static_cast<unsigned char*>(TSRL_malloc(n + 1));
  if (plain == nullptr) return false;
  auto free_plain = tsrl::scope_exit([&] { TSRL_clear_free(plain, n + 1); });
  std::memcpy(plain, user, ulen);
  plain[ulen] = ':';
  std::memcpy(plain + ulen + 1, pass, plen);
  plain[n] = '\0';
  const size_t b64len = 4 * ((n + 2) / 3) + 1;
  auto* encoded = static_cast<unsigned char*>(TSRL_malloc(b64len));
  if (encoded == nullptr) return false;
  auto free_encoded = tsrl::scope_exit([&] { TSRL_clear_free(encoded, b64len); });
  const int r = EVP_EncodeBlock(encoded, plain, static_cast<int>(n));
  if (r < 0 || static_cast<size_t>(r) >= b64len) return false;
  return BIO_printf(fbio, "Proxy-Authorization: Basic %s\r\n",
                    reinterpret_cast<const char*>(encoded)) > 0;
}

bool same_text(const char* a, const char* b, bool ignore_case) {
  if (a == nullptr || b == nullptr) return a == b;
  return (ignore_case ? TESSREL_strcasecmp(a, b) : std::strcmp(a, b)) == 0;
}

}  // namespace

extern "C" {

TSRL_HTTP_REQ_CTX* TSRL_HTTP_open(const char* server, const char* port, const char* proxy,
                                  const char* no_proxy, int use_ssl, BIO* bio, BIO* rbio,
                                  TSRL_HTTP_bio_cb_t bio_update_fn, void* arg, int buf_size,
                                  int overall_timeout) {
  if (use_ssl && bio_update_fn == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_HTTP, HTTP_R_TLS_NOT_ENABLED);
  if (rbio != nullptr && (bio == nullptr || bio_update_fn != nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);

  BIO* cbio = bio;
  char* proxy_host = nullptr;
  char* proxy_port = nullptr;
  auto free_proxy_parts = tsrl::scope_exit([&] {
    TSRL_free(proxy_host);
    TSRL_free(proxy_port);
  });
  if (bio != nullptr) {
    if (proxy != nullptr || no_proxy != nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
  } else {
    if (server == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
    if (port != nullptr && *port == '\0') port = nullptr;
    if (!tsrl::http::is_wire_token(server) || (port != nullptr && !tsrl::http::is_wire_token(port)))
      return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
    proxy = TSRL_HTTP_adapt_proxy(proxy, no_proxy, server, use_ssl);
    if (proxy != nullptr && !TSRL_HTTP_parse_url(proxy, nullptr, nullptr, &proxy_host, &proxy_port,
                                                 nullptr, nullptr, nullptr, nullptr))
      return nullptr;
    const char* target = proxy != nullptr ? proxy_host : server;
    const char* target_port = proxy != nullptr ? proxy_port : port;
    if (target_port == nullptr) {
      char* h = nullptr;
      char* s = nullptr;
      const bool has_service =
          BIO_parse_hostserv(target, &h, &s, BIO_PARSE_PRIO_HOST) && s != nullptr && *s != '\0';
      TSRL_free(h);
      TSRL_free(s);
      if (!has_service) target_port = use_ssl ? TSRL_HTTPS_PORT : TSRL_HTTP_PORT;
    }
    if ((cbio = BIO_new_connect(target)) == nullptr) return nullptr;
    if (target_port != nullptr && BIO_set_conn_port(cbio, target_port) <= 0) {
      BIO_free_all(cbio);
      return nullptr;
    }
  }
  // The proxy text may be the environment's, valid only until the next lookup: copy it now.
  char* proxy_copy = nullptr;
  if (!dup_or_null(&proxy_copy, proxy)) {
    if (bio == nullptr) BIO_free_all(cbio);
    return nullptr;
  }

  ERR_set_mark();
  auto fail = [&](BIO* chain) -> TSRL_HTTP_REQ_CTX* {
    if (bio == nullptr) BIO_free_all(chain);
    TSRL_free(proxy_copy);
    (void)ERR_clear_last_mark();
    return nullptr;
  };
  if (rbio == nullptr && BIO_do_connect_retry(cbio, overall_timeout, -1) <= 0) return fail(cbio);
  if (bio_update_fn != nullptr) {
    BIO* wrapped = bio_update_fn(cbio, arg, 1, use_ssl != 0);
    if (wrapped == nullptr) return fail(cbio);
    cbio = wrapped;
  }

  TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_REQ_CTX_new(cbio, rbio != nullptr ? rbio : cbio, buf_size);
  if (rctx == nullptr) return fail(cbio);
  rctx->free_wbio = bio == nullptr;
  rctx->upd_fn = bio_update_fn;
  rctx->upd_arg = arg;
  rctx->use_ssl = use_ssl;
  rctx->proxy = proxy_copy;
  if (!dup_or_null(&rctx->server, server) || !dup_or_null(&rctx->port, port)) {
    rctx->free_wbio = 0;
    TSRL_HTTP_REQ_CTX_free(rctx);
    if (bio == nullptr) BIO_free_all(cbio);
    (void)ERR_clear_last_mark();
    return nullptr;
  }
  rctx->max_total_time = overall_timeout > 0 ? now_seconds() + overall_timeout : 0;
  // Success: what the connection set-up left on the queue is no longer of interest.
  (void)ERR_pop_to_mark();
  return rctx;
}

int TSRL_HTTP_proxy_connect(BIO* bio, const char* server, const char* port, const char* proxyuser,
                            const char* proxypass, int timeout, BIO* bio_err, const char* prog) {
  constexpr int kBufSize = 8192;
  // The shortest status line, "HTTP/1.1 200" with its newline.
  constexpr int kMinStatusLine = 13;
  const time_t max_time = timeout > 0 ? now_seconds() + timeout : 0;
  auto* mbuf = static_cast<char*>(TSRL_malloc(kBufSize));
  BIO* fbio = BIO_new(BIO_f_buffer());
  bool pushed = false;
  auto cleanup = tsrl::scope_exit([&] {
    if (fbio != nullptr) {
      (void)BIO_flush(fbio);
      if (pushed) (void)BIO_pop(fbio);
      BIO_free(fbio);
    }
    TSRL_free(mbuf);
  });

  if (bio == nullptr || server == nullptr || (bio_err != nullptr && prog == nullptr))
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  if (port == nullptr || *port == '\0') port = TSRL_HTTPS_PORT;
  if (mbuf == nullptr || fbio == nullptr) {
    tell(bio_err, "%s: out of memory", prog);
    return 0;
  }
  if (!tsrl::http::is_wire_token(server) || !tsrl::http::is_wire_token(port))
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);

  (void)BIO_push(fbio, bio);
  pushed = true;
  if (BIO_printf(fbio, "CONNECT %s:%s HTTP/1.0\r\n", server, port) <= 0 ||
      BIO_printf(fbio, "Proxy-Connection: Keep-Alive\r\n") <= 0)
    return 0;
  if (proxyuser != nullptr &&
      !write_proxy_auth(fbio, proxyuser, proxypass != nullptr ? proxypass : ""))
    return 0;
  if (BIO_printf(fbio, "\r\n") <= 0) return 0;
  while (BIO_flush(fbio) <= 0 && BIO_should_retry(fbio)) {
  }

  int mbuf_len;
  for (;;) {
    // A line may already wait in the filter: the connection has nothing to say about it.
    if (BIO_pending(fbio) <= 0) {
      const int rv = BIO_wait(fbio, max_time, kNapMilliseconds);
      if (rv <= 0) {
        tell(bio_err, "%s: HTTP CONNECT %s\n", prog,
             rv == 0 ? "timed out" : "failed waiting for data");
        return 0;
      }
    }
    mbuf_len = BIO_gets(fbio, mbuf, kBufSize);
    if (mbuf_len <= 0) {
      if (BIO_should_retry(fbio)) continue;
      // The proxy closed (or failed) without answering: no line will ever come.
      ERR_raise(ERR_LIB_HTTP, HTTP_R_FAILED_READING_DATA);
      tell(bio_err, "%s: HTTP CONNECT failed, no response from proxy\n", prog);
      return 0;
    }
    if (mbuf_len >= kMinStatusLine) break;
  }

  if (std::strncmp(mbuf, "HTTP/", 5) != 0) {
    ERR_raise(ERR_LIB_HTTP, HTTP_R_HEADER_PARSE_ERROR);
    tell(bio_err, "%s: HTTP CONNECT failed, non-HTTP response\n", prog);
    return 0;
  }
  char* mbufp = mbuf + 5;
  if (std::strncmp(mbufp, "1.", 2) != 0) {
    ERR_raise(ERR_LIB_HTTP, HTTP_R_RECEIVED_WRONG_HTTP_VERSION);
    tell(bio_err, "%s: HTTP CONNECT failed, bad HTTP version %.*s\n", prog, 3, mbufp);
    return 0;
  }
  mbufp += 3;
  if (std::strncmp(mbufp, " 2", 2) != 0) {
    if (tsrl_isspace(static_cast<unsigned char>(*mbufp))) mbufp++;
    while (mbuf_len > 0 && tsrl_isspace(static_cast<unsigned char>(mbuf[mbuf_len - 1])))
      mbuf[--mbuf_len] = '\0';
    ERR_raise_data(ERR_LIB_HTTP, HTTP_R_CONNECT_FAILURE, "reason=%s", mbufp);
    tell(bio_err, "%s: HTTP CONNECT failed, reason=%s\n", prog, mbufp);
    return 0;
  }
  // The proxy's header lines, up to the empty line.
  while (BIO_gets(fbio, mbuf, kBufSize) > 2) {
  }
  return 1;
}

int TSRL_HTTP_set1_request(TSRL_HTTP_REQ_CTX* rctx, const char* path, const TESSREL_STACK* headers,
                           const char* content_type, BIO* req, const char* expected_content_type,
                           int expect_asn1, size_t max_resp_len, int timeout, int keep_alive) {
  if (rctx == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  const bool use_http_proxy = rctx->proxy != nullptr && !rctx->use_ssl;
  if (use_http_proxy && rctx->server == nullptr)
    return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_INVALID_ARGUMENT);
  rctx->max_resp_len = max_resp_len;  // here 0 means no limit

  if (!TSRL_HTTP_REQ_CTX_set_request_line(
          rctx, req != nullptr, use_http_proxy ? rctx->server : nullptr, rctx->port, path))
    return 0;
  bool add_host = rctx->server != nullptr && *rctx->server != '\0';
  const int n = headers != nullptr ? TESSREL_sk_num(headers) : 0;
  for (int i = 0; i < n; ++i) {
    const auto* hdr = static_cast<const CONF_VALUE*>(TESSREL_sk_value(headers, i));
    if (hdr == nullptr || hdr->name == nullptr)
      return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
    if (add_host && TESSREL_strcasecmp("host", hdr->name) == 0) add_host = false;
    if (!TSRL_HTTP_REQ_CTX_add1_header(rctx, hdr->name, hdr->value)) return 0;
  }
  if (add_host && !TSRL_HTTP_REQ_CTX_add1_header(rctx, "Host", rctx->server)) return 0;
  return TSRL_HTTP_REQ_CTX_set_expected(rctx, expected_content_type, expect_asn1, timeout,
                                        keep_alive) &&
         set1_content(rctx, content_type, req);
}

BIO* TSRL_HTTP_exchange(TSRL_HTTP_REQ_CTX* rctx, char** redirection_url) {
  if (redirection_url != nullptr) *redirection_url = nullptr;
  if (rctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  BIO* resp = TSRL_HTTP_REQ_CTX_exchange(rctx);
  if (resp != nullptr) return BIO_up_ref(resp) ? resp : nullptr;

  if (rctx->redirection_url != nullptr) {
    if (redirection_url == nullptr)
      ERR_raise(ERR_LIB_HTTP, HTTP_R_REDIRECTION_NOT_ENABLED);
    else
      *redirection_url = TSRL_strdup(rctx->redirection_url);
    return nullptr;
  }
  // Say where the failed exchange went.
  const unsigned long err = ERR_peek_error();
  const int lib = ERR_GET_LIB(err);
  const int reason = ERR_GET_REASON(err);
  if (!ERR_SYSTEM_ERROR(err) && (lib == ERR_LIB_SSL || lib == ERR_LIB_HTTP ||
                                 (lib == ERR_LIB_CMP && reason == kCmpReasonTotalTimeout) ||
                                 (lib == ERR_LIB_BIO && (reason == BIO_R_CONNECT_TIMEOUT ||
                                                         reason == BIO_R_CONNECT_ERROR)))) {
    if (rctx->server != nullptr) {
      const bool with_port = rctx->port != nullptr;
      ERR_add_error_data(5, "server=http", rctx->use_ssl ? "s://" : "://", rctx->server,
                         with_port ? ":" : "", with_port ? rctx->port : "");
    }
    if (rctx->proxy != nullptr) ERR_add_error_data(2, " proxy=", rctx->proxy);
  }
  return nullptr;
}

int TSRL_HTTP_close(TSRL_HTTP_REQ_CTX* rctx, int ok) {
  int ret = 1;
  if (rctx != nullptr && rctx->upd_fn != nullptr) {
    BIO* wbio = rctx->upd_fn(rctx->wbio, rctx->upd_arg, 0, ok);
    ret = wbio != nullptr;
    if (wbio != nullptr) rctx->wbio = wbio;
  }
  TSRL_HTTP_REQ_CTX_free(rctx);
  return ret;
}

BIO* TSRL_HTTP_transfer(TSRL_HTTP_REQ_CTX** prctx, const char* server, const char* port,
                        const char* path, int use_ssl, const char* proxy, const char* no_proxy,
                        BIO* bio, BIO* rbio, TSRL_HTTP_bio_cb_t bio_update_fn, void* arg,
                        int buf_size, const TESSREL_STACK* headers, const char* content_type,
                        BIO* req, const char* expected_content_type, int expect_asn1,
                        size_t max_resp_len, int timeout, int keep_alive) {
  TSRL_HTTP_REQ_CTX* rctx = prctx != nullptr ? *prctx : nullptr;
  if (rctx == nullptr) {
    rctx = TSRL_HTTP_open(server, port, proxy, no_proxy, use_ssl, bio, rbio, bio_update_fn, arg,
                          buf_size, timeout);
    timeout = -1;  // the deadline set at opening applies
    if (rctx == nullptr) {
      if (prctx != nullptr) *prctx = nullptr;
      return nullptr;
    }
  }
  BIO* resp = nullptr;
  if (TSRL_HTTP_set1_request(rctx, path, headers, content_type, req, expected_content_type,
                             expect_asn1, max_resp_len, timeout, keep_alive))
    resp = TSRL_HTTP_exchange(rctx, nullptr);
  if (resp == nullptr || !TSRL_HTTP_is_alive(rctx)) {
    if (!TSRL_HTTP_close(rctx, resp != nullptr)) {
      BIO_free(resp);
      resp = nullptr;
    }
    rctx = nullptr;
  }
  if (prctx != nullptr) *prctx = rctx;
  return resp;
}

BIO* TSRL_HTTP_get(const char* url, const char* proxy, const char* no_proxy, BIO* bio, BIO* rbio,
                   TSRL_HTTP_bio_cb_t bio_update_fn, void* arg, int buf_size,
                   const TESSREL_STACK* headers, const char* expected_content_type, int expect_asn1,
                   size_t max_resp_len, int timeout) {
  if (url == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);
  const time_t max_time = timeout > 0 ? now_seconds() + timeout : 0;
  char* current_url = TSRL_strdup(url);
  if (current_url == nullptr) return nullptr;
  auto free_url = tsrl::scope_exit([&] { TSRL_free(current_url); });

  // The caller's headers may hold credentials: they go to the first URL's origin only.
  char* origin_host = nullptr;
  char* origin_port = nullptr;
  int origin_ssl = 0;
  auto free_origin = tsrl::scope_exit([&] {
    TSRL_free(origin_host);
    TSRL_free(origin_port);
  });
  const TESSREL_STACK* hdrs = headers;

  int n_redirs = 0;
  BIO* resp = nullptr;
  for (;;) {
    int use_ssl = 0;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (!TSRL_HTTP_parse_url(current_url, &use_ssl, nullptr, &host, &port, nullptr, &path, nullptr,
                             nullptr))
      break;
    auto free_parts = tsrl::scope_exit([&] {
      TSRL_free(host);
      TSRL_free(port);
      TSRL_free(path);
    });
    if (n_redirs == 0) {
      origin_ssl = use_ssl;
      if (!dup_or_null(&origin_host, host) || !dup_or_null(&origin_port, port)) break;
    } else if (use_ssl != origin_ssl || !same_text(host, origin_host, true) ||
               !same_text(port, origin_port, false)) {
      hdrs = nullptr;
    }

    TSRL_HTTP_REQ_CTX* rctx = TSRL_HTTP_open(host, port, proxy, no_proxy, use_ssl, bio, rbio,
                                             bio_update_fn, arg, buf_size, timeout);
    bool reopen = false;
    for (;;) {
      char* redirection_url = nullptr;
      if (rctx != nullptr) {
        if (!TSRL_HTTP_set1_request(rctx, path, hdrs, nullptr, nullptr, expected_content_type,
                                    expect_asn1, max_resp_len, -1, 0)) {
          TSRL_HTTP_REQ_CTX_free(rctx);
          rctx = nullptr;
        } else {
          resp = TSRL_HTTP_exchange(rctx, &redirection_url);
        }
      }
      if (resp == nullptr && redirection_url != nullptr) {
        if (redirection_ok(++n_redirs, current_url, redirection_url) &&
            may_still_retry(max_time, &timeout)) {
          if (bio != nullptr) (void)BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr);
          TSRL_free(current_url);
          current_url = redirection_url;
          if (*current_url == '/') {
            // A path on the same server, asked over the same connection unless the redirect
            // announced a body, which would still be in the way.
            TSRL_free(path);
            if ((path = TSRL_strdup(current_url)) == nullptr) break;
            if (rctx->resp_len != 0) {
              (void)TSRL_HTTP_close(rctx, 1);
              rctx = TSRL_HTTP_open(host, port, proxy, no_proxy, use_ssl, bio, rbio, bio_update_fn,
                                    arg, buf_size, timeout);
            }
            continue;
          }
          (void)TSRL_HTTP_close(rctx, 1);
          rctx = nullptr;
          reopen = true;
          break;
        }
        TSRL_free(redirection_url);
      }
      break;
    }
    if (reopen) continue;
    if (!TSRL_HTTP_close(rctx, resp != nullptr)) {
      BIO_free(resp);
      resp = nullptr;
    }
    break;
  }
  return resp;
}

}  // extern "C"

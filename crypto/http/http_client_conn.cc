// The HTTP client's connection layer, on top of the request context: opening (directly,
// through a proxy or over the caller's BIO), the caller's update callback, the CONNECT tunnel,
// transfers that may keep the connection, and GET with redirection.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "crypto/http/http_local.h"
#include "internal/bio.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/evp_encode.h"
#include "tessrel/http.h"

using tsrl::http::has_prefix;
using tsrl::http::kNapMilliseconds;
using tsrl::http::now_seconds;
using tsrl::http::set1_content;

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

// Whether the connection of a redirect may carry the next request: the server said that it
// stays (RFC 9112 section 9.3) and that the redirect has no body, and no byte came beyond its
// header block, read or waiting: what the server sent before our next request is no answer
// to it. Our requests do not ask for persistence, so mostly it does not.
bool carries_next(TSRL_HTTP_REQ_CTX* rctx) {
  if (!rctx->found_keep_alive || !rctx->found_content_length || rctx->resp_len != 0 ||
      BIO_pending(rctx->mem) != 0 || (rctx->rest != nullptr && BIO_pending(rctx->rest) != 0) ||
      BIO_pending(rctx->rbio) != 0)
    return false;
  int fd = -1;
  return BIO_ctrl(rctx->rbio, BIO_C_GET_FD, 0, &fd) <= 0 || bio_socket_readable_now(fd) == 0;
}

// The most lines of a proxy's answer to CONNECT, the status line with the short lines before it
// and the header lines.
constexpr size_t kMaxProxyLines = TSRL_HTTP_DEFAULT_MAX_RESP_HDR_LINES;

enum class LineRead { kLine, kEnd, kTooLong, kTimeout, kWaitError };

// Waits for the next byte of a connection. A blocking BIO says nothing of the direction it
// waits in, so its socket is asked for readability; one that asked for a retry is waited on
// as it says. 1 ready, 0 deadline, -1 error, each but 1 with its error.
int wait_for_byte(BIO* bio, time_t max_time, bool retried) {
  int fd = -1;
  if (!retried) {
    if (max_time == 0 || BIO_ctrl(bio, BIO_C_GET_FD, 0, &fd) <= 0) return 1;
    const int r = BIO_socket_wait(fd, 1, max_time);
    if (r == -1) return 1;  // no wait possible here: the read blocks as the BIO does
    if (r == 0) ERR_raise(ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT);
    return r > 0 ? 1 : 0;
  }
  return BIO_wait(bio, max_time, kNapMilliseconds);
}

// One line of at most size - 1 bytes with its newline into buf, NUL-terminated, read a byte at
// a time so that no byte behind it is taken; *len is its length.
LineRead read_line(BIO* bio, time_t max_time, char* buf, int size, int* len) {
  int n = 0;
  bool retried = false;
  while (n < size - 1) {
    const int w = wait_for_byte(bio, max_time, retried);
    if (w <= 0) return w == 0 ? LineRead::kTimeout : LineRead::kWaitError;
    char c = 0;
    const int r = BIO_read(bio, &c, 1);
    if (r != 1) {
      retried = BIO_should_retry(bio) != 0;
      if (retried) continue;
      return LineRead::kEnd;
    }
    retried = false;
    buf[n++] = c;
    if (c == '\n') {
      buf[n] = '\0';
      *len = n;
      return LineRead::kLine;
    }
  }
  return LineRead::kTooLong;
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
    if (BIO_wait(fbio, max_time, kNapMilliseconds) <= 0) {
      tell(bio_err, "%s: HTTP CONNECT timed out\n", prog);
      return 0;
    }
  }

  // The answer is read byte by byte from the connection itself, never ahead into the tunnel,
  // and every byte within the deadline.
  auto failed = [&](int reason, const char* what) {
    if (reason != 0) ERR_raise(ERR_LIB_HTTP, reason);
    tell(bio_err, "%s: HTTP CONNECT %s\n", prog, what);
    return false;
  };
  size_t lines = 0;
  int mbuf_len = 0;
  // The next line within the deadline and the bounds; false once the answer has failed (what
  // an end of input before the line means is the caller's text).
  auto next_line = [&](const char* at_end) {
    const LineRead r = read_line(bio, max_time, mbuf, kBufSize, &mbuf_len);
    if (r == LineRead::kTimeout) return failed(0, "timed out");
    if (r == LineRead::kWaitError) return failed(0, "failed waiting for data");
    if (r == LineRead::kEnd) return failed(HTTP_R_FAILED_READING_DATA, at_end);
    if (r == LineRead::kTooLong)
      return failed(HTTP_R_RESPONSE_LINE_TOO_LONG, "failed, line too long");
    if (++lines > kMaxProxyLines)
      return failed(HTTP_R_RESPONSE_TOO_MANY_HDRLINES, "failed, too many lines");
    return true;
  };
  do {
    if (!next_line("failed, no response from proxy")) return 0;
  } while (mbuf_len < kMinStatusLine);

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
  // The proxy's header lines: the tunnel is up only with the empty line that ends them.
  do {
    if (!next_line("failed, header block not ended by proxy")) return 0;
  } while (std::strspn(mbuf, "\r\n") != static_cast<size_t>(mbuf_len));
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
          const bool same_connection = *redirection_url == '/' && carries_next(rctx);
          if (bio != nullptr && !same_connection) (void)BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr);
          TSRL_free(current_url);
          current_url = redirection_url;
          if (*current_url == '/') {
            // A path on the same server: over a new connection unless the redirect said that
            // this one stays and nothing of it is in the way.
            TSRL_free(path);
            if ((path = TSRL_strdup(current_url)) == nullptr) break;
            if (!same_connection) {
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

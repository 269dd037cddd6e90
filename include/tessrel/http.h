/* The HTTP/1.0 client: request contexts over a pair of BIOs, connections (direct, through a
 * proxy, or through a caller's update callback that adds TLS), transfers with redirection,
 * the CONNECT tunnel and URL parsing. */
#ifndef TESSREL_HTTP_H
#define TESSREL_HTTP_H

#include <stddef.h>
#include <time.h>

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reasons of library 61 (ERR_LIB_HTTP). */
#include "tessrel/http_reasons.h"

/* Header lists are stacks of CONF_VALUE entries (name and value; the section is unused). */

typedef struct tsrl_http_req_ctx_st TSRL_HTTP_REQ_CTX;

/* Called with connect 1 (detail 1 for TLS) when a connection is opened, returning the BIO to
 * talk through, and with connect 0 (detail 1 on success) when it is closed, returning the BIO
 * to free. A null result is a failure. */
typedef BIO *(*TSRL_HTTP_bio_cb_t)(BIO *bio, void *arg, int connect, int detail);

#define TSRL_HTTP_NAME "HTTP"
#define TSRL_HTTPS_NAME "HTTPS"
#define TSRL_HTTP_PREFIX "http://"
#define TSRL_HTTPS_PREFIX "https://"
#define TSRL_HTTP_PORT "80"
#define TSRL_HTTPS_PORT "443"
#define TSRL_HTTP_DEFAULT_MAX_LINE_LEN (4 * 1024)
#define TSRL_HTTP_DEFAULT_MAX_RESP_LEN (100 * 1024)
#define TSRL_HTTP_DEFAULT_MAX_RESP_HDR_LINES 256

/* Request contexts and the exchange. */
TSRL_HTTP_REQ_CTX *TSRL_HTTP_REQ_CTX_new(BIO *wbio, BIO *rbio, int buf_size);
void TSRL_HTTP_REQ_CTX_free(TSRL_HTTP_REQ_CTX *rctx);
int TSRL_HTTP_REQ_CTX_set_request_line(TSRL_HTTP_REQ_CTX *rctx, int method_POST, const char *server,
                                       const char *port, const char *path);
int TSRL_HTTP_REQ_CTX_add1_header(TSRL_HTTP_REQ_CTX *rctx, const char *name, const char *value);
int TSRL_HTTP_REQ_CTX_set_expected(TSRL_HTTP_REQ_CTX *rctx, const char *content_type, int asn1,
                                   int timeout, int keep_alive);
int TSRL_HTTP_REQ_CTX_set1_req(TSRL_HTTP_REQ_CTX *rctx, const char *content_type,
                               const ASN1_ITEM *it, const ASN1_VALUE *req);
int TSRL_HTTP_REQ_CTX_nbio(TSRL_HTTP_REQ_CTX *rctx);
int TSRL_HTTP_REQ_CTX_nbio_d2i(TSRL_HTTP_REQ_CTX *rctx, ASN1_VALUE **pval, const ASN1_ITEM *it);
/* Shorthands: one BIO both ways; an ASN.1 answer to a GET or POST of a path; an OCSP request
 * as the body. */
TSRL_HTTP_REQ_CTX *TSRL_HTTP_REQ_CTX_new_on_bio(BIO *bio, int buf_size);
int TSRL_HTTP_REQ_CTX_set_asn1_request_line(TSRL_HTTP_REQ_CTX *rctx, const char *method,
                                            const char *path);
int TSRL_HTTP_REQ_CTX_set1_ocsp_body(TSRL_HTTP_REQ_CTX *rctx, const ASN1_ITEM *it,
                                     const ASN1_VALUE *req);
BIO *TSRL_HTTP_REQ_CTX_exchange(TSRL_HTTP_REQ_CTX *rctx);
BIO *TSRL_HTTP_REQ_CTX_get0_mem_bio(const TSRL_HTTP_REQ_CTX *rctx);
size_t TSRL_HTTP_REQ_CTX_get_resp_len(const TSRL_HTTP_REQ_CTX *rctx);
void TSRL_HTTP_REQ_CTX_set_max_response_length(TSRL_HTTP_REQ_CTX *rctx, unsigned long len);
void TSRL_HTTP_REQ_CTX_set_max_response_hdr_lines(TSRL_HTTP_REQ_CTX *rctx, size_t count);
int TSRL_HTTP_is_alive(const TSRL_HTTP_REQ_CTX *rctx);

/* Connections and transfers. */
TSRL_HTTP_REQ_CTX *TSRL_HTTP_open(const char *server, const char *port, const char *proxy,
                                  const char *no_proxy, int use_ssl, BIO *bio, BIO *rbio,
                                  TSRL_HTTP_bio_cb_t bio_update_fn, void *arg, int buf_size,
                                  int overall_timeout);
int TSRL_HTTP_proxy_connect(BIO *bio, const char *server, const char *port, const char *proxyuser,
                            const char *proxypass, int timeout, BIO *bio_err, const char *prog);
int TSRL_HTTP_set1_request(TSRL_HTTP_REQ_CTX *rctx, const char *path, const TESSREL_STACK *headers,
                           const char *content_type, BIO *req, const char *expected_content_type,
                           int expect_asn1, size_t max_resp_len, int timeout, int keep_alive);
BIO *TSRL_HTTP_exchange(TSRL_HTTP_REQ_CTX *rctx, char **redirection_url);
BIO *TSRL_HTTP_get(const char *url, const char *proxy, const char *no_proxy, BIO *bio, BIO *rbio,
                   TSRL_HTTP_bio_cb_t bio_update_fn, void *arg, int buf_size,
                   const TESSREL_STACK *headers, const char *expected_content_type, int expect_asn1,
                   size_t max_resp_len, int timeout);
BIO *TSRL_HTTP_transfer(TSRL_HTTP_REQ_CTX **prctx, const char *server, const char *port,
                        const char *path, int use_ssl, const char *proxy, const char *no_proxy,
                        BIO *bio, BIO *rbio, TSRL_HTTP_bio_cb_t bio_update_fn, void *arg,
                        int buf_size, const TESSREL_STACK *headers, const char *content_type,
                        BIO *req, const char *expected_content_type, int expect_asn1,
                        size_t max_resp_len, int timeout, int keep_alive);
int TSRL_HTTP_close(TSRL_HTTP_REQ_CTX *rctx, int ok);

/* URLs and proxies. Every output may be null; produced texts belong to the caller. */
int TSRL_parse_url(const char *url, char **pscheme, char **puser, char **phost, char **pport,
                   int *pport_num, char **ppath, char **pquery, char **pfrag);
int TSRL_HTTP_parse_url(const char *url, int *pssl, char **puser, char **phost, char **pport,
                        int *pport_num, char **ppath, char **pquery, char **pfrag);
const char *TSRL_HTTP_adapt_proxy(const char *proxy, const char *no_proxy, const char *server,
                                  int use_ssl);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_HTTP_H */

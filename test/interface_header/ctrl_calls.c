/* A C11 caller of the control macros through the interface: each macro expands to SSL_ctrl or
 * SSL_CTX_ctrl, which are call macros over their slots in turn. Returns 0, or the number of the
 * first check that failed. */
#include <string.h>

#define TESSREL_INTERFACE_POINTER tessrel_test_ctrl_iface
#include "tessrel/interface_calls.h"

struct TessrelIFace *tessrel_test_ctrl_iface;

int tessrel_test_ctrl_calls(struct TessrelIFace *iface);

/* The check's number once it failed; later checks of a failed run are skipped. */
#define CHECK(failed, n, ok) \
  if ((failed) == 0 && !(ok)) (failed) = (n)

static int same_name(const SSL *s, const char *want) {
  const char *name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
  return name != NULL && strcmp(name, want) == 0;
}

int tessrel_test_ctrl_calls(struct TessrelIFace *iface) {
  char long_name[257];
  int failed = 0;
  SSL_CTX *ctx;
  SSL *s;
  tessrel_test_ctrl_iface = iface;
  ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL) return 1;
  CHECK(failed, 2, SSL_CTX_get_min_proto_version(ctx) == 0);
  CHECK(failed, 3, SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1);
  CHECK(failed, 4, SSL_CTX_get_min_proto_version(ctx) == TLS1_2_VERSION);
  /* A DTLS minimum beside a TLS maximum is refused and changes nothing. */
  CHECK(failed, 5, SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1);
  CHECK(failed, 6, SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 0);
  CHECK(failed, 7, SSL_CTX_get_min_proto_version(ctx) == TLS1_2_VERSION);
  ERR_clear_error();
  CHECK(failed, 8,
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE) & SSL_MODE_ENABLE_PARTIAL_WRITE);
  s = SSL_new(ctx);
  CHECK(failed, 9, s != NULL);
  /* The connection takes the context's bounds and mode. */
  CHECK(failed, 10, SSL_get_min_proto_version(s) == TLS1_2_VERSION);
  CHECK(failed, 11, SSL_get_mode(s) & SSL_MODE_ENABLE_PARTIAL_WRITE);
  CHECK(failed, 12, SSL_set_tlsext_host_name(s, "server.test") == 1);
  CHECK(failed, 13, same_name(s, "server.test"));
  /* A host name longer than 255 bytes is refused and leaves the one set before. */
  memset(long_name, 'a', sizeof long_name - 1);
  long_name[sizeof long_name - 1] = '\0';
  CHECK(failed, 14, SSL_set_tlsext_host_name(s, long_name) == 0);
  CHECK(failed, 15, ERR_peek_error() != 0);
  CHECK(failed, 16, same_name(s, "server.test"));
  ERR_clear_error();
  SSL_free(s);
  SSL_CTX_free(ctx);
  return failed;
}

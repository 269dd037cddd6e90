// The TLS part of the library's initialisation: the crypto stages it needs, then its own base
// stage and the error strings, each run once per opener.
#include "internal/err.h"
#include "internal/opener_static.h"
#include "ssl/ssl_local.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

struct SslInitState {
  CRYPTO_ONCE base_once;
  int32_t base_done;
  CRYPTO_ONCE strings_once;
  int32_t strings_done;
};
TSRL_OPENER_STATIC(SslInitState, g_ssl_init, SslInitState{});

// The compression list is made on first use; the suite tables are constant and already in id
// order.
void stage_ssl_base() {
  (void)SSL_COMP_get_compression_methods();
  g_ssl_init->base_done = 1;
}

void stage_no_load_ssl_strings() { g_ssl_init->strings_done = 1; }

void stage_load_ssl_strings() {
  if (!tsrl_err_load_SSL_strings()) return;
  g_ssl_init->strings_done = 1;
}

}  // namespace

extern "C" int TESSREL_init_ssl(uint64_t opts, const TESSREL_INIT_SETTINGS* settings) {
  opts |= TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS;
  if ((opts & TESSREL_INIT_NO_LOAD_CONFIG) == 0) opts |= TESSREL_INIT_LOAD_CONFIG;
  if (!TESSREL_init_crypto(opts, settings)) return 0;

  SslInitState& s = *g_ssl_init;
  if (!CRYPTO_THREAD_run_once(&s.base_once, stage_ssl_base) || !s.base_done) return 0;
  // Both forms share one flag: whichever runs first decides for the opener.
  if ((opts & TESSREL_INIT_NO_LOAD_SSL_STRINGS) &&
      (!CRYPTO_THREAD_run_once(&s.strings_once, stage_no_load_ssl_strings) || !s.strings_done))
    return 0;
  if ((opts & TESSREL_INIT_LOAD_SSL_STRINGS) &&
      (!CRYPTO_THREAD_run_once(&s.strings_once, stage_load_ssl_strings) || !s.strings_done))
    return 0;
  return 1;
}

// Configuration sections of the "ssl_conf" module applied to contexts and connections: on
// request by name, and the "system_default" section at every context's creation.
#include "internal/conf.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_conf.h"
#include "ssl/ssl_local.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Section name used when ssl_do_config runs as system default and the caller passes no name.
constexpr char kSystemDefault[] = "system_default";

}  // namespace

// Finds the section, then feeds its commands one by one to a temporary SSL_CONF_CTX aimed at s, or
// at ctx when s is null. Returns 1 on success and 0 on failure; a system run treats a missing
// target or section as success.
int ssl_do_config(SSL* s, SSL_CTX* ctx, const char* name, int system) {
  if (s == nullptr && ctx == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    return system != 0 ? 1 : 0;
  }
  if (name == nullptr && system != 0) name = kSystemDefault;
  size_t idx = 0;
  if (!conf_ssl_name_find(name, &idx)) {
    if (system == 0)
      ERR_raise_data(ERR_LIB_SSL, SSL_R_INVALID_CONFIGURATION_NAME, "name=%s",
                     name != nullptr ? name : "");
    // Having no system section is normal, so no error is recorded for it.
    return system != 0 ? 1 : 0;
  }
  const char* stored_name = nullptr;
  size_t cmd_count = 0;
  const ssl_conf_cmd* cmds = conf_ssl_get(idx, &stored_name, &cmd_count);

  SSL_CONF_CTX* cctx = SSL_CONF_CTX_new();
  if (cctx == nullptr) return 0;
  // Frees the command context on every return below.
  auto free_cctx = tsrl::scope_exit([cctx] { SSL_CONF_CTX_free(cctx); });

  const SSL_METHOD* meth = s != nullptr ? s->method : ctx->method;
  TSRL_LIB_CTX* libctx = s != nullptr ? s->ctx->libctx : ctx->libctx;
  const bool diagnostics = tsrl_lib_ctx_get_conf_diagnostics(libctx) != 0;
  unsigned flags = SSL_CONF_FLAG_FILE;
  // Certificate and private key handling is switched on for explicit requests, not for the system
  // defaults.
  if (system == 0) flags |= SSL_CONF_FLAG_CERTIFICATE | SSL_CONF_FLAG_REQUIRE_PRIVATE;
  // The system defaults' errors go on the error queue too: a misspelled command must not pass
  // unseen, although the context is still made.
  if (diagnostics || system != 0) flags |= SSL_CONF_FLAG_SHOW_ERRORS;
  // A method without an accept or connect entry holds ssl_undefined_function there, so a
  // client-only method gets just the client flag.
  if (meth->ssl_accept != ssl_undefined_function) flags |= SSL_CONF_FLAG_SERVER;
  if (meth->ssl_connect != ssl_undefined_function) flags |= SSL_CONF_FLAG_CLIENT;
  (void)SSL_CONF_CTX_set_flags(cctx, flags);
  if (s != nullptr)
    SSL_CONF_CTX_set_ssl(cctx, s);
  else
    SSL_CONF_CTX_set_ssl_ctx(cctx, ctx);

  // Commands run with the target's library context as the default; the guard puts the previous one
  // back.
  TSRL_LIB_CTX* prev = TSRL_LIB_CTX_set0_default(libctx);
  auto restore = tsrl::scope_exit([prev] { (void)TSRL_LIB_CTX_set0_default(prev); });
  size_t errors = 0;
  for (size_t i = 0; i < cmd_count; ++i) {
    char* cmdstr = nullptr;
    char* arg = nullptr;
    conf_ssl_get_cmd(cmds, i, &cmdstr, &arg);
    // A failing command is counted and the loop goes on, so later commands still take effect.
    if (SSL_CONF_cmd(cctx, cmdstr, arg) <= 0) ++errors;
  }
  if (!SSL_CONF_CTX_finish(cctx)) ++errors;
  // With two failed commands, SSL_CTX_config returns 0. A system run returns 1 with diagnostics
  // off and 0 with them on.
  return errors == 0 || (system != 0 && !diagnostics) ? 1 : 0;
}

int ssl_ctx_system_config(SSL_CTX* ctx) { return ssl_do_config(nullptr, ctx, nullptr, 1); }

extern "C" {

void SSL_add_ssl_module(void) {}

int SSL_config(SSL* s, const char* name) { return ssl_do_config(s, nullptr, name, 0); }

int SSL_CTX_config(SSL_CTX* ctx, const char* name) { return ssl_do_config(nullptr, ctx, name, 0); }

}  // extern "C"

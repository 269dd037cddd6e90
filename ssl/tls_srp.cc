// The SRP parameter block of contexts and connections and the SRP side of the key exchange
// (RFC 5054): the server's user lookup and B, the client's A, its check of the server's group,
// and the premaster secret each side turns into the master secret.
#include "ssl/tls_srp.h"

#include <cstring>
#include <memory>

#include "internal/err_raise.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/srp.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_groups.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/rand.h"
#include "tessrel/srp.h"

namespace {

// The smallest group a client accepts unless told otherwise.
constexpr int kDefaultStrength = 1024;
// The secrets a and b are drawn as this many random bytes.
constexpr size_t kSecretLen = 48;
constexpr int kAlertInsufficientSecurity = 71;
constexpr int kAlertUnknownPskIdentity = 115;

// Deleter for the intermediate numbers u, x and K, so that each early return of the key functions
// wipes them as well as frees them.
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using SecretBn = std::unique_ptr<BIGNUM, BnClearFree>;

// A number 0 < n < N drawn into *out (kept when it exists): the private random bytes, wiped.
bool draw_secret(SSL_CTX* ctx, BIGNUM** out) {
  // 48 bytes give at most 384 bits, so the number lies below any N of 1024 bits without a
  // reduction step.
  unsigned char rnd[kSecretLen];
  // On failure *out is left as it was, so callers must go by the result and not by whether the
  // number exists.
  if (RAND_priv_bytes_ex(ctx->libctx, rnd, sizeof(rnd), 0) <= 0) return false;
  *out = BN_bin2bn(rnd, sizeof(rnd), *out);
  // Wiped before the conversion's result is looked at, so the bytes do not outlive a failed
  // conversion either.
  TESSREL_cleanse(rnd, sizeof(rnd));
  return *out != nullptr;
}

// Replaces *dst by a copy of src: the existing number is reused; a failed copy leaves none.
void copy_into(BIGNUM** dst, const BIGNUM* src) {
  // With no number to reuse, a failed BN_dup leaves *dst null, the same outcome as a failed copy
  // below; callers test the pointer afterwards.
  if (*dst == nullptr) {
    *dst = BN_dup(src);
    return;
  }
  if (BN_copy(*dst, src) == nullptr) {
    BN_free(*dst);
    *dst = nullptr;
  }
}

// The shared key K as its minimal big-endian bytes, handed to the master-secret derivation,
// which wipes and frees them.
int master_secret_from_key(SSL_CONNECTION* s, const BIGNUM* K) {
  const int len = ffc_num_bytes(K);
  // A K of zero has length 0; asking for one byte keeps a null result meaning only that the
  // allocation failed. The length passed on stays 0.
  auto* pms = static_cast<unsigned char*>(TSRL_malloc(len > 0 ? static_cast<size_t>(len) : 1));
  if (pms == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }
  BN_bn2bin(K, pms);
  return ssl_generate_master_secret(s, pms, static_cast<size_t>(len), 1);
}

// The connection's block as a deep copy of the context's.
int copy_from_ctx(SRP_CTX* dst, const SRP_CTX& src) {
  // The old contents are freed before the pointers are overwritten, so dst must already be a valid
  // block, either empty or filled.
  ssl_srp_ctx_clear(dst);
  dst->SRP_cb_arg = src.SRP_cb_arg;
  dst->TLS_ext_srp_username_callback = src.TLS_ext_srp_username_callback;
  dst->SRP_verify_param_callback = src.SRP_verify_param_callback;
  dst->SRP_give_srp_client_pwd_callback = src.SRP_give_srp_client_pwd_callback;
  dst->strength = src.strength;
  struct Pair {
    BIGNUM** to;
    const BIGNUM* from;
  };
  // Each number is paired with its source so that one loop handles the copying and the failure
  // path for all eight.
  const Pair nums[] = {{&dst->N, src.N}, {&dst->g, src.g}, {&dst->s, src.s}, {&dst->B, src.B},
                       {&dst->A, src.A}, {&dst->a, src.a}, {&dst->v, src.v}, {&dst->b, src.b}};
  for (const Pair& p : nums) {
    // A number the context lacks stays null in dst, as the clearing above left it.
    if (p.from == nullptr) continue;
    *p.to = BN_dup(p.from);
    if (*p.to == nullptr) {
      // A failed copy leaves an empty block rather than a partial one; the callbacks set above are
      // dropped too.
      ssl_srp_ctx_clear(dst);
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_BN_LIB);
    }
  }
  if ((src.login != nullptr && (dst->login = TSRL_strdup(src.login)) == nullptr) ||
      (src.info != nullptr && (dst->info = TSRL_strdup(src.info)) == nullptr)) {
    ssl_srp_ctx_clear(dst);
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  }
  // s_len travels with s: without it the copied salt would lose its recorded width.
  dst->srp_Mask = src.srp_Mask;
  dst->s_len = src.s_len;
  return 1;
}

}  // namespace

// Frees what the block owns and then resets the whole struct, callbacks and their argument
// included. The pointers end up null, so clearing a second time does no harm.
void ssl_srp_ctx_clear(SRP_CTX* srp) {
  TSRL_free(srp->login);
  ssl_srp_free_info(srp);
  for (BIGNUM* n : {srp->N, srp->g, srp->s, srp->B, srp->A, srp->v}) BN_free(n);
  // The private exponents are wiped as they are freed, since either one yields the shared key
  // together with values of the exchange.
  BN_clear_free(srp->a);
  BN_clear_free(srp->b);
  *srp = SRP_CTX{};
  srp->strength = kDefaultStrength;
}

// Runs the user-name callback, which may install N, g, s and v through the setters below, and then
// derives B from them. *ad is preset before each stage, so a failure carries a matching alert even
// if the callback leaves it alone.
int ssl_srp_server_param_with_username_intern(SSL_CONNECTION* s, int* ad) {
  SRP_CTX& srp = s->srp_ctx;
  *ad = kAlertUnknownPskIdentity;
  if (srp.TLS_ext_srp_username_callback != nullptr) {
    // Any non-zero result ends the call before b is drawn. After a negative result the next call
    // starts from the callback again.
    const int al = srp.TLS_ext_srp_username_callback(tsrl_ssl_of(s), ad, srp.SRP_cb_arg);
    if (al != 0) return al;
  }
  *ad = TSRL_AD_INTERNAL_ERROR;
  // Checked after the callback because that is the last chance to supply the values; without a
  // callback they must have been set beforehand.
  if (srp.N == nullptr || srp.g == nullptr || srp.s == nullptr || srp.v == nullptr)
    return TSRL_AL_FATAL;
  SSL_CTX* ctx = s->ssl.ctx;
  if (!draw_secret(ctx, &srp.b)) return TSRL_AL_FATAL;
  // B depends on b and v, so a value left from an earlier call is replaced. If the calculation
  // fails, B is null and not stale.
  BN_free(srp.B);
  srp.B = SRP_Calc_B_ex(srp.b, srp.N, srp.g, srp.v, ctx->libctx, ctx->propq);
  return srp.B != nullptr ? 0 : TSRL_AL_FATAL;
}

// Draws a and sets A to g^a mod N, so N and g must be present already. With small numbers, g = 5,
// N = 23 and a = 6 give 15625 mod 23 = 8.
int ssl_srp_calc_a_param_intern(SSL_CONNECTION* s) {
  SRP_CTX& srp = s->srp_ctx;
  if (!draw_secret(s->ssl.ctx, &srp.a)) return 0;
  BN_free(srp.A);
  srp.A = SRP_Calc_A(srp.a, srp.N, srp.g);
  return srp.A != nullptr;
}

// Expects N, g and B to be filled in. Malformed values are refused first as illegal parameters; a
// well-formed group that is too small or not approved gets the insufficient-security alert
// instead.
int srp_verify_server_param(SSL_CONNECTION* s) {
  SRP_CTX& srp = s->srp_ctx;
  // RFC 5054 section 2.5.3: B % N must not be 0; a B or g outside the group is no value of it.
  if (BN_ucmp(srp.g, srp.N) >= 0 || BN_ucmp(srp.B, srp.N) >= 0 || BN_is_zero(srp.B)) {
    SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_DATA);
    return 0;
  }
  // The limit itself passes: with strength 1024, a 1024-bit N is accepted and a 1023-bit one
  // refused.
  if (BN_num_bits(srp.N) < srp.strength) {
    SSLfatal(s, kAlertInsufficientSecurity, SSL_R_INSUFFICIENT_SECURITY);
    return 0;
  }
  // An application callback replaces the known-group test below instead of adding to it. It
  // receives no numbers, but can read them with SSL_get_srp_N and SSL_get_srp_g; a result of 0 or
  // less refuses the group.
  if (srp.SRP_verify_param_callback != nullptr) {
    if (srp.SRP_verify_param_callback(tsrl_ssl_of(s), srp.SRP_cb_arg) <= 0) {
      SSLfatal(s, kAlertInsufficientSecurity, SSL_R_CALLBACK_FAILED);
      return 0;
    }
  } else if (SRP_check_known_gN_param(srp.g, srp.N) == nullptr) {
    // RFC 5054 section 3.2: without a way to check a group, only the known ones are safe.
    SSLfatal(s, kAlertInsufficientSecurity, SSL_R_INSUFFICIENT_SECURITY);
    return 0;
  }
  return 1;
}

// Needs the server's N, g, s and B, the login, and the a and A made by
// ssl_srp_calc_a_param_intern. It derives u from A and B, x from salt, login and password, and
// then K.
int srp_generate_client_master_secret(SSL_CONNECTION* s) {
  SRP_CTX& srp = s->srp_ctx;
  SSL_CTX* ctx = s->ssl.ctx;
  if (SRP_Verify_B_mod_N(srp.B, srp.N) == 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  SecretBn u(SRP_Calc_u_ex(srp.A, srp.B, srp.N, ctx->libctx, ctx->propq));
  // The password comes only from the callback, so without one the client cannot go on.
  if (u == nullptr || srp.SRP_give_srp_client_pwd_callback == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The password belongs to us once returned: wiped and freed on every path.
  char* pass = srp.SRP_give_srp_client_pwd_callback(tsrl_ssl_of(s), srp.SRP_cb_arg);
  // unique_ptr does not call its deleter for a null pointer, so strlen runs only on a real string.
  struct PassFree {
    void operator()(char* p) const { TSRL_clear_free(p, std::strlen(p)); }
  };
  const std::unique_ptr<char, PassFree> pass_owned(pass);
  if (pass == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CALLBACK_FAILED);
    return 0;
  }
  // The salt is hashed as the octets the server sent (RFC 5054 section 2.6).
  SecretBn x(tsrl_srp_calc_x_width(srp.s, srp.s_len, srp.login, pass, ctx->libctx, ctx->propq));
  // A failed x is passed on as a null K, so both failures leave through the one error exit below.
  SecretBn K(x == nullptr ? nullptr
                          : SRP_Calc_client_key_ex(srp.N, srp.B, srp.g, x.get(), srp.a, u.get(),
                                                   ctx->libctx, ctx->propq));
  if (K == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return master_secret_from_key(s, K.get());
}

// Reaches the client's K from the other side: the stored verifier v and the secret b take the
// place of the password. B must be the value made from this same b, or the two keys differ.
int srp_generate_server_master_secret(SSL_CONNECTION* s) {
  SRP_CTX& srp = s->srp_ctx;
  SSL_CTX* ctx = s->ssl.ctx;
  // An A that is a multiple of N would make the shared key 0 whatever the verifier is, so it is
  // refused before anything is derived.
  if (SRP_Verify_A_mod_N(srp.A, srp.N) == 0) return 0;
  SecretBn u(SRP_Calc_u_ex(srp.A, srp.B, srp.N, ctx->libctx, ctx->propq));
  if (u == nullptr) return 0;
  SecretBn K(SRP_Calc_server_key(srp.A, srp.v, u.get(), srp.b, srp.N));
  if (K == nullptr) return 0;
  return master_secret_from_key(s, K.get());
}

int ssl_check_srp_ext_ClientHello(SSL_CONNECTION* s) {
  // Reads the chosen cipher, so suite selection must come first. Other suites, and servers without
  // a user-name callback, have nothing to look up here.
  if ((s->s3.new_cipher->algorithm_mkey & SSL_kSRP) == 0 ||
      s->srp_ctx.TLS_ext_srp_username_callback == nullptr)
    return 1;
  if (s->srp_ctx.login == nullptr) {
    // RFC 5054 section 2.5.1.3: an SRP suite chosen without a user name.
    SSLfatal(s, kAlertUnknownPskIdentity, SSL_R_PSK_IDENTITY_NOT_FOUND);
    return 0;
  }
  int al = TSRL_AD_UNRECOGNIZED_NAME;
  const int ret = ssl_srp_server_param_with_username_intern(s, &al);
  // No alert is raised here: the handshake is only paused, and the next call repeats the lookup.
  if (ret < 0) return -1;
  if (ret == TSRL_AL_FATAL) {
    // The alert picks the reason: 115 reports an unknown identity, while others, such as the
    // internal error for missing parameters, report a ClientHello extension failure.
    SSLfatal(
        s, al,
        al == kAlertUnknownPskIdentity ? SSL_R_PSK_IDENTITY_NOT_FOUND : SSL_R_CLIENTHELLO_TLSEXT);
    return 0;
  }
  return 1;
}

extern "C" {

int SSL_CTX_SRP_CTX_init(SSL_CTX* ctx) {
  if (ctx == nullptr) return 0;
  // Overwrites without freeing, so it is meant for a block that owns nothing yet;
  // SSL_CTX_SRP_CTX_free is the call for a filled one.
  ctx->srp_ctx = SRP_CTX{};
  ctx->srp_ctx.strength = kDefaultStrength;
  return 1;
}

int SSL_CTX_SRP_CTX_free(SSL_CTX* ctx) {
  if (ctx == nullptr) return 0;
  ssl_srp_ctx_clear(&ctx->srp_ctx);
  return 1;
}

// Later changes to the context's block do not reach the numbers and strings copied here.
int SSL_SRP_CTX_init(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return copy_from_ctx(&sc->srp_ctx, s->ctx->srp_ctx);
}

int SSL_SRP_CTX_free(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  ssl_srp_ctx_clear(&sc->srp_ctx);
  return 1;
}

int SSL_srp_server_param_with_username(SSL* s, int* ad) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return TSRL_AL_FATAL;
  return ssl_srp_server_param_with_username_intern(sc, ad);
}

int SRP_Calc_A_param(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return ssl_srp_calc_a_param_intern(sc);
}

// Builds the server's parameters from a plain password: a built-in group is looked up by name,
// then a salt and verifier are made for it. Returns 1, or -1 on failure.
int SSL_set_srp_server_param_pw(SSL* s, const char* user, const char* pass, const char* grp) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return -1;
  const SRP_gN* group = SRP_get_default_gN(grp);
  if (group == nullptr) return -1;
  SRP_CTX& srp = sc->srp_ctx;
  copy_into(&srp.N, group->N);
  copy_into(&srp.g, group->g);
  BN_clear_free(srp.v);
  srp.v = nullptr;
  // The salt pointer must be null here, because SRP_create_verifier_BN_ex makes a new salt only
  // when it is given none.
  BN_clear_free(srp.s);
  srp.s = nullptr;
  srp.s_len = 0;  // the salt made here is hashed and sent at its own length
  if (srp.N == nullptr || srp.g == nullptr) return -1;
  SSL_CTX* ctx = s->ctx;
  if (!SRP_create_verifier_BN_ex(user, pass, &srp.s, &srp.v, srp.N, srp.g, ctx->libctx, ctx->propq))
    return -1;
  return 1;
}

// A null argument keeps the present value, so the parameters can be supplied over several calls.
// The result is 1 only once N, g, s and v are all present; until then it is -1, though what was
// given has been stored.
int SSL_set_srp_server_param(SSL* s, const BIGNUM* N, const BIGNUM* g, BIGNUM* sa, BIGNUM* v,
                             char* info) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return -1;
  SRP_CTX& srp = sc->srp_ctx;
  if (N != nullptr) copy_into(&srp.N, N);
  if (g != nullptr) copy_into(&srp.g, g);
  if (sa != nullptr) {
    copy_into(&srp.s, sa);
    // A BIGNUM drops leading zero octets: a salt sent as 00 1f becomes the one-byte number 1f. The
    // width is kept separately so that the hash can cover the salt as sent.
    srp.s_len = tsrl_srp_salt_octets(sa);
  }
  if (v != nullptr) copy_into(&srp.v, v);
  if (info != nullptr) {
    ssl_srp_free_info(&srp);
    srp.info = TSRL_strdup(info);
    if (srp.info == nullptr) return -1;
  }
  return srp.N != nullptr && srp.g != nullptr && srp.s != nullptr && srp.v != nullptr ? 1 : -1;
}

// The connection's own value wins and the context's is the fallback. The pointer still belongs to
// that block, so the caller must not free it, and clearing the block ends its life.
BIGNUM* SSL_get_srp_g(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  return sc->srp_ctx.g != nullptr ? sc->srp_ctx.g : s->ctx->srp_ctx.g;
}

BIGNUM* SSL_get_srp_N(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  return sc->srp_ctx.N != nullptr ? sc->srp_ctx.N : s->ctx->srp_ctx.N;
}

char* SSL_get_srp_username(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  return sc->srp_ctx.login != nullptr ? sc->srp_ctx.login : s->ctx->srp_ctx.login;
}

char* SSL_get_srp_userinfo(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  return sc->srp_ctx.info != nullptr ? sc->srp_ctx.info : s->ctx->srp_ctx.info;
}

// The context settings: thin wrappers over the controls.
int SSL_CTX_set_srp_username(SSL_CTX* ctx, char* name) {
  return static_cast<int>(ssl3_ctx_ctrl(ctx, SSL_CTRL_SET_SRP_USERNAME, 0, name));
}

int SSL_CTX_set_srp_password(SSL_CTX* ctx, char* password) {
  return static_cast<int>(ssl3_ctx_ctrl(ctx, SSL_CTRL_SET_SRP_PASSWORD, 0, password));
}

int SSL_CTX_set_srp_strength(SSL_CTX* ctx, int strength) {
  return static_cast<int>(ssl3_ctx_ctrl(ctx, SSL_CTRL_SET_SRP_STRENGTH, strength, nullptr));
}

int SSL_CTX_set_srp_cb_arg(SSL_CTX* ctx, void* arg) {
  return static_cast<int>(ssl3_ctx_ctrl(ctx, SSL_CTRL_SET_SRP_ARG, 0, arg));
}

int SSL_CTX_set_srp_client_pwd_callback(SSL_CTX* ctx, char* (*cb)(SSL*, void*)) {
  // The control takes one generic function type, so the callback is cast here and must be cast
  // back to its real signature before it is called.
  return static_cast<int>(SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_SRP_CLIENT_PASSWORD_CALLBACK,
                                                reinterpret_cast<void (*)()>(cb)));
}

int SSL_CTX_set_srp_verify_param_callback(SSL_CTX* ctx, int (*cb)(SSL*, void*)) {
  return static_cast<int>(SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_SRP_VERIFY_PARAM_CALLBACK,
                                                reinterpret_cast<void (*)()>(cb)));
}

int SSL_CTX_set_srp_username_callback(SSL_CTX* ctx, int (*cb)(SSL*, int*, void*)) {
  return static_cast<int>(SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_SRP_USERNAME_CALLBACK,
                                                reinterpret_cast<void (*)()>(cb)));
}

}  // extern "C"

// The RSA signature context shared by the digest-signing side (rsa_sig.cc) and the streaming
// and fixed-digest side (rsa_sig_msg.cc).
#pragma once

#include <cstddef>

#include "internal/counted_ref.h"
#include "internal/secret_buf.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace tsrl::rsasig {

// Digest names are kept in buffers of this size, terminator included.
inline constexpr size_t kNameSize = 50;
// Property queries read from parameters, terminator included.
inline constexpr size_t kPropSize = 256;

// The context's plain settings, copied whole by dupctx.
struct RsaSigSettings {
  TSRL_LIB_CTX* libctx = nullptr;
  int operation = 0;
  bool flag_sigalg = false;
  bool flag_allow_md = false;
  bool mgf1_md_set = false;
  bool flag_allow_update = false;
  bool flag_allow_final = false;
  bool flag_allow_oneshot = false;
  int mdnid = 0;
  char mdname[kNameSize] = {};
  int pad_mode = 0;
  int mgf1_mdnid = 0;
  char mgf1_mdname[kNameSize] = {};
  int saltlen = 0;
  int min_saltlen = 0;
};

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
struct RsaSigCtx : RsaSigSettings {
  char* propq = nullptr;
  CountedRef<RSA, RSA_up_ref, RSA_free> rsa;
  MdRef md;
  EVP_MD_CTX* mdctx = nullptr;
  MdRef mgf1_md;
  // The expected signature of a verify-message operation.
  SecretBuf sig;
  // Scratch of at least the bound key's modulus size; it holds encoded messages.
  SecretBuf tbuf;

  RsaSigCtx() = default;
  RsaSigCtx(const RsaSigCtx&) = delete;
  RsaSigCtx& operator=(const RsaSigCtx&) = delete;
  ~RsaSigCtx();
};

using ParamSetter = int (*)(void* ctx, const TSRL_PARAM params[]);

void* rsa_newctx(void* provctx, const char* propq);
void rsa_freectx(void* vctx);
void* rsa_dupctx(void* vctx);
[[nodiscard]] int rsa_signverify_init(RsaSigCtx* ctx, void* vrsa, ParamSetter setter,
                                      const TSRL_PARAM params[], int operation);
[[nodiscard]] int rsa_setup_md(RsaSigCtx* ctx, const char* mdname, const char* props);
int rsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
int rsa_get_ctx_params(void* vctx, TSRL_PARAM params[]);
const TSRL_PARAM* rsa_gettable_ctx_params(void* vctx, void* provctx);
const TSRL_PARAM* rsa_settable_ctx_params(void* vctx, void* provctx);
int rsa_get_ctx_md_params(void* vctx, TSRL_PARAM params[]);
const TSRL_PARAM* rsa_gettable_ctx_md_params(void* vctx);
int rsa_set_ctx_md_params(void* vctx, const TSRL_PARAM params[]);
const TSRL_PARAM* rsa_settable_ctx_md_params(void* vctx);
[[nodiscard]] int rsa_sign_directly(RsaSigCtx* ctx, unsigned char* sig, size_t* siglen,
                                    size_t sigsize, const unsigned char* tbs, size_t tbslen);
[[nodiscard]] int rsa_verify_directly(RsaSigCtx* ctx, const unsigned char* sig, size_t siglen,
                                      const unsigned char* tbs, size_t tbslen);
int rsa_verify_recover(void* vctx, unsigned char* rout, size_t* routlen, size_t routsize,
                       const unsigned char* sig, size_t siglen);

// The streaming entry points of the "RSA" table (rsa_sig_msg.cc).
int rsa_sign(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize,
             const unsigned char* tbs, size_t tbslen);
int rsa_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
               size_t tbslen);
int rsa_digest_sign_init(void* vctx, const char* mdname, void* vrsa, const TSRL_PARAM params[]);
int rsa_digest_sign_update(void* vctx, const unsigned char* data, size_t datalen);
int rsa_digest_sign_final(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize);
int rsa_digest_verify_init(void* vctx, const char* mdname, void* vrsa, const TSRL_PARAM params[]);
int rsa_digest_verify_update(void* vctx, const unsigned char* data, size_t datalen);
int rsa_digest_verify_final(void* vctx, const unsigned char* sig, size_t siglen);

}  // namespace tsrl::rsasig

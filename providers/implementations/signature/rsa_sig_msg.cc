// RSA signatures over a whole message: the provider-hashed digest-sign and digest-verify of
// "RSA", and the PKCS#1 v1.5 algorithms with a fixed digest ("RSA-SHA2-256" and its siblings,
// RFC 8017 appendix A.2.4, NIST CSOR for SHA-3) with their message operations; the call-order
// flags that keep one-shot calls, updates and finals apart.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/prov_rsa_sig.h"
#include "rsa_sig.h"
#include "sig_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::rsasig {

namespace {

// Feeds message bytes into the running digest, for signing and verifying alike, since the
// operation is not looked at. A null context or one without a digest context gives a plain 0,
// while a call after the operation was closed also raises an out-of-order error.
int rsa_signverify_message_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  if (!ctx->flag_allow_update) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UPDATE_CALL_OUT_OF_ORDER);
  // Once streaming has begun, a one-shot call has to be refused: after an update with "ab",
  // rsa_sign over "c" would otherwise sign "abc". The flag is cleared before the digest call, so a
  // failed update ends one-shot use as well.
  ctx->flag_allow_oneshot = false;
  return EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

// Ends the current operation: with all three flags down, rsa_sign, rsa_verify, further updates and
// another final are each turned away as out of order. The finals need this because the digest
// context has been finalised and must not take more data.
void close_operation(RsaSigCtx* ctx) {
  ctx->flag_allow_update = ctx->flag_allow_oneshot = ctx->flag_allow_final = false;
}

// Turns the digest accumulated by the updates into a signature through rsa_sign_directly. A null
// sig asks for the size only, so a caller can query, allocate and then call again on the same
// running digest.
int rsa_sign_message_final(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  if (!ctx->flag_allow_final) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FINAL_CALL_OUT_OF_ORDER);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  // A size query leaves the running digest and the flags alone.
  if (sig != nullptr) {
    // The operation is closed only after the digest was finalised, and before signing. If
    // rsa_sign_directly then fails, for instance on the buffer size, the final cannot simply be
    // repeated because flag_allow_final is already down.
    if (!EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
    close_operation(ctx);
  }
  // On a size query digest is still unset and dlen is 0, so nothing of the message reaches this
  // call; the null sig is passed on as it came.
  return rsa_sign_directly(ctx, sig, siglen, sigsize, digest, dlen);
}

// Takes no signature argument: the expected one must already be in ctx->sig, put there by the
// "signature" parameter, by rsa_verify or by rsa_digest_verify_final.
int rsa_verify_message_final(void* vctx) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->mdctx == nullptr) return 0;
  if (!ctx->flag_allow_final) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FINAL_CALL_OUT_OF_ORDER);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (!EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  close_operation(ctx);
  // Without an expected signature the result is failure, never a match. The flags are already down
  // here, so supplying the signature afterwards and calling again ends in the out-of-order error.
  if (!ctx->sig.held()) return 0;
  return rsa_verify_directly(ctx, ctx->sig.data(), ctx->sig.size(), digest, dlen);
}

// Puts the caller's signature where rsa_verify_message_final looks for it, which lets the one-shot
// and digest-verify calls share that final with the streaming operation.
int store_signature(RsaSigCtx* ctx, const unsigned char* sig, size_t siglen) {
  return ctx->sig.assign(sig, siglen) ? 1 : 0;
}

// Last step of both init paths. It reads ctx->md, so rsa_setup_md or the parameters must have
// chosen the digest before; mdctx goes in by address so the helper can set the member itself.
int start_digest(RsaSigCtx* ctx, const TSRL_PARAM params[]) {
  return tsrl::sig::start_mdctx(&ctx->mdctx, ctx->md.get(), params);
}

// Common init for digest-sign and digest-verify, told apart by operation alone. The order matters:
// the shared init applies the parameters, which may already name a digest, then mdname is settled,
// and the digest is started last.
int rsa_digest_signverify_init(void* vctx, const char* mdname, void* vrsa,
                               const TSRL_PARAM params[], int operation) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!rsa_signverify_init(ctx, vrsa, rsa_set_ctx_params, params, operation)) return 0;
  // Setup is skipped when the context already has this digest; the comparison ignores case, so
  // "sha256" matches a stored "SHA256". An empty name always goes through rsa_setup_md, and a null
  // name keeps whatever digest the context has.
  if (mdname != nullptr && (mdname[0] == '\0' || TESSREL_strcasecmp(ctx->mdname, mdname) != 0) &&
      !rsa_setup_md(ctx, mdname, ctx->propq))
    return 0;
  // Cleared only after the digest is settled, as it marks the digest as fixed while data is being
  // hashed. The digest-sign and digest-verify finals raise it again.
  ctx->flag_allow_md = false;
  return start_digest(ctx, params);
}

// The fixed-digest algorithms take parameters only in verify-message, where "signature" gives
// the expected signature; an empty array is as good as none.
int rsa_sigalg_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr) return 0;
  // This test comes before the operation check so that sign, verify and recover inits, which hand
  // their parameters to this setter, succeed when there are none. A non-empty array fails for them
  // whatever keys it holds.
  if (params == nullptr || params[0].key == nullptr) return 1;
  if (ctx->operation != EVP_PKEY_OP_VERIFYMSG) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "signature"); p != nullptr) {
    // The old signature is dropped before the new one is read, so a failed read does not leave the
    // earlier one to be verified against. An array without "signature" skips this block and keeps
    // the stored value.
    ctx->sig.reset();
    if (!ctx->sig.set_octets_or_empty(p)) return 0;
  }
  return 1;
}

constexpr TSRL_PARAM kSigalgSettable[] = {
    {"signature", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

// Mirrors the setter's rule: only a verify-message context advertises "signature", and any other,
// a null one included, gets a null list.
const TSRL_PARAM* rsa_sigalg_settable_ctx_params(void* vctx, void* /*provctx*/) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  return ctx != nullptr && ctx->operation == EVP_PKEY_OP_VERIFYMSG ? kSigalgSettable : nullptr;
}

// The null entry ends the list, as no count is returned with it.
constexpr const char* kKeyTypes[] = {"RSA", nullptr};

// The cast only fits the return type. The array is constant, so callers must not write through the
// pointer.
const char** rsa_sigalg_query_key_types() { return const_cast<const char**>(kKeyTypes); }

// Init behind every fixed-digest algorithm and operation. Unlike the digest-sign init, it takes
// the digest name from the algorithm and passes a null property query instead of ctx->propq.
int rsa_sigalg_signverify_init(void* vctx, void* vrsa, const TSRL_PARAM params[],
                               const char* mdname, int operation) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!rsa_signverify_init(ctx, vrsa, rsa_sigalg_set_ctx_params, params, operation)) return 0;
  // These algorithms are PKCS#1 v1.5 only: an RSA-PSS key cannot take them.
  if (ctx->pad_mode == RSA_PKCS1_PSS_PADDING)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  if (!rsa_setup_md(ctx, mdname, nullptr)) return 0;
  // Must follow the PSS test above, which reads the padding the shared init left behind; set any
  // earlier, this would hide a PSS key from that test.
  ctx->pad_mode = RSA_PKCS1_PADDING;
  // Marks the context as bound to a fixed digest, which makes the digest-sign and digest-verify
  // updates and finals refuse it.
  ctx->flag_sigalg = true;
  ctx->flag_allow_md = false;
  return start_digest(ctx, params);
}

// Dispatch entries have no room for extra arguments, so the digest and operation become template
// arguments and each pair yields its own function with the plain init signature.
template <const char* kMd, int kOp>
int sigalg_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_sigalg_signverify_init(vctx, vrsa, params, kMd, kOp);
}

// Named arrays are needed because a string literal cannot be a template argument; sigalg_init
// takes the address of such an object.
constexpr char kRipemd160[] = "RIPEMD160";
constexpr char kSm3[] = "SM3";
using tsrl::sig::kSha1;
using tsrl::sig::kSha224;
using tsrl::sig::kSha256;
using tsrl::sig::kSha384;
using tsrl::sig::kSha3_224;
using tsrl::sig::kSha3_256;
using tsrl::sig::kSha3_384;
using tsrl::sig::kSha3_512;
using tsrl::sig::kSha512;
using tsrl::sig::kSha512_224;
using tsrl::sig::kSha512_256;

}  // namespace

// What tbs means depends on the init: for SIGNMSG it is the message, hashed here, and otherwise it
// goes to rsa_sign_directly as given. With all flags set, a SIGNMSG call clears the one-shot flag
// in the update and the rest in the final, so a second call is refused. The direct path leaves the
// flags untouched.
int rsa_sign(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize,
             const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  if (!ctx->flag_allow_oneshot) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ONESHOT_CALL_OUT_OF_ORDER);
  if (ctx->operation != EVP_PKEY_OP_SIGNMSG)
    return rsa_sign_directly(ctx, sig, siglen, sigsize, tbs, tbslen);
  // Without a buffer only the size is asked for: the message is not hashed yet.
  if (sig == nullptr) return rsa_sign_message_final(ctx, nullptr, siglen, 0);
  if (!rsa_signverify_message_update(ctx, tbs, tbslen)) return 0;
  return rsa_sign_message_final(ctx, sig, siglen, sigsize);
}

int rsa_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
               size_t tbslen) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  if (!ctx->flag_allow_oneshot) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ONESHOT_CALL_OUT_OF_ORDER);
  if (ctx->operation != EVP_PKEY_OP_VERIFYMSG)
    return rsa_verify_directly(ctx, sig, siglen, tbs, tbslen);
  // The signature is stored first because the final reads it from the context; if storing fails,
  // nothing has been hashed and the flags are unchanged.
  if (!store_signature(ctx, sig, siglen) || !rsa_signverify_message_update(ctx, tbs, tbslen))
    return 0;
  return rsa_verify_message_final(ctx);
}

int rsa_digest_sign_init(void* vctx, const char* mdname, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_digest_signverify_init(vctx, mdname, vrsa, params, EVP_PKEY_OP_SIGNMSG);
}

int rsa_digest_verify_init(void* vctx, const char* mdname, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_digest_signverify_init(vctx, mdname, vrsa, params, EVP_PKEY_OP_VERIFYMSG);
}

int rsa_digest_sign_update(void* vctx, const unsigned char* data, size_t datalen) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg) return 0;
  return rsa_signverify_message_update(vctx, data, datalen);
}

// Hashing is the same in both directions, so the sign update serves here too, including its
// refusal of fixed-digest contexts.
int rsa_digest_verify_update(void* vctx, const unsigned char* data, size_t datalen) {
  return rsa_digest_sign_update(vctx, data, datalen);
}

int rsa_digest_sign_final(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg) return 0;
  const int ok = rsa_sign_message_final(ctx, sig, siglen, sigsize);
  // Raised whether or not the final succeeded, undoing what the init cleared.
  ctx->flag_allow_md = true;
  return ok;
}

// A context initialised for anything but verify-message yields 0 without its digest being touched,
// though the digest choice is still released.
int rsa_digest_verify_final(void* vctx, const unsigned char* sig, size_t siglen) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr || ctx->flag_sigalg) return 0;
  int ok = 0;
  if (ctx->operation == EVP_PKEY_OP_VERIFYMSG)
    ok = store_signature(ctx, sig, siglen) && rsa_verify_message_final(ctx);
  ctx->flag_allow_md = true;
  return ok;
}

}  // namespace tsrl::rsasig

using namespace tsrl::rsasig;

// One table per digest; the rows differ only in the digest their inits pass.
#define TSRL_RSA_SIGALG_TABLE(md)                                                                \
  {                                                                                              \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, rsa_newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, (sigalg_init<md, EVP_PKEY_OP_SIGN>)), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, rsa_sign),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT,                               \
                            (sigalg_init<md, EVP_PKEY_OP_SIGNMSG>)),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE,                             \
                            rsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, rsa_sign_message_final),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                     \
                            (sigalg_init<md, EVP_PKEY_OP_VERIFY>)),                              \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, rsa_verify),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT,                             \
                            (sigalg_init<md, EVP_PKEY_OP_VERIFYMSG>)),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE,                           \
                            rsa_signverify_message_update),                                      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL, rsa_verify_message_final), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT,                             \
                            (sigalg_init<md, EVP_PKEY_OP_VERIFYRECOVER>)),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_RECOVER, rsa_verify_recover),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, rsa_freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, rsa_dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, rsa_sigalg_query_key_types),    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, rsa_get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, rsa_gettable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, rsa_sigalg_set_ctx_params),      \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                             \
                            rsa_sigalg_settable_ctx_params),                                     \
    {                                                                                            \
      0, nullptr                                                                                 \
    }                                                                                            \
  }

// Each table instantiates sigalg_init five times: sign, sign-message, verify, verify-message and
// verify-recover. The other entries are shared by all the tables, so a change to one of those
// functions reaches every digest.
const TSRL_DISPATCH tsrl_rsa_ripemd160_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kRipemd160);
const TSRL_DISPATCH tsrl_rsa_sha1_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha1);
const TSRL_DISPATCH tsrl_rsa_sha224_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha224);
const TSRL_DISPATCH tsrl_rsa_sha256_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha256);
const TSRL_DISPATCH tsrl_rsa_sha384_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha384);
const TSRL_DISPATCH tsrl_rsa_sha512_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha512);
const TSRL_DISPATCH tsrl_rsa_sha512_224_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha512_224);
const TSRL_DISPATCH tsrl_rsa_sha512_256_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha512_256);
const TSRL_DISPATCH tsrl_rsa_sha3_224_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha3_224);
const TSRL_DISPATCH tsrl_rsa_sha3_256_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha3_256);
const TSRL_DISPATCH tsrl_rsa_sha3_384_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha3_384);
const TSRL_DISPATCH tsrl_rsa_sha3_512_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSha3_512);
const TSRL_DISPATCH tsrl_rsa_sm3_signature_functions[] = TSRL_RSA_SIGALG_TABLE(kSm3);

// SM2 signatures (GB/T 32918.2) over EC keys on the SM2 curve. Plain sign and verify take a
// ready digest e; digest-sign and digest-verify compute e = SM3(Z || M), Z being the digest of
// the distinguishing identifier and the public key. Signatures are DER (r, s) pairs.
#include <climits>
#include <cstring>

#include "algid_buffer.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/der.h"
#include "internal/der_algid.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_sm2_sig.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/sm2.h"
#include "providers/implementations/signature/sig_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// Serves a signature algorithm's dispatch table from one context that the init calls fill and the
// later calls read. Plain init stores the key and applies parameters; digest init also settles the
// digest, encodes the algorithm identifier, starts the running digest and sets a one-shot flag.
// While that flag is set the distinguishing identifier may still change. The first update, or the
// final call when no update came, clears the flag and feeds Z ahead of the message. Sign-final
// passes the finished digest to the plain sign routine, while verify-final calls the SM2 verifier
// itself.
constexpr size_t kMdNameSize = 50;
// SM3 yields 256 bits, so 32 bytes; a new context takes this as its digest size without fetching
// the digest.
constexpr size_t kSm3Size = 32;

using EcKeyRef = tsrl::CountedRef<EC_KEY, EC_KEY_up_ref, EC_KEY_free>;

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
struct PROV_SM2_CTX {
  TSRL_LIB_CTX* libctx = nullptr;
  // Owned copy of the property query, used when the digest is fetched; null when none was given.
  char* propq = nullptr;
  // Counted reference to the key; an init without a key goes on using the one held here.
  EcKeyRef ec;
  // Set at the end of digest init and cleared when Z is computed. It makes Z enter the digest just
  // once and marks the span in which "distid" is accepted.
  unsigned int flag_compute_z_digest : 1 = 0;
  // Name the digest is fetched by; once a caller's name has been accepted, that spelling is kept
  // here instead.
  char mdname[kMdNameSize] = {};
  unsigned char aid_buf[tsrl::prov::kAlgidBufSize] = {};
  // Bytes of aid_buf in use; 0 means there is no identifier to report.
  size_t aid_len = 0;
  // Empty until sm2sig_set_mdname first runs, so a context used for plain signing alone may never
  // fetch a digest.
  tsrl::MdRef md;
  // Owned running digest, created by the first digest init and reused by later ones. Update and
  // the final calls take null to mean that no digest init has run.
  EVP_MD_CTX* mdctx = nullptr;
  // Length demanded of a ready digest and of the "digest-size" parameter: 32 from sm2sig_newctx
  // on.
  size_t mdsize = 0;
  // The distinguishing identifier; none held: the empty one.
  tsrl::SecretBuf id;

  PROV_SM2_CTX() = default;
  // Copying is barred because two records would free the same mdctx and propq; sm2sig_dupctx makes
  // the deep copy instead.
  PROV_SM2_CTX(const PROV_SM2_CTX&) = delete;
  PROV_SM2_CTX& operator=(const PROV_SM2_CTX&) = delete;
  // Frees just the raw pointers; key, digest and identifier are let go by their own members after
  // this body has run. Both pointers may be null, as in a half-built context.
  ~PROV_SM2_CTX() {
    EVP_MD_CTX_free(mdctx);
    TSRL_free(propq);
  }
};

void sm2sig_freectx(void* vctx) { tsrl::free_record(static_cast<PROV_SM2_CTX*>(vctx)); }

void* sm2sig_newctx(void* provctx, const char* propq) {
  auto* ctx = tsrl::new_record<PROV_SM2_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  // A null query is simply left unset; a failed copy discards the new context, as fetching later
  // without the query could pick another digest.
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    sm2sig_freectx(ctx);
    return nullptr;
  }
  ctx->mdsize = kSm3Size;
  // Must be in place before sm2sig_set_mdname runs, which fetches by this name and not by the one
  // its caller passes.
  TESSREL_strlcpy(ctx->mdname, "SM3", sizeof(ctx->mdname));
  return ctx;
}

// Accepts only names of the digest in use, which is fetched by the current name (SM3) on first
// need: the digest of SM2 signatures never changes.
int sm2sig_set_mdname(PROV_SM2_CTX* ctx, const char* mdname) {
  if (!ctx->md) {
    ctx->md.adopt(EVP_MD_fetch(ctx->libctx, ctx->mdname, ctx->propq));
    if (!ctx->md) return 0;
  }
  // An extendable-output digest has no fixed length to hold against mdsize.
  if (EVP_MD_xof(ctx->md.get())) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  // A null name asks for the current digest, which by now has been fetched; that is how digest
  // init can be called without naming one.
  if (mdname == nullptr) return 1;
  // The length test leaves room for the terminator: with a 50-byte buffer, 49 characters fit and
  // 50 are refused. The second test accepts any alias the fetched digest is known by.
  if (std::strlen(mdname) >= sizeof(ctx->mdname) || !EVP_MD_is_a(ctx->md.get(), mdname))
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "digest=%s", mdname);
  TESSREL_strlcpy(ctx->mdname, mdname, sizeof(ctx->mdname));
  return 1;
}

// Applies "distid", "digest-size" and "digest" in that order and stops at the first that fails, so
// earlier ones stay applied. Names it does not look for are ignored, and a null list succeeds.
int sm2sig_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "distid"); p != nullptr) {
    // The identifier enters Z, so it may change only until Z is computed.
    if (!ctx->flag_compute_z_digest) return 0;
    // An identifier of no bytes drops the one held, which the context treats as the empty
    // identifier.
    if (p->data_size == 0)
      ctx->id.reset();
    else if (!ctx->id.replace_octets(p))
      return 0;
  }
  // The size can be confirmed but not changed: 32 passes on a context from sm2sig_newctx, 20
  // fails.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest-size"); p != nullptr) {
    size_t mdsize = 0;
    if (!TSRL_PARAM_get_size_t(p, &mdsize) || mdsize != ctx->mdsize) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest"); p != nullptr) {
    // Starting from null makes the getter allocate the string, so it is freed below before the
    // result is looked at.
    char* mdname = nullptr;
    if (!TSRL_PARAM_get_utf8_string(p, &mdname, 0)) return 0;
    const int ok = sm2sig_set_mdname(ctx, mdname);
    TSRL_free(mdname);
    if (!ok) return 0;
  }
  return 1;
}

// Shared by sign and verify, since neither direction is recorded in the context. A null key is
// allowed when an earlier init left one; parameters are applied after the key is settled.
int sm2sig_signature_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  auto* key = static_cast<EC_KEY*>(vkey);
  if (key == nullptr && !ctx->ec) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (key != nullptr && !ctx->ec.take(key)) return 0;
  return sm2sig_set_ctx_params(ctx, params);
}

int sm2sig_sign(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize,
                const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  // Upper bound on the DER signature. With a 256-bit group order each integer takes at most 33
  // bytes of value and 2 of header, so the pair needs 70 and the outer header 2 more: 72.
  const int ecsize = ECDSA_size(ctx->ec.get());
  if (ecsize <= 0) return 0;
  const auto maxsize = static_cast<size_t>(ecsize);
  // A size query: it reports the bound and succeeds before the digest length is looked at.
  // sm2sig_digest_sign_final relies on this, passing length 0 when it only wants the size.
  if (sig == nullptr) {
    *siglen = maxsize;
    return 1;
  }
  // The buffer must hold the upper bound, even though the signature written is often shorter;
  // *siglen then gets the true length.
  if (sigsize < maxsize) return 0;
  // The input has to be a finished digest, 32 bytes for SM3, not a message.
  if (ctx->mdsize != 0 && tbslen != ctx->mdsize) return 0;
  unsigned int len = 0;
  if (tsrl_sm2_internal_sign(tbs, static_cast<int>(tbslen), sig, sigsize, &len, ctx->ec.get()) <= 0)
    return 0;
  *siglen = len;
  return 1;
}

int sm2sig_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                  size_t tbslen) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx->mdsize != 0 && tbslen != ctx->mdsize) return 0;
  // The verifier takes int lengths, so a longer signature is refused before the cast could make it
  // negative.
  if (siglen > static_cast<size_t>(INT_MAX)) return 0;
  return tsrl_sm2_internal_verify(tbs, static_cast<int>(tbslen), sig, static_cast<int>(siglen),
                                  ctx->ec.get());
}

// Starts digest-sign and digest-verify alike. The steps build on each other: the key and the
// digest must be settled before the identifier is encoded and the running digest started.
int sm2sig_digest_signverify_init(void* vctx, const char* mdname, void* vkey,
                                  const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (!sm2sig_signature_init(vctx, vkey, params) || !sm2sig_set_mdname(ctx, mdname)) return 0;
  if (ctx->mdctx == nullptr && (ctx->mdctx = EVP_MD_CTX_new()) == nullptr) return 0;
  const int mdnid = EVP_MD_get_type(ctx->md.get());
  const EC_KEY* ec = ctx->ec.get();
  // An identifier that cannot be written leaves aid_len at 0 and does not fail the init;
  // sm2sig_get_ctx_params then reports an empty value.
  ctx->aid_len = tsrl::prov::write_algid(ctx->aid_buf, [ec, mdnid](WPACKET* p) {
    return tsrl_DER_w_sigalg_SM2(p, DER_NO_CONTEXT, ec, mdnid);
  });
  if (!EVP_DigestInit_ex2(ctx->mdctx, ctx->md.get(), params)) return 0;
  // Set last, once the digest is running: from here until the first update or final call, "distid"
  // may be set.
  ctx->flag_compute_z_digest = 1;
  return 1;
}

// Feeds Z to the running digest once, before the first message byte.
int sm2sig_compute_z_digest(PROV_SM2_CTX* ctx) {
  // Later updates and the final call come through here too and pass straight on.
  if (!ctx->flag_compute_z_digest) return 1;
  ctx->flag_compute_z_digest = 0;
  auto* z = static_cast<unsigned char*>(TSRL_zalloc(ctx->mdsize));
  if (z == nullptr) return 0;
  auto release = tsrl::scope_exit([&] { TSRL_free(z); });
  // Z is hashed on its own from the identifier and the public key; its 32 bytes then go into the
  // running digest as a prefix of the message.
  return tsrl_sm2_compute_z_digest(z, ctx->md.get(), ctx->id.data(), ctx->id.size(),
                                   ctx->ec.get()) &&
         EVP_DigestUpdate(ctx->mdctx, z, ctx->mdsize);
}

int sm2sig_digest_signverify_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  // Even an update with no data feeds Z, and so ends the time in which the identifier can be set.
  return sm2sig_compute_z_digest(ctx) && EVP_DigestUpdate(ctx->mdctx, data, datalen);
}

int sm2sig_digest_sign_final(void* vctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  // A size query leaves the running digest and the Z flag alone, so the caller can ask for the
  // size and then sign. With no update before it, the real call feeds Z here and signs the empty
  // message.
  if (sig != nullptr &&
      (!sm2sig_compute_z_digest(ctx) || !EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)))
    return 0;
  return sm2sig_sign(ctx, sig, siglen, sigsize, digest, dlen);
}

int sm2sig_digest_verify_final(void* vctx, const unsigned char* sig, size_t siglen) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  const int size = EVP_MD_get_size(ctx->md.get());
  // The finished digest goes into a fixed array, so the digest's size is checked against it first.
  if (size <= 0 || size > EVP_MAX_MD_SIZE) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (!sm2sig_compute_z_digest(ctx) || !EVP_DigestFinal_ex(ctx->mdctx, digest, &dlen)) return 0;
  if (ctx->mdsize != 0 && ctx->mdsize != dlen) return 0;
  if (siglen > static_cast<size_t>(INT_MAX)) return 0;
  return tsrl_sm2_internal_verify(digest, static_cast<int>(dlen), sig, static_cast<int>(siglen),
                                  ctx->ec.get());
}

// The copy takes its own references on the key and digest, and its own running digest,
// identifier and property query; null when any cannot be had.
void* sm2sig_dupctx(void* vsrc) {
  const auto* src = static_cast<const PROV_SM2_CTX*>(vsrc);
  if (src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<PROV_SM2_CTX>();
  if (dst == nullptr) return nullptr;
  // Frees the partial copy on each early return below; it works at any stage because unset members
  // are null or empty.
  auto drop = tsrl::scope_exit([&dst] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  // Carried over so that a copy taken before the first update still feeds Z itself, and one taken
  // later does not feed it twice.
  dst->flag_compute_z_digest = src->flag_compute_z_digest;
  std::memcpy(dst->mdname, src->mdname, sizeof(dst->mdname));
  std::memcpy(dst->aid_buf, src->aid_buf, sizeof(dst->aid_buf));
  dst->aid_len = src->aid_len;
  dst->mdsize = src->mdsize;
  if (!dst->ec.copy_from(src->ec) || !dst->md.copy_from(src->md) || !dst->id.copy_from(src->id))
    return nullptr;
  if (src->propq != nullptr && (dst->propq = TSRL_strdup(src->propq)) == nullptr) return nullptr;
  if (!tsrl::sig::copy_mdctx(&dst->mdctx, src->mdctx)) return nullptr;
  // The copy is complete, so the guard is disarmed and ownership passes to the caller.
  drop.release();
  return dst;
}

int sm2sig_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  const auto* ctx = static_cast<const PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  // Each value is written only if the caller's list asks for it; a list naming none of them
  // succeeds.
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id");
  if (p != nullptr &&
      !TSRL_PARAM_set_octet_string(p, ctx->aid_len == 0 ? nullptr : ctx->aid_buf, ctx->aid_len))
    return 0;
  p = TSRL_PARAM_locate(params, "digest-size");
  if (p != nullptr && !TSRL_PARAM_set_size_t(p, ctx->mdsize)) return 0;
  // Gives the fetched digest's own name, or the stored name while nothing has been fetched.
  p = TSRL_PARAM_locate(params, "digest");
  if (p != nullptr &&
      !TSRL_PARAM_set_utf8_string(p, !ctx->md ? ctx->mdname : EVP_MD_get0_name(ctx->md.get())))
    return 0;
  return 1;
}

// The macros build descriptor entries: key and type with no data pointer, as these lists only tell
// callers what may be passed.
#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define UTF8_PARAM(key) \
  { key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define SIZE_PARAM(key) \
  { key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED }
// The null key marks the end of a list.
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

const TSRL_PARAM kGettable[] = {OCTET_PARAM("algorithm-id"), SIZE_PARAM("digest-size"),
                                UTF8_PARAM("digest"), END_PARAM};
// "algorithm-id" is absent here: it is derived at digest init and can only be read.
const TSRL_PARAM kSettable[] = {SIZE_PARAM("digest-size"), UTF8_PARAM("digest"),
                                OCTET_PARAM("distid"), END_PARAM};

const TSRL_PARAM* sm2sig_gettable_ctx_params(void*, void*) { return kGettable; }
const TSRL_PARAM* sm2sig_settable_ctx_params(void*, void*) { return kSettable; }

// The running digest's own parameters.
int sm2sig_get_ctx_md_params(void* vctx, TSRL_PARAM* params) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_get_params(ctx->mdctx, params);
}
// Depends on the fetched digest, not on a running one, so the list can be had before digest init
// has finished; null until a digest is held.
const TSRL_PARAM* sm2sig_gettable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const PROV_SM2_CTX*>(vctx);
  return !ctx->md ? nullptr : EVP_MD_gettable_ctx_params(ctx->md.get());
}
int sm2sig_set_ctx_md_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SM2_CTX*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_set_params(ctx->mdctx, params);
}
const TSRL_PARAM* sm2sig_settable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const PROV_SM2_CTX*>(vctx);
  return !ctx->md ? nullptr : EVP_MD_settable_ctx_params(ctx->md.get());
}

}  // namespace

// Sign and verify share their init, digest-init and update functions; only the one-shot and final
// entries differ. The zero entry ends the table.
const TSRL_DISPATCH tsrl_sm2_signature_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, sm2sig_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, sm2sig_signature_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, sm2sig_sign),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT, sm2sig_signature_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, sm2sig_verify),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, sm2sig_digest_signverify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, sm2sig_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, sm2sig_digest_sign_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, sm2sig_digest_signverify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, sm2sig_digest_signverify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, sm2sig_digest_verify_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, sm2sig_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, sm2sig_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, sm2sig_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, sm2sig_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, sm2sig_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, sm2sig_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS, sm2sig_get_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS, sm2sig_gettable_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS, sm2sig_set_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS, sm2sig_settable_ctx_md_params),
    {0, nullptr}};

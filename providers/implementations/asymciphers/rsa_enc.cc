// RSA encryption and decryption of the default provider: PKCS#1 v1.5 (RFC 8017 section 7.2,
// with implicit rejection on decryption by default), OAEP (RFC 8017 section 7.1), no padding,
// and the TLS pre-master secret (RFC 5246 section 7.4.7.1), whose check never tells a bad block
// from a good one.
#include <algorithm>
#include <climits>
#include <cstring>

#include "internal/asymciphers.h"
#include "internal/builtin_providers.h"
#include "internal/constant_time.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/securitycheck.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"

namespace {

// The pre-master secret of TLS: two version bytes and 46 random ones.
constexpr size_t kTlsPremasterLength = 48;
// Digest names hold at most 49 characters, property queries at most 255.
constexpr size_t kMdNameBuf = 50;
constexpr size_t kPropsBuf = 256;
// Passed to the fetch in oaep_digest, which runs when OAEP work starts and the context still holds
// no digest.
constexpr char kDefaultOaepMd[] = "SHA-1";

// Pairs a padding id with one of its text names. An id may appear more than once, so lookup by id
// and lookup by name both depend on the order of the table below.
struct PadName {
  int id;
  const char* name;
};
// Searched in order: "oeap" is accepted when set, and OAEP reads back as "oaep".
constexpr PadName kPadNames[] = {
    {RSA_PKCS1_PADDING, "pkcs1"},
    {RSA_NO_PADDING, "none"},
    {RSA_PKCS1_OAEP_PADDING, "oaep"},
    {RSA_PKCS1_OAEP_PADDING, "oeap"},
};

// The state of one operation, from rsa_newctx to rsa_freectx. It holds counted references to the
// key and the digests and owns its copy of the OAEP label. rsa_init binds the key and resets
// pad_mode and implicit_rejection; the digests, label and TLS versions carry over from earlier use
// until a parameter replaces them.
struct RsaCipherCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  tsrl::CountedRef<RSA, RSA_up_ref, RSA_free> rsa;
  // Stays 0, which names no padding, until rsa_init sets PKCS#1 v1.5.
  int pad_mode = 0;
  int operation = 0;
  tsrl::MdRef oaep_md;
  // Empty means that MGF1 follows the OAEP digest: rsa_encrypt and rsa_get_ctx_params both fall
  // back to oaep_md.
  tsrl::MdRef mgf1_md;
  tsrl::SecretBuf oaep_label;
  // Zero means that no version was set, and TLS-mode decryption then fails.
  unsigned int client_version = 0;
  unsigned int alt_version = 0;
  // Zero here lasts only until rsa_init, which turns implicit rejection on before it reads the
  // caller's parameters.
  unsigned int implicit_rejection = 0;
};

// The new context has no key yet, so rsa_encrypt and rsa_decrypt return 0 on it until one of the
// init functions has succeeded.
void* rsa_newctx(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<RsaCipherCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

// Reads a UTF-8 parameter into buf (at most N - 1 characters).
template <size_t N>
[[nodiscard]] bool read_text(const TSRL_PARAM* p, char (&buf)[N]) {
  // The getter takes the address of a char pointer, and an array cannot be passed that way, hence
  // the local pointer.
  char* out = buf;
  return TSRL_PARAM_get_utf8_string(p, &out, N) != 0;
}

// The digest named by `key`, with the optional property query `props_key`, replaces *md.
[[nodiscard]] bool set_digest(TSRL_LIB_CTX* libctx, const TSRL_PARAM params[], const char* key,
                              const char* props_key, tsrl::MdRef& md) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  // A missing key counts as success and leaves md as it was. The property query is looked up only
  // after this test, so a query sent without its digest name has no effect.
  if (p == nullptr) return true;
  char name[kMdNameBuf];
  char props[kPropsBuf];
  // Stays null unless the caller supplied a property query, so the fetch can tell "no query" from
  // a given one.
  const char* query = nullptr;
  if (!read_text(p, name)) return false;
  if (const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, props_key); pp != nullptr) {
    if (!read_text(pp, props)) return false;
    query = props;
  }
  md.adopt(EVP_MD_fetch(libctx, name, query));
  return static_cast<bool>(md);
}

// The padding id of a name, 0 for none.
int pad_id_of(const char* name) {
  // The comparison is exact and case-sensitive: "oaep" and "oeap" both give
  // RSA_PKCS1_OAEP_PADDING, while "OAEP" gives 0.
  for (const PadName& e : kPadNames)
    if (std::strcmp(e.name, name) == 0) return e.id;
  return 0;
}

// The first match wins, which is why "oaep" has to stay ahead of "oeap" in the table. The result
// is null for a mode without an entry, such as the TLS one, and callers must test for that.
const char* pad_name_of(int id) {
  for (const PadName& e : kPadNames)
    if (e.id == id) return e.name;
  return nullptr;
}

// Accepts the mode as a number or as a name and stores it only once every check has passed, so a
// refused value leaves the previous mode in force.
[[nodiscard]] bool set_pad_mode(RsaCipherCtx* ctx, const TSRL_PARAM* p) {
  int id = 0;
  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
      // A number is not looked up in kPadNames. This is the way to select
      // RSA_PKCS1_WITH_TLS_PADDING, which has no name there.
      if (TSRL_PARAM_get_int(p, &id) == 0) return false;
      break;
    case TSRL_PARAM_UTF8_STRING:
      if (p->data == nullptr) return false;
      // An unknown name is refused here rather than stored as id 0, which would only fail
      // later, inside the RSA module, after the caller was told the setting took.
      id = pad_id_of(static_cast<const char*>(p->data));
      if (id == 0) return false;
      break;
    default:
      return false;
  }
  // PSS is a signature padding and has no meaning for encryption. It has no name in the table, so
  // only the integer form can get this far.
  if (id == RSA_PKCS1_PSS_PADDING) return false;
  // Choosing OAEP makes sure a digest is present, so reading "digest" back afterwards gives a real
  // name. A digest that is already set is kept.
  if (id == RSA_PKCS1_OAEP_PADDING && !ctx->oaep_md) {
    ctx->oaep_md.adopt(EVP_MD_fetch(ctx->libctx, "SHA1", ""));
    if (!ctx->oaep_md) return false;
  }
  ctx->pad_mode = id;
  return true;
}

// Applies the keys one after another and stops at the first failure. Nothing is rolled back: if
// "pad-mode" is refused, a "digest" from the same call has already been stored. Keys that are
// absent leave their fields alone, and a null array is a successful no-op.
int rsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaCipherCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  // The digest is read before the padding mode, because set_pad_mode fetches SHA-1 when OAEP is
  // chosen with no digest in place. In the other order, a call giving both would fetch a default
  // only to replace it.
  if (!set_digest(ctx->libctx, params, "digest", "digest-props", ctx->oaep_md)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pad-mode"); p != nullptr)
    if (!set_pad_mode(ctx, p)) return 0;
  if (!set_digest(ctx->libctx, params, "mgf1-digest", "mgf1-properties", ctx->mgf1_md)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "oaep-label"); p != nullptr) {
    // The label is read into a local buffer and swapped in only on success, so a failed read keeps
    // the old label. After the swap the local holds the old bytes and releases them at the end of
    // the block.
    tsrl::SecretBuf label;
    if (!label.set_octets(p)) return 0;
    ctx->oaep_label.swap(label);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tls-client-version"); p != nullptr)
    if (TSRL_PARAM_get_uint(p, &ctx->client_version) == 0) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tls-negotiated-version"); p != nullptr)
    if (TSRL_PARAM_get_uint(p, &ctx->alt_version) == 0) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "implicit-rejection"); p != nullptr)
    if (TSRL_PARAM_get_uint(p, &ctx->implicit_rejection) == 0) return 0;
  return 1;
}

// Shared by both init functions, which differ only in the operation passed to the key check. The
// key is checked for that operation before the context takes its own reference to it.
int rsa_init(void* vctx, void* vrsa, const TSRL_PARAM params[], int operation) {
  auto* ctx = static_cast<RsaCipherCtx*>(vctx);
  auto* rsa = static_cast<RSA*>(vrsa);
  if (!tsrl_prov_is_running() || ctx == nullptr || rsa == nullptr) return 0;
  int protect = 0;
  if (!tsrl_rsa_key_op_get_protect(rsa, operation, &protect)) return 0;
  if (!ctx->rsa.take(rsa)) return 0;
  ctx->operation = operation;
  // Defaults are set before rsa_set_ctx_params runs at the end, so the caller's parameters
  // override them. Moving either assignment below that call would discard what the caller asked
  // for.
  ctx->implicit_rejection = 1;
  // Only plain RSA keys are accepted; a key of another RSA type, such as one restricted to PSS, is
  // refused.
  if (RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK) != RSA_FLAG_TYPE_RSA)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  ctx->pad_mode = RSA_PKCS1_PADDING;
  return rsa_set_ctx_params(ctx, params);
}

int rsa_encrypt_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_init(vctx, vrsa, params, EVP_PKEY_OP_ENCRYPT);
}

int rsa_decrypt_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_init(vctx, vrsa, params, EVP_PKEY_OP_DECRYPT);
}

// The OAEP digest, SHA-1 fetched into the context when none is set.
[[nodiscard]] bool oaep_digest(RsaCipherCtx* ctx) {
  // Covers a context whose mode is OAEP but whose digest is empty. The fetched digest stays in the
  // context, so later calls reuse it.
  if (!ctx->oaep_md) ctx->oaep_md.adopt(EVP_MD_fetch(ctx->libctx, kDefaultOaepMd, nullptr));
  return static_cast<bool>(ctx->oaep_md);
}

// With a null out, only the size needed is reported: the modulus length in bytes, for example 256
// for a 2048-bit key. Otherwise out must have room for that many bytes, whatever the length of the
// input.
int rsa_encrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize,
                const unsigned char* in, size_t inlen) {
  auto* ctx = static_cast<RsaCipherCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->rsa || outlen == nullptr) return 0;
  const int num = RSA_size(ctx->rsa.get());
  if (out == nullptr) {
    if (num <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY);
    *outlen = static_cast<size_t>(num);
    return 1;
  }
  if (num <= 0 || outsize < static_cast<size_t>(num))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH);
  // Lengths beyond an int are beyond any modulus: the RSA module refuses them as too long.
  const int flen = static_cast<int>(std::min<size_t>(inlen, INT_MAX));
  int ret;
  // OAEP is done in two steps here, so that the context's digests and label can be used: the
  // padded block is built in em, and then RSA is applied to it with no further padding. Other
  // modes leave the padding to RSA_public_encrypt.
  if (ctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    tsrl::SecretBuf em;
    if (!em.allocate(static_cast<size_t>(num))) return 0;
    if (!oaep_digest(ctx)) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    // With no MGF1 digest of its own, the mask generation uses the OAEP digest.
    const EVP_MD* mgf1 = ctx->mgf1_md ? ctx->mgf1_md.get() : ctx->oaep_md.get();
    if (tsrl_rsa_padding_add_PKCS1_OAEP_mgf1_ex(
            ctx->libctx, em.data(), num, in, flen, ctx->oaep_label.data(),
            static_cast<int>(ctx->oaep_label.size()), ctx->oaep_md.get(), mgf1) == 0)
      return 0;
    // The input length is num, not flen, because em now holds a full block of the modulus size.
    ret = RSA_public_encrypt(num, em.data(), out, ctx->rsa.get(), RSA_NO_PADDING);
  } else {
    ret = RSA_public_encrypt(flen, in, out, ctx->rsa.get(), ctx->pad_mode);
  }
  if (ret < 0) return ret;
  *outlen = static_cast<size_t>(ret);
  return 1;
}

// OAEP and the TLS mode: the raw block is decrypted into a wiped buffer of the modulus size
// and its padding checked there in constant time.
int decrypt_raw_then_check(RsaCipherCtx* ctx, unsigned char* out, size_t outsize,
                           const unsigned char* in, int flen, int num) {
  tsrl::SecretBuf em;
  if (!em.allocate(static_cast<size_t>(num))) return -1;
  // Without padding, a successful decryption yields exactly one block of the modulus size, so any
  // other result is a failure of the RSA operation itself and says nothing about the padding.
  if (RSA_private_decrypt(flen, in, em.data(), ctx->rsa.get(), RSA_NO_PADDING) != num)
    return TSRL_FAIL(-1, ERR_LIB_PROV, PROV_R_FAILED_TO_DECRYPT);
  if (ctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    if (!oaep_digest(ctx)) return TSRL_FAIL(-1, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    // The OAEP check takes its output size as an int, so a larger outsize is capped rather than
    // wrapped to a negative number.
    const int tlen = static_cast<int>(std::min<size_t>(outsize, INT_MAX));
    return RSA_padding_check_PKCS1_OAEP_mgf1(out, tlen, em.data(), num, num, ctx->oaep_label.data(),
                                             static_cast<int>(ctx->oaep_label.size()),
                                             ctx->oaep_md.get(), ctx->mgf1_md.get());
  }
  // From here on the mode is TLS. The check needs the version the client offered, so the caller
  // must have set "tls-client-version"; the negotiated version may stay 0.
  if (ctx->client_version == 0) return TSRL_FAIL(-1, ERR_LIB_PROV, PROV_R_BAD_TLS_CLIENT_VERSION);
  return tsrl_rsa_padding_check_PKCS1_type_2_TLS(
      ctx->libctx, out, outsize, em.data(), static_cast<size_t>(num),
      static_cast<int>(ctx->client_version), static_cast<int>(ctx->alt_version));
}

// A null out asks for the size only. On success *outlen receives the plaintext length, which may
// be less than the size reported by that query; on a failed decryption it keeps its old value.
int rsa_decrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize,
                const unsigned char* in, size_t inlen) {
  auto* ctx = static_cast<RsaCipherCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->rsa || outlen == nullptr) return 0;
  const int num = RSA_size(ctx->rsa.get());
  const bool tls = ctx->pad_mode == RSA_PKCS1_WITH_TLS_PADDING;
  // The TLS mode needs 48 bytes whatever the key size; the others need a full modulus, even though
  // the plaintext is often shorter. Clamping at 0 stops a negative RSA_size from turning into a
  // huge size_t, and the size query then reports 0 as an invalid key.
  const size_t need = tls ? kTlsPremasterLength : static_cast<size_t>(std::max(num, 0));
  if (out == nullptr) {
    if (need == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY);
    *outlen = need;
    return 1;
  }
  if (num <= 0 || outsize < need) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH);
  const int flen = static_cast<int>(std::min<size_t>(inlen, INT_MAX));
  int ret;
  if (tls || ctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    ret = decrypt_raw_then_check(ctx, out, outsize, in, flen, num);
  } else {
    // Switching implicit rejection off matters only for PKCS#1 v1.5, where it selects the padding
    // id that reports bad padding as an error. "none" passes through unchanged, and OAEP and TLS
    // never reach this line.
    const int pad = ctx->implicit_rejection == 0 && ctx->pad_mode == RSA_PKCS1_PADDING
                        ? RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING
                        : ctx->pad_mode;
    ret = RSA_private_decrypt(flen, in, out, ctx->rsa.get(), pad);
  }
  // Whether the padding held is secret: the result is applied by masks, not a branch.
  const unsigned failed = tsrl::ct::int_neg_mask(ret);
  // The int-sized mask is widened to size_t, so that the select covers every bit of the length and
  // not just the low ones.
  const size_t failed_wide = tsrl::ct::lsb_mask<size_t>(failed);
  *outlen = tsrl::ct::select<size_t>(failed_wide, *outlen, static_cast<size_t>(ret));
  return static_cast<int>(tsrl::ct::select<unsigned>(failed, 0u, 1u));
}

void rsa_freectx(void* vctx) { tsrl::free_record(static_cast<RsaCipherCtx*>(vctx)); }

// Builds an independent context: plain fields are assigned, the key and digests go through their
// reference holders, and the label is copied. A field added to RsaCipherCtx must be added here
// too, or duplicates will silently carry its default.
void* rsa_dupctx(void* vsrc) {
  const auto* src = static_cast<const RsaCipherCtx*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<RsaCipherCtx>();
  if (dst == nullptr) return nullptr;
  // Frees the half-built copy on each early return below. It must be released once every copy has
  // succeeded, or the caller would get a freed context.
  auto drop = tsrl::scope_exit([&] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  dst->pad_mode = src->pad_mode;
  dst->operation = src->operation;
  dst->client_version = src->client_version;
  dst->alt_version = src->alt_version;
  dst->implicit_rejection = src->implicit_rejection;
  if (!dst->rsa.copy_from(src->rsa) || !dst->oaep_md.copy_from(src->oaep_md) ||
      !dst->mgf1_md.copy_from(src->mgf1_md))
    return nullptr;
  if (!dst->oaep_label.copy_from(src->oaep_label)) return nullptr;
  drop.release();
  return dst;
}

// Fills in only the keys that the caller asked for. Unlike the setter, it fails on a "pad-mode"
// request that is neither an integer nor a UTF-8 string.
int rsa_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaCipherCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "pad-mode"); p != nullptr) {
    switch (p->data_type) {
      case TSRL_PARAM_INTEGER:
        // The number is returned for every mode, including those that have no name.
        if (TSRL_PARAM_set_int(p, ctx->pad_mode) == 0) return 0;
        break;
      case TSRL_PARAM_UTF8_STRING:
        // A mode without a name leaves the parameter unset; the other keys are still read.
        if (const char* name = pad_name_of(ctx->pad_mode); name == nullptr)
          ERR_raise(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
        else if (TSRL_PARAM_set_utf8_string(p, name) == 0)
          return 0;
        break;
      default:
        return 0;
    }
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr)
    if (TSRL_PARAM_set_utf8_string(p, ctx->oaep_md ? EVP_MD_get0_name(ctx->oaep_md.get()) : "") ==
        0)
      return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "mgf1-digest"); p != nullptr) {
    // Reports the digest that would really be used: the MGF1 one if set, else the OAEP one. The
    // name is empty when neither is set.
    const EVP_MD* md = ctx->mgf1_md ? ctx->mgf1_md.get() : ctx->oaep_md.get();
    if (TSRL_PARAM_set_utf8_string(p, md != nullptr ? EVP_MD_get0_name(md) : "") == 0) return 0;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "oaep-label"); p != nullptr)
    if (TSRL_PARAM_set_octet_ptr(p, ctx->oaep_label.data(), ctx->oaep_label.size()) == 0) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tls-client-version"); p != nullptr)
    if (TSRL_PARAM_set_uint(p, ctx->client_version) == 0) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tls-negotiated-version"); p != nullptr)
    if (TSRL_PARAM_set_uint(p, ctx->alt_version) == 0) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "implicit-rejection"); p != nullptr)
    if (TSRL_PARAM_set_uint(p, ctx->implicit_rejection) == 0) return 0;
  return 1;
}

// Should stay in step with rsa_get_ctx_params. The two property queries are missing because the
// context does not keep them after the fetch. The all-null entry ends the list.
constexpr TSRL_PARAM kGettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"pad-mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"mgf1-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"oaep-label", TSRL_PARAM_OCTET_PTR, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"tls-client-version", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {"tls-negotiated-version", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {"implicit-rejection", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
// Should stay in step with rsa_set_ctx_params. The label is an octet string here but an octet
// pointer in the table above, matching the different calls used to set and to read it.
constexpr TSRL_PARAM kSettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"digest-props", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"pad-mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"mgf1-digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"mgf1-properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"oaep-label", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"tls-client-version", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {"tls-negotiated-version", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {"implicit-rejection", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int),
     TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

const TSRL_PARAM* rsa_gettable_ctx_params(void*, void*) { return kGettable; }
const TSRL_PARAM* rsa_settable_ctx_params(void*, void*) { return kSettable; }

}  // namespace

// The one definition outside the unnamed namespace, through which the functions above are reached.
// Encryption and decryption share the same context functions and differ only in their init and
// operation entries. The zero entry marks the end.
const TSRL_DISPATCH tsrl_rsa_asym_cipher_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_NEWCTX, rsa_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_ENCRYPT_INIT, rsa_encrypt_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_ENCRYPT, rsa_encrypt),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DECRYPT_INIT, rsa_decrypt_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DECRYPT, rsa_decrypt),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_FREECTX, rsa_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DUPCTX, rsa_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, rsa_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, rsa_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, rsa_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, rsa_settable_ctx_params),
    {0, nullptr},
};

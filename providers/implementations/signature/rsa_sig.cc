// RSA signatures over a ready digest: PKCS#1 v1.5 with a DigestInfo (RFC 8017 section 8.2),
// RSASSA-PSS with MGF1 (RFC 8017 section 8.1), ANSI X9.31 and no padding; verification and
// recovery of the signed data; the context's digests, padding and salt length as parameters,
// and the signature's AlgorithmIdentifier (RFC 4055, RFC 8017 appendix A.2).
#include "rsa_sig.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/der.h"
#include "internal/der_algid.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/packet.h"
#include "internal/prov_rsa_sig.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/securitycheck.h"
#include "providers/implementations/signature/sig_digest.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::rsasig {

namespace {

// The provider library's own common reason: allocation failure of a scratch buffer.
constexpr int kProvLibReason = ERR_LIB_PROV | ERR_RFLAG_COMMON;
// Kept so that check_pad_mode can refuse it with a message of its own. It is missing from
// kPadNames, so a pad-mode given as text cannot produce it and only the integer form reaches that
// refusal.
constexpr int kOaepPadding = 4;
constexpr size_t kAlgidSize = 128;
// A signing step that failed and recorded its own error (the primitives' own failures are
// negative or zero and get the RSA library entry).
constexpr int kFailed = INT_MIN;

// A length for the primitives, which take int: anything beyond the modulus size is passed as
// one more than it, so the primitive refuses it instead of seeing a truncated value.
int prim_len(size_t n, size_t k) { return static_cast<int>(n > k ? k + 1 : n); }

struct PadName {
  int id;
  const char* name;
};
// Serves both directions, pad_name for reading the mode back and pad_id for setting it, so a name
// that can be set is also the one reported. No id here may be 0, which pad_id returns for an
// unknown name.
constexpr PadName kPadNames[] = {{RSA_PKCS1_PADDING, "pkcs1"},
                                 {RSA_NO_PADDING, "none"},
                                 {RSA_X931_PADDING, "x931"},
                                 {RSA_PKCS1_PSS_PADDING, "pss"}};

const char* pad_name(int id) {
  for (const PadName& p : kPadNames)
    if (p.id == id) return p.name;
  return nullptr;
}
// The match is exact, case included: "pss" is found, "PSS" gives 0, and read_pad_mode turns that
// into an error.
int pad_id(const char* name) {
  for (const PadName& p : kPadNames)
    if (std::strcmp(p.name, name) == 0) return p.id;
  return 0;
}

struct SaltName {
  int value;
  const char* name;
};
// Salt rules that have a text form. A value not listed here travels as a decimal number in both
// get_saltlen and read_saltlen.
constexpr SaltName kSaltNames[] = {{RSA_PSS_SALTLEN_DIGEST, "digest"},
                                   {RSA_PSS_SALTLEN_MAX, "max"},
                                   {RSA_PSS_SALTLEN_AUTO, "auto"},
                                   {RSA_PSS_SALTLEN_AUTO_DIGEST_MAX, "auto-digestmax"}};

int key_type(const RsaSigCtx* ctx) { return RSA_test_flags(ctx->rsa.get(), RSA_FLAG_TYPE_MASK); }

// Also the room a signature needs, 256 bytes for a 2048-bit key. A key must be bound, which is why
// the sign, verify and recover functions test ctx->rsa first.
size_t modulus_size(const RsaSigCtx* ctx) { return static_cast<size_t>(RSA_size(ctx->rsa.get())); }

// A missing digest counts as size 0, which rsa_pss_compute_saltlen refuses for every rule that
// depends on the digest.
int md_size(const EVP_MD* md) { return md != nullptr ? EVP_MD_get_size(md) : 0; }

// The value -1 marks a context without restrictions. rsa_check_parameters stores only 0 or more,
// so a key whose least salt length is 0 still counts as restricted.
bool is_restricted(const RsaSigCtx* ctx) { return ctx->min_saltlen != -1; }

// Recovery is left out on purpose of the test in check_pad_mode: a PSS signature does not give the
// digest back, so PSS cannot be selected for it.
bool is_sign_or_verify(int operation) {
  return operation == EVP_PKEY_OP_SIGN || operation == EVP_PKEY_OP_VERIFY ||
         operation == EVP_PKEY_OP_SIGNMSG || operation == EVP_PKEY_OP_VERIFYMSG;
}

bool is_verify(int operation) {
  return operation == EVP_PKEY_OP_VERIFY || operation == EVP_PKEY_OP_VERIFYMSG;
}

// The scratch buffer, grown to the bound key's modulus size when it is smaller.
unsigned char* scratch(RsaSigCtx* ctx) {
  // A buffer left from a larger key is kept: after a 4096-bit key (512 bytes), a 2048-bit key (256
  // bytes) needs no new allocation. The buffer can therefore be longer than the modulus.
  const size_t k = modulus_size(ctx);
  if (ctx->tbuf.held() && ctx->tbuf.size() >= k) return ctx->tbuf.data();
  if (!ctx->tbuf.allocate(k)) return TSRL_FAIL(nullptr, ERR_LIB_PROV, kProvLibReason);
  return ctx->tbuf.data();
}

// Wipes the whole buffer but keeps it for the next call. The signing steps run this from a scope
// guard, so the digest or encoded message is cleared on failure as well.
void clean_scratch(RsaSigCtx* ctx) {
  if (ctx->tbuf.held()) TESSREL_cleanse(ctx->tbuf.data(), ctx->tbuf.size());
}

// Refuses a long name rather than cutting it, since a cut name could no longer be matched to its
// digest. The n + 1 bytes include the terminating zero. Callers that ignore the result have
// compared the length with kNameSize beforehand.
bool copy_name(char (&dst)[kNameSize], const char* src) {
  const size_t n = std::strlen(src);
  if (n >= kNameSize) return false;
  std::memcpy(dst, src, n + 1);
  return true;
}

// Whether the padding allows the digests being set: none takes no digest, X9.31 only the four
// with a hash identifier, and a restricted RSA-PSS key only the ones it names.
int rsa_check_padding(const RsaSigCtx* ctx, const char* mdname, const char* mgf1_mdname,
                      int mdnid) {
  // Judges by the mode already stored in the context, so a caller that changes the mode has to
  // store it before calling, as rsa_set_ctx_params does.
  switch (ctx->pad_mode) {
    case RSA_NO_PADDING:
      // A digest being set and one already bound both conflict with this mode: once SHA-256 is
      // bound, mdnid is not 0 and a switch to "none" fails.
      if (mdname != nullptr || mdnid != 0)
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE);
      return 1;
    case RSA_X931_PADDING:
      if (RSA_X931_hash_id(mdnid) == -1)
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_X931_DIGEST);
      return 1;
    case RSA_PKCS1_PSS_PADDING:
      // While apply_pss_restrictions installs the key's own digests, min_saltlen is still -1 and
      // this comparison is skipped. Later requests are compared with the digests bound then.
      if (is_restricted(ctx) &&
          ((mdname != nullptr && !EVP_MD_is_a(ctx->md.get(), mdname)) ||
           (mgf1_mdname != nullptr && !EVP_MD_is_a(ctx->mgf1_md.get(), mgf1_mdname))))
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED);
      return 1;
    default:
      return 1;
  }
}

// A fetched digest usable for RSA signing, with its NID; null (error recorded) otherwise.
EVP_MD* fetch_rsa_md(const RsaSigCtx* ctx, const char* name, const char* props, int* nid) {
  // The caller gets one reference and must either free it or hand it over to the context.
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, name, props);
  if (md == nullptr)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s could not be fetched",
                          name);
  *nid = tsrl_digest_rsa_sign_nid(md);
  // A digest may be fetched and still have no NID for RSA signing. Zero stands for "no digest" in
  // the context's mdnid, so such a digest must not be stored.
  if (*nid == 0) {
    EVP_MD_free(md);
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest=%s", name);
  }
  return md;
}

// Every step that can fail comes before the first change to the context, so after a refusal the
// earlier MGF1 digest, NID and name still belong together.
int rsa_setup_mgf1_md(RsaSigCtx* ctx, const char* name, const char* props) {
  if (props == nullptr) props = ctx->propq;
  int nid = 0;
  EVP_MD* md = fetch_rsa_md(ctx, name, props, &nid);
  if (md == nullptr) return 0;
  auto drop = tsrl::scope_exit([&] { EVP_MD_free(md); });
  if (!rsa_check_padding(ctx, nullptr, name, nid)) return 0;
  if (std::strlen(name) >= kNameSize)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s exceeds name buffer length",
                          name);
  // adopt takes over the fetched reference. Clearing md afterwards leaves the guard nothing to
  // free; without that the context's reference would be dropped.
  ctx->mgf1_md.adopt(md);
  md = nullptr;
  ctx->mgf1_mdnid = nid;
  (void)copy_name(ctx->mgf1_mdname, name);
  // Marks an explicit choice. Until this is set, rsa_setup_md lets the MGF1 digest follow the
  // signing digest.
  ctx->mgf1_md_set = true;
  return 1;
}

// The largest salt a PSS restriction may ask for (the modulus size less the digest size) must
// not be exceeded; the restriction's salt length becomes the minimum.
int rsa_check_parameters(RsaSigCtx* ctx, int min_saltlen) {
  int max_saltlen = RSA_size(ctx->rsa.get()) - md_size(ctx->md.get());
  // With a bit length of 8n + 1 the top modulus byte holds a single bit, and the PSS encoding is
  // one byte shorter than the modulus: 1025 bits make RSA_size 129, but the encoding has 128
  // bytes.
  if ((RSA_bits(ctx->rsa.get()) & 0x7) == 1) --max_saltlen;
  if (min_saltlen < 0 || min_saltlen > max_saltlen)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
  ctx->min_saltlen = min_saltlen;
  return 1;
}

// An RSA-PSS key's restrictions fix the digest, the MGF1 digest and the least salt length.
int apply_pss_restrictions(RsaSigCtx* ctx) {
  const RSA_PSS_PARAMS_INT* pss = tsrl_rsa_get0_pss_params_int(ctx->rsa.get());
  // An RSA-PSS key without parameters leaves min_saltlen at -1, so the caller may choose the
  // digests and the salt length.
  if (tsrl_rsa_pss_params_int_is_unrestricted(pss)) return 1;
  const char* mdname = tsrl_rsa_pss_digest_nid2name(tsrl_rsa_pss_params_int_hashalg(pss));
  if (mdname == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                          "PSS restrictions lack hash algorithm");
  const char* mgf1name = tsrl_rsa_pss_digest_nid2name(tsrl_rsa_pss_params_int_maskgenhashalg(pss));
  if (mgf1name == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                          "PSS restrictions lack MGF1 hash algorithm");
  if (!copy_name(ctx->mdname, mdname))
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "hash algorithm name too long");
  if (!copy_name(ctx->mgf1_mdname, mgf1name))
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                          "MGF1 hash algorithm name too long");
  // The minimum also becomes the salt length in use, replacing the automatic rule that
  // rsa_signverify_init has just set, until a saltlen parameter changes it.
  ctx->saltlen = tsrl_rsa_pss_params_int_saltlen(pss);
  // The MGF1 digest goes first: it sets mgf1_md_set, which stops rsa_setup_md from installing the
  // signing digest for MGF1 too.
  if (!rsa_setup_mgf1_md(ctx, mgf1name, ctx->propq) || !rsa_setup_md(ctx, mdname, ctx->propq))
    return 0;
  // Comes last because it needs the size of the digest just bound, and because storing min_saltlen
  // is what turns the restrictions on in rsa_check_padding.
  return rsa_check_parameters(ctx, ctx->saltlen);
}

// The salt length that an AlgorithmIdentifier states for the context's rule (RFC 8017 section
// 9.1.1: at most the modulus size less the digest size less 2).
int rsa_pss_compute_saltlen(const RsaSigCtx* ctx) {
  // A plain length goes straight to the checks at the end, while a rule is first turned into a
  // number. For a 2048-bit key with SHA-256, "max" and "auto" give 256 - 32 - 2 = 222, "digest"
  // gives 32, and "auto-digestmax" gives the smaller of the two, 32. For 1024 bits with SHA-512
  // the room is 128 - 64 - 2 = 62, below the cap of 64, so "auto-digestmax" gives 62.
  int saltlen = ctx->saltlen;
  const int d = md_size(ctx->md.get());
  int cap = -1;
  if (saltlen == RSA_PSS_SALTLEN_DIGEST) {
    if (d <= 0) return TSRL_FAIL(-1, ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
    saltlen = d;
  } else if (saltlen == RSA_PSS_SALTLEN_AUTO_DIGEST_MAX || saltlen == RSA_PSS_SALTLEN_AUTO ||
             saltlen == RSA_PSS_SALTLEN_MAX) {
    if (d <= 0) return TSRL_FAIL(-1, ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
    if (saltlen == RSA_PSS_SALTLEN_AUTO_DIGEST_MAX) cap = d;
    const int k = RSA_size(ctx->rsa.get());
    // Tested before subtracting, so k - d - 2 cannot go below 0. Only the one-byte step for an 8n
    // + 1 bit modulus can still turn 0 into -1, and the test for a negative length below catches
    // that.
    if (k < 3 || k - 2 < d) return TSRL_FAIL(-1, ERR_LIB_PROV, PROV_R_INVALID_KEY);
    saltlen = k - d - 2;
    if ((RSA_bits(ctx->rsa.get()) & 0x7) == 1) --saltlen;
    if (cap >= 0 && cap < saltlen) saltlen = cap;
  }
  if (saltlen < 0) return TSRL_FAIL(-1, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  // Without restrictions min_saltlen is -1, and since saltlen is at least 0 here, the test cannot
  // fail.
  if (saltlen < ctx->min_saltlen)
    return TSRL_FAIL_DATA(-1, ERR_LIB_PROV, PROV_R_PSS_SALTLEN_TOO_SMALL,
                          "minimum salt length: %d, actual salt length: %d", ctx->min_saltlen,
                          saltlen);
  return saltlen;
}

// Writes the identifier for the two paddings that have one here; X9.31 and no padding end in the
// unsupported error.
int write_algid(const RsaSigCtx* ctx, WPACKET* pkt) {
  switch (ctx->pad_mode) {
    case RSA_PKCS1_PADDING: {
      // The two kinds of failure are kept apart: a negative result is reported as a digest with no
      // identifier, along with its NID, and zero as an internal error.
      const int r = tsrl_DER_w_sigalg_RSA(pkt, DER_NO_CONTEXT, ctx->mdnid);
      if (r < 0)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED,
                              "Algorithm ID generation - md NID: %d", ctx->mdnid);
      if (r == 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
      return 1;
    }
    case RSA_PKCS1_PSS_PADDING: {
      const int saltlen = rsa_pss_compute_saltlen(ctx);
      if (saltlen < 0) return 0;
      RSA_PSS_PARAMS_INT pss{};
      // The defaults go in first and the hash, MGF1 hash and salt length then replace theirs. What
      // is written is the computed length, never a rule such as "auto", because a verifier needs a
      // number.
      if (!tsrl_rsa_pss_params_int_set_defaults(&pss) ||
          !tsrl_rsa_pss_params_int_set_hashalg(&pss, ctx->mdnid) ||
          !tsrl_rsa_pss_params_int_set_maskgenhashalg(&pss, ctx->mgf1_mdnid) ||
          !tsrl_rsa_pss_params_int_set_saltlen(&pss, saltlen) ||
          !tsrl_DER_w_algid_RSA_PSS(pkt, DER_NO_CONTEXT, RSA_FLAG_TYPE_RSASSAPSS, &pss))
        return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
      return 1;
    }
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, ERR_R_UNSUPPORTED,
                            "Algorithm ID generation - pad mode: %d", ctx->pad_mode);
  }
}

int get_algid(const RsaSigCtx* ctx, TSRL_PARAM* p) {
  unsigned char buf[kAlgidSize];
  WPACKET pkt{};
  if (!WPACKET_init_der(&pkt, buf, sizeof(buf)))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_CRYPTO_LIB);
  // write_algid can return with the packet half written, so the cleanup has to run on each way out
  // from here.
  auto cleanup = tsrl::scope_exit([&] { WPACKET_cleanup(&pkt); });
  size_t len = 0;
  if (!write_algid(ctx, &pkt)) return 0;
  if (!WPACKET_finish(&pkt) || !WPACKET_get_total_written(&pkt, &len))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  // A DER packet is filled from the end of the buffer towards its start, so the encoding begins at
  // the packet's current position and not at buf.
  return TSRL_PARAM_set_octet_string(p, WPACKET_get_curr(&pkt), len);
}

// The type the caller chose for the parameter decides the form of the answer, the mode's number or
// its name. Other types are an error here, while get_saltlen leaves them unset and succeeds.
int get_pad_mode(const RsaSigCtx* ctx, TSRL_PARAM* p) {
  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
      return TSRL_PARAM_set_int(p, ctx->pad_mode);
    case TSRL_PARAM_UTF8_STRING: {
      const char* name = pad_name(ctx->pad_mode);
      // No mode yet: the parameter stays unset and the other parameters are still read.
      if (name == nullptr) return TSRL_FAIL(1, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
      return TSRL_PARAM_set_utf8_string(p, name);
    }
    default:
      return 0;
  }
}

int get_saltlen(const RsaSigCtx* ctx, TSRL_PARAM* p) {
  if (p->data_type == TSRL_PARAM_INTEGER) return TSRL_PARAM_set_int(p, ctx->saltlen);
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return 1;
  for (const SaltName& s : kSaltNames)
    if (s.value == ctx->saltlen) return TSRL_PARAM_set_utf8_string(p, s.name);
  // Large enough for any 32-bit int: "-2147483648" with its terminating zero takes 12 bytes.
  char text[16];
  const int n = BIO_snprintf(text, sizeof(text), "%d", ctx->saltlen);
  if (n <= 0) return 0;
  return TSRL_PARAM_set_utf8_string(p, text);
}

// The pad-mode parameter into *mode: 1, or 0 for an unreadable or unknown one.
int read_pad_mode(const TSRL_PARAM* p, int* mode) {
  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
      // The number is not judged here; check_pad_mode refuses a value it does not know.
      return TSRL_PARAM_get_int(p, mode);
    case TSRL_PARAM_UTF8_STRING: {
      if (p->data == nullptr) return 0;
      char name[kNameSize];
      char* pname = name;
      // For an unknown name *mode becomes 0, which does no harm because rsa_set_ctx_params passes
      // a local and drops it on failure.
      if (!TSRL_PARAM_get_utf8_string(p, &pname, sizeof(name)) || (*mode = pad_id(name)) == 0)
        // An unknown name must not leave the earlier mode silently in force.
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                              "unknown padding mode name");
      return 1;
    }
    default:
      return 0;
  }
}

// Looks at the operation and the key type only. Whether the digest suits the mode is decided later
// by rsa_check_padding.
int check_pad_mode(const RsaSigCtx* ctx, int mode) {
  // With no key bound this is false, so PKCS#1, no padding and X9.31 are refused just as they are
  // for an RSA-PSS key.
  const bool plain = ctx->rsa && key_type(ctx) == RSA_FLAG_TYPE_RSA;
  switch (mode) {
    case kOaepPadding:
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                            "OAEP padding not allowed for signing / verifying");
    case RSA_PKCS1_PSS_PADDING:
      // rsa_signverify_init stores the operation before it runs the setter, so parameters passed
      // to an init are judged by the new operation and not the previous one.
      if (!is_sign_or_verify(ctx->operation))
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                              "PSS padding only allowed for sign and verify operations");
      return 1;
    case RSA_PKCS1_PADDING:
      if (!plain)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                              "PKCS#1 padding not allowed with RSA-PSS");
      return 1;
    case RSA_NO_PADDING:
      if (!plain)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                              "No padding not allowed with RSA-PSS");
      return 1;
    case RSA_X931_PADDING:
      if (!plain)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                              "X.931 padding not allowed with RSA-PSS");
      return 1;
    default:
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  }
}

int read_saltlen(const TSRL_PARAM* p, int* saltlen) {
  switch (p->data_type) {
    case TSRL_PARAM_INTEGER:
      return TSRL_PARAM_get_int(p, saltlen);
    case TSRL_PARAM_UTF8_STRING: {
      if (p->data == nullptr) return 0;
      char text[kNameSize];
      char* ptext = text;
      if (!TSRL_PARAM_get_utf8_string(p, &ptext, sizeof(text))) return 0;
      // Names are tried first and other text is read as a decimal number: "max" gives the rule,
      // "32" gives 32.
      for (const SaltName& s : kSaltNames)
        if (std::strcmp(text, s.name) == 0) {
          *saltlen = s.value;
          return 1;
        }
      *saltlen = static_cast<int>(std::strtol(text, nullptr, 10));
      return 1;
    }
    default:
      return 0;
  }
}

int check_saltlen(const RsaSigCtx* ctx, int saltlen) {
  // The rules are negative numbers and this one serves as the lowest, so a smaller value is
  // neither a rule nor a length.
  if (saltlen < RSA_PSS_SALTLEN_AUTO_DIGEST_MAX)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
  if (!is_restricted(ctx)) return 1;
  switch (saltlen) {
    case RSA_PSS_SALTLEN_AUTO_DIGEST_MAX:
    case RSA_PSS_SALTLEN_AUTO:
      // A restricted key accepts the automatic rules only for verification, where the salt length
      // can be found from the signature. For signing, the caller has to use another rule or a
      // number that reaches the minimum.
      if (!is_verify(ctx->operation))
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH,
                              "Cannot use autodetected salt length");
      return 1;
    case RSA_PSS_SALTLEN_DIGEST:
      // With SHA-256 and a minimum of 48, the "digest" rule would give 32 bytes and is refused.
      if (md_size(ctx->md.get()) < ctx->min_saltlen)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_PSS_SALTLEN_TOO_SMALL,
                              "Should be more than %d, but would be set to match digest size (%d)",
                              ctx->min_saltlen, md_size(ctx->md.get()));
      return 1;
    case RSA_PSS_SALTLEN_MAX:
      return 1;
    default:
      if (saltlen < ctx->min_saltlen)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_PSS_SALTLEN_TOO_SMALL,
                              "Should be more than %d, but would be set to %d", ctx->min_saltlen,
                              saltlen);
      return 1;
  }
}

// Reads a name parameter, and its properties when present, into the given buffers.
int read_name_and_props(const TSRL_PARAM params[], const char* key, const char* propkey,
                        char (&name)[kNameSize], char (&props)[kPropSize], bool* has_name,
                        bool* has_props) {
  // A missing name is no error: the flags keep the false they started with, and the properties are
  // not even looked up, so "properties" without "digest" has no effect.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p == nullptr) return 1;
  char* pname = name;
  // Handing over a pointer to the fixed buffer makes the getter fill that buffer; a value that
  // does not fit fails the call.
  if (!TSRL_PARAM_get_utf8_string(p, &pname, sizeof(name))) return 0;
  *has_name = true;
  const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, propkey);
  if (pp != nullptr) {
    char* pprops = props;
    if (!TSRL_PARAM_get_utf8_string(pp, &pprops, sizeof(props))) return 0;
    *has_props = true;
  }
  return 1;
}

// A descriptor with a name and a type but no data, for the lists that tell callers what can be
// read or set. Those lists end at kEnd, whose key is null.
constexpr TSRL_PARAM kOctet(const char* key) {
  return {key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM kUtf8(const char* key) {
  return {key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM kEnd = {nullptr, 0, nullptr, 0, 0};

constexpr TSRL_PARAM kGettable[] = {kOctet("algorithm-id"), kUtf8("pad-mode"), kUtf8("digest"),
                                    kUtf8("mgf1-digest"),   kUtf8("saltlen"),  kEnd};
constexpr TSRL_PARAM kSettable[] = {kUtf8("digest"),
                                    kUtf8("properties"),
                                    kUtf8("pad-mode"),
                                    kUtf8("mgf1-digest"),
                                    kUtf8("mgf1-properties"),
                                    kUtf8("saltlen"),
                                    kEnd};
// Offered while the digest is locked: it lacks "digest" and "properties", but the padding, the
// MGF1 digest and the salt length can still be changed.
constexpr TSRL_PARAM kSettableNoMd[] = {kUtf8("pad-mode"), kUtf8("mgf1-digest"),
                                        kUtf8("mgf1-properties"), kUtf8("saltlen"), kEnd};

// The three init handlers here differ in the operation alone, which decides whether the key
// permits the use and whether PSS and the automatic salt rules may be selected.
int sign_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_signverify_init(static_cast<RsaSigCtx*>(vctx), vrsa, rsa_set_ctx_params, params,
                             EVP_PKEY_OP_SIGN);
}
int verify_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_signverify_init(static_cast<RsaSigCtx*>(vctx), vrsa, rsa_set_ctx_params, params,
                             EVP_PKEY_OP_VERIFY);
}
int verify_recover_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsa_signverify_init(static_cast<RsaSigCtx*>(vctx), vrsa, rsa_set_ctx_params, params,
                             EVP_PKEY_OP_VERIFYRECOVER);
}

// PKCS#1 v1.5 with a DigestInfo, or the bare OCTET STRING of the old MDC-2 form.
int sign_pkcs1(RsaSigCtx* ctx, unsigned char* sig, const unsigned char* tbs, size_t tbslen) {
  unsigned int sltmp = 0;
  int ok = 0;
  // rsa_sign_directly sends MDC2 here whatever the padding mode is, so the mode has to be tested
  // in this branch.
  if (EVP_MD_is_a(ctx->md.get(), "MDC2")) {
    if (ctx->pad_mode != RSA_PKCS1_PADDING)
      return TSRL_FAIL_DATA(kFailed, ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE,
                            "only PKCS#1 padding supported with MDC2");
    ok = RSA_sign_ASN1_OCTET_STRING(0, tbs, static_cast<unsigned int>(tbslen), sig, &sltmp,
                                    ctx->rsa.get());
  } else {
    ok = RSA_sign(ctx->mdnid, tbs, static_cast<unsigned int>(tbslen), sig, &sltmp, ctx->rsa.get());
  }
  // A failure becomes 0 and not kFailed, so that rsa_sign_directly records the RSA library error
  // for it.
  return ok > 0 ? static_cast<int>(sltmp) : 0;
}

int sign_x931(RsaSigCtx* ctx, unsigned char* sig, const unsigned char* tbs, size_t tbslen) {
  const size_t k = modulus_size(ctx);
  // What gets padded is the digest plus one byte naming the hash: 33 bytes for SHA-256. The test
  // also keeps the copy below within the scratch buffer, which has at least k bytes.
  if (k < tbslen + 1)
    return TSRL_FAIL_DATA(kFailed, ERR_LIB_PROV, PROV_R_KEY_SIZE_TOO_SMALL,
                          "RSA key size = %d, expected minimum = %d", static_cast<int>(k),
                          static_cast<int>(tbslen + 1));
  unsigned char* t = scratch(ctx);
  if (t == nullptr) return kFailed;
  auto wipe = tsrl::scope_exit([&] { clean_scratch(ctx); });
  std::memcpy(t, tbs, tbslen);
  t[tbslen] = static_cast<unsigned char>(RSA_X931_hash_id(ctx->mdnid));
  return RSA_private_encrypt(static_cast<int>(tbslen + 1), t, sig, ctx->rsa.get(),
                             RSA_X931_PADDING);
}

int sign_pss(RsaSigCtx* ctx, unsigned char* sig, const unsigned char* tbs) {
  const int dsize = md_size(ctx->md.get());
  // The minimum is enforced again at signing time, for the "digest" rule and for plain lengths.
  // The other rules are negative and pass both tests.
  if (is_restricted(ctx)) {
    if (ctx->saltlen == RSA_PSS_SALTLEN_DIGEST && dsize < ctx->min_saltlen)
      return TSRL_FAIL_DATA(kFailed, ERR_LIB_PROV, PROV_R_PSS_SALTLEN_TOO_SMALL,
                            "minimum salt length set to %d, but the digest only gives %d",
                            ctx->min_saltlen, dsize);
    if (ctx->saltlen >= 0 && ctx->saltlen < ctx->min_saltlen)
      return TSRL_FAIL_DATA(kFailed, ERR_LIB_PROV, PROV_R_PSS_SALTLEN_TOO_SMALL,
                            "minimum salt length set to %d, but the actual salt length is only "
                            "set to %d",
                            ctx->min_saltlen, ctx->saltlen);
  }
  unsigned char* t = scratch(ctx);
  if (t == nullptr) return kFailed;
  auto wipe = tsrl::scope_exit([&] { clean_scratch(ctx); });
  // The encoder takes the length by pointer, so it gets a copy; the rule in the context stays as
  // it was for the next signature.
  int saltlen = ctx->saltlen;
  if (!tsrl_rsa_padding_add_PKCS1_PSS_mgf1(ctx->rsa.get(), t, tbs, ctx->md.get(),
                                           ctx->mgf1_md.get(), &saltlen))
    return TSRL_FAIL(kFailed, ERR_LIB_PROV, ERR_R_RSA_LIB);
  // The scratch buffer already holds a complete block of modulus size, so the private-key
  // operation must add no padding of its own.
  return RSA_private_encrypt(RSA_size(ctx->rsa.get()), t, sig, ctx->rsa.get(), RSA_NO_PADDING);
}

// Recovers with the public key into the scratch buffer: the recovered length, or -1.
int recover_raw(RsaSigCtx* ctx, const unsigned char* sig, size_t siglen, int padding,
                unsigned char** out) {
  // The recovered block is at most as long as the modulus, which the scratch buffer is sure to
  // hold. If there is no buffer, *out is left alone, so callers must test the result before they
  // use it.
  unsigned char* t = scratch(ctx);
  if (t == nullptr) return -1;
  const int ret =
      RSA_public_decrypt(prim_len(siglen, modulus_size(ctx)), sig, t, ctx->rsa.get(), padding);
  *out = t;
  return ret;
}

}  // namespace

// Frees the two raw pointers the context owns; the key, the digests and the buffers are let go by
// their own members.
RsaSigCtx::~RsaSigCtx() {
  EVP_MD_CTX_free(mdctx);
  TSRL_free(propq);
}

void* rsa_newctx(void* provctx, const char* propq) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<RsaSigCtx>();
  if (ctx == nullptr) return nullptr;
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    tsrl::free_record(ctx);
    return nullptr;
  }
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  // Starting values before a key is known: the digest may be set, and -1 means no restrictions.
  // The padding mode follows in rsa_signverify_init, since it depends on the key type.
  ctx->flag_allow_md = true;
  ctx->saltlen = RSA_PSS_SALTLEN_AUTO_DIGEST_MAX;
  ctx->min_saltlen = -1;
  return ctx;
}

void rsa_freectx(void* vctx) { tsrl::free_record(static_cast<RsaSigCtx*>(vctx)); }

void* rsa_dupctx(void* vctx) {
  const auto* src = static_cast<const RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<RsaSigCtx>();
  if (dst == nullptr) return nullptr;
  auto drop = tsrl::scope_exit([&] { tsrl::free_record(dst); });
  // Assigns the plain settings in one go. Members that own something are duplicated one by one
  // below, so that freeing either context leaves the other intact.
  static_cast<RsaSigSettings&>(*dst) = *src;
  if (!dst->rsa.copy_from(src->rsa) || !dst->md.copy_from(src->md) ||
      !dst->mgf1_md.copy_from(src->mgf1_md))
    return nullptr;
  if (!tsrl::sig::copy_mdctx(&dst->mdctx, src->mdctx)) return nullptr;
  if (src->propq != nullptr && (dst->propq = TSRL_strdup(src->propq)) == nullptr) return nullptr;
  // The copy owns its own expected signature; the scratch is made again when needed.
  if (!dst->sig.copy_from(src->sig)) return nullptr;
  // From here the caller owns the copy. Any earlier return lets the guard free the partial one.
  drop.release();
  return dst;
}

int rsa_setup_md(RsaSigCtx* ctx, const char* mdname, const char* props) {
  // No name means that the digest stays as it is, and this counts as success.
  if (mdname == nullptr) return 1;
  if (props == nullptr) props = ctx->propq;
  int nid = 0;
  EVP_MD* md = fetch_rsa_md(ctx, mdname, props, &nid);
  if (md == nullptr) return 0;
  auto drop = tsrl::scope_exit([&] { EVP_MD_free(md); });
  // Such a digest has no fixed output length, while signing and verifying compare their input with
  // the digest size.
  if (EVP_MD_xof(md)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  if (!rsa_check_padding(ctx, mdname, nullptr, nid)) return 0;
  if (std::strlen(mdname) >= kNameSize)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST, "%s exceeds name buffer length",
                          mdname);
  // Once the digest is locked, this call is only a check: another name for the same algorithm
  // succeeds and changes nothing, a different algorithm fails. The guard frees the fetched digest
  // in both cases.
  if (!ctx->flag_allow_md) {
    if (ctx->mdname[0] != '\0' && !EVP_MD_is_a(md, ctx->mdname))
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_DIGEST_NOT_ALLOWED, "digest %s != %s", mdname,
                            ctx->mdname);
    return 1;
  }
  // take adds a reference of its own here, because the fetched one is handed to ctx->md further
  // down.
  if (!ctx->mgf1_md_set) {
    if (!ctx->mgf1_md.take(md)) return 0;
    ctx->mgf1_mdnid = nid;
    (void)copy_name(ctx->mgf1_mdname, mdname);
  }
  // A running digest belongs to the old algorithm and cannot go on with the new one. The pointer
  // is cleared so that it cannot be freed a second time.
  EVP_MD_CTX_free(ctx->mdctx);
  ctx->mdctx = nullptr;
  ctx->md.adopt(md);
  md = nullptr;
  ctx->mdnid = nid;
  (void)copy_name(ctx->mdname, mdname);
  return 1;
}

int rsa_signverify_init(RsaSigCtx* ctx, void* vrsa, ParamSetter setter, const TSRL_PARAM params[],
                        int operation) {
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  // A null key means that the one from an earlier init is used again; a context that never had a
  // key reports an error.
  if (vrsa != nullptr) {
    if (!ctx->rsa.take(static_cast<RSA*>(vrsa))) return 0;
  } else if (!ctx->rsa.get()) {
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  }
  int protect = 0;
  // Whether the key permits this operation is settled before any of the settings below are
  // changed.
  if (!tsrl_rsa_key_op_get_protect(ctx->rsa.get(), operation, &protect)) return 0;
  ctx->operation = operation;
  ctx->flag_allow_update = ctx->flag_allow_final = ctx->flag_allow_oneshot = true;
  // Reset on each init, so that the minimum salt length of an earlier RSA-PSS key does not carry
  // over to the next key.
  ctx->saltlen = RSA_PSS_SALTLEN_AUTO_DIGEST_MAX;
  ctx->min_saltlen = -1;
  switch (key_type(ctx)) {
    case RSA_FLAG_TYPE_RSA:
      ctx->pad_mode = RSA_PKCS1_PADDING;
      break;
    case RSA_FLAG_TYPE_RSASSAPSS:
      // Has to be stored before the restrictions are applied, because the digest setup they call
      // checks the digests against the stored mode.
      ctx->pad_mode = RSA_PKCS1_PSS_PADDING;
      if (!apply_pss_restrictions(ctx)) return 0;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  }
  // The caller's parameters come last: they override the defaults above and are checked against
  // the key's restrictions.
  return setter(ctx, params);
}

int rsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  // Changes are gathered in locals that start from the current values, so a parameter that is
  // absent keeps its setting, and an error before the values are stored leaves the context
  // unchanged.
  int pad_mode = ctx->pad_mode;
  int saltlen = ctx->saltlen;
  char mdname[kNameSize] = {};
  char mdprops[kPropSize] = {};
  char mgf1name[kNameSize] = {};
  char mgf1props[kPropSize] = {};
  bool has_md = false, has_mdprops = false, has_mgf1 = false, has_mgf1props = false;

  if (!read_name_and_props(params, "digest", "properties", mdname, mdprops, &has_md, &has_mdprops))
    return 0;
  // The mode is read before the salt length and the MGF1 digest, which both need PSS. One call can
  // therefore pass "pss" together with a salt length of 32, in any order within the array.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pad-mode"); p != nullptr) {
    if (!read_pad_mode(p, &pad_mode) || !check_pad_mode(ctx, pad_mode)) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "saltlen"); p != nullptr) {
    if (pad_mode != RSA_PKCS1_PSS_PADDING)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_NOT_SUPPORTED,
                            "PSS saltlen can only be specified if PSS padding has been specified "
                            "first");
    if (!read_saltlen(p, &saltlen) || !check_saltlen(ctx, saltlen)) return 0;
  }
  if (!read_name_and_props(params, "mgf1-digest", "mgf1-properties", mgf1name, mgf1props, &has_mgf1,
                           &has_mgf1props))
    return 0;
  // Tested against the new mode: leaving PSS and naming an MGF1 digest in the same call fails.
  if (has_mgf1 && pad_mode != RSA_PKCS1_PSS_PADDING)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MGF1_MD);
  // Stored before the digest setup because rsa_check_padding reads the mode from the context. If
  // that setup then fails, the new mode and salt length stay in place.
  ctx->pad_mode = pad_mode;
  ctx->saltlen = saltlen;
  // PSS cannot work without a digest, so SHA1 is filled in when neither the context nor this call
  // names one. A digest that is already bound is kept.
  if (!ctx->md && !has_md && pad_mode == RSA_PKCS1_PSS_PADDING) {
    std::memcpy(mdname, "SHA1", sizeof("SHA1"));
    has_md = true;
  }
  // Done before the signing digest, so that rsa_setup_md finds the MGF1 digest already chosen and
  // leaves it alone.
  if (has_mgf1 && !rsa_setup_mgf1_md(ctx, mgf1name, has_mgf1props ? mgf1props : nullptr)) return 0;
  if (has_md) return rsa_setup_md(ctx, mdname, has_mdprops ? mdprops : nullptr);
  // With no new digest, the one already bound must still suit the mode, which may just have
  // changed.
  return rsa_check_padding(ctx, nullptr, nullptr, ctx->mdnid);
}

int rsa_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  if (ctx == nullptr) return 0;
  // Only parameters present in the array are answered. The first failure ends the call, and the
  // ones after it stay unset.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id"); p != nullptr)
    if (!get_algid(ctx, p)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "pad-mode"); p != nullptr)
    if (!get_pad_mode(ctx, p)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr)
    if (!TSRL_PARAM_set_utf8_string(p, ctx->mdname)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "mgf1-digest"); p != nullptr)
    if (!TSRL_PARAM_set_utf8_string(p, ctx->mgf1_mdname)) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "saltlen"); p != nullptr)
    if (!get_saltlen(ctx, p)) return 0;
  return 1;
}

const TSRL_PARAM* rsa_gettable_ctx_params(void* /*vctx*/, void* /*provctx*/) { return kGettable; }

const TSRL_PARAM* rsa_settable_ctx_params(void* vctx, void* /*provctx*/) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  // A null context gets the full list, since no digest is locked yet.
  return ctx != nullptr && !ctx->flag_allow_md ? kSettableNoMd : kSettable;
}

int rsa_get_ctx_md_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  // Acts on the running digest, so it fails as long as the context has none.
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_get_params(ctx->mdctx, params);
}
const TSRL_PARAM* rsa_gettable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  // Asks the digest method and not the running digest, so the list is available as soon as a
  // digest is bound.
  return ctx != nullptr && ctx->md ? EVP_MD_gettable_ctx_params(ctx->md.get()) : nullptr;
}
int rsa_set_ctx_md_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_set_params(ctx->mdctx, params);
}
const TSRL_PARAM* rsa_settable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const RsaSigCtx*>(vctx);
  return ctx != nullptr && ctx->md ? EVP_MD_settable_ctx_params(ctx->md.get()) : nullptr;
}

int rsa_sign_directly(RsaSigCtx* ctx, unsigned char* sig, size_t* siglen, size_t sigsize,
                      const unsigned char* tbs, size_t tbslen) {
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->rsa.get()) return 0;
  const size_t k = modulus_size(ctx);
  // A null buffer only asks for the size; nothing is signed and the input is not looked at.
  if (sig == nullptr) {
    *siglen = k;
    return 1;
  }
  // The private-key primitives are not told how large sig is, so the room for a whole modulus has
  // to be checked here.
  if (sigsize < k)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_SIGNATURE_SIZE,
                          "is %zu, should be at least %zu", sigsize, k);
  int ret = 0;
  if (ctx->md.get()) {
    // The steps below rely on this: sign_pss gets no length at all, and sign_pkcs1 narrows the
    // length to unsigned int.
    if (tbslen != static_cast<size_t>(md_size(ctx->md.get())))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH);
    if (EVP_MD_is_a(ctx->md.get(), "MDC2")) {
      ret = sign_pkcs1(ctx, sig, tbs, tbslen);
    } else {
      switch (ctx->pad_mode) {
        case RSA_X931_PADDING:
          ret = sign_x931(ctx, sig, tbs, tbslen);
          break;
        case RSA_PKCS1_PADDING:
          ret = sign_pkcs1(ctx, sig, tbs, tbslen);
          break;
        case RSA_PKCS1_PSS_PADDING:
          ret = sign_pss(ctx, sig, tbs);
          break;
        default:
          return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE,
                                "Only X.931, PKCS#1 v1.5 or PSS padding allowed");
      }
    }
  } else {
    // Without a digest the input goes to the primitive as it is, under the context's padding. For
    // a 2048-bit key an input of 300 bytes is passed as 257, which is too long and gets refused.
    ret = RSA_private_encrypt(prim_len(tbslen, k), tbs, sig, ctx->rsa.get(), ctx->pad_mode);
  }
  // The step has recorded its own reason, so no general RSA error is added on top.
  if (ret == kFailed) return 0;
  if (ret <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
  *siglen = static_cast<size_t>(ret);
  return 1;
}

int rsa_verify_recover(void* vctx, unsigned char* rout, size_t* routlen, size_t routsize,
                       const unsigned char* sig, size_t siglen) {
  auto* ctx = static_cast<RsaSigCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->rsa.get()) return 0;
  if (rout == nullptr) {
    *routlen = modulus_size(ctx);
    return 1;
  }
  if (ctx->md.get()) {
    const int dsize = md_size(ctx->md.get());
    switch (ctx->pad_mode) {
      case RSA_X931_PADDING: {
        unsigned char* t = nullptr;
        const int ret = recover_raw(ctx, sig, siglen, RSA_X931_PADDING, &t);
        // At least one byte must come back, because the last one names the hash. For SHA-256, ret
        // is 33, the identifier is t[32] and found is 32.
        if (ret < 1) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
        const int found = ret - 1;
        if (t[found] != RSA_X931_hash_id(ctx->mdnid))
          return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_ALGORITHM_MISMATCH);
        if (found != dsize)
          return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH,
                                "Should be %d, but got %d", dsize, found);
        // rsa_verify_directly passes the scratch buffer itself as rout. The digest is then already
        // in place, and memcpy must not be given the same region twice.
        if (rout != t) {
          if (routsize < static_cast<size_t>(dsize))
            return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL,
                                  "buffer size is %d, should be %d", static_cast<int>(routsize),
                                  dsize);
          std::memcpy(rout, t, static_cast<size_t>(dsize));
        }
        break;
      }
      case RSA_PKCS1_PADDING: {
        // The digest is written straight into the caller's buffer: it must fit.
        if (routsize < static_cast<size_t>(dsize))
          return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL,
                                "buffer size is %d, should be %d", static_cast<int>(routsize),
                                dsize);
        size_t len = 0;
        if (!tsrl_rsa_verify(ctx->mdnid, nullptr, 0, rout, &len, sig, siglen, ctx->rsa.get()))
          return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
        break;
      }
      default:
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE,
                              "Only X.931 or PKCS#1 v1.5 padding allowed");
    }
    *routlen = static_cast<size_t>(dsize);
    return 1;
  }
  // Without a digest the length is known only after the public-key operation, so the data goes to
  // the scratch buffer first and is copied once it is known to fit.
  unsigned char* t = nullptr;
  const int ret = recover_raw(ctx, sig, siglen, ctx->pad_mode, &t);
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
  const auto len = static_cast<size_t>(ret);
  if (routsize < len)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL,
                          "buffer size is %d, should be %d", static_cast<int>(routsize), ret);
  if (len > 0) std::memcpy(rout, t, len);
  *routlen = len;
  return 1;
}

int rsa_verify_directly(RsaSigCtx* ctx, const unsigned char* sig, size_t siglen,
                        const unsigned char* tbs, size_t tbslen) {
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->rsa.get()) return 0;
  if (ctx->md.get()) {
    switch (ctx->pad_mode) {
      case RSA_PKCS1_PADDING:
        // Both lengths are capped before they are narrowed, so an oversized input cannot wrap
        // round to a length that looks valid.
        if (RSA_verify(ctx->mdnid, tbs,
                       static_cast<unsigned int>(prim_len(tbslen, modulus_size(ctx))), sig,
                       static_cast<unsigned int>(prim_len(siglen, modulus_size(ctx))),
                       ctx->rsa.get()) <= 0)
          return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
        return 1;
      case RSA_X931_PADDING: {
        // Fetched first so that rsa_verify_recover, which asks for the scratch buffer again, finds
        // it large enough and gets the same pointer; it then leaves the digest where it is.
        unsigned char* t = scratch(ctx);
        if (t == nullptr) return 0;
        size_t len = 0;
        if (rsa_verify_recover(ctx, t, &len, ctx->tbuf.size(), sig, siglen) <= 0) return 0;
        // The lengths are compared first, so memcmp never reads beyond either buffer.
        return len == tbslen && std::memcmp(t, tbs, tbslen) == 0 ? 1 : 0;
      }
      case RSA_PKCS1_PSS_PADDING: {
        const int dsize = md_size(ctx->md.get());
        // The PSS check below takes no length for tbs and reads a whole digest from it, so a
        // shorter input has to be stopped here.
        if (tbslen != static_cast<size_t>(dsize))
          return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH,
                                "Should be %d, but got %d", dsize, static_cast<int>(tbslen));
        unsigned char* t = nullptr;
        // The signature is opened without removing any padding, because the PSS check needs the
        // complete encoded block.
        if (recover_raw(ctx, sig, siglen, RSA_NO_PADDING, &t) <= 0)
          return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
        int saltlen = ctx->saltlen;
        if (!tsrl_rsa_verify_PKCS1_PSS_mgf1(ctx->rsa.get(), tbs, ctx->md.get(), ctx->mgf1_md.get(),
                                            t, &saltlen))
          return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
        return 1;
      }
      default:
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_PADDING_MODE,
                              "Only X.931, PKCS#1 v1.5 or PSS padding allowed");
    }
  }
  unsigned char* t = nullptr;
  const int ret = recover_raw(ctx, sig, siglen, ctx->pad_mode, &t);
  // Zero recovered bytes count as a failure here, although rsa_verify_recover accepts them, so an
  // empty message can never verify.
  if (ret <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_RSA_LIB);
  return static_cast<size_t>(ret) == tbslen && std::memcmp(t, tbs, tbslen) == 0 ? 1 : 0;
}

}  // namespace tsrl::rsasig

using namespace tsrl::rsasig;

// Pairs each function id with its handler; the handlers get the context made by rsa_newctx as a
// plain pointer. The table carries no length, so {0, nullptr} has to stay last.
const TSRL_DISPATCH tsrl_rsa_signature_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, rsa_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, rsa_sign),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT, verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, rsa_verify),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT, verify_recover_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_RECOVER, rsa_verify_recover),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, rsa_digest_sign_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, rsa_digest_sign_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, rsa_digest_sign_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, rsa_digest_verify_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, rsa_digest_verify_update),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, rsa_digest_verify_final),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, rsa_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, rsa_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, rsa_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, rsa_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, rsa_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, rsa_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS, rsa_get_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS, rsa_gettable_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS, rsa_set_ctx_md_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS, rsa_settable_ctx_md_params),
    {0, nullptr},
};

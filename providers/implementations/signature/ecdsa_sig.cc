// ECDSA signatures over EC keys: a ready digest signed or verified, digest-sign and
// digest-verify over a running digest, and the fixed-digest algorithms "ECDSA-SHA*" with their
// message forms. Signatures are DER ECDSA-Sig-Value; nonces are random or, on request, RFC 6979.
#include "internal/der_algid.h"
#include "internal/ecdsa.h"
#include "internal/param_defs.h"
#include "internal/prov_dsa_ecdsa_sig.h"
#include "providers/implementations/signature/digest_sig.h"
#include "tessrel/ec.h"

namespace {

namespace pdef = tsrl::pdef;

struct Ecdsa {
  using Key = EC_KEY;
  using KeyRef = tsrl::CountedRef<EC_KEY, EC_KEY_up_ref, EC_KEY_free>;
  static constexpr tsrl::sig::SigalgWriter kAidWriter = tsrl_DER_w_sigalg_ECDSA;
  static constexpr const char* kKeyTypes[] = {"EC", nullptr};

  // ECDSA keeps the expected digest length as a parameter of its own ("digest-size"), checks a
  // digest name's length before fetching it, answers "digest" with the method's name, and
  // refuses a digest-verify final without a running digest before taking the signature.
  static constexpr bool kStoredDigestSize = true;
  static constexpr bool kLockedSettableEmpty = false;
  static constexpr bool kNameLengthFirst = true;
  static constexpr bool kDigestFromMethod = true;
  static constexpr bool kVerifyFinalNeedsDigest = true;

  static constexpr TSRL_PARAM kGettable[] = {
      pdef::octet("algorithm-id"),
      pdef::size("digest-size"),
      pdef::utf8("digest"),
      pdef::unsigned_int("nonce-type"),
      pdef::kEnd,
  };
  // "kat" is listed and ignored.
  static constexpr TSRL_PARAM kSettable[] = {
      pdef::utf8("digest"),      pdef::size("digest-size"),        pdef::utf8("properties"),
      pdef::unsigned_int("kat"), pdef::unsigned_int("nonce-type"), pdef::kEnd,
  };
  static constexpr TSRL_PARAM kSigalgSettable[] = {
      pdef::octet("signature"),
      pdef::unsigned_int("kat"),
      pdef::unsigned_int("nonce-type"),
      pdef::kEnd,
  };

  static int max_size(const EC_KEY* key) { return ECDSA_size(key); }

  // A random nonce, or the deterministic one of the nonce type, which needs a digest name.
  static int sign(const tsrl::sig::DigestSigCtx<Ecdsa>& ctx, const unsigned char* tbs, int tbslen,
                  unsigned char* sig, unsigned int* siglen, size_t sigsize) {
    if (ctx.nonce_type == 0)
      return ECDSA_sign_ex(0, tbs, tbslen, sig, siglen, nullptr, nullptr, ctx.key.get());
    return tsrl_ecdsa_deterministic_sign(
        tbs, tbslen, sig, siglen, sigsize, ctx.key.get(), ctx.nonce_type,
        ctx.mdname[0] != '\0' ? ctx.mdname : nullptr, ctx.libctx, ctx.propq);
  }
  static int verify(const tsrl::sig::DigestSigCtx<Ecdsa>& ctx, const unsigned char* tbs, int tbslen,
                    const unsigned char* sig, int siglen) {
    return ECDSA_verify(0, tbs, tbslen, sig, siglen, ctx.key.get());
  }
};

using E = tsrl::sig::DigestSig<Ecdsa>;
using namespace tsrl::sig;  // the digest names of the fixed-digest rows

}  // namespace

const TSRL_DISPATCH tsrl_ecdsa_signature_functions[] = TSRL_DIGEST_SIG_TABLE(E);
const TSRL_DISPATCH tsrl_ecdsa_sha1_signature_functions[] = TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha1);
const TSRL_DISPATCH tsrl_ecdsa_sha224_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha224);
const TSRL_DISPATCH tsrl_ecdsa_sha256_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha256);
const TSRL_DISPATCH tsrl_ecdsa_sha384_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha384);
const TSRL_DISPATCH tsrl_ecdsa_sha512_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha512);
const TSRL_DISPATCH tsrl_ecdsa_sha3_224_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_224);
const TSRL_DISPATCH tsrl_ecdsa_sha3_256_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_256);
const TSRL_DISPATCH tsrl_ecdsa_sha3_384_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_384);
const TSRL_DISPATCH tsrl_ecdsa_sha3_512_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_512);

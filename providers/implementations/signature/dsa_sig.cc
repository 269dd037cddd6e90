// DSA signatures: a ready digest signed or verified, digest-sign and digest-verify over a
// running digest, and the fixed-digest algorithms "DSA-SHA*" with their message forms.
// Signatures are DER Dss-Sig-Value; nonces are random or, on request, RFC 6979.
#include "internal/der_algid.h"
#include "internal/dsa.h"
#include "internal/param_defs.h"
#include "internal/prov_dsa_ecdsa_sig.h"
#include "providers/implementations/signature/digest_sig.h"
#include "tessrel/dsa.h"

namespace {

namespace pdef = tsrl::pdef;

struct Dsa {
  using Key = DSA;
  using KeyRef = tsrl::CountedRef<DSA, DSA_up_ref, DSA_free>;
  static constexpr tsrl::sig::SigalgWriter kAidWriter = tsrl_DER_w_sigalg_DSA;
  static constexpr const char* kKeyTypes[] = {"DSA", nullptr};

  // DSA checks the input against the digest's own size, measures a digest name only when the
  // digest is refused, answers "digest" with the name as accepted, lists nothing settable while
  // a digest-sign or digest-verify runs, and takes a digest-verify final's signature before the
  // verify-message final looks for the running digest.
  static constexpr bool kStoredDigestSize = false;
  static constexpr bool kLockedSettableEmpty = true;
  static constexpr bool kNameLengthFirst = false;
  static constexpr bool kDigestFromMethod = false;
  static constexpr bool kVerifyFinalNeedsDigest = false;

  static constexpr TSRL_PARAM kGettable[] = {
      pdef::octet("algorithm-id"),
      pdef::utf8("digest"),
      pdef::unsigned_int("nonce-type"),
      pdef::kEnd,
  };
  static constexpr TSRL_PARAM kSettable[] = {
      pdef::utf8("digest"),
      pdef::utf8("properties"),
      pdef::unsigned_int("nonce-type"),
      pdef::kEnd,
  };
  static constexpr TSRL_PARAM kSigalgSettable[] = {
      pdef::octet("signature"),
      pdef::unsigned_int("nonce-type"),
      pdef::kEnd,
  };

  static int max_size(const DSA* key) { return DSA_size(key); }

  // The digest name goes to the signing routine also when empty; the deterministic nonce
  // needs a usable one.
  static int sign(const tsrl::sig::DigestSigCtx<Dsa>& ctx, const unsigned char* tbs, int tbslen,
                  unsigned char* sig, unsigned int* siglen, size_t) {
    return tsrl_dsa_sign_int(0, tbs, tbslen, sig, siglen, ctx.key.get(), ctx.nonce_type, ctx.mdname,
                             ctx.libctx, ctx.propq);
  }
  static int verify(const tsrl::sig::DigestSigCtx<Dsa>& ctx, const unsigned char* tbs, int tbslen,
                    const unsigned char* sig, int siglen) {
    return DSA_verify(0, tbs, tbslen, sig, siglen, ctx.key.get());
  }
};

using E = tsrl::sig::DigestSig<Dsa>;
using namespace tsrl::sig;  // the digest names of the fixed-digest rows

}  // namespace

const TSRL_DISPATCH tsrl_dsa_signature_functions[] = TSRL_DIGEST_SIG_TABLE(E);
const TSRL_DISPATCH tsrl_dsa_sha1_signature_functions[] = TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha1);
const TSRL_DISPATCH tsrl_dsa_sha224_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha224);
const TSRL_DISPATCH tsrl_dsa_sha256_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha256);
const TSRL_DISPATCH tsrl_dsa_sha384_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha384);
const TSRL_DISPATCH tsrl_dsa_sha512_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha512);
const TSRL_DISPATCH tsrl_dsa_sha3_224_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_224);
const TSRL_DISPATCH tsrl_dsa_sha3_256_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_256);
const TSRL_DISPATCH tsrl_dsa_sha3_384_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_384);
const TSRL_DISPATCH tsrl_dsa_sha3_512_signature_functions[] =
    TSRL_DIGEST_SIG_SIGALG_TABLE(E, kSha3_512);

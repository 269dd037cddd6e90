// Signing, verifying and digesting certificates, and their stream forms. Signing always
// rebuilds the body; the SHA-1 of a certificate comes from its extension cache when filled.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// Signing a certificate with extensions makes it version 3; the body is rebuilt either way.
bool prepare_sign(X509* x) {
  if (x == nullptr) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // Version 3 is encoded as the number 2. A certificate without extensions keeps the version it
  // has.
  if (TESSREL_sk_num(x->cert_info.extensions) > 0 && !X509_set_version(x, 2)) return false;
  // Without this a kept encoding from before the latest changes could be signed in place of the
  // current fields.
  tsrl_x509_mark_modified(x);
  return true;
}

}  // namespace

extern "C" int X509_sign(X509* x, EVP_PKEY* pkey, const EVP_MD* md) {
  if (!prepare_sign(x)) return 0;
  // The algorithm is written in two places, inside the signed body and beside the signature;
  // X509_verify later insists that they agree.
  return ASN1_item_sign_ex(X509_CINF_it(), &x->cert_info.signature, &x->sig_alg, &x->signature,
                           &x->cert_info, nullptr, pkey, md, x->libctx, x->propq);
}

// Key and digest come from the prepared ctx, which allows settings that X509_sign has no arguments
// for.
extern "C" int X509_sign_ctx(X509* x, EVP_MD_CTX* ctx) {
  if (!prepare_sign(x)) return 0;
  return ASN1_item_sign_ctx(X509_CINF_it(), &x->cert_info.signature, &x->sig_alg, &x->signature,
                            &x->cert_info, ctx);
}

extern "C" int X509_verify(X509* a, EVP_PKEY* r) {
  // A null certificate gives -1, apart from the 0 for a signature that does not match.
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The outer algorithm is not covered by the signature, so it must equal the signed one inside. A
  // mismatch returns 0 before the key is used.
  if (X509_ALGOR_cmp(&a->sig_alg, &a->cert_info.signature) != 0) return 0;
  return ASN1_item_verify_ex(X509_CINF_it(), &a->sig_alg, &a->signature, &a->cert_info,
                             a->distinguishing_id, r, a->libctx, a->propq);
}

namespace {

// The certificate's digest: the cached SHA-1 when the extension cache holds one, else the
// digest of the whole DER under the certificate's library context.
int cert_digest(const X509* x, const EVP_MD* md, unsigned char* out, unsigned int* outlen) {
  // The stored hash counts just when the cache has been filled and is not flagged as lacking a
  // fingerprint. Other digests, and SHA-1 without a usable cache, go through the encoding.
  if (EVP_MD_is_a(md, "SHA1") && (x->ex_flags & kExflagSet) != 0 &&
      (x->ex_flags & kExflagNoFingerprint) == 0) {
    // out needs room for the 20 bytes of a SHA-1 hash.
    memcpy(out, x->sha1_hash, sizeof(x->sha1_hash));
    if (outlen != nullptr) *outlen = sizeof(x->sha1_hash);
    return 1;
  }
  return tsrl_asn1_item_digest_ex(X509_it(), md, const_cast<X509*>(x), out, outlen, x->libctx,
                                  x->propq);
}

}  // namespace

extern "C" int X509_digest(const X509* data, const EVP_MD* type, unsigned char* md,
                           unsigned int* len) {
  return cert_digest(data, type, md, len);
}

extern "C" int X509_pubkey_digest(const X509* data, const EVP_MD* type, unsigned char* md,
                                  unsigned int* len) {
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(data);
  if (key == nullptr) return 0;
  // Hashes the content of the key's bit string alone, without the algorithm identifier around it.
  // The value thus differs from a digest over the whole public key structure.
  return EVP_Digest(key->data, static_cast<size_t>(key->length), md, len, type, nullptr);
}

extern "C" int X509_NAME_digest(const X509_NAME* data, const EVP_MD* type, unsigned char* md,
                                unsigned int* len) {
  // The digest covers the DER encoding of the name.
  return ASN1_item_digest(X509_NAME_it(), type, const_cast<X509_NAME*>(data), md, len);
}

namespace {

// The digest standing in for the signature algorithm's own; *fallback when it names none.
EVP_MD* digest_for_signature(const X509* cert, bool* fallback) {
  int mdnid = 0;
  int pknid = 0;
  // Splits the signature algorithm into digest and key type. sha256WithRSAEncryption gives SHA-256
  // and RSA, while Ed25519 gives NID_undef for the digest and is dealt with further down.
  if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &mdnid, &pknid))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNKNOWN_SIGID_ALGS);
  if (mdnid != NID_undef) {
    const char* name = OBJ_nid2sn(mdnid);
    (void)ERR_set_mark();
    // Works between error marks: if the built-in record steps in, the errors of the failed fetch
    // are dropped; if that fails too, they stay in the queue below the final one.
    EVP_MD* md = EVP_MD_fetch(cert->libctx, name, cert->propq);
    if (md == nullptr) {
      // A legacy digest that no provider offers: its built-in record, held by reference.
      const EVP_MD* legacy = EVP_get_digestbyname(name);
      // The extra reference lets the caller free the result the same way as a fetched digest.
      if (legacy != nullptr && EVP_MD_up_ref(const_cast<EVP_MD*>(legacy)))
        md = const_cast<EVP_MD*>(legacy);
    }
    if (md == nullptr) {
      (void)ERR_clear_last_mark();
      return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
    }
    (void)ERR_pop_to_mark();
    return md;
  }
  if (pknid == NID_rsassaPss) {
    // RSA-PSS names its digest in the parameters and not in the algorithm, so they have to be
    // decoded.
    RSA_PSS_PARAMS* pss = tsrl_rsa_pss_decode(&cert->sig_alg);
    const EVP_MD* pmd = nullptr;
    const EVP_MD* mgf1md = nullptr;
    int saltlen = 0;
    int trailer = 0;
    const bool ok = pss != nullptr &&
                    tsrl_rsa_pss_get_param_unverified(pss, &pmd, &mgf1md, &saltlen, &trailer) &&
                    pmd != nullptr;
    RSA_PSS_PARAMS_free(pss);
    if (!ok) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
    // Fetched again by name under the certificate's own library context, which also gives the
    // caller a reference to free.
    return EVP_MD_fetch(cert->libctx, EVP_MD_get0_name(pmd), cert->propq);
  }
  if (pknid == NID_undef) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_UNSUPPORTED_ALGORITHM);
  // These key types name no separate digest: Ed25519 and Ed448 get the hash used inside their own
  // scheme, the rest SHA-256.
  const char* name = pknid == NID_ED25519 ? "SHA512" : pknid == NID_ED448 ? "SHAKE256" : "SHA256";
  EVP_MD* md = EVP_MD_fetch(cert->libctx, name, cert->propq);
  // Tells the caller that the digest was chosen here and not named by the certificate. The PSS
  // branch leaves the flag false, since its parameters do name one.
  if (md != nullptr) *fallback = true;
  return md;
}

}  // namespace

extern "C" ASN1_OCTET_STRING* X509_digest_sig(const X509* cert, EVP_MD** md_used,
                                              int* md_is_fallback) {
  // Both outputs are cleared first, so after a failure they hold null and 0 and nothing needs
  // freeing.
  if (md_used != nullptr) *md_used = nullptr;
  if (md_is_fallback != nullptr) *md_is_fallback = 0;
  if (cert == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  bool fallback = false;
  EVP_MD* md = digest_for_signature(cert, &fallback);
  if (md == nullptr) return nullptr;
  // The reference is dropped on each way out except the one below that hands it to the caller.
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(md); });
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The SHA-1 shortcut applies here as well when the signature uses that digest.
  if (!cert_digest(cert, md, hash, &len)) return nullptr;
  ASN1_OCTET_STRING* out = ASN1_OCTET_STRING_new();
  if (out == nullptr || !ASN1_OCTET_STRING_set(out, hash, static_cast<int>(len))) {
    ASN1_OCTET_STRING_free(out);
    return nullptr;
  }
  if (md_is_fallback != nullptr) *md_is_fallback = fallback ? 1 : 0;
  // With a non-null md_used the caller takes over the reference and frees it with EVP_MD_free;
  // release keeps the guard from freeing it too.
  if (md_used != nullptr) {
    *md_used = md;
    free_md.release();
  }
  return out;
}

// Reads one DER certificate from the stream. The result belongs to the caller; a non-null x509
// also receives it.
extern "C" X509* d2i_X509_bio(BIO* bp, X509** x509) {
  return static_cast<X509*>(ASN1_item_d2i_bio(X509_it(), bp, x509));
}

extern "C" int i2d_X509_bio(BIO* bp, const X509* x509) {
  return ASN1_item_i2d_bio(X509_it(), bp, x509);
}

extern "C" X509_PUBKEY* d2i_X509_PUBKEY_bio(BIO* bp, X509_PUBKEY** xpk) {
  return static_cast<X509_PUBKEY*>(ASN1_item_d2i_bio(X509_PUBKEY_it(), bp, xpk));
}

// Writes the public key structure with its algorithm, not just the key bits.
extern "C" int i2d_X509_PUBKEY_bio(BIO* bp, const X509_PUBKEY* xpk) {
  return ASN1_item_i2d_bio(X509_PUBKEY_it(), bp, xpk);
}

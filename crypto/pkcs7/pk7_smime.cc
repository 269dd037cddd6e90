// The one-call PKCS#7 operations: signing, adding a signer with the usual attributes, finishing
// from a data stream, verifying signers and their chains while copying the content out,
// enveloping for recipients and decrypting; and the S/MIME, PEM and DER stream forms.
#include <memory>

#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509_vfy.h"

namespace {

// Builds, verifies, encrypts and decrypts whole messages by stringing the lower PKCS#7 calls
// together. Signing and enveloping create an object, set its type, add signers or recipients and
// end in PKCS7_final, which pushes the data through a chain of filter BIOs. With PKCS7_STREAM, or
// PKCS7_PARTIAL when signing, that last step is left to the caller. Verification and decryption
// read from such a chain instead and copy what comes out. Scope guards free objects and chains on
// the error paths, and the builders release theirs just before returning the object.
constexpr int kBlock = 4096;
constexpr int kPurposeSmimeSign = 4;

struct Capability {
  int nid;
  bool cipher;  // looked up among the ciphers, else among the digests
  // Key size sent as the algorithm's parameter, or 0 for none; rc2_cbc needs it because one
  // identifier covers 128, 64 and 40 bits.
  int keybits;
};
// The S/MIME capabilities every signer announces, strongest first, when available by name.
constexpr Capability kCapabilities[] = {
    {NID_AES_256_CBC, true, 0},
    {NID_id_GostR3411_2012_256, false, 0},
    {NID_id_GostR3411_2012_512, false, 0},
    {NID_id_GostR3411_94, false, 0},
    {NID_gost89, true, 0},
    {NID_AES_192_CBC, true, 0},
    {NID_AES_128_CBC, true, 0},
    {NID_DES_EDE3_CBC, true, 0},
    {NID_rc2_cbc, true, 128},
    {NID_rc2_cbc, true, 64},
    {NID_DES_CBC, true, 0},
    {NID_rc2_cbc, true, 40},
};

template <typename T>
T* at(const TESSREL_STACK* sk, int i) {
  return static_cast<T*>(TESSREL_sk_value(sk, i));
}

bool is_signed(const PKCS7* p7) { return OBJ_obj2nid(p7->type) == NID_pkcs7_signedData; }

void free_algs(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, reinterpret_cast<TESSREL_sk_freefunc>(X509_ALGOR_free));
}

bool add_capabilities(PKCS7_SIGNER_INFO* si) {
  TESSREL_STACK* caps = TESSREL_sk_new_null();
  if (caps == nullptr) return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_CRYPTO_LIB);
  // The list is scratch space: it is freed with its entries on success too, once the attribute has
  // been made from it.
  auto free_caps = tsrl::scope_exit([&] { free_algs(caps); });
  for (const Capability& c : kCapabilities) {
    const char* sn = OBJ_nid2sn(c.nid);
    const bool known =
        c.cipher ? EVP_get_cipherbyname(sn) != nullptr : EVP_get_digestbyname(sn) != nullptr;
    // An algorithm that cannot be found by name is skipped; only a failure to append a known one
    // ends the call.
    if (known && PKCS7_simple_smimecap(caps, c.nid, c.keybits) == 0) return false;
  }
  return PKCS7_add_attrib_smimecap(si, caps) != 0;
}

// Takes the message digest of an earlier signer with the same digest algorithm.
bool copy_existing_digest(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  const TESSREL_STACK* signers = PKCS7_get_signer_info(p7);
  for (int i = 0; i < TESSREL_sk_num(signers); ++i) {
    auto* other = at<PKCS7_SIGNER_INFO>(signers, i);
    // PKCS7_add_signer appends, so the signers before si are the earlier ones, and reaching si
    // means that none of them matched.
    if (other == si) break;
    // A signer without signed attributes has no stored digest to take. With earlier signers using
    // SHA-256 and SHA-512 and a new one using SHA-512, the first is passed over here and the
    // second supplies the value.
    if (TESSREL_sk_num(other->auth_attr) <= 0 ||
        OBJ_cmp(other->digest_alg->algorithm, si->digest_alg->algorithm) != 0)
      continue;
    const ASN1_OCTET_STRING* md = PKCS7_digest_from_attributes(other->auth_attr);
    if (md == nullptr) break;
    return PKCS7_add1_attrib_digest(si, md->data, md->length) != 0;
  }
  return TSRL_FAIL(false, ERR_LIB_PKCS7, PKCS7_R_NO_MATCHING_DIGEST_TYPE_FOUND);
}

// Frees the filters in front of the caller's BIO, which stays open.
void free_upto(BIO* chain, BIO* keep) {
  while (chain != nullptr && chain != keep) {
    // BIO_pop unlinks the filter and returns the one behind it, which has to be saved before the
    // filter is freed.
    BIO* next = BIO_pop(chain);
    BIO_free(chain);
    chain = next;
  }
}

TESSREL_STACK* crls_of(const PKCS7* p7) { return p7->d.sign->crl; }

// The untrusted certificates for chain building: the caller's, then the message's.
TESSREL_STACK* untrusted_list(const TESSREL_STACK* certs, const PKCS7* p7, int flags) {
  // The list only borrows its certificates, as X509_add_cert is not asked to take references. It
  // must be freed with TESSREL_sk_free, never together with its elements.
  TESSREL_STACK* list = TESSREL_sk_new_null();
  if (list == nullptr) return nullptr;
  // A null source counts as having no elements, so a missing certs argument or PKCS7_NOCHAIN
  // simply adds nothing.
  const TESSREL_STACK* sources[] = {certs,
                                    (flags & PKCS7_NOCHAIN) == 0 ? p7->d.sign->cert : nullptr};
  for (const TESSREL_STACK* src : sources)
    for (int i = 0; i < TESSREL_sk_num(src); ++i)
      if (X509_add_cert(list, at<X509>(src, i), X509_ADD_FLAG_NO_DUP) == 0) {
        TESSREL_sk_free(list);
        return nullptr;
      }
  return list;
}

// Checks the signer certificates one after another with a single context, set up and cleaned again
// in each round; the first that fails ends the call.
bool verify_signer_chains(PKCS7* p7, const TESSREL_STACK* signers, const TESSREL_STACK* certs,
                          X509_STORE* store, int flags) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(p7->ctx.libctx, p7->ctx.propq);
  if (ctx == nullptr) return false;
  TESSREL_STACK* untrusted = untrusted_list(certs, p7, flags);
  // The guard comes before the null test on untrusted, so that ctx is freed on that return as
  // well.
  auto done = tsrl::scope_exit([&] {
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(untrusted);
  });
  if (untrusted == nullptr) return false;
  for (int i = 0; i < TESSREL_sk_num(signers); ++i) {
    if (X509_STORE_CTX_init(ctx, store, at<X509>(signers, i), untrusted) == 0)
      return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_X509_LIB);
    if ((flags & PKCS7_NOCHAIN) == 0) {
      if (X509_STORE_CTX_set_default(ctx, "smime_sign") == 0) return false;
    } else if (X509_STORE_CTX_set_purpose(ctx, kPurposeSmimeSign) == 0) {
      // Without the chain defaults the signer must still be fit for S/MIME signing.
      return false;
    }
    // Offers the message's own CRLs to the lookup; whether revocation is checked at all still
    // depends on the verification flags in force.
    if ((flags & PKCS7_NOCRL) == 0) X509_STORE_CTX_set0_crls(ctx, crls_of(p7));
    const int ok = X509_verify_cert(ctx);
    // The error code lives in the context, so it is read before the cleanup.
    const int err = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_cleanup(ctx);
    if (ok <= 0)
      return TSRL_FAIL_DATA(false, ERR_LIB_PKCS7, PKCS7_R_CERTIFICATE_VERIFY_ERROR,
                            "Verify error: %s", X509_verify_cert_error_string(err));
  }
  return true;
}

// Reads the chain to its end, writing every block to out when there is one; false when a write
// does not take the whole block, so that a caller never mistakes cut content for verified.
bool copy_out(BIO* chain, BIO* out) {
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(kBlock));
  if (buf == nullptr) return false;
  auto free_buf = tsrl::scope_exit([&] { TSRL_free(buf); });
  // Reading is what drives the digest and cipher filters, so the loop runs to the end even when
  // out is null. At best, 10000 bytes arrive as reads of 4096, 4096 and 1808.
  for (;;) {
    const int n = BIO_read(chain, buf, kBlock);
    if (n <= 0) return true;
    if (out != nullptr && BIO_write(out, buf, n) != n) return false;
  }
}

BIO* text_sink() {
  BIO* mem = BIO_new(BIO_s_mem());
  // An empty memory BIO normally answers -1 and asks for a retry; with 0 the later SMIME_text sees
  // a plain end of data.
  if (mem != nullptr) BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  return mem;
}

// Has meaning only after the chain was read to its end, because the last block and its padding are
// checked then.
bool cipher_failed(BIO* chain) {
  return BIO_method_type(chain) == BIO_TYPE_CIPHER && BIO_get_cipher_status(chain) <= 0;
}

}  // namespace

extern "C" {

PKCS7* PKCS7_sign_ex(X509* signcert, EVP_PKEY* pkey, TESSREL_STACK* certs, BIO* data, int flags,
                     TSRL_LIB_CTX* libctx, const char* propq) {
  PKCS7* p7 = PKCS7_new_ex(libctx, propq);
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  auto free_p7 = tsrl::scope_exit([&] { PKCS7_free(p7); });
  // The inner content has to exist before a signer is added, since the signer's content-type
  // attribute takes its value from it.
  if (PKCS7_set_type(p7, NID_pkcs7_signedData) == 0 || PKCS7_content_new(p7, NID_pkcs7_data) == 0)
    return nullptr;
  // Without a private key no signer is added here, and signcert goes unused.
  if (pkey != nullptr && PKCS7_sign_add_signer(p7, signcert, pkey, nullptr, flags) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_PKCS7_ADD_SIGNER_ERROR);
  if ((flags & PKCS7_NOCERTS) == 0)
    for (int i = 0; i < TESSREL_sk_num(certs); ++i)
      if (PKCS7_add_certificate(p7, at<X509>(certs, i)) == 0) return nullptr;
  // Marked before PKCS7_final, so that the object is already known to be detached when it is
  // finished.
  if ((flags & PKCS7_DETACHED) != 0) (void)PKCS7_set_detached(p7, 1);
  // Under PKCS7_STREAM or PKCS7_PARTIAL data is not read here; the caller has to finish the object
  // later.
  if ((flags & (PKCS7_STREAM | PKCS7_PARTIAL)) == 0 && PKCS7_final(p7, data, flags) == 0)
    return nullptr;
  free_p7.release();
  return p7;
}

PKCS7* PKCS7_sign(X509* signcert, EVP_PKEY* pkey, TESSREL_STACK* certs, BIO* data, int flags) {
  return PKCS7_sign_ex(signcert, pkey, certs, data, flags, nullptr, nullptr);
}

PKCS7_SIGNER_INFO* PKCS7_sign_add_signer(PKCS7* p7, X509* signcert, EVP_PKEY* pkey,
                                         const EVP_MD* md, int flags) {
  // A negative result means that the comparison itself failed, 0 that key and certificate do not
  // belong together.
  const int match = tsrl_x509_key_matches(signcert, pkey);
  if (match < 0) return nullptr;
  if (match == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  // From here on si belongs to p7, so the error returns below do not free it. PKCS7_sign_ex drops
  // the whole object in that case.
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, signcert, pkey, md);
  if (si == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_PKCS7_ADD_SIGNATURE_ERROR);
  si->ctx = &p7->ctx;
  if ((flags & PKCS7_NOCERTS) == 0 && PKCS7_add_certificate(p7, signcert) == 0) return nullptr;
  // Without signed attributes there is nowhere to put capabilities or a copied digest, so
  // PKCS7_NOSMIMECAP and PKCS7_REUSE_DIGEST have no effect past this point.
  if ((flags & PKCS7_NOATTR) != 0) return si;
  if (!tsrl::pk7::pkcs7_name_content_type(p7, si)) return nullptr;
  if ((flags & PKCS7_NOSMIMECAP) == 0 && !add_capabilities(si)) return nullptr;
  if ((flags & PKCS7_REUSE_DIGEST) != 0) {
    if (!copy_existing_digest(p7, si)) return nullptr;
    // With the digest already known the signer can be signed without reading the content again;
    // PKCS7_PARTIAL holds this back so that the caller can add more attributes first.
    if ((flags & PKCS7_PARTIAL) == 0 && PKCS7_SIGNER_INFO_sign(si) == 0) return nullptr;
  }
  return si;
}

int PKCS7_final(PKCS7* p7, BIO* data, int flags) {
  BIO* chain = PKCS7_dataInit(p7, nullptr);
  if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  auto free_chain = tsrl::scope_exit([&] { BIO_free_all(chain); });
  // Writing into the chain feeds its digest and cipher filters, and the flush after it makes a
  // cipher filter emit its last block. Both must happen before PKCS7_dataFinal collects the
  // results.
  if (SMIME_crlf_copy(data, chain, flags) == 0) return 0;
  (void)BIO_flush(chain);
  if (PKCS7_dataFinal(p7, chain) == 0) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_PKCS7_DATASIGN);
  return 1;
}

// Returns one certificate per signer info, in the same order, and PKCS7_verify relies on equal
// indexes. A signer without a certificate therefore fails the call instead of being skipped. The
// certificates are borrowed: the caller frees the list alone, with TESSREL_sk_free.
TESSREL_STACK* PKCS7_get0_signers(PKCS7* p7, TESSREL_STACK* certs, int flags) {
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (!is_signed(p7)) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  const TESSREL_STACK* sinfos = PKCS7_get_signer_info(p7);
  if (TESSREL_sk_num(sinfos) <= 0) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_SIGNERS);
  TESSREL_STACK* signers = TESSREL_sk_new_null();
  if (signers == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < TESSREL_sk_num(sinfos); ++i) {
    const PKCS7_ISSUER_AND_SERIAL* ias = at<PKCS7_SIGNER_INFO>(sinfos, i)->issuer_and_serial;
    X509* signer = X509_find_by_issuer_and_serial(certs, ias->issuer, ias->serial);
    // The caller's certificates are searched first; those in the message are a fallback that
    // PKCS7_NOINTERN turns off.
    if (signer == nullptr && (flags & PKCS7_NOINTERN) == 0)
      signer = X509_find_by_issuer_and_serial(p7->d.sign->cert, ias->issuer, ias->serial);
    if (signer == nullptr || TESSREL_sk_push(signers, signer) <= 0) {
      TESSREL_sk_free(signers);
      return signer == nullptr
                 ? TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND)
                 : nullptr;
    }
  }
  return signers;
}

// Checks the signer chains, then copies the content to out, then checks the signatures. Content
// may thus already be in out when a signature fails, so it counts as verified only after a return
// of 1. PKCS7_NOVERIFY skips the chains and PKCS7_NOSIGS the signatures.
int PKCS7_verify(PKCS7* p7, TESSREL_STACK* certs, X509_STORE* store, BIO* indata, BIO* out,
                 int flags) {
  if (p7 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (!is_signed(p7)) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  const bool detached = PKCS7_get_detached(p7) != 0;
  if (detached && indata == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  // Embedded content together with indata is accepted unless the caller asks for a strict reading
  // with this flag.
  if ((flags & PKCS7_NO_DUAL_CONTENT) != 0 && !detached && indata != nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_CONTENT_AND_DATA_PRESENT);
  const TESSREL_STACK* sinfos = PKCS7_get_signer_info(p7);
  if (TESSREL_sk_num(sinfos) <= 0)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_NO_SIGNATURES_ON_DATA);
  TESSREL_STACK* signers = PKCS7_get0_signers(p7, certs, flags);
  if (signers == nullptr) return 0;
  auto free_signers = tsrl::scope_exit([&] { TESSREL_sk_free(signers); });
  if ((flags & PKCS7_NOVERIFY) == 0 && !verify_signer_chains(p7, signers, certs, store, flags))
    return 0;

  BIO* chain = PKCS7_dataInit(p7, indata);
  if (chain == nullptr) return 0;
  // A caller's indata sits at the end of the chain and must survive, so only the filters before it
  // are freed; with a null indata the whole chain goes.
  auto free_chain = tsrl::scope_exit([&] { free_upto(chain, indata); });
  BIO* target = out;
  BIO* text = nullptr;
  auto free_text = tsrl::scope_exit([&] { BIO_free(text); });
  // SMIME_text has to strip the text/plain header, so the content is gathered in memory first and
  // reaches out only after that.
  if ((flags & PKCS7_TEXT) != 0) {
    if ((text = text_sink()) == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
    target = text;
  }
  if (!copy_out(chain, target)) return 0;
  if (text != nullptr && SMIME_text(text, out) == 0)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_SMIME_TEXT_ERROR);
  // The digests in the chain are complete only now that copy_out has read everything, which is why
  // this cannot move up. Every signer must pass; one failure fails the message.
  if ((flags & PKCS7_NOSIGS) == 0)
    for (int i = 0; i < TESSREL_sk_num(sinfos); ++i)
      if (PKCS7_signatureVerify(chain, p7, at<PKCS7_SIGNER_INFO>(sinfos, i),
                                at<X509>(signers, i)) <= 0)
        return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_SIGNATURE_FAILURE);
  return 1;
}

PKCS7* PKCS7_encrypt_ex(TESSREL_STACK* certs, BIO* in, const EVP_CIPHER* cipher, int flags,
                        TSRL_LIB_CTX* libctx, const char* propq) {
  PKCS7* p7 = PKCS7_new_ex(libctx, propq);
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  auto free_p7 = tsrl::scope_exit([&] { PKCS7_free(p7); });
  if (PKCS7_set_type(p7, NID_pkcs7_envelopedData) == 0) return nullptr;
  // The cipher must be in place before PKCS7_final, which encrypts the content with it.
  if (PKCS7_set_cipher(p7, cipher) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_ERROR_SETTING_CIPHER);
  for (int i = 0; i < TESSREL_sk_num(certs); ++i)
    if (PKCS7_add_recipient(p7, at<X509>(certs, i)) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_ERROR_ADDING_RECIPIENT);
  // When streaming, in is left unread and the object returned has no encrypted content yet.
  if ((flags & PKCS7_STREAM) == 0 && PKCS7_final(p7, in, flags) == 0) return nullptr;
  free_p7.release();
  return p7;
}

PKCS7* PKCS7_encrypt(TESSREL_STACK* certs, BIO* in, const EVP_CIPHER* cipher, int flags) {
  return PKCS7_encrypt_ex(certs, in, cipher, flags, nullptr, nullptr);
}

int PKCS7_decrypt(PKCS7* p7, EVP_PKEY* pkey, X509* cert, BIO* data, int flags) {
  if (p7 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  const int type = OBJ_obj2nid(p7->type);
  if (type != NID_pkcs7_envelopedData && type != NID_pkcs7_signedAndEnvelopedData)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
  // The certificate is optional; when given, it must match the private key before any decryption
  // is tried.
  if (cert != nullptr) {
    const int match = tsrl_x509_key_matches(cert, pkey);
    if (match < 0) return 0;
    if (match == 0)
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  }
  BIO* chain = PKCS7_dataDecode(p7, pkey, nullptr, cert);
  if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_DECRYPT_ERROR);
  if ((flags & PKCS7_TEXT) != 0) {
    // SMIME_text reads header lines with BIO_gets, which a cipher filter does not offer, so a
    // buffering filter goes in front.
    BIO* buffered = BIO_new(BIO_f_buffer());
    if (buffered == nullptr) {
      BIO_free_all(chain);
      return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
    }
    // Once linked, chain is freed through head; a second guard on chain would free it twice.
    BIO* head = BIO_push(buffered, chain);
    auto free_chain = tsrl::scope_exit([&] { BIO_free_all(head); });
    if (SMIME_text(head, data) == 0) return 0;
    // The result is worked out before free_chain runs, so chain is still alive when its status is
    // read.
    return cipher_failed(chain) ? 0 : 1;
  }
  auto free_chain = tsrl::scope_exit([&] { BIO_free_all(chain); });
  if (!copy_out(chain, data)) return 0;
  // No error for a bad final block: that is all a wrong key shows.
  return cipher_failed(chain) ? 0 : 1;
}

int SMIME_write_PKCS7(BIO* bio, PKCS7* p7, BIO* data, int flags) {
  const int ctype_nid = OBJ_obj2nid(p7->type);
  // Only signed data has digest algorithms to name in the MIME header; other types pass null.
  STACK_OF_X509_ALGOR* mdalgs = nullptr;
  if (ctype_nid == NID_pkcs7_signedData) {
    if (p7->d.sign == nullptr) return 0;
    mdalgs = reinterpret_cast<STACK_OF_X509_ALGOR*>(p7->d.sign->md_algs);
  }
  // The bit is flipped, not set: a caller who leaves SMIME_OLDMIME out passes it on, and one who
  // gives it clears it.
  flags ^= SMIME_OLDMIME;
  return SMIME_write_ASN1_ex(bio, reinterpret_cast<ASN1_VALUE*>(p7), data, flags, ctype_nid,
                             NID_undef, mdalgs, PKCS7_it(), p7->ctx.libctx, p7->ctx.propq);
}

// An object passed in through p7 lends its library context and property query to the parse;
// otherwise the defaults apply.
PKCS7* SMIME_read_PKCS7_ex(BIO* bio, BIO** bcont, PKCS7** p7) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  if (p7 != nullptr && *p7 != nullptr) {
    libctx = (*p7)->ctx.libctx;
    propq = (*p7)->ctx.propq;
  }
  auto* ret = reinterpret_cast<PKCS7*>(SMIME_read_ASN1_ex(
      bio, 0, bcont, PKCS7_it(), reinterpret_cast<ASN1_VALUE**>(p7), libctx, propq));
  // Done before the object is returned, so that its inner parts have the context they fetch
  // algorithms from.
  if (ret != nullptr) tsrl_pkcs7_resolve_libctx(ret);
  return ret;
}

PKCS7* SMIME_read_PKCS7(BIO* bio, BIO** bcont) { return SMIME_read_PKCS7_ex(bio, bcont, nullptr); }

// The PKCS7 is handed over as a generic ASN1_VALUE, and PKCS7_it() tells the encoder its real
// layout; the PEM and BIO forms below do the same.
int i2d_PKCS7_bio_stream(BIO* out, PKCS7* p7, BIO* in, int flags) {
  return i2d_ASN1_bio_stream(out, reinterpret_cast<ASN1_VALUE*>(p7), in, flags, PKCS7_it());
}

int PEM_write_bio_PKCS7_stream(BIO* out, PKCS7* p7, BIO* in, int flags) {
  return PEM_write_bio_ASN1_stream(out, reinterpret_cast<ASN1_VALUE*>(p7), in, flags, "PKCS7",
                                   PKCS7_it());
}

// Content written to the returned BIO is encoded into out as it arrives. The closing parts, such
// as signatures, are made on the flush, so flush before freeing the filters.
BIO* BIO_new_PKCS7(BIO* out, PKCS7* p7) {
  return BIO_new_NDEF(out, reinterpret_cast<ASN1_VALUE*>(p7), PKCS7_it());
}

}  // extern "C"

// The one-call CMS operations: making data, digested, encrypted and signed messages from a
// content stream, finishing a message built step by step, and reading or verifying a received
// one into an output stream. Signed receipts (RFC 2634 section 2) are made and checked here.
#include <cstring>
#include <memory>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/buffer.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

// Sizes the stack buffer in tsrl_cms_copy_content and caps each write in release_held, where a
// long length has to be cut into pieces that fit the int BIO_write takes.
constexpr int kCopyBlock = 4096;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Drops one reference per certificate as well as the stack itself, so it suits only lists whose
// entries hold their own reference.
void free_certs(TESSREL_STACK* certs) {
  TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
}
void free_crls(TESSREL_STACK* crls) {
  TESSREL_sk_pop_free(crls, reinterpret_cast<TESSREL_sk_freefunc>(X509_CRL_free));
}

int nid_of(const CMS_ContentInfo* cms) { return OBJ_obj2nid(CMS_get0_type(cms)); }

// A memory BIO that has run dry normally answers a read with -1 and a retry hint. Setting the EOF
// return to 0 makes it report a plain end of input, which SMIME_text needs to tell the end of the
// text from an error. The caller owns the result, null on allocation failure.
BIO* text_sink() {
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem != nullptr) BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  return mem;
}

// A decrypting AEAD link in the chain: what it yields is unauthenticated until its tag is
// checked at the end of the content (RFC 5083 section 2.1).
bool authenticated_at_end(BIO* chain) {
  // The search starts at the link given and walks down the chain, so the cipher may sit below
  // digest links. No cipher link, or one whose context can't be fetched, counts as nothing to wait
  // for.
  BIO* cipher = BIO_find_type(chain, BIO_TYPE_CIPHER);
  EVP_CIPHER_CTX* ctx = nullptr;
  if (cipher == nullptr || BIO_get_cipher_ctx(cipher, &ctx) <= 0 || ctx == nullptr) return false;
  return EVP_CIPHER_CTX_is_encrypting(ctx) == 0 &&
         (EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx)) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
}

// Hands the content held in a memory BIO to out.
bool release_held(BIO* held, BIO* out) {
  // The pointer is into the BIO's own storage, so nothing is copied or consumed and held must
  // outlive the loop. With 10000 bytes the writes are 4096, 4096 and 1808; with none, the loop is
  // skipped and the result is true. A short write counts as failure.
  char* data = nullptr;
  long left = BIO_ctrl(held, BIO_CTRL_INFO, 0, &data);
  while (left > 0) {
    const int n = left > kCopyBlock ? kCopyBlock : static_cast<int>(left);
    if (BIO_write(out, data, n) != n) return false;
    data += n;
    left -= n;
  }
  return true;
}

// Builds the chain over dcont (or the message's content) and copies it to out.
bool read_content(CMS_ContentInfo* cms, BIO* dcont, BIO* out, unsigned int flags) {
  // Teardown stops at dcont, which stays the caller's. The copy must finish first, because the
  // cipher status it checks lives in the chain.
  BIO* chain = CMS_dataInit(cms, dcont);
  if (chain == nullptr) return false;
  const bool ok = tsrl_cms_copy_content(out, chain, flags);
  tsrl_cms_free_upto(chain, dcont);
  return ok;
}

// The end of every creating operation: embed the content unless detached, then finalise now
// unless the caller streams or adds more signers.
CMS_ContentInfo* creation_tail(CMS_ContentInfo* cms, BIO* in, unsigned int flags,
                               unsigned int early) {
  // Takes ownership of cms: a failed CMS_final frees it and yields null. Embedding is arranged
  // before the early return, so a streamed or partial message is also marked as carrying its
  // content. The early mask differs by caller: CMS_STREAM alone for digested data, CMS_STREAM or
  // CMS_PARTIAL for signed and encrypted data.
  if ((flags & CMS_DETACHED) == 0) CMS_set_detached(cms, 0);
  if ((flags & early) != 0) return cms;
  if (CMS_final(cms, in, nullptr, flags) != 0) return cms;
  CMS_ContentInfo_free(cms);
  return nullptr;
}

// Every signer's certificate chain against store; with keep, the chains built.
bool verify_signer_certs(CMS_ContentInfo* cms, TESSREL_STACK* sinfos, TESSREL_STACK* certs,
                         X509_STORE* store, unsigned int flags, TESSREL_STACK** chains) {
  // Gathers the untrusted pool for chain building: the message's certificates plus those from the
  // caller that aren't already among them. Trust comes from store alone. The list is a fresh one
  // with its own references, so adding to it leaves the message unchanged.
  TESSREL_STACK* all = CMS_get1_certs(cms);
  if (all == nullptr) all = TESSREL_sk_new_null();
  if (all == nullptr) return false;
  auto free_all = tsrl::scope_exit([&] { free_certs(all); });
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    X509* x = static_cast<X509*>(TESSREL_sk_value(certs, i));
    bool present = false;
    for (int j = 0; j < TESSREL_sk_num(all) && !present; ++j)
      present = X509_cmp(x, static_cast<X509*>(TESSREL_sk_value(all, j))) == 0;
    if (present) continue;
    // The list is released with free_certs, so an added certificate needs its own reference. If
    // the push fails, that reference has to be given back here, since the list never took it.
    if (X509_up_ref(x) == 0) return false;
    if (TESSREL_sk_push(all, x) <= 0) {
      X509_free(x);
      return false;
    }
  }
  // Stays null under CMS_NO_CRL, and then the store context is given no CRLs from the message.
  TESSREL_STACK* crls = nullptr;
  if ((flags & CMS_NO_CRL) == 0) crls = CMS_get1_crls(cms);
  auto free_crl_list = tsrl::scope_exit([&] { free_crls(crls); });
  const CMS_CTX* ctx = tsrl_cms_get0_cmsctx(cms);
  for (int i = 0; i < TESSREL_sk_num(sinfos); ++i) {
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sinfos, i));
    // One context per signer, in the library context and property query of the message. It only
    // borrows all and crls; its guard is declared inside the loop, so it is freed before either
    // list.
    X509_STORE_CTX* sctx =
        X509_STORE_CTX_new_ex(tsrl_cms_ctx_get0_libctx(ctx), tsrl_cms_ctx_get0_propq(ctx));
    if (sctx == nullptr) return TSRL_FAIL(false, ERR_LIB_CMS, ERR_R_X509_LIB);
    auto free_sctx = tsrl::scope_exit([&] { X509_STORE_CTX_free(sctx); });
    if (X509_STORE_CTX_init(sctx, store, si->signer, all) == 0)
      return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_STORE_INIT_ERROR);
    // Selects the named S/MIME signing parameters, so the chain is judged for that purpose and not
    // merely for reaching a trusted root.
    X509_STORE_CTX_set_default(sctx, "smime_sign");
    if (crls != nullptr) X509_STORE_CTX_set0_crls(sctx, crls);
    if (X509_verify_cert(sctx) <= 0) {
      const int err = X509_STORE_CTX_get_error(sctx);
      return TSRL_FAIL_DATA(false, ERR_LIB_CMS, CMS_R_CERTIFICATE_VERIFY_ERROR, "Verify error: %s",
                            X509_verify_cert_error_string(err));
    }
    // Slot i belongs to signer i, the pairing CMS_verify relies on when it checks signing
    // certificates. A failure at a later signer leaves the remaining slots untouched, and the
    // chains already stored are the caller's to free.
    if (chains != nullptr) chains[i] = X509_STORE_CTX_get1_chain(sctx);
  }
  return true;
}

// The signed contentType must name the content that was signed (RFC 5652 section 11.1), or the
// signature could be replayed over the same bytes read as another type.
bool content_type_signed(CMS_ContentInfo* cms, const CMS_SignerInfo* si) {
  // The -3 demands exactly one contentType attribute holding exactly one value, so a duplicate is
  // reported like a missing one. The pointer returned belongs to the signer and is not freed.
  const auto* ctype = static_cast<const ASN1_OBJECT*>(
      CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_contentType), -3, V_ASN1_OBJECT));
  if (ctype == nullptr) return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_NO_CONTENT_TYPE);
  if (OBJ_cmp(ctype, CMS_get0_eContentType(cms)) != 0)
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_MISMATCH);
  return true;
}

}  // namespace

// Reads everything from in into out (or nowhere), with CMS_TEXT keeping only the text part.
// Content that a tag authenticates only at its end is held back until the tag is checked.
bool tsrl_cms_copy_content(BIO* out, BIO* in, unsigned int flags) {
  const bool text = (flags & CMS_TEXT) != 0;
  // Three routes follow: no out drains into a null BIO, so digests and tags are still computed;
  // text or AEAD content collects in memory; the rest streams straight to out. AEAD content with
  // CMS_TEXT is held too, and reaches SMIME_text only after the read loop has ended well.
  const bool hold = out != nullptr && (text || authenticated_at_end(in));
  BIO* sink = out;
  if (out == nullptr)
    sink = BIO_new(BIO_s_null());
  else if (hold)
    sink = text_sink();
  if (sink == nullptr) return TSRL_FAIL(false, ERR_LIB_CMS, ERR_R_CMS_LIB);
  auto free_sink = tsrl::scope_exit([&] {
    // Only a sink made here is freed; out remains the caller's. The wipe must come before
    // BIO_free, while the buffer can still be reached, and it runs on success as well.
    if (sink == out) return;
    // What was held may be content that failed its check.
    BUF_MEM* held = nullptr;
    if (hold && BIO_ctrl(sink, BIO_C_GET_BUF_MEM_PTR, 0, &held) > 0 && held != nullptr)
      TESSREL_cleanse(held->data, held->length);
    BIO_free(sink);
  });
  unsigned char buf[kCopyBlock];
  for (;;) {
    const int n = BIO_read(in, buf, sizeof(buf));
    if (n <= 0) {
      // A cipher link reports a padding or tag failure only here, at the end of input.
      BIO* cipher = BIO_find_type(in, BIO_TYPE_CIPHER);
      // A failed final block can look like an ordinary end of input, with n equal to 0, so the
      // cipher is asked before n is trusted. Without this, truncated or altered ciphertext would
      // pass as complete.
      if (cipher != nullptr && BIO_get_cipher_status(cipher) <= 0) return false;
      if (n < 0) return false;
      break;
    }
    if (BIO_write(sink, buf, n) != n) return false;
  }
  if (!hold) return true;
  if (text) {
    // Parses the MIME header off the held content and writes the body to out; it fails if the
    // content type isn't text/plain.
    if (SMIME_text(sink, out) == 0) return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_SMIME_TEXT_ERROR);
    return true;
  }
  return release_held(sink, out);
}

bool tsrl_cms_has_content(CMS_ContentInfo* cms) {
  // No position means the content type has no place for an octet string; an empty position means
  // the content is detached. Both raise the error here, so callers just return 0.
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr || *pos == nullptr) return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_NO_CONTENT);
  return true;
}

// Pops and frees what an operation pushed on upto, or the whole chain without one.
void tsrl_cms_free_upto(BIO* chain, BIO* upto) {
  // The upto link itself is never freed. For a digest link over a cipher link over dcont, two
  // links go and dcont survives. A null chain with an upto is harmless, which lets cleanup code
  // run before a chain was built.
  if (upto == nullptr) {
    BIO_free_all(chain);
    return;
  }
  while (chain != nullptr && chain != upto) {
    // BIO_pop unlinks the head and returns the next link, so the successor is known before the
    // head is freed.
    BIO* next = BIO_pop(chain);
    BIO_free(chain);
    chain = next;
  }
}

extern "C" {

int CMS_data(CMS_ContentInfo* cms, BIO* out, unsigned int flags) {
  if (nid_of(cms) != NID_pkcs7_data) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_TYPE_NOT_DATA);
  return read_content(cms, nullptr, out, flags) ? 1 : 0;
}

CMS_ContentInfo* CMS_data_create_ex(BIO* in, unsigned int flags, TSRL_LIB_CTX* libctx,
                                    const char* propq) {
  CMS_ContentInfo* cms = tsrl_cms_Data_create(libctx, propq);
  if (cms == nullptr) return nullptr;
  // With CMS_STREAM, in is not read: the caller gets an unfinished message and has to complete it.
  // CMS_PARTIAL has no such effect here.
  if ((flags & CMS_STREAM) != 0) return cms;
  if (CMS_final(cms, in, nullptr, flags) != 0) return cms;
  CMS_ContentInfo_free(cms);
  return nullptr;
}

CMS_ContentInfo* CMS_data_create(BIO* in, unsigned int flags) {
  return CMS_data_create_ex(in, flags, nullptr, nullptr);
}

CMS_ContentInfo* CMS_digest_create_ex(BIO* in, const EVP_MD* md, unsigned int flags,
                                      TSRL_LIB_CTX* libctx, const char* propq) {
  if (md == nullptr) md = EVP_sha1();
  CMS_ContentInfo* cms = tsrl_cms_DigestedData_create(md, libctx, propq);
  if (cms == nullptr) return nullptr;
  // Only CMS_STREAM postpones the digest; CMS_PARTIAL is not in the mask, so it doesn't stop
  // finalisation.
  return creation_tail(cms, in, flags, CMS_STREAM);
}

CMS_ContentInfo* CMS_digest_create(BIO* in, const EVP_MD* md, unsigned int flags) {
  return CMS_digest_create_ex(in, md, flags, nullptr, nullptr);
}

int CMS_digest_verify(CMS_ContentInfo* cms, BIO* dcont, BIO* out, unsigned int flags) {
  if (nid_of(cms) != NID_pkcs7_digestData)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_TYPE_NOT_DIGESTED_DATA);
  if (dcont == nullptr && !tsrl_cms_has_content(cms)) return 0;
  BIO* chain = CMS_dataInit(cms, dcont);
  if (chain == nullptr) return 0;
  // Content reaches out before the digest is compared, so what was written counts only if the
  // result is nonzero. The final 1 asks for comparison with the stored digest instead of storing a
  // new one, and needs the chain alive because the running digest sits in it.
  int r = tsrl_cms_copy_content(out, chain, flags) ? 1 : 0;
  if (r != 0) r = tsrl_cms_DigestedData_do_final(cms, chain, 1);
  tsrl_cms_free_upto(chain, dcont);
  return r;
}

CMS_ContentInfo* CMS_EncryptedData_encrypt_ex(BIO* in, const EVP_CIPHER* cipher,
                                              const unsigned char* key, size_t keylen,
                                              unsigned int flags, TSRL_LIB_CTX* libctx,
                                              const char* propq) {
  // Refused up front because CMS_EncryptedData_set1_key takes a null cipher to mean decryption, as
  // CMS_EncryptedData_decrypt uses it.
  if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_CIPHER);
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(libctx, propq);
  if (cms == nullptr) return nullptr;
  if (CMS_EncryptedData_set1_key(cms, cipher, key, keylen) == 0) {
    CMS_ContentInfo_free(cms);
    return nullptr;
  }
  return creation_tail(cms, in, flags, CMS_STREAM | CMS_PARTIAL);
}

CMS_ContentInfo* CMS_EncryptedData_encrypt(BIO* in, const EVP_CIPHER* cipher,
                                           const unsigned char* key, size_t keylen,
                                           unsigned int flags) {
  return CMS_EncryptedData_encrypt_ex(in, cipher, key, keylen, flags, nullptr, nullptr);
}

int CMS_EncryptedData_decrypt(CMS_ContentInfo* cms, const unsigned char* key, size_t keylen,
                              BIO* dcont, BIO* out, unsigned int flags) {
  if (nid_of(cms) != NID_pkcs7_encryptedData)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_TYPE_NOT_ENCRYPTED_DATA);
  if (dcont == nullptr && !tsrl_cms_has_content(cms)) return 0;
  // The null cipher leaves the algorithm to what the message records. The key must be in place
  // before read_content builds the chain, since the cipher link is set up from it.
  if (CMS_EncryptedData_set1_key(cms, nullptr, key, keylen) <= 0) return 0;
  return read_content(cms, dcont, out, flags) ? 1 : 0;
}

CMS_ContentInfo* CMS_sign_ex(X509* signcert, EVP_PKEY* pkey, TESSREL_STACK* certs, BIO* data,
                             unsigned int flags, TSRL_LIB_CTX* libctx, const char* propq) {
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(libctx, propq);
  if (cms == nullptr || CMS_SignedData_init(cms) == 0) {
    CMS_ContentInfo_free(cms);
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  }
  // Common exit once cms exists: it records the reason and frees the half-built message, so
  // nothing is left for the caller to release.
  auto fail = [&](int reason) {
    if (reason != 0) ERR_raise(ERR_LIB_CMS, reason);
    CMS_ContentInfo_free(cms);
    return static_cast<CMS_ContentInfo*>(nullptr);
  };
  // The type is set before a signer is added, because a signer's signed contentType has to equal
  // it when content_type_signed compares them.
  if ((flags & CMS_ASCII_CRLF) != 0 &&
      CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_ct_asciiTextWithCRLF)) == 0)
    return fail(ERR_R_CMS_LIB);
  // Without a key no signer is added and signcert is ignored. This yields a message that only
  // carries certificates, or one whose signers come later, as in CMS_sign_receipt.
  if (pkey != nullptr && CMS_add1_signer(cms, signcert, pkey, nullptr, flags) == nullptr)
    return fail(CMS_R_ADD_SIGNER_ERROR);
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    if (CMS_add1_cert(cms, static_cast<X509*>(TESSREL_sk_value(certs, i))) == 0)
      return fail(ERR_R_CMS_LIB);
  }
  return creation_tail(cms, data, flags, CMS_STREAM | CMS_PARTIAL);
}

CMS_ContentInfo* CMS_sign(X509* signcert, EVP_PKEY* pkey, TESSREL_STACK* certs, BIO* data,
                          unsigned int flags) {
  return CMS_sign_ex(signcert, pkey, certs, data, flags, nullptr, nullptr);
}

int CMS_final(CMS_ContentInfo* cms, BIO* data, BIO* dcont, unsigned int flags) {
  if (cms == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  BIO* chain = CMS_dataInit(cms, dcont);
  if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CMS_LIB);
  // Runs on each exit below, so CMS_dataFinal still finds its digests in the chain. The caller
  // keeps dcont, data and cms, even on failure; creation_tail frees cms itself for that reason.
  auto release = tsrl::scope_exit([&] { tsrl_cms_free_upto(chain, dcont); });
  // Writing through the chain digests or encrypts the content on its way down, with line endings
  // converted unless CMS_BINARY is set. The flush pushes out the last buffered block and must come
  // before CMS_dataFinal reads the results.
  if (SMIME_crlf_copy(data, chain, static_cast<int>(flags)) == 0) return 0;
  (void)BIO_flush(chain);
  if (CMS_dataFinal(cms, chain) == 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CMS_DATAFINAL_ERROR);
  return 1;
}

int CMS_final_digest(CMS_ContentInfo* cms, const unsigned char* md, unsigned int mdlen, BIO* dcont,
                     unsigned int) {
  // The counterpart of CMS_final for a digest computed elsewhere: no content is copied, and md
  // with mdlen goes to the final step instead. The flags argument is ignored.
  BIO* chain = CMS_dataInit(cms, dcont);
  if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CMS_LIB);
  auto release = tsrl::scope_exit([&] { tsrl_cms_free_upto(chain, dcont); });
  (void)BIO_flush(chain);
  if (tsrl_cms_DataFinal(cms, chain, md, mdlen) == 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CMS_DATAFINAL_ERROR);
  return 1;
}

int CMS_verify(CMS_ContentInfo* cms, TESSREL_STACK* certs, X509_STORE* store, BIO* dcont, BIO* out,
               unsigned int flags) {
  if (cms == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  if (dcont == nullptr && !tsrl_cms_has_content(cms)) return 0;
  // Detached text declared as CRLF text gets the matching conversion when it is copied through the
  // chain, so the bytes digested are those that were signed. CMS_BINARY opts out.
  if (dcont != nullptr && (flags & CMS_BINARY) == 0 &&
      OBJ_obj2nid(CMS_get0_eContentType(cms)) == NID_id_ct_asciiTextWithCRLF)
    flags |= CMS_ASCII_CRLF;
  TESSREL_STACK* sinfos = CMS_get0_SignerInfos(cms);
  const int count = TESSREL_sk_num(sinfos);
  if (count <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_SIGNERS);
  int with_cert = 0;
  for (int i = 0; i < count; ++i) {
    if (static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sinfos, i))->signer != nullptr) ++with_cert;
  }
  // Adds the number of signers newly matched to a certificate. With three signers and one already
  // matched, two more must be found, 1 + 2 = 3; any other total is an error, so no signer is
  // silently skipped.
  if (with_cert != count) with_cert += CMS_set1_signers_certs(cms, certs, flags);
  if (with_cert != count) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);

  const bool cades = (flags & CMS_CADES) != 0;
  TESSREL_STACK** chains = nullptr;
  auto free_chains = tsrl::scope_exit([&] {
    if (chains == nullptr) return;
    for (int i = 0; i < count; ++i) free_certs(chains[i]);
    CRYPTO_free(chains, __FILE__, __LINE__);
  });
  // CAdES overrides CMS_NO_SIGNER_CERT_VERIFY, because the signing-certificate check below needs
  // the chains built here. The array is zeroed, so slots not reached before a failure are null
  // when free_chains walks them.
  if ((flags & CMS_NO_SIGNER_CERT_VERIFY) == 0 || cades) {
    if (cades) {
      chains = static_cast<TESSREL_STACK**>(
          CRYPTO_zalloc(sizeof(TESSREL_STACK*) * static_cast<size_t>(count), __FILE__, __LINE__));
      if (chains == nullptr) return 0;
    }
    if (!verify_signer_certs(cms, sinfos, certs, store, flags, chains)) return 0;
  }
  if ((flags & CMS_NO_ATTR_VERIFY) == 0 || cades) {
    for (int i = 0; i < count; ++i) {
      auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sinfos, i));
      // A negative count means the signer has no signed attributes; its signature then covers the
      // content directly and is checked by CMS_SignerInfo_verify_content at the end.
      if (CMS_signed_get_attr_count(si) >= 0 &&
          (CMS_SignerInfo_verify(si) <= 0 || !content_type_signed(cms, si)))
        return 0;
      // A CAdES signer binds its certificate with a signed attribute (RFC 5126 section
      // 5.7.3), so a signer without signed attributes fails here too.
      if (cades && tsrl_cms_check_signing_certs(si, chains[i]) == 0) return 0;
    }
  }

  // A caller's memory BIO keeps its data: read a read-only view of the same bytes.
  BioPtr tmpin;
  BIO* input = dcont;
  // The view is freed by tmpin, not by the release guard: the guard is declared later, so it runs
  // first and takes the chain off the view while it still exists. An empty memory BIO is used as
  // it is.
  if (dcont != nullptr && BIO_method_type(dcont) == BIO_TYPE_MEM) {
    char* data = nullptr;
    const long len = BIO_ctrl(dcont, BIO_CTRL_INFO, 0, &data);
    if (len > 0) {
      tmpin.reset(BIO_new_mem_buf(data, static_cast<int>(len)));
      if (!tmpin) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_BIO_LIB);
      input = tmpin.get();
    }
  }
  BIO* chain = nullptr;
  BIO* sink = nullptr;
  // Marks where teardown stops, and has to match the BIO the chain is built on: input when content
  // is read through the chain, sink when it is written through it.
  BIO* upto = input;
  auto release = tsrl::scope_exit([&] {
    tsrl_cms_free_upto(chain, upto);
    if (sink != out) BIO_free(sink);
  });
  // Embedded or binary content is pulled up through the chain, and tsrl_cms_copy_content deals
  // with CMS_TEXT and null out.
  if ((flags & CMS_BINARY) != 0 || dcont == nullptr) {
    chain = CMS_dataInit(cms, input);
    if (chain == nullptr || !tsrl_cms_copy_content(out, chain, flags)) return 0;
  } else {
    // Detached text passes through the chain in canonical form, as it was signed.
    sink = out;
    if (out == nullptr)
      sink = BIO_new(BIO_s_null());
    else if ((flags & CMS_TEXT) != 0)
      sink = text_sink();
    if (sink == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CMS_LIB);
    upto = sink;
    chain = CMS_dataInit(cms, sink);
    if (chain == nullptr) return 0;
    // CMS_TEXT is masked out because SMIME_crlf_copy would otherwise write a text/plain header of
    // its own into the digested bytes. The header already in the content must be digested, so it
    // is stripped only afterwards, from sink to out.
    if (SMIME_crlf_copy(input, chain, static_cast<int>(flags & ~CMS_TEXT)) == 0) return 0;
    if ((flags & CMS_TEXT) != 0 && SMIME_text(sink, out) == 0)
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SMIME_TEXT_ERROR);
  }
  // Comes last because the chain's digests are complete only once all content has passed. By then
  // out may already hold data, so a caller must go by the return value and not by the output.
  if ((flags & CMS_NO_CONTENT_VERIFY) == 0) {
    for (int i = 0; i < count; ++i) {
      auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sinfos, i));
      if (CMS_SignerInfo_verify_content(si, chain) <= 0)
        return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR);
    }
  }
  return 1;
}

BIO* CMS_SignedData_verify(CMS_SignedData* sd, BIO* detached_data, TESSREL_STACK* scerts,
                           X509_STORE* store, TESSREL_STACK* extra, TESSREL_STACK* crls,
                           unsigned int flags, TSRL_LIB_CTX* libctx, const char* propq) {
  if (sd == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  CMS_ContentInfo* ci = CMS_ContentInfo_new_ex(libctx, propq);
  if (ci == nullptr) return nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) {
    CMS_ContentInfo_free(ci);
    return nullptr;
  }
  // Wraps sd in a temporary message so that CMS_verify can work on it. The type object made with
  // ci is freed before being replaced, and the context is resolved again once sd is attached so
  // that its parts use libctx and propq.
  ASN1_OBJECT_free(ci->contentType);
  ci->contentType = OBJ_nid2obj(NID_pkcs7_signedData);
  ci->d.signedData = sd;
  tsrl_cms_resolve_libctx(ci);
  int ok = 1;
  for (int i = 0; ok != 0 && i < TESSREL_sk_num(extra); ++i)
    ok = CMS_add1_cert(ci, static_cast<X509*>(TESSREL_sk_value(extra, i)));
  for (int i = 0; ok != 0 && i < TESSREL_sk_num(crls); ++i)
    ok = CMS_add1_crl(ci, static_cast<X509_CRL*>(TESSREL_sk_value(crls, i)));
  // The content is gathered in bio, which passes to the caller only on success.
  if (ok != 0) ok = CMS_verify(ci, scerts, store, detached_data, bio, flags);
  // The structure stays the caller's.
  ci->d.signedData = nullptr;
  CMS_ContentInfo_free(ci);
  if (ok != 0) return bio;
  BIO_free(bio);
  return nullptr;
}

CMS_ContentInfo* CMS_sign_receipt(CMS_SignerInfo* si, X509* signcert, EVP_PKEY* pkey,
                                  TESSREL_STACK* certs, unsigned int flags) {
  if (pkey == nullptr || signcert == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NO_KEY_OR_CERT);
  flags &= ~static_cast<unsigned int>(CMS_TEXT | CMS_STREAM);
  // CMS_PARTIAL makes CMS_sign_ex return before finalising, so its null data is never read.
  // CMS_DETACHED keeps the content from being embedded automatically, and CMS_BINARY keeps the
  // encoded receipt from line-ending conversion.
  flags |= CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  CMS_ContentInfo* cms =
      CMS_sign_ex(nullptr, nullptr, certs, nullptr, flags, tsrl_cms_ctx_get0_libctx(si->cms_ctx),
                  tsrl_cms_ctx_get0_propq(si->cms_ctx));
  if (cms == nullptr) return nullptr;
  ASN1_OCTET_STRING* receipt = nullptr;
  BIO* rbio = nullptr;
  bool ok = false;
  // rbio reads directly from the receipt's bytes, so it goes first. Once ok is set, cms owns
  // receipt and both outlive this call; before that, receipt is not attached and needs its own
  // free.
  auto cleanup = tsrl::scope_exit([&] {
    BIO_free(rbio);
    if (ok) return;
    ASN1_OCTET_STRING_free(receipt);
    CMS_ContentInfo_free(cms);
  });
  if (CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_receipt)) == 0) return nullptr;
  CMS_SignerInfo* rsi = CMS_add1_signer(cms, signcert, pkey, nullptr, flags);
  if (rsi == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_ADD_SIGNER_ERROR);
  receipt = tsrl_cms_encode_Receipt(si);
  if (receipt == nullptr) return nullptr;
  rbio = BIO_new_mem_buf(receipt->data, receipt->length);
  if (rbio == nullptr) return nullptr;
  // Adds a digest tied to the original signer to the receipt's signer. It must precede CMS_final,
  // which signs the attributes.
  if (tsrl_cms_msgSigDigest_add1(rsi, si) == 0) return nullptr;
  if (CMS_final(cms, rbio, nullptr, flags) == 0) return nullptr;
  // The receipt travels inside the message (RFC 2634 section 2.4).
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr) return nullptr;
  ASN1_OCTET_STRING_free(*pos);
  *pos = receipt;
  ok = true;
  return cms;
}

int CMS_verify_receipt(CMS_ContentInfo* rcms, CMS_ContentInfo* ocms, TESSREL_STACK* certs,
                       X509_STORE* store, unsigned int flags) {
  flags &= ~static_cast<unsigned int>(CMS_DETACHED | CMS_TEXT);
  // With null dcont the receipt has to be embedded, and CMS_DETACHED is cleared to match. Only a
  // receipt whose signature holds goes on to be compared with the original message in ocms.
  if (CMS_verify(rcms, certs, store, nullptr, nullptr, flags) == 0) return 0;
  return tsrl_cms_Receipt_verify(rcms, ocms);
}

// No compression method is built into the library.
CMS_ContentInfo* CMS_compress(BIO*, int, unsigned int) {
  return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_COMPRESSION_ALGORITHM);
}

int CMS_uncompress(CMS_ContentInfo*, BIO*, BIO*, unsigned int) {
  return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNSUPPORTED_COMPRESSION_ALGORITHM);
}

}  // extern "C"

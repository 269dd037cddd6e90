// The content chain of a content info: digest filters, one per digest algorithm, and for
// enveloped content a cipher filter whose fresh key is encrypted for every recipient. Writing
// through the chain and finishing signs the content and stores it; reading through it and
// checking verifies each signer. Decryption never tells which recipient or key failed: a random
// key stands in for one that could not be recovered, and the failure only shows as a bad final
// block when the content is read to its end.
#include <cstring>

#include "crypto/pkcs7/pk7_local.h"
#include "internal/asn1.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"
#include "tessrel/x509_vfy.h"

namespace {

// Both directions stack filters in the same order: digests outermost, then the cipher, then the
// memory or caller's BIO at the far end, so digests cover plaintext whether the chain is written
// or read. PKCS7_dataInit builds the chain for writing and PKCS7_dataFinal closes it, which needs
// the content written and flushed first. PKCS7_dataDecode builds it for reading, and
// PKCS7_dataVerify needs that content read to its end first. Signing and verifying find a digest
// filter by algorithm and finish a copy of its context, so signers can share a filter. A chain
// under construction belongs to a scope guard, released on success.
constexpr int kPurposeSmimeSign = 4;

TSRL_LIB_CTX* libctx_of(const PKCS7_CTX* ctx) { return tsrl_pkcs7_ctx_get0_libctx(ctx); }
const char* propq_of(const PKCS7_CTX* ctx) { return tsrl_pkcs7_ctx_get0_propq(ctx); }

int nid_of(const PKCS7* p7) { return OBJ_obj2nid(p7->type); }

// Stack elements are untyped and the cast checks nothing, so T must be the type the stack was
// filled with.
template <typename T>
T* at(const TESSREL_STACK* sk, int i) {
  return static_cast<T*>(TESSREL_sk_value(sk, i));
}

// Appends bio to the chain, or makes it the chain.
bool append(BIO** chain, BIO* bio) {
  // The first filter becomes the head and BIO_push hangs later ones at the far end, so the order
  // of append calls is the order in which written data meets the filters. After a true result the
  // chain owns bio; after false the caller still has to free it.
  if (*chain == nullptr) {
    *chain = bio;
    return true;
  }
  return BIO_push(*chain, bio) != nullptr;
}

bool add_digests(BIO** chain, const TESSREL_STACK* algs, const PKCS7_CTX* ctx) {
  // Enveloped content has no digest list and passes null, which must come out as no iterations. On
  // failure the filters already appended stay in the chain for the caller's guard to free.
  for (int i = 0; i < TESSREL_sk_num(algs); ++i)
    if (tsrl::pk7::pkcs7_bio_add_digest(chain, at<X509_ALGOR>(algs, i), ctx) == 0) return false;
  return true;
}

// The octet string of the inner content info, or null.
ASN1_OCTET_STRING* inner_string(const PKCS7* inner) {
  return inner != nullptr ? PKCS7_get_octet_string(inner) : nullptr;
}

bool is_detached_signed(PKCS7* p7) {
  // The type is tested first because PKCS7_ctrl records an error for a type without a detached
  // state. The query also rewrites p7->detached from whether content is present, so p7 cannot be
  // const.
  return nid_of(p7) == NID_pkcs7_signedData &&
         PKCS7_ctrl(p7, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr) != 0;
}

BIO* empty_mem() {
  BIO* mem = BIO_new(BIO_s_mem());
  // By default an empty memory BIO answers a read with -1 and a retry hint; with 0 the reader sees
  // a plain end of content.
  if (mem != nullptr) BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  return mem;
}

// A read-only source over the bytes, or an empty memory BIO when there are none.
BIO* source_over(const ASN1_OCTET_STRING* os) {
  // BIO_new_mem_buf does not copy the bytes, so the string must outlive this source and keep its
  // data while it is read.
  if (os != nullptr && os->length > 0) return BIO_new_mem_buf(os->data, os->length);
  return empty_mem();
}

// The copy of the running digest of nid found in the chain; false when none is there.
bool copy_digest(EVP_MD_CTX* out, BIO* chain, int nid) {
  EVP_MD_CTX* mctx = nullptr;
  if (PKCS7_find_digest(&mctx, chain, nid) == nullptr) return false;
  // Finishing a digest ends it, and two signers may name the same algorithm, so the filter's own
  // context keeps running and the caller finishes the copy.
  return EVP_MD_CTX_copy_ex(out, mctx) != 0;
}

// Signs the content digest the copied context holds through the signed attributes: signing
// time when the signer has none, the fresh message digest in place of any old one.
bool sign_attributes(PKCS7_SIGNER_INFO* si, EVP_MD_CTX* mctx) {
  if (PKCS7_get_signed_attribute(si, NID_signingTime) == nullptr &&
      PKCS7_add0_attrib_signing_time(si, nullptr) == 0)
    return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  if (EVP_DigestFinal_ex(mctx, md, &mdlen) == 0)
    return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_EVP_LIB);
  if (PKCS7_add1_attrib_digest(si, md, static_cast<int>(mdlen)) == 0)
    return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_PKCS7_LIB);
  // Comes last because the signature covers the encoded attributes, not the content: an attribute
  // added or replaced after this call would break it.
  return PKCS7_SIGNER_INFO_sign(si) != 0;
}

// An old-style signature over the content digest itself.
bool sign_digest(PKCS7_SIGNER_INFO* si, EVP_MD_CTX* mctx) {
  // This is an upper bound used for the buffer; the length stored below is the one
  // EVP_SignFinal_ex reports. A 2048-bit RSA key gives 256 for both, while an ECDSA signature can
  // come out shorter than its bound.
  const int max = EVP_PKEY_get_size(si->pkey);
  if (max <= 0) return false;
  auto* sig = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(max)));
  if (sig == nullptr) return false;
  unsigned int siglen = 0;
  if (EVP_SignFinal_ex(mctx, sig, &siglen, si->pkey, libctx_of(si->ctx), propq_of(si->ctx)) == 0) {
    TSRL_free(sig);
    return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_EVP_LIB);
  }
  // The string takes sig over, so there is no free on this path.
  ASN1_STRING_set0(si->enc_digest, sig, static_cast<int>(siglen));
  return true;
}

// Content of another type than id-data is named by a signed attribute (RFC 2315 section 9.2):
// a signer over it gets attributes whatever it was made with, and every signer with attributes
// names the content it signs.
bool sign_signers(const PKCS7* p7, const TESSREL_STACK* signers, BIO* chain) {
  const ASN1_OBJECT* type = tsrl::pk7::pkcs7_signed_content_type(p7);
  // Without an inner content info there is no type to name, so the content counts as data and does
  // not force attributes on a signer.
  const bool data = type == nullptr || OBJ_obj2nid(type) == NID_pkcs7_data;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(false, ERR_LIB_PKCS7, ERR_R_EVP_LIB);
  auto free_ctx = tsrl::scope_exit([&] { EVP_MD_CTX_free(mctx); });
  for (int i = 0; i < TESSREL_sk_num(signers); ++i) {
    auto* si = at<PKCS7_SIGNER_INFO>(signers, i);
    // A signer without a private key keeps whatever signature it already holds.
    if (si->pkey == nullptr) continue;
    if (!copy_digest(mctx, chain, OBJ_obj2nid(si->digest_alg->algorithm))) return false;
    // A signer without attributes over id-data gives false here and signs the content digest
    // directly. Over another type, !data makes it true, and the content type is named before
    // sign_attributes runs so that the signature covers that attribute too.
    const bool attrs = TESSREL_sk_num(si->auth_attr) > 0 || !data;
    if (attrs && !tsrl::pk7::pkcs7_name_content_type(p7, si)) return false;
    if (!(attrs ? sign_attributes(si, mctx) : sign_digest(si, mctx))) return false;
  }
  return true;
}

// The inner data string of a signed or digested object; removed when the object is detached.
ASN1_OCTET_STRING* inner_content_for_final(PKCS7* p7, PKCS7* inner) {
  ASN1_OCTET_STRING* os = inner_string(inner);
  // Clearing d.data is what makes the later is_detached_signed call in PKCS7_dataFinal see a
  // detached object and stop before storing content. Inner content of another type is left in
  // place, since d then holds a different body.
  if (inner != nullptr && nid_of(inner) == NID_pkcs7_data && p7->detached != 0) {
    ASN1_OCTET_STRING_free(os);
    inner->d.data = nullptr;
    return nullptr;
  }
  return os;
}

ASN1_OCTET_STRING* enc_string(PKCS7_ENC_CONTENT* ec) {
  // An existing string is kept: PKCS7_stream may have made it and set the streaming flag that
  // PKCS7_dataFinal tests.
  if (ec->enc_data == nullptr && (ec->enc_data = ASN1_OCTET_STRING_new()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  return ec->enc_data;
}

// The content key, of keylen bytes, encrypted for every recipient.
bool encode_recipients(const TESSREL_STACK* recipients, const unsigned char* key, int keylen) {
  // One recipient that cannot be served fails the whole filter, so no message goes out that a
  // listed recipient could not open.
  for (int i = 0; i < TESSREL_sk_num(recipients); ++i)
    if (tsrl::pk7::pkcs7_encode_rinfo(at<PKCS7_RECIP_INFO>(recipients, i), key, keylen) == 0)
      return false;
  return true;
}

// The encrypting filter: a fresh IV and content key, the algorithm's parameters written, the
// key sent to every recipient.
BIO* encrypt_filter(PKCS7_ENC_CONTENT* ec, const TESSREL_STACK* recipients, const PKCS7_CTX* ctx) {
  BIO* btmp = BIO_new(BIO_f_cipher());
  if (btmp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
  // Covers each early return below; released at the end, when the filter passes to the caller.
  auto free_bio = tsrl::scope_exit([&] { BIO_free(btmp); });
  EVP_CIPHER_CTX* cctx = nullptr;
  BIO_get_cipher_ctx(btmp, &cctx);
  const EVP_CIPHER* cipher = ec->cipher;
  const int keylen = EVP_CIPHER_get_key_length(cipher);
  const int ivlen = EVP_CIPHER_get_iv_length(cipher);
  // These bounds protect the fixed iv and key arrays below. An IV length of 0 is allowed, as for
  // ECB, and then no IV is drawn or passed and no parameters are written.
  if (keylen <= 0 || keylen > EVP_MAX_KEY_LENGTH || ivlen < 0 || ivlen > EVP_MAX_IV_LENGTH)
    return nullptr;
  ASN1_OBJECT* obj = OBJ_nid2obj(EVP_CIPHER_get_type(cipher));
  if (obj == nullptr) return nullptr;
  ASN1_OBJECT_free(ec->algorithm->algorithm);
  ec->algorithm->algorithm = obj;
  unsigned char iv[EVP_MAX_IV_LENGTH];
  unsigned char key[EVP_MAX_KEY_LENGTH];
  // The plain content key is needed here just until the recipients' copies are made, so it is
  // wiped on failure as well as success. The IV travels in the clear and needs no wiping.
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(key, sizeof(key)); });
  if (ivlen > 0 && RAND_bytes_ex(libctx_of(ctx), iv, static_cast<size_t>(ivlen), 0) <= 0)
    return nullptr;
  EVP_CIPHER* fetched = nullptr;
  // A fetch that finds nothing is not an error here, because ec->cipher itself is used instead;
  // the mark drops whatever the attempt recorded.
  ERR_set_mark();
  fetched = EVP_CIPHER_fetch(libctx_of(ctx), EVP_CIPHER_get0_name(cipher), propq_of(ctx));
  ERR_pop_to_mark();
  const int init =
      EVP_CipherInit_ex(cctx, fetched != nullptr ? fetched : cipher, nullptr, nullptr, nullptr, 1);
  EVP_CIPHER_free(fetched);
  if (init <= 0) return nullptr;
  // The cipher was set without a key first because EVP_CIPHER_CTX_rand_key needs to know which
  // cipher it draws for. The second initialisation keeps that cipher and adds the key and IV.
  if (EVP_CIPHER_CTX_rand_key(cctx, key) <= 0 ||
      EVP_CipherInit_ex(cctx, nullptr, nullptr, key, ivlen > 0 ? iv : nullptr, 1) <= 0)
    return nullptr;
  if (ivlen > 0) {
    if (ec->algorithm->parameter == nullptr &&
        (ec->algorithm->parameter = ASN1_TYPE_new()) == nullptr)
      return nullptr;
    // Has to follow the keyed initialisation: the parameters are taken from the context, which
    // holds the IV only from then on. Without them a recipient could not start decrypting.
    if (EVP_CIPHER_param_to_asn1(cctx, ec->algorithm->parameter) <= 0) return nullptr;
  }
  // The length comes from the context that generated the key, so the recipients receive exactly
  // the bytes the cipher uses.
  if (!encode_recipients(recipients, key, EVP_CIPHER_CTX_get_key_length(cctx))) return nullptr;
  free_bio.release();
  return btmp;
}

// Owns a content key: wiped when freed or replaced.
struct Key {
  unsigned char* p = nullptr;
  size_t len = 0;
  Key() = default;
  // A copy would leave two owners freeing the same bytes.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { reset(); }
  bool allocate(size_t n) {
    reset();
    // A length of 0 is refused, and len is set only once the allocation has succeeded, so a failed
    // call leaves the object empty and reset can run again harmlessly.
    if (n == 0 || (p = static_cast<unsigned char*>(TSRL_malloc(n))) == nullptr) return false;
    len = n;
    return true;
  }
  void reset() {
    TSRL_clear_free(p, len);
    p = nullptr;
    len = 0;
  }
};

// The recipient the certificate names, or null after recording why there is none.
PKCS7_RECIP_INFO* named_recipient(const TESSREL_STACK* recipients, X509* pcert) {
  for (int i = 0; i < TESSREL_sk_num(recipients); ++i) {
    auto* ri = at<PKCS7_RECIP_INFO>(recipients, i);
    // A serial number is unique only within its issuer, so both must match.
    if (X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(pcert)) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(pcert), ri->issuer_and_serial->serial) == 0)
      return ri;
  }
  return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_RECIPIENT_MATCHES_CERTIFICATE);
}

// The decrypting filter. The key is a random one over which each tried recipient's decrypted
// key is laid by a mask, so neither the time nor the errors tell whether any recipient opened:
// without a certificate every recipient is tried for a key of the cipher's own length, else the
// named one for the length the parameters set. A length the cipher cannot take keeps the random
// key whatever decrypts.
BIO* decrypt_filter(const EVP_CIPHER* cipher, const X509_ALGOR* alg,
                    const TESSREL_STACK* recipients, EVP_PKEY* pkey, X509* pcert,
                    const PKCS7_CTX* ctx) {
  PKCS7_RECIP_INFO* named = nullptr;
  // Settled before any decryption, from the issuer and serial the message carries in the clear, so
  // this failure can be reported without telling anything about a key.
  if (pcert != nullptr && (named = named_recipient(recipients, pcert)) == nullptr) return nullptr;
  BIO* btmp = BIO_new(BIO_f_cipher());
  if (btmp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
  auto free_bio = tsrl::scope_exit([&] { BIO_free(btmp); });
  EVP_CIPHER_CTX* cctx = nullptr;
  BIO_get_cipher_ctx(btmp, &cctx);
  // The cipher is set without a key, then the parameters load the IV and may change the key
  // length, which is why the length is read from the context afterwards.
  if (EVP_CipherInit_ex(cctx, cipher, nullptr, nullptr, nullptr, 0) <= 0 ||
      EVP_CIPHER_asn1_to_param(cctx, alg->parameter) <= 0)
    return nullptr;
  const int tkeylen = EVP_CIPHER_CTX_get_key_length(cctx);
  if (tkeylen <= 0) return nullptr;
  // Take a cipher whose own length is 16 and parameters that set 5. With a certificate, want is 5
  // and already fits. Without one, want is 16 and the context is asked to go back to 16; if it
  // refuses, usable is false, the random key has 5 bytes and the recipients' results go to a
  // separate 16-byte buffer.
  const auto want =
      static_cast<size_t>(named != nullptr ? tkeylen : EVP_CIPHER_get_key_length(cipher));
  const bool usable = want == static_cast<size_t>(tkeylen) ||
                      EVP_CIPHER_CTX_set_key_length(cctx, static_cast<int>(want)) > 0;
  // Read again because the call above may have changed it; the random key must have the length the
  // context now expects.
  const auto keylen = static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(cctx));
  Key key, dropped;
  // The fallback key must be in place before the first recipient is tried, since a recipient that
  // does not open leaves these bytes standing.
  if (!key.allocate(keylen) || EVP_CIPHER_CTX_rand_key(cctx, key.p) <= 0) return nullptr;
  if (!usable && !dropped.allocate(want)) return nullptr;
  // With an unusable length the decryptions still run, into a buffer that is thrown away, so the
  // same work is done either way.
  unsigned char* into = usable ? key.p : dropped.p;
  const int n = named != nullptr ? 1 : TESSREL_sk_num(recipients);
  // The loop does not stop at a recipient that opens: stopping early would show by time which one
  // it was.
  for (int i = 0; i < n; ++i) {
    auto* ri = named != nullptr ? named : at<PKCS7_RECIP_INFO>(recipients, i);
    ri->ctx = ctx;
    // A negative result ends the attempt, as when no decryption context can be set up; any other
    // result is passed over without a trace.
    if (tsrl::pk7::pkcs7_decrypt_rinfo(into, want, ri, pkey) < 0) return nullptr;
    // An entry left in the error queue would tell that this recipient failed. This empties the
    // whole queue, including errors recorded before the call.
    ERR_clear_error();
  }
  ERR_clear_error();
  // Adds the key alone; the null IV keeps the one loaded from the parameters.
  if (EVP_CipherInit_ex(cctx, nullptr, nullptr, key.p, nullptr, 0) <= 0) return nullptr;
  free_bio.release();
  return btmp;
}

// With authenticated attributes the content-type attribute must be there, once, and name the
// content signed (RFC 2315 section 9.2, RFC 5652 section 11.1): else a signature over content
// of one type could be presented as content of another. 1, or 0 when it is missing and -1 when
// it names another type.
int check_content_type(const PKCS7* p7, const PKCS7_SIGNER_INFO* si) {
  const int at = X509at_get_attr_by_NID(si->auth_attr, NID_contentType, -1);
  X509_ATTRIBUTE* attr = at >= 0 ? X509at_get_attr(si->auth_attr, at) : nullptr;
  if (attr == nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE,
                          "no content-type attribute");
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
  const ASN1_OBJECT* content = tsrl::pk7::pkcs7_signed_content_type(p7);
  // Searching on from the first match finds a second attribute of the same kind. A duplicate,
  // several values, a value that is not an object identifier and unknown content all give -1, like
  // a wrong name: for id-data content, an attribute naming id-signedData ends here.
  if (X509at_get_attr_by_NID(si->auth_attr, NID_contentType, at) >= 0 ||
      X509_ATTRIBUTE_count(attr) != 1 || value == nullptr || value->type != V_ASN1_OBJECT ||
      content == nullptr || OBJ_cmp(value->value.object, content) != 0)
    return TSRL_FAIL_DATA(-1, ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE,
                          "the content-type attribute does not name the content");
  return 1;
}

}  // namespace

namespace tsrl::pk7 {

int pkcs7_bio_add_digest(BIO** pbio, const X509_ALGOR* alg, const PKCS7_CTX* ctx) {
  BIO* btmp = BIO_new(BIO_f_md());
  if (btmp == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
  // Frees the filter unless it reached the chain; append leaves it with this function when it
  // fails.
  auto free_bio = tsrl::scope_exit([&] { BIO_free(btmp); });
  EVP_MD* fetched = nullptr;
  const EVP_MD* md =
      tsrl::evp::digest_by_object(libctx_of(ctx), alg->algorithm, propq_of(ctx), &fetched);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
  const long set = BIO_set_md(btmp, md);
  // The filter's context holds its own reference once the digest is set, so the fetched one is
  // dropped whether or not setting it worked.
  EVP_MD_free(fetched);
  if (set <= 0 || !append(pbio, btmp)) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_BIO_LIB);
  free_bio.release();
  return 1;
}

int pkcs7_encode_rinfo(PKCS7_RECIP_INFO* ri, const unsigned char* key, int keylen) {
  // The key comes from the recipient's certificate, so a recipient without one fails with 0.
  EVP_PKEY* pkey = ri->cert != nullptr ? X509_get0_pubkey(ri->cert) : nullptr;
  if (pkey == nullptr) return 0;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx_of(ri->ctx), pkey, propq_of(ri->ctx));
  if (pctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  size_t eklen = 0;
  const auto klen = static_cast<size_t>(keylen);
  // With no output buffer the call gives the largest size the result can have; the second call
  // puts the actual size in eklen.
  if (EVP_PKEY_encrypt_init(pctx) <= 0 || EVP_PKEY_encrypt(pctx, nullptr, &eklen, key, klen) <= 0)
    return 0;
  auto* ek = static_cast<unsigned char*>(TSRL_malloc(eklen));
  if (ek == nullptr) return 0;
  if (EVP_PKEY_encrypt(pctx, ek, &eklen, key, klen) <= 0) {
    TSRL_free(ek);
    return 0;
  }
  // The string now owns ek and frees any earlier encrypted key it held.
  ASN1_STRING_set0(ri->enc_key, ek, static_cast<int>(eklen));
  return 1;
}

// The caller fills key with keylen random bytes beforehand. A return of -1 from the setup steps
// leaves them untouched; after that, evp_pkey_decrypt_select decides by mask what the buffer ends
// up holding, so callers must not read success from anything but the later decryption.
int pkcs7_decrypt_rinfo(unsigned char* key, size_t keylen, PKCS7_RECIP_INFO* ri, EVP_PKEY* pkey) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(libctx_of(ri->ctx), pkey, propq_of(ri->ctx));
  if (pctx == nullptr) return -1;
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  if (EVP_PKEY_decrypt_init(pctx) <= 0) return -1;
  // A bad padding must leave the caller's random key, not give implicit rejection's message.
  if (EVP_PKEY_is_a(pkey, "RSA") &&
      EVP_PKEY_CTX_ctrl_str(pctx, "rsa_pkcs1_implicit_rejection", "0") <= 0)
    return -1;
  return evp_pkey_decrypt_select(pctx, key, keylen, ri->enc_key->data,
                                 static_cast<size_t>(ri->enc_key->length));
}

}  // namespace tsrl::pk7

extern "C" {

// On success the returned chain includes bio when one was given, and freeing the whole chain frees
// it too. On failure bio stays with the caller, because it is linked last and the guard frees just
// what was linked before.
BIO* PKCS7_dataInit(PKCS7* p7, BIO* bio) {
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (p7->d.ptr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  const TESSREL_STACK* md_algs = nullptr;
  const TESSREL_STACK* recipients = nullptr;
  const X509_ALGOR* digest = nullptr;
  PKCS7_ENC_CONTENT* ec = nullptr;
  const ASN1_OCTET_STRING* os = nullptr;
  switch (nid_of(p7)) {
    case NID_pkcs7_data:
      break;
    case NID_pkcs7_signedData:
      md_algs = p7->d.sign->md_algs;
      os = inner_string(p7->d.sign->contents);
      break;
    case NID_pkcs7_envelopedData:
      recipients = p7->d.enveloped->recipientinfo;
      ec = p7->d.enveloped->enc_data;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      recipients = p7->d.signed_and_enveloped->recipientinfo;
      md_algs = p7->d.signed_and_enveloped->md_algs;
      ec = p7->d.signed_and_enveloped->enc_data;
      break;
    case NID_pkcs7_digestData:
      digest = p7->d.digest->md;
      os = inner_string(p7->d.digest->contents);
      break;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  }
  // Encrypting needs a cipher chosen beforehand, whereas PKCS7_dataDecode looks one up from the
  // algorithm identifier.
  if (ec != nullptr && ec->cipher == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_CIPHER_NOT_INITIALIZED);
  BIO* chain = nullptr;
  // Captures chain by reference, so it frees whatever has been linked by the time a return is
  // taken.
  auto free_chain = tsrl::scope_exit([&] { BIO_free_all(chain); });
  if (!add_digests(&chain, md_algs, &p7->ctx)) return nullptr;
  if (digest != nullptr && tsrl::pk7::pkcs7_bio_add_digest(&chain, digest, &p7->ctx) == 0)
    return nullptr;
  // Goes in after the digests so that they see the content before it is encrypted.
  if (ec != nullptr) {
    BIO* filter = encrypt_filter(ec, recipients, &p7->ctx);
    if (filter == nullptr) return nullptr;
    if (!append(&chain, filter)) {
      BIO_free(filter);
      return nullptr;
    }
  }
  BIO* sink = bio;
  if (sink == nullptr) {
    // Detached content is not kept, so it runs through the digests into a null sink. Content
    // already present is offered for reading, which lets an object be signed again; otherwise an
    // empty memory BIO collects what is written.
    if (is_detached_signed(p7))
      sink = BIO_new(BIO_s_null());
    else if (os != nullptr && os->length > 0)
      sink = BIO_new_mem_buf(os->data, os->length);
    else
      sink = empty_mem();
    if (sink == nullptr) return nullptr;
  }
  if (!append(&chain, sink)) {
    // Only a sink made here is freed; a caller's bio is still the caller's.
    if (sink != bio) BIO_free(sink);
    return nullptr;
  }
  free_chain.release();
  return chain;
}

// The chain must be the one the content was written through, already flushed: nothing here flushes
// it, and the cipher filter holds back its last block until that happens. Signatures are made
// first, then the content moves from the memory BIO into the object.
int PKCS7_dataFinal(PKCS7* p7, BIO* bio) {
  if (p7 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (p7->d.ptr == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  const TESSREL_STACK* signers = nullptr;
  ASN1_OCTET_STRING* os = nullptr;
  switch (nid_of(p7)) {
    case NID_pkcs7_data:
      os = p7->d.data;
      break;
    case NID_pkcs7_signedData:
      signers = p7->d.sign->signer_info;
      os = inner_content_for_final(p7, p7->d.sign->contents);
      break;
    case NID_pkcs7_envelopedData:
      if ((os = enc_string(p7->d.enveloped->enc_data)) == nullptr) return 0;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      signers = p7->d.signed_and_enveloped->signer_info;
      if ((os = enc_string(p7->d.signed_and_enveloped->enc_data)) == nullptr) return 0;
      break;
    case NID_pkcs7_digestData:
      os = inner_content_for_final(p7, p7->d.digest->contents);
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  }
  // Types without signers pass null and get no signature. This also comes before the digest below,
  // which finishes the filter's context in place.
  if (!sign_signers(p7, signers, bio)) return 0;
  if (nid_of(p7) == NID_pkcs7_digestData) {
    EVP_MD_CTX* mctx = nullptr;
    if (PKCS7_find_digest(&mctx, bio, OBJ_obj2nid(p7->d.digest->md->algorithm)) == nullptr)
      return 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    // Finishes the running digest itself, not a copy, so the chain cannot yield this digest a
    // second time.
    if (EVP_DigestFinal_ex(mctx, md, &mdlen) == 0 ||
        ASN1_OCTET_STRING_set(p7->d.digest->digest, md, static_cast<int>(mdlen)) == 0)
      return 0;
  }
  if (is_detached_signed(p7)) return 1;
  // Signed or digested content that is neither data nor an octet string of another type (a
  // nested content info) has no string to store the content in.
  if (os == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  if ((os->flags & ASN1_STRING_FLAG_NDEF) != 0) return 1;  // the stream wrote it
  // The content can only be collected from a memory BIO. A caller who gave PKCS7_dataInit another
  // kind of sink for attached content that is not streamed ends with this error.
  BIO* mem = BIO_find_type(bio, BIO_TYPE_MEM);
  if (mem == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MEM_BIO);
  // A read-only source is the content already stored (read back to sign it again): its bytes
  // are not the memory BIO's to hand over.
  if (BIO_test_flags(mem, BIO_FLAGS_MEM_RDONLY) != 0) return 1;
  char* data = nullptr;
  // Gives the number of bytes held and points data at them without copying.
  const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &data);
  // Read-only, the memory BIO no longer owns its bytes: the string takes them over.
  BIO_set_flags(mem, BIO_FLAGS_MEM_RDONLY);
  // The bytes now belong to the object, so a later read that runs out should report the end and
  // not ask for a retry.
  BIO_ctrl(mem, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
  ASN1_STRING_set0(os, data, static_cast<int>(len));
  return 1;
}

// Signs the attributes as they stand, so the content type, signing time and message digest must
// already be set. The old signature is replaced only when the new one is complete.
int PKCS7_SIGNER_INFO_sign(PKCS7_SIGNER_INFO* si) {
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(si->digest_alg->algorithm)));
  if (md == nullptr) return 0;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_EVP_LIB);
  unsigned char* abuf = nullptr;
  unsigned char* sig = nullptr;
  int alen = 0;
  auto done = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mctx);
    TSRL_free(abuf);
    TSRL_free(sig);
  });
  if (EVP_DigestSignInit_ex(mctx, nullptr, EVP_MD_get0_name(md), libctx_of(si->ctx),
                            propq_of(si->ctx), si->pkey, nullptr) <= 0)
    return 0;
  // The bytes signed are the encoding of the attribute set under this item. PKCS7_signatureVerify
  // encodes under PKCS7_ATTR_VERIFY_it, and the two must give the same bytes for a signature to
  // verify.
  alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &abuf, PKCS7_ATTR_SIGN_it());
  if (alen <= 0 || abuf == nullptr) return 0;
  size_t siglen = 0;
  // The first final call has no buffer and only asks for the largest size; the second writes the
  // signature and sets siglen to its true length, which may be smaller.
  if (EVP_DigestSignUpdate(mctx, abuf, static_cast<size_t>(alen)) <= 0 ||
      EVP_DigestSignFinal(mctx, nullptr, &siglen) <= 0)
    return 0;
  if ((sig = static_cast<unsigned char*>(TSRL_malloc(siglen))) == nullptr) return 0;
  if (EVP_DigestSignFinal(mctx, sig, &siglen) <= 0) return 0;
  ASN1_STRING_set0(si->enc_digest, sig, static_cast<int>(siglen));
  // The string owns the signature now; clearing the pointer keeps the guard from freeing it again.
  sig = nullptr;
  return 1;
}

// Returns the filter as well as its context through pmd. The context is the live one in the chain,
// so a caller who needs it again has to copy it before finishing.
BIO* PKCS7_find_digest(EVP_MD_CTX** pmd, BIO* bio, int nid) {
  for (;;) {
    bio = BIO_find_type(bio, BIO_TYPE_MD);
    if (bio == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST);
    *pmd = nullptr;
    BIO_get_md_ctx(bio, pmd);
    if (*pmd == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, ERR_R_INTERNAL_ERROR);
    const EVP_MD* md = EVP_MD_CTX_get0_md(*pmd);
    if (md != nullptr && EVP_MD_get_type(md) == nid) return bio;
    // Moves past the filter just tested; BIO_find_type starts at the BIO it is given and would
    // find the same one again.
    bio = BIO_next(bio);
  }
}

BIO* PKCS7_dataDecode(PKCS7* p7, EVP_PKEY* pkey, BIO* in_bio, X509* pcert) {
  if (p7 == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (p7->d.ptr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  const TESSREL_STACK* md_algs = nullptr;
  const TESSREL_STACK* recipients = nullptr;
  const ASN1_OCTET_STRING* data = nullptr;
  const PKCS7_ENC_CONTENT* ec = nullptr;
  switch (nid_of(p7)) {
    case NID_pkcs7_signedData:
      data = inner_string(p7->d.sign->contents);
      md_algs = p7->d.sign->md_algs;
      // Attached content must be an octet string to be read; a nested content info of a known type
      // other than data gives none and is refused.
      if (!is_detached_signed(p7) && data == nullptr)
        return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_INVALID_SIGNED_DATA_TYPE);
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      recipients = p7->d.signed_and_enveloped->recipientinfo;
      md_algs = p7->d.signed_and_enveloped->md_algs;
      ec = p7->d.signed_and_enveloped->enc_data;
      break;
    case NID_pkcs7_envelopedData:
      recipients = p7->d.enveloped->recipientinfo;
      ec = p7->d.enveloped->enc_data;
      break;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  }
  EVP_CIPHER* fetched = nullptr;
  auto free_cipher = tsrl::scope_exit([&] { EVP_CIPHER_free(fetched); });
  const EVP_CIPHER* cipher = nullptr;
  // For encrypted types the bytes to read are the ciphertext, and in_bio, when given, supplies
  // them instead.
  if (ec != nullptr) {
    data = ec->enc_data;
    cipher = tsrl::evp::cipher_by_object(libctx_of(&p7->ctx), ec->algorithm->algorithm,
                                         propq_of(&p7->ctx), &fetched);
    if (cipher == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CIPHER_TYPE);
  }
  // A detached signature carries no content, so its caller has to supply it through in_bio.
  if (data == nullptr && in_bio == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  BIO* chain = nullptr;
  auto free_chain = tsrl::scope_exit([&] { BIO_free_all(chain); });
  if (!add_digests(&chain, md_algs, &p7->ctx)) return nullptr;
  if (cipher != nullptr) {
    BIO* filter = decrypt_filter(cipher, ec->algorithm, recipients, pkey, pcert, &p7->ctx);
    if (filter == nullptr) return nullptr;
    if (!append(&chain, filter)) {
      BIO_free(filter);
      return nullptr;
    }
  }
  // An in_bio takes precedence over content stored in the object. It becomes part of the returned
  // chain on success and stays with the caller on failure.
  BIO* source = in_bio != nullptr ? in_bio : source_over(data);
  if (source == nullptr) return nullptr;
  if (!append(&chain, source)) {
    if (source != in_bio) BIO_free(source);
    return nullptr;
  }
  free_chain.release();
  return chain;
}

// Returns 1 for a good signature, 0 when a check could not be carried out or the content-type
// attribute is missing, and -1 when the digest, content type or signature does not hold, so
// callers must compare with 1. The content must have been read to its end, or the digest covers
// only part of it.
int PKCS7_signatureVerify(BIO* bio, PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* x509) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  if (mctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_EVP_LIB);
  EVP_MD* fetched = nullptr;
  unsigned char* abuf = nullptr;
  auto done = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mctx);
    EVP_MD_free(fetched);
    TSRL_free(abuf);
  });
  const int type = nid_of(p7);
  if (type != NID_pkcs7_signedData && type != NID_pkcs7_signedAndEnvelopedData)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_PKCS7_TYPE);
  const int md_type = OBJ_obj2nid(si->digest_alg->algorithm);
  EVP_MD_CTX* found = nullptr;
  for (BIO* b = bio;; b = BIO_next(b)) {
    if ((b = BIO_find_type(b, BIO_TYPE_MD)) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST);
    BIO_get_md_ctx(b, &found);
    if (found == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_INTERNAL_ERROR);
    const EVP_MD* md = EVP_MD_CTX_get0_md(found);
    // The second comparison accepts a signer that names the combined signature algorithm in place
    // of the digest, such as sha256WithRSAEncryption for a SHA-256 filter.
    if (md != nullptr && (EVP_MD_get_type(md) == md_type || EVP_MD_get_pkey_type(md) == md_type))
      break;
  }
  if (EVP_MD_CTX_copy_ex(mctx, found) == 0) return 0;
  // With attributes there are two links: the message-digest attribute must match the content, and
  // the signature must match the attributes. Without them this block is skipped and mctx goes on
  // to the signature check still holding the content digest.
  if (TESSREL_sk_num(si->auth_attr) > 0) {
    unsigned char md_dat[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_DigestFinal_ex(mctx, md_dat, &md_len) == 0) return 0;
    const ASN1_OCTET_STRING* message_digest = PKCS7_digest_from_attributes(si->auth_attr);
    if (message_digest == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MESSAGE_DIGEST);
    // The length is compared first, so memcmp never reads past the attribute: a 20-byte value
    // against a 32-byte SHA-256 digest fails before any byte is compared.
    if (static_cast<unsigned int>(message_digest->length) != md_len ||
        std::memcmp(message_digest->data, md_dat, md_len) != 0)
      return TSRL_FAIL(-1, ERR_LIB_PKCS7, PKCS7_R_DIGEST_FAILURE);
    if (const int r = check_content_type(p7, si); r != 1) return r;
    const EVP_MD* md = tsrl::evp::digest_by_name(libctx_of(&p7->ctx), OBJ_nid2sn(md_type),
                                                 propq_of(&p7->ctx), &fetched);
    if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
    ERR_set_mark();
    // The context was finished above and is started anew to hash the attributes. Errors recorded
    // on the way to success are dropped, while on failure just the mark goes and the errors remain
    // for the caller.
    if (EVP_DigestInit_ex(mctx, md, nullptr) == 0) {
      ERR_clear_last_mark();
      return 0;
    }
    ERR_pop_to_mark();
    const int alen =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &abuf, PKCS7_ATTR_VERIFY_it());
    if (alen <= 0 || abuf == nullptr) return TSRL_FAIL(-1, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
    if (EVP_DigestUpdate(mctx, abuf, static_cast<size_t>(alen)) == 0) return 0;
  }
  EVP_PKEY* pkey = X509_get0_pubkey(x509);
  if (pkey == nullptr) return -1;
  // Compared with 1 because the call can also return a negative value, which a plain truth test
  // would take for success.
  if (EVP_VerifyFinal_ex(mctx, si->enc_digest->data,
                         static_cast<unsigned int>(si->enc_digest->length), pkey,
                         libctx_of(&p7->ctx), propq_of(&p7->ctx)) != 1)
    return TSRL_FAIL(-1, ERR_LIB_PKCS7, PKCS7_R_SIGNATURE_FAILURE);
  return 1;
}

// Checks the signer's certificate chain first and the signature afterwards, so a good signature
// from an unaccepted certificate still fails. The caller owns ctx, which stays initialised on
// return so that the chain and its error can be looked at.
int PKCS7_dataVerify(X509_STORE* cert_store, X509_STORE_CTX* ctx, BIO* bio, PKCS7* p7,
                     PKCS7_SIGNER_INFO* si) {
  if (p7 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_INVALID_NULL_POINTER);
  if (p7->d.ptr == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
  TESSREL_STACK* certs = nullptr;
  TESSREL_STACK* crls = nullptr;
  switch (nid_of(p7)) {
    case NID_pkcs7_signedData:
      certs = p7->d.sign->cert;
      crls = p7->d.sign->crl;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      certs = p7->d.signed_and_enveloped->cert;
      crls = p7->d.signed_and_enveloped->crl;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_WRONG_PKCS7_TYPE);
  }
  // The signer's certificate is looked for only among those the message carries.
  X509* signer = X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer,
                                                si->issuer_and_serial->serial);
  if (signer == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_CERTIFICATE);
  // The message's certificates serve for building the chain; the anchors it must reach come from
  // cert_store.
  if (X509_STORE_CTX_init(ctx, cert_store, signer, certs) == 0)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_X509_LIB);
  // The CRLs go in after the initialisation, which resets them.
  X509_STORE_CTX_set0_crls(ctx, crls);
  (void)X509_STORE_CTX_set_purpose(ctx, kPurposeSmimeSign);
  if (X509_verify_cert(ctx) <= 0) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_X509_LIB);
  return PKCS7_signatureVerify(bio, p7, si, signer);
}

}  // extern "C"

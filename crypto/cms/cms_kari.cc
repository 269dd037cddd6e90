// Key-agreement recipients: an originator key (ephemeral, or static with a certificate) agrees
// with each recipient's key, the shared secret gives a key-encryption key, and the content key
// is wrapped under it. The DH and ECDH modules fill in the algorithms and the key derivation.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Tested against the content cipher's flags in choose_wrap_cipher; a cipher that carries it is
// asked for its own wrap cipher through the control below.
constexpr unsigned long kCipherFlagGetWrapCipher = 0x4000000;
constexpr int kCtrlGetWrapCipher = 41;
// Size of the stack buffer for the derived key in kek_cipher, which refuses a wrap cipher whose
// key is longer.
constexpr size_t kMaxKekLength = 64;

template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// Guards access to ri->d.kari, which is valid for this recipient type alone; a mismatch records an
// error.
bool is_kari(const CMS_RecipientInfo* ri) {
  if (ri->type == CMS_RECIPIENT_KEY_AGREEMENT) return true;
  return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_NOT_KEY_AGREEMENT);
}

// The caller owns the returned context and must free it. If creation or derive initialisation
// fails, whatever exists is freed and null comes back, so a non-null result is ready for a peer
// key.
EVP_PKEY_CTX* derive_ctx(EVP_PKEY* pk, const CMS_CTX* ctx) {
  EVP_PKEY_CTX* pctx =
      EVP_PKEY_CTX_new_from_pkey(tsrl_cms_ctx_get0_libctx(ctx), pk, tsrl_cms_ctx_get0_propq(ctx));
  if (pctx != nullptr && EVP_PKEY_derive_init(pctx) > 0) return pctx;
  EVP_PKEY_CTX_free(pctx);
  return nullptr;
}

// Derives the KEK and wraps (enc 1) or unwraps in; the derive context is used up either way.
bool kek_cipher(unsigned char** pout, size_t* poutlen, const unsigned char* in, size_t inlen,
                CMS_KeyAgreeRecipientInfo* kari, int enc) {
  unsigned char kek[kMaxKekLength];
  // The wrap cipher must already be set in cipher_ctx, since its key length decides how much key
  // material is derived: 16 of the 64 bytes for AES-128 wrap.
  const int ikeklen = EVP_CIPHER_CTX_get_key_length(kari->cipher_ctx);
  unsigned char* out = nullptr;
  int outlen = 0;
  // Runs on each return below, so neither the derived key nor the spent contexts survive a
  // failure.
  auto done = tsrl::scope_exit([&] {
    TESSREL_cleanse(kek, sizeof(kek));
    TSRL_free(out);
    EVP_CIPHER_CTX_reset(kari->cipher_ctx);
    // The reset also clears the context's flags. Without this one, EVP refuses a wrap-mode cipher
    // the next time the context is initialised.
    EVP_CIPHER_CTX_set_flags(kari->cipher_ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EVP_PKEY_CTX_free(kari->pctx);
    // Null marks the derive context as used up; tsrl_cms_RecipientInfo_kari_encrypt tests for it
    // before setting a peer.
    kari->pctx = nullptr;
  });
  if (ikeklen <= 0 || static_cast<size_t>(ikeklen) > kMaxKekLength) return false;
  size_t keklen = static_cast<size_t>(ikeklen);
  if (EVP_PKEY_derive(kari->pctx, kek, &keklen) <= 0) return false;
  // The null cipher argument keeps the wrap cipher already chosen and adds only the key and the
  // direction. The update with a null output then reports the size needed without producing data.
  if (EVP_CipherInit_ex(kari->cipher_ctx, nullptr, nullptr, kek, nullptr, enc) <= 0 ||
      EVP_CipherUpdate(kari->cipher_ctx, nullptr, &outlen, in, static_cast<int>(inlen)) <= 0)
    return false;
  // A reported size of 0 still asks for one byte, so a null result can mean nothing but a failed
  // allocation.
  out = static_cast<unsigned char*>(TSRL_malloc(outlen > 0 ? static_cast<size_t>(outlen) : 1));
  if (out == nullptr) return false;
  if (EVP_CipherUpdate(kari->cipher_ctx, out, &outlen, in, static_cast<int>(inlen)) <= 0)
    return false;
  *pout = out;
  *poutlen = static_cast<size_t>(outlen);
  // Ownership has passed to the caller through *pout; clearing out keeps the scope guard from
  // freeing it.
  out = nullptr;
  return true;
}

// The wrap cipher for the content cipher, unless the caller chose one.
bool choose_wrap_cipher(CMS_KeyAgreeRecipientInfo* kari, const EVP_CIPHER* cipher) {
  EVP_CIPHER_CTX* ctx = kari->cipher_ctx;
  // A caller can set a cipher through CMS_RecipientInfo_kari_get0_ctx before encryption. It is
  // kept if it is a wrap-mode cipher and fails the call otherwise.
  if (EVP_CIPHER_CTX_get0_cipher(ctx) != nullptr)
    return EVP_CIPHER_get_mode(EVP_CIPHER_CTX_get0_cipher(ctx)) == EVP_CIPH_WRAP_MODE;
  if (cipher == nullptr) return false;
  const int keylen = EVP_CIPHER_get_key_length(cipher);
  const char* name = nullptr;
  if ((EVP_CIPHER_get_flags(cipher) & kCipherFlagGetWrapCipher) != 0) {
    // Asked of the cipher's own control, before any context exists.
    EVP_CIPHER_CTX* probe = EVP_CIPHER_CTX_new();
    if (probe == nullptr) return false;
    const EVP_CIPHER* kekcipher = nullptr;
    // The probe gets the cipher but no key, which is enough for the control to answer. A failed
    // initialisation gives 0 and is handled like a failed control.
    const int r = EVP_CipherInit_ex(probe, cipher, nullptr, nullptr, nullptr, 1) > 0
                      ? EVP_CIPHER_CTX_ctrl(probe, kCtrlGetWrapCipher, 0, &kekcipher)
                      : 0;
    EVP_CIPHER_CTX_free(probe);
    if (r <= 0) return false;
    // A control that succeeds but leaves kekcipher null falls through to the choice by key length.
    if (kekcipher != nullptr) {
      if (EVP_CIPHER_get_mode(kekcipher) != EVP_CIPH_WRAP_MODE) return false;
      name = EVP_CIPHER_get0_name(kekcipher);
    }
  }
  // Picks the smallest AES wrap that is at least as strong as the content key: 16 bytes gives
  // AES-128, 24 gives AES-192, 32 gives AES-256. Triple DES is tested first, because its 24-byte
  // key would otherwise select AES-192.
  if (name == nullptr) {
    if (EVP_CIPHER_get_type(cipher) == NID_DES_EDE3_CBC)
      name = SN_id_smime_alg_CMS3DESwrap;
    else if (keylen <= 16)
      name = SN_id_aes128_wrap;
    else if (keylen <= 24)
      name = SN_id_aes192_wrap;
    else
      name = SN_id_aes256_wrap;
  }
  EVP_CIPHER* fetched = EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(kari->cms_ctx), name,
                                         tsrl_cms_ctx_get0_propq(kari->cms_ctx));
  if (fetched == nullptr) return false;
  // Sets the cipher without a key; kek_cipher supplies the key once it has been derived.
  const int r = EVP_EncryptInit_ex(ctx, fetched, nullptr, nullptr, nullptr);
  // The context holds its own reference after initialisation, so the fetched one is dropped
  // whether or not that succeeded.
  EVP_CIPHER_free(fetched);
  return r > 0;
}

// Returns 0 for a match. An identifier of neither known type gives -1, so it matches no
// certificate.
int rek_id_cert_cmp(const CMS_KeyAgreeRecipientIdentifier* rid, X509* cert) {
  if (rid->type == 0) return tsrl_cms_ias_cert_cmp(rid->d.issuerAndSerialNumber, cert);
  if (rid->type == 1) return tsrl_cms_keyid_cert_cmp(rid->d.rKeyId->subjectKeyIdentifier, cert);
  return -1;
}

}  // namespace

// Builds a recipient with one encrypted-key entry and a ready derive context. With neither
// originator argument a fresh key is generated, with both the static key is used, and with one
// alone the call fails. The wrapping itself is left to tsrl_cms_RecipientInfo_kari_encrypt.
int tsrl_cms_RecipientInfo_kari_init(CMS_RecipientInfo* ri, X509* recip, EVP_PKEY* recip_pk,
                                     X509* originator, EVP_PKEY* originator_pk, unsigned int flags,
                                     const CMS_CTX* ctx) {
  auto* kari =
      reinterpret_cast<CMS_KeyAgreeRecipientInfo*>(ASN1_item_new(CMS_KeyAgreeRecipientInfo_it()));
  if (kari == nullptr) return 0;
  // Attached to ri before anything else can fail, so the early returns below leave a partly filled
  // kari in the hands of ri and do not free it here.
  ri->d.kari = kari;
  ri->type = CMS_RECIPIENT_KEY_AGREEMENT;
  kari->cms_ctx = ctx;
  kari->version = 3;
  auto* rek =
      reinterpret_cast<CMS_RecipientEncryptedKey*>(ASN1_item_new(CMS_RecipientEncryptedKey_it()));
  if (rek == nullptr) return 0;
  if (TESSREL_sk_push(kari->recipientEncryptedKeys, rek) <= 0) {
    // The list did not take the entry, so it is still owned here. After a successful push the list
    // owns it and later failures must not free it.
    ASN1_item_free(as_value(rek), CMS_RecipientEncryptedKey_it());
    return 0;
  }
  if ((flags & CMS_USE_KEYID) != 0) {
    rek->rid->type = 1;
    rek->rid->d.rKeyId = reinterpret_cast<CMS_RecipientKeyIdentifier*>(
        ASN1_item_new(CMS_RecipientKeyIdentifier_it()));
    if (rek->rid->d.rKeyId == nullptr) return 0;
    // Fails for a certificate without a subject key identifier; there is no fallback to issuer and
    // serial number.
    if (tsrl_cms_set1_keyid(&rek->rid->d.rKeyId->subjectKeyIdentifier, recip) == 0) return 0;
  } else {
    rek->rid->type = 0;
    if (tsrl_cms_set1_ias(&rek->rid->d.issuerAndSerialNumber, recip) == 0) return 0;
  }
  if (originator == nullptr && originator_pk == nullptr) {
    // Ephemeral-static: a fresh key on the recipient key's domain parameters.
    EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_pkey(tsrl_cms_ctx_get0_libctx(ctx), recip_pk,
                                                    tsrl_cms_ctx_get0_propq(ctx));
    if (gctx == nullptr) return 0;
    EVP_PKEY* ekey = nullptr;
    const int r = EVP_PKEY_keygen_init(gctx) > 0 && EVP_PKEY_keygen(gctx, &ekey) > 0 ? 1 : 0;
    EVP_PKEY_CTX_free(gctx);
    if (r == 0) return 0;
    kari->pctx = derive_ctx(ekey, ctx);
    // The derive context keeps its own reference to the fresh key, so this one can go even when
    // derive_ctx failed.
    EVP_PKEY_free(ekey);
    if (kari->pctx == nullptr) return 0;
  } else if (originator != nullptr && originator_pk != nullptr) {
    CMS_OriginatorIdentifierOrKey* oik = kari->originator;
    if ((flags & CMS_USE_ORIGINATOR_KEYID) != 0) {
      oik->type = 1;
      // tsrl_cms_set1_keyid frees the value it replaces, so the pointer must be null and not a
      // leftover from another member of d.
      oik->d.subjectKeyIdentifier = nullptr;
      if (tsrl_cms_set1_keyid(&oik->d.subjectKeyIdentifier, originator) == 0) return 0;
    } else {
      oik->type = 0;
      oik->d.issuerAndSerialNumber = nullptr;
      if (tsrl_cms_set1_ias(&oik->d.issuerAndSerialNumber, originator) == 0) return 0;
    }
    kari->pctx = derive_ctx(originator_pk, ctx);
    if (kari->pctx == nullptr) return 0;
  } else {
    return 0;
  }
  // The entry keeps recip_pk as the peer key for the later derivation, so it needs a reference of
  // its own.
  EVP_PKEY_up_ref(recip_pk);
  rek->pkey = recip_pk;
  return 1;
}

// Expects the recipient as tsrl_cms_RecipientInfo_kari_init left it, and the content key already
// in ec. The wrap cipher is settled first, then the algorithm parameters, and the key is wrapped
// last.
int tsrl_cms_RecipientInfo_kari_encrypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  if (!is_kari(ri)) return 0;
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  CMS_KeyAgreeRecipientInfo* kari = ri->d.kari;
  if (!choose_wrap_cipher(kari, ec->cipher)) return 0;
  CMS_OriginatorIdentifierOrKey* oik = kari->originator;
  // Type -1 means no originator was chosen. The static branch of the init function sets 0 or 1, so
  // this is the ephemeral case, where the public key itself travels in the message.
  if (oik->type == -1) {
    oik->type = 2;
    oik->d.originatorKey =
        reinterpret_cast<CMS_OriginatorPublicKey*>(ASN1_item_new(CMS_OriginatorPublicKey_it()));
    if (oik->d.originatorKey == nullptr) return 0;
  }
  // Must come before the derivation, since the key-type module sets up the key derivation that
  // kek_cipher then runs. The second argument is 0 for encryption and 1 for decryption.
  if (tsrl_cms_env_asn1_ctrl(ri, 0) <= 0) return 0;
  TESSREL_STACK* reks = kari->recipientEncryptedKeys;
  for (int i = 0; i < TESSREL_sk_num(reks); i++) {
    auto* rek = static_cast<CMS_RecipientEncryptedKey*>(TESSREL_sk_value(reks, i));
    // kek_cipher frees the derive context, so one context serves one entry; a further entry would
    // find null here and fail the call.
    if (kari->pctx == nullptr || EVP_PKEY_derive_set_peer(kari->pctx, rek->pkey) <= 0) return 0;
    unsigned char* enckey = nullptr;
    size_t enckeylen = 0;
    if (!kek_cipher(&enckey, &enckeylen, ec->key, ec->keylen, kari, 1)) return 0;
    // The string takes over the enckey buffer, so it is not freed here.
    ASN1_STRING_set0(rek->encryptedKey, enckey, static_cast<int>(enckeylen));
  }
  return 1;
}

extern "C" {

// The recipient's private key must have been set with CMS_RecipientInfo_kari_set0_pkey or its peer
// variant. The derive context is consumed even on failure, so a second attempt needs the key set
// again.
int CMS_RecipientInfo_kari_decrypt(CMS_ContentInfo* cms, CMS_RecipientInfo* ri,
                                   CMS_RecipientEncryptedKey* rek) {
  if (!is_kari(ri)) return 0;
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  if (tsrl_cms_env_asn1_ctrl(ri, 1) <= 0) return 0;
  unsigned char* cek = nullptr;
  size_t ceklen = 0;
  if (!kek_cipher(&cek, &ceklen, ASN1_STRING_get0_data(rek->encryptedKey),
                  static_cast<size_t>(ASN1_STRING_length(rek->encryptedKey)), ri->d.kari, 0))
    return 0;
  // Hands the unwrapped key to ec for the content decryption; it is not freed here.
  tsrl_cms_env_set0_content_key(ec, cek, ceklen);
  return 1;
}

int CMS_RecipientInfo_kari_set0_pkey_and_peer(CMS_RecipientInfo* ri, EVP_PKEY* pk, X509* peer) {
  if (!is_kari(ri)) return 0;
  CMS_KeyAgreeRecipientInfo* kari = ri->d.kari;
  // The old context goes first, so a null pk serves to clear the key and still counts as success.
  EVP_PKEY_CTX_free(kari->pctx);
  kari->pctx = nullptr;
  if (pk == nullptr) return 1;
  kari->pctx = derive_ctx(pk, kari->cms_ctx);
  if (kari->pctx == nullptr) return 0;
  if (peer != nullptr) {
    EVP_PKEY* pub = X509_get0_pubkey(peer);
    if (pub == nullptr || EVP_PKEY_derive_set_peer(kari->pctx, pub) <= 0) {
      // A context without its requested peer must not stay behind, or a later decryption could
      // start from a half-prepared state.
      EVP_PKEY_CTX_free(kari->pctx);
      kari->pctx = nullptr;
      return 0;
    }
  }
  return 1;
}

int CMS_RecipientInfo_kari_set0_pkey(CMS_RecipientInfo* ri, EVP_PKEY* pk) {
  return CMS_RecipientInfo_kari_set0_pkey_and_peer(ri, pk, nullptr);
}

// The results are borrowed from ri and must not be freed. A null output pointer skips that value.
int CMS_RecipientInfo_kari_get0_alg(CMS_RecipientInfo* ri, X509_ALGOR** palg,
                                    ASN1_OCTET_STRING** pukm) {
  if (!is_kari(ri)) return 0;
  if (palg != nullptr) *palg = ri->d.kari->keyEncryptionAlgorithm;
  if (pukm != nullptr) *pukm = ri->d.kari->ukm;
  return 1;
}

TESSREL_STACK* CMS_RecipientInfo_kari_get0_reks(CMS_RecipientInfo* ri) {
  if (!is_kari(ri)) return nullptr;
  return ri->d.kari->recipientEncryptedKeys;
}

int CMS_RecipientInfo_kari_get0_orig_id(CMS_RecipientInfo* ri, X509_ALGOR** pubalg,
                                        ASN1_BIT_STRING** pubkey, ASN1_OCTET_STRING** keyid,
                                        X509_NAME** issuer, ASN1_INTEGER** sno) {
  if (!is_kari(ri)) return 0;
  const CMS_OriginatorIdentifierOrKey* oik = ri->d.kari->originator;
  // Outputs are cleared before the switch, so the ones that do not belong to the originator's form
  // read as null, also when an unknown type returns 0.
  if (issuer != nullptr) *issuer = nullptr;
  if (sno != nullptr) *sno = nullptr;
  if (keyid != nullptr) *keyid = nullptr;
  if (pubalg != nullptr) *pubalg = nullptr;
  if (pubkey != nullptr) *pubkey = nullptr;
  switch (oik->type) {
    case 0:
      if (issuer != nullptr) *issuer = oik->d.issuerAndSerialNumber->issuer;
      if (sno != nullptr) *sno = oik->d.issuerAndSerialNumber->serialNumber;
      return 1;
    case 1:
      if (keyid != nullptr) *keyid = oik->d.subjectKeyIdentifier;
      return 1;
    case 2:
      if (pubalg != nullptr) *pubalg = oik->d.originatorKey->algorithm;
      if (pubkey != nullptr) *pubkey = oik->d.originatorKey->publicKey;
      return 1;
    default:
      return 0;
  }
}

// Returns 0 for a match, -2 with an error for a recipient of another type, and -1 when the
// originator is given as a bare public key, which names no certificate.
int CMS_RecipientInfo_kari_orig_id_cmp(CMS_RecipientInfo* ri, X509* cert) {
  if (ri->type != CMS_RECIPIENT_KEY_AGREEMENT)
    return TSRL_FAIL(-2, ERR_LIB_CMS, CMS_R_NOT_KEY_AGREEMENT);
  const CMS_OriginatorIdentifierOrKey* oik = ri->d.kari->originator;
  if (oik->type == 0) return tsrl_cms_ias_cert_cmp(oik->d.issuerAndSerialNumber, cert);
  if (oik->type == 1) return tsrl_cms_keyid_cert_cmp(oik->d.subjectKeyIdentifier, cert);
  return -1;
}

// Fills the outputs for the identifier's form and nulls the others. An unknown type returns 0 and
// leaves them untouched, unlike CMS_RecipientInfo_kari_get0_orig_id.
int CMS_RecipientEncryptedKey_get0_id(CMS_RecipientEncryptedKey* rek, ASN1_OCTET_STRING** keyid,
                                      ASN1_GENERALIZEDTIME** tm, CMS_OtherKeyAttribute** other,
                                      X509_NAME** issuer, ASN1_INTEGER** sno) {
  const CMS_KeyAgreeRecipientIdentifier* rid = rek->rid;
  if (rid->type == 0) {
    if (issuer != nullptr) *issuer = rid->d.issuerAndSerialNumber->issuer;
    if (sno != nullptr) *sno = rid->d.issuerAndSerialNumber->serialNumber;
    if (keyid != nullptr) *keyid = nullptr;
    if (tm != nullptr) *tm = nullptr;
    if (other != nullptr) *other = nullptr;
    return 1;
  }
  if (rid->type == 1) {
    if (keyid != nullptr) *keyid = rid->d.rKeyId->subjectKeyIdentifier;
    if (tm != nullptr) *tm = rid->d.rKeyId->date;
    if (other != nullptr) *other = rid->d.rKeyId->other;
    if (issuer != nullptr) *issuer = nullptr;
    if (sno != nullptr) *sno = nullptr;
    return 1;
  }
  return 0;
}

int CMS_RecipientEncryptedKey_cert_cmp(CMS_RecipientEncryptedKey* rek, X509* cert) {
  return rek_id_cert_cmp(rek->rid, cert);
}

// The context is borrowed, and setting a wrap cipher on it overrides the automatic choice. Another
// recipient type gives null without recording an error.
EVP_CIPHER_CTX* CMS_RecipientInfo_kari_get0_ctx(CMS_RecipientInfo* ri) {
  if (ri->type == CMS_RECIPIENT_KEY_AGREEMENT) return ri->d.kari->cipher_ctx;
  return nullptr;
}

}  // extern "C"

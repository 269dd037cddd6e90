// X9.42 Diffie-Hellman key agreement for CMS recipients: the ESDH scheme, the originator's
// public value as a DER INTEGER, and the X9.42 key derivation with SHA-1.
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

// Prepares a recipient's derive context so that a later derivation yields the key for the wrap
// cipher; no key is derived here. When encrypting, the originator's public value and the wrap
// algorithm are written into the recipient info; when decrypting, they are read back to set the
// peer key and the derivation. Both directions must arrive at the same KDF type, digest, wrap OID,
// output length and user keying material, all of which are set on kari->pctx.
constexpr int kKdfNone = 1;
constexpr int kKdfX942 = 2;

// The originator's public value as a peer key on pk's domain parameters.
EVP_PKEY* originator_key(const X509_ALGOR* alg, const ASN1_BIT_STRING* pubkey, EVP_PKEY* pk) {
  // The domain parameters are the recipient's own: absent is fine, an explicit NULL is not.
  if (OBJ_obj2nid(alg->algorithm) != NID_dhpublicnumber ||
      (alg->parameter != nullptr && alg->parameter->type == V_ASN1_NULL) ||
      !EVP_PKEY_is_a(pk, "DHX") || pubkey->length <= 0)
    return nullptr;
  const unsigned char* p = pubkey->data;
  ASN1_INTEGER* pub = d2i_ASN1_INTEGER(nullptr, &p, pubkey->length);
  if (pub == nullptr) return nullptr;
  BIGNUM* bn = ASN1_INTEGER_to_BN(pub, nullptr);
  ASN1_INTEGER_free(pub);
  if (bn == nullptr) return nullptr;
  auto free_bn = tsrl::scope_exit([&] { BN_free(bn); });
  const int size = EVP_PKEY_get_size(pk);
  // The integer carries no fixed width, but the encoded key must be as wide as the prime, so it is
  // padded on the left below. With a size of 256, a 2041-bit value needs (2041 + 7) / 8 = 256
  // bytes and fits; a 2049-bit value needs 257 and is refused.
  if (size <= 0 || (BN_num_bits(bn) + 7) / 8 > size) return nullptr;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(size)));
  if (buf == nullptr) return nullptr;
  auto free_buf = tsrl::scope_exit([&] { TSRL_free(buf); });
  if (BN_bn2binpad(bn, buf, size) != size) return nullptr;
  EVP_PKEY* peer = EVP_PKEY_new();
  // The parameters must be copied first, because the encoded public value can only be interpreted
  // within a known group.
  if (peer == nullptr || EVP_PKEY_copy_parameters(peer, pk) <= 0 ||
      EVP_PKEY_set1_encoded_public_key(peer, buf, static_cast<size_t>(size)) <= 0) {
    EVP_PKEY_free(peer);
    return nullptr;
  }
  return peer;
}

// A copy of the user keying material (or none) for the derivation.
bool ukm_to_ctx(EVP_PKEY_CTX* pctx, const ASN1_OCTET_STRING* ukm) {
  unsigned char* copy = nullptr;
  int len = 0;
  if (ukm != nullptr && ukm->length > 0) {
    copy = static_cast<unsigned char*>(TESSREL_memdup(ukm->data, static_cast<size_t>(ukm->length)));
    if (copy == nullptr) return false;
    len = ukm->length;
  }
  // On success the context owns the copy, so it is freed here only on failure. Without keying
  // material a null pointer and zero length are set.
  if (EVP_PKEY_CTX_set0_dh_kdf_ukm(pctx, copy, len) <= 0) {
    TSRL_free(copy);
    return false;
  }
  return true;
}

// Recovers the sender's derivation settings from the received algorithm identifier. Its parameter
// is itself an encoded AlgorithmIdentifier naming the wrap cipher, whose key length becomes the
// KDF output length: 16 bytes for AES-128 key wrap.
bool set_shared_info(EVP_PKEY_CTX* pctx, CMS_KeyAgreeRecipientInfo* kari) {
  const X509_ALGOR* alg = kari->keyEncryptionAlgorithm;
  if (OBJ_obj2nid(alg->algorithm) != NID_id_smime_alg_ESDH)
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_KDF_PARAMETER_ERROR);
  if (EVP_PKEY_CTX_set_dh_kdf_type(pctx, kKdfX942) <= 0 ||
      EVP_PKEY_CTX_set_dh_kdf_md(pctx, EVP_sha1()) <= 0)
    return false;
  if (alg->parameter == nullptr || alg->parameter->type != V_ASN1_SEQUENCE) return false;
  X509_ALGOR* wrap =
      static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(X509_ALGOR_it(), alg->parameter));
  if (wrap == nullptr) return false;
  auto free_wrap = tsrl::scope_exit([&] { X509_ALGOR_free(wrap); });
  char name[50];
  if (OBJ_obj2txt(name, sizeof(name), wrap->algorithm, 0) <= 0) return false;
  EVP_CIPHER* kekcipher = EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(kari->cms_ctx), name,
                                           tsrl_cms_ctx_get0_propq(kari->cms_ctx));
  if (kekcipher == nullptr) return false;
  // A cipher in any other mode is never loaded into the context: init stays 0 and the function
  // fails after dropping the fetched cipher.
  const bool wrap_mode = EVP_CIPHER_get_mode(kekcipher) == EVP_CIPH_WRAP_MODE;
  const int init =
      wrap_mode ? EVP_EncryptInit_ex(kari->cipher_ctx, kekcipher, nullptr, nullptr, nullptr) : 0;
  EVP_CIPHER_free(kekcipher);
  if (init <= 0 || EVP_CIPHER_asn1_to_param(kari->cipher_ctx, wrap->parameter) <= 0) return false;
  // The key length is meaningful only once the cipher and its parameters are loaded. The OID is
  // duplicated because wrap is freed on return while the context goes on using the OID.
  if (EVP_PKEY_CTX_set_dh_kdf_outlen(pctx, EVP_CIPHER_CTX_get_key_length(kari->cipher_ctx)) <= 0 ||
      EVP_PKEY_CTX_set0_dh_kdf_oid(pctx, OBJ_dup(wrap->algorithm)) <= 0)
    return false;
  return ukm_to_ctx(pctx, kari->ukm);
}

}  // namespace

namespace {

int dh_decrypt(CMS_RecipientInfo* ri) {
  CMS_KeyAgreeRecipientInfo* kari = ri->d.kari;
  EVP_PKEY_CTX* pctx = kari->pctx;
  if (pctx == nullptr) return 0;
  // An originator named by its certificate has no key here: the caller set it as the peer.
  if (kari->originator->type == 2 && EVP_PKEY_CTX_get0_peerkey(pctx) == nullptr) {
    X509_ALGOR* alg = nullptr;
    ASN1_BIT_STRING* pubkey = nullptr;
    if (CMS_RecipientInfo_kari_get0_orig_id(ri, &alg, &pubkey, nullptr, nullptr, nullptr) == 0 ||
        alg == nullptr || pubkey == nullptr)
      return 0;
    EVP_PKEY* peer = originator_key(alg, pubkey, EVP_PKEY_CTX_get0_pkey(pctx));
    // The context takes its own reference to the peer, so the local one is released whatever the
    // result. An unusable originator key ends in the same error as a refused peer.
    const int r = peer != nullptr ? EVP_PKEY_derive_set_peer(pctx, peer) : 0;
    EVP_PKEY_free(peer);
    if (r <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_PEER_KEY_ERROR);
  }
  if (!set_shared_info(pctx, kari)) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SHARED_INFO_ERROR);
  return 1;
}

int dh_encrypt(CMS_RecipientInfo* ri) {
  CMS_KeyAgreeRecipientInfo* kari = ri->d.kari;
  EVP_PKEY_CTX* pctx = kari->pctx;
  if (pctx == nullptr) return 0;
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pctx);
  if (pkey == nullptr) return 0;
  // A static originator named by its certificate carries no public key of its own here.
  CMS_OriginatorIdentifierOrKey* oik = kari->originator;
  // An undefined algorithm marks an originator key not yet filled in; one that is already set is
  // left as it is.
  if (oik->type == 2 && OBJ_obj2nid(oik->d.originatorKey->algorithm->algorithm) == NID_undef) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, "pub", &bn) <= 0) return 0;
    ASN1_INTEGER* pub = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    if (pub == nullptr) return 0;
    unsigned char* der = nullptr;
    const int derlen = i2d_ASN1_INTEGER(pub, &der);
    ASN1_INTEGER_free(pub);
    if (derlen <= 0) return 0;
    ASN1_BIT_STRING* bits = oik->d.originatorKey->publicKey;
    // The bit string takes over the DER buffer, so it is not freed here.
    ASN1_STRING_set0(bits, der, derlen);
    // The low three flag bits hold the number of unused bits, here set explicitly to zero.
    // Otherwise the encoder would trim trailing zero bits, and a value ending in the byte 0x40
    // would be marked with six unused bits.
    bits->flags &= ~0x07L;
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_ALGOR_set0(oik->d.originatorKey->algorithm, OBJ_nid2obj(NID_dhpublicnumber), V_ASN1_UNDEF,
                    nullptr);
  }
  int kdf_type = EVP_PKEY_CTX_get_dh_kdf_type(pctx);
  if (kdf_type <= 0) return 0;
  const EVP_MD* kdf_md = nullptr;
  if (EVP_PKEY_CTX_get_dh_kdf_md(pctx, &kdf_md) <= 0) return 0;
  // Unset choices are filled in, but a different KDF or digest picked by the caller is refused,
  // since set_shared_info uses X9.42 with SHA-1 unconditionally.
  if (kdf_type == kKdfNone) {
    if (EVP_PKEY_CTX_set_dh_kdf_type(pctx, kKdfX942) <= 0) return 0;
  } else if (kdf_type != kKdfX942) {
    return 0;
  }
  if (kdf_md == nullptr) {
    if (EVP_PKEY_CTX_set_dh_kdf_md(pctx, EVP_sha1()) <= 0) return 0;
  } else if (EVP_MD_get_type(kdf_md) != NID_sha1) {
    return 0;
  }
  EVP_CIPHER_CTX* cctx = kari->cipher_ctx;
  ASN1_OBJECT* wrap_obj = OBJ_nid2obj(EVP_CIPHER_CTX_get_nid(cctx));
  if (wrap_obj == nullptr || EVP_PKEY_CTX_set0_dh_kdf_oid(pctx, OBJ_dup(wrap_obj)) <= 0) return 0;
  const int keylen = EVP_CIPHER_CTX_get_key_length(cctx);
  X509_ALGOR* wrap = X509_ALGOR_new();
  if (wrap == nullptr) return 0;
  auto free_wrap = tsrl::scope_exit([&] { X509_ALGOR_free(wrap); });
  ASN1_OBJECT_free(wrap->algorithm);
  wrap->algorithm = wrap_obj;
  wrap->parameter = ASN1_TYPE_new();
  if (wrap->parameter == nullptr || EVP_CIPHER_param_to_asn1(cctx, wrap->parameter) <= 0) return 0;
  // A cipher that writes no parameters leaves the type undefined; the field must then be null to
  // be omitted from the encoding.
  if (ASN1_TYPE_get(wrap->parameter) == V_ASN1_UNDEF) {
    ASN1_TYPE_free(wrap->parameter);
    wrap->parameter = nullptr;
  }
  if (EVP_PKEY_CTX_set_dh_kdf_outlen(pctx, keylen) <= 0 || !ukm_to_ctx(pctx, kari->ukm)) return 0;
  ASN1_STRING* params = ASN1_item_pack(wrap, X509_ALGOR_it(), nullptr);
  if (params == nullptr) return 0;
  // On success the identifier owns params; only a failure leaves it to be freed here.
  if (X509_ALGOR_set0(kari->keyEncryptionAlgorithm, OBJ_nid2obj(NID_id_smime_alg_ESDH),
                      V_ASN1_SEQUENCE, params) == 0) {
    ASN1_STRING_free(params);
    return 0;
  }
  return 1;
}

}  // namespace

// Only 0 and 1 select a direction; any other value is reported as unsupported.
int tsrl_cms_dh_envelope(CMS_RecipientInfo* ri, int decrypt) {
  if (decrypt == 1) return dh_decrypt(ri);
  if (decrypt == 0) return dh_encrypt(ri);
  return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
}

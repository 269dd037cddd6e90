// ECDH key agreement for CMS recipients (RFC 5753): the originator's public point, the
// dhSinglePass schemes with the X9.63 key derivation, and the ECC-CMS-SharedInfo fed to it.
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

// The derive context reports and takes its KDF type as one of these two values. ecdh_encrypt
// starts from the first and moves the context to the second; set_shared_info sets the second
// outright.
constexpr int kKdfNone = 1;
constexpr int kKdfX963 = 2;
// Every part of the domain parameters, for the decoder of explicit curves.
constexpr int kSelectAllParameters = 0x84;

// A key on the curve the originator's algorithm names (or on pk's own curve) holding its point.
EVP_PKEY* originator_key(const X509_ALGOR* alg, const ASN1_BIT_STRING* pubkey, EVP_PKEY* pk,
                         const CMS_CTX* ctx) {
  // Gives a new key that the caller must free, or null. The form of the algorithm's parameter
  // decides where the curve comes from: absent or NULL copies pk's curve, a SEQUENCE is decoded as
  // explicit parameters, and an object identifier names a group. Any other form is a decode error.
  // The point itself is set last, once a curve is there to read it on.
  if (OBJ_obj2nid(alg->algorithm) != NID_X9_62_id_ecPublicKey || pubkey == nullptr ||
      pubkey->length <= 0)
    return nullptr;
  TSRL_LIB_CTX* libctx = tsrl_cms_ctx_get0_libctx(ctx);
  const char* propq = tsrl_cms_ctx_get0_propq(ctx);
  EVP_PKEY* peer = nullptr;
  const ASN1_TYPE* param = alg->parameter;
  if (param == nullptr || param->type == V_ASN1_NULL) {
    peer = EVP_PKEY_new();
    if (peer == nullptr || EVP_PKEY_copy_parameters(peer, pk) <= 0) {
      EVP_PKEY_free(peer);
      return nullptr;
    }
  } else if (param->type == V_ASN1_SEQUENCE) {
    const unsigned char* p = param->value.sequence->data;
    size_t len = static_cast<size_t>(param->value.sequence->length);
    TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(&peer, "DER", nullptr, "EC",
                                                           kSelectAllParameters, libctx, propq);
    const int ok = dctx != nullptr && TSRL_DECODER_from_data(dctx, &p, &len) > 0;
    TSRL_DECODER_CTX_free(dctx);
    // The decoder may have filled peer before it failed, so peer is freed here too. A decoder
    // context that could not be made ends up on the same path.
    if (!ok) {
      EVP_PKEY_free(peer);
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_DECODE_ERROR);
    }
  } else if (param->type == V_ASN1_OBJECT) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(libctx, "EC", propq);
    char name[50];
    // With a last argument of 0 the text is the object's name where the object table has one and
    // the dotted number otherwise, so "group" can receive either form.
    OBJ_obj2txt(name, sizeof(name), param->value.object, 0);
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", name, 0),
                           TSRL_PARAM_construct_end()};
    if (pctx == nullptr || EVP_PKEY_paramgen_init(pctx) <= 0 ||
        EVP_PKEY_CTX_set_params(pctx, params) <= 0) {
      EVP_PKEY_CTX_free(pctx);
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_DECODE_ERROR);
    }
    // Parameter generation yields a key that holds just the curve; the public point is still to
    // come.
    const int r = EVP_PKEY_paramgen(pctx, &peer);
    EVP_PKEY_CTX_free(pctx);
    if (r <= 0) return nullptr;
  } else {
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_DECODE_ERROR);
  }
  if (EVP_PKEY_set1_encoded_public_key(peer, pubkey->data, static_cast<size_t>(pubkey->length)) <=
      0) {
    EVP_PKEY_free(peer);
    return nullptr;
  }
  return peer;
}

// The wrap identifier: the wrap cipher's object with the parameters it writes.
X509_ALGOR* wrap_algor(EVP_CIPHER_CTX* cctx) {
  X509_ALGOR* wrap = X509_ALGOR_new();
  if (wrap == nullptr) return nullptr;
  // X509_ALGOR_new fills in a placeholder object, which has to be released before the pointer is
  // overwritten.
  ASN1_OBJECT_free(wrap->algorithm);
  wrap->algorithm = OBJ_nid2obj(EVP_CIPHER_CTX_get_nid(cctx));
  wrap->parameter = ASN1_TYPE_new();
  if (wrap->parameter == nullptr || EVP_CIPHER_param_to_asn1(cctx, wrap->parameter) <= 0) {
    X509_ALGOR_free(wrap);
    return nullptr;
  }
  // A cipher that needs no parameters leaves the new type undefined. Dropping it makes the encoded
  // identifier omit the field.
  if (ASN1_TYPE_get(wrap->parameter) == V_ASN1_UNDEF) {
    ASN1_TYPE_free(wrap->parameter);
    wrap->parameter = nullptr;
  }
  return wrap;
}

// Sets the shared info of a received recipient on the derive context; false on failure.
bool set_shared_info(EVP_PKEY_CTX* pctx, CMS_KeyAgreeRecipientInfo* kari, const CMS_CTX* ctx) {
  // The received key-encryption algorithm supplies all the settings: its identifier gives the
  // digest and the kind of ECDH, its parameter the wrap cipher. For example, the stdDH scheme with
  // SHA-256 gives that digest and NID_dh_std_kdf, hence cofactor mode 0.
  const X509_ALGOR* alg = kari->keyEncryptionAlgorithm;
  int dig_nid = NID_undef;
  int kind = NID_undef;
  if (OBJ_find_sigid_algs(OBJ_obj2nid(alg->algorithm), &dig_nid, &kind) == 0 ||
      (kind != NID_dh_std_kdf && kind != NID_dh_cofactor_kdf))
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_KDF_PARAMETER_ERROR);
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(dig_nid));
  if (EVP_PKEY_CTX_set_ecdh_cofactor_mode(pctx, kind == NID_dh_cofactor_kdf ? 1 : 0) <= 0 ||
      EVP_PKEY_CTX_set_ecdh_kdf_type(pctx, kKdfX963) <= 0 || md == nullptr ||
      EVP_PKEY_CTX_set_ecdh_kdf_md(pctx, md) <= 0)
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_KDF_PARAMETER_ERROR);
  // This failure and the ones below add no CMS reason of their own; ecdh_decrypt records the
  // shared-info error for all of them.
  if (alg->parameter == nullptr || alg->parameter->type != V_ASN1_SEQUENCE) return false;
  X509_ALGOR* wrap =
      static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(X509_ALGOR_it(), alg->parameter));
  if (wrap == nullptr) return false;
  auto free_wrap = tsrl::scope_exit([&] { X509_ALGOR_free(wrap); });
  char name[50];
  OBJ_obj2txt(name, sizeof(name), wrap->algorithm, 0);
  EVP_CIPHER* kekcipher =
      EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(ctx), name, tsrl_cms_ctx_get0_propq(ctx));
  if (kekcipher == nullptr) return false;
  // The cipher name comes from the message, so anything but a key-wrap mode is refused: init stays
  // 0 and the check after the release fails.
  const bool wrap_mode = EVP_CIPHER_get_mode(kekcipher) == EVP_CIPH_WRAP_MODE;
  const int init =
      wrap_mode ? EVP_EncryptInit_ex(kari->cipher_ctx, kekcipher, nullptr, nullptr, nullptr) : 0;
  EVP_CIPHER_free(kekcipher);
  if (init <= 0 || EVP_CIPHER_asn1_to_param(kari->cipher_ctx, wrap->parameter) <= 0) return false;
  // One length serves as the KDF's output length and as an input of the shared info. With a
  // 256-bit AES wrap both get 32; if they differed from the sender's, the derived key would differ
  // too.
  const int keylen = EVP_CIPHER_CTX_get_key_length(kari->cipher_ctx);
  if (EVP_PKEY_CTX_set_ecdh_kdf_outlen(pctx, keylen) <= 0) return false;
  unsigned char* der = nullptr;
  const int derlen = CMS_SharedInfo_encode(&der, wrap, kari->ukm, keylen);
  if (derlen <= 0) return false;
  // On success the context owns der, so it is freed here on failure alone.
  if (EVP_PKEY_CTX_set0_ecdh_kdf_ukm(pctx, der, derlen) <= 0) {
    TSRL_free(der);
    return false;
  }
  return true;
}

int ecdh_decrypt(CMS_RecipientInfo* ri) {
  // Prepares the derive context for a received recipient, the peer key first and the KDF settings
  // after it. The derivation itself is not run here. A missing derive context fails without a
  // recorded reason.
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
    // The recipient's own key goes along so that an originator without curve parameters can take
    // its curve. A null peer turns into r = 0 and so into the peer-key error.
    EVP_PKEY* peer = originator_key(alg, pubkey, EVP_PKEY_CTX_get0_pkey(pctx), kari->cms_ctx);
    const int r = peer != nullptr ? EVP_PKEY_derive_set_peer(pctx, peer) : 0;
    EVP_PKEY_free(peer);
    if (r <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_PEER_KEY_ERROR);
  }
  if (!set_shared_info(pctx, kari, kari->cms_ctx))
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_SHARED_INFO_ERROR);
  return 1;
}

int ecdh_encrypt(CMS_RecipientInfo* ri) {
  // The sending side: writes the originator's public key if needed, sets the KDF and shared info
  // on the derive context, then records scheme and wrap cipher in the recipient's algorithm.
  // set_shared_info reads that same algorithm back at the other end.
  CMS_KeyAgreeRecipientInfo* kari = ri->d.kari;
  EVP_PKEY_CTX* pctx = kari->pctx;
  if (pctx == nullptr) return 0;
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pctx);
  if (pkey == nullptr) return 0;
  // A static originator named by its certificate carries no public key of its own here.
  CMS_OriginatorIdentifierOrKey* oik = kari->originator;
  if (oik->type == 2 && OBJ_obj2nid(oik->d.originatorKey->algorithm->algorithm) == NID_undef) {
    unsigned char* pub = nullptr;
    const size_t publen = EVP_PKEY_get1_encoded_public_key(pkey, &pub);
    if (publen == 0) return 0;
    ASN1_STRING_set0(oik->d.originatorKey->publicKey, pub, static_cast<int>(publen));
    // The low three flag bits count the unused bits of the last octet. A point is whole octets, so
    // the count is zero, and the flag set next makes the encoder use it. Without that, trailing
    // zero bits would be trimmed: a last octet of 0x80 would be written with seven unused bits.
    oik->d.originatorKey->publicKey->flags &= ~0x07L;
    oik->d.originatorKey->publicKey->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_ALGOR_set0(oik->d.originatorKey->algorithm, OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                    V_ASN1_UNDEF, nullptr);
  }
  int kdf_type = EVP_PKEY_CTX_get_ecdh_kdf_type(pctx);
  if (kdf_type <= 0) return 0;
  const EVP_MD* kdf_md = nullptr;
  if (EVP_PKEY_CTX_get_ecdh_kdf_md(pctx, &kdf_md) <= 0) return 0;
  const int mode = EVP_PKEY_CTX_get_ecdh_cofactor_mode(pctx);
  if (mode < 0) return 0;
  const int kind = mode == 0 ? NID_dh_std_kdf : mode == 1 ? NID_dh_cofactor_kdf : mode;
  // A context that already has a KDF type set is refused, even if that type is the X9.63 one
  // chosen next.
  if (kdf_type != kKdfNone) return 0;
  if (EVP_PKEY_CTX_set_ecdh_kdf_type(pctx, kKdfX963) <= 0) return 0;
  // Without a digest chosen by the caller, SHA-1 is used. The choice is stored on the context as
  // well, since the scheme identifier looked up below must name the digest the KDF runs with.
  if (kdf_md == nullptr) {
    kdf_md = EVP_sha1();
    if (EVP_PKEY_CTX_set_ecdh_kdf_md(pctx, kdf_md) <= 0) return 0;
  }
  int scheme = NID_undef;
  // The reverse of the lookup in set_shared_info. It fails for a digest that has no scheme of this
  // kind.
  if (OBJ_find_sigid_by_algs(&scheme, EVP_MD_get_type(kdf_md), kind) == 0) return 0;
  X509_ALGOR* wrap = wrap_algor(kari->cipher_ctx);
  if (wrap == nullptr) return 0;
  auto free_wrap = tsrl::scope_exit([&] { X509_ALGOR_free(wrap); });
  const int keylen = EVP_CIPHER_CTX_get_key_length(kari->cipher_ctx);
  if (EVP_PKEY_CTX_set_ecdh_kdf_outlen(pctx, keylen) <= 0) return 0;
  unsigned char* der = nullptr;
  const int derlen = CMS_SharedInfo_encode(&der, wrap, kari->ukm, keylen);
  if (derlen <= 0) return 0;
  if (EVP_PKEY_CTX_set0_ecdh_kdf_ukm(pctx, der, derlen) <= 0) {
    TSRL_free(der);
    return 0;
  }
  // The same wrap identifier that went into the shared info becomes the algorithm's parameter, so
  // the recipient can rebuild identical input for the KDF. Once X509_ALGOR_set0 succeeds, the
  // algorithm owns params.
  ASN1_STRING* params = ASN1_item_pack(wrap, X509_ALGOR_it(), nullptr);
  if (params == nullptr) return 0;
  if (X509_ALGOR_set0(kari->keyEncryptionAlgorithm, OBJ_nid2obj(scheme), V_ASN1_SEQUENCE, params) ==
      0) {
    ASN1_STRING_free(params);
    return 0;
  }
  return 1;
}

}  // namespace

// A decrypt value of 1 prepares a received recipient and 0 one being sent; other commands are an
// error. Returns 1 on success and 0 on failure.
int tsrl_cms_ecdh_envelope(CMS_RecipientInfo* ri, int decrypt) {
  if (decrypt == 1) return ecdh_decrypt(ri);
  if (decrypt == 0) return ecdh_encrypt(ri);
  return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
}

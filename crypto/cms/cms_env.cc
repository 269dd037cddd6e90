// EnvelopedData and AuthEnvelopedData: the bodies, the recipient infos and their kinds, key
// transport and KEK recipients, and the content chains of both envelope types.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

// The key types' legacy control commands that CMS asks.
constexpr int kCtrlEnvelope = 7;
// Asks a key type for its recipient kind, which it writes to the int passed as arg2.
constexpr int kCtrlRiType = 8;
// Asks whether one recipient type, passed as arg1, is supported; the answer comes back through
// arg2.
constexpr int kCtrlRiSupported = 11;
// Cipher and BIO constants of the cipher-with-MAC interface.
constexpr unsigned long kCipherFlagCipherWithMac = 0x2000000;
// Hands the unprotected attributes to the cipher. The argument is 0 when a received envelope is
// opened and 1 when a finished one is closed.
constexpr int kCtrlProcessUnprotected = 40;

// The item functions take untyped values. This changes the pointer's type and leaves ownership
// alone.
template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// The recipient info is a choice, so the free goes by ri->type. A body put into ri->d is therefore
// released with it only once the type has been set to match.
void free_ri(CMS_RecipientInfo* ri) { ASN1_item_free(as_value(ri), CMS_RecipientInfo_it()); }

CMS_RecipientInfo* new_ri() {
  return reinterpret_cast<CMS_RecipientInfo*>(ASN1_item_new(CMS_RecipientInfo_it()));
}

// Safe to repeat, as the key is null and its length 0 afterwards.
void clear_content_key(CMS_EncryptedContentInfo* ec) {
  TSRL_clear_free(ec->key, ec->keylen);
  ec->key = nullptr;
  ec->keylen = 0;
}

// The AES key-wrap identifier for a KEK length; NID_undef for any other length.
int kek_wrap_nid(size_t keylen) {
  switch (keylen) {
    case 16:
      return NID_id_aes128_wrap;
    case 24:
      return NID_id_aes192_wrap;
    case 32:
      return NID_id_aes256_wrap;
    default:
      return NID_undef;
  }
}

// The inverse of kek_wrap_nid. 0 stands for an identifier that is not one of the three, and
// callers can compare it with a real key length without a separate check.
size_t kek_wrap_keylen(int nid) {
  switch (nid) {
    case NID_id_aes128_wrap:
      return 16;
    case NID_id_aes192_wrap:
      return 24;
    case NID_id_aes256_wrap:
      return 32;
    default:
      return 0;
  }
}

// The KEK's length alone picks the cipher: 24 bytes fetch the 192-bit AES wrap. Null means an
// unsuitable length or a cipher that could not be fetched, and the callers report both as an
// invalid key length. The caller frees the result.
EVP_CIPHER* fetch_wrap_cipher(size_t keylen, const CMS_CTX* ctx) {
  const int nid = kek_wrap_nid(keylen);
  if (nid == NID_undef) return nullptr;
  return EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(ctx), OBJ_nid2sn(nid),
                          tsrl_cms_ctx_get0_propq(ctx));
}

// The recipient identifier: subject key identifier (type 1) or issuer and serial number.
int set1_rid(CMS_SignerIdentifier* sid, X509* cert, bool keyid) {
  // The type is changed after the matching union member has been filled, so a failure does not
  // leave the type pointing at a member that was not set.
  if (keyid) {
    if (tsrl_cms_set1_keyid(&sid->d.subjectKeyIdentifier, cert) == 0) return 0;
    sid->type = 1;
  } else {
    if (tsrl_cms_set1_ias(&sid->d.issuerAndSerialNumber, cert) == 0) return 0;
    sid->type = 0;
  }
  return 1;
}

// Follows the usual comparison rule that 0 is a match. An identifier of any other type gives -1,
// so it does not pass for one.
int rid_cert_cmp(const CMS_SignerIdentifier* sid, X509* cert) {
  if (sid->type == 0) return tsrl_cms_ias_cert_cmp(sid->d.issuerAndSerialNumber, cert);
  if (sid->type == 1) return tsrl_cms_keyid_cert_cmp(sid->d.subjectKeyIdentifier, cert);
  return -1;
}

// Runs a control command of the key's own method table. -2 means there is no such handler; the
// callers that test for a result above 0 take that as no answer and go on to their own rule.
int legacy_ctrl(EVP_PKEY* pk, int op, long arg1, void* arg2) {
  const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_get0_asn1(pk);
  if (ameth == nullptr || ameth->pkey_ctrl == nullptr) return -2;
  return ameth->pkey_ctrl(pk, op, arg1, arg2);
}

int ktri_encrypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  // Encrypts the content key under the recipient's public key and stores the result in the
  // recipient info. The content key must be in ec by now, which is why encrypt_recipients runs
  // after the content filter has been built.
  if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEY_TRANSPORT);
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  CMS_KeyTransRecipientInfo* ktri = ri->d.ktri;
  // The context serves a single call and is dropped on success and failure alike. A later call for
  // the same recipient finds null and makes a new one.
  auto free_ctx = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(ktri->pctx);
    ktri->pctx = nullptr;
  });
  // A context is already here when the recipient was added with CMS_KEY_PARAM, which lets the
  // caller adjust it first. The algorithm identifier is therefore written now, from the final
  // settings. Without that flag CMS_add1_recipient has run this control already, and a plain
  // context is enough.
  if (ktri->pctx != nullptr) {
    if (tsrl_cms_env_asn1_ctrl(ri, 0) <= 0) return 0;
  } else {
    ktri->pctx = EVP_PKEY_CTX_new_from_pkey(tsrl_cms_ctx_get0_libctx(ktri->cms_ctx), ktri->pkey,
                                            tsrl_cms_ctx_get0_propq(ktri->cms_ctx));
    if (ktri->pctx == nullptr || EVP_PKEY_encrypt_init(ktri->pctx) <= 0) return 0;
  }
  // The first call asks for the room needed and the second sets eklen to the length written. A
  // 2048-bit RSA key gives 256.
  size_t eklen = 0;
  if (EVP_PKEY_encrypt(ktri->pctx, nullptr, &eklen, ec->key, ec->keylen) <= 0) return 0;
  auto* ek = static_cast<unsigned char*>(TSRL_malloc(eklen));
  if (ek == nullptr) return 0;
  if (EVP_PKEY_encrypt(ktri->pctx, ek, &eklen, ec->key, ec->keylen) <= 0) {
    TSRL_free(ek);
    return 0;
  }
  // The string takes over ek, so there is nothing left to free on this path.
  ASN1_STRING_set0(ktri->encryptedKey, ek, static_cast<int>(eklen));
  return 1;
}

// The content cipher's key length, for a recipient decryption that must yield exactly it.
int content_key_length(const CMS_EncryptedContentInfo* ec, const CMS_CTX* ctx, size_t* len) {
  // A fetched cipher must outlive the reading of its length, so it is released afterwards. A
  // 128-bit AES content cipher gives 16.
  EVP_CIPHER* fetched = nullptr;
  const EVP_CIPHER* cipher = tsrl::evp::cipher_by_object(tsrl_cms_ctx_get0_libctx(ctx),
                                                         ec->contentEncryptionAlgorithm->algorithm,
                                                         tsrl_cms_ctx_get0_propq(ctx), &fetched);
  if (cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNKNOWN_CIPHER);
  *len = static_cast<size_t>(EVP_CIPHER_get_key_length(cipher));
  EVP_CIPHER_free(fetched);
  return 1;
}

// Lays the decrypted key over the envelope's content key where it decrypts to the content
// cipher's key length, without telling whether it did: the key held stays where it does not, a
// random one where none of the length is held. 1, or 0 when the key could not be drawn or the
// decryption not run.
int ktri_decrypt_select(CMS_KeyTransRecipientInfo* ktri, CMS_EncryptedContentInfo* ec,
                        size_t keylen, const unsigned char* in, size_t inlen) {
  // ec's own buffer is written in place when it has the right length. Otherwise a new one is made:
  // with keylen 32 and a 16-byte key held, 32 fresh random bytes are laid out and the old key is
  // replaced at the end.
  unsigned char* key = ec->key;
  const bool fresh = key == nullptr || ec->keylen != keylen;
  auto free_key = tsrl::scope_exit([&] {
    // When the buffer is not fresh it belongs to ec, and freeing it here would leave ec with a
    // dangling key.
    if (fresh) TSRL_clear_free(key, keylen);
  });
  if (fresh) {
    if ((key = static_cast<unsigned char*>(TSRL_malloc(keylen))) == nullptr) return 0;
    // The random bytes are in place before the decryption runs, so whatever it makes of the input,
    // the buffer holds a usable key.
    if (RAND_priv_bytes_ex(tsrl_cms_ctx_get0_libctx(ktri->cms_ctx), key, keylen, 0) <= 0) return 0;
  }
  // A failure here means that the operation could not be run. It does not say whether the
  // encrypted key was good.
  if (evp_pkey_decrypt_select(ktri->pctx, key, keylen, in, inlen) <= 0) return 0;
  if (fresh) {
    // ec now owns the buffer; the pointer is set to null so that the guard does not free it as
    // well.
    tsrl_cms_env_set0_content_key(ec, key, keylen);
    key = nullptr;
  }
  return 1;
}

int ktri_decrypt(CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  // Recovers the content key with the recipient's private key. Without the debug flag the result
  // goes through ktri_decrypt_select at a fixed length, and 1 does not mean that the key was
  // right. With the flag, a decryption failure is returned as 0.
  CMS_KeyTransRecipientInfo* ktri = ri->d.ktri;
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  if (ktri->pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_PRIVATE_KEY);
  // Without the debug flag the outcome must not show, so the key is taken by a mask at a length
  // known beforehand: the content cipher's, with a certificate too.
  size_t fixed_len = 0;
  if (ec->debug == 0 && content_key_length(ec, ktri->cms_ctx, &fixed_len) == 0) return 0;
  // Set up before the context is made, so that each return below releases it and leaves pctx null.
  auto free_ctx = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(ktri->pctx);
    ktri->pctx = nullptr;
  });
  ktri->pctx = EVP_PKEY_CTX_new_from_pkey(tsrl_cms_ctx_get0_libctx(ktri->cms_ctx), ktri->pkey,
                                          tsrl_cms_ctx_get0_propq(ktri->cms_ctx));
  if (ktri->pctx == nullptr || EVP_PKEY_decrypt_init(ktri->pctx) <= 0) return 0;
  // This control configures the context for the recipient's algorithm, so it has to follow the
  // init that selects decryption.
  if (tsrl_cms_env_asn1_ctrl(ri, 1) <= 0) return 0;
  // A padding failure must fail here rather than yield a stand-in key: the random key stands in
  // the same for every kind of failure.
  if (EVP_PKEY_is_a(ktri->pkey, "RSA") &&
      EVP_PKEY_CTX_ctrl_str(ktri->pctx, "rsa_pkcs1_implicit_rejection", "0") <= 0)
    return 0;
  const unsigned char* in = ASN1_STRING_get0_data(ktri->encryptedKey);
  const auto inlen = static_cast<size_t>(ASN1_STRING_length(ktri->encryptedKey));
  if (ec->debug == 0) return ktri_decrypt_select(ktri, ec, fixed_len, in, inlen);
  size_t eklen = 0;
  // The debug path: the first call gives an upper bound for the buffer and the second the true
  // length. An empty key counts as a failure.
  if (EVP_PKEY_decrypt(ktri->pctx, nullptr, &eklen, in, inlen) <= 0 || eklen == 0) return 0;
  auto* ek = static_cast<unsigned char*>(TSRL_malloc(eklen));
  if (ek == nullptr) return 0;
  // The guard reads eklen when it runs, so it wipes the length that the last call left there.
  auto free_ek = tsrl::scope_exit([&] { TSRL_clear_free(ek, eklen); });
  if (EVP_PKEY_decrypt(ktri->pctx, ek, &eklen, in, inlen) <= 0 || eklen == 0) return 0;
  // The guard has to be released before the hand-over, as ec owns the buffer from then on.
  free_ek.release();
  tsrl_cms_env_set0_content_key(ec, ek, eklen);
  return 1;
}

int kekri_encrypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  // Wraps the content key under a key that both sides already share. The KEK must have been
  // supplied by CMS_add0_recipient_key or CMS_RecipientInfo_set0_key.
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  CMS_KEKRecipientInfo* kekri = ri->d.kekri;
  if (kekri->key == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_KEY);
  EVP_CIPHER* cipher = fetch_wrap_cipher(kekri->keylen, kekri->cms_ctx);
  if (cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
  EVP_CIPHER_CTX* ctx = nullptr;
  unsigned char* out = nullptr;
  // Declared before ctx and out are made; both start as null, so an early return frees just what
  // exists.
  auto done = tsrl::scope_exit([&] {
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(ctx);
    TSRL_free(out);
  });
  // AES key wrap adds one 8-byte block: a 32-byte content key gives 40 bytes. The total is checked
  // against this after the final call.
  out = static_cast<unsigned char*>(TSRL_malloc(ec->keylen + 8));
  if (out == nullptr) return 0;
  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_EVP_LIB);
  // The EVP layer refuses wrap-mode ciphers on a context without this flag.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int len = 0;
  int flen = 0;
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, kekri->key, nullptr) <= 0 ||
      EVP_EncryptUpdate(ctx, out, &len, ec->key, static_cast<int>(ec->keylen)) <= 0 ||
      EVP_EncryptFinal_ex(ctx, out + len, &flen) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_WRAP_ERROR);
  len += flen;
  if (static_cast<size_t>(len) != ec->keylen + 8)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_WRAP_ERROR);
  ASN1_STRING_set0(kekri->encryptedKey, out, len);
  // The recipient info owns the wrapped key now, and the null keeps the guard from freeing it.
  out = nullptr;
  return 1;
}

int kekri_decrypt(CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  CMS_KEKRecipientInfo* kekri = ri->d.kekri;
  if (kekri->key == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_KEY);
  // The algorithm in the message must match the KEK in hand: the 256-bit wrap identifier needs 32
  // bytes. The cipher is then fetched by that length, so identifier and cipher agree. An unknown
  // identifier gives 0, which no usable key equals.
  if (kek_wrap_keylen(OBJ_obj2nid(kekri->keyEncryptionAlgorithm->algorithm)) != kekri->keylen)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
  const int inlen = ASN1_STRING_length(kekri->encryptedKey);
  // Keeps the subtraction below from wrapping round to a huge size. An input of 16 leaves room for
  // 8 bytes, and one of 40 for a 32-byte key.
  if (inlen < 16) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_INVALID_ENCRYPTED_KEY_LENGTH);
  EVP_CIPHER* cipher = fetch_wrap_cipher(kekri->keylen, kekri->cms_ctx);
  if (cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
  EVP_CIPHER_CTX* ctx = nullptr;
  const auto outcap = static_cast<size_t>(inlen - 8);
  unsigned char* out = nullptr;
  auto done = tsrl::scope_exit([&] {
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(ctx);
    // The buffer may hold the content key in clear, so it is wiped as well as freed;
    // kekri_encrypt's output is already wrapped and needs no wiping.
    TSRL_clear_free(out, outcap);
  });
  out = static_cast<unsigned char*>(TSRL_malloc(outcap));
  if (out == nullptr) return 0;
  ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_EVP_LIB);
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int len = 0;
  int flen = 0;
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, kekri->key, nullptr) <= 0 ||
      EVP_DecryptUpdate(ctx, out, &len, ASN1_STRING_get0_data(kekri->encryptedKey), inlen) <= 0 ||
      EVP_DecryptFinal_ex(ctx, out + len, &flen) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNWRAP_ERROR);
  // The length is whatever the unwrap produced. It is not compared with the content cipher here;
  // setup_cipher deals with one that does not fit.
  tsrl_cms_env_set0_content_key(ec, out, static_cast<size_t>(len + flen));
  out = nullptr;
  return 1;
}

// Gives the envelope's own stack, which the caller must not free. Null means an absent body or
// another content type; in the latter case tsrl_cms_get_enveloped_type has recorded the error.
TESSREL_STACK* recipient_infos(CMS_ContentInfo* cms) {
  switch (tsrl_cms_get_enveloped_type(cms)) {
    case 1:
      return cms->d.envelopedData != nullptr ? cms->d.envelopedData->recipientInfos : nullptr;
    case 2:
      return cms->d.authEnvelopedData != nullptr ? cms->d.authEnvelopedData->recipientInfos
                                                 : nullptr;
    default:
      return nullptr;
  }
}

// Encrypts the content key for every recipient; the key is wiped whatever the outcome.
bool encrypt_recipients(CMS_ContentInfo* cms, CMS_EncryptedContentInfo* ec) {
  // Clearing the cipher along with the key turns the info into one for decryption: the next filter
  // built on it takes the other branch of setup_cipher.
  auto clear = tsrl::scope_exit([&] {
    ec->cipher = nullptr;
    clear_content_key(ec);
  });
  TESSREL_STACK* ris = recipient_infos(cms);
  // The first recipient that fails ends the loop. An empty list runs no step and counts as
  // success.
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    if (CMS_RecipientInfo_encrypt(cms, ri) <= 0)
      return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_ERROR_SETTING_RECIPIENTINFO);
  }
  return true;
}

// The content-info's body union, whose members the envelope kinds fill.
using CmsBodies = decltype(CMS_ContentInfo::d);

// Puts a new, empty body of type Body in cms: version 0, inner content type data. Gives the
// body's encrypted-content info, or null (and cms unchanged) when the body cannot be made.
template <typename Body>
CMS_EncryptedContentInfo* install_body(CMS_ContentInfo* cms, const ASN1_ITEM* item, int nid,
                                       CMS_EncryptedContentInfo* Body::*info,
                                       Body* CmsBodies::*slot) {
  // The two body types name their encrypted-content field and their place in the union
  // differently, so both are passed as pointers to members and one template serves the two.
  auto* body = reinterpret_cast<Body*>(ASN1_item_new(item));
  if (body == nullptr) {
    ERR_raise(ERR_LIB_CMS, ERR_R_ASN1_LIB);
    return nullptr;
  }
  body->version = 0;
  CMS_EncryptedContentInfo* ec = body->*info;
  // The new body brings a content type of its own, which is released before the pointer is
  // replaced.
  ASN1_OBJECT_free(ec->contentType);
  ec->contentType = OBJ_nid2obj(NID_pkcs7_data);
  // The old content is freed just before the new type and body go in, and nothing after this can
  // fail, so cms is not left with a type that its body does not match.
  tsrl_cms_free_content(cms);
  cms->contentType = OBJ_nid2obj(nid);
  cms->d.*slot = body;
  return ec;
}

CMS_ContentInfo* envelope_create(const EVP_CIPHER* cipher, TSRL_LIB_CTX* libctx, const char* propq,
                                 bool auth) {
  // Makes a content info with an empty envelope, which the caller must free. No recipients are
  // added here.
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(libctx, propq);
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  CMS_EncryptedContentInfo* ec =
      auth ? install_body(cms, CMS_AuthEnvelopedData_it(), NID_id_smime_ct_authEnvelopedData,
                          &CMS_AuthEnvelopedData::authEncryptedContentInfo,
                          &CmsBodies::authEnvelopedData)
           : install_body(cms, CMS_EnvelopedData_it(), NID_pkcs7_envelopedData,
                          &CMS_EnvelopedData::encryptedContentInfo, &CmsBodies::envelopedData);
  if (ec == nullptr) {
    CMS_ContentInfo_free(cms);
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  }
  // No key is given, so the content key is drawn at random later, when the content filter is
  // built.
  if (tsrl_cms_EncryptedContent_init(ec, cipher, nullptr, 0, &cms->ctx) == 0) {
    CMS_ContentInfo_free(cms);
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  }
  return cms;
}

}  // namespace

// Gives 1 for EnvelopedData and 2 for AuthEnvelopedData. Anything else gives 0 and records an
// error, so even a plain query leaves an entry on the error queue.
int tsrl_cms_get_enveloped_type(const CMS_ContentInfo* cms) {
  switch (OBJ_obj2nid(cms->contentType)) {
    case NID_pkcs7_envelopedData:
      return 1;
    case NID_id_smime_ct_authEnvelopedData:
      return 2;
    default:
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_ENVELOPED_DATA);
  }
}

// The body stays owned by cms. It can be null without an error being recorded, if the type is
// right but no body is set.
CMS_EnvelopedData* tsrl_cms_get0_enveloped(CMS_ContentInfo* cms) {
  if (OBJ_obj2nid(cms->contentType) != NID_pkcs7_envelopedData)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_ENVELOPED_DATA);
  return cms->d.envelopedData;
}

CMS_AuthEnvelopedData* tsrl_cms_get0_auth_enveloped(CMS_ContentInfo* cms) {
  if (OBJ_obj2nid(cms->contentType) != NID_id_smime_ct_authEnvelopedData)
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_ENVELOPED_DATA);
  return cms->d.authEnvelopedData;
}

// Lets the recipient code work on either envelope type without knowing which one it has. The
// result belongs to cms.
CMS_EncryptedContentInfo* tsrl_cms_get0_env_content_info(const CMS_ContentInfo* cms) {
  switch (tsrl_cms_get_enveloped_type(cms)) {
    case 1:
      return cms->d.envelopedData != nullptr ? cms->d.envelopedData->encryptedContentInfo : nullptr;
    case 2:
      return cms->d.authEnvelopedData != nullptr
                 ? cms->d.authEnvelopedData->authEncryptedContentInfo
                 : nullptr;
    default:
      return nullptr;
  }
}

// Takes ownership of key, and wipes and frees the one held before. The key passed must therefore
// not be the buffer ec already holds, which is why ktri_decrypt_select skips this call when it
// wrote in place.
void tsrl_cms_env_set0_content_key(CMS_EncryptedContentInfo* ec, unsigned char* key, size_t len) {
  clear_content_key(ec);
  ec->key = key;
  ec->keylen = len;
}

void tsrl_cms_RecipientInfos_set_cmsctx(CMS_ContentInfo* cms) {
  if (tsrl_cms_get_enveloped_type(cms) == 0) return;
  // Each recipient info gets a pointer into cms rather than a copy, so it is valid for as long as
  // cms is. The recipients' fetches go through it to find the library context and property query.
  const CMS_CTX* ctx = &cms->ctx;
  TESSREL_STACK* ris = recipient_infos(cms);
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    if (ri == nullptr) continue;
    switch (ri->type) {
      case CMS_RECIPIENT_KEY_TRANSPORT:
        ri->d.ktri->cms_ctx = ctx;
        // The certificate has a library context of its own to be set, besides the one in the
        // recipient info.
        if (ri->d.ktri->recip != nullptr)
          tsrl_x509_set0_libctx(ri->d.ktri->recip, ctx->libctx, ctx->propq);
        break;
      case CMS_RECIPIENT_KEY_AGREEMENT:
        ri->d.kari->cms_ctx = ctx;
        break;
      case CMS_RECIPIENT_KEK:
        ri->d.kekri->cms_ctx = ctx;
        break;
      case CMS_RECIPIENT_PASSWORD:
        ri->d.pwri->cms_ctx = ctx;
        break;
      // Recipients of other types have no context to set and are passed over.
      default:
        break;
    }
  }
}

// The known key types have fixed answers, and others are asked through their legacy control. A key
// that gives none is taken to do key transport, so CMS_add1_recipient will try to encrypt with it.
int tsrl_cms_pkey_recipient_type(EVP_PKEY* pk) {
  if (EVP_PKEY_is_a(pk, "DH") || EVP_PKEY_is_a(pk, "DHX")) return CMS_RECIPIENT_KEY_AGREEMENT;
  if (EVP_PKEY_is_a(pk, "DSA")) return CMS_RECIPIENT_NONE;
  if (EVP_PKEY_is_a(pk, "EC")) return CMS_RECIPIENT_KEY_AGREEMENT;
  if (EVP_PKEY_is_a(pk, "RSA")) return CMS_RECIPIENT_KEY_TRANSPORT;
  int kind = 0;
  if (legacy_ctrl(pk, kCtrlRiType, 0, &kind) > 0) return kind;
  return CMS_RECIPIENT_KEY_TRANSPORT;
}

// Here the key's own control is asked first and its answer is final, whatever the fixed table
// says. Without one, the type must equal the key's usual kind: an RSA key gives 1 for key
// transport and 0 for key agreement.
int tsrl_cms_pkey_supports_recipient_type(EVP_PKEY* pk, int ri_type) {
  int supported = ri_type;
  if (legacy_ctrl(pk, kCtrlRiSupported, ri_type, &supported) > 0) return supported;
  const int kind = tsrl_cms_pkey_recipient_type(pk);
  return kind >= 0 && kind == ri_type ? 1 : 0;
}

// Lets the key type match its context and the recipient's algorithm identifier to each other, with
// cmd 0 for encryption and 1 for decryption. KEK and password recipients have no public key, so
// they give 0.
int tsrl_cms_env_asn1_ctrl(CMS_RecipientInfo* ri, int cmd) {
  EVP_PKEY* pkey = nullptr;
  if (ri->type == CMS_RECIPIENT_KEY_TRANSPORT) {
    pkey = ri->d.ktri->pkey;
  } else if (ri->type == CMS_RECIPIENT_KEY_AGREEMENT) {
    // For key agreement the key is reached through the derive context, which must therefore exist
    // before this call.
    if (ri->d.kari->pctx == nullptr) return 0;
    pkey = EVP_PKEY_CTX_get0_pkey(ri->d.kari->pctx);
  } else {
    return 0;
  }
  if (pkey == nullptr) return 0;
  if (EVP_PKEY_is_a(pkey, "DHX") || EVP_PKEY_is_a(pkey, "DH")) return tsrl_cms_dh_envelope(ri, cmd);
  if (EVP_PKEY_is_a(pkey, "EC")) return tsrl_cms_ecdh_envelope(ri, cmd);
  if (EVP_PKEY_is_a(pkey, "RSA")) return tsrl_cms_rsa_envelope(ri, cmd);
  const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_get0_asn1(pkey);
  // A key type without a control has nothing to adjust, and that counts as success.
  if (ameth == nullptr || ameth->pkey_ctrl == nullptr) return 1;
  const int r = ameth->pkey_ctrl(pkey, kCtrlEnvelope, cmd, ri);
  // -2 is the reply for a command the key type does not know, and is reported apart from one that
  // it knows but failed.
  if (r == -2) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  if (r <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CTRL_FAILURE);
  return 1;
}

static void update_version(CMS_EnvelopedData* env) {
  // Works out the version from what the envelope holds, strongest reason first: 4, then 3, then 2,
  // and 0 if none applies. A version of 4 or more is left as it is.
  if (env->version > 3) return;
  if (CMS_OriginatorInfo* org = env->originatorInfo; org != nullptr) {
    for (int i = 0; i < TESSREL_sk_num(org->certificates); i++) {
      auto* cc = static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(org->certificates, i));
      if (cc->type == 4) {
        env->version = 4;
        return;
      }
      // The loop goes on after this, since a later certificate of type 4 still raises the version
      // to 4.
      if (cc->type == 3 && env->version <= 2) env->version = 3;
    }
    for (int i = 0; i < TESSREL_sk_num(org->crls); i++) {
      auto* rc = static_cast<CMS_RevocationInfoChoice*>(TESSREL_sk_value(org->crls, i));
      if (rc->type == 1) {
        env->version = 4;
        return;
      }
    }
  }
  // A version of 3 is settled at this point, because the recipients and attributes examined below
  // can ask for no more than that.
  if (env->version > 2) return;
  for (int i = 0; i < TESSREL_sk_num(env->recipientInfos); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(env->recipientInfos, i));
    if (ri->type == CMS_RECIPIENT_PASSWORD || ri->type == CMS_RECIPIENT_OTHER) {
      env->version = 3;
      return;
    }
    // No return here, as a password recipient further on would still need 3. A key-transport
    // recipient named by issuer and serial number has version 0 and leaves the envelope's version
    // alone; one named by key identifier has 2 and raises it.
    if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT || ri->d.ktri->version != 0) env->version = 2;
  }
  if (env->originatorInfo != nullptr || env->unprotectedAttrs != nullptr) env->version = 2;
  // Any other value below 3 falls back to 0. One plain key-transport recipient, no originator info
  // and no unprotected attributes thus give 0.
  if (env->version != 2) env->version = 0;
}

BIO* tsrl_cms_EnvelopedData_init_bio(CMS_ContentInfo* cms) {
  CMS_EnvelopedData* env = cms->d.envelopedData;
  CMS_EncryptedContentInfo* ec = env->encryptedContentInfo;
  // Read before the recipients are handled, since encrypt_recipients clears the cipher and with it
  // the sign that this is an encryption.
  const bool enc = ec->cipher != nullptr;
  BIO* b = tsrl_cms_EncryptedContent_init_bio(ec, &cms->ctx);
  if (b == nullptr) return nullptr;
  if (enc) {
    // The order matters: building the filter draws the content key, the recipients then encrypt
    // it, and it is wiped. Run earlier, this would have no key to encrypt.
    if (!encrypt_recipients(cms, ec)) {
      BIO_free(b);
      return nullptr;
    }
    // Needs the full list of recipients, whose kinds and versions decide the envelope's own.
    update_version(env);
    return b;
  }
  EVP_CIPHER_CTX* ctx = nullptr;
  BIO_get_cipher_ctx(b, &ctx);
  if (ctx == nullptr) {
    BIO_free(b);
    return nullptr;
  }
  // A cipher that carries its own MAC gets the received attributes before any content is read
  // through the filter. Other ciphers skip the control, which they need not know.
  if ((EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx)) & kCipherFlagCipherWithMac) != 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, kCtrlProcessUnprotected, 0, env->unprotectedAttrs) <= 0) {
    BIO_free(b);
    return nullptr;
  }
  return b;
}

// The authenticated attributes are the AEAD's additional data, DER-encoded with the universal
// SET OF tag (RFC 5083 section 2.1), on both sides.
static bool feed_auth_attrs(BIO* b, TESSREL_STACK* attrs) {
  // An absent or empty set adds nothing to what is authenticated. It must count as success, as the
  // attributes are optional.
  if (TESSREL_sk_num(attrs) <= 0) return true;
  EVP_CIPHER_CTX* ctx = nullptr;
  BIO_get_cipher_ctx(b, &ctx);
  if (ctx == nullptr) return false;
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(as_value(attrs), &der, CMS_Attributes_Verify_it());
  if (len <= 0) return TSRL_FAIL(false, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  int outl = 0;
  // A null output buffer marks the input as additional data: it enters the tag but produces no
  // output.
  const int r = EVP_CipherUpdate(ctx, nullptr, &outl, der, len);
  TSRL_free(der);
  return r > 0;
}

BIO* tsrl_cms_AuthEnvelopedData_init_bio(CMS_ContentInfo* cms) {
  CMS_AuthEnvelopedData* aenv = cms->d.authEnvelopedData;
  CMS_EncryptedContentInfo* ec = aenv->authEncryptedContentInfo;
  const bool enc = ec->cipher != nullptr;
  // For decryption the tag has to be in ec before the filter is built, since setup_cipher checks
  // its length and puts it on the cipher context.
  if (!enc) {
    // An empty tag would authenticate nothing.
    if (aenv->mac == nullptr || ASN1_STRING_length(aenv->mac) <= 0) {
      // The filter's init would wipe the key on failure, but this return comes before it, so the
      // key is wiped here.
      clear_content_key(ec);
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_CIPHER_AEAD_SET_TAG_ERROR);
    }
    // ec borrows the bytes of the mac field, so they must not be replaced or freed while the
    // filter is being set up.
    ec->tag = aenv->mac->data;
    ec->taglen = static_cast<size_t>(aenv->mac->length);
  }
  BIO* b = tsrl_cms_EncryptedContent_init_bio(ec, &cms->ctx);
  if (b == nullptr) return nullptr;
  if (enc && !encrypt_recipients(cms, ec)) {
    BIO_free(b);
    return nullptr;
  }
  // The additional data must go in ahead of the content, so it is fed before the filter is handed
  // to the caller.
  if (!feed_auth_attrs(b, aenv->authAttrs)) {
    BIO_free(b);
    return nullptr;
  }
  if (enc) aenv->version = 0;
  return b;
}

// Closes the envelope once the content has gone through the chain. Most ciphers need just the
// version set here; one with its own MAC also has attributes to deliver.
int tsrl_cms_EnvelopedData_final(CMS_ContentInfo* cms, BIO* chain) {
  BIO* mbio = BIO_find_type(chain, BIO_TYPE_CIPHER);
  CMS_EnvelopedData* env = tsrl_cms_get0_enveloped(cms);
  if (env == nullptr) return 0;
  if (mbio == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CONTENT_NOT_FOUND);
  EVP_CIPHER_CTX* ctx = nullptr;
  BIO_get_cipher_ctx(mbio, &ctx);
  if (ctx != nullptr &&
      (EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx)) & kCipherFlagCipherWithMac) != 0) {
    // The cipher needs a list to put its attributes in, so an envelope without one gets an empty
    // list first.
    if (env->unprotectedAttrs == nullptr) env->unprotectedAttrs = TESSREL_sk_new_null();
    if (env->unprotectedAttrs == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
    if (EVP_CIPHER_CTX_ctrl(ctx, kCtrlProcessUnprotected, 1, env->unprotectedAttrs) <= 0)
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CTRL_FAILURE);
  }
  // Run again because the attributes may have been created just above, and their presence raises a
  // version 0 to 2.
  update_version(env);
  return 1;
}

int tsrl_cms_AuthEnvelopedData_final(CMS_ContentInfo* cms, BIO* chain) {
  EVP_CIPHER_CTX* ctx = nullptr;
  BIO_get_cipher_ctx(chain, &ctx);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CIPHER_GET_TAG);
  // A decrypting chain has nothing to store, as its tag came with the message.
  if (EVP_CIPHER_CTX_is_encrypting(ctx) == 0) return 1;
  const int taglen = EVP_CIPHER_CTX_get_tag_length(ctx);
  if (taglen <= 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CIPHER_GET_TAG);
  auto* tag = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(taglen)));
  if (tag == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CIPHER_GET_TAG);
  auto free_tag = tsrl::scope_exit([&] { TSRL_free(tag); });
  // The tag covers the whole content, so this must wait until the cipher has been finalised.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, taglen, tag) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_CIPHER_GET_TAG);
  // The bytes are copied into the mac field, which is why the guard may still free tag.
  return ASN1_OCTET_STRING_set(cms->d.authEnvelopedData->mac, tag, taglen);
}

extern "C" {

// The caller owns the result. Recipients are added next, and the content key is not drawn until
// the content filter is built.
CMS_ContentInfo* CMS_EnvelopedData_create_ex(const EVP_CIPHER* cipher, TSRL_LIB_CTX* libctx,
                                             const char* propq) {
  return envelope_create(cipher, libctx, propq, false);
}

// The same with a null library context and property query, that is, with the defaults.
CMS_ContentInfo* CMS_EnvelopedData_create(const EVP_CIPHER* cipher) {
  return envelope_create(cipher, nullptr, nullptr, false);
}

// The authenticated variant differs in the body that is installed. The cipher is stored without a
// check that it is an AEAD one.
CMS_ContentInfo* CMS_AuthEnvelopedData_create_ex(const EVP_CIPHER* cipher, TSRL_LIB_CTX* libctx,
                                                 const char* propq) {
  return envelope_create(cipher, libctx, propq, true);
}

// Uses the default library context and property query, as CMS_EnvelopedData_create does.
CMS_ContentInfo* CMS_AuthEnvelopedData_create(const EVP_CIPHER* cipher) {
  return envelope_create(cipher, nullptr, nullptr, true);
}

// The stack remains the property of cms. Null without a new error means an envelope that has no
// body.
TESSREL_STACK* CMS_get0_RecipientInfos(CMS_ContentInfo* cms) {
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  return recipient_infos(cms);
}

int CMS_RecipientInfo_get_type(CMS_RecipientInfo* ri) { return ri->type; }

// Null for KEK and password recipients, which have no such context. For key transport it is also
// null unless the recipient was added with CMS_KEY_PARAM, and again after ktri_encrypt or
// ktri_decrypt has run. The context stays owned by ri.
EVP_PKEY_CTX* CMS_RecipientInfo_get0_pkey_ctx(CMS_RecipientInfo* ri) {
  if (ri->type == CMS_RECIPIENT_KEY_TRANSPORT) return ri->d.ktri->pctx;
  if (ri->type == CMS_RECIPIENT_KEY_AGREEMENT) return ri->d.kari->pctx;
  return nullptr;
}

CMS_RecipientInfo* CMS_add1_recipient(CMS_ContentInfo* cms, X509* recip,
                                      EVP_PKEY* originatorPrivKey, X509* originator,
                                      unsigned int flags) {
  // Adds a recipient for a certificate, choosing the kind from its public key. The originator
  // arguments are used for key agreement alone. The result belongs to cms and must not be freed by
  // the caller; on failure cms has no new entry.
  TESSREL_STACK* ris = recipient_infos(cms);
  if (ris == nullptr) return nullptr;
  CMS_RecipientInfo* ri = new_ri();
  if (ri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  // Frees the unfinished recipient on every early return until the stack has taken it over.
  auto free_new = tsrl::scope_exit([&] { free_ri(ri); });
  EVP_PKEY* pk = X509_get0_pubkey(recip);
  if (pk == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_ERROR_GETTING_PUBLIC_KEY);
  switch (tsrl_cms_pkey_recipient_type(pk)) {
    case CMS_RECIPIENT_KEY_TRANSPORT: {
      auto* ktri = reinterpret_cast<CMS_KeyTransRecipientInfo*>(
          ASN1_item_new(CMS_KeyTransRecipientInfo_it()));
      if (ktri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
      // The body and the type are set together, ahead of the steps that can fail, so that free_ri
      // then finds the body to release.
      ri->d.ktri = ktri;
      ri->type = CMS_RECIPIENT_KEY_TRANSPORT;
      ktri->cms_ctx = &cms->ctx;
      const bool keyid = (flags & CMS_USE_KEYID) != 0;
      // The version follows the way the recipient is named, and update_version later reads it: a 2
      // here makes the envelope at least 2.
      ktri->version = keyid ? 2 : 0;
      if (set1_rid(ktri->rid, recip, keyid) == 0) return nullptr;
      // The recipient info keeps both pointers, so it takes a reference to each. pk in particular
      // is borrowed from the certificate.
      X509_up_ref(recip);
      EVP_PKEY_up_ref(pk);
      ktri->recip = recip;
      ktri->pkey = pk;
      // With this flag the context is left open for the caller to adjust, and ktri_encrypt writes
      // the algorithm identifier later. Without it the identifier is settled now.
      if ((flags & CMS_KEY_PARAM) != 0) {
        ktri->pctx = EVP_PKEY_CTX_new_from_pkey(tsrl_cms_ctx_get0_libctx(ktri->cms_ctx), pk,
                                                tsrl_cms_ctx_get0_propq(ktri->cms_ctx));
        if (ktri->pctx == nullptr || EVP_PKEY_encrypt_init(ktri->pctx) <= 0) return nullptr;
      } else if (tsrl_cms_env_asn1_ctrl(ri, 0) <= 0) {
        return nullptr;
      }
      break;
    }
    case CMS_RECIPIENT_KEY_AGREEMENT:
      if (tsrl_cms_RecipientInfo_kari_init(ri, recip, pk, originator, originatorPrivKey, flags,
                                           &cms->ctx) == 0)
        return nullptr;
      break;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  }
  // Pushed last, so that the stack does not hold a half-built recipient. After the release below,
  // the stack is the owner.
  if (TESSREL_sk_push(ris, ri) <= 0) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  free_new.release();
  return ri;
}

// For recipients that need no fixed originator; null is passed for both originator arguments.
CMS_RecipientInfo* CMS_add1_recipient_for_cert(CMS_ContentInfo* cms, X509* recip,
                                               unsigned int flags) {
  return CMS_add1_recipient(cms, recip, nullptr, nullptr, flags);
}

CMS_RecipientInfo* CMS_add0_recipient_key(CMS_ContentInfo* cms, int nid, unsigned char* key,
                                          size_t keylen, unsigned char* id, size_t idlen,
                                          ASN1_GENERALIZEDTIME* date, ASN1_OBJECT* otherTypeId,
                                          ASN1_TYPE* otherType) {
  // On success the recipient info takes over key, id, date, otherTypeId and otherType. On failure
  // all of them are still the caller's, because none is stored until the last step that can return
  // null has passed.
  TESSREL_STACK* ris = recipient_infos(cms);
  if (ris == nullptr) return nullptr;
  // Without an identifier the key's length picks one, so 16 bytes give the 128-bit wrap. With one,
  // the length must match it: the 192-bit wrap with a 32-byte key is refused.
  if (nid == NID_undef) {
    nid = kek_wrap_nid(keylen);
    if (nid == NID_undef) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
  } else {
    const size_t want = kek_wrap_keylen(nid);
    if (want == 0) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_UNSUPPORTED_KEK_ALGORITHM);
    if (want != keylen) return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
  }
  CMS_RecipientInfo* ri = new_ri();
  if (ri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  auto free_new = tsrl::scope_exit([&] { free_ri(ri); });
  auto* kekri = reinterpret_cast<CMS_KEKRecipientInfo*>(ASN1_item_new(CMS_KEKRecipientInfo_it()));
  if (kekri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  ri->d.kekri = kekri;
  ri->type = CMS_RECIPIENT_KEK;
  // Allocated here rather than where it is filled, since a failure after the push would leave an
  // unfinished recipient in the stack.
  if (otherTypeId != nullptr) {
    kekri->kekid->other =
        reinterpret_cast<CMS_OtherKeyAttribute*>(ASN1_item_new(CMS_OtherKeyAttribute_it()));
    if (kekri->kekid->other == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_ASN1_LIB);
  }
  // From here on nothing returns null, which is what allows the caller's pointers to be stored
  // below.
  if (TESSREL_sk_push(ris, ri) <= 0) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CRYPTO_LIB);
  free_new.release();
  kekri->version = 4;
  kekri->key = key;
  kekri->keylen = keylen;
  kekri->cms_ctx = &cms->ctx;
  ASN1_STRING_set0(kekri->kekid->keyIdentifier, id, static_cast<int>(idlen));
  kekri->kekid->date = date;
  if (kekri->kekid->other != nullptr) {
    // The new attribute comes with an object of its own, which is released before the caller's
    // takes its place.
    ASN1_OBJECT_free(kekri->kekid->other->keyAttrId);
    kekri->kekid->other->keyAttrId = otherTypeId;
    kekri->kekid->other->keyAttr = otherType;
  }
  X509_ALGOR_set0(kekri->keyEncryptionAlgorithm, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
  return ri;
}

int CMS_RecipientInfo_ktri_get0_algs(CMS_RecipientInfo* ri, EVP_PKEY** pk, X509** recip,
                                     X509_ALGOR** palg) {
  if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEY_TRANSPORT);
  // The pointers handed out are borrowed from ri, with no references added. A null argument skips
  // that value.
  if (pk != nullptr) *pk = ri->d.ktri->pkey;
  if (recip != nullptr) *recip = ri->d.ktri->recip;
  if (palg != nullptr) *palg = ri->d.ktri->keyEncryptionAlgorithm;
  return 1;
}

int CMS_RecipientInfo_ktri_get0_signer_id(CMS_RecipientInfo* ri, ASN1_OCTET_STRING** keyid,
                                          X509_NAME** issuer, ASN1_INTEGER** sno) {
  if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEY_TRANSPORT);
  const CMS_SignerIdentifier* sid = ri->d.ktri->rid;
  // Each form sets the outputs of the other to null, so the caller can tell from the results which
  // identifier was used. An unknown form returns 0 and leaves the outputs untouched.
  if (sid->type == 0) {
    if (issuer != nullptr) *issuer = sid->d.issuerAndSerialNumber->issuer;
    if (sno != nullptr) *sno = sid->d.issuerAndSerialNumber->serialNumber;
    if (keyid != nullptr) *keyid = nullptr;
    return 1;
  }
  if (sid->type == 1) {
    if (keyid != nullptr) *keyid = sid->d.subjectKeyIdentifier;
    if (issuer != nullptr) *issuer = nullptr;
    if (sno != nullptr) *sno = nullptr;
    return 1;
  }
  return 0;
}

// 0 is a match. -2 sets a recipient of the wrong kind apart from the -1 that rid_cert_cmp gives
// for an unknown identifier form.
int CMS_RecipientInfo_ktri_cert_cmp(CMS_RecipientInfo* ri, X509* cert) {
  if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT)
    return TSRL_FAIL(-2, ERR_LIB_CMS, CMS_R_NOT_KEY_TRANSPORT);
  return rid_cert_cmp(ri->d.ktri->rid, cert);
}

int CMS_RecipientInfo_set0_pkey(CMS_RecipientInfo* ri, EVP_PKEY* pkey) {
  if (ri->type != CMS_RECIPIENT_KEY_TRANSPORT)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEY_TRANSPORT);
  // The recipient info takes over the caller's reference and drops the one it held. A null key
  // just removes the old one, and ktri_decrypt then reports that there is no private key.
  EVP_PKEY_free(ri->d.ktri->pkey);
  ri->d.ktri->pkey = pkey;
  return 1;
}

int CMS_RecipientInfo_kekri_id_cmp(CMS_RecipientInfo* ri, const unsigned char* id, size_t idlen) {
  if (ri->type != CMS_RECIPIENT_KEK) return TSRL_FAIL(-2, ERR_LIB_CMS, CMS_R_NOT_KEK);
  // A string built on the stack around the caller's bytes, to fit the comparison's interface. It
  // borrows id and must not be freed; the const_cast is for the field's type, as nothing is
  // written.
  ASN1_OCTET_STRING tmp{};
  tmp.type = V_ASN1_OCTET_STRING;
  tmp.length = static_cast<int>(idlen);
  tmp.data = const_cast<unsigned char*>(id);
  return ASN1_OCTET_STRING_cmp(&tmp, ri->d.kekri->kekid->keyIdentifier);
}

int CMS_RecipientInfo_kekri_get0_id(CMS_RecipientInfo* ri, X509_ALGOR** palg,
                                    ASN1_OCTET_STRING** pid, ASN1_GENERALIZEDTIME** pdate,
                                    ASN1_OBJECT** potherid, ASN1_TYPE** pothertype) {
  if (ri->type != CMS_RECIPIENT_KEK) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEK);
  // The values handed out are borrowed from ri. The two optional ones come back as null when the
  // identifier has no other attribute.
  const CMS_KEKIdentifier* rkid = ri->d.kekri->kekid;
  if (palg != nullptr) *palg = ri->d.kekri->keyEncryptionAlgorithm;
  if (pid != nullptr) *pid = rkid->keyIdentifier;
  if (pdate != nullptr) *pdate = rkid->date;
  if (potherid != nullptr) *potherid = rkid->other != nullptr ? rkid->other->keyAttrId : nullptr;
  if (pothertype != nullptr) *pothertype = rkid->other != nullptr ? rkid->other->keyAttr : nullptr;
  return 1;
}

int CMS_RecipientInfo_set0_key(CMS_RecipientInfo* ri, unsigned char* key, size_t keylen) {
  if (ri->type != CMS_RECIPIENT_KEK) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_KEK);
  CMS_KEKRecipientInfo* kekri = ri->d.kekri;
  // A new key replaces the owned one before it, which is wiped and freed; a null key only takes
  // off a key that was lent for one decryption.
  if (key != nullptr && kekri->key != nullptr && kekri->key != key)
    TSRL_clear_free(kekri->key, kekri->keylen);
  // The pointer is stored, not copied. The length is not checked here; the wrap or unwrap refuses
  // one that fits no AES wrap cipher.
  kekri->key = key;
  kekri->keylen = keylen;
  return 1;
}

// Encrypts the content key held in cms for one recipient. encrypt_recipients calls this for each
// of them while the key is still there, and it is wiped right afterwards.
int CMS_RecipientInfo_encrypt(const CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  switch (ri->type) {
    case CMS_RECIPIENT_KEY_TRANSPORT:
      return ktri_encrypt(cms, ri);
    case CMS_RECIPIENT_KEY_AGREEMENT:
      return tsrl_cms_RecipientInfo_kari_encrypt(cms, ri);
    case CMS_RECIPIENT_KEK:
      return kekri_encrypt(cms, ri);
    case CMS_RECIPIENT_PASSWORD:
      return tsrl_cms_RecipientInfo_pwri_crypt(cms, ri, 1);
    default:
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNSUPPORTED_RECIPIENT_TYPE);
  }
}

// Puts the recovered content key into cms, for the content filter to use. Key-agreement recipients
// are not handled by this call and end in the error below. For key transport, 1 does not prove
// that the key was right; see ktri_decrypt.
int CMS_RecipientInfo_decrypt(CMS_ContentInfo* cms, CMS_RecipientInfo* ri) {
  switch (ri->type) {
    case CMS_RECIPIENT_KEY_TRANSPORT:
      return ktri_decrypt(cms, ri);
    case CMS_RECIPIENT_KEK:
      return kekri_decrypt(cms, ri);
    case CMS_RECIPIENT_PASSWORD:
      return tsrl_cms_RecipientInfo_pwri_crypt(cms, ri, 0);
    default:
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_UNSUPPORTED_RECIPIENTINFO_TYPE);
  }
}

BIO* CMS_EnvelopedData_decrypt(CMS_EnvelopedData* env, BIO* detached_data, EVP_PKEY* pkey,
                               X509* cert, ASN1_OCTET_STRING* secret, unsigned int flags,
                               TSRL_LIB_CTX* libctx, const char* propq) {
  // Decrypts a bare EnvelopedData by lending it to a temporary content info, so that the ordinary
  // CMS_decrypt path can be used. Gives a memory BIO with the content, owned by the caller, or
  // null.
  if (env == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  CMS_ContentInfo* ci = CMS_ContentInfo_new_ex(libctx, propq);
  if (ci == nullptr) return nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) {
    CMS_ContentInfo_free(ci);
    return nullptr;
  }
  // A new content info may already hold content of its own, which is released before the borrowed
  // body goes in.
  tsrl_cms_free_content(ci);
  ci->contentType = OBJ_nid2obj(NID_pkcs7_envelopedData);
  ci->d.envelopedData = env;
  // Must follow the two assignments above, because it finds the recipients through the type and
  // body of ci.
  tsrl_cms_RecipientInfos_set_cmsctx(ci);
  int res = 0;
  if (secret != nullptr) {
    // With a password, pkey and cert are ignored. The password step sets the content key, and
    // CMS_decrypt, given neither key nor certificate, goes on to the content. If the password step
    // fails, the content is not attempted.
    res = CMS_decrypt_set1_password(ci, secret->data, secret->length) == 1 &&
                  CMS_decrypt(ci, nullptr, nullptr, detached_data, bio, flags) != 0
              ? 1
              : 0;
  } else {
    res = CMS_decrypt(ci, pkey, cert, detached_data, bio, flags);
  }
  // The body stays the caller's.
  ci->contentType = nullptr;
  // Without this, freeing ci would free the caller's envelope with it.
  ci->d.envelopedData = nullptr;
  CMS_ContentInfo_free(ci);
  // Output written before the failure goes away with the BIO, so the caller does not receive
  // partial content.
  if (res == 0) {
    BIO_free(bio);
    return nullptr;
  }
  return bio;
}

}  // extern "C"

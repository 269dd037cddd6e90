// The encrypted-content info as a cipher filter in either direction, and the EncryptedData
// content type: content encrypted under a key the caller supplies.
#include <cstring>

#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp_cipher.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

// Leaves a null key with length 0, so that wiping twice does no harm.
void wipe_key(CMS_EncryptedContentInfo* ec) {
  TSRL_clear_free(ec->key, ec->keylen);
  ec->key = nullptr;
  ec->keylen = 0;
}

// A received tag of 12 to 16 bytes (RFC 5084 section 3.2), no shorter than the ICV length the
// parameters give: a cut tag would let a forger try its few bytes.
constexpr size_t kMinTagLength = 12;
constexpr size_t kMaxTagLength = 16;
// With 12 as the parameters' length, a 16-byte tag passes; with 16 a 12-byte tag fails, and 8
// bytes fail in either case. A negative icv_len counts as 0, because the cast would otherwise turn
// it into a huge size.
bool tag_length_allowed(size_t taglen, int icv_len) {
  return taglen >= kMinTagLength && taglen <= kMaxTagLength &&
         taglen >= static_cast<size_t>(icv_len > 0 ? icv_len : 0);
}

// Builds the filter on bio; false on failure, with the reason recorded.
bool setup_cipher(BIO* bio, CMS_EncryptedContentInfo* ec, const CMS_CTX* cms_ctx, bool* key_kept) {
  // ec->cipher tells the direction: set means encrypt with it, null means decrypt with the cipher
  // that the algorithm identifier names. The steps depend on each other: the cipher is set first,
  // then the IV or the received parameters, then the key length, and key and IV last.
  EVP_CIPHER_CTX* ctx = nullptr;
  BIO_get_cipher_ctx(bio, &ctx);
  const bool enc = ec->cipher != nullptr;
  // A fetch that fails is no error here, because the method found before it is used instead. The
  // mark lets the errors of the attempt be dropped without touching older ones.
  ERR_set_mark();
  const EVP_CIPHER* cipher = ec->cipher;
  if (enc) {
    // A caller's key: a later filter on the same info decrypts.
    if (ec->key != nullptr) ec->cipher = nullptr;
  } else {
    cipher =
        EVP_get_cipherbyname(OBJ_nid2sn(OBJ_obj2nid(ec->contentEncryptionAlgorithm->algorithm)));
  }
  if (cipher == nullptr) {
    ERR_clear_last_mark();
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_UNKNOWN_CIPHER);
  }
  EVP_CIPHER* fetched =
      EVP_CIPHER_fetch(tsrl_cms_ctx_get0_libctx(cms_ctx), EVP_CIPHER_get0_name(cipher),
                       tsrl_cms_ctx_get0_propq(cms_ctx));
  ERR_pop_to_mark();
  auto free_fetched = tsrl::scope_exit([&] { EVP_CIPHER_free(fetched); });
  if (fetched != nullptr) cipher = fetched;

  // Sets cipher and direction alone, so that the IV and key lengths can be asked of the context
  // before either value is supplied.
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc ? 1 : 0) <= 0)
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CIPHER_INITIALISATION_ERROR);

  unsigned char iv[EVP_MAX_IV_LENGTH];
  const unsigned char* piv = nullptr;
  int ivlen = 0;
  evp_cipher_aead_asn1_params aparams{};
  const bool aead =
      (EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(ctx)) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
  if (enc) {
    ASN1_OBJECT* obj = OBJ_nid2obj(EVP_CIPHER_CTX_get_nid(ctx));
    if (obj == nullptr || OBJ_obj2nid(obj) == NID_undef)
      return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_UNSUPPORTED_CONTENT_ENCRYPTION_ALGORITHM);
    ASN1_OBJECT_free(ec->contentEncryptionAlgorithm->algorithm);
    ec->contentEncryptionAlgorithm->algorithm = obj;
    ivlen = EVP_CIPHER_CTX_get_iv_length(ctx);
    if (ivlen < 0) return TSRL_FAIL(false, ERR_LIB_CMS, ERR_R_EVP_LIB);
    // A cipher without an IV leaves piv null, and the final init is then given none.
    if (ivlen > 0) {
      if (RAND_bytes_ex(tsrl_cms_ctx_get0_libctx(cms_ctx), iv, static_cast<size_t>(ivlen), 0) <= 0)
        return false;
      piv = iv;
    }
  } else {
    // For an AEAD cipher the IV comes back in aparams and is passed to the final init. For the
    // others piv stays null, so that init keeps the IV this call put on the context.
    if (evp_cipher_asn1_to_param_ex(ctx, ec->contentEncryptionAlgorithm->parameter, &aparams) <= 0)
      return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CIPHER_PARAMETER_INITIALISATION_ERROR);
    if (aead) {
      piv = aparams.iv;
      if (ec->taglen > 0 && (!tag_length_allowed(ec->taglen, aparams.tag_len) ||
                             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG,
                                                 static_cast<int>(ec->taglen), ec->tag) <= 0))
        return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CIPHER_AEAD_SET_TAG_ERROR);
    }
  }

  const int tkeylen = EVP_CIPHER_CTX_get_key_length(ctx);
  if (tkeylen <= 0) return false;
  unsigned char* tkey = nullptr;
  size_t tkey_len = 0;
  // Until tkey is moved into ec it belongs to this guard, which wipes it. Each move sets tkey to
  // null and its length to 0, so the key is not freed while ec holds it.
  auto free_tkey = tsrl::scope_exit([&] { TSRL_clear_free(tkey, tkey_len); });
  // Decryption always has a key ready to stand in for a missing or unusable one, so that a
  // failed recipient cannot be told from a wrong key.
  if (!enc || ec->key == nullptr) {
    tkey = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(tkeylen)));
    if (tkey == nullptr) return false;
    tkey_len = static_cast<size_t>(tkeylen);
    if (EVP_CIPHER_CTX_rand_key(ctx, tkey) <= 0) return false;
  }
  // When encrypting, a missing key means an envelope: the random key becomes the content key, and
  // key_kept asks the caller to leave it for the recipients. When decrypting, it replaces the
  // missing key, and the error queue is emptied so that it does not show this.
  if (ec->key == nullptr) {
    ec->key = tkey;
    ec->keylen = tkey_len;
    tkey = nullptr;
    tkey_len = 0;
    if (enc)
      *key_kept = true;
    else
      ERR_clear_error();
  }
  // A key of another length passes if the cipher can take that length. Otherwise decryption
  // without the debug flag goes on with the random key: 16 bytes given for a 256-bit AES cipher
  // are replaced by 32 random ones. tkey is still held here, since had it been adopted above the
  // lengths would be equal.
  if (ec->keylen != static_cast<size_t>(tkeylen) &&
      EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(ec->keylen)) <= 0) {
    if (enc || ec->debug != 0) return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_INVALID_KEY_LENGTH);
    wipe_key(ec);
    ec->key = tkey;
    ec->keylen = tkey_len;
    tkey = nullptr;
    tkey_len = 0;
    ERR_clear_error();
  }
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, ec->key, piv, enc ? 1 : 0) <= 0)
    return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CIPHER_INITIALISATION_ERROR);

  if (enc) {
    X509_ALGOR* calg = ec->contentEncryptionAlgorithm;
    ASN1_TYPE_free(calg->parameter);
    calg->parameter = ASN1_TYPE_new();
    if (calg->parameter == nullptr) return TSRL_FAIL(false, ERR_LIB_CMS, ERR_R_ASN1_LIB);
    if (aead) {
      std::memcpy(aparams.iv, piv, static_cast<size_t>(ivlen));
      aparams.iv_len = ivlen;
      // The receiver compares the length of the tag it gets with this value, in
      // tag_length_allowed.
      aparams.tag_len = EVP_CIPHER_CTX_get_tag_length(ctx);
      if (aparams.tag_len <= 0) return false;
    }
    if (evp_cipher_param_to_asn1_ex(ctx, calg->parameter, &aparams) <= 0)
      return TSRL_FAIL(false, ERR_LIB_CMS, CMS_R_CIPHER_PARAMETER_INITIALISATION_ERROR);
    // No parameter at all rather than an undefined one.
    if (calg->parameter->type == V_ASN1_UNDEF) {
      ASN1_TYPE_free(calg->parameter);
      calg->parameter = nullptr;
    }
  }
  return true;
}

}  // namespace

// Gives a new cipher filter that the caller owns, or null. As the key is wiped after most uses, a
// second filter on the same info needs its key set again.
BIO* tsrl_cms_EncryptedContent_init_bio(CMS_EncryptedContentInfo* ec, const CMS_CTX* cms_ctx) {
  BIO* b = BIO_new(BIO_f_cipher());
  if (b == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_BIO_LIB);
  bool key_kept = false;
  const bool ok = setup_cipher(b, ec, cms_ctx, &key_kept);
  // The content key stays only where it was generated for an envelope's recipients.
  if (!(ok && key_kept)) wipe_key(ec);
  if (!ok) {
    BIO_free(b);
    return nullptr;
  }
  return b;
}

int tsrl_cms_EncryptedContent_init(CMS_EncryptedContentInfo* ec, const EVP_CIPHER* cipher,
                                   const unsigned char* key, size_t keylen, const CMS_CTX*) {
  // A cipher prepares the info for encryption, and a null one for decryption. The key is copied,
  // so the caller keeps its own buffer. A null key with length 0 leaves setup_cipher to draw one.
  ec->cipher = cipher;
  // A key set before is replaced, and wiped.
  wipe_key(ec);
  if (key != nullptr) {
    ec->key = static_cast<unsigned char*>(TSRL_malloc(keylen));
    if (ec->key == nullptr) return 0;
    std::memcpy(ec->key, key, keylen);
  }
  ec->keylen = keylen;
  // A received info keeps the content type it was decoded with; one for encryption starts as data.
  if (cipher != nullptr) {
    ASN1_OBJECT_free(ec->contentType);
    ec->contentType = OBJ_nid2obj(NID_pkcs7_data);
  }
  return 1;
}

extern "C" int CMS_EncryptedData_set1_key(CMS_ContentInfo* cms, const EVP_CIPHER* ciph,
                                          const unsigned char* key, size_t keylen) {
  if (key == nullptr || keylen == 0) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_KEY);
  // A cipher means encryption: whatever cms held is replaced by a new EncryptedData body. That
  // body is made before the old content is freed, so a failed allocation leaves cms as it was.
  // Without a cipher, cms must already hold EncryptedData.
  if (ciph != nullptr) {
    auto* ed = reinterpret_cast<CMS_EncryptedData*>(ASN1_item_new(CMS_EncryptedData_it()));
    if (ed == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_ASN1_LIB);
    tsrl_cms_free_content(cms);
    cms->contentType = OBJ_nid2obj(NID_pkcs7_encryptedData);
    cms->d.encryptedData = ed;
    ed->version = 0;
  } else if (OBJ_obj2nid(cms->contentType) != NID_pkcs7_encryptedData) {
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_ENCRYPTED_DATA);
  }
  return tsrl_cms_EncryptedContent_init(cms->d.encryptedData->encryptedContentInfo, ciph, key,
                                        keylen, &cms->ctx);
}

BIO* tsrl_cms_EncryptedData_init_bio(const CMS_ContentInfo* cms) {
  CMS_EncryptedData* enc = cms->d.encryptedData;
  // This has to be tested before the filter is built, because setup_cipher sets cipher to null
  // when the caller supplied the key, and an encryption would then look like a decryption.
  if (enc->encryptedContentInfo->cipher != nullptr && enc->unprotectedAttrs != nullptr)
    enc->version = 2;
  return tsrl_cms_EncryptedContent_init_bio(enc->encryptedContentInfo, &cms->ctx);
}

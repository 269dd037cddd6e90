// PBES1 of PKCS#5 (RFC 8018 section 6.1): key and IV from one PBKDF1 block over the password,
// the 8-byte salt and the iteration count of the PBEParameter.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "pbe_kdf_call.h"
#include "tessrel/err.h"
#include "tessrel/pkcs5.h"

extern "C" {

// Derives a key and an IV from a password under PBES1 and starts the cipher context with them. The
// parameter is decoded, the cipher's lengths are checked against fixed buffers, one PBKDF1 call
// fills a block of digest size, and both values are cut from it. PKCS5_PBE_keyivgen takes the same
// path with a null library context and property query.
int PKCS5_PBE_keyivgen_ex(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                          const EVP_CIPHER* cipher, const EVP_MD* md, int en_de,
                          TSRL_LIB_CTX* libctx, const char* propq) {
  if (param == nullptr || param->type != V_ASN1_SEQUENCE || param->value.sequence == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(PBEPARAM_it(), param));
  if (pbe == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_DECODE_ERROR);
  auto free_pbe = tsrl::scope_exit([&] { PBEPARAM_free(pbe); });

  const int ivl = EVP_CIPHER_get_iv_length(cipher);
  const int kl = EVP_CIPHER_get_key_length(cipher);
  // The cast turns a negative length into a very large one, so a single comparison refuses both -1
  // and 17.
  if (static_cast<unsigned>(ivl) > 16) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_IV_LENGTH);
  if (static_cast<unsigned>(kl) > 64) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY_LENGTH);
  // An absent count means 1; one that is present must convert to an int.
  int iter = 1;
  if (pbe->iter != nullptr && !tsrl::pbe::iteration_count(pbe->iter, &iter))
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE, "iteration count");
  // Points into pbe, which must therefore stay alive until the derivation is done; the scope guard
  // frees it only on return.
  const unsigned char* salt = pbe->salt->data;
  const int saltlen = pbe->salt->length;
  // A null password counts as empty whatever passlen says, and -1 asks for the length up to the
  // terminator.
  if (pass == nullptr)
    passlen = 0;
  else if (passlen == -1)
    passlen = static_cast<int>(std::strlen(pass));
  const int mdsize = EVP_MD_get_size(md);
  if (mdsize <= 0) return 0;

  tsrl::Wiped<unsigned char, 64> block;
  tsrl::Wiped<unsigned char, 64> key;
  tsrl::Wiped<unsigned char, 16> iv;
  // Keeps the key copy within the derived bytes: a 24-byte key passes the limit of 64 above but is
  // refused here with a 16-byte MD5 block.
  if (mdsize > static_cast<int>(block.bytes()) || kl > mdsize || ivl > 16) return 0;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("pass", const_cast<char*>(pass != nullptr ? pass : ""),
                                        static_cast<size_t>(passlen)),
      TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt),
                                        static_cast<size_t>(saltlen)),
      TSRL_PARAM_construct_int("iter", &iter),
      TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0),
      TSRL_PARAM_construct_end(),
  };
  if (!tsrl::pbe::kdf_derive(libctx, "PBKDF1", propq, block, static_cast<size_t>(mdsize), params))
    return 0;
  // With an 8-byte key and an 8-byte IV, the key is bytes 0 to 7 and the IV bytes 8 to 15; the
  // last 4 bytes of a SHA-1 block go unused.
  std::memcpy(key, block, static_cast<size_t>(kl));
  // The IV is the ivl bytes that end at offset 16 of the block.
  std::memcpy(iv, block + 16 - ivl, static_cast<size_t>(ivl));
  return EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, en_de) ? 1 : 0;
}

int PKCS5_PBE_keyivgen(EVP_CIPHER_CTX* ctx, const char* pass, int passlen, ASN1_TYPE* param,
                       const EVP_CIPHER* cipher, const EVP_MD* md, int en_de) {
  return PKCS5_PBE_keyivgen_ex(ctx, pass, passlen, param, cipher, md, en_de, nullptr, nullptr);
}

}  // extern "C"

// The list of static cipher records the cipher initialisation stage registers, with their
// extra aliases, family by family. A family whose primitive is not in the library yet keeps its
// place here as a comment: its rows switch on with its getters.
#include "internal/evp_legacy.h"
#include "tessrel/objects.h"

namespace {

struct Step {
  const EVP_CIPHER* (*record)();
  const char* alias;
  const char* target;
};

constexpr Step rec(const EVP_CIPHER* (*getter)()) { return {getter, nullptr, nullptr}; }
constexpr Step alias(const char* name, const char* target) { return {nullptr, name, target}; }

constexpr Step kCiphers[] = {
    rec(EVP_des_cfb),
    rec(EVP_des_cfb1),
    rec(EVP_des_cfb8),
    rec(EVP_des_ede_cfb),
    rec(EVP_des_ede3_cfb),
    rec(EVP_des_ede3_cfb1),
    rec(EVP_des_ede3_cfb8),
    rec(EVP_des_ofb),
    rec(EVP_des_ede_ofb),
    rec(EVP_des_ede3_ofb),
    rec(EVP_desx_cbc),
    alias("DESX", "DESX-CBC"),
    alias("desx", "DESX-CBC"),
    rec(EVP_des_cbc),
    alias("DES", "DES-CBC"),
    alias("des", "DES-CBC"),
    rec(EVP_des_ede_cbc),
    rec(EVP_des_ede3_cbc),
    alias("DES3", "DES-EDE3-CBC"),
    alias("des3", "DES-EDE3-CBC"),
    rec(EVP_des_ecb),
    rec(EVP_des_ede),
    alias("DES-EDE-ECB", "DES-EDE"),
    alias("des-ede-ecb", "DES-EDE"),
    rec(EVP_des_ede3),
    alias("DES-EDE3-ECB", "DES-EDE3"),
    alias("des-ede3-ecb", "DES-EDE3"),
    rec(EVP_des3_wrap),
    alias("des3-wrap", "id-smime-alg-CMS3DESwrap"),

    // RC4: rec(EVP_rc4), rec(EVP_rc4_40), rec(EVP_rc4_hmac_md5)
    // IDEA: rec(EVP_idea_ecb), rec(EVP_idea_cfb), rec(EVP_idea_ofb), rec(EVP_idea_cbc),
    //   alias("IDEA", "IDEA-CBC"), alias("idea", "IDEA-CBC")
    // SEED: rec(EVP_seed_ecb), rec(EVP_seed_cfb), rec(EVP_seed_ofb), rec(EVP_seed_cbc),
    //   alias("SEED", "SEED-CBC"), alias("seed", "SEED-CBC")

    rec(EVP_sm4_ecb),
    rec(EVP_sm4_cbc),
    rec(EVP_sm4_cfb),
    rec(EVP_sm4_ofb),
    rec(EVP_sm4_ctr),
    alias("SM4", "SM4-CBC"),
    alias("sm4", "SM4-CBC"),

    // RC2: rec(EVP_rc2_ecb), rec(EVP_rc2_cfb), rec(EVP_rc2_ofb), rec(EVP_rc2_cbc),
    //   rec(EVP_rc2_40_cbc), rec(EVP_rc2_64_cbc), alias("RC2", "RC2-CBC"),
    //   alias("rc2", "RC2-CBC"), alias("rc2-128", "RC2-CBC"), alias("rc2-64", "RC2-64-CBC"),
    //   alias("rc2-40", "RC2-40-CBC")
    // Blowfish: rec(EVP_bf_ecb), rec(EVP_bf_cfb), rec(EVP_bf_ofb), rec(EVP_bf_cbc),
    //   alias("BF", "BF-CBC"), alias("bf", "BF-CBC"), alias("blowfish", "BF-CBC")
    // CAST-128: rec(EVP_cast5_ecb), rec(EVP_cast5_cfb), rec(EVP_cast5_ofb), rec(EVP_cast5_cbc),
    //   alias("CAST", "CAST5-CBC"), alias("cast", "CAST5-CBC"), alias("CAST-cbc", "CAST5-CBC"),
    //   alias("cast-cbc", "CAST5-CBC")
    // RC5: rec(EVP_rc5_ecb), rec(EVP_rc5_cfb), rec(EVP_rc5_ofb),
    //   rec(EVP_rc5_cbc), alias("rc5", "RC5-CBC"), alias("RC5", "RC5-CBC")

    rec(EVP_aes_128_ecb),
    rec(EVP_aes_128_cbc),
    rec(EVP_aes_128_cfb),
    rec(EVP_aes_128_cfb1),
    rec(EVP_aes_128_cfb8),
    rec(EVP_aes_128_ofb),
    rec(EVP_aes_128_ctr),
    rec(EVP_aes_128_gcm),
    rec(EVP_aes_128_ocb),
    rec(EVP_aes_128_xts),
    rec(EVP_aes_128_ccm),
    rec(EVP_aes_128_wrap),
    alias("aes128-wrap", "id-aes128-wrap"),
    rec(EVP_aes_128_wrap_pad),
    alias("aes128-wrap-pad", "id-aes128-wrap-pad"),
    alias("AES128", "AES-128-CBC"),
    alias("aes128", "AES-128-CBC"),
    rec(EVP_aes_192_ecb),
    rec(EVP_aes_192_cbc),
    rec(EVP_aes_192_cfb),
    rec(EVP_aes_192_cfb1),
    rec(EVP_aes_192_cfb8),
    rec(EVP_aes_192_ofb),
    rec(EVP_aes_192_ctr),
    rec(EVP_aes_192_gcm),
    rec(EVP_aes_192_ocb),
    rec(EVP_aes_192_ccm),
    rec(EVP_aes_192_wrap),
    alias("aes192-wrap", "id-aes192-wrap"),
    rec(EVP_aes_192_wrap_pad),
    alias("aes192-wrap-pad", "id-aes192-wrap-pad"),
    alias("AES192", "AES-192-CBC"),
    alias("aes192", "AES-192-CBC"),
    rec(EVP_aes_256_ecb),
    rec(EVP_aes_256_cbc),
    rec(EVP_aes_256_cfb),
    rec(EVP_aes_256_cfb1),
    rec(EVP_aes_256_cfb8),
    rec(EVP_aes_256_ofb),
    rec(EVP_aes_256_ctr),
    rec(EVP_aes_256_gcm),
    rec(EVP_aes_256_ocb),
    rec(EVP_aes_256_xts),
    rec(EVP_aes_256_ccm),
    rec(EVP_aes_256_wrap),
    alias("aes256-wrap", "id-aes256-wrap"),
    rec(EVP_aes_256_wrap_pad),
    alias("aes256-wrap-pad", "id-aes256-wrap-pad"),
    alias("AES256", "AES-256-CBC"),
    alias("aes256", "AES-256-CBC"),
    // The composite ciphers have no record: nothing is added for them.
    rec(EVP_aes_128_cbc_hmac_sha1),
    rec(EVP_aes_256_cbc_hmac_sha1),
    rec(EVP_aes_128_cbc_hmac_sha256),
    rec(EVP_aes_256_cbc_hmac_sha256),

    // ARIA, for n in 128, 192, 256: rec(EVP_aria_n_ecb), rec(EVP_aria_n_cbc),
    //   rec(EVP_aria_n_cfb), rec(EVP_aria_n_cfb1), rec(EVP_aria_n_cfb8), rec(EVP_aria_n_ctr),
    //   rec(EVP_aria_n_ofb), rec(EVP_aria_n_gcm), rec(EVP_aria_n_ccm),
    //   alias("ARIAn", "ARIA-n-CBC"), alias("arian", "ARIA-n-CBC")
    // Camellia, for n in 128, 192, 256: rec(EVP_camellia_n_ecb), rec(EVP_camellia_n_cbc),
    //   rec(EVP_camellia_n_cfb), rec(EVP_camellia_n_cfb1), rec(EVP_camellia_n_cfb8),
    //   rec(EVP_camellia_n_ofb), alias("CAMELLIAn", "CAMELLIA-n-CBC"),
    //   alias("camellian", "CAMELLIA-n-CBC"); then rec(EVP_camellia_128_ctr),
    //   rec(EVP_camellia_192_ctr), rec(EVP_camellia_256_ctr)

    rec(EVP_chacha20),
    rec(EVP_chacha20_poly1305),
};

}  // namespace

int evp_add_all_ciphers() {
  // Registration failures leave the other names in place; the list goes on.
  for (const Step& s : kCiphers) {
    if (s.record != nullptr)
      (void)EVP_add_cipher(s.record());
    else
      (void)OBJ_NAME_add(s.alias, OBJ_NAME_TYPE_CIPHER_METH | OBJ_NAME_ALIAS, s.target);
  }
  return 1;
}

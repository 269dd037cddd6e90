// The static records as the getters give them (identity, sizes, flags) and the name registry:
// every registered name and alias, the fall-back through the provider names, the walks, and
// what copies of the records are.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "legacy_support.h"
#include "tessrel/objects.h"

namespace {

using namespace tsrl::test::legacy;

// Checks the static cipher and digest records in three ways: tables of expected values, pointer
// comparison, and walks over the name registry. The tables hold getters, and each loop calls them
// to obtain the record to examine. The lookup tests then compare what a name finds with what the
// getter returns, which works only because a getter hands out the same record on each call. The
// walks report to one callback template, which gathers entries in a plain struct that the test
// inspects afterwards. The last tests set copies and fetched methods against the records they
// correspond to, and ask records for their names.
struct CipherRow {
  // Stored as a function, not as its result, so that the loop can call it a second time and
  // compare the two pointers.
  const EVP_CIPHER* (*getter)();
  // Sizes are in bytes. Block is what the record reports, not the width of the underlying cipher:
  // AES-128 has 16 in its ECB and CBC rows but 1 in CFB, OFB and CTR, which take input of any
  // length. XTS rows count both halves of the key, so AES-256-XTS has 64.
  int nid, block, key, iv;
  // Compared as a whole word, so an extra bit fails a row just as a missing one does.
  unsigned long flags;
};

// The records' values as the object table and the standards give them.
const CipherRow kCipherRows[] = {
    {EVP_aes_128_ecb, 418, 16, 16, 0, 0x1},
    {EVP_aes_128_cbc, 419, 16, 16, 16, 0x2},
    {EVP_aes_128_ofb, 420, 1, 16, 16, 0x4},
    {EVP_aes_128_cfb, 421, 1, 16, 16, 0x3},
    {EVP_aes_128_cfb1, 650, 1, 16, 16, 0x3},
    {EVP_aes_128_cfb8, 653, 1, 16, 16, 0x3},
    {EVP_aes_128_ctr, 904, 1, 16, 16, 0x5},
    {EVP_aes_192_ecb, 422, 16, 24, 0, 0x1},
    {EVP_aes_192_cbc, 423, 16, 24, 16, 0x2},
    {EVP_aes_192_ctr, 905, 1, 24, 16, 0x5},
    {EVP_aes_256_ecb, 426, 16, 32, 0, 0x1},
    {EVP_aes_256_cbc, 427, 16, 32, 16, 0x2},
    {EVP_aes_256_cfb1, 652, 1, 32, 16, 0x3},
    {EVP_aes_256_ctr, 906, 1, 32, 16, 0x5},
    {EVP_sm4_ecb, 1133, 16, 16, 0, 0x1},
    {EVP_sm4_cbc, 1134, 16, 16, 16, 0x2},
    {EVP_sm4_ofb, 1135, 1, 16, 16, 0x4},
    {EVP_sm4_cfb, 1137, 1, 16, 16, 0x3},
    {EVP_sm4_ctr, 1139, 1, 16, 16, 0x5},
    {EVP_des_ecb, 29, 8, 8, 0, 0x201},
    {EVP_des_cfb, 30, 1, 8, 8, 0x203},
    {EVP_des_cbc, 31, 8, 8, 8, 0x202},
    {EVP_des_ofb, 45, 1, 8, 8, 0x204},
    {EVP_des_cfb1, 656, 1, 8, 8, 0x203},
    {EVP_des_cfb8, 657, 1, 8, 8, 0x203},
    {EVP_des_ede, 32, 8, 16, 0, 0x201},
    {EVP_des_ede_ecb, 32, 8, 16, 0, 0x201},
    {EVP_des_ede_cbc, 43, 8, 16, 8, 0x202},
    {EVP_des_ede_cfb, 60, 1, 16, 8, 0x203},
    {EVP_des_ede_ofb, 62, 1, 16, 8, 0x204},
    {EVP_des_ede3, 33, 8, 24, 0, 0x201},
    {EVP_des_ede3_ecb, 33, 8, 24, 0, 0x201},
    {EVP_des_ede3_cbc, 44, 8, 24, 8, 0x202},
    {EVP_des_ede3_cfb, 61, 1, 24, 8, 0x203},
    {EVP_des_ede3_ofb, 63, 1, 24, 8, 0x204},
    {EVP_des_ede3_cfb1, 658, 1, 24, 8, 0x203},
    {EVP_des_ede3_cfb8, 659, 1, 24, 8, 0x203},
    {EVP_desx_cbc, 80, 8, 24, 8, 0x2},
    {EVP_camellia_128_ecb, 754, 16, 16, 0, 0x1},
    {EVP_camellia_128_cbc, 751, 16, 16, 16, 0x2},
    {EVP_camellia_128_ofb, 766, 1, 16, 16, 0x4},
    {EVP_camellia_128_cfb, 757, 1, 16, 16, 0x3},
    {EVP_camellia_128_cfb1, 760, 1, 16, 16, 0x3},
    {EVP_camellia_128_cfb8, 763, 1, 16, 16, 0x3},
    {EVP_camellia_128_ctr, 963, 1, 16, 16, 0x5},
    {EVP_camellia_192_ecb, 755, 16, 24, 0, 0x1},
    {EVP_camellia_192_cbc, 752, 16, 24, 16, 0x2},
    {EVP_camellia_192_ofb, 767, 1, 24, 16, 0x4},
    {EVP_camellia_192_cfb, 758, 1, 24, 16, 0x3},
    {EVP_camellia_192_cfb1, 761, 1, 24, 16, 0x3},
    {EVP_camellia_192_cfb8, 764, 1, 24, 16, 0x3},
    {EVP_camellia_192_ctr, 967, 1, 24, 16, 0x5},
    {EVP_camellia_256_ecb, 756, 16, 32, 0, 0x1},
    {EVP_camellia_256_cbc, 753, 16, 32, 16, 0x2},
    {EVP_camellia_256_ofb, 768, 1, 32, 16, 0x4},
    {EVP_camellia_256_cfb, 759, 1, 32, 16, 0x3},
    {EVP_camellia_256_cfb1, 762, 1, 32, 16, 0x3},
    {EVP_camellia_256_cfb8, 765, 1, 32, 16, 0x3},
    {EVP_camellia_256_ctr, 971, 1, 32, 16, 0x5},
    {EVP_aria_128_ecb, 1065, 16, 16, 0, 0x1},
    {EVP_aria_128_cbc, 1066, 16, 16, 16, 0x2},
    {EVP_aria_128_cfb, 1067, 1, 16, 16, 0x3},
    {EVP_aria_128_ofb, 1068, 1, 16, 16, 0x4},
    {EVP_aria_128_ctr, 1069, 1, 16, 16, 0x5},
    {EVP_aria_128_cfb1, 1080, 1, 16, 16, 0x3},
    {EVP_aria_128_cfb8, 1083, 1, 16, 16, 0x3},
    {EVP_aria_192_ecb, 1070, 16, 24, 0, 0x1},
    {EVP_aria_192_cbc, 1071, 16, 24, 16, 0x2},
    {EVP_aria_192_cfb, 1072, 1, 24, 16, 0x3},
    {EVP_aria_192_ofb, 1073, 1, 24, 16, 0x4},
    {EVP_aria_192_ctr, 1074, 1, 24, 16, 0x5},
    {EVP_aria_192_cfb1, 1081, 1, 24, 16, 0x3},
    {EVP_aria_192_cfb8, 1084, 1, 24, 16, 0x3},
    {EVP_aria_256_ecb, 1075, 16, 32, 0, 0x1},
    {EVP_aria_256_cbc, 1076, 16, 32, 16, 0x2},
    {EVP_aria_256_cfb, 1077, 1, 32, 16, 0x3},
    {EVP_aria_256_ofb, 1078, 1, 32, 16, 0x4},
    {EVP_aria_256_ctr, 1079, 1, 32, 16, 0x5},
    {EVP_aria_256_cfb1, 1082, 1, 32, 16, 0x3},
    {EVP_aria_256_cfb8, 1085, 1, 32, 16, 0x3},
    {EVP_seed_ecb, 776, 16, 16, 0, 0x1},
    {EVP_seed_cbc, 777, 16, 16, 16, 0x2},
    {EVP_seed_ofb, 778, 1, 16, 16, 0x4},
    {EVP_seed_cfb, 779, 1, 16, 16, 0x3},
    {EVP_bf_cbc, 91, 8, 16, 8, 0xa},
    {EVP_bf_ecb, 92, 8, 16, 0, 0x9},
    {EVP_bf_cfb, 93, 1, 16, 8, 0xb},
    {EVP_bf_ofb, 94, 1, 16, 8, 0xc},
    {EVP_cast5_cbc, 108, 8, 16, 8, 0xa},
    {EVP_cast5_ecb, 109, 8, 16, 0, 0x9},
    {EVP_cast5_cfb, 110, 1, 16, 8, 0xb},
    {EVP_cast5_ofb, 111, 1, 16, 8, 0xc},
    {EVP_idea_cbc, 34, 8, 16, 8, 0x2},
    {EVP_idea_cfb, 35, 1, 16, 8, 0x3},
    {EVP_idea_ecb, 36, 8, 16, 0, 0x1},
    {EVP_idea_ofb, 46, 1, 16, 8, 0x4},
    {EVP_rc2_cbc, 37, 8, 16, 8, 0x4a},
    {EVP_rc2_ecb, 38, 8, 16, 0, 0x49},
    {EVP_rc2_cfb, 39, 1, 16, 8, 0x4b},
    {EVP_rc2_ofb, 40, 1, 16, 8, 0x4c},
    {EVP_rc2_64_cbc, 166, 8, 8, 8, 0x4a},
    {EVP_rc2_40_cbc, 98, 8, 5, 8, 0x4a},
    {EVP_rc5_cbc, 120, 8, 16, 8, 0x4a},
    {EVP_rc5_ecb, 121, 8, 16, 0, 0x49},
    {EVP_rc5_cfb, 122, 1, 16, 8, 0x4b},
    {EVP_rc5_ofb, 123, 1, 16, 8, 0x4c},
    {EVP_rc4, 5, 1, 16, 0, 0x8},
    {EVP_rc4_40, 97, 1, 5, 0, 0x8},
    {EVP_rc4_hmac_md5, 915, 1, 16, 0, 0x200008},
    {EVP_chacha20, 1019, 1, 32, 16, 0x30},
    {EVP_null_cipher, 0, 1, 0, 0, 0x0},
    {EVP_aes_128_gcm, 895, 1, 16, 12, 0x300c76},
    {EVP_aes_256_gcm, 901, 1, 32, 12, 0x300c76},
    {EVP_aes_192_ccm, 899, 1, 24, 12, 0x300c77},
    {EVP_aes_128_xts, 913, 1, 32, 16, 0x10471},
    {EVP_aes_256_xts, 914, 1, 64, 16, 0x10471},
    {EVP_aes_128_ocb, 958, 16, 16, 12, 0x310c73},
    {EVP_aes_128_wrap, 788, 8, 16, 8, 0x110032},
    {EVP_aes_256_wrap_pad, 903, 8, 32, 4, 0x110032},
    {EVP_aria_128_gcm, 1123, 1, 16, 12, 0x300c76},
    {EVP_aria_128_ccm, 1120, 1, 16, 12, 0x300c77},
    {EVP_aria_192_gcm, 1124, 1, 24, 12, 0x300c76},
    {EVP_aria_192_ccm, 1121, 1, 24, 12, 0x300c77},
    {EVP_aria_256_gcm, 1125, 1, 32, 12, 0x300c76},
    {EVP_aria_256_ccm, 1122, 1, 32, 12, 0x300c77},
    {EVP_chacha20_poly1305, 1018, 1, 32, 12, 0x300c70},
    {EVP_des3_wrap, 246, 8, 24, 0, 0x110012},
};

// Stops at the first null record but only notes a wrong value, so one run can report several wrong
// fields and rows.
TEST_F(LegacyTest, CipherRecordsCarryTheirIdentityAndSizes) {
  for (const CipherRow& r : kCipherRows) {
    const EVP_CIPHER* c = r.getter();
    ASSERT_NE(c, nullptr);
    // The nid identifies the row in a failure message. Two values cover two rows each: 32 is both
    // EVP_des_ede and EVP_des_ede_ecb, and 33 is the same pair for three keys.
    SCOPED_TRACE(r.nid);
    EXPECT_EQ(EVP_CIPHER_get_nid(c), r.nid);
    EXPECT_EQ(EVP_CIPHER_get_block_size(c), r.block);
    EXPECT_EQ(EVP_CIPHER_get_key_length(c), r.key);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(c), r.iv);
    EXPECT_EQ(EVP_CIPHER_get_flags(c), r.flags);
    // A getter that built a new record on each call would pass the value checks above and fail
    // here. The name tests further down depend on this identity.
    EXPECT_EQ(r.getter(), c) << "one record per getter";
  }
  // Equal nids in the table would not prove that both getters share one record, so the pointers
  // are compared.
  EXPECT_EQ(EVP_des_ede(), EVP_des_ede_ecb());
  EXPECT_EQ(EVP_des_ede3(), EVP_des_ede3_ecb());
  // These four getters can be called but have no record behind them. They can't be rows of the
  // table, where a null result ends the test.
  EXPECT_EQ(EVP_aes_128_cbc_hmac_sha1(), nullptr);
  EXPECT_EQ(EVP_aes_256_cbc_hmac_sha1(), nullptr);
  EXPECT_EQ(EVP_aes_128_cbc_hmac_sha256(), nullptr);
  EXPECT_EQ(EVP_aes_256_cbc_hmac_sha256(), nullptr);
}

// Expected values of one digest record. Sizes are in bytes, and the getter is called once per row.
struct DigestRow {
  const EVP_MD* (*getter)();
  // sign_nid is the nid of the signature algorithm paired with the digest, as EVP_MD_get_pkey_type
  // reports it: SHA-256 is 672 and its RSA signature 668. It is 0 where the record names no pair,
  // as for SHAKE, BLAKE2 and Whirlpool, while MD5-SHA1 repeats its own 114.
  int nid, sign_nid, size, block;
  unsigned long flags;
};

// For SHA-3 the block is the sponge rate, 200 bytes less twice the digest size: SHA3-256 gives 200
// - 64 = 136, and SHA3-512 gives 200 - 128 = 72. SHAKE has no fixed output, so its size column
// holds the record's default, 16 or 32. MD5-SHA1 is 36 because it joins 16 and 20 bytes.
const DigestRow kDigestRows[] = {
    {EVP_md2, 3, 7, 16, 16, 0},
    {EVP_md4, 257, 396, 16, 64, 0},
    {EVP_md5, 4, 8, 16, 64, 0},
    {EVP_md5_sha1, 114, 114, 36, 64, 0},
    {EVP_mdc2, 95, 96, 16, 8, 0},
    {EVP_ripemd160, 117, 119, 20, 64, 0},
    {EVP_sha1, 64, 65, 20, 64, 0x8},
    {EVP_sha224, 675, 671, 28, 64, 0x8},
    {EVP_sha256, 672, 668, 32, 64, 0x8},
    {EVP_sha384, 673, 669, 48, 128, 0x8},
    {EVP_sha512, 674, 670, 64, 128, 0x8},
    {EVP_sha512_224, 1094, 1145, 28, 128, 0x8},
    {EVP_sha512_256, 1095, 1146, 32, 128, 0x8},
    {EVP_sha3_224, 1096, 1116, 28, 144, 0x8},
    {EVP_sha3_256, 1097, 1117, 32, 136, 0x8},
    {EVP_sha3_384, 1098, 1118, 48, 104, 0x8},
    {EVP_sha3_512, 1099, 1119, 64, 72, 0x8},
    {EVP_shake128, 1100, 0, 16, 168, 0x2},
    {EVP_shake256, 1101, 0, 32, 136, 0x2},
    {EVP_blake2b512, 1056, 0, 64, 128, 0},
    {EVP_blake2s256, 1057, 0, 32, 64, 0},
    {EVP_whirlpool, 804, 0, 64, 64, 0},
    {EVP_sm3, 1143, 1144, 32, 64, 0},
    {EVP_null_digest, 0, 0, 0, 0, 0},
};

TEST_F(LegacyTest, DigestRecordsCarryTheirIdentityAndSizes) {
  for (const DigestRow& r : kDigestRows) {
    const EVP_MD* md = r.getter();
    // The null digest has to pass this too: its row is all zeros, yet its getter must return a
    // real record that answers with them.
    ASSERT_NE(md, nullptr);
    SCOPED_TRACE(r.nid);
    EXPECT_EQ(EVP_MD_get_type(md), r.nid);
    EXPECT_EQ(EVP_MD_get_pkey_type(md), r.sign_nid);
    EXPECT_EQ(EVP_MD_get_size(md), r.size);
    EXPECT_EQ(EVP_MD_get_block_size(md), r.block);
    EXPECT_EQ(EVP_MD_get_flags(md), r.flags);
  }
}

// Pairs a name with the getter of the record it must find. Several names may share a getter, which
// is how aliases are expressed.
struct NameCase {
  const char* name;
  const EVP_CIPHER* (*getter)();
};

TEST_F(LegacyTest, EveryCipherNameAndAliasFindsItsRecord) {
  // Many names appear in two spellings to show that case doesn't matter. A bare family name such
  // as aes128, des or sm4 leads to the CBC record, but DES-EDE and DES-EDE3 lead to the ECB ones.
  // Key length can be part of the alias: rc2-128, rc2-64 and rc2-40 reach three different records.
  const NameCase cases[] = {
      {"AES-128-CBC", EVP_aes_128_cbc},
      {"aes-128-cbc", EVP_aes_128_cbc},
      {"aes128", EVP_aes_128_cbc},
      {"AES128", EVP_aes_128_cbc},
      {"AES192", EVP_aes_192_cbc},
      {"aes256", EVP_aes_256_cbc},
      {"AES-256-CFB1", EVP_aes_256_cfb1},
      {"aes-192-ctr", EVP_aes_192_ctr},
      {"id-aes128-GCM", EVP_aes_128_gcm},
      {"aes-256-gcm", EVP_aes_256_gcm},
      {"id-aes192-CCM", EVP_aes_192_ccm},
      {"AES-256-XTS", EVP_aes_256_xts},
      {"AES-128-OCB", EVP_aes_128_ocb},
      {"id-aes128-wrap", EVP_aes_128_wrap},
      {"aes128-wrap", EVP_aes_128_wrap},
      {"aes192-wrap-pad", EVP_aes_192_wrap_pad},
      {"id-aes256-wrap-pad", EVP_aes_256_wrap_pad},
      {"DES", EVP_des_cbc},
      {"des", EVP_des_cbc},
      {"DES-CFB1", EVP_des_cfb1},
      {"DESX", EVP_desx_cbc},
      {"desx", EVP_desx_cbc},
      {"DES3", EVP_des_ede3_cbc},
      {"des3", EVP_des_ede3_cbc},
      {"des-ede3-cbc", EVP_des_ede3_cbc},
      {"DES-EDE", EVP_des_ede},
      {"DES-EDE-ECB", EVP_des_ede},
      {"des-ede-ecb", EVP_des_ede},
      {"DES-EDE3-ECB", EVP_des_ede3},
      {"des-ede3-ecb", EVP_des_ede3},
      {"des3-wrap", EVP_des3_wrap},
      {"id-smime-alg-CMS3DESwrap", EVP_des3_wrap},
      {"SM4", EVP_sm4_cbc},
      {"sm4", EVP_sm4_cbc},
      {"SM4-CTR", EVP_sm4_ctr},
      {"CAMELLIA128", EVP_camellia_128_cbc},
      {"camellia192", EVP_camellia_192_cbc},
      {"CAMELLIA256", EVP_camellia_256_cbc},
      {"CAMELLIA-128-CFB8", EVP_camellia_128_cfb8},
      {"camellia-256-ctr", EVP_camellia_256_ctr},
      {"ARIA128", EVP_aria_128_cbc},
      {"aria192", EVP_aria_192_cbc},
      {"ARIA-256-CFB1", EVP_aria_256_cfb1},
      {"aria-128-ctr", EVP_aria_128_ctr},
      {"SEED", EVP_seed_cbc},
      {"seed", EVP_seed_cbc},
      {"SEED-OFB", EVP_seed_ofb},
      {"BF", EVP_bf_cbc},
      {"bf", EVP_bf_cbc},
      {"blowfish", EVP_bf_cbc},
      {"BF-CFB", EVP_bf_cfb},
      {"CAST", EVP_cast5_cbc},
      {"cast", EVP_cast5_cbc},
      {"CAST-cbc", EVP_cast5_cbc},
      {"cast-cbc", EVP_cast5_cbc},
      {"CAST5-ECB", EVP_cast5_ecb},
      {"IDEA", EVP_idea_cbc},
      {"idea", EVP_idea_cbc},
      {"IDEA-OFB", EVP_idea_ofb},
      {"RC2", EVP_rc2_cbc},
      {"rc2", EVP_rc2_cbc},
      {"rc2-128", EVP_rc2_cbc},
      {"rc2-64", EVP_rc2_64_cbc},
      {"rc2-40", EVP_rc2_40_cbc},
      {"RC2-40-CBC", EVP_rc2_40_cbc},
      {"RC5", EVP_rc5_cbc},
      {"rc5", EVP_rc5_cbc},
      {"RC5-OFB", EVP_rc5_ofb},
      {"RC4", EVP_rc4},
      {"rc4-40", EVP_rc4_40},
      {"ARIA-128-GCM", EVP_aria_128_gcm},
      {"aria-256-ccm", EVP_aria_256_ccm},
      {"RC4-HMAC-MD5", EVP_rc4_hmac_md5},
      {"ChaCha20", EVP_chacha20},
      {"chacha20-poly1305", EVP_chacha20_poly1305},
  };
  // The pointers must be equal, so a different record with the same values would fail. The name is
  // printed because no trace marks the row.
  for (const NameCase& c : cases) EXPECT_EQ(EVP_get_cipherbyname(c.name), c.getter()) << c.name;
}

// The digest counterpart of NameCase, needed because the getter returns another record type.
struct MdNameCase {
  const char* name;
  const EVP_MD* (*getter)();
};

TEST_F(LegacyTest, EveryDigestNameAndAliasFindsItsRecord) {
  // Signature names lead to the digest they use, so RSA-SHA256 and sha256WithRSAEncryption both
  // find the SHA-256 record. A caller can therefore pass the name of a signature algorithm where a
  // digest is wanted.
  const MdNameCase cases[] = {
      {"SHA256", EVP_sha256},
      {"sha256", EVP_sha256},
      {"RSA-SHA256", EVP_sha256},
      {"sha256WithRSAEncryption", EVP_sha256},
      {"MD5", EVP_md5},
      {"ssl3-md5", EVP_md5},
      {"RSA-MD5", EVP_md5},
      {"md5WithRSAEncryption", EVP_md5},
      {"MD5-SHA1", EVP_md5_sha1},
      {"SHA1", EVP_sha1},
      {"ssl3-sha1", EVP_sha1},
      {"RSA-SHA1-2", EVP_sha1},
      {"RSA-MD4", EVP_md4},
      {"MDC2", EVP_mdc2},
      {"RSA-MDC2", EVP_mdc2},
      {"RIPEMD160", EVP_ripemd160},
      {"ripemd", EVP_ripemd160},
      {"rmd160", EVP_ripemd160},
      {"RSA-SHA512/224", EVP_sha512_224},
      {"SHA512-256", EVP_sha512_256},
      {"whirlpool", EVP_whirlpool},
      {"SM3", EVP_sm3},
      {"RSA-SM3", EVP_sm3},
      {"BLAKE2b512", EVP_blake2b512},
      {"BLAKE2s256", EVP_blake2s256},
      {"SHA3-384", EVP_sha3_384},
      {"id-rsassa-pkcs1-v1_5-with-sha3-256", EVP_sha3_256},
      {"RSA-SHA3-512", EVP_sha3_512},
      {"SHAKE128", EVP_shake128},
      {"shake256", EVP_shake256},
  };
  for (const MdNameCase& c : cases) EXPECT_EQ(EVP_get_digestbyname(c.name), c.getter()) << c.name;
  // MD2 and the null digest are not registered.
  EXPECT_EQ(OBJ_NAME_get("MD2", OBJ_NAME_TYPE_MD_METH), nullptr);
  // UNDEF is the object name of nid 0, the nid that the null digest carries. The registry is asked
  // directly here, because EVP_get_digestbyname also tries the provider names and so could not
  // show what is registered.
  EXPECT_EQ(OBJ_NAME_get("UNDEF", OBJ_NAME_TYPE_MD_METH), nullptr);
}

TEST_F(LegacyTest, ProviderNamesFallBackToTheRecordOfAnotherName) {
  // Empties the queue first, so that an error left by earlier work isn't mistaken for one raised
  // by the lookups below.
  ERR_clear_error();
  // Names only the providers know lead to the static record of the same algorithm.
  EXPECT_EQ(EVP_get_cipherbyname("AES-128-GCM"), EVP_aes_128_gcm());
  // A dotted object identifier works as a name as well; this one belongs to AES-256-CBC.
  EXPECT_EQ(EVP_get_cipherbyname("2.16.840.1.101.3.4.1.42"), EVP_aes_256_cbc());
  EXPECT_EQ(EVP_get_digestbyname("SHA2-256"), EVP_sha256());
  // Punctuation counts, unlike case: the registry spells this digest SHA512-256, so this form has
  // to come through the provider names.
  EXPECT_EQ(EVP_get_digestbyname("SHA-512/256"), EVP_sha512_256());
  EXPECT_EQ(EVP_get_digestbyname("BLAKE2B-512"), EVP_blake2b512());
  // Peeking doesn't remove anything, and the check comes before the misses so that a failure
  // points at the successful lookups.
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Nothing knows these: null, and the failed fetch leaves no error behind.
  EXPECT_EQ(EVP_get_cipherbyname("NO-SUCH-CIPHER"), nullptr);
  EXPECT_EQ(EVP_get_digestbyname("NO-SUCH-DIGEST"), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(EVP_add_cipher(nullptr), 0);
  // This getter returns null, so the call is refused in the same way as the one above.
  EXPECT_EQ(EVP_add_cipher(EVP_aes_128_cbc_hmac_sha1()), 0);
}

// A fetched method is a separate object from the static record, yet reports the same nid: 895 and
// 673 are the values in the tables above. Unlike static records, fetched methods belong to the
// caller and must be released.
TEST_F(LegacyTest, FetchedMethodsCarryTheRecordsNid) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(c), 895);
  EVP_CIPHER_free(c);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-384", nullptr);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), 673);
  EVP_MD_free(md);
}

// What one walk has seen. The callback only adds to it, so each walk needs a fresh one.
struct Walk {
  // Holds records and aliases together in the order visited, so its length is the sum of the two
  // counters.
  std::vector<std::string> names;
  std::vector<std::string> alias_targets;
  int records = 0, aliases = 0;
  // Set when an entry breaks the rule that exactly one of the record and the alias target is
  // non-null, and never cleared, so one check after the walk covers every entry.
  bool bad = false;
};

// One body serves both registries, since their callbacks differ only in the record type. The arg
// passed to the walk must point to a Walk, because the cast can't check it.
template <typename Record>
void visit(const Record* rec, const char* from, const char* to, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  w->names.emplace_back(from);
  // A null record marks an alias, and to then names the entry it stands for.
  if (rec == nullptr) {
    ++w->aliases;
    if (to == nullptr) w->bad = true;
    // A std::string can't be built from a null pointer, so a missing target is stored as an empty
    // string after being flagged.
    w->alias_targets.emplace_back(to != nullptr ? to : "");
  } else {
    ++w->records;
    if (to != nullptr) w->bad = true;
  }
}

// The registry compares names without regard to case, so a record's short and long names that
// differ only in case are one entry.
TEST_F(LegacyTest, SortedWalksVisitRecordsAndAliasesInNameOrder) {
  Walk w;
  EVP_CIPHER_do_all_sorted(visit<EVP_CIPHER>, &w);
  EXPECT_FALSE(w.bad);
  // std::string compares bytes, so upper-case names come before lower-case ones: AES-256-CBC sorts
  // ahead of aes128. A walk sorted without regard to case would fail.
  EXPECT_TRUE(std::is_sorted(w.names.begin(), w.names.end()));
  // A lower bound, so that registering more aliases doesn't break the test.
  EXPECT_GE(w.aliases, 15);
  // Ignores case because an entry may be kept under either spelling of its name.
  const auto has = [&](const char* n) {
    return std::any_of(w.names.begin(), w.names.end(),
                       [&](const std::string& s) { return strcasecmp(s.c_str(), n) == 0; });
  };
  for (const char* n : {"aes-128-cbc", "aes128", "id-aes128-GCM", "des3", "desx-cbc", "sm4"})
    EXPECT_TRUE(has(n)) << n;
  Walk unsorted;
  EVP_CIPHER_do_all(visit<EVP_CIPHER>, &unsorted);
  EXPECT_EQ(unsorted.records, w.records);
  EXPECT_EQ(unsorted.aliases, w.aliases);
  // The unsorted walk promises no order, so its names are sorted here before the comparison. Equal
  // lists then show that neither walk drops or repeats an entry.
  std::sort(unsorted.names.begin(), unsorted.names.end());
  EXPECT_EQ(unsorted.names, w.names);

  Walk d;
  EVP_MD_do_all_sorted(visit<EVP_MD>, &d);
  EXPECT_FALSE(d.bad);
  EXPECT_TRUE(std::is_sorted(d.names.begin(), d.names.end()));
  // The digest table has 24 rows, and MD2 and the null digest are not registered, which leaves 22.
  // It is a minimum because a record entered under two names is visited twice.
  EXPECT_GE(d.records, 22);
  // Unlike the cipher check above, this one needs the exact spelling.
  const auto it = std::find(d.names.begin(), d.names.end(), "RSA-SHA256");
  ASSERT_NE(it, d.names.end());
}

TEST_F(LegacyTest, MethodCopiesOfStaticRecordsAreTheApplicationsOwn) {
  Meth copy = dup(EVP_aes_128_cbc());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(copy.get()), 419);
  EXPECT_EQ(EVP_CIPHER_get_flags(copy.get()), EVP_CIPHER_get_flags(EVP_aes_128_cbc()));
  // The copy holds the same function pointers, so it runs the same code as the static record.
  EXPECT_EQ(EVP_CIPHER_meth_get_init(copy.get()), EVP_CIPHER_meth_get_init(EVP_aes_128_cbc()));
  EXPECT_EQ(EVP_CIPHER_meth_get_do_cipher(copy.get()),
            EVP_CIPHER_meth_get_do_cipher(EVP_aes_128_cbc()));
  // A copy keeps the set-once fields it took over.
  EXPECT_EQ(EVP_CIPHER_meth_set_flags(copy.get(), 0), 0);
  // Freeing the static record does nothing.
  EVP_CIPHER_meth_free(const_cast<EVP_CIPHER*>(EVP_aes_128_cbc()));
  // Reading the record again shows that it outlived the call above, so code that frees every
  // method it holds doesn't destroy a shared one.
  EXPECT_EQ(EVP_CIPHER_get_nid(EVP_aes_128_cbc()), 419);
  // A fetched cipher has no copy of this kind.
  EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  ASSERT_NE(fetched, nullptr);
  // Duplication is for records with operations of their own. The fetched cipher is still the
  // caller's and is released with EVP_CIPHER_free, not with the owner type used for copies.
  EXPECT_EQ(EVP_CIPHER_meth_dup(fetched), nullptr);
  EVP_CIPHER_free(fetched);

  MdMeth md(EVP_MD_meth_dup(EVP_sha256()));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md.get()), 672);
  // The size is still zero in the copy, which is why the first set below succeeds. Once it is 128,
  // the second set is refused and returns 0.
  EXPECT_EQ(EVP_MD_meth_get_app_datasize(md.get()), 0);
  EXPECT_EQ(EVP_MD_meth_set_app_datasize(md.get(), 128), 1);
  EXPECT_EQ(EVP_MD_meth_set_app_datasize(md.get(), 64), 0) << "set once";
}

}  // namespace

// A static record has no name of its own: it answers with its object's names, and matches
// every alias the name map holds for them (here, without providers, the registry's names).
TEST_F(LegacyTest, StaticRecordsAnswerWithTheirObjectNames) {
  // The name is the object's short name and the description its long name, which for this cipher
  // differ only in case.
  EXPECT_STREQ(EVP_CIPHER_get0_name(EVP_aes_128_cbc()), "AES-128-CBC");
  EXPECT_STREQ(EVP_CIPHER_get0_description(EVP_aes_128_cbc()), "aes-128-cbc");
  EXPECT_STREQ(EVP_MD_get0_name(EVP_sha256()), "SHA256");
  // A null digest is an accepted argument here and yields a null name.
  EXPECT_EQ(EVP_MD_get0_name(nullptr), nullptr);
  struct Case {
    const EVP_CIPHER* cipher;
    const char* name;
    // Kept as an int to compare directly with the 1 or 0 that EVP_CIPHER_is_a returns.
    int match;
  };
  // Covers a long alias, dotted identifiers and a change of case. The one expected mismatch
  // differs from its cipher only in key length, so a loose match on family or mode would be
  // caught.
  for (const Case& c :
       {Case{EVP_des3_wrap(), "id-smime-alg-CMS3DESwrap", 1},
        Case{EVP_des3_wrap(), "1.2.840.113549.1.9.16.3.6", 1},
        Case{EVP_aes_128_cbc(), "2.16.840.1.101.3.4.1.2", 1},
        Case{EVP_aes_128_cbc(), "AES-192-CBC", 0}, Case{EVP_bf_cbc(), "bf-cbc", 1}}) {
    EXPECT_EQ(EVP_CIPHER_is_a(c.cipher, c.name), c.match) << c.name;
    // A copy must match the same names as the record it came from. It is freed at the end of each
    // pass.
    Meth copy = dup(c.cipher);
    EXPECT_EQ(EVP_CIPHER_is_a(copy.get(), c.name), c.match) << c.name;
  }
  EXPECT_EQ(EVP_MD_is_a(EVP_sha256(), "2.16.840.1.101.3.4.2.1"), 1);
  EXPECT_EQ(EVP_MD_is_a(EVP_sha256(), "SHA512"), 0);
}

// The HPKE suite vocabulary (RFC 9180 section 7): the KEM, KDF and AEAD tables with their
// sizes, row lookups, the parsing of a suite from text and the size queries.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/rand.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/prov_reasons.h"

namespace {

// RFC 9180 section 7.1, table 2; the mask keeps P-521's candidates within 521 bits.
constexpr TSRL_HPKE_KEM_INFO kKems[] = {
    {TSRL_HPKE_KEM_ID_P256, "EC", "P-256", "sha256", 32, 65, 65, 32, 0xFF},
    {TSRL_HPKE_KEM_ID_P384, "EC", "P-384", "sha384", 48, 97, 97, 48, 0xFF},
    {TSRL_HPKE_KEM_ID_P521, "EC", "P-521", "sha512", 64, 133, 133, 66, 0x01},
    {TSRL_HPKE_KEM_ID_X25519, "X25519", nullptr, "sha256", 32, 32, 32, 32, 0x00},
    {TSRL_HPKE_KEM_ID_X448, "X448", nullptr, "sha512", 64, 56, 56, 56, 0x00},
};

// Section 7.2, table 3.
constexpr TSRL_HPKE_KDF_INFO kKdfs[] = {
    {TSRL_HPKE_KDF_ID_HKDF_SHA256, "sha256", 32},
    {TSRL_HPKE_KDF_ID_HKDF_SHA384, "sha384", 48},
    {TSRL_HPKE_KDF_ID_HKDF_SHA512, "sha512", 64},
};

// Section 7.3, table 5; the last row is the export-only mode (no message key or nonce).
constexpr TSRL_HPKE_AEAD_INFO kAeads[] = {
    {TSRL_HPKE_AEAD_ID_AES_GCM_128, "aes-128-gcm", 16, 16, 12},
    {TSRL_HPKE_AEAD_ID_AES_GCM_256, "aes-256-gcm", 16, 32, 12},
    {TSRL_HPKE_AEAD_ID_CHACHA_POLY1305, "chacha20-poly1305", 16, 32, 12},
    {TSRL_HPKE_AEAD_ID_EXPORTONLY, nullptr, 0, 0, 0},
};
// Export-only has to stay the last row of kAeads. A new cipher goes in before it, and this count
// goes up with it.
constexpr uint32_t kCipherAeads = 3;  // the rows a random choice may take

// One id and the texts that select it. The texts are compared as strings, not parsed as numbers,
// so "0x10" and "16" match a KEM but "0x0010" does not.
struct Synonyms {
  uint16_t id;
  // All four entries must be filled, because synonym() compares each one without a null check; a
  // row with fewer spellings repeats one.
  const char* names[4];
};

// The ids are written out here, so they must agree with the TSRL_HPKE_KEM_ID constants in kKems;
// otherwise a parsed suite would fail its later lookup.
constexpr Synonyms kKemNames[] = {
    {0x0010, {"P-256", "0x10", "0x10", "16"}}, {0x0011, {"P-384", "0x11", "0x11", "17"}},
    {0x0012, {"P-521", "0x12", "0x12", "18"}}, {0x0020, {"X25519", "0x20", "0x20", "32"}},
    {0x0021, {"X448", "0x21", "0x21", "33"}},
};
// The numeric spellings overlap with those of the AEADs: "1" is HKDF-SHA256 here and AES-128-GCM
// there. The position in the suite string decides which table is searched.
constexpr Synonyms kKdfNames[] = {
    {0x0001, {"hkdf-sha256", "0x1", "0x01", "1"}},
    {0x0002, {"hkdf-sha384", "0x2", "0x02", "2"}},
    {0x0003, {"hkdf-sha512", "0x3", "0x03", "3"}},
};
// Text may select export-only through "exporter", although a random choice never does.
constexpr Synonyms kAeadNames[] = {
    {0x0001, {"aes-128-gcm", "0x1", "0x01", "1"}},
    {0x0002, {"aes-256-gcm", "0x2", "0x02", "2"}},
    {0x0003, {"chacha20-poly1305", "0x3", "0x03", "3"}},
    {0xFFFF, {"exporter", "ff", "0xff", "255"}},
};

// Linear search on the id field given as a member pointer, which lets the three tables share one
// function. The result points into a constant table, so it stays valid for the life of the program
// and must not be freed.
template <typename Row, size_t N>
const Row* find_by(const Row (&rows)[N], uint16_t Row::*field, uint16_t id) {
  for (const Row& r : rows)
    if (r.*field == id) return &r;
  return nullptr;
}

// The id of the first row with a synonym equal to the token (ASCII case ignored), or false.
template <size_t N>
bool synonym(const Synonyms (&rows)[N], const char* token, uint16_t* id) {
  // token must be non-null. When nothing matches, *id keeps its old value.
  for (const Synonyms& r : rows)
    for (const char* name : r.names)
      if (TESSREL_strcasecmp(name, token) == 0) {
        *id = r.id;
        return true;
      }
  return false;
}

// Index uniform in [0, n), or false when the random source failed.
bool random_index(TSRL_LIB_CTX* libctx, uint32_t n, uint32_t* index) {
  int err = 0;
  *index = tsrl_rand_uniform_uint32(libctx, n, &err);
  // The range check is made as well as the error check because the callers index a table with the
  // result.
  return err == 0 && *index < n;
}

}  // namespace

// Id 0 is refused before the table is searched. Failure records an error and returns null.
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_id(uint16_t kemid) {
  const TSRL_HPKE_KEM_INFO* row =
      kemid == 0 ? nullptr : find_by(kKems, &TSRL_HPKE_KEM_INFO::kem_id, kemid);
  return row != nullptr ? row : TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_INVALID_CURVE);
}

// Finds a KEM by curve name, ignoring case. EC rows are compared by group and the others by key
// type, so "p-256" and "x25519" both match while "EC" does not. A null name ends in the same error
// as an unknown one.
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_curve(const char* curve) {
  if (curve != nullptr)
    for (const TSRL_HPKE_KEM_INFO& r : kKems)
      if (TESSREL_strcasecmp(curve, r.groupname != nullptr ? r.groupname : r.keytype) == 0)
        return &r;
  return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_INVALID_CURVE);
}

const TSRL_HPKE_KDF_INFO* tsrl_HPKE_KDF_INFO_find_id(uint16_t kdfid) {
  const TSRL_HPKE_KDF_INFO* row = find_by(kKdfs, &TSRL_HPKE_KDF_INFO::kdf_id, kdfid);
  return row != nullptr ? row : TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_INVALID_KDF);
}

// Export-only counts as a known AEAD here, so callers can receive a row with a null cipher name
// and zero sizes.
const TSRL_HPKE_AEAD_INFO* tsrl_HPKE_AEAD_INFO_find_id(uint16_t aeadid) {
  const TSRL_HPKE_AEAD_INFO* row = find_by(kAeads, &TSRL_HPKE_AEAD_INFO::aead_id, aeadid);
  return row != nullptr ? row : TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_INVALID_AEAD);
}

// Each KEM row is equally likely: with five rows the index runs from 0 to 4. Null means that the
// random source failed, and the caller has to check for it.
const TSRL_HPKE_KEM_INFO* tsrl_HPKE_KEM_INFO_find_random(TSRL_LIB_CTX* libctx) {
  uint32_t i = 0;
  return random_index(libctx, std::size(kKems), &i) ? &kKems[i] : nullptr;
}

const TSRL_HPKE_KDF_INFO* tsrl_HPKE_KDF_INFO_find_random(TSRL_LIB_CTX* libctx) {
  uint32_t i = 0;
  return random_index(libctx, std::size(kKdfs), &i) ? &kKdfs[i] : nullptr;
}

// Draws an index from 0 to 2, so the export-only row at index 3 is out of reach.
const TSRL_HPKE_AEAD_INFO* tsrl_HPKE_AEAD_INFO_find_random(TSRL_LIB_CTX* libctx) {
  uint32_t i = 0;
  return random_index(libctx, kCipherAeads, &i) ? &kAeads[i] : nullptr;
}

// Parses "kem,kdf,aead" with names from the synonym tables. Spaces are not trimmed, so one after a
// comma makes the match fail. The bad-argument checks record an error, while malformed text or
// unknown names just return 0.
int tsrl_hpke_str2suite(const char* str, TSRL_HPKE_SUITE* suite) {
  if (str == nullptr || *str == '\0' || suite == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // The scan is bounded, so an overlong string is not read to its end; reaching the limit means
  // that no terminator was found within it.
  const size_t len = TESSREL_strnlen(str, TSRL_HPKE_MAX_SUITESTR);
  if (len >= TSRL_HPKE_MAX_SUITESTR)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  // The empty string was refused above, so len is at least 1 and this index is valid.
  if (str[len - 1] == ',') return 0;
  size_t commas = 0;
  for (size_t i = 0; i < len; ++i) commas += str[i] == ',' ? 1 : 0;
  // Exactly two commas means exactly three tokens, which keeps the splitting loop within
  // tokens[3].
  if (commas != 2) return 0;
  char copy[TSRL_HPKE_MAX_SUITESTR];
  // The extra byte is the terminator, which ends the last token. It fits because len is below the
  // array size.
  std::memcpy(copy, str, len + 1);
  char* tokens[3];
  tokens[0] = copy;
  // Each comma becomes a terminator and the next token starts right after it. In
  // "P-256,hkdf-sha256,aes-128-gcm" the commas are at 5 and 17, so the tokens start at 0, 6 and
  // 18.
  for (size_t i = 0, t = 1; i < len; ++i)
    if (copy[i] == ',') {
      copy[i] = '\0';
      tokens[t++] = copy + i + 1;
    }
  // The ids are collected in locals so that the caller's suite changes only when all three names
  // are known.
  uint16_t kem = 0, kdf = 0, aead = 0;
  if (!synonym(kKemNames, tokens[0], &kem) || !synonym(kKdfNames, tokens[1], &kdf) ||
      !synonym(kAeadNames, tokens[2], &aead))
    return 0;
  suite->kem_id = kem;
  suite->kdf_id = kdf;
  suite->aead_id = aead;
  return 1;
}

// Gives the sizes of the encapsulated key and the ciphertext for a message of clearlen bytes. With
// P-256 and AES-128-GCM, 100 bytes give an enclen of 65 and a cipherlen of 100 + 16 = 116. The KDF
// id has no effect on the sizes and is not checked.
int hpke_expansion(TSRL_HPKE_SUITE suite, size_t* enclen, size_t clearlen, size_t* cipherlen) {
  if (enclen == nullptr || cipherlen == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  const TSRL_HPKE_KEM_INFO* kem = tsrl_HPKE_KEM_INFO_find_id(suite.kem_id);
  const TSRL_HPKE_AEAD_INFO* aead =
      kem == nullptr ? nullptr : tsrl_HPKE_AEAD_INFO_find_id(suite.aead_id);
  // aead is also null when the KEM was unknown, so this one test covers both and kem can be used
  // below.
  if (aead == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  *cipherlen = clearlen + aead->taglen;
  *enclen = kem->Nenc;
  return 1;
}

extern "C" {

int TSRL_HPKE_str2suite(const char* str, TSRL_HPKE_SUITE* suite) {
  return tsrl_hpke_str2suite(str, suite);
}

int TSRL_HPKE_suite_check(TSRL_HPKE_SUITE suite) {
  // Every lookup runs, so each unknown id leaves its own error.
  const bool kem = tsrl_HPKE_KEM_INFO_find_id(suite.kem_id) != nullptr;
  const bool kdf = tsrl_HPKE_KDF_INFO_find_id(suite.kdf_id) != nullptr;
  const bool aead = tsrl_HPKE_AEAD_INFO_find_id(suite.aead_id) != nullptr;
  return kem && kdf && aead ? 1 : 0;
}

// The whole suite must be valid, so an unknown KDF or AEAD also gives 0 although the length
// depends on the KEM alone. For P-521 the result is 66.
size_t TSRL_HPKE_get_recommended_ikmelen(TSRL_HPKE_SUITE suite) {
  if (TSRL_HPKE_suite_check(suite) != 1) return 0;
  return tsrl_HPKE_KEM_INFO_find_id(suite.kem_id)->Nsk;
}

size_t TSRL_HPKE_get_public_encap_size(TSRL_HPKE_SUITE suite) {
  size_t enclen = 0, cipherlen = 0;
  // The 16 is only a placeholder message length: enclen does not depend on it, and cipherlen is
  // dropped.
  return hpke_expansion(suite, &enclen, 16, &cipherlen) == 1 ? enclen : 0;
}

// Returns 0 for an unknown KEM or AEAD. Export-only adds no tag, so there the result equals
// clearlen, and a clearlen of 0 also gives 0.
size_t TSRL_HPKE_get_ciphertext_size(TSRL_HPKE_SUITE suite, size_t clearlen) {
  size_t enclen = 0, cipherlen = 0;
  return hpke_expansion(suite, &enclen, clearlen, &cipherlen) == 1 ? cipherlen : 0;
}

// The interface slots pass the suite by address; a null address fails as an unknown suite.
int TSRL_HPKE_suite_check_by_ptr(const TSRL_HPKE_SUITE* suite) {
  return suite != nullptr ? TSRL_HPKE_suite_check(*suite) : TSRL_HPKE_suite_check({0, 0, 0});
}

size_t TSRL_HPKE_get_recommended_ikmelen_by_ptr(const TSRL_HPKE_SUITE* suite) {
  // A null suite gives 0 with no error recorded, unlike TSRL_HPKE_suite_check_by_ptr, whose
  // lookups leave theirs. The two size queries below do the same.
  return suite != nullptr ? TSRL_HPKE_get_recommended_ikmelen(*suite) : 0;
}

size_t TSRL_HPKE_get_public_encap_size_by_ptr(const TSRL_HPKE_SUITE* suite) {
  return suite != nullptr ? TSRL_HPKE_get_public_encap_size(*suite) : 0;
}

size_t TSRL_HPKE_get_ciphertext_size_by_ptr(const TSRL_HPKE_SUITE* suite, size_t clearlen) {
  return suite != nullptr ? TSRL_HPKE_get_ciphertext_size(*suite, clearlen) : 0;
}

}  // extern "C"

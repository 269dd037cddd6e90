// The password-based-encryption table: for each scheme, PRF or key-derivation object the cipher,
// digest and key generator that key a cipher context from a password and the object's
// parameters. A constant table of the built-in schemes and an application table per opener, which
// is searched first.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/pbe.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/stack.h"

namespace {

// One row of either table. Type and object NID together form the key; the rest is what a lookup
// hands back. Either generator may be null, as both are in the PRF rows.
struct EVP_PBE_CTL {
  int pbe_type;
  int pbe_nid;
  int cipher_nid;
  int md_nid;
  EVP_PBE_KEYGEN* keygen;
  EVP_PBE_KEYGEN_EX* keygen_ex;
};

// Marks a cipher or digest the scheme does not fix by itself. It differs from NID_undef so that
// EVP_PBE_CipherInit_ex can skip the fetch altogether.
constexpr int kNone = -1;

// Ordered by type, then by object NID, for the bisection.
constexpr EVP_PBE_CTL kBuiltin[] = {
    {EVP_PBE_TYPE_OUTER, NID_PBE_MD2_DES, NID_DES_CBC, NID_MD2, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_MD5_DES, NID_DES_CBC, NID_MD5, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_RC2_64, NID_RC2_64_CBC, NID_SHA1, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBKDF2, kNone, kNone, PKCS5_v2_PBKDF2_keyivgen, nullptr},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_RC4_128, NID_RC4, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_RC4_40, NID_RC4_40, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_3DES, NID_DES_EDE3_CBC, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_2DES, NID_DES_EDE_CBC, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_RC2_128, NID_RC2_CBC, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_RC2_40, NID_RC2_40_CBC, NID_SHA1, PKCS12_PBE_keyivgen,
     PKCS12_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBES2, kNone, kNone, PKCS5_v2_PBE_keyivgen, PKCS5_v2_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_MD2_RC2_64, NID_RC2_64_CBC, NID_MD2, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_MD5_RC2_64, NID_RC2_64_CBC, NID_MD5, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_OUTER, NID_PBE_SHA1_DES, NID_DES_CBC, NID_SHA1, PKCS5_PBE_keyivgen,
     PKCS5_PBE_keyivgen_ex},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA1, kNone, NID_SHA1, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_HMAC_MD5, kNone, NID_MD5, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_HMAC_SHA1, kNone, NID_SHA1, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithMD5, kNone, NID_MD5, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA224, kNone, NID_SHA224, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA256, kNone, NID_SHA256, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA384, kNone, NID_SHA384, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA512, kNone, NID_SHA512, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_HMACGostR3411_94, kNone, NID_md_gost94, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_tc26_hmac_gost_3411_2012_256, kNone, NID_md_gost12_256, nullptr,
     nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_tc26_hmac_gost_3411_2012_512, kNone, NID_md_gost12_512, nullptr,
     nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_hmacWithSHA3_224, kNone, NID_SHA3_224, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_hmacWithSHA3_256, kNone, NID_SHA3_256, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_hmacWithSHA3_384, kNone, NID_SHA3_384, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_id_hmacWithSHA3_512, kNone, NID_SHA3_512, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA512_224, kNone, NID_SHA512_224, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSHA512_256, kNone, NID_SHA512_256, nullptr, nullptr},
    {EVP_PBE_TYPE_PRF, NID_hmacWithSM3, kNone, NID_SM3, nullptr, nullptr},
    {EVP_PBE_TYPE_KDF, NID_PBKDF2, kNone, kNone, PKCS5_v2_PBKDF2_keyivgen,
     PKCS5_v2_PBKDF2_keyivgen_ex},
    {EVP_PBE_TYPE_KDF, NID_id_scrypt, kNone, kNone, PKCS5_v2_scrypt_keyivgen,
     PKCS5_v2_scrypt_keyivgen_ex},
};
constexpr int kBuiltinCount = sizeof(kBuiltin) / sizeof(kBuiltin[0]);
// Pins the row count, so adding or dropping a row means changing this number too.
static_assert(kBuiltinCount == 34);

constexpr bool builtin_sorted() {
  for (int i = 1; i < kBuiltinCount; ++i) {
    const EVP_PBE_CTL& a = kBuiltin[i - 1];
    const EVP_PBE_CTL& b = kBuiltin[i];
    // Using >= on the NID rejects duplicates as well as disorder, so a key can match one row at
    // most. The check runs at compile time, and a misplaced row stops the build.
    if (a.pbe_type > b.pbe_type || (a.pbe_type == b.pbe_type && a.pbe_nid >= b.pbe_nid))
      return false;
  }
  return true;
}
static_assert(builtin_sorted(), "the bisection needs the table in (type, NID) order");

// Starts as null and is created by the first EVP_PBE_alg_add_type, so an opener that adds nothing
// goes straight to the built-in table.
TSRL_OPENER_STATIC(TESSREL_STACK*, g_pbe_app, nullptr);

// Must order rows exactly as builtin_sorted checks them, type first and NID second, because
// find_builtin discards half of the range on its sign.
int pbe_cmp(const EVP_PBE_CTL& a, const EVP_PBE_CTL& b) {
  if (a.pbe_type != b.pbe_type) return a.pbe_type - b.pbe_type;
  return a.pbe_nid - b.pbe_nid;
}

int pbe_stack_cmp(const void* a, const void* b) {
  // The stack hands its comparator the addresses of its elements, and the elements are themselves
  // pointers, hence the double dereference.
  return pbe_cmp(**reinterpret_cast<const EVP_PBE_CTL* const*>(a),
                 **reinterpret_cast<const EVP_PBE_CTL* const*>(b));
}

// Bisects the half-open range from lo up to hi. For hmacWithSHA256, at index 19 of the 34 rows,
// the probes are 17, 26, 22, 20 and 19. A missing key shrinks the range until lo equals hi, and
// the result is null.
const EVP_PBE_CTL* find_builtin(const EVP_PBE_CTL& key) {
  int lo = 0;
  int hi = kBuiltinCount;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = pbe_cmp(key, kBuiltin[mid]);
    if (c == 0) return &kBuiltin[mid];
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int EVP_PBE_find_ex(int type, int pbe_nid, int* pcnid, int* pmnid, EVP_PBE_KEYGEN** pkeygen,
                    EVP_PBE_KEYGEN_EX** pkeygen_ex) {
  // Objects without a known NID all map to NID_undef, so it must not match a row, not even an
  // application one.
  if (pbe_nid == NID_undef) return 0;
  EVP_PBE_CTL key{};
  key.pbe_type = type;
  key.pbe_nid = pbe_nid;
  const EVP_PBE_CTL* found = nullptr;
  if (TESSREL_STACK* app = *g_pbe_app; app != nullptr) {
    // Additions are pushed at the end, so the stack is sorted before it is searched. A lookup may
    // therefore reorder the application table.
    TESSREL_sk_sort(app);
    const int i = TESSREL_sk_find(app, &key);
    if (i >= 0) found = static_cast<const EVP_PBE_CTL*>(TESSREL_sk_value(app, i));
  }
  // The constant table is consulted only when the application table has no match, which is how an
  // application entry overrides a built-in scheme with the same type and NID.
  if (found == nullptr) found = find_builtin(key);
  if (found == nullptr) return 0;
  // Each output is optional. When the lookup fails none of them is touched, so callers set their
  // own defaults first.
  if (pcnid != nullptr) *pcnid = found->cipher_nid;
  if (pmnid != nullptr) *pmnid = found->md_nid;
  if (pkeygen != nullptr) *pkeygen = found->keygen;
  if (pkeygen_ex != nullptr) *pkeygen_ex = found->keygen_ex;
  return 1;
}

int EVP_PBE_find(int type, int pbe_nid, int* pcnid, int* pmnid, EVP_PBE_KEYGEN** pkeygen) {
  return EVP_PBE_find_ex(type, pbe_nid, pcnid, pmnid, pkeygen, nullptr);
}

int EVP_PBE_alg_add_type(int pbe_type, int pbe_nid, int cipher_nid, int md_nid,
                         EVP_PBE_KEYGEN* keygen) {
  // A reference to the opener's slot, not a copy of the pointer, so that the stack created on the
  // next line is kept there.
  TESSREL_STACK*& app = *g_pbe_app;
  if (app == nullptr && (app = TESSREL_sk_new(pbe_stack_cmp)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  auto* entry = static_cast<EVP_PBE_CTL*>(TSRL_zalloc(sizeof(EVP_PBE_CTL)));
  if (entry == nullptr) return 0;
  *entry = EVP_PBE_CTL{pbe_type, pbe_nid, cipher_nid, md_nid, keygen, nullptr};
  // On success the stack owns the entry until EVP_PBE_cleanup. On failure it never took it, so it
  // is freed here. The entry carries no extended generator, which sends it down the plain path in
  // EVP_PBE_CipherInit_ex.
  if (TESSREL_sk_push(app, entry) <= 0) {
    TSRL_free(entry);
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

int EVP_PBE_alg_add(int nid, const EVP_CIPHER* cipher, const EVP_MD* md, EVP_PBE_KEYGEN* keygen) {
  // A null cipher or digest is stored as kNone, and the generator later receives null in its
  // place.
  const int cipher_nid = cipher != nullptr ? EVP_CIPHER_get_nid(cipher) : kNone;
  const int md_nid = md != nullptr ? EVP_MD_get_type(md) : kNone;
  return EVP_PBE_alg_add_type(EVP_PBE_TYPE_OUTER, nid, cipher_nid, md_nid, keygen);
}

// Walks the built-in table by index, from 0 to 33; the 0 returned for 34 ends a caller's loop.
// Application entries are not listed.
int EVP_PBE_get(int* ptype, int* ppbe_nid, size_t num) {
  if (num >= static_cast<size_t>(kBuiltinCount)) return 0;
  if (ptype != nullptr) *ptype = kBuiltin[num].pbe_type;
  if (ppbe_nid != nullptr) *ppbe_nid = kBuiltin[num].pbe_nid;
  return 1;
}

void EVP_PBE_cleanup(void) {
  TESSREL_STACK*& app = *g_pbe_app;
  TESSREL_sk_pop_free(app, [](void* p) { TSRL_free(p); });
  // Resetting the slot keeps later lookups off the freed stack and lets a later addition start a
  // new one.
  app = nullptr;
}

// The built-in schemes live in a constant table, so there is nothing to register.
void PKCS5_PBE_add(void) {}

// Looks up the scheme, resolves its cipher and digest, and lets the scheme's generator key the
// context. For PBE_SHA1_3DES that means fetching DES_EDE3_CBC and SHA1 and calling
// PKCS12_PBE_keyivgen_ex; for PBES2 both NIDs are kNone, so the generator gets null for both.
int EVP_PBE_CipherInit_ex(ASN1_OBJECT* pbe_obj, const char* pass, int passlen, ASN1_TYPE* param,
                          EVP_CIPHER_CTX* ctx, int en_de, TSRL_LIB_CTX* libctx, const char* propq) {
  int cipher_nid = kNone;
  int md_nid = kNone;
  EVP_PBE_KEYGEN* keygen = nullptr;
  EVP_PBE_KEYGEN_EX* keygen_ex = nullptr;
  if (!EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(pbe_obj), &cipher_nid, &md_nid, &keygen,
                       &keygen_ex)) {
    // The text serves the error message alone: the literal NULL without an object, and an empty
    // string when the object cannot be written out.
    char text[80];
    if (pbe_obj == nullptr)
      std::strcpy(text, "NULL");
    else if (OBJ_obj2txt(text, sizeof(text), pbe_obj, 0) <= 0)
      text[0] = '\0';
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_UNKNOWN_PBE_ALGORITHM, "TYPE=%s", text);
  }
  // A null password has length 0 whatever the caller passed, and -1 asks for the length of a
  // terminated string. Any other length is taken as given, so the password may contain zero bytes.
  if (pass == nullptr)
    passlen = 0;
  else if (passlen == -1)
    passlen = static_cast<int>(std::strlen(pass));

  EVP_CIPHER* fetched_cipher = nullptr;
  EVP_MD* fetched_md = nullptr;
  // Captures by reference, so it sees the fetches made further down and runs on every return,
  // after the generator has finished. Only fetched objects are released; those found by name in
  // the fallback are not held in these two variables.
  auto release = tsrl::scope_exit([&] {
    EVP_CIPHER_free(fetched_cipher);
    EVP_MD_free(fetched_md);
  });
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* md = nullptr;
  if (cipher_nid != kNone) {
    const char* name = OBJ_nid2sn(cipher_nid);
    // The mark brackets a fetch that may fail without harm, because a lookup by name follows.
    ERR_set_mark();
    cipher = fetched_cipher = EVP_CIPHER_fetch(libctx, name, propq);
    if (cipher == nullptr) cipher = EVP_get_cipherbyname(name);
    if (cipher == nullptr) {
      // Both lookups failed: the mark goes but the errors stay, so the fetch's own reasons remain
      // in the queue beneath this one.
      ERR_clear_last_mark();
      return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_UNKNOWN_CIPHER, "%s",
                            name != nullptr ? name : "");
    }
    // A cipher was found, so anything a failed fetch left in the queue is dropped back to the
    // mark. The digest below follows the same pattern.
    ERR_pop_to_mark();
  }
  if (md_nid != kNone) {
    const char* name = OBJ_nid2sn(md_nid);
    ERR_set_mark();
    md = fetched_md = EVP_MD_fetch(libctx, name, propq);
    if (md == nullptr) md = EVP_get_digestbyname(name);
    if (md == nullptr) {
      ERR_clear_last_mark();
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_UNKNOWN_DIGEST);
    }
    ERR_pop_to_mark();
  }
  // The extended generator is preferred because it receives the library context and property query
  // for fetches of its own. Rows without one, such as outer PBKDF2 and the application entries,
  // use the plain generator.
  if (keygen_ex != nullptr)
    return keygen_ex(ctx, pass, passlen, param, cipher, md, en_de, libctx, propq);
  // An application entry may have been added with a null generator; it is found by the lookup but
  // cannot key anything.
  if (keygen == nullptr) return 0;
  return keygen(ctx, pass, passlen, param, cipher, md, en_de);
}

int EVP_PBE_CipherInit(ASN1_OBJECT* pbe_obj, const char* pass, int passlen, ASN1_TYPE* param,
                       EVP_CIPHER_CTX* ctx, int en_de) {
  return EVP_PBE_CipherInit_ex(pbe_obj, pass, passlen, param, ctx, en_de, nullptr, nullptr);
}

}  // extern "C"

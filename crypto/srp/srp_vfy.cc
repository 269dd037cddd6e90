// SRP verifiers: the SRP base64 form, user records, verifier creation, and the verifier database
// read from a verifier file, with fake records for unknown users when a seed key is set.
#include <cstring>
#include <memory>

#include "crypto/srp/srp_local.h"
#include "internal/bn.h"
#include "internal/evp_encode.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/srp.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"
#include "tessrel/txt_db.h"

namespace {

// Converts between SRP base64 text and big numbers, creates password verifiers, and keeps the user
// records read from a verifier file. SRP_VERIFIER_DB_init fills a database made by
// SRP_VERIFIER_DB_new: group rows put their numbers in a cache keyed by text, user rows become
// records. Records only borrow their group numbers, so a database must outlive the records, copies
// included, that use its groups. Lookups lend the stored record or hand out a copy, or make up a
// record for an unknown name if a seed key is set. String verifier creation decodes its input,
// calls the number form and encodes the result.
constexpr size_t kSaltLen = 20;
// Limit in bytes for one decoded value. Callers size their stack buffers by it, so raising it
// raises their stack use too.
constexpr size_t kMaxDecoded = 2500;
// Size of a SHA-1 digest. EVP_DigestFinal_ex is given no buffer size, so this must change together
// with the digest name fetched in SRP_VERIFIER_DB_get1_by_user.
constexpr int kShaLen = 20;

struct EncFree {
  void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};
using EncPtr = std::unique_ptr<EVP_ENCODE_CTX, EncFree>;

SRP_USER_RECORD* record_at(const TESSREL_STACK* sk, int i) {
  return static_cast<SRP_USER_RECORD*>(TESSREL_sk_value(sk, i));
}

// Also releases an entry that srp_gn_cache_get could only partly build, in which either member may
// still be null.
void gn_cache_free(void* p) {
  auto* e = static_cast<SRP_GN_CACHE_ENTRY*>(p);
  if (e == nullptr) return;
  TSRL_free(e->b64_bn);
  BN_free(e->bn);
  TSRL_free(e);
}

void user_record_free(void* p) { SRP_USER_RECORD_free(static_cast<SRP_USER_RECORD*>(p)); }

// N and g are left alone: they belong to the number cache or to whoever else supplied them, and
// user records may still point at them.
void gn_free(void* p) {
  auto* gn = static_cast<SRP_gN*>(p);
  if (gn == nullptr) return;
  TSRL_free(gn->id);
  TSRL_free(gn);
}

// A number from SRP base64 text, or null.
BIGNUM* b64_to_bn(const char* text) {
  unsigned char tmp[kMaxDecoded];
  const int len = srp_b64_decode(text, tmp, sizeof(tmp));
  if (len <= 0) return nullptr;
  return BN_bin2bn(tmp, len, nullptr);
}

// A salt keeps the count of the octets it was written as, leading zeros included.
BIGNUM* b64_to_salt(const char* text) {
  unsigned char tmp[kMaxDecoded];
  const int len = srp_b64_decode(text, tmp, sizeof(tmp));
  if (len <= 0) return nullptr;
  BIGNUM* s = BN_bin2bn(tmp, len, nullptr);
  tsrl_srp_salt_set_octets(s, static_cast<size_t>(len));
  return s;
}

// Returns the number for this exact text, decoding it on first use. The cache keeps ownership, so
// callers must not free the result, and rows that repeat a text share one number. Null means that
// memory ran out or the text did not decode; nothing is cached then.
BIGNUM* srp_gn_cache_get(TESSREL_STACK* gN_cache, const char* ch) {
  for (int i = 0; i < TESSREL_sk_num(gN_cache); ++i) {
    auto* cache = static_cast<SRP_GN_CACHE_ENTRY*>(TESSREL_sk_value(gN_cache, i));
    if (std::strcmp(cache->b64_bn, ch) == 0) return cache->bn;
  }
  auto* entry = static_cast<SRP_GN_CACHE_ENTRY*>(TSRL_zalloc(sizeof(SRP_GN_CACHE_ENTRY)));
  if (entry == nullptr) return nullptr;
  entry->b64_bn = TSRL_strdup(ch);
  entry->bn = entry->b64_bn != nullptr ? b64_to_bn(ch) : nullptr;
  if (entry->bn == nullptr || TESSREL_sk_insert(gN_cache, entry, 0) <= 0) {
    gn_cache_free(entry);
    return nullptr;
  }
  return entry->bn;
}

// The group of that id in the file's table (the first entry for no id), else the built-in one.
const SRP_gN* srp_get_gn_by_id(const char* id, TESSREL_STACK* gN_tab) {
  // Rows are inserted at the front, so the search meets the latest first: after group rows A and
  // then B, a null id yields B, and a repeated id yields its last row.
  if (gN_tab != nullptr) {
    for (int i = 0; i < TESSREL_sk_num(gN_tab); ++i) {
      auto* gN = static_cast<SRP_gN*>(TESSREL_sk_value(gN_tab, i));
      if (gN != nullptr && (id == nullptr || std::strcmp(gN->id, id) == 0)) return gN;
    }
  }
  return SRP_get_default_gN(id);
}

// Deep copy of the ids, salt and verifier for the caller to free. The group pointers are shared
// with the source.
SRP_USER_RECORD* srp_user_pwd_dup(const SRP_USER_RECORD* src) {
  SRP_USER_RECORD* ret = SRP_USER_RECORD_new();
  if (ret == nullptr) return nullptr;
  SRP_USER_RECORD_set_gN(ret, src->g, src->N);
  BIGNUM* s = BN_dup(src->s);
  // The octet count is set on the copy explicitly: a salt read as 20 bytes of which the first is
  // zero has only 19 significant bytes, yet must still report 20.
  tsrl_srp_salt_set_octets(s, tsrl_srp_salt_octets(src->s));
  BIGNUM* v = BN_dup(src->v);
  // The order matters: set0_sv takes ownership of s and v, so it runs last and only when both
  // exist. Whenever the failure branch is reached, the two numbers are still this function's to
  // free.
  if (!SRP_USER_RECORD_set1_ids(ret, src->id, src->info) || s == nullptr || v == nullptr ||
      !SRP_USER_RECORD_set0_sv(ret, s, v)) {
    BN_free(s);
    BN_clear_free(v);
    SRP_USER_RECORD_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace

int srp_b64_encode(const unsigned char* src, size_t size, char* dst, size_t dstlen) {
  // 20 bytes give pad 1: 21 bytes encode to 28 characters, the first is dropped and 27 remain. One
  // byte gives pad 2, and 2 of the 4 characters remain.
  const size_t pad = size % 3 == 0 ? 0 : 3 - size % 3;
  const size_t padded = size + pad;
  // Room is demanded for the text before the pad characters are dropped, plus the terminator, so
  // 20 bytes need a dst of 29 although 28 are written. The second test keeps the length within the
  // int that EVP_EncodeUpdate takes.
  if (padded / 3 * 4 + 1 > dstlen || padded > 0x7FFFFFFF) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(padded > 0 ? padded : 1));
  EncPtr ctx(EVP_ENCODE_CTX_new());
  if (buf == nullptr || ctx == nullptr) {
    TSRL_free(buf);
    return 0;
  }
  std::memset(buf, 0, pad);
  if (size > 0) std::memcpy(buf + pad, src, size);
  // Leading zero bytes make a length the coding needs no padding for; the characters they
  // produce are dropped again.
  auto* out = static_cast<unsigned char*>(TSRL_malloc(padded / 3 * 4 + 80));
  int outl = 0;
  int finl = 0;
  int ok = out != nullptr;
  if (ok) {
    EVP_EncodeInit(ctx.get());
    evp_encode_ctx_set_flags(ctx.get(),
                             EVP_ENCODE_CTX_FLAG_NO_NEWLINES | EVP_ENCODE_CTX_FLAG_SRP_ALPHABET);
    ok = EVP_EncodeUpdate(ctx.get(), out, &outl, buf, static_cast<int>(padded));
    if (ok) EVP_EncodeFinal(ctx.get(), out + outl, &finl);
  }
  if (ok) {
    const size_t total = static_cast<size_t>(outl + finl);
    std::memcpy(dst, out + pad, total - pad);
    dst[total - pad] = '\0';
  }
  TSRL_free(out);
  TSRL_free(buf);
  return ok;
}

// Leading blanks are skipped, and an empty text counts as an error. Leading zero bytes that the
// text spells out are part of the result and of the returned count.
int srp_b64_decode(const char* src, unsigned char* dst, size_t dstlen) {
  while (*src == ' ' || *src == '\t' || *src == '\n') ++src;
  const size_t size = std::strlen(src);
  // Digits missing from the first group of four: 27 digits give 1, so 28 digits decode to 21 bytes
  // and one is skipped, which restores the 20 that srp_b64_encode started from.
  const size_t padsize = (4 - (size & 3)) & 3;
  // Writers that drop leading zero digits leave a first group of one digit: a value below 64,
  // which is one byte, so of the three bytes decoded from "000" and that digit two are dropped.
  const size_t skip = padsize == 3 ? 2 : padsize;
  if (size == 0) return -1;
  // The decoder takes a "-" as the end of the data; here it is outside the alphabet.
  if (std::memchr(src, '-', size) != nullptr) return -1;
  // Keeps the decoded bytes inside out, which has 3 spare bytes for the padding. 3334 digits pass:
  // padded to 3336 they decode to 2502 bytes, less 2 skipped. 3336 digits also pass here, but the
  // check after decoding refuses their 2502 bytes.
  if ((size + padsize) / 4 * 3 > kMaxDecoded + 3) return -1;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(size + padsize));
  EncPtr ctx(EVP_ENCODE_CTX_new());
  if (buf == nullptr || ctx == nullptr) {
    TSRL_free(buf);
    return -1;
  }
  // The digit '0' has the value zero in this alphabet, so filling on the left leaves the number
  // unchanged.
  std::memset(buf, '0', padsize);
  std::memcpy(buf + padsize, src, size);
  unsigned char out[kMaxDecoded + 3];
  int outl = 0;
  int finl = 0;
  EVP_DecodeInit(ctx.get());
  evp_encode_ctx_set_flags(ctx.get(), EVP_ENCODE_CTX_FLAG_SRP_ALPHABET);
  const bool ok =
      EVP_DecodeUpdate(ctx.get(), out, &outl, buf, static_cast<int>(size + padsize)) >= 0 &&
      EVP_DecodeFinal(ctx.get(), out + outl, &finl) >= 0;
  TSRL_free(buf);
  if (!ok) return -1;
  const size_t total = static_cast<size_t>(outl + finl);
  // total < skip is tested first because the subtractions are unsigned and would wrap.
  if (total < skip || total - skip > kMaxDecoded || total - skip > dstlen) return -1;
  std::memcpy(dst, out + skip, total - skip);
  return static_cast<int>(total - skip);
}

extern "C" {

SRP_USER_RECORD* SRP_USER_RECORD_new(void) {
  return static_cast<SRP_USER_RECORD*>(TSRL_zalloc(sizeof(SRP_USER_RECORD)));
}

// g and N are not freed, as the record only borrows them. The verifier is wiped because it is
// derived from the password.
void SRP_USER_RECORD_free(SRP_USER_RECORD* user_pwd) {
  if (user_pwd == nullptr) return;
  BN_free(user_pwd->s);
  BN_clear_free(user_pwd->v);
  TSRL_free(user_pwd->id);
  TSRL_free(user_pwd->info);
  TSRL_free(user_pwd);
}

// Stores the pointers without copying; both numbers must outlive the record.
void SRP_USER_RECORD_set_gN(SRP_USER_RECORD* vinfo, const BIGNUM* g, const BIGNUM* N) {
  vinfo->N = N;
  vinfo->g = g;
}

// Both copies are made before anything is freed, so a failure leaves the record unchanged, and
// passing the record's own strings works. A null argument clears that member.
int SRP_USER_RECORD_set1_ids(SRP_USER_RECORD* vinfo, const char* id, const char* info) {
  char* new_id = nullptr;
  char* new_info = nullptr;
  if (id != nullptr && (new_id = TSRL_strdup(id)) == nullptr) return 0;
  if (info != nullptr && (new_info = TSRL_strdup(info)) == nullptr) {
    TSRL_free(new_id);
    return 0;
  }
  TSRL_free(vinfo->id);
  vinfo->id = new_id;
  TSRL_free(vinfo->info);
  vinfo->info = new_info;
  return 1;
}

// Takes ownership of both numbers even when it returns 0 because one is null. After a failure the
// caller frees the record, not s and v.
int SRP_USER_RECORD_set0_sv(SRP_USER_RECORD* vinfo, BIGNUM* s, BIGNUM* v) {
  BN_free(vinfo->s);
  BN_clear_free(vinfo->v);
  vinfo->v = v;
  vinfo->s = s;
  return vinfo->s != nullptr && vinfo->v != nullptr;
}

SRP_VERIFIER_DB* SRP_VERIFIER_DB_new(char* seed_key) {
  auto* vb = static_cast<SRP_VERIFIER_DB*>(TSRL_zalloc(sizeof(SRP_VERIFIER_DB)));
  if (vb == nullptr) return nullptr;
  vb->users_pwd = TESSREL_sk_new_null();
  vb->gN_cache = TESSREL_sk_new_null();
  // The stacks are still empty here, so freeing them without an element destructor is enough.
  if (vb->users_pwd == nullptr || vb->gN_cache == nullptr ||
      (seed_key != nullptr && (vb->seed_key = TSRL_strdup(seed_key)) == nullptr)) {
    TESSREL_sk_free(vb->users_pwd);
    TESSREL_sk_free(vb->gN_cache);
    TSRL_free(vb);
    return nullptr;
  }
  return vb;
}

void SRP_VERIFIER_DB_free(SRP_VERIFIER_DB* vb) {
  if (vb == nullptr) return;
  TESSREL_sk_pop_free(vb->users_pwd, user_record_free);
  TESSREL_sk_pop_free(vb->gN_cache, gn_cache_free);
  TSRL_free(vb->seed_key);
  TSRL_free(vb);
}

// On success the database owns the record; on 0 it stays with the caller. It goes to the end of
// the list, so an earlier record of the same name is found first.
int SRP_VERIFIER_DB_add0_user(SRP_VERIFIER_DB* vb, SRP_USER_RECORD* user_pwd) {
  return TESSREL_sk_push(vb->users_pwd, user_pwd) > 0 ? 1 : 0;
}

// Reads the rows in file order. A group row must come before the users that name it, since tab
// holds only the rows read so far. Users stored before an error stay in the database.
int SRP_VERIFIER_DB_init(SRP_VERIFIER_DB* vb, char* verifier_file) {
  TESSREL_STACK* tab = TESSREL_sk_new_null();
  if (tab == nullptr) return SRP_ERR_MEMORY;
  BIO* in = BIO_new_file(verifier_file, "r");
  TXT_DB* tmpdb = nullptr;
  // Captured by reference so that the tmpdb assigned further down is freed on every return.
  auto cleanup = tsrl::scope_exit([&] {
    TXT_DB_free(tmpdb);
    BIO_free_all(in);
    TESSREL_sk_pop_free(tab, gn_free);
  });
  if (in == nullptr) return SRP_ERR_OPEN_FILE;
  if ((tmpdb = TXT_DB_read(in, DB_NUMBER)) == nullptr) return SRP_ERR_VBASE_INCOMPLETE_FILE;
  // A default group is needed only for made-up records, hence only with a seed key. The built-in
  // "8192" applies unless the file has a group row.
  const char* last_index = vb->seed_key != nullptr ? "8192" : nullptr;
  for (int i = 0; i < TESSREL_sk_num(tmpdb->data); ++i) {
    auto** pp = static_cast<char**>(TESSREL_sk_value(tmpdb->data, i));
    if (pp[DB_srptype][0] == DB_SRP_INDEX) {
      auto* gN = static_cast<SRP_gN*>(TSRL_zalloc(sizeof(SRP_gN)));
      if (gN == nullptr) return SRP_ERR_MEMORY;
      // In a group row the verifier column holds N and the salt column holds g.
      if ((gN->id = TSRL_strdup(pp[DB_srpid])) == nullptr ||
          (gN->N = srp_gn_cache_get(vb->gN_cache, pp[DB_srpverifier])) == nullptr ||
          (gN->g = srp_gn_cache_get(vb->gN_cache, pp[DB_srpsalt])) == nullptr ||
          TESSREL_sk_insert(tab, gN, 0) == 0) {
        gn_free(gN);
        return SRP_ERR_MEMORY;
      }
      // Points into tmpdb, so it must be used before the cleanup runs. The last group row wins.
      if (vb->seed_key != nullptr) last_index = pp[DB_srpid];
    } else if (pp[DB_srptype][0] == DB_SRP_VALID) {
      const SRP_gN* lgN = srp_get_gn_by_id(pp[DB_srpgN], tab);
      // A user whose group is found neither in the file nor among the built-in ones is left out,
      // and reading goes on.
      if (lgN == nullptr) continue;
      SRP_USER_RECORD* user_pwd = SRP_USER_RECORD_new();
      if (user_pwd == nullptr) return SRP_ERR_MEMORY;
      SRP_USER_RECORD_set_gN(user_pwd, lgN->g, lgN->N);
      if (!SRP_USER_RECORD_set1_ids(user_pwd, pp[DB_srpid], pp[DB_srpinfo])) {
        SRP_USER_RECORD_free(user_pwd);
        return SRP_ERR_MEMORY;
      }
      BIGNUM* s = b64_to_salt(pp[DB_srpsalt]);
      BIGNUM* v = s != nullptr ? b64_to_bn(pp[DB_srpverifier]) : nullptr;
      // A null s or v makes set0_sv fail, so this one branch covers undecodable text as well as a
      // failed insert. Inserting at the front lets a later row for the same name take precedence.
      if (!SRP_USER_RECORD_set0_sv(user_pwd, s, v) ||
          TESSREL_sk_insert(vb->users_pwd, user_pwd, 0) == 0) {
        SRP_USER_RECORD_free(user_pwd);
        return SRP_ERR_VBASE_BN_LIB;
      }
    }
  }
  if (last_index != nullptr) {
    const SRP_gN* gN = srp_get_gn_by_id(last_index, tab);
    if (gN == nullptr) return SRP_ERR_VBASE_BN_LIB;
    // Only the number pointers are kept, as the file's group entries are freed on return while
    // their numbers live on in the cache.
    vb->default_g = gN->g;
    vb->default_N = gN->N;
  }
  return SRP_NO_ERROR;
}

// The record returned still belongs to the database, so the caller must not free it. Names are
// compared byte by byte, and the first match wins.
SRP_USER_RECORD* SRP_VERIFIER_DB_get_by_user(SRP_VERIFIER_DB* vb, const char* username) {
  if (vb == nullptr || username == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(vb->users_pwd); ++i) {
    SRP_USER_RECORD* user = record_at(vb->users_pwd, i);
    if (user->id != nullptr && std::strcmp(user->id, username) == 0) return user;
  }
  return nullptr;
}

// Unlike SRP_VERIFIER_DB_get_by_user, this hands over a record that the caller must free, whether
// copied or made up.
SRP_USER_RECORD* SRP_VERIFIER_DB_get1_by_user(SRP_VERIFIER_DB* vb, const char* username) {
  if (vb == nullptr) return nullptr;
  if (SRP_USER_RECORD* user = SRP_VERIFIER_DB_get_by_user(vb, username); user != nullptr)
    return srp_user_pwd_dup(user);
  if (vb->seed_key == nullptr || vb->default_g == nullptr || vb->default_N == nullptr)
    return nullptr;
  // An unknown user gets a record like any other: the same salt every time and a random
  // verifier, so that a login attempt cannot tell which names exist.
  SRP_USER_RECORD* user = SRP_USER_RECORD_new();
  if (user == nullptr) return nullptr;
  SRP_USER_RECORD_set_gN(user, vb->default_g, vb->default_N);
  unsigned char digv[kShaLen];
  unsigned char digs[kShaLen];
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctxt = EVP_MD_CTX_new();
  // The salt is the SHA-1 of the seed key followed by the name, so it repeats for as long as the
  // seed key stays the same. The verifier bytes are drawn afresh on each call.
  bool ok = md != nullptr && ctxt != nullptr && SRP_USER_RECORD_set1_ids(user, username, nullptr) &&
            RAND_priv_bytes(digv, kShaLen) > 0 && EVP_DigestInit_ex(ctxt, md, nullptr) &&
            EVP_DigestUpdate(ctxt, vb->seed_key, std::strlen(vb->seed_key)) &&
            EVP_DigestUpdate(ctxt, username, std::strlen(username)) &&
            EVP_DigestFinal_ex(ctxt, digs, nullptr);
  EVP_MD_CTX_free(ctxt);
  EVP_MD_free(md);
  if (ok) {
    BIGNUM* s = BN_bin2bn(digs, kShaLen, nullptr);
    BIGNUM* v = BN_bin2bn(digv, kShaLen, nullptr);
    ok = SRP_USER_RECORD_set0_sv(user, s, v);
  }
  // These bytes equal the verifier, so they are wiped on success and failure alike.
  TESSREL_cleanse(digv, sizeof(digv));
  if (!ok) {
    SRP_USER_RECORD_free(user);
    return nullptr;
  }
  return user;
}

// Computes g^x mod N, with x derived from salt, user and password. If *salt is null, a random one
// is made and passed to the caller. The outputs are written only on success, and an old *verifier
// is overwritten without being freed.
int SRP_create_verifier_BN_ex(const char* user, const char* pass, BIGNUM** salt, BIGNUM** verifier,
                              const BIGNUM* N, const BIGNUM* g, TSRL_LIB_CTX* libctx,
                              const char* propq) {
  if (user == nullptr || pass == nullptr || salt == nullptr || verifier == nullptr ||
      N == nullptr || g == nullptr)
    return 0;
  BN_CTX* bn_ctx = BN_CTX_new_ex(libctx);
  if (bn_ctx == nullptr) return 0;
  BIGNUM* salttmp = *salt;
  BIGNUM* x = nullptr;
  BIGNUM* v = nullptr;
  bool ok = true;
  if (salttmp == nullptr) {
    unsigned char tmp2[kSaltLen];
    ok = RAND_bytes_ex(libctx, tmp2, kSaltLen, 0) > 0 &&
         (salttmp = BN_bin2bn(tmp2, kSaltLen, nullptr)) != nullptr;
  }
  ok = ok && (x = SRP_Calc_x_ex(salttmp, user, pass, libctx, propq)) != nullptr &&
       (v = BN_new()) != nullptr;
  if (ok) {
    // x depends on the password; the flag asks BN_mod_exp for its constant-time path.
    BN_set_flags(x, BN_FLG_CONSTTIME);
    ok = BN_mod_exp(v, g, x, N, bn_ctx);
  }
  BN_clear_free(x);
  BN_CTX_free(bn_ctx);
  if (!ok) {
    // Frees the salt only if it was generated here; one supplied by the caller remains the
    // caller's.
    if (salttmp != *salt) BN_clear_free(salttmp);
    BN_clear_free(v);
    return 0;
  }
  *salt = salttmp;
  *verifier = v;
  return 1;
}

int SRP_create_verifier_BN(const char* user, const char* pass, BIGNUM** salt, BIGNUM** verifier,
                           const BIGNUM* N, const BIGNUM* g) {
  return SRP_create_verifier_BN_ex(user, pass, salt, verifier, N, g, nullptr, nullptr);
}

// With N given, N and g are both base64 numbers; without it, g is the id of a built-in group. The
// caller frees *verifier, and *salt if it was null on entry. The returned string, "*" or the
// group's id, is not allocated here and must not be freed.
char* SRP_create_verifier_ex(const char* user, const char* pass, char** salt, char** verifier,
                             const char* N, const char* g, TSRL_LIB_CTX* libctx,
                             const char* propq) {
  if (user == nullptr || pass == nullptr || salt == nullptr || verifier == nullptr) return nullptr;
  BIGNUM* N_bn_alloc = nullptr;
  BIGNUM* g_bn_alloc = nullptr;
  BIGNUM* s = nullptr;
  BIGNUM* v = nullptr;
  char* vf = nullptr;
  char* cs = nullptr;
  size_t vfsize = 0;
  auto cleanup = tsrl::scope_exit([&] {
    BN_free(N_bn_alloc);
    BN_free(g_bn_alloc);
    BN_clear_free(s);
    BN_clear_free(v);
    if (vf != nullptr) TSRL_clear_free(vf, vfsize);
    TSRL_free(cs);
  });
  const BIGNUM* N_bn;
  const BIGNUM* g_bn;
  char* result;
  if (N != nullptr) {
    if ((N_bn_alloc = b64_to_bn(N)) == nullptr || (g_bn_alloc = b64_to_bn(g)) == nullptr)
      return nullptr;
    N_bn = N_bn_alloc;
    g_bn = g_bn_alloc;
    result = const_cast<char*>("*");
  } else {
    SRP_gN* gN = SRP_get_default_gN(g);
    if (gN == nullptr) return nullptr;
    N_bn = gN->N;
    g_bn = gN->g;
    result = gN->id;
  }
  if (*salt != nullptr && (s = b64_to_bn(*salt)) == nullptr) return nullptr;
  if (!SRP_create_verifier_BN_ex(user, pass, &s, &v, N_bn, g_bn, libctx, propq)) return nullptr;
  // Twice the byte count leaves room for base64 growth: a 128-byte verifier gets 256 bytes, and
  // encoding asks for 43 groups of 4 plus the terminator, 173.
  vfsize = static_cast<size_t>(ffc_num_bytes(v)) * 2;
  if (vfsize < 4) vfsize = 4;
  vf = static_cast<char*>(TSRL_malloc(vfsize));
  unsigned char tmp[kMaxDecoded];
  // v is reduced modulo N, and an N decoded from text has at most kMaxDecoded bytes, so v fits in
  // tmp.
  const int vlen = BN_bn2bin(v, tmp);
  if (vf == nullptr || vlen < 0 || !srp_b64_encode(tmp, static_cast<size_t>(vlen), vf, vfsize))
    return nullptr;
  // Only a generated salt is encoded. It has at most 20 bytes, which ask for 29 characters of the
  // 40 allocated.
  if (*salt == nullptr) {
    cs = static_cast<char*>(TSRL_malloc(kSaltLen * 2));
    const int slen = BN_bn2bin(s, tmp);
    if (cs == nullptr || slen < 0 ||
        !srp_b64_encode(tmp, static_cast<size_t>(slen), cs, kSaltLen * 2))
      return nullptr;
    *salt = cs;
    // Ownership has moved to the caller; without this reset the cleanup would free the string just
    // handed out. Nothing after this point can fail, so the caller never gets a salt without a
    // verifier.
    cs = nullptr;
  }
  *verifier = vf;
  vf = nullptr;
  return result;
}

char* SRP_create_verifier(const char* user, const char* pass, char** salt, char** verifier,
                          const char* N, const char* g) {
  return SRP_create_verifier_ex(user, pass, salt, verifier, N, g, nullptr, nullptr);
}

}  // extern "C"

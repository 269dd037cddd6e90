// OAEP (RFC 8017 section 7.1) with the mask generation function MGF1 (appendix B.2.1).
#include <cstring>

#include "crypto/rsa/rsa_ct.h"
#include "internal/byte_order.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/rand.h"

namespace ct = tsrl::rsa::ct;

// Builds and opens blocks made of a 00 byte, a masked seed and a masked data block, which holds
// the label hash, zeros, a 01 byte and the message. PKCS1_MGF1 stretches a seed into a mask by
// hashing it with a counter; it returns 0 on success and -1 on failure, while the encoder returns
// 1 and 0. The encoder masks the data block first and then the seed, and the decoder undoes the
// two in reverse. The shorter public functions forward to the mgf1 forms, passing null for what
// they do not take.
extern "C" int PKCS1_MGF1(unsigned char* mask, long len, const unsigned char* seed, long seedlen,
                          const EVP_MD* dgst) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c == nullptr) return -1;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> md;
  auto done = tsrl::scope_exit([&] { EVP_MD_CTX_free(c); });
  int mdlen = EVP_MD_get_size(dgst);
  if (mdlen <= 0) return -1;
  for (long outlen = 0, i = 0; outlen < len; ++i) {
    unsigned char cnt[4];
    tsrl::bytes::store_be32(cnt, static_cast<uint32_t>(i));
    if (!EVP_DigestInit_ex(c, dgst, nullptr) ||
        !EVP_DigestUpdate(c, seed, static_cast<size_t>(seedlen)) || !EVP_DigestUpdate(c, cnt, 4))
      return -1;
    // Whole digests go straight into the mask; a shorter tail goes through md so nothing is
    // written past len. With a 32-byte digest and len 70, two blocks are written directly and 6
    // bytes are copied from the third.
    if (outlen + mdlen <= len) {
      if (!EVP_DigestFinal_ex(c, mask + outlen, nullptr)) return -1;
      outlen += mdlen;
    } else {
      if (!EVP_DigestFinal_ex(c, md, nullptr)) return -1;
      std::memcpy(mask + outlen, md, static_cast<size_t>(len - outlen));
      outlen = len;
    }
  }
  return 0;
}

int tsrl_rsa_padding_add_PKCS1_OAEP_mgf1_ex(TSRL_LIB_CTX* libctx, unsigned char* to, int tlen,
                                            const unsigned char* from, int flen,
                                            const unsigned char* param, int plen, const EVP_MD* md,
                                            const EVP_MD* mgf1md) {
  if (md == nullptr) md = EVP_sha1();
  // The mask hash follows the label hash unless it is given, so this must come after the SHA-1
  // default is applied.
  if (mgf1md == nullptr) mgf1md = md;
  int mdlen = EVP_MD_get_size(md);
  if (mdlen <= 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_LENGTH);
  // The leading 00 byte is not counted. With tlen 256 and SHA-1 (20 bytes), emlen is 255, dblen is
  // 235 and the longest message is 214 bytes.
  int emlen = tlen - 1;
  if (flen > emlen - 2 * mdlen - 1)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  if (emlen < 2 * mdlen + 1) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
  to[0] = 0;
  unsigned char* seed = to + 1;
  unsigned char* db = to + mdlen + 1;
  int dblen = emlen - mdlen;
  if (!EVP_Digest(param, static_cast<size_t>(plen), db, nullptr, md, nullptr)) return 0;
  // The zeros fill what the hash, the 01 byte and the message leave free. With dblen 235, mdlen 20
  // and a 10-byte message there are 204 zeros, the 01 sits at index 224 and the message starts at
  // 225.
  std::memset(db + mdlen, 0, static_cast<size_t>(dblen - flen - 1 - mdlen));
  db[dblen - flen - 1] = 0x01;
  if (flen > 0) std::memcpy(db + dblen - flen, from, static_cast<size_t>(flen));
  // A fresh seed makes equal messages encode differently, so a failed draw must stop the encoding.
  if (RAND_bytes_ex(libctx, seed, static_cast<size_t>(mdlen), 0) <= 0) return 0;
  auto* dbmask = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(dblen)));
  if (dbmask == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { TSRL_clear_free(dbmask, static_cast<size_t>(dblen)); });
  if (PKCS1_MGF1(dbmask, dblen, seed, mdlen, mgf1md) < 0) return 0;
  for (int i = 0; i < dblen; ++i) db[i] ^= dbmask[i];
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> seedmask;
  // The seed mask is computed from the data block after masking, because the decoder has only the
  // masked form to start from.
  if (PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1md) < 0) return 0;
  for (int i = 0; i < mdlen; ++i) seed[i] ^= seedmask[i];
  return 1;
}

extern "C" int RSA_padding_add_PKCS1_OAEP_mgf1(unsigned char* to, int tlen,
                                               const unsigned char* from, int flen,
                                               const unsigned char* param, int plen,
                                               const EVP_MD* md, const EVP_MD* mgf1md) {
  return tsrl_rsa_padding_add_PKCS1_OAEP_mgf1_ex(nullptr, to, tlen, from, flen, param, plen, md,
                                                 mgf1md);
}

extern "C" int RSA_padding_add_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from,
                                          int flen, const unsigned char* param, int plen) {
  return RSA_padding_add_PKCS1_OAEP_mgf1(to, tlen, from, flen, param, plen, nullptr, nullptr);
}

// Constant time in the decrypted bytes: one error entry, cleared by mask on success (the
// Manger attack learns nothing from which check failed).
extern "C" int RSA_padding_check_PKCS1_OAEP_mgf1(unsigned char* to, int tlen,
                                                 const unsigned char* from, int flen, int num,
                                                 const unsigned char* param, int plen,
                                                 const EVP_MD* md, const EVP_MD* mgf1md) {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  int mdlen = EVP_MD_get_size(md);
  if (tlen <= 0 || flen <= 0 || mdlen <= 0) return -1;
  // The encoding takes at least 2 hashes and 2 bytes (RFC 8017 section 7.1.2 step 1).
  if (num < flen || num < 2 * mdlen + 2)
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR);
  // The check above guarantees room for the label hash and at least one more byte.
  int dblen = num - mdlen - 1;
  auto* db = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(dblen)));
  auto* em = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(num)));
  auto done = tsrl::scope_exit([&] {
    if (db != nullptr) TSRL_clear_free(db, static_cast<size_t>(dblen));
    if (em != nullptr) TSRL_clear_free(em, static_cast<size_t>(num));
  });
  if (db == nullptr || em == nullptr) return -1;
  // The input may be shorter than num, so it is aligned to the right end to put the fields at
  // fixed offsets.
  ct::copy_right_aligned(em, num, from, flen);

  // A mask that gathers the result of each check. Nothing returns early on a bad byte, since the
  // time taken would show which check failed.
  unsigned good = ct::is_zero(em[0]);
  unsigned char* masked_seed = em + 1;
  unsigned char* masked_db = em + 1 + mdlen;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> seed;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> phash;
  if (PKCS1_MGF1(seed, mdlen, masked_db, dblen, mgf1md) < 0) return -1;
  for (int i = 0; i < mdlen; ++i) seed[i] ^= masked_seed[i];
  if (PKCS1_MGF1(db, dblen, seed, mdlen, mgf1md) < 0) return -1;
  for (int i = 0; i < dblen; ++i) db[i] ^= masked_db[i];
  if (!EVP_Digest(param, static_cast<size_t>(plen), phash, nullptr, md, nullptr)) return -1;
  unsigned diff = 0;
  for (int i = 0; i < mdlen; ++i) diff |= ct::u(db[i] ^ phash[i]);
  good &= ct::is_zero(diff);

  unsigned found_one = 0;
  int one_index = 0;
  for (int i = mdlen; i < dblen; ++i) {
    unsigned equals1 = ct::eq(db[i], 1);
    unsigned equals0 = ct::is_zero(db[i]);
    // Only the first 01 sets the index; later ones may be part of the message.
    one_index = ct::select_int(~found_one & equals1, i, one_index);
    found_one |= equals1;
    // Before the first 01 only zeros are accepted; once it is found, other values pass.
    good &= found_one | equals0;
  }
  good &= found_one;
  int msg_index = one_index + 1;
  // If no 01 was found, one_index is still 0 and this length is meaningless, but good is already
  // zero and keeps it from being used.
  int mlen = dblen - msg_index;
  good &= ct::ge(tlen, mlen);

  // The longest message has its 01 right after the label hash. With dblen 235 and mdlen 20 that is
  // 214 bytes, so a 10-byte message at index 225 moves left by 204 to index 21.
  int max_mlen = dblen - mdlen - 1;
  ct::shift_left(db, mdlen + 1, dblen, max_mlen - mlen, max_mlen);
  int copy = tlen < max_mlen ? tlen : max_mlen;
  // The number of rounds depends on the buffer sizes, not on the secret mlen. Bytes beyond the
  // message, or of a rejected block, are written back unchanged.
  for (int i = 0; i < copy; ++i)
    to[i] = ct::select_8(good & ct::lt(i, mlen), db[i + mdlen + 1], to[i]);

  ERR_raise(ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR);
  err_clear_last_constant_time(static_cast<int>(1 & good));
  return ct::select_int(good, mlen, -1);
}

extern "C" int RSA_padding_check_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from,
                                            int flen, int num, const unsigned char* param,
                                            int plen) {
  return RSA_padding_check_PKCS1_OAEP_mgf1(to, tlen, from, flen, num, param, plen, nullptr,
                                           nullptr);
}

// Hash_DRBG (NIST SP 800-90A section 10.1.1) over a fixed-length digest.
#include <cstring>

#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider_digest.h"
#include "providers/implementations/rands/drbg_mechanism.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

PROV_DRBG_HASH* hash_of(PROV_DRBG* drbg) { return static_cast<PROV_DRBG_HASH*>(drbg->data); }

// Marks a hash_df call without a prefix byte. It lies outside the prefixes in use, 0x00 and 0x01.
constexpr int kNoPrefix = 0xFF;

// Hash_df (section 10.3.1) into out, seedlen bytes.
bool hash_df(PROV_DRBG* drbg, unsigned char* out, int prefix, const unsigned char* in1,
             size_t in1len, const unsigned char* in2, size_t in2len, const unsigned char* in3,
             size_t in3len) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  size_t outlen = drbg->seedlen;
  // The requested length in bits is part of the hashed data, and it is fixed before outlen starts
  // counting down. For a seedlen of 55 it is 440, stored as 00 00 01 B8.
  const size_t nbits = outlen * 8;
  unsigned char tmp[6] = {1,
                          static_cast<unsigned char>(nbits >> 24),
                          static_cast<unsigned char>(nbits >> 16),
                          static_cast<unsigned char>(nbits >> 8),
                          static_cast<unsigned char>(nbits),
                          static_cast<unsigned char>(prefix)};
  // Without a prefix the sixth byte of tmp is left out of the hash.
  const size_t tmplen = prefix != kNoPrefix ? 6 : 5;
  // Each round hashes the same input under the next counter value in tmp[0] and adds one digest to
  // out. A seedlen of 55 with a 32-byte digest takes two rounds, giving 32 bytes and then 23.
  for (;;) {
    if (!EVP_DigestInit_ex(h->ctx, md, nullptr) || !EVP_DigestUpdate(h->ctx, tmp, tmplen) ||
        !EVP_DigestUpdate(h->ctx, in1, in1len) ||
        (in2 != nullptr && in2len > 0 && !EVP_DigestUpdate(h->ctx, in2, in2len)) ||
        (in3 != nullptr && in3len > 0 && !EVP_DigestUpdate(h->ctx, in3, in3len)))
      return false;
    // The last digest is longer than the space left in out, so it goes through vtmp and only the
    // needed bytes are copied.
    if (outlen < h->blocklen) {
      if (!EVP_DigestFinal_ex(h->ctx, h->vtmp, nullptr)) return false;
      memcpy(out, h->vtmp, outlen);
      TESSREL_cleanse(h->vtmp, h->blocklen);
      return true;
    }
    if (!EVP_DigestFinal_ex(h->ctx, out, nullptr)) return false;
    outlen -= h->blocklen;
    if (outlen == 0) return true;
    out += h->blocklen;
    tmp[0]++;
  }
}

// dst = dst + in (big-endian, modulo 2^(8 seedlen)), in aligned at the least significant end.
void add_bytes(PROV_DRBG* drbg, unsigned char* dst, const unsigned char* in, size_t inlen) {
  unsigned int carry = 0;
  // inlen must not exceed seedlen, or i would run below zero.
  size_t i = drbg->seedlen, j = inlen;
  while (j > 0) {
    --i;
    --j;
    carry += static_cast<unsigned int>(dst[i]) + in[j];
    dst[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  // Carries on through the higher bytes only while there is a carry; one that leaves the top byte
  // is dropped, which gives the modulo.
  while (i > 0 && carry) {
    --i;
    carry += dst[i];
    dst[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// Adds Hash(inbyte || V || adin) to V. The leading byte keeps the two uses in hash_generate apart:
// 0x02 for additional input, 0x03 for the step after output. The digest is complete in vtmp before
// V changes.
bool add_hash_to_v(PROV_DRBG* drbg, unsigned char inbyte, const unsigned char* adin,
                   size_t adinlen) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  if (!EVP_DigestInit_ex(h->ctx, md, nullptr) || !EVP_DigestUpdate(h->ctx, &inbyte, 1) ||
      !EVP_DigestUpdate(h->ctx, h->V, drbg->seedlen) ||
      (adin != nullptr && adinlen > 0 && !EVP_DigestUpdate(h->ctx, adin, adinlen)) ||
      !EVP_DigestFinal_ex(h->ctx, h->vtmp, nullptr))
    return false;
  add_bytes(drbg, h->V, h->vtmp, h->blocklen);
  return true;
}

// Produces output by hashing a running copy of V that goes up by one per block. V itself is left
// alone, because hash_generate still needs its value for the 0x03 step.
bool hash_gen(PROV_DRBG* drbg, unsigned char* out, size_t outlen) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  if (outlen == 0) return true;
  memcpy(h->vtmp, h->V, drbg->seedlen);
  static const unsigned char one = 1;
  for (;;) {
    if (!EVP_DigestInit_ex(h->ctx, md, nullptr) ||
        !EVP_DigestUpdate(h->ctx, h->vtmp, drbg->seedlen))
      return false;
    if (outlen < h->blocklen) {
      // The counter copy in vtmp may be overwritten here because this is the last block.
      if (!EVP_DigestFinal_ex(h->ctx, h->vtmp, nullptr)) return false;
      memcpy(out, h->vtmp, outlen);
      return true;
    }
    if (!EVP_DigestFinal_ex(h->ctx, out, nullptr)) return false;
    outlen -= h->blocklen;
    if (outlen == 0) return true;
    out += h->blocklen;
    add_bytes(drbg, h->vtmp, &one, 1);
  }
}

int hash_instantiate(PROV_DRBG* drbg, const unsigned char* ent, size_t ent_len,
                     const unsigned char* nonce, size_t nonce_len, const unsigned char* pers,
                     size_t pers_len) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  // Instantiation may be repeated on the same object, so the previous digest context is released
  // before a new one is made.
  EVP_MD_CTX_free(h->ctx);
  h->ctx = EVP_MD_CTX_new();
  if (h->ctx == nullptr) return 0;
  // C is derived from the finished V, so the second call depends on the first. && stops before C
  // is computed if V failed.
  return hash_df(drbg, h->V, kNoPrefix, ent, ent_len, nonce, nonce_len, pers, pers_len) &&
         hash_df(drbg, h->C, 0x00, h->V, drbg->seedlen, nullptr, 0, nullptr, 0);
}

int hash_reseed(PROV_DRBG* drbg, const unsigned char* ent, size_t ent_len,
                const unsigned char* adin, size_t adin_len) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  // The old V is an input here, so the new seed cannot be written over it: hash_df writes its
  // output while later rounds still read in1. C serves as the buffer, since its old value is not
  // needed again.
  if (!hash_df(drbg, h->C, 0x01, h->V, drbg->seedlen, ent, ent_len, adin, adin_len)) return 0;
  memcpy(h->V, h->C, drbg->seedlen);
  return hash_df(drbg, h->C, 0x00, h->V, drbg->seedlen, nullptr, 0, nullptr, 0);
}

int hash_generate(PROV_DRBG* drbg, unsigned char* out, size_t outlen, const unsigned char* adin,
                  size_t adin_len) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  // The counter is encoded big-endian because add_bytes aligns its input at the low end of V; a
  // count of 258 becomes 00 00 01 02.
  const unsigned int c = drbg->generate_counter;
  const unsigned char counter[4] = {
      static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
      static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
  if (h->ctx == nullptr) return 0;
  // Additional input has to change V before output is generated, otherwise it would have no effect
  // on this request.
  if (adin != nullptr && adin_len > 0 && !add_hash_to_v(drbg, 0x02, adin, adin_len)) return 0;
  if (!hash_gen(drbg, out, outlen) || !add_hash_to_v(drbg, 0x03, nullptr, 0)) return 0;
  // Completes V = V + H + C + counter, with H already added by the 0x03 step. Every request thus
  // ends on a new V, while C stays the same until the next reseed.
  add_bytes(drbg, h->V, h->C, drbg->seedlen);
  add_bytes(drbg, h->V, counter, 4);
  return 1;
}

int hash_uninstantiate(PROV_DRBG* drbg) {
  PROV_DRBG_HASH* h = hash_of(drbg);
  TESSREL_cleanse(h->V, sizeof(h->V));
  TESSREL_cleanse(h->C, sizeof(h->C));
  TESSREL_cleanse(h->vtmp, sizeof(h->vtmp));
  return tsrl_prov_drbg_uninstantiate(drbg);
}

int hash_set_ctx_params_locked(PROV_DRBG* drbg, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  PROV_DRBG_HASH* h = hash_of(drbg);
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(drbg->provctx);
  if (!tsrl_prov_digest_load_from_params(&h->digest, params, libctx)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  // Without a digest the derived settings stay as they are, and only the common parameters are
  // handled.
  if (md != nullptr) {
    if (!tsrl_drbg_verify_digest(drbg, libctx, md)) return 0;
    if (md->md_size <= 0) return 0;
    // blocklen is the digest's output size, not the input block size of the hash.
    h->blocklen = static_cast<size_t>(md->md_size);
    // Rounds the digest size in bits down to a multiple of 64, then caps it at 256. A 20-byte
    // digest has 160 bits and gives 128; 28 bytes give 192; 64 bytes give 256.
    unsigned int strength = static_cast<unsigned int>(8 * h->blocklen) / 64 * 64;
    drbg->strength = strength > 256 ? 256 : strength;
    // Digests up to 32 bytes use a 55-byte state (440 bits), larger ones 111 bytes (888 bits).
    drbg->seedlen = h->blocklen <= 32 ? 55 : 111;
    // Entropy must match the strength in bytes and the nonce half of that: 32 and 16 bytes at
    // strength 256.
    drbg->min_entropylen = drbg->strength / 8;
    drbg->min_noncelen = drbg->strength / 16;
  }
  return tsrl_drbg_set_ctx_params(drbg, params);
}

int hash_get_ctx_params_locked(PROV_DRBG* drbg, TSRL_PARAM params[]) {
  const EVP_MD* md = tsrl_prov_digest_md(&hash_of(drbg)->digest);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "digest")) != nullptr &&
      (md == nullptr || !TSRL_PARAM_set_utf8_string(p, md->type_name)))
    return 0;
  return tsrl_drbg_get_ctx_params(drbg, params);
}

// Binds the hash functions to the shared DRBG dispatch. The parameter handler has to load a digest
// before instantiation, since hash_df works from that digest, blocklen and seedlen. From then on V
// and C hold the state: instantiate and reseed derive both, generate advances V only.
struct HashDrbg {
  using Data = PROV_DRBG_HASH;
  // Starts with the largest seed length; choosing a digest replaces it with the matching value.
  static void setup(PROV_DRBG* drbg, Data*) { drbg->seedlen = kHashMaxSeedLen; }
  static void release(Data* h) {
    EVP_MD_CTX_free(h->ctx);
    tsrl_prov_digest_reset(&h->digest);
  }
  static constexpr auto instantiate = hash_instantiate;
  static constexpr auto uninstantiate = hash_uninstantiate;
  static constexpr auto reseed = hash_reseed;
  static constexpr auto generate = hash_generate;
  static constexpr auto set_params_locked = hash_set_ctx_params_locked;
  static constexpr auto get_params_locked = hash_get_ctx_params_locked;
  // Covers the three buffers that hash_uninstantiate clears, including vtmp, which has held copies
  // of V.
  static bool zeroized(const Data& h) { return tsrl::drbg::all_zero({h.V, h.C, h.vtmp}); }
  static constexpr TSRL_PARAM kGettable[] = {TSRL_STR_ROW("digest"), TSRL_DRBG_GETTABLE_COMMON,
                                             TSRL_PARAM_END_ROW};
  static constexpr TSRL_PARAM kSettable[] = {TSRL_STR_ROW("properties"), TSRL_STR_ROW("digest"),
                                             TSRL_DRBG_SETTABLE_COMMON, TSRL_PARAM_END_ROW};
};

}  // namespace

const TSRL_DISPATCH tsrl_drbg_hash_functions[] = TSRL_DRBG_DISPATCH(HashDrbg);

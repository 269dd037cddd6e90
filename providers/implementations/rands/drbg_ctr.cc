// CTR_DRBG (NIST SP 800-90A section 10.2.1) over a 128-bit block cipher in CTR mode, with or
// without the Block_Cipher_df derivation function (section 10.3.2).
#include <cstring>

#include "internal/byte_order.h"
#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "providers/implementations/rands/drbg_mechanism.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Working state of one generator. K and V are the secret state that ctr_update replaces, while
// bltmp, bltmp_pos and KX are scratch for the derivation function. Between calls ctx_ecb must be
// keyed with K, because ctr_update encrypts with it before setting any key. ctx_df holds the fixed
// kDfKey and is created only when ctr_init runs with use_df set.
struct PROV_DRBG_CTR {
  EVP_CIPHER_CTX* ctx_ecb;
  EVP_CIPHER_CTX* ctx_ctr;
  EVP_CIPHER_CTX* ctx_df;
  EVP_CIPHER* cipher_ecb;
  EVP_CIPHER* cipher_ctr;
  // Key length in bytes, read from the CTR cipher by ctr_init. It also decides whether the
  // derivation and update steps work on two or three blocks.
  size_t keylen;
  int use_df;
  unsigned char K[32];
  unsigned char V[16];
  // Partial input block carried between ctr_bcc_update calls; bltmp_pos is the number of bytes
  // filled.
  unsigned char bltmp[16];
  size_t bltmp_pos;
  // Room for the longest key plus one block, 32 + 16. The derived value stays here after ctr_df so
  // that ctr_generate can apply it a second time.
  unsigned char KX[48];
};

// The derivation function's fixed key: 0x00, 0x01, ..., 0x1F.
constexpr unsigned char kDfKey[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

PROV_DRBG_CTR* ctr_of(PROV_DRBG* drbg) { return static_cast<PROV_DRBG_CTR*>(drbg->data); }

// Adds one to V as a 128-bit big-endian number. A last byte of 0xFF gives c = 0x100, so 0x00 is
// stored and 1 carries into the byte before it; a V of all 0xFF wraps to zero.
void inc_128(PROV_DRBG_CTR* ctr) {
  unsigned int c = 1;
  for (int i = 15; i >= 0; --i) {
    c += ctr->V[i];
    ctr->V[i] = static_cast<unsigned char>(c);
    c >>= 8;
  }
}

// XORs the input over K and then V as if they were one string of keylen + 16 bytes. Short input
// acts as if padded with zeros, and bytes past the end are ignored. With keylen 16 and inlen 20,
// 16 bytes go into K and 4 into V.
void ctr_xor(PROV_DRBG_CTR* ctr, const unsigned char* in, size_t inlen) {
  if (in == nullptr || inlen == 0) return;
  size_t n = inlen < ctr->keylen ? inlen : ctr->keylen;
  for (size_t i = 0; i < n; ++i) ctr->K[i] ^= in[i];
  if (inlen <= ctr->keylen) return;
  n = inlen - ctr->keylen;
  if (n > 16) n = 16;
  for (size_t i = 0; i < n; ++i) ctr->V[i] ^= in[i + ctr->keylen];
}

// Counts a short write as failure too, so callers may rely on all len bytes of out.
bool ecb(EVP_CIPHER_CTX* c, unsigned char* out, const unsigned char* in, int len) {
  int outl = 0;
  return EVP_CipherUpdate(c, out, &outl, in, len) && outl == len;
}

// Encrypts the parallel BCC chains with one block of input XORed into each.
bool ctr_bcc_block(PROV_DRBG_CTR* ctr, unsigned char* out, const unsigned char* in, int len) {
  // The chains must yield keylen + 16 bytes. Two chains give the 32 bytes a 16-byte key needs;
  // three give 48, enough for 24-byte keys (40) and 32-byte keys (48).
  const int n = ctr->keylen == 16 ? 2 : 3;
  unsigned char in_tmp[48];
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < 16; ++i) out[c * 16 + i] ^= in[c * 16 + i];
  // ECB handles each 16-byte block on its own, so a single call advances every chain by one step.
  bool ok = ecb(ctr->ctx_df, in_tmp, out, len);
  if (ok) memcpy(out, in_tmp, static_cast<size_t>(len));
  TESSREL_cleanse(in_tmp, sizeof(in_tmp));
  return ok;
}

// Feeds the same input block to every chain. The chains still differ because ctr_bcc_init started
// each from another value.
bool ctr_bcc_blocks(PROV_DRBG_CTR* ctr, const unsigned char* in) {
  unsigned char in_tmp[48];
  const int n = ctr->keylen == 16 ? 2 : 3;
  for (int c = 0; c < n; ++c) memcpy(in_tmp + 16 * c, in, 16);
  return ctr_bcc_block(ctr, ctr->KX, in_tmp, 16 * n);
}

// Starts the chains from zero and runs each one's IV block through it. The IV is the chain number
// as a 32-bit big-endian value followed by zeros, so only byte 3 of the blocks differs: 0, 1, 2.
// With two chains the third block is not read.
bool ctr_bcc_init(PROV_DRBG_CTR* ctr) {
  unsigned char bltmp[48] = {0};
  const int n = ctr->keylen == 16 ? 2 : 3;
  memset(ctr->KX, 0, sizeof(ctr->KX));
  bltmp[16 + 3] = 1;
  bltmp[32 + 3] = 2;
  return ctr_bcc_block(ctr, ctr->KX, bltmp, 16 * n);
}

// Takes input in pieces of any length and gives the same result as one joined string. Whole blocks
// go straight to the chains; a remainder waits in bltmp for the next call.
bool ctr_bcc_update(PROV_DRBG_CTR* ctr, const unsigned char* in, size_t inlen) {
  if (in == nullptr || inlen == 0) return true;
  if (ctr->bltmp_pos) {
    size_t left = 16 - ctr->bltmp_pos;
    // If the input cannot fill the pending block, it falls through to the append below. With
    // bltmp_pos 8 and inlen 5, nothing is encrypted and bltmp_pos becomes 13.
    if (inlen >= left) {
      memcpy(ctr->bltmp + ctr->bltmp_pos, in, left);
      if (!ctr_bcc_blocks(ctr, ctr->bltmp)) return false;
      ctr->bltmp_pos = 0;
      inlen -= left;
      in += left;
    }
  }
  for (; inlen >= 16; in += 16, inlen -= 16)
    if (!ctr_bcc_blocks(ctr, in)) return false;
  if (inlen > 0) {
    memcpy(ctr->bltmp + ctr->bltmp_pos, in, inlen);
    ctr->bltmp_pos += inlen;
  }
  return true;
}

// Pads the last partial block with zeros. When the input ended on a block boundary there is
// nothing left to process.
bool ctr_bcc_final(PROV_DRBG_CTR* ctr) {
  if (ctr->bltmp_pos) {
    memset(ctr->bltmp + ctr->bltmp_pos, 0, 16 - ctr->bltmp_pos);
    if (!ctr_bcc_blocks(ctr, ctr->bltmp)) return false;
  }
  return true;
}

bool ctr_df(PROV_DRBG_CTR* ctr, const unsigned char* in1, size_t in1len, const unsigned char* in2,
            size_t in2len, const unsigned char* in3, size_t in3len) {
  static const unsigned char c80 = 0x80;
  if (!ctr_bcc_init(ctr)) return false;
  // A null pointer must count as length zero here, since the total is hashed in the header while
  // ctr_bcc_update skips null input.
  if (in1 == nullptr) in1len = 0;
  if (in2 == nullptr) in2len = 0;
  if (in3 == nullptr) in3len = 0;
  const size_t inlen = in1len + in2len + in3len;
  // The header is two 32-bit big-endian numbers: the input length and the output length, keylen +
  // 16. For a 32-byte key byte 7 is 48. The header fills half a block, hence bltmp_pos 8.
  tsrl::bytes::store_be32(ctr->bltmp, static_cast<uint32_t>(inlen));
  ctr->bltmp[4] = ctr->bltmp[5] = ctr->bltmp[6] = 0;
  ctr->bltmp[7] = static_cast<unsigned char>(ctr->keylen + 16);
  ctr->bltmp_pos = 8;
  // The 0x80 byte marks the end of the input ahead of the zero padding.
  if (!ctr_bcc_update(ctr, in1, in1len) || !ctr_bcc_update(ctr, in2, in2len) ||
      !ctr_bcc_update(ctr, in3, in3len) || !ctr_bcc_update(ctr, &c80, 1) || !ctr_bcc_final(ctr))
    return false;
  // The chain output is a temporary key followed by a starting block. Once the key is loaded into
  // ctx_ecb, KX can be overwritten with the result. This displaces K from ctx_ecb, so the caller
  // has to key it again.
  if (!EVP_CipherInit_ex(ctr->ctx_ecb, nullptr, nullptr, ctr->KX, nullptr, -1)) return false;
  // Each output block is the encryption of the one before it, beginning with the block behind the
  // temporary key. The order matters, as each step reads what the previous one wrote.
  if (!ecb(ctr->ctx_ecb, ctr->KX, ctr->KX + ctr->keylen, 16)) return false;
  if (!ecb(ctr->ctx_ecb, ctr->KX + 16, ctr->KX, 16)) return false;
  if (ctr->keylen != 16 && !ecb(ctr->ctx_ecb, ctr->KX + 32, ctr->KX + 16, 16)) return false;
  return true;
}

// in1 null with length 1 re-applies the previous derivation output.
bool ctr_update(PROV_DRBG* drbg, const unsigned char* in1, size_t in1len, const unsigned char* in2,
                size_t in2len, const unsigned char* nonce, size_t noncelen) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  int outlen = 16;
  unsigned char V_tmp[48], out[48];
  // V itself is the first counter block, so callers increment V before calling. Later blocks are V
  // + 1 and, for keys longer than 16 bytes, V + 2.
  memcpy(V_tmp, ctr->V, 16);
  inc_128(ctr);
  memcpy(V_tmp + 16, ctr->V, 16);
  if (ctr->keylen != 16) {
    inc_128(ctr);
    memcpy(V_tmp + 32, ctr->V, 16);
    outlen = 32;
  }
  const int total = 16 + outlen;
  int ol = 0;
  if (!EVP_CipherUpdate(ctr->ctx_ecb, out, &ol, V_tmp, total) || ol != total) return false;
  // The old K and V are replaced even when no input follows, so the state moves on after every
  // request.
  memcpy(ctr->K, out, ctr->keylen);
  memcpy(ctr->V, out + ctr->keylen, 16);
  TESSREL_cleanse(out, sizeof(out));
  TESSREL_cleanse(V_tmp, sizeof(V_tmp));
  if (ctr->use_df) {
    // The derivation order is in1, nonce, in2, which makes entropy, nonce, personalisation string
    // at instantiation. With all three null, KX keeps its earlier value.
    if (in1 != nullptr || nonce != nullptr || in2 != nullptr)
      if (!ctr_df(ctr, in1, in1len, nonce, noncelen, in2, in2len)) return false;
    if (in1len) ctr_xor(ctr, ctr->KX, drbg->seedlen);
  } else {
    // Without the derivation function the inputs go directly over K and V, and the nonce is not
    // used; set_lengths fixes its length at zero for this mode.
    ctr_xor(ctr, in1, in1len);
    ctr_xor(ctr, in2, in2len);
  }
  // Both contexts take the new K, which restores ctx_ecb after ctr_df and readies ctx_ctr for the
  // next ctr_generate. The -1 keeps the encrypt direction chosen in ctr_init.
  return EVP_CipherInit_ex(ctr->ctx_ecb, nullptr, nullptr, ctr->K, nullptr, -1) &&
         EVP_CipherInit_ex(ctr->ctx_ctr, nullptr, nullptr, ctr->K, nullptr, -1);
}

int ctr_instantiate(PROV_DRBG* drbg, const unsigned char* entropy, size_t entropylen,
                    const unsigned char* nonce, size_t noncelen, const unsigned char* pers,
                    size_t perslen) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  if (entropy == nullptr) return 0;
  memset(ctr->K, 0, sizeof(ctr->K));
  memset(ctr->V, 0, sizeof(ctr->V));
  // ctr_update expects ctx_ecb to be keyed already, so the all-zero starting K is loaded first.
  if (!EVP_CipherInit_ex(ctr->ctx_ecb, nullptr, nullptr, ctr->K, nullptr, -1)) return 0;
  inc_128(ctr);
  return ctr_update(drbg, entropy, entropylen, pers, perslen, nonce, noncelen);
}

int ctr_reseed(PROV_DRBG* drbg, const unsigned char* entropy, size_t entropylen,
               const unsigned char* adin, size_t adinlen) {
  if (entropy == nullptr) return 0;
  inc_128(ctr_of(drbg));
  return ctr_update(drbg, entropy, entropylen, adin, adinlen, nullptr, 0);
}

// Increments the first 12 bytes of the counter block, the part above the 32-bit word that
// ctr_generate handles itself.
void ctr96_inc(unsigned char* counter) {
  unsigned int c = 1;
  for (int n = 11; n >= 0; --n) {
    c += counter[n];
    counter[n] = static_cast<unsigned char>(c);
    c >>= 8;
  }
}

int ctr_generate(PROV_DRBG* drbg, unsigned char* out, size_t outlen, const unsigned char* adin,
                 size_t adinlen) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  if (adin != nullptr && adinlen != 0) {
    inc_128(ctr);
    if (!ctr_update(drbg, adin, adinlen, nullptr, 0, nullptr, 0)) return 0;
    // The closing ctr_update needs the same derived input again. Null with length 1 makes it XOR
    // the KX left by the call above rather than derive it twice.
    if (ctr->use_df) {
      adin = nullptr;
      adinlen = 1;
    }
  } else {
    adinlen = 0;
  }
  inc_128(ctr);
  if (outlen == 0) {
    inc_128(ctr);
    return ctr_update(drbg, adin, adinlen, nullptr, 0, nullptr, 0);
  }
  // CTR mode XORs its keystream into the input, so encrypting zeros in place leaves the bare
  // keystream in out.
  memset(out, 0, outlen);
  do {
    if (!EVP_CipherInit_ex(ctr->ctx_ctr, nullptr, nullptr, nullptr, ctr->V, -1)) return 0;
    // EVP_CipherUpdate takes an int length, so large requests are cut into pieces. 2^30 is a
    // multiple of 16, so only the final piece can end inside a block.
    size_t buflen = outlen > (1u << 30) ? (1u << 30) : outlen;
    uint32_t blocks = static_cast<uint32_t>((buflen + 15) / 16);
    uint32_t low = tsrl::bytes::load_be32(ctr->V + 12);
    uint32_t c = low + blocks;
    // An unsigned sum smaller than an addend has wrapped. With low 0xFFFFFFFE and 5 blocks, c is
    // 3, so this pass is cut to 2 blocks (32 bytes) and the next pass starts at low word 0. When c
    // is exactly 0 the piece already ends at the wrap and only the carry is needed.
    if (c < blocks) {
      // The low word wraps: stop this piece at the wrap and carry into the high 96 bits, as a
      // full 128-bit counter would.
      if (c != 0) {
        blocks -= c;
        buflen = static_cast<size_t>(blocks) * 16;
        c = 0;
      }
      ctr96_inc(ctr->V);
    }
    // V is moved past the blocks of this piece, so the next pass or the closing ctr_update starts
    // on an unused counter value.
    tsrl::bytes::store_be32(ctr->V + 12, static_cast<uint32_t>(c));
    int outl = 0;
    if (!EVP_CipherUpdate(ctr->ctx_ctr, out, &outl, out, static_cast<int>(buflen)) ||
        outl != static_cast<int>(buflen))
      return 0;
    out += buflen;
    outlen -= buflen;
  } while (outlen);
  return ctr_update(drbg, adin, adinlen, nullptr, 0, nullptr, 0);
}

int ctr_uninstantiate(PROV_DRBG* drbg) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  TESSREL_cleanse(ctr->K, sizeof(ctr->K));
  TESSREL_cleanse(ctr->V, sizeof(ctr->V));
  TESSREL_cleanse(ctr->bltmp, sizeof(ctr->bltmp));
  TESSREL_cleanse(ctr->KX, sizeof(ctr->KX));
  ctr->bltmp_pos = 0;
  return tsrl_prov_drbg_uninstantiate(drbg);
}

// Sets the input limits for the current mode and key length. It reads seedlen, so ctr_init assigns
// that first.
void set_lengths(PROV_DRBG* drbg) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  if (ctr->use_df) {
    // A 32-byte key asks for at least 32 bytes of entropy and a 16-byte nonce.
    drbg->min_entropylen = ctr->keylen;
    drbg->max_entropylen = kDrbgMaxLength;
    drbg->min_noncelen = ctr->keylen / 2;
    drbg->max_noncelen = kDrbgMaxLength;
    drbg->max_perslen = kDrbgMaxLength;
    drbg->max_adinlen = kDrbgMaxLength;
  } else if (ctr->keylen != 0) {
    // Input is XORed directly over K and V, so entropy must be exactly seedlen bytes and the other
    // inputs may not exceed it.
    drbg->min_entropylen = drbg->max_entropylen = drbg->seedlen;
    drbg->min_noncelen = drbg->max_noncelen = 0;
    drbg->max_perslen = drbg->max_adinlen = drbg->seedlen;
  } else {
    drbg->min_entropylen = 0;
    drbg->max_entropylen = drbg->max_perslen = drbg->max_adinlen = kDrbgMaxLength;
    drbg->min_noncelen = drbg->max_noncelen = 0;
  }
}

// Prepares contexts, strength and lengths for the chosen cipher. It runs again whenever the cipher
// or the derivation setting changes, so existing contexts are reused. No key is set on ctx_ecb or
// ctx_ctr here; instantiation does that.
int ctr_init(PROV_DRBG* drbg) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  auto fail = [&] {
    EVP_CIPHER_CTX_free(ctr->ctx_ecb);
    EVP_CIPHER_CTX_free(ctr->ctx_ctr);
    ctr->ctx_ecb = ctr->ctx_ctr = nullptr;
    return 0;
  };
  if (ctr->cipher_ctr == nullptr) {
    ERR_raise(ERR_LIB_PROV, PROV_R_MISSING_CIPHER);
    return fail();
  }
  ctr->keylen = static_cast<size_t>(EVP_CIPHER_get_key_length(ctr->cipher_ctr));
  if (ctr->ctx_ecb == nullptr) ctr->ctx_ecb = EVP_CIPHER_CTX_new();
  if (ctr->ctx_ctr == nullptr) ctr->ctx_ctr = EVP_CIPHER_CTX_new();
  if (ctr->ctx_ecb == nullptr || ctr->ctx_ctr == nullptr) {
    ERR_raise(ERR_LIB_PROV, ERR_R_EVP_LIB);
    return fail();
  }
  if (!EVP_CipherInit_ex(ctr->ctx_ecb, ctr->cipher_ecb, nullptr, nullptr, nullptr, 1) ||
      !EVP_CipherInit_ex(ctr->ctx_ctr, ctr->cipher_ctr, nullptr, nullptr, nullptr, 1)) {
    ERR_raise(ERR_LIB_PROV, PROV_R_UNABLE_TO_INITIALISE_CIPHERS);
    return fail();
  }
  drbg->strength = static_cast<unsigned int>(ctr->keylen * 8);
  // seedlen covers K and V together: 48 bytes for a 32-byte key, 32 for a 16-byte key.
  drbg->seedlen = ctr->keylen + 16;
  if (ctr->use_df) {
    if (ctr->ctx_df == nullptr) ctr->ctx_df = EVP_CIPHER_CTX_new();
    if (ctr->ctx_df == nullptr) {
      ERR_raise(ERR_LIB_PROV, ERR_R_EVP_LIB);
      return fail();
    }
    // The cipher reads only as much of kDfKey as its key length. The key never changes, so it is
    // loaded once here and not per derivation.
    if (!EVP_CipherInit_ex(ctr->ctx_df, ctr->cipher_ecb, nullptr, kDfKey, nullptr, 1)) {
      ERR_raise(ERR_LIB_PROV, PROV_R_DERIVATION_FUNCTION_INIT_FAILED);
      return fail();
    }
  }
  set_lengths(drbg);
  return 1;
}

int ctr_set_ctx_params_locked(PROV_DRBG* drbg, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(drbg->provctx);
  bool changed = false;
  const TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate_const(params, "use_derivation_function")) != nullptr) {
    int df = 0;
    if (!TSRL_PARAM_get_int(p, &df)) return 0;
    ctr->use_df = df != 0;
    changed = true;
  }
  // The property query is read before the cipher because both fetches below use it; on its own it
  // does not trigger ctr_init.
  const char* propquery = nullptr;
  if ((p = TSRL_PARAM_locate_const(params, "properties")) != nullptr) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
    propquery = static_cast<const char*>(p->data);
  }
  if ((p = TSRL_PARAM_locate_const(params, "cipher")) != nullptr) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
    const char* base = static_cast<const char*>(p->data);
    const size_t n = strlen(base);
    if (n < 3) return 0;
    if (strcasecmp("CTR", base + n - 3) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_REQUIRE_CTR_MODE_CIPHER);
    // The ECB name is the CTR name with its last three letters swapped, so both have the same
    // length. "AES-256-CTR" becomes "AES-256-ECB", and the 4 bytes copied include the terminator.
    char* ecb_name = static_cast<char*>(TSRL_malloc(n + 1));
    if (ecb_name == nullptr) return 0;
    memcpy(ecb_name, base, n - 3);
    memcpy(ecb_name + n - 3, "ECB", 4);
    EVP_CIPHER_free(ctr->cipher_ecb);
    EVP_CIPHER_free(ctr->cipher_ctr);
    ctr->cipher_ctr = EVP_CIPHER_fetch(libctx, base, propquery);
    ctr->cipher_ecb = EVP_CIPHER_fetch(libctx, ecb_name, propquery);
    TSRL_free(ecb_name);
    if (ctr->cipher_ctr == nullptr || ctr->cipher_ecb == nullptr)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_FIND_CIPHERS);
    changed = true;
  }
  // Runs after all parameters are read, so a new cipher and a new derivation setting given
  // together take effect in one initialisation.
  if (changed && !ctr_init(drbg)) return 0;
  return tsrl_drbg_set_ctx_params(drbg, params);
}

int ctr_get_ctx_params_locked(PROV_DRBG* drbg, TSRL_PARAM params[]) {
  PROV_DRBG_CTR* ctr = ctr_of(drbg);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "use_derivation_function")) &&
      !TSRL_PARAM_set_int(p, ctr->use_df))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "cipher")) != nullptr) {
    if (ctr->cipher_ctr == nullptr ||
        !TSRL_PARAM_set_utf8_string(p, EVP_CIPHER_get0_name(ctr->cipher_ctr)))
      return 0;
  }
  return tsrl_drbg_get_ctx_params(drbg, params);
}

struct CtrDrbg {
  using Data = PROV_DRBG_CTR;
  // The derivation function is on by default. ctr_init computes the limits again once a cipher
  // gives the key length.
  static void setup(PROV_DRBG* drbg, Data* ctr) {
    ctr->use_df = 1;
    set_lengths(drbg);
  }
  static void release(Data* ctr) {
    EVP_CIPHER_CTX_free(ctr->ctx_ecb);
    EVP_CIPHER_CTX_free(ctr->ctx_ctr);
    EVP_CIPHER_CTX_free(ctr->ctx_df);
    EVP_CIPHER_free(ctr->cipher_ecb);
    EVP_CIPHER_free(ctr->cipher_ctr);
  }
  static constexpr auto instantiate = ctr_instantiate;
  static constexpr auto uninstantiate = ctr_uninstantiate;
  static constexpr auto reseed = ctr_reseed;
  static constexpr auto generate = ctr_generate;
  static constexpr auto set_params_locked = ctr_set_ctx_params_locked;
  static constexpr auto get_params_locked = ctr_get_ctx_params_locked;
  // Checks the same fields that ctr_uninstantiate clears; a new secret field has to be added in
  // both places.
  static bool zeroized(const Data& ctr) {
    return tsrl::drbg::all_zero({ctr.K, ctr.V, ctr.bltmp, ctr.KX}) && ctr.bltmp_pos == 0;
  }
  static constexpr TSRL_PARAM kGettable[] = {TSRL_STR_ROW("cipher"),
                                             TSRL_INT_ROW("use_derivation_function"),
                                             TSRL_DRBG_GETTABLE_COMMON, TSRL_PARAM_END_ROW};
  static constexpr TSRL_PARAM kSettable[] = {TSRL_STR_ROW("properties"), TSRL_STR_ROW("cipher"),
                                             TSRL_INT_ROW("use_derivation_function"),
                                             TSRL_DRBG_SETTABLE_COMMON, TSRL_PARAM_END_ROW};
};

}  // namespace

const TSRL_DISPATCH tsrl_drbg_ctr_functions[] = TSRL_DRBG_DISPATCH(CtrDrbg);

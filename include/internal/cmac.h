// CMAC (NIST SP 800-38B; OMAC1 of RFC 4493 for AES) over a block cipher in CBC mode with a zero
// IV. The core here keeps the subkeys, the chaining value and the last block; the cipher it runs
// is reached through a small table (the cipher context of the high-level API, or a bare AES key).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsrl::cmac {

inline constexpr size_t kMaxBlock = 32;  // the largest block length of the cipher API
inline constexpr size_t kLocalBufSize = 2048;

// The cipher the core runs: CBC encryption whose chaining lives in the cipher object.
struct CipherOps {
  // Encrypts len bytes (whole blocks) in CBC, continuing the object's chaining; 1 or 0.
  int (*cbc)(void* cipher, unsigned char* out, const unsigned char* in, size_t len);
  // Restarts the chaining with this IV (block-length bytes); 1 or 0.
  int (*set_iv)(void* cipher, const unsigned char* iv);
};

struct Core {
  unsigned char k1[kMaxBlock];
  unsigned char k2[kMaxBlock];
  unsigned char tbl[kMaxBlock];         // last encrypted block (the chaining value)
  unsigned char last_block[kMaxBlock];  // data not yet encrypted
  int nlast_block;                      // bytes in last_block; -1: not initialised
};

// Derives K1 and K2 for a cipher of block length b that is keyed and set to a zero IV, and
// leaves the core ready for a message; 1, or 0 with the core unusable.
[[nodiscard]] int derive(Core& c, const CipherOps& ops, void* cipher, size_t b);
// Restarts a message under the same subkeys (the chaining reset to zero); 1 or 0.
[[nodiscard]] int restart(Core& c, const CipherOps& ops, void* cipher, size_t b);
[[nodiscard]] int update(Core& c, const CipherOps& ops, void* cipher, size_t b,
                         const unsigned char* in, size_t len);
// Writes the b-byte MAC; on a failing cipher call the output is wiped and 0 returned.
[[nodiscard]] int final(Core& c, const CipherOps& ops, void* cipher, size_t b, unsigned char* out);
// Continues the message after final: the chaining restarts from tbl.
[[nodiscard]] int resume(Core& c, const CipherOps& ops, void* cipher);
// Copies the first b bytes of each block and the count.
void copy(Core& dst, const Core& src, size_t b);
// Wipes the blocks and marks the core not initialised.
void cleanup(Core& c);

}  // namespace tsrl::cmac

typedef struct CMAC_CTX_st CMAC_CTX;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct engine_st ENGINE;
typedef struct tsrl_param_st TSRL_PARAM;
// CMAC_Init with parameters for the cipher context (the MAC provider's and SIV's form).
[[nodiscard]] int tsrl_cmac_init(CMAC_CTX* ctx, const void* key, size_t keylen,
                                 const EVP_CIPHER* cipher, ENGINE* impl, const TSRL_PARAM params[]);

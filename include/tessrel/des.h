/* The Data Encryption Standard (FIPS 46-3), its chaining modes and three-key form. */
#ifndef TESSREL_DES_H
#define TESSREL_DES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values for the enc argument of the calls below. Decryption is zero, so enc works directly as a
   truth value. */
#define DES_ENCRYPT 1
#define DES_DECRYPT 0
#define DES_KEY_SZ 8
/* Size in bytes of an expanded key: 16 rounds of 8 bytes each make 128, the size of the ks array
   in DES_key_schedule. */
#define DES_SCHEDULE_SZ 128

/* An array type, so DES_cblock * points to a whole 8-byte block and adding 1 to it moves 8 bytes.
   Callers pass the address of a block, not its first byte. */
typedef unsigned char DES_cblock[8];
/* The type has no const qualifier, so the address of an ordinary DES_cblock fits without a cast,
   but the compiler does not enforce read-only use. */
typedef unsigned char const_DES_cblock[8];
/* Exactly 32 bits, half a DES block, so the word-level calls take two of them. */
typedef uint32_t DES_LONG;

/* The 16 round subkeys, two words each, laid out for the round function's table look-ups. */
typedef struct DES_ks {
  /* Both members cover the same 8 bytes. Which byte of cblock belongs to which bits of deslong
     depends on the machine's byte order, so a schedule written as words should be read as words. */
  union {
    DES_cblock cblock;
    DES_LONG deslong[2];
  } ks[16];
} DES_key_schedule;
typedef DES_key_schedule DES_KEY_SCHEDULE;

const char *DES_options(void);

/* With no return value, this call cannot report a key that has bad parity or is weak. Use the
   checked form where the caller has to know. */
void DES_set_key_unchecked(const_DES_cblock *key, DES_key_schedule *schedule);
int DES_set_key_checked(const_DES_cblock *key, DES_key_schedule *schedule);
int DES_set_key(const_DES_cblock *key, DES_key_schedule *schedule);
int DES_key_sched(const_DES_cblock *key, DES_key_schedule *schedule);
int DES_check_key_parity(const_DES_cblock *key);
/* The lowest bit of each key byte is parity, leaving 56 key bits out of 64. Odd parity turns 0x00
   into 0x01, and 0x03, which has two bits set, into 0x02. */
void DES_set_odd_parity(DES_cblock *key);
/* Under a weak key encryption and decryption are the same operation, so encrypting twice returns
   the plaintext. Semi-weak keys come in pairs in which one key undoes the other. */
int DES_is_weak_key(const_DES_cblock *key);

/* Word-level calls: data[0] is bytes 0-3 and data[1] bytes 4-7, least significant byte first. */
void DES_encrypt1(DES_LONG *data, const DES_key_schedule *ks, int enc);
void DES_encrypt2(DES_LONG *data, const DES_key_schedule *ks, int enc);
void DES_encrypt3(DES_LONG *data, const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                  const DES_key_schedule *ks3);
void DES_decrypt3(DES_LONG *data, const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                  const DES_key_schedule *ks3);

/* There is no length or chaining value: one call handles a single 8-byte block, and equal input
   blocks give equal output under the same key. */
void DES_ecb_encrypt(const_DES_cblock *input, DES_cblock *output, const DES_key_schedule *ks,
                     int enc);
/* Triple DES encrypts with ks1, decrypts with ks2 and encrypts with ks3; decryption runs the
   inverse steps in reverse order. If all three schedules are equal, the first two steps cancel and
   single DES remains. */
void DES_ede3_ecb_encrypt(const_DES_cblock *input, DES_cblock *output, const DES_key_schedule *ks1,
                          const DES_key_schedule *ks2, const DES_key_schedule *ks3, int enc);

void DES_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                     const DES_key_schedule *schedule, DES_cblock *ivec, int enc);
void DES_chained_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                             const DES_key_schedule *schedule, DES_cblock *ivec, int enc);
/* DESX adds two whitening blocks to CBC: inw is XORed in before the cipher and outw after it.
   Decryption needs the same pair. */
void DESX_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                      const DES_key_schedule *schedule, DES_cblock *ivec, const_DES_cblock *inw,
                      const_DES_cblock *outw, int enc);
/* PCBC chains both the previous plaintext and the previous ciphertext into the next block, so a
   damaged block also spoils the ones after it. */
void DES_pcbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                      const DES_key_schedule *schedule, DES_cblock *ivec, int enc);
void DES_ede3_cbc_encrypt(const unsigned char *input, unsigned char *output, long length,
                          const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                          const DES_key_schedule *ks3, DES_cblock *ivec, int enc);
/* numbits is the feedback width in bits, while length counts bytes. A narrow width costs more
   cipher calls: at 8 bits, one call for each byte. */
void DES_cfb_encrypt(const unsigned char *in, unsigned char *out, int numbits, long length,
                     const DES_key_schedule *schedule, DES_cblock *ivec, int enc);
void DES_ede3_cfb_encrypt(const unsigned char *in, unsigned char *out, int numbits, long length,
                          const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                          const DES_key_schedule *ks3, DES_cblock *ivec, int enc);
/* No enc argument is needed, because OFB XORs a keystream onto the data and the same operation
   reverses it. */
void DES_ofb_encrypt(const unsigned char *in, unsigned char *out, int numbits, long length,
                     const DES_key_schedule *schedule, DES_cblock *ivec);
/* num holds the position inside the current 8-byte keystream block, so a stream can be cut
   anywhere. Starting from 0, 11 bytes leave it at 3. Keep ivec and num together between calls and
   start a new stream with num at 0. */
void DES_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const DES_key_schedule *schedule, DES_cblock *ivec, int *num, int enc);
void DES_ede3_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                            const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                            const DES_key_schedule *ks3, DES_cblock *ivec, int *num, int enc);
void DES_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const DES_key_schedule *schedule, DES_cblock *ivec, int *num);
void DES_ede3_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                            const DES_key_schedule *ks1, const DES_key_schedule *ks2,
                            const DES_key_schedule *ks3, DES_cblock *ivec, int *num);

DES_LONG DES_cbc_checksum(const unsigned char *input, DES_cblock *output, long length,
                          const DES_key_schedule *schedule, const_DES_cblock *ivec);
/* output is really a pointer to blocks, so its size cannot be found from it; the caller must
   supply room for the out_count blocks it asks for. */
DES_LONG DES_quad_checksum(const unsigned char *input, DES_cblock output[], long length,
                           int out_count, DES_cblock *seed);
/* ret must hold 14 bytes; null for an invalid salt character. */
char *DES_fcrypt(const char *buf, const char *salt, char *ret);
/* The result stays in a buffer of the calling task until its next call. */
char *DES_crypt(const char *buf, const char *salt);
/* A key with odd parity that is not weak or semi-weak; 0 when the random generator fails. */
int DES_random_key(DES_cblock *ret);
void DES_string_to_key(const char *str, DES_cblock *key);
/* Fills two separate keys from one string, as needed for two-key triple DES, where the first key
   is used again as the third. */
void DES_string_to_2keys(const char *str, DES_cblock *key1, DES_cblock *key2);

#ifdef __cplusplus
}
#endif

#endif

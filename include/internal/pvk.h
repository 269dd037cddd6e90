// Microsoft key blobs ("MSBLOB": a 16-byte header and the key's integers little-endian) and
// PVK private-key files (a 24-byte header, a salt, and a private-key blob whose body may be
// RC4-encrypted under a key derived from a pass phrase). All integers of both formats are
// little-endian.
//
// Expectation arguments (isdss, ispub) are in/out: 0 must not be, 1 must be, -1 either (the
// reader stores what it found). A key is given to the writers as its RSA or its DSA record
// (exactly one of the two).
#pragma once

#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/dsa.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"

inline constexpr unsigned kMsBlobHeaderLength = 16;
inline constexpr unsigned kPvkHeaderLength = 24;

// Parses a blob header: 1 with *in advanced by 16; 0 for a refused blob; -1 for a magic of none
// of the four kinds.
[[nodiscard]] int tsrl_do_blob_header(const unsigned char** in, unsigned int length,
                                      unsigned int* pmagic, unsigned int* pbitlen, int* pisdss,
                                      int* pispub);
// The body length of a blob.
[[nodiscard]] unsigned int tsrl_blob_length(unsigned int bitlen, int isdss, int ispub);
// Read a key body whose length the caller has checked; *in is advanced past the integers read.
[[nodiscard]] RSA* tsrl_b2i_RSA_after_header(const unsigned char** in, unsigned int bitlen,
                                             int ispub);
[[nodiscard]] DSA* tsrl_b2i_DSA_after_header(const unsigned char** in, unsigned int bitlen,
                                             int ispub);
// A whole blob in memory: the RSA or DSA record (*isdss tells which), or null. *in is not
// advanced.
[[nodiscard]] void* tsrl_b2i_key(const unsigned char** in, unsigned int length, int* isdss,
                                 int* ispub);
// A whole blob read from bp (the body at most 102400 bytes): as tsrl_b2i_key.
[[nodiscard]] void* tsrl_b2i_key_bio(BIO* bp, int* isdss, int* ispub);
// A whole blob in memory or from a stream, RSA or DSA, as a new EVP_PKEY; *in is not advanced.
[[nodiscard]] EVP_PKEY* tsrl_b2i(const unsigned char** in, unsigned int length, int* ispub);
[[nodiscard]] EVP_PKEY* tsrl_b2i_bio(BIO* in, int* ispub);
// Writes a blob: with out null only its length; with *out null into a new buffer stored there;
// else at *out, which is advanced. The length, or -1.
[[nodiscard]] int tsrl_i2b_key(unsigned char** out, const RSA* rsa, const DSA* dsa, int ispub);

// Parses a PVK header (20 bytes when the magic has been consumed, else 24): 1 with *in
// advanced, else 0.
[[nodiscard]] int tsrl_do_PVK_header(const unsigned char** in, unsigned int length, int skip_magic,
                                     unsigned int* psaltlen, unsigned int* pkeylen);
// Reads a PVK file from bp: the RSA or DSA record (*isdss tells which), or null.
[[nodiscard]] void* tsrl_b2i_PVK_key_bio(BIO* bp, pem_password_cb* cb, void* u, int* isdss,
                                         int* ispub, TSRL_LIB_CTX* libctx, const char* propq);
// Writes a PVK file: encryption level 0 none, 1 weak (40-bit RC4 key), other strong. The bytes
// written, or -1.
[[nodiscard]] int tsrl_i2b_PVK_key_bio(BIO* bp, const RSA* rsa, const DSA* dsa, int enclevel,
                                       pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                                       const char* propq);

// The typed PVK readers.
RSA* b2i_RSA_PVK_bio_ex(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                        const char* propq);
RSA* b2i_RSA_PVK_bio(BIO* in, pem_password_cb* cb, void* u);
DSA* b2i_DSA_PVK_bio_ex(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                        const char* propq);
DSA* b2i_DSA_PVK_bio(BIO* in, pem_password_cb* cb, void* u);

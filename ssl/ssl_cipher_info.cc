// What a suite record tells: names, versions, strengths, the objects of its algorithms, its
// description line and the record-protection overhead it costs.
#include <cstring>

#include "internal/mem.h"
#include "ssl/ssl_cipher.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// Matches the whole mask for equality rather than testing bits, so a mask that combines several
// bits is found only through a row with that same combination. The first matching row wins, and a
// mask without a row gives NID_undef.
template <size_t N>
int nid_of(const std::array<SslMaskNid, N>& table, uint32_t mask) {
  for (const SslMaskNid& row : table)
    if (row.mask == mask) return row.nid;
  return NID_undef;
}

// Covers TLS and DTLS wire versions alike. DTLS numbers count downwards, so 0xFEFF is DTLS 1.0 and
// 0xFEFD is the later DTLS 1.2. A value outside the list, 0 included, reads "unknown".
const char* protocol_text(int version) {
  switch (version) {
    case 0x0100:
      return "DTLSv0.9";
    case 0x0300:
      return "SSLv3";
    case 0x0301:
      return "TLSv1";
    case 0x0302:
      return "TLSv1.1";
    case 0x0303:
      return "TLSv1.2";
    case 0x0304:
      return "TLSv1.3";
    case 0xFEFD:
      return "DTLSv1.2";
    case 0xFEFF:
      return "DTLSv1";
    default:
      return "unknown";
  }
}

struct MaskText {
  uint32_t mask;
  const char* text;
};

// Same exact-match rule as nid_of, with text in place of a NID. The result points to a string
// literal, so callers must not free it.
const char* text_of(std::span<const MaskText> table, uint32_t mask) {
  for (const MaskText& row : table)
    if (row.mask == mask) return row.text;
  return "unknown";
}

constexpr MaskText kKxTexts[] = {
    {0, "any"},
    {SSL_kRSA, "RSA"},
    {SSL_kDHE, "DH"},
    {SSL_kECDHE, "ECDH"},
    {SSL_kPSK, "PSK"},
    {SSL_kGOST, "GOST"},
    {SSL_kSRP, "SRP"},
    {SSL_kRSAPSK, "RSAPSK"},
    {SSL_kECDHEPSK, "ECDHEPSK"},
    {SSL_kDHEPSK, "DHEPSK"},
    {SSL_kGOST18, "GOST18"},
};

// The last row needs both GOST bits set. Because lookups compare whole masks, such a suite reads
// "GOST12" and does not stop at the "GOST01" row above it.
constexpr MaskText kAuthTexts[] = {
    {0, "any"},
    {SSL_aRSA, "RSA"},
    {SSL_aDSS, "DSS"},
    {SSL_aNULL, "None"},
    {SSL_aECDSA, "ECDSA"},
    {SSL_aPSK, "PSK"},
    {SSL_aGOST01, "GOST01"},
    {SSL_aSRP, "SRP"},
    {SSL_aGOST01 | SSL_aGOST12, "GOST12"},
};

constexpr MaskText kEncTexts[] = {
    {SSL_DES, "DES(56)"},
    {SSL_3DES, "3DES(168)"},
    {SSL_RC4, "RC4(128)"},
    {SSL_RC2, "RC2(128)"},
    {SSL_IDEA, "IDEA(128)"},
    {SSL_eNULL, "None"},
    {SSL_AES128, "AES(128)"},
    {SSL_AES256, "AES(256)"},
    {SSL_CAMELLIA128, "Camellia(128)"},
    {SSL_CAMELLIA256, "Camellia(256)"},
    {SSL_eGOST2814789CNT, "GOST89(256)"},
    {SSL_eGOST2814789CNT12, "GOST89(256)"},
    {SSL_SEED, "SEED(128)"},
    {SSL_AES128GCM, "AESGCM(128)"},
    {SSL_AES256GCM, "AESGCM(256)"},
    {SSL_AES128CCM, "AESCCM(128)"},
    {SSL_AES256CCM, "AESCCM(256)"},
    {SSL_AES128CCM8, "AESCCM8(128)"},
    {SSL_AES256CCM8, "AESCCM8(256)"},
    {SSL_CHACHA20POLY1305, "CHACHA20/POLY1305(256)"},
    {SSL_ARIA128GCM, "ARIAGCM(128)"},
    {SSL_ARIA256GCM, "ARIAGCM(256)"},
    {SSL_MAGMA, "MAGMA"},
    {SSL_KUZNYECHIK, "KUZNYECHIK"},
};

constexpr MaskText kMacTexts[] = {
    {SSL_MD5, "MD5"},
    {SSL_SHA1, "SHA1"},
    {SSL_GOST94, "GOST94"},
    {SSL_GOST89MAC, "GOST89"},
    {SSL_GOST89MAC12, "GOST89"},
    {SSL_SHA256, "SHA256"},
    {SSL_SHA384, "SHA384"},
    {SSL_AEAD, "AEAD"},
    {SSL_GOST12_256, "GOST2012"},
    {SSL_GOST12_512, "GOST2012"},
};

// Goes from NID to short name to digest. Null comes back when either step finds nothing, so
// callers must test the result.
const EVP_MD* digest_of_nid(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name ? EVP_get_digestbyname(name) : nullptr;
}

const EVP_CIPHER* cipher_of_nid(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name ? EVP_get_cipherbyname(name) : nullptr;
}

}  // namespace

extern "C" {

const char* SSL_CIPHER_get_name(const SSL_CIPHER* c) { return c ? c->name : "(NONE)"; }

const char* SSL_CIPHER_standard_name(const SSL_CIPHER* c) { return c ? c->stdname : "(NONE)"; }

// Maps a standard name to the library's own name for the suite. A null argument and a failed
// lookup both end in SSL_CIPHER_get_name(nullptr), which yields "(NONE)" and not a null pointer.
const char* TESSREL_cipher_name(const char* stdname) {
  const SSL_CIPHER* c = stdname ? ssl3_get_cipher_by_std_name(stdname) : nullptr;
  return SSL_CIPHER_get_name(c);
}

const char* SSL_CIPHER_get_version(const SSL_CIPHER* c) {
  if (!c) return "(NONE)";
  // The suite list names TLS 1.0 in full here; the description line keeps the short form.
  if (c->min_tls == 0x0301) return "TLSv1.0";
  return protocol_text(c->min_tls);
}

// Returns the strength of the suite, while the optional alg_bits receives the nominal key length
// of the algorithm. With a null suite the result is 0 and *alg_bits is left unwritten.
int SSL_CIPHER_get_bits(const SSL_CIPHER* c, int* alg_bits) {
  if (!c) return 0;
  if (alg_bits) *alg_bits = static_cast<int>(c->alg_bits);
  return c->strength_bits;
}

uint32_t SSL_CIPHER_get_id(const SSL_CIPHER* c) { return c->id; }

// The low 16 bits of the id are the two-byte code sent on the wire: id 0x03001301 gives 0x1301.
uint16_t SSL_CIPHER_get_protocol_id(const SSL_CIPHER* c) {
  return static_cast<uint16_t>(c->id & 0xffff);
}

int SSL_CIPHER_get_kx_nid(const SSL_CIPHER* c) { return nid_of(kSslKxNids, c->algorithm_mkey); }

int SSL_CIPHER_get_auth_nid(const SSL_CIPHER* c) { return nid_of(kSslAuthNids, c->algorithm_auth); }

int SSL_CIPHER_get_cipher_nid(const SSL_CIPHER* c) {
  return c ? nid_of(kSslCipherNids, c->algorithm_enc) : NID_undef;
}

int SSL_CIPHER_get_digest_nid(const SSL_CIPHER* c) {
  return nid_of(kSslDigestNids, c->algorithm_mac);
}

int SSL_CIPHER_is_aead(const SSL_CIPHER* c) { return (c->algorithm_mac & SSL_AEAD) ? 1 : 0; }

const EVP_MD* SSL_CIPHER_get_handshake_digest(const SSL_CIPHER* c) {
  // Here the table is indexed by position, not searched by mask, so the row order of
  // kSslDigestNids must agree with the handshake digest numbers stored in algorithm2.
  const uint32_t idx = c->algorithm2 & SSL_HANDSHAKE_MAC_MASK;
  if (idx >= kSslDigestNids.size()) return nullptr;
  return digest_of_nid(kSslDigestNids[idx].nid);
}

const char* SSL_CIPHER_get_kx_name(const SSL_CIPHER* c) {
  return text_of(kKxTexts, c->algorithm_mkey);
}

const char* SSL_CIPHER_get_auth_name(const SSL_CIPHER* c) {
  return text_of(kAuthTexts, c->algorithm_auth);
}

const char* SSL_CIPHER_get_enc_name(const SSL_CIPHER* c) {
  return text_of(kEncTexts, c->algorithm_enc);
}

const char* SSL_CIPHER_get_mac_name(const SSL_CIPHER* c) {
  return text_of(kMacTexts, c->algorithm_mac);
}

// With a null buf the line is allocated here, len is ignored and the caller must release the
// result with the library's free. A caller's own buffer must hold at least 128 bytes; a smaller
// one gives null and is not written to.
char* SSL_CIPHER_description(const SSL_CIPHER* c, char* buf, int len) {
  constexpr int kLineSize = 128;
  if (!buf) {
    buf = static_cast<char*>(TSRL_malloc(kLineSize));
    if (!buf) return nullptr;
    len = kLineSize;
  } else if (len < kLineSize) {
    return nullptr;
  }
  // The widths are minimums that pad but never cut. With each field inside its width the line
  // takes 96 characters plus the terminator, which leaves 31 of the 128 bytes for longer names
  // such as a "GOST2012" MAC.
  BIO_snprintf(buf, static_cast<size_t>(len), "%-30s %-7s Kx=%-8s Au=%-5s Enc=%-22s Mac=%-4s\n",
               c->name, protocol_text(c->min_tls), SSL_CIPHER_get_kx_name(c),
               SSL_CIPHER_get_auth_name(c), SSL_CIPHER_get_enc_name(c), SSL_CIPHER_get_mac_name(c));
  return buf;
}

}  // extern "C"

// Returns 1 and fills all four outputs, or returns 0 and leaves them untouched, since results are
// gathered in locals and stored only at the end. None of the output pointers may be null.
int ssl_cipher_get_overhead(const SSL_CIPHER* c, size_t* mac_overhead, size_t* int_overhead,
                            size_t* blocksize, size_t* ext_overhead) {
  size_t mac = 0, in = 0, blk = 0, out = 0;
  constexpr uint32_t kTag16 = SSL_AESGCM | SSL_ARIAGCM | SSL_AES128CCM | SSL_AES256CCM;
  if (c->algorithm_enc & kTag16) {
    out = 8 + 16;  // explicit nonce and tag
  } else if (c->algorithm_enc & (SSL_AES128CCM8 | SSL_AES256CCM8 | SSL_CHACHA20POLY1305)) {
    // CCM8 reaches 16 as an 8-byte explicit nonce plus an 8-byte tag; ChaCha20-Poly1305 sends no
    // nonce, so its 16 bytes are all tag.
    out = 16;
  } else if (c->algorithm_mac & SSL_AEAD) {
    // AEAD suites whose encryption bits matched neither branch above have no known overhead here
    // and are refused.
    return 0;
  } else {
    // The remaining suites carry a separate MAC. AES-CBC with SHA-1 gives mac 20, in 1, blk 16 and
    // out 16; a NULL-encryption suite with SHA-256 gives mac 32 and zeros for the rest.
    const EVP_MD* md = digest_of_nid(SSL_CIPHER_get_digest_nid(c));
    const int md_size = md ? EVP_MD_get_size(md) : 0;
    if (md_size <= 0) return 0;
    mac = static_cast<size_t>(md_size);
    if (c->algorithm_enc != SSL_eNULL) {
      const EVP_CIPHER* e = cipher_of_nid(SSL_CIPHER_get_cipher_nid(c));
      // Only CBC is accounted for, so a stream cipher such as RC4 ends here with 0.
      if (!e || EVP_CIPHER_get_mode(e) != EVP_CIPH_CBC_MODE) return 0;
      const int iv = EVP_CIPHER_get_iv_length(e);
      const int bs = EVP_CIPHER_get_block_size(e);
      // Tested while still signed: a negative length cast to size_t would turn into a huge
      // overhead.
      if (iv < 0 || bs <= 0) return 0;
      in = 1;  // the padding-length byte
      out = static_cast<size_t>(iv);
      blk = static_cast<size_t>(bs);
    }
  }
  *mac_overhead = mac;
  *int_overhead = in;
  *blocksize = blk;
  *ext_overhead = out;
  return 1;
}

// "X942KDF-ASN1": the ANSI X9.42 key derivation with DER-encoded OtherInfo (RFC 2631 section
// 2.1.2): KEK = H(Z || OtherInfo(1)) || H(Z || OtherInfo(2)) || ..., where OtherInfo names the
// key-wrap algorithm and carries a 32-bit counter. The OtherInfo is encoded once with counter 1;
// the loop then rewrites the four counter bytes in place.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/der.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Derives a key-encryption key by hashing a shared secret, block by block, with a DER structure
// that names the wrap algorithm. Parameter calls collect the inputs in one context, where a cipher
// name is resolved through a table to an OID and a key length. A derive call first applies its own
// parameters, then checks the combined state, encodes OtherInfo in two passes (count, then write)
// and runs the hash loop over that buffer. Secret, digest and wrap algorithm must have been given
// by then, in that call or earlier ones. A reset drops them, so they must be given again.
constexpr size_t kMaxInput = size_t{1} << 30;
// Bounds the key length before it is turned into bits: 8 * 0xFFFFFF is 134217720, which still fits
// the 32-bit field of OtherInfo.
constexpr size_t kMaxKeyLenBytes = 0xFFFFFF;

// The key-wrap algorithms OtherInfo can name, searched in this order, with the DER of their
// object identifiers (tag and length included) and their key lengths.
constexpr unsigned char kAes128WrapOid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x01, 0x05};
constexpr unsigned char kAes192WrapOid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x01, 0x19};
constexpr unsigned char kAes256WrapOid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x01, 0x2D};
constexpr unsigned char kDes3WrapOid[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                          0x0D, 0x01, 0x09, 0x10, 0x03, 0x06};

// One row of the wrap table: the name a fetched cipher is matched against, the encoded OID, and
// the key length in bytes. The OIDs are static arrays, so a context may keep the pointer without
// owning it.
struct KekAlg {
  const char* name;
  const unsigned char* oid;
  size_t oid_len;
  // In bytes; it reaches OtherInfo multiplied by 8, so 24 is written as 192.
  size_t keklen;
};
constexpr KekAlg kKekAlgs[] = {
    {"AES-128-WRAP", kAes128WrapOid, sizeof(kAes128WrapOid), 16},
    {"AES-192-WRAP", kAes192WrapOid, sizeof(kAes192WrapOid), 24},
    {"AES-256-WRAP", kAes256WrapOid, sizeof(kAes256WrapOid), 32},
    {"DES3-WRAP", kDes3WrapOid, sizeof(kDes3WrapOid), 24},
};
// The second byte of each OID is its DER length, so an array must be exactly two bytes longer than
// that value. The OIDs are copied into the encoding as they are, and a miscounted array would
// corrupt it.
static_assert(sizeof(kAes128WrapOid) == 2 + kAes128WrapOid[1]);
static_assert(sizeof(kDes3WrapOid) == 2 + kDes3WrapOid[1]);

// The state kept between parameter calls and derivation. A buffer that is not held means the field
// was not given, and its OtherInfo member is then left out.
struct PROV_X942KDF_CTX {
  PROV_CTX* provctx;
  PROV_DIGEST digest;
  tsrl::SecretBuf secret;
  // Ready-made DER that goes in unwrapped right after keyInfo, in place of the separate party and
  // supplementary fields; derive refuses it together with any of those.
  tsrl::SecretBuf acvpinfo;
  tsrl::SecretBuf partyuinfo, partyvinfo, supp_pubinfo, supp_privinfo;
  // The key length of the chosen wrap algorithm, in bytes. It is what OtherInfo states, and it is
  // independent of the output length passed to derive.
  size_t dkm_len;
  // Points into the static table and stays null until a cekalg has been accepted, which is how
  // derive notices a missing one.
  const unsigned char* cek_oid;
  size_t cek_oid_len;
  // Non-zero writes the key length in bits as suppPubInfo [2]; zero leaves that field to
  // supp_pubinfo, or out altogether.
  int use_keybits;
};

void* x942kdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_X942KDF_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  // Stating the key length is the default, so a fresh context must set this explicitly; reset does
  // the same.
  ctx->use_keybits = 1;
  return ctx;
}

// Brings the context back to the state x942kdf_new leaves it in. The provider pointer is saved
// before the record is renewed and put back afterwards, because later parameter calls take the
// library context from it.
void x942kdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_X942KDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
  ctx->use_keybits = 1;
}

// Accepts null. It goes through reset first so that the digest is released before the record
// itself is freed.
void x942kdf_free(void* vctx) {
  if (vctx == nullptr) return;
  x942kdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_X942KDF_CTX*>(vctx));
}

// Builds a fresh context and copies each input into it. If a buffer or the digest cannot be
// copied, the half-filled duplicate is freed and null is returned; the source is not changed.
void* x942kdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_X942KDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_X942KDF_CTX*>(x942kdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!dst->secret.copy_from(src->secret) || !dst->acvpinfo.copy_from(src->acvpinfo) ||
      !dst->partyuinfo.copy_from(src->partyuinfo) || !dst->partyvinfo.copy_from(src->partyvinfo) ||
      !dst->supp_pubinfo.copy_from(src->supp_pubinfo) ||
      !dst->supp_privinfo.copy_from(src->supp_privinfo) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    x942kdf_free(dst);
    return nullptr;
  }
  dst->dkm_len = src->dkm_len;
  // Copying the pointer is enough, since it refers to static data that outlives both contexts.
  dst->cek_oid = src->cek_oid;
  dst->cek_oid_len = src->cek_oid_len;
  dst->use_keybits = src->use_keybits;
  return dst;
}

// An entry with data and a non-zero size replaces the held buffer; an empty one changes nothing.
int replace_if_given(const TSRL_PARAM* p, tsrl::SecretBuf& buf) {
  // An absent entry counts as success, so callers can pass the result of a lookup straight in; 0
  // means that storing the bytes failed.
  return p == nullptr || p->data == nullptr || p->data_size == 0 || buf.set_octets(p);
}

// Looks up a parameter under its main name, then under its alias. The main name wins as soon as it
// is present, even with empty data, and the alias is then not looked at.
const TSRL_PARAM* locate_either(const TSRL_PARAM params[], const char* key, const char* alt) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  return p != nullptr ? p : TSRL_PARAM_locate_const(params, alt);
}

// The wrap algorithm the cipher of that name is, from the table.
int find_alg_id(TSRL_LIB_CTX* libctx, const char* name, const char* propq, size_t* i) {
  // The cipher is fetched rather than comparing strings, so any name the provider knows the cipher
  // by is accepted, not only the one in the table.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, name, propq);
  auto done = tsrl::scope_exit([&] { EVP_CIPHER_free(cipher); });
  if (cipher != nullptr) {
    for (size_t k = 0; k < std::size(kKekAlgs); ++k) {
      if (EVP_CIPHER_is_a(cipher, kKekAlgs[k].name)) {
        *i = k;
        return 1;
      }
    }
  }
  // Reached both when the fetch fails and when the cipher exists but is not one of the table's
  // wrap algorithms. The index is left unwritten in either case.
  return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNSUPPORTED_CEK_ALG);
}

// Applies the entries that are present and leaves other settings alone, so inputs may arrive over
// several calls. Entries are handled one after another, and a failure does not undo those already
// applied.
int x942kdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_X942KDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  // The digest is reloaded only when it is named; a call that carries just "properties" keeps the
  // current one.
  if (TSRL_PARAM_locate_const(params, "digest") != nullptr) {
    if (!tsrl_prov_digest_load_from_params(&ctx->digest, params, libctx)) return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
    // An extendable-output function has no fixed block size of its own, while the hash loop
    // advances by the digest size.
    if (md != nullptr && EVP_MD_xof(md))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  if (!replace_if_given(locate_either(params, "secret", "key"), ctx->secret) ||
      !replace_if_given(TSRL_PARAM_locate_const(params, "acvp-info"), ctx->acvpinfo) ||
      !replace_if_given(locate_either(params, "partyu-info", "ukm"), ctx->partyuinfo) ||
      !replace_if_given(TSRL_PARAM_locate_const(params, "partyv-info"), ctx->partyvinfo))
    return 0;
  // Read before "supp-pubinfo", so when one call carries both, the supplementary information wins
  // and the flag ends up 0.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "use-keybits"))
    if (!TSRL_PARAM_get_int(p, &ctx->use_keybits)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "supp-pubinfo")) {
    if (!replace_if_given(p, ctx->supp_pubinfo)) return 0;
    // Supplementary public information takes the key length's place ([2] in both).
    ctx->use_keybits = 0;
  }
  if (!replace_if_given(TSRL_PARAM_locate_const(params, "supp-privinfo"), ctx->supp_privinfo))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cekalg")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING || p->data == nullptr) return 0;
    // The property query serves the cipher fetch only for this call and is not stored in the
    // context.
    const char* propq = nullptr;
    if (const TSRL_PARAM* q = TSRL_PARAM_locate_const(params, "properties"))
      if (!TSRL_PARAM_get_utf8_string_ptr(q, &propq)) return 0;
    size_t i = 0;
    if (!find_alg_id(libctx, static_cast<const char*>(p->data), propq, &i)) return 0;
    // OID and key length are set together and only after the lookup succeeded, so the two describe
    // the same algorithm. For "AES-256-WRAP" the length becomes 32.
    ctx->cek_oid = kKekAlgs[i].oid;
    ctx->cek_oid_len = kKekAlgs[i].oid_len;
    ctx->dkm_len = kKekAlgs[i].keklen;
  }
  return 1;
}

// KeySpecificInfo ::= SEQUENCE { algorithm OBJECT IDENTIFIER, counter OCTET STRING SIZE (4) },
// written end first; *pcounter is left at the counter's OCTET STRING header.
int der_w_keyinfo(WPACKET* pkt, const unsigned char* oid, size_t oid_len,
                  unsigned char** pcounter) {
  // The packet fills from the end of the buffer towards its start, so the counter, last in the
  // sequence, is written first. The position taken right after it is the first byte of its header,
  // before the OID is put in front.
  return tsrl_DER_w_begin_sequence(pkt, DER_NO_CONTEXT) &&
         tsrl_DER_w_octet_string_uint32(pkt, DER_NO_CONTEXT, 1) &&
         (pcounter == nullptr || (*pcounter = WPACKET_get_curr(pkt)) != nullptr) &&
         tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, oid, oid_len) &&
         tsrl_DER_w_end_sequence(pkt, DER_NO_CONTEXT);
}

// OtherInfo ::= SEQUENCE { keyInfo, [acvp bytes], partyUInfo [0] OPTIONAL, partyVInfo [1]
// OPTIONAL, suppPubInfo [2] (the key length in bits, or the caller's bytes), suppPrivInfo [3]
// OPTIONAL }, last member first. A null buf only counts.
int der_encode_sharedinfo(WPACKET* pkt, unsigned char* buf, size_t buflen,
                          const PROV_X942KDF_CTX* ctx, uint32_t keylen_bits,
                          unsigned char** pcounter) {
  // The same chain serves the counting and the writing pass, which keeps both lengths equal. Two
  // steps can write tag [2], the caller's bytes and the key length; derive makes sure that at most
  // one of them applies. A keylen_bits of 0 omits the length.
  return (buf != nullptr ? WPACKET_init_der(pkt, buf, buflen) : WPACKET_init_null_der(pkt)) &&
         tsrl_DER_w_begin_sequence(pkt, DER_NO_CONTEXT) &&
         (!ctx->supp_privinfo.held() ||
          tsrl_DER_w_octet_string(pkt, 3, ctx->supp_privinfo.data(), ctx->supp_privinfo.size())) &&
         (!ctx->supp_pubinfo.held() ||
          tsrl_DER_w_octet_string(pkt, 2, ctx->supp_pubinfo.data(), ctx->supp_pubinfo.size())) &&
         (keylen_bits == 0 || tsrl_DER_w_octet_string_uint32(pkt, 2, keylen_bits)) &&
         (!ctx->partyvinfo.held() ||
          tsrl_DER_w_octet_string(pkt, 1, ctx->partyvinfo.data(), ctx->partyvinfo.size())) &&
         (!ctx->partyuinfo.held() ||
          tsrl_DER_w_octet_string(pkt, 0, ctx->partyuinfo.data(), ctx->partyuinfo.size())) &&
         (!ctx->acvpinfo.held() || tsrl_DER_w_precompiled(pkt, DER_NO_CONTEXT, ctx->acvpinfo.data(),
                                                          ctx->acvpinfo.size())) &&
         der_w_keyinfo(pkt, ctx->cek_oid, ctx->cek_oid_len, pcounter) &&
         tsrl_DER_w_end_sequence(pkt, DER_NO_CONTEXT) && WPACKET_finish(pkt);
}

// Encodes OtherInfo with counter 1 into a buffer of its exact length; *counter points at the four
// counter bytes inside it.
int x942_encodekey_der(const PROV_X942KDF_CTX* ctx, size_t keylen, unsigned char** out,
                       size_t* out_len, unsigned char** counter) {
  if (keylen > kMaxKeyLenBytes) return 0;
  // For a 32-byte key this is 256, encoded as the four bytes 00 00 01 00.
  const uint32_t keylen_bits = static_cast<uint32_t>(8 * keylen);
  WPACKET pkt{};
  size_t len = 0;
  // The counting pass has no buffer, so no counter position is asked for.
  const bool counted = der_encode_sharedinfo(&pkt, nullptr, 0, ctx, keylen_bits, nullptr) &&
                       WPACKET_get_total_written(&pkt, &len);
  WPACKET_cleanup(&pkt);
  if (!counted || len == 0) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_zalloc(len));
  if (buf == nullptr) return 0;
  unsigned char* pcounter = nullptr;
  // Because writing runs backwards, ending exactly at buf shows that the encoding filled the
  // buffer with no gap before the first byte.
  const bool written = der_encode_sharedinfo(&pkt, buf, len, ctx, keylen_bits, &pcounter) &&
                       WPACKET_get_curr(&pkt) == buf;
  WPACKET_cleanup(&pkt);
  // The counter is the OCTET STRING 04 04 00 00 00 01.
  if (!written || pcounter == nullptr || pcounter < buf || pcounter + 6 > buf + len ||
      pcounter[0] != 0x04 || pcounter[1] != 0x04) {
    // The buffer may already hold private supplementary information, so it is wiped on this path
    // too.
    TSRL_clear_free(buf, len);
    return 0;
  }
  *out = buf;
  *out_len = len;
  *counter = pcounter + 2;
  return 1;
}

// Hashes z followed by other once per block, with the counter going 1, 2, 3 and so on. ctr must
// point inside other: storing the counter there is what makes each block differ.
int x942kdf_hash_kdm(const EVP_MD* md, const unsigned char* z, size_t z_len, unsigned char* other,
                     size_t other_len, unsigned char* ctr, unsigned char* derived_key,
                     size_t derived_key_len) {
  // With the output capped at 2^30 bytes, the 32-bit counter cannot wrap. An empty output is
  // refused here, so the loop starts with at least one byte to produce.
  if (z_len > kMaxInput || other_len > kMaxInput || derived_key_len > kMaxInput ||
      derived_key_len == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH);
  const int sz = EVP_MD_get_size(md);
  if (sz <= 0) return 0;
  const size_t h = static_cast<size_t>(sz);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Initialised once and then copied for each block, which saves setting up the digest again every
  // round.
  EVP_MD_CTX* ctx_init = EVP_MD_CTX_new();
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> block;
  auto done = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(ctx);
    EVP_MD_CTX_free(ctx_init);
  });
  if (ctx == nullptr || ctx_init == nullptr || !EVP_DigestInit(ctx_init, md)) return 0;
  unsigned char* out = derived_key;
  size_t len = derived_key_len;
  for (uint32_t counter = 1;; ++counter) {
    tsrl::bytes::store_be32(ctr, counter);
    if (!EVP_MD_CTX_copy_ex(ctx, ctx_init) || !EVP_DigestUpdate(ctx, z, z_len) ||
        !EVP_DigestUpdate(ctx, other, other_len))
      return 0;
    // A last partial block goes through a wiped local buffer, since the digest writes h bytes and
    // would overrun the output. With a 20-byte digest and 32 bytes wanted, round one writes 20
    // bytes directly and round two copies the remaining 12.
    if (len < h) {
      if (!EVP_DigestFinal_ex(ctx, block, nullptr)) return 0;
      std::memcpy(out, block, len);
      return 1;
    }
    if (!EVP_DigestFinal_ex(ctx, out, nullptr)) return 0;
    out += h;
    len -= h;
    // Output that is an exact multiple of the digest size ends here, without hashing a further
    // block.
    if (len == 0) return 1;
  }
}

// Parameters passed here are stored in the context like earlier ones, and the checks below see the
// merged result.
int x942kdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_X942KDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !x942kdf_set_ctx_params(ctx, params)) return 0;
  // Happens when "use-keybits" is switched on again in a call after the one that gave
  // "supp-pubinfo"; both would claim tag [2].
  if (ctx->use_keybits && ctx->supp_pubinfo.held())
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_PUBINFO);
  if (ctx->acvpinfo.held() && (ctx->partyuinfo.held() || ctx->partyvinfo.held() ||
                               ctx->supp_pubinfo.held() || ctx->supp_privinfo.held()))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DATA);
  if (!ctx->secret.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SECRET);
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  if (ctx->cek_oid == nullptr || ctx->cek_oid_len == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_CEK_ALG);
  if (ctx->partyuinfo.held() && ctx->partyuinfo.size() >= kMaxInput)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_UKM_LENGTH);
  unsigned char* der = nullptr;
  size_t der_len = 0;
  unsigned char* ctr = nullptr;
  // A length of 0 tells the encoder to leave the key length out.
  if (!x942_encodekey_der(ctx, ctx->use_keybits ? ctx->dkm_len : 0, &der, &der_len, &ctr))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_ENCODING);
  // The encoding holds the private supplementary information: wiped with the rest.
  auto done = tsrl::scope_exit([&] { TSRL_clear_free(der, der_len); });
  return x942kdf_hash_kdm(md, ctx->secret.data(), ctx->secret.size(), der, der_len, ctr, key,
                          keylen);
}

// Reports the digest's output size, not a limit on the derived length, as the hash loop can
// produce many blocks. It is 0, with an error raised, while no digest is set.
size_t x942kdf_size(const PROV_X942KDF_CTX* ctx) {
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  const int len = EVP_MD_get_size(md);
  return len <= 0 ? 0 : static_cast<size_t>(len);
}

int x942kdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size"))
    return TSRL_PARAM_set_size_t(p, x942kdf_size(static_cast<PROV_X942KDF_CTX*>(vctx)));
  return 1;
}

// "key" is the alias of "secret" and "ukm" that of "partyu-info". "properties" has no effect
// alone; it is read when a digest or cekalg comes in the same call.
constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_OCTET_PARAM("secret"),
                                    TSRL_KDF_OCTET_PARAM("key"),
                                    TSRL_KDF_OCTET_PARAM("ukm"),
                                    TSRL_KDF_OCTET_PARAM("acvp-info"),
                                    TSRL_KDF_OCTET_PARAM("partyu-info"),
                                    TSRL_KDF_OCTET_PARAM("partyv-info"),
                                    TSRL_KDF_OCTET_PARAM("supp-pubinfo"),
                                    TSRL_KDF_OCTET_PARAM("supp-privinfo"),
                                    TSRL_KDF_INT_PARAM("use-keybits"),
                                    TSRL_KDF_UTF8_PARAM("cekalg"),
                                    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    TSRL_KDF_END_PARAM};

const TSRL_PARAM* x942kdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* x942kdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

// The zero entry ends the list and must stay last.
const TSRL_DISPATCH tsrl_kdf_x942_kdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, x942kdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, x942kdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, x942kdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, x942kdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, x942kdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, x942kdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, x942kdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, x942kdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, x942kdf_get_ctx_params),
    {0, nullptr},
};

// What the signature contexts share: the AlgorithmIdentifier of the current digest kept beside
// it, the digest names of the fixed-digest algorithms, and the digest-context parameters passed
// through to the running digest.
#pragma once

#include <cstddef>

#include "algid_buffer.h"
#include "internal/counted_ref.h"
#include "internal/der.h"
#include "internal/packet.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::sig {

inline constexpr size_t kAidMax = tsrl::prov::kAlgidBufSize;
inline constexpr size_t kMdNameMax = 50;
inline constexpr size_t kPropsMax = 256;

using SigalgWriter = int (*)(WPACKET*, int, const void*, int);

// A copy of a running digest, src's state included, for a duplicated context (none when src is
// null); false when it cannot be had, what was made left in *dst for the context to free.
[[nodiscard]] inline bool copy_mdctx(EVP_MD_CTX** dst, const EVP_MD_CTX* src) {
  if (src == nullptr) return true;
  return (*dst = EVP_MD_CTX_new()) != nullptr && EVP_MD_CTX_copy_ex(*dst, src) != 0;
}

// Creates the running digest *mdctx when absent and starts it over md; a failure leaves none.
[[nodiscard]] inline int start_mdctx(EVP_MD_CTX** mdctx, const EVP_MD* md,
                                     const TSRL_PARAM params[]) {
  if (*mdctx == nullptr && (*mdctx = EVP_MD_CTX_new()) == nullptr) return 0;
  if (!EVP_DigestInit_ex2(*mdctx, md, params)) {
    EVP_MD_CTX_free(*mdctx);
    *mdctx = nullptr;
    return 0;
  }
  return 1;
}

// The signature's AlgorithmIdentifier for the digest nid, moved to the start of buf; its length,
// or 0 when the writer fails or the digest has no identifier.
inline size_t write_aid(unsigned char (&buf)[kAidMax], SigalgWriter writer, const void* key,
                        int mdnid) {
  return tsrl::prov::write_algid(
      buf, [&](WPACKET* pkt) { return writer(pkt, DER_NO_CONTEXT, key, mdnid); });
}

// The digests of the fixed-digest signature algorithms, by their names in the digest table.
inline constexpr char kSha1[] = "SHA1";
inline constexpr char kSha224[] = "SHA2-224";
inline constexpr char kSha256[] = "SHA2-256";
inline constexpr char kSha384[] = "SHA2-384";
inline constexpr char kSha512[] = "SHA2-512";
inline constexpr char kSha512_224[] = "SHA2-512/224";
inline constexpr char kSha512_256[] = "SHA2-512/256";
inline constexpr char kSha3_224[] = "SHA3-224";
inline constexpr char kSha3_256[] = "SHA3-256";
inline constexpr char kSha3_384[] = "SHA3-384";
inline constexpr char kSha3_512[] = "SHA3-512";

// The digest method a context holds, by pointer or by counted reference.
inline const EVP_MD* md_of(const EVP_MD* md) { return md; }
inline const EVP_MD* md_of(const tsrl::MdRef& md) { return md.get(); }

// Digest-context parameters: the running digest's own, failing while there is none; the lists
// are those of the digest, null while none is set.
template <typename Ctx>
int get_ctx_md_params(void* vctx, TSRL_PARAM* params) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_get_params(ctx->mdctx, params);
}
template <typename Ctx>
int set_ctx_md_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (ctx == nullptr || ctx->mdctx == nullptr) return 0;
  return EVP_MD_CTX_set_params(ctx->mdctx, params);
}
template <typename Ctx>
const TSRL_PARAM* gettable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const Ctx*>(vctx);
  return ctx == nullptr || md_of(ctx->md) == nullptr ? nullptr
                                                     : EVP_MD_gettable_ctx_params(md_of(ctx->md));
}
template <typename Ctx>
const TSRL_PARAM* settable_ctx_md_params(void* vctx) {
  const auto* ctx = static_cast<const Ctx*>(vctx);
  return ctx == nullptr || md_of(ctx->md) == nullptr ? nullptr
                                                     : EVP_MD_settable_ctx_params(md_of(ctx->md));
}

}  // namespace tsrl::sig

// The twelve digests over one Keccak-f[1600] sponge: SHA-3 and KECCAK of fixed output, the SHAKE
// extendable-output functions, and the KECCAK-KMAC digests that KMAC runs on. SHAKE and
// KECCAK-KMAC take their output length from "xoflen" (or "size").
#include <cstdint>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_digests.h"
#include "internal/sha3.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace {

// The output length of a SHAKE context that has none yet.
constexpr uint32_t kUnset = UINT32_MAX;

// A row: pad byte, security bits, output bits (0 for SHAKE), flags; whether the output length
// is a parameter, and whether the output can be squeezed.
template <unsigned char Pad, size_t Bits, size_t OutBits, unsigned long Flags, bool Xof,
          bool Squeeze>
struct Keccak {
  // The sponge's rate in bytes: the 1600-bit state less a capacity of twice the security bits. 128
  // gives (1600 - 256) / 8 = 168, 256 gives 136 and 512 gives 72.
  static constexpr size_t kBlock = (1600 - 2 * Bits) / 8;

  static void* newctx(void*) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<KECCAK1600_CTX*>(TSRL_zalloc(sizeof(KECCAK1600_CTX)));
    if (ctx == nullptr) return nullptr;
    // Every row's rate is valid.
    (void)tsrl_keccak_init(ctx, Pad, Bits, OutBits);
    // Rows with no fixed output start without a length, and final refuses to run until one is set.
    if constexpr (OutBits == 0) ctx->out_len = kUnset;
    return ctx;
  }
  static void freectx(void* vctx) { TSRL_clear_free(vctx, sizeof(KECCAK1600_CTX)); }
  // Copies the sponge, any buffered input and the output length together, so both contexts can go
  // on separately from the same point.
  static void* dupctx(void* vctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    void* out = TSRL_malloc(sizeof(KECCAK1600_CTX));
    if (out != nullptr) std::memcpy(out, vctx, sizeof(KECCAK1600_CTX));
    return out;
  }
  // The output length survives the reset, so a length set earlier stays in force.
  static int init(void* vctx, const TSRL_PARAM params[]) {
    if (!tsrl_prov_is_running()) return 0;
    tsrl_sha3_reset(static_cast<KECCAK1600_CTX*>(vctx));
    // Only rows with a settable length read the list; for the fixed digests params is ignored. A
    // bad length makes init fail although the sponge has already been reset.
    if constexpr (Xof) return set_ctx_params(vctx, params);
    return 1;
  }
  // Input after the output has begun is refused rather than dropped.
  static int update(void* vctx, const unsigned char* in, size_t inl) {
    return tsrl_sha3_update(static_cast<KECCAK1600_CTX*>(vctx), in, inl);
  }
  // Produces exactly out_len bytes, however much larger the buffer is.
  static int final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
    if (!tsrl_prov_is_running()) return 0;
    auto* ctx = static_cast<KECCAK1600_CTX*>(vctx);
    // Tested before the length query below, so a SHAKE context without a length fails even when
    // outsz is 0.
    if (ctx->out_len == kUnset) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH);
    // A query for the length: the sponge is not finalised and can still take input.
    if (outsz == 0) {
      *outl = ctx->out_len;
      return 1;
    }
    // The output must fit the caller's room.
    if (outsz < ctx->out_len) return 0;
    const int ret = tsrl_sha3_final(ctx, out, ctx->out_len);
    *outl = ctx->out_len;
    return ret;
  }
  // Here the caller's buffer size decides the amount and out_len is not consulted, so a SHAKE
  // context with no length set can be squeezed although final would refuse it.
  static int squeeze(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
    // KECCAK-KMAC has this function in its table too, but its row has Squeeze false, so each call
    // fails here.
    if (!tsrl_prov_is_running() || !Squeeze) return 0;
    *outl = 0;
    if (outsz == 0) return 1;
    const int ret = tsrl_sha3_squeeze(static_cast<KECCAK1600_CTX*>(vctx), out, outsz);
    // The count stays 0 when the squeeze fails, so the caller never sees a length for output that
    // was not produced.
    if (ret) *outl = outsz;
    return ret;
  }
  // Takes effect at once, since final reads out_len directly; unlike the BLAKE2 size, it needs no
  // new init.
  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    if (params == nullptr) return 1;
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xoflen");
    // "xoflen" wins when the list has both keys; "size" is then not read.
    if (p == nullptr) p = TSRL_PARAM_locate_const(params, "size");
    if (p == nullptr) return 1;
    size_t len = 0;
    // The context keeps the length in 32 bits, all ones meaning none.
    if (!TSRL_PARAM_get_size_t(p, &len) || len >= kUnset)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    static_cast<KECCAK1600_CTX*>(vctx)->out_len = static_cast<uint32_t>(len);
    return 1;
  }
  // Answers the same length under either key.
  static int get_ctx_params(void* vctx, TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    if (params == nullptr) return 1;
    const uint32_t n = static_cast<KECCAK1600_CTX*>(vctx)->out_len;
    // Widens the 32-bit marker to the all-ones size_t. Passed on as it is, it would read as a real
    // length of 4294967295 where size_t is 64 bits.
    const size_t len = n == kUnset ? SIZE_MAX : n;
    TSRL_PARAM* p;
    if (((p = TSRL_PARAM_locate(params, "xoflen")) != nullptr && !TSRL_PARAM_set_size_t(p, len)) ||
        ((p = TSRL_PARAM_locate(params, "size")) != nullptr && !TSRL_PARAM_set_size_t(p, len)))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);  // the setter's reason too
    return 1;
  }
  // Describes the algorithm, not a context: SHAKE reports a size of 0 here because its row has no
  // output bits, whatever length a context holds.
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_digest_default_get_params(params, kBlock, OutBits / 8, Flags);
  }
  static const TSRL_PARAM* ctx_params(void*, void*) { return kCtxParams; }
  // Only the XOF tables point to this list; the fixed digests expose no context parameters.
  static constexpr TSRL_PARAM kCtxParams[] = {
      {"xoflen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
      {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
};

constexpr unsigned long kAlgid = TSRL_DIGEST_FLAG_ALGID_ABSENT;
constexpr unsigned long kXof = TSRL_DIGEST_FLAG_XOF;

// For the fixed digests B is both security strength and output width: 256 gives a 136-byte block
// and a 32-byte output.
template <size_t B>
using Sha3 = Keccak<0x06, B, B, kAlgid, false, false>;
// Same rate and length as Sha3 of equal B. Only the pad byte differs, and that is enough to make
// the digests differ for the same message.
template <size_t B>
using KeccakFixed = Keccak<0x01, B, B, kAlgid, false, false>;
// The default output is twice the security bits, so 128 starts at 32 bytes and 256 at 64; Xof true
// lets the caller change that.
template <size_t B>
using KeccakKmac = Keccak<0x04, B, 2 * B, kXof, true, false>;
// The one row type with no output bits and with squeezing enabled.
template <size_t B>
using Shake = Keccak<0x1F, B, 0, kXof, true, true>;

// Erases the signature so that different functions fit one table type; the caller must cast back
// to the right one before calling.
#define FN(f) reinterpret_cast<void (*)()>(f)
#define FIXED_ENTRIES(D)                                                                    \
  {TSRL_FUNC_DIGEST_NEWCTX, FN(D::newctx)}, {TSRL_FUNC_DIGEST_INIT, FN(D::init)},           \
      {TSRL_FUNC_DIGEST_UPDATE, FN(D::update)}, {TSRL_FUNC_DIGEST_FINAL, FN(D::final)},     \
      {TSRL_FUNC_DIGEST_FREECTX, FN(D::freectx)}, {TSRL_FUNC_DIGEST_DUPCTX, FN(D::dupctx)}, \
      {TSRL_FUNC_DIGEST_GET_PARAMS, FN(D::get_params)}, {                                   \
    TSRL_FUNC_DIGEST_GETTABLE_PARAMS, FN(tsrl_digest_default_gettable_params)               \
  }
// Adds the length parameters and squeeze to the fixed entries. D needs those members only if it
// goes through this macro.
#define XOF_ENTRIES(D)                                                        \
  FIXED_ENTRIES(D), {TSRL_FUNC_DIGEST_SET_CTX_PARAMS, FN(D::set_ctx_params)}, \
      {TSRL_FUNC_DIGEST_GET_CTX_PARAMS, FN(D::get_ctx_params)},               \
      {TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS, FN(D::ctx_params)},              \
      {TSRL_FUNC_DIGEST_GETTABLE_CTX_PARAMS, FN(D::ctx_params)}, {            \
    TSRL_FUNC_DIGEST_SQUEEZE, FN(D::squeeze)                                  \
  }

}  // namespace

const TSRL_DISPATCH tsrl_sha3_224_functions[] = {FIXED_ENTRIES(Sha3<224>), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha3_256_functions[] = {FIXED_ENTRIES(Sha3<256>), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha3_384_functions[] = {FIXED_ENTRIES(Sha3<384>), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha3_512_functions[] = {FIXED_ENTRIES(Sha3<512>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_224_functions[] = {FIXED_ENTRIES(KeccakFixed<224>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_256_functions[] = {FIXED_ENTRIES(KeccakFixed<256>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_384_functions[] = {FIXED_ENTRIES(KeccakFixed<384>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_512_functions[] = {FIXED_ENTRIES(KeccakFixed<512>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_kmac_128_functions[] = {XOF_ENTRIES(KeccakKmac<128>), {0, nullptr}};
const TSRL_DISPATCH tsrl_keccak_kmac_256_functions[] = {XOF_ENTRIES(KeccakKmac<256>), {0, nullptr}};
const TSRL_DISPATCH tsrl_shake_128_functions[] = {XOF_ENTRIES(Shake<128>), {0, nullptr}};
const TSRL_DISPATCH tsrl_shake_256_functions[] = {XOF_ENTRIES(Shake<256>), {0, nullptr}};

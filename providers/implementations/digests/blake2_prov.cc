// The BLAKE2s-256 and BLAKE2b-512 digests (RFC 7693) with a settable output length ("size"),
// kept in the parameter block between initialisations.
#include <cstring>

#include "internal/blake2.h"
#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_digests.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace {

// MaxOut and Block are in bytes. The five routines are compile-time arguments, so each digest gets
// its own set of static functions with no table lookup inside.
template <typename State, typename Param, size_t MaxOut, size_t Block, auto ParamInit,
          auto SetLength, auto Init, auto Update, auto Final>
struct Blake2 {
  // params outlives each initialisation and state is rebuilt from it. The split lets a chosen
  // length be kept while the hash starts over.
  struct Ctx {
    State state;
    Param params;
  };

  // The zeroed memory matters: a digest_length of 0 is how init recognises a context whose size
  // was never set.
  static void* newctx(void*) { return tsrl_prov_is_running() ? TSRL_zalloc(sizeof(Ctx)) : nullptr; }
  static void freectx(void* vctx) { TSRL_clear_free(vctx, sizeof(Ctx)); }
  // A flat byte copy, so a hash in progress can be forked. A pointer member added to either record
  // would end up shared by both copies.
  static void* dupctx(void* vctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    void* out = TSRL_malloc(sizeof(Ctx));
    if (out != nullptr) std::memcpy(out, vctx, sizeof(Ctx));
    return out;
  }
  // Changes the parameter block only, never the running state. A size set in mid-hash therefore
  // applies from the next init, while final still goes by the length in the state. A missing list
  // or a list without "size" is a success that changes nothing.
  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    if (params == nullptr) return 1;
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "size");
    if (p == nullptr) return 1;
    size_t size = 0;
    if (!TSRL_PARAM_get_size_t(p, &size))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // Must come before the narrowing to uint8_t: 300 would otherwise turn into 44 and pass as a
    // valid length.
    if (size < 1 || size > MaxOut) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_SIZE);
    SetLength(&static_cast<Ctx*>(vctx)->params, static_cast<uint8_t>(size));
    return 1;
  }
  // Reports the length in the parameter block, which is 0 on a new context until a size is set or
  // init has run.
  static int get_ctx_params(void* vctx, TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    if (params == nullptr) return 1;
    TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, static_cast<Ctx*>(vctx)->params.digest_length))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    return 1;
  }
  static int init(void* vctx, const TSRL_PARAM params[]) {
    // set_ctx_params also rejects a null context, so this must precede the first use of ctx. A
    // "size" in the list is stored here and picked up just below.
    if (!tsrl_prov_is_running() || !set_ctx_params(vctx, params)) return 0;
    auto* ctx = static_cast<Ctx*>(vctx);
    // A size set earlier survives; a fresh context gets the full length.
    const uint8_t size = ctx->params.digest_length;
    // Rewrites the whole block with defaults, which is why the length was saved beforehand and is
    // put back afterwards.
    ParamInit(&ctx->params);
    if (size != 0) SetLength(&ctx->params, size);
    return Init(&ctx->state, &ctx->params);
  }
  static int update(void* vctx, const unsigned char* in, size_t inl) {
    return Update(&static_cast<Ctx*>(vctx)->state, in, inl);
  }
  // The length is reported before the room is checked, so a caller whose buffer is too small still
  // learns what is needed.
  static int final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
    if (!tsrl_prov_is_running()) return 0;
    auto* ctx = static_cast<Ctx*>(vctx);
    *outl = ctx->state.outlen;
    // No room at all counts as a length query: it succeeds and leaves the state unfinished.
    if (outsz == 0) return 1;
    if (outsz < ctx->state.outlen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_SIZE);
    return Final(out, &ctx->state);
  }
  // The size given here is the digest's maximum, not the length chosen for a context; that one
  // comes from get_ctx_params.
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_digest_default_get_params(params, Block, MaxOut, 0);
  }
  static const TSRL_PARAM* ctx_params(void*, void*) { return kCtxParams; }
  // Serves as both the gettable and the settable list, since "size" goes both ways.
  static constexpr TSRL_PARAM kCtxParams[] = {
      {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
};

using Blake2s256 = Blake2<BLAKE2S_CTX, BLAKE2S_PARAM, 32, 64, tsrl_blake2s_param_init,
                          tsrl_blake2s_param_set_digest_length, tsrl_blake2s_init,
                          tsrl_blake2s_update, tsrl_blake2s_final>;
using Blake2b512 = Blake2<BLAKE2B_CTX, BLAKE2B_PARAM, 64, 128, tsrl_blake2b_param_init,
                          tsrl_blake2b_param_set_digest_length, tsrl_blake2b_init,
                          tsrl_blake2b_update, tsrl_blake2b_final>;

// The cast drops the signature, so the compiler no longer checks a function against its slot. A
// changed parameter list here would still build.
#define FN(f) reinterpret_cast<void (*)()>(f)
#define BLAKE2_ENTRIES(D)                                                                         \
  {TSRL_FUNC_DIGEST_NEWCTX, FN(D::newctx)}, {TSRL_FUNC_DIGEST_UPDATE, FN(D::update)},             \
      {TSRL_FUNC_DIGEST_FINAL, FN(D::final)}, {TSRL_FUNC_DIGEST_FREECTX, FN(D::freectx)},         \
      {TSRL_FUNC_DIGEST_DUPCTX, FN(D::dupctx)}, {TSRL_FUNC_DIGEST_GET_PARAMS, FN(D::get_params)}, \
      {TSRL_FUNC_DIGEST_GETTABLE_PARAMS, FN(tsrl_digest_default_gettable_params)},                \
      {TSRL_FUNC_DIGEST_INIT, FN(D::init)},                                                       \
      {TSRL_FUNC_DIGEST_GETTABLE_CTX_PARAMS, FN(D::ctx_params)},                                  \
      {TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS, FN(D::ctx_params)},                                  \
      {TSRL_FUNC_DIGEST_GET_CTX_PARAMS, FN(D::get_ctx_params)}, {                                 \
    TSRL_FUNC_DIGEST_SET_CTX_PARAMS, FN(D::set_ctx_params)                                        \
  }

}  // namespace

// The entry with id 0 ends the table.
const TSRL_DISPATCH tsrl_blake2s256_functions[] = {BLAKE2_ENTRIES(Blake2s256), {0, nullptr}};
const TSRL_DISPATCH tsrl_blake2b512_functions[] = {BLAKE2_ENTRIES(Blake2b512), {0, nullptr}};

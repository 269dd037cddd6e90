// The digests whose context is the state record of a primitive: SHA-1, the SHA-2 family, MD5,
// MD5-SHA1, RIPEMD-160, SM3, MD2, MD4, Whirlpool, and the NULL digest. One template gives every
// table; SHA-1 and MD5-SHA1 also take the SSL 3.0 master secret ("ssl3-ms").
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/md5.h"
#include "internal/mem.h"
#include "internal/prov_digests.h"
#include "internal/sha.h"
#include "internal/sm3.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"
#include "tessrel/md2.h"
#include "tessrel/md4.h"
#include "tessrel/mdc2.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"
#include "tessrel/ripemd.h"
#include "tessrel/whrlpool.h"

namespace {

// The constants and routines of one digest.
template <typename Ctx, auto Init, auto Update, auto Final, size_t Block, size_t Size,
          unsigned long Flags>
struct Simple {
  // A null return covers both a provider that is not running and a failed allocation.
  static void* newctx(void*) { return tsrl_prov_is_running() ? TSRL_zalloc(sizeof(Ctx)) : nullptr; }
  static void freectx(void* vctx) { TSRL_clear_free(vctx, sizeof(Ctx)); }
  // A byte copy is a full duplicate only while the state record holds no pointers to memory of its
  // own, so check that before adding a digest.
  static void* dupctx(void* vctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    void* out = TSRL_malloc(sizeof(Ctx));
    if (out != nullptr) std::memcpy(out, vctx, sizeof(Ctx));
    return out;
  }
  // The parameter list is ignored here; digests that accept one at init replace this function.
  static int init(void* vctx, const TSRL_PARAM[]) {
    // The init routine tells apart digests that share a record. SHA-512, SHA-512/224 and
    // SHA-512/256 use the same update and final, and final is not passed a length, so the
    // difference has to come from what init put in the state.
    return tsrl_prov_is_running() && Init(static_cast<Ctx*>(vctx));
  }
  static int update(void* vctx, const unsigned char* in, size_t inl) {
    return Update(static_cast<Ctx*>(vctx), in, inl);
  }
  // Too small a buffer fails with the state kept and nothing recorded.
  static int final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
    // The order of the tests matters: Final runs last, so a refused call leaves the state usable.
    // Size is never 0 here, so a zero outsz is an error and not the length query that BLAKE2 and
    // SHA-3 allow; callers get the size from get_params.
    if (!tsrl_prov_is_running() || outsz < Size || !Final(out, static_cast<Ctx*>(vctx))) return 0;
    *outl = Size;
    return 1;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_digest_default_get_params(params, Block, Size, Flags);
  }
};

// Each entry's id is the only record of the real signature, so id and function must be paired with
// care.
#define FN(f) reinterpret_cast<void (*)()>(f)
// Offers no way to set context parameters. D::name finds inherited members as well, so a derived
// struct replaces an entry simply by declaring a function of the same name.
#define SIMPLE_ENTRIES(D)                                                                   \
  {TSRL_FUNC_DIGEST_NEWCTX, FN(D::newctx)}, {TSRL_FUNC_DIGEST_INIT, FN(D::init)},           \
      {TSRL_FUNC_DIGEST_UPDATE, FN(D::update)}, {TSRL_FUNC_DIGEST_FINAL, FN(D::final)},     \
      {TSRL_FUNC_DIGEST_FREECTX, FN(D::freectx)}, {TSRL_FUNC_DIGEST_DUPCTX, FN(D::dupctx)}, \
      {TSRL_FUNC_DIGEST_GET_PARAMS, FN(D::get_params)}, {                                   \
    TSRL_FUNC_DIGEST_GETTABLE_PARAMS, FN(tsrl_digest_default_gettable_params)               \
  }

constexpr unsigned long kAlgidAbsent = TSRL_DIGEST_FLAG_ALGID_ABSENT;

// The digest kinds whose primitive takes a master secret: the init of the primitive, then
// "ssl3-ms" when the list has it as an octet string; other data types are ignored.
template <typename Base, typename Ctx, auto Ctrl>
struct WithMasterSecret : Base {
  // Shared by init and set_ctx_params. A missing key or another data type returns 1, so only the
  // primitive's own refusal can make it fail.
  static int apply(Ctx* ctx, const TSRL_PARAM params[]) {
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ssl3-ms");
    if (p == nullptr || p->data_type != TSRL_PARAM_OCTET_STRING) return 1;
    return Ctrl(ctx, EVP_CTRL_SSL3_MASTER_SECRET, static_cast<int>(p->data_size), p->data);
  }
  // Hides the init of Base; nothing is virtual, and the table picks this one because it is built
  // from the derived type.
  static int init(void* vctx, const TSRL_PARAM params[]) {
    // The primitive must be initialised before the secret is applied: the secret goes into the
    // running state, which an init afterwards would overwrite.
    if (vctx == nullptr || !Base::init(vctx, params)) return 0;
    return params == nullptr || apply(static_cast<Ctx*>(vctx), params);
  }
  // Applies the secret without a reset, so it can follow data already hashed.
  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    return params == nullptr || apply(static_cast<Ctx*>(vctx), params);
  }
  // The same list for every context, so both arguments are unused.
  static const TSRL_PARAM* settable_ctx_params(void*, void*) { return kSettable; }
  static constexpr TSRL_PARAM kSettable[] = {
      {"ssl3-ms", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
};

// The simple entries plus a parameter setter and its list. Despite the name it fits any D with
// set_ctx_params and settable_ctx_params, and MDC2 uses it for its padding type.
#define SSL3_ENTRIES(D)                                                                     \
  {TSRL_FUNC_DIGEST_NEWCTX, FN(D::newctx)}, {TSRL_FUNC_DIGEST_INIT, FN(D::init)},           \
      {TSRL_FUNC_DIGEST_UPDATE, FN(D::update)}, {TSRL_FUNC_DIGEST_FINAL, FN(D::final)},     \
      {TSRL_FUNC_DIGEST_FREECTX, FN(D::freectx)}, {TSRL_FUNC_DIGEST_DUPCTX, FN(D::dupctx)}, \
      {TSRL_FUNC_DIGEST_GET_PARAMS, FN(D::get_params)},                                     \
      {TSRL_FUNC_DIGEST_SET_CTX_PARAMS, FN(D::set_ctx_params)},                             \
      {TSRL_FUNC_DIGEST_GETTABLE_PARAMS, FN(tsrl_digest_default_gettable_params)}, {        \
    TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS, FN(D::settable_ctx_params)                        \
  }

// Gives the primitive's control routine a plain function that can serve as the Ctrl template
// argument; the result is passed through unchanged.
int sha1_ctrl(SHA_CTX* c, int cmd, int len, void* ms) { return tsrl_sha1_ctrl(c, cmd, len, ms); }
int md5_sha1_ctrl(MD5_SHA1_CTX* c, int cmd, int len, void* ms) {
  return tsrl_md5_sha1_ctrl(c, cmd, len, ms);
}
// This and the next two forward to the MD5-SHA1 primitive in the shape Simple calls: init(ctx),
// update(ctx, data, length), final(out, ctx).
int md5_sha1_init(MD5_SHA1_CTX* c) { return tsrl_md5_sha1_init(c); }
int md5_sha1_update(MD5_SHA1_CTX* c, const void* d, size_t n) {
  return tsrl_md5_sha1_update(c, d, n);
}
int md5_sha1_final(unsigned char* md, MD5_SHA1_CTX* c) { return tsrl_md5_sha1_final(md, c); }

using Sha1 =
    WithMasterSecret<Simple<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 64, 20, kAlgidAbsent>,
                     SHA_CTX, sha1_ctrl>;
using Sha224 = Simple<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final, 64, 28, kAlgidAbsent>;
using Sha256 = Simple<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, 64, 32, kAlgidAbsent>;
using Sha256_192 =
    Simple<SHA256_CTX, tsrl_sha256_192_init, SHA256_Update, SHA256_Final, 64, 24, kAlgidAbsent>;
using Sha384 = Simple<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final, 128, 48, kAlgidAbsent>;
using Sha512 = Simple<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, 128, 64, kAlgidAbsent>;
using Sha512_224 =
    Simple<SHA512_CTX, SHA512_224_Init, SHA512_Update, SHA512_Final, 128, 28, kAlgidAbsent>;
using Sha512_256 =
    Simple<SHA512_CTX, SHA512_256_Init, SHA512_Update, SHA512_Final, 128, 32, kAlgidAbsent>;
using Md5 = Simple<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, 64, 16, 0>;
using Md5Sha1 = WithMasterSecret<
    Simple<MD5_SHA1_CTX, md5_sha1_init, md5_sha1_update, md5_sha1_final, 64, 36, 0>, MD5_SHA1_CTX,
    md5_sha1_ctrl>;
using Ripemd160 =
    Simple<RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final, 64, 20, 0>;
using Sm3 = Simple<SM3_CTX, tsrl_sm3_init, tsrl_sm3_update, tsrl_sm3_final, 64, 32, 0>;
using Md2 = Simple<MD2_CTX, MD2_Init, MD2_Update, MD2_Final, 16, 16, 0>;
using Md4 = Simple<MD4_CTX, MD4_Init, MD4_Update, MD4_Final, 64, 16, 0>;
// MDC2 with its padding type, "pad-type", settable between init and final.
struct Mdc2 : Simple<MDC2_CTX, MDC2_Init, MDC2_Update, MDC2_Final, 8, 16, 0> {
  // Writes straight into the MDC2 state, so the new padding type holds for the hash in progress. A
  // list without the key leaves the present type alone.
  static int set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
    if (vctx == nullptr) return 0;
    if (params == nullptr) return 1;
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pad-type");
    unsigned int pad = 0;
    if (p != nullptr) {
      // A value that cannot be read as an unsigned int fails before pad_type is touched.
      if (!TSRL_PARAM_get_uint(p, &pad))
        return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
      // No range check is made here; whatever number the caller gives is stored.
      static_cast<MDC2_CTX*>(vctx)->pad_type = static_cast<int>(pad);
    }
    return 1;
  }
  static const TSRL_PARAM* settable_ctx_params(void*, void*) { return kSettable; }
  static constexpr TSRL_PARAM kSettable[] = {
      {"pad-type", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
};
using Whirlpool =
    Simple<WHIRLPOOL_CTX, WHIRLPOOL_Init, WHIRLPOOL_Update, WHIRLPOOL_Final, 64, 64, 0>;

// The NULL digest: a one-byte context, no output.
struct NullMd {
  // There is no state to keep, but a null pointer would mean failure to the caller, so one byte is
  // allocated to have something to return.
  static void* newctx(void*) { return tsrl_prov_is_running() ? TSRL_zalloc(1) : nullptr; }
  // The size must match the single byte that newctx and dupctx allocate.
  static void freectx(void* vctx) { TSRL_clear_free(vctx, 1); }
  static void* dupctx(void* vctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    void* out = TSRL_malloc(1);
    if (out != nullptr) std::memcpy(out, vctx, 1);
    return out;
  }
  static int init(void*, const TSRL_PARAM[]) { return tsrl_prov_is_running(); }
  // Input is accepted and dropped, whether or not init was called.
  static int update(void*, const unsigned char*, size_t) { return 1; }
  // The room is not checked because nothing is written: a zero-sized or null output buffer is
  // fine, and the reported length is 0.
  static int final(void*, unsigned char*, size_t* outl, size_t) {
    if (!tsrl_prov_is_running()) return 0;
    *outl = 0;
    return 1;
  }
  static int get_params(TSRL_PARAM params[]) {
    // Block size and output size are both reported as 0, with neither flag set.
    return tsrl_digest_default_get_params(params, 0, 0, 0);
  }
};

}  // namespace

// SHA-1 and MD5-SHA1 need the larger macro so that "ssl3-ms" can be set after init as well as
// during it.
const TSRL_DISPATCH tsrl_sha1_functions[] = {SSL3_ENTRIES(Sha1), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha224_functions[] = {SIMPLE_ENTRIES(Sha224), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha256_functions[] = {SIMPLE_ENTRIES(Sha256), {0, nullptr}};
// Reports 24 bytes although it runs on the SHA-256 record and final routine; its own init makes
// the difference.
const TSRL_DISPATCH tsrl_sha256_192_functions[] = {SIMPLE_ENTRIES(Sha256_192), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha384_functions[] = {SIMPLE_ENTRIES(Sha384), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha512_functions[] = {SIMPLE_ENTRIES(Sha512), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha512_224_functions[] = {SIMPLE_ENTRIES(Sha512_224), {0, nullptr}};
const TSRL_DISPATCH tsrl_sha512_256_functions[] = {SIMPLE_ENTRIES(Sha512_256), {0, nullptr}};
const TSRL_DISPATCH tsrl_md5_functions[] = {SIMPLE_ENTRIES(Md5), {0, nullptr}};
const TSRL_DISPATCH tsrl_md5_sha1_functions[] = {SSL3_ENTRIES(Md5Sha1), {0, nullptr}};
const TSRL_DISPATCH tsrl_ripemd160_functions[] = {SIMPLE_ENTRIES(Ripemd160), {0, nullptr}};
const TSRL_DISPATCH tsrl_sm3_functions[] = {SIMPLE_ENTRIES(Sm3), {0, nullptr}};
const TSRL_DISPATCH tsrl_md2_functions[] = {SIMPLE_ENTRIES(Md2), {0, nullptr}};
const TSRL_DISPATCH tsrl_md4_functions[] = {SIMPLE_ENTRIES(Md4), {0, nullptr}};
const TSRL_DISPATCH tsrl_mdc2_functions[] = {SSL3_ENTRIES(Mdc2), {0, nullptr}};
const TSRL_DISPATCH tsrl_wp_functions[] = {SIMPLE_ENTRIES(Whirlpool), {0, nullptr}};
// NullMd stands outside the Simple template but has the same function names, which is all the
// macro asks for.
const TSRL_DISPATCH tsrl_nullmd_functions[] = {SIMPLE_ENTRIES(NullMd), {0, nullptr}};

// EdDSA signatures (RFC 8032) over Ed25519 and Ed448 keys, in the five instances Ed25519,
// Ed25519ctx, Ed25519ph, Ed448 and Ed448ph. Messages are signed whole in one call; the pre-hash
// instances hash the message here (SHA-512, or 64 bytes of SHAKE256) or take the caller's
// 64-byte pre-hash.
#include <cstring>

#include "algid_buffer.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/der.h"
#include "internal/der_algid.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_eddsa_sig.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// One length serves both pre-hash routines, since SHA-512 yields 64 bytes and SHAKE256 is asked
// for 64. It is also the exact length required of a pre-hash the caller supplies.
constexpr size_t kPrehashLen = 64;
// RFC 8032 encodes the context length in one octet, hence 255. The limit takes effect as the size
// of the array in the settings.
constexpr size_t kMaxContextLen = 255;
constexpr size_t kInstanceNameMax = 50;

// The ids start at 1, so the zero in a new context names no instance. They also serve as positions
// in the instance table, so a new id needs its row at the same place.
enum InstanceId { kEd25519 = 1, kEd25519ctx = 2, kEd25519ph = 3, kEd448 = 4, kEd448ph = 5 };

// The RFC 8032 instances and the flags each selects; Ed448 keeps whatever dom2 flag is set, as
// its signing routine always hashes the dom4 prefix.
struct Instance {
  InstanceId id;
  const char* name;
  ECX_KEY_TYPE key_type;
  // Signed, unlike the two flags below, because -1 must be distinguishable from the real flag
  // values 0 and 1.
  int dom2;  // -1: unchanged
  unsigned prehash;
  unsigned context_string;
};

// Rows stand in id order because lookup is by position. The last three columns are dom2, prehash
// and context_string: Ed25519ctx with 1, 0, 1 turns on the domain prefix and the context string
// but signs the message unhashed.
constexpr Instance kInstances[] = {
    {kEd25519, "Ed25519", ECX_KEY_TYPE_ED25519, 0, 0, 0},
    {kEd25519ctx, "Ed25519ctx", ECX_KEY_TYPE_ED25519, 1, 0, 1},
    {kEd25519ph, "Ed25519ph", ECX_KEY_TYPE_ED25519, 1, 1, 0},
    {kEd448, "Ed448", ECX_KEY_TYPE_ED448, -1, 0, 0},
    {kEd448ph, "Ed448ph", ECX_KEY_TYPE_ED448, -1, 1, 0},
};

// Ids count from 1 and rows from 0, so kEd448ph, which is 5, reads row 4. The id must be one of
// the enumerators; 0 would index before the table.
constexpr const Instance& instance_of(InstanceId id) { return kInstances[id - 1]; }
// Compares the first and last rows with their ids at compile time, so a row added or dropped
// without its id stops the build. The order of the rows between them rests on the table itself.
static_assert(instance_of(kEd448ph).id == kEd448ph && instance_of(kEd25519).id == kEd25519);

// The context's plain settings, copied whole by dupctx.
struct EddsaSettings {
  TSRL_LIB_CTX* libctx = nullptr;
  // The encoding is read from the start of the buffer for aid_len bytes. Keeping a length and not
  // a pointer into the buffer lets a plain copy of the settings stand on its own.
  unsigned char aid_buf[tsrl::prov::kAlgidBufSize] = {};
  size_t aid_len = 0;
  int instance_id = 0;
  // While this is set, an "instance" parameter is refused, even one that names the instance
  // already selected.
  unsigned int instance_id_preset_flag : 1 = 0;
  // Set when the input to sign or verify is to be a finished pre-hash and not a message. It comes
  // from the init function used, whereas prehash_flag comes from the instance; signing_input
  // weighs the two together.
  unsigned int prehash_by_caller_flag : 1 = 0;
  unsigned int dom2_flag : 1 = 0;
  unsigned int prehash_flag : 1 = 0;
  unsigned int context_string_flag : 1 = 0;
  unsigned char context_string[kMaxContextLen] = {};
  size_t context_string_len = 0;
};

// A record of the library allocator (tsrl::new_record): the key reference lets go of the key.
struct PROV_EDDSA_CTX : EddsaSettings {
  tsrl::CountedRef<ECX_KEY, tsrl_ecx_key_up_ref, tsrl_ecx_key_free> key;
};

// Translates a table row into the flags the signing routines take. It has to run after
// eddsa_signverify_init, which clears those flags; the context string is left as it is.
void select_instance(PROV_EDDSA_CTX* ctx, const Instance& inst) {
  ctx->instance_id = inst.id;
  // For the Ed448 rows, -1 fails this test, so the flag keeps the 0 that the init gave it.
  if (inst.dom2 >= 0) ctx->dom2_flag = static_cast<unsigned>(inst.dom2);
  ctx->prehash_flag = inst.prehash;
  ctx->context_string_flag = inst.context_string;
}

void* eddsa_newctx(void* provctx, const char* /*propq*/) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_EDDSA_CTX>();
  if (ctx == nullptr) return nullptr;
  // The library context belongs to the provider context and is only borrowed here, so freeing or
  // copying a signature context leaves it alone.
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

void eddsa_freectx(void* vctx) { tsrl::free_record(static_cast<PROV_EDDSA_CTX*>(vctx)); }

// The copy has the source's settings and its own reference on the key.
void* eddsa_dupctx(void* vsrc) {
  const auto* src = static_cast<const PROV_EDDSA_CTX*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<PROV_EDDSA_CTX>();
  if (dst == nullptr) return nullptr;
  // The cast limits the assignment to the base part. The key is left out because it needs a
  // reference of its own, which copy_from obtains below.
  static_cast<EddsaSettings&>(*dst) = *src;
  if (!dst->key.copy_from(src->key)) {
    // The half-built copy is released here, as the caller receives only null and could not free
    // it.
    eddsa_freectx(dst);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
  return dst;
}

// Binds the key, forgets the instance and context string, and records the key type's
// identifier, which is the same for every instance of the type.
int eddsa_signverify_init(PROV_EDDSA_CTX* ctx, void* vkey) {
  if (!tsrl_prov_is_running()) return 0;
  auto* key = static_cast<ECX_KEY*>(vkey);
  // A null key is refused even if the context already holds one. Reusing the bound key is handled
  // earlier, in eddsa_digest_signverify_init.
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (!ctx->key.take(key)) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  // A context may be initialised repeatedly, so what the previous operation chose is cleared
  // before the new choice. Without this, an old context string would enter the next signature.
  ctx->instance_id_preset_flag = 0;
  ctx->dom2_flag = 0;
  ctx->prehash_flag = 0;
  ctx->context_string_flag = 0;
  ctx->context_string_len = 0;
  ctx->aid_len = 0;
  switch (key->type) {
    case ECX_KEY_TYPE_ED25519:
      ctx->aid_len = tsrl::prov::write_algid(
          ctx->aid_buf, [](WPACKET* p) { return tsrl_DER_w_algid_ED25519(p, DER_NO_CONTEXT); });
      return 1;
    case ECX_KEY_TYPE_ED448:
      ctx->aid_len = tsrl::prov::write_algid(
          ctx->aid_buf, [](WPACKET* p) { return tsrl_DER_w_algid_ED448(p, DER_NO_CONTEXT); });
      return 1;
    default:
      // A key of any other type is let go again, so a later sign or verify reports that no key is
      // set.
      ctx->key.reset();
      return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
}

// Applies "instance" first and "context-string" second; either may be absent, and a null list
// succeeds without changes. The inits call this last, so the parameters act on an instance already
// set up.
int eddsa_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_EDDSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "instance"); p != nullptr) {
    if (ctx->instance_id_preset_flag)
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_NO_INSTANCE_ALLOWED,
                            "the EdDSA instance is preset, you may not try to specify it");
    char name[kInstanceNameMax] = {};
    char* pname = name;
    if (!TSRL_PARAM_get_utf8_string(p, &pname, sizeof(name))) return 0;
    const Instance* found = nullptr;
    // Names match without regard to case, so "ED25519PH" finds Ed25519ph. No two rows share a
    // name, so running through the whole table still gives at most one match.
    for (const Instance& inst : kInstances)
      if (TESSREL_strcasecmp(name, inst.name) == 0) found = &inst;
    // An unknown name fails without recording an error, and the context string that may follow in
    // the list is then not read.
    if (found == nullptr) return 0;
    // An instance of the other key type changes nothing.
    if (ctx->key && found->key_type == ctx->key.get()->type) {
      select_instance(ctx, *found);
      ctx->instance_id_preset_flag = 0;
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "context-string"); p != nullptr) {
    // The value is written straight into the context's array, and a value that does not fit in 255
    // bytes makes the call fail.
    void* buf = ctx->context_string;
    if (!TSRL_PARAM_get_octet_string(p, &buf, sizeof(ctx->context_string),
                                     &ctx->context_string_len)) {
      // After a failure the array may not match the reported length, so the length is zeroed and
      // no part of the value counts as a context string.
      ctx->context_string_len = 0;
      return 0;
    }
  }
  return 1;
}

// The init of one table row: the key must be of the instance's type (a mismatch fails quietly,
// the key staying bound), the instance is set up, then the caller's parameters decide.
template <InstanceId Id, bool Preset, bool ByCaller>
int eddsa_row_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_EDDSA_CTX*>(vctx);
  if (!eddsa_signverify_init(ctx, vkey)) return 0;
  const Instance& inst = instance_of(Id);
  if (ctx->key.get()->type != inst.key_type) return 0;
  // The order matters from here on. The init above has cleared the flags, the row's instance fills
  // them, and the preset flag must be in place before the parameters are read, since it decides
  // whether "instance" may replace the row's choice.
  select_instance(ctx, inst);
  ctx->instance_id_preset_flag = Preset;
  ctx->prehash_by_caller_flag = ByCaller;
  return eddsa_set_ctx_params(ctx, params);
}

// The digest-sign and digest-verify init of the plain rows: EdDSA chooses its own hash.
template <InstanceId Id>
int eddsa_digest_signverify_init(void* vctx, const char* mdname, void* vkey,
                                 const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_EDDSA_CTX*>(vctx);
  // Null and the empty string both mean that no digest was named; any other name is refused, even
  // that of the hash the instance would use.
  if (mdname != nullptr && mdname[0] != '\0')
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST,
                          "Explicit digest not allowed with EdDSA operations");
  // With no new key but one already bound, the init only applies the parameters; instance, flags
  // and context string stay as they were. With no key at all, the call falls through and the row
  // init reports the missing key.
  if (vkey == nullptr && ctx->key) return eddsa_set_ctx_params(ctx, params);
  // Not preset, so the caller may pick Ed25519ph or Ed448ph through "instance"; not pre-hashed by
  // the caller, so the message is then hashed here.
  return eddsa_row_init<Id, false, false>(vctx, vkey, params);
}

// The pre-hash of the Ed25519 instances: SHA-512 of the message.
bool sha512_prehash(const PROV_EDDSA_CTX* ctx, const unsigned char* msg, size_t len,
                    unsigned char out[kPrehashLen]) {
  size_t outlen = 0;
  return EVP_Q_digest(ctx->libctx, "SHA512", nullptr, msg, len, out, &outlen) && outlen == 64;
}

// The pre-hash of the Ed448 instances: the first 64 bytes of SHAKE256 of the message.
bool shake256_prehash(const PROV_EDDSA_CTX* ctx, const unsigned char* msg, size_t len,
                      unsigned char out[kPrehashLen]) {
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, "SHAKE256", nullptr);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  // Both objects are requested before either is tested, so this guard frees them on every return;
  // the free functions accept null.
  auto release = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(mctx);
    EVP_MD_free(md);
  });
  // The tests run left to right, so nothing touches a null object. SHAKE256 has no fixed output
  // length, which is why the XOF final is used with the wanted length.
  return md != nullptr && mctx != nullptr && EVP_DigestInit_ex2(mctx, md, nullptr) &&
         EVP_DigestUpdate(mctx, msg, len) && EVP_DigestFinalXOF(mctx, out, kPrehashLen);
}

// The bytes the signing routine sees: the message, or a 64-byte pre-hash made here or given by
// the caller. False with the error recorded (or, for a SHAKE256 failure, none) otherwise.
template <bool Ed448>
bool signing_input(const PROV_EDDSA_CTX* ctx, const unsigned char*& tbs, size_t& tbslen,
                   unsigned char (&prehash)[kPrehashLen]) {
  if (ctx->prehash_flag) {
    if (ctx->prehash_by_caller_flag) {
      // Only the length can be checked. A 32-byte SHA-256 digest, for example, is refused, while
      // 64 bytes pass on unchanged.
      if (tbslen != kPrehashLen)
        return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH);
      return true;
    }
    if constexpr (Ed448) {
      if (!shake256_prehash(ctx, tbs, tbslen, prehash)) return false;
    } else {
      if (!sha512_prehash(ctx, tbs, tbslen, prehash))
        return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_INVALID_PREHASHED_DIGEST_LENGTH);
    }
    // From here the caller's tbs points into the array it passed in, so that array must live until
    // the signing or verifying routine has returned.
    tbs = prehash;
    tbslen = kPrehashLen;
    return true;
  }
  // The caller promised a pre-hash but the instance signs whole messages. This happens after the
  // sign init of the plain Ed25519 row without an "instance" parameter: prehash_flag is 0 and the
  // by-caller flag 1. Naming "Ed25519ph" at init sets both to 1 and takes the branch above.
  if (ctx->prehash_by_caller_flag)
    return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_INVALID_EDDSA_INSTANCE_FOR_ATTEMPTED_OPERATION);
  return true;
}

template <bool Ed448>
int eddsa_sign(void* vctx, unsigned char* sigret, size_t* siglen, size_t sigsize,
               const unsigned char* tbs, size_t tbslen) {
  auto* ctx = static_cast<PROV_EDDSA_CTX*>(vctx);
  constexpr size_t kSigSize = Ed448 ? ED448_SIGSIZE : ED25519_SIGSIZE;
  if (!tsrl_prov_is_running()) return 0;
  // A null output buffer asks for the size alone. It is answered before the key is looked at, so
  // the query works on a context without a key.
  if (sigret == nullptr) {
    *siglen = kSigSize;
    return 1;
  }
  if (sigsize < kSigSize) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  const ECX_KEY* key = ctx->key.get();
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  // A public key alone can be bound, as it suffices for verifying, so the private half is checked
  // only here.
  if (key->privkey == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_A_PRIVATE_KEY);
  unsigned char prehash[kPrehashLen];
  if (!signing_input<Ed448>(ctx, tbs, tbslen, prehash)) return 0;
  int ok = 0;
  // The Ed448 routine takes no dom2 or context flag; only the Ed25519 one is told whether to add
  // its prefix and whether a context string is allowed.
  if constexpr (Ed448)
    ok = tsrl_ed448_sign(ctx->libctx, sigret, tbs, tbslen, key->pubkey, key->privkey,
                         ctx->context_string, ctx->context_string_len, ctx->prehash_flag,
                         key->propq);
  else
    ok = tsrl_ed25519_sign(sigret, tbs, tbslen, key->pubkey, key->privkey, ctx->dom2_flag,
                           ctx->prehash_flag, ctx->context_string_flag, ctx->context_string,
                           ctx->context_string_len, ctx->libctx, key->propq);
  if (!ok) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SIGN);
  *siglen = kSigSize;
  return 1;
}

template <bool Ed448>
int eddsa_verify(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                 size_t tbslen) {
  auto* ctx = static_cast<PROV_EDDSA_CTX*>(vctx);
  constexpr size_t kSigSize = Ed448 ? ED448_SIGSIZE : ED25519_SIGSIZE;
  if (!tsrl_prov_is_running()) return 0;
  // Signatures have one fixed length per curve, so any other length is simply an invalid
  // signature: the result is 0 with no error recorded.
  if (siglen != kSigSize) return 0;
  const ECX_KEY* key = ctx->key.get();
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  unsigned char prehash[kPrehashLen];
  // The input goes through the same choice as in signing, so both sides must agree on the instance
  // and on who makes the pre-hash.
  if (!signing_input<Ed448>(ctx, tbs, tbslen, prehash)) return 0;
  if constexpr (Ed448)
    return tsrl_ed448_verify(ctx->libctx, tbs, tbslen, sig, key->pubkey, ctx->context_string,
                             ctx->context_string_len, ctx->prehash_flag, key->propq);
  else
    return tsrl_ed25519_verify(tbs, tbslen, sig, key->pubkey, ctx->dom2_flag, ctx->prehash_flag,
                               ctx->context_string_flag, ctx->context_string,
                               ctx->context_string_len, ctx->libctx, key->propq);
}

int eddsa_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  const auto* ctx = static_cast<const PROV_EDDSA_CTX*>(vctx);
  if (ctx == nullptr) return 0;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id");
  // With no identifier recorded, the value is set to null with length 0. A list without
  // "algorithm-id" succeeds untouched.
  if (p != nullptr &&
      !TSRL_PARAM_set_octet_string(p, ctx->aid_len == 0 ? nullptr : ctx->aid_buf, ctx->aid_len))
    return 0;
  return 1;
}

#define OCTET_PARAM(key) \
  { key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define UTF8_PARAM(key) \
  { key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define END_PARAM \
  { nullptr, 0, nullptr, 0, 0 }

// "instance" and "context-string" are listed as the interface gives them; the getter leaves
// them unset.
const TSRL_PARAM kGettable[] = {OCTET_PARAM("algorithm-id"), UTF8_PARAM("instance"),
                                OCTET_PARAM("context-string"), END_PARAM};
const TSRL_PARAM kSettable[] = {UTF8_PARAM("instance"), OCTET_PARAM("context-string"), END_PARAM};
// For the rows whose inits all preset the instance, where the setter would refuse "instance".
const TSRL_PARAM kSettableNoInstance[] = {OCTET_PARAM("context-string"), END_PARAM};

const TSRL_PARAM* eddsa_gettable_ctx_params(void*, void*) { return kGettable; }
template <bool WithInstance>
const TSRL_PARAM* eddsa_settable_ctx_params(void*, void*) {
  // The choice follows the dispatch table and not the state of the context, so both arguments go
  // unused.
  return WithInstance ? kSettable : kSettableNoInstance;
}

const char* const kEd25519Types[] = {"ED25519", nullptr};
const char* const kEd448Types[] = {"ED448", nullptr};

template <ECX_KEY_TYPE Type>
const char** eddsa_query_key_types() {
  // The cast only fits the return type of the interface. The arrays are constant, so the result
  // must not be written through.
  return const_cast<const char**>(Type == ECX_KEY_TYPE_ED448 ? kEd448Types : kEd25519Types);
}

}  // namespace

// The entries every table shares. The first argument picks the curve's sign and verify, the second
// the key type reported, and the third whether "instance" is listed as settable.
#define EDDSA_COMMON(ed448, type, with_instance)                                               \
  TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, eddsa_newctx),                               \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN, eddsa_sign<ed448>),                        \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY, eddsa_verify<ed448>),                    \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, eddsa_freectx),                         \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, eddsa_dupctx),                           \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, eddsa_query_key_types<type>),   \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, eddsa_get_ctx_params),           \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, eddsa_gettable_ctx_params), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, eddsa_set_ctx_params),           \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                             \
                          eddsa_settable_ctx_params<with_instance>)

// The message inits pass false for by_caller, so they take a message and hash it here if the
// instance asks for it. The parentheses around the templated names keep their commas from
// splitting the macro arguments.
#define EDDSA_INITS(id, msg_preset, preset, by_caller)                                             \
  TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT,                                       \
                      (eddsa_row_init<id, msg_preset, false>)),                                    \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT,                                 \
                          (eddsa_row_init<id, msg_preset, false>)),                                \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SIGN_INIT, (eddsa_row_init<id, preset, by_caller>)), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_VERIFY_INIT,                                         \
                          (eddsa_row_init<id, preset, by_caller>))

// Digest-sign and digest-verify share the functions of plain sign and verify. There are no update
// or final entries, as the message must come whole in one call.
#define EDDSA_ONE_SHOT(ed448, id)                                                              \
  TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, eddsa_digest_signverify_init<id>), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT,                              \
                          eddsa_digest_signverify_init<id>),                                   \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN, eddsa_sign<ed448>),                 \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY, eddsa_verify<ed448>)

// The message inits fix Ed25519. The plain sign and verify inits leave the instance open and
// expect a pre-hash, so they need "instance" set to Ed25519ph before signing succeeds.
const TSRL_DISPATCH tsrl_ed25519_signature_functions[] = {
    EDDSA_COMMON(false, ECX_KEY_TYPE_ED25519, true),
    EDDSA_INITS(kEd25519, true, false, true),
    EDDSA_ONE_SHOT(false, kEd25519),
    {0, nullptr}};
// The instance is fixed for all four inits; they differ in who hashes. The message inits hash the
// message here, while the plain ones take the caller's 64 bytes.
const TSRL_DISPATCH tsrl_ed25519ph_signature_functions[] = {
    EDDSA_COMMON(false, ECX_KEY_TYPE_ED25519, false),
    EDDSA_INITS(kEd25519ph, true, true, true),
    {0, nullptr}};
// This instance has no pre-hash, so by_caller is false and the message inits and plain inits
// behave alike.
const TSRL_DISPATCH tsrl_ed25519ctx_signature_functions[] = {
    EDDSA_COMMON(false, ECX_KEY_TYPE_ED25519, false),
    EDDSA_INITS(kEd25519ctx, true, true, false),
    {0, nullptr}};
// Arranged like the Ed25519 table, with Ed448ph as the instance to name for the plain sign and
// verify inits.
const TSRL_DISPATCH tsrl_ed448_signature_functions[] = {
    EDDSA_COMMON(true, ECX_KEY_TYPE_ED448, true),
    EDDSA_INITS(kEd448, true, false, true),
    EDDSA_ONE_SHOT(true, kEd448),
    {0, nullptr}};
const TSRL_DISPATCH tsrl_ed448ph_signature_functions[] = {
    EDDSA_COMMON(true, ECX_KEY_TYPE_ED448, false),
    EDDSA_INITS(kEd448ph, true, true, true),
    {0, nullptr}};

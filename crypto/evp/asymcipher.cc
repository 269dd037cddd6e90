// Asymmetric-cipher methods and the encrypt and decrypt operations of a public-key context, on
// the provider or the legacy path, with the allocating decryption the message formats use.
#include <optional>

#include "internal/constant_time.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

namespace {

// These four adapters hide the method type behind void*, so that the search shared by the
// public-key operations can fetch, free and inspect a method through the EvpOpKind table in
// asym_cipher_init.
void* fetch_any(TSRL_LIB_CTX* libctx, const char* name, const char* props) {
  return EVP_ASYM_CIPHER_fetch(libctx, name, props);
}
void* fetch_prov(TSRL_PROVIDER* prov, const char* name, const char* props) {
  return evp_asym_cipher_fetch_from_prov(prov, name, props);
}
void free_method(void* m) { EVP_ASYM_CIPHER_free(static_cast<EVP_ASYM_CIPHER*>(m)); }
TSRL_PROVIDER* provider_of(const void* m) { return static_cast<const EVP_ASYM_CIPHER*>(m)->prov; }

// Undoes a half-finished init and hands ret back, so callers can tear down and return in one
// statement. With the operation undefined, a later encrypt or decrypt stops at the operation check
// in asym_cipher_op.
int fail_setup(EVP_PKEY_CTX* ctx, int ret) {
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  return ret;
}

// Sets up the operation from the context's method table when no provider method serves it.
// asym_cipher_init has already recorded the operation in the context.
int legacy_init(EVP_PKEY_CTX* ctx, int operation) {
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  // Either direction needs the encrypt slot: a table without it offers no cipher at all.
  if (pm == nullptr || pm->encrypt == nullptr) return evp_pkey_not_supported(-2);
  int (*init)(EVP_PKEY_CTX*) = nullptr;
  if (operation == EVP_PKEY_OP_ENCRYPT)
    init = pm->encrypt_init;
  else if (operation == EVP_PKEY_OP_DECRYPT)
    init = pm->decrypt_init;
  else
    return fail_setup(ctx, TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  // The init slot is optional: a table without one needs no preparation, and the recorded
  // operation is enough for asym_cipher_op to run.
  if (init == nullptr) return 1;
  const int ret = tsrl::bridge::call(init, ctx);
  return ret <= 0 ? fail_setup(ctx, ret) : ret;
}

// Prefers a provider method and falls back to the legacy table when the context has no key
// management or the search finds no method. Errors after a method has been found do not fall back.
// Results above 0 mean success, and -2 means that the operation is not supported.
int asym_cipher_init(EVP_PKEY_CTX* ctx, int operation, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return evp_pkey_not_supported(-2);
  // State of an earlier operation goes first, so a context can be initialised again, even for the
  // other direction.
  evp_pkey_ctx_free_old_ops(ctx);
  ctx->operation = operation;
  (void)ERR_set_mark();
  // Every way out of the marked region must settle the mark: popping it drops the errors queued
  // since, for the legacy fallback, while clearing it keeps them beneath the failure that is about
  // to be raised.
  if (ctx->keymgmt == nullptr) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx, operation);
  }
  if (ctx->pkey == nullptr) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_NO_KEY_SET));
  }
  if (evp_pkey_ctx_key_elsewhere(ctx)) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR));
  }
  // The name to search for comes from the key's management, so the cipher found is one meant for
  // this type of key.
  const char* name = evp_keymgmt_util_query_operation_name(ctx->keymgmt, TSRL_OP_ASYM_CIPHER);
  if (name == nullptr) {
    (void)ERR_clear_last_mark();
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  }
  static constexpr EvpOpKind kKind{fetch_any, fetch_prov, free_method, provider_of};
  EvpOpFound found;
  // Any outcome other than a match leads to the legacy path, and what the search queued is dropped
  // so that a legacy success leaves no stale errors.
  if (evp_pkey_op_search(ctx, kKind, name, &found) != EvpOpSearch::kFound) {
    (void)ERR_pop_to_mark();
    return legacy_init(ctx, operation);
  }
  (void)ERR_pop_to_mark();
  // The key management found is needed only during this call and is released on every return
  // below, success included. The method stays with the context.
  auto release = tsrl::scope_exit([&] { EVP_KEYMGMT_free(found.keymgmt); });
  auto* c = static_cast<EVP_ASYM_CIPHER*>(found.method);
  // The method goes into the context before its own context is made, and each failure from here on
  // passes through fail_setup.
  ctx->op.method = c;
  if ((ctx->algctx = evp_call_op(c, c->newctx, tsrl_provider_ctx(c->prov))) == nullptr)
    return fail_setup(ctx, TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR));
  // Both init functions share one signature, so a single pointer type serves either direction.
  TSRL_FUNC_asym_cipher_encrypt_init_fn* init =
      operation == EVP_PKEY_OP_ENCRYPT ? c->encrypt_init : c->decrypt_init;
  // A provider may offer one direction only, which evp_asym_cipher_from_algorithm accepts, so the
  // slot for the other can be empty.
  if (init == nullptr) return fail_setup(ctx, evp_pkey_not_supported(-2));
  const int ret = evp_call_op(c, init, ctx->algctx, found.provkey, params);
  // A refused init leaves no operation behind: a later call must not run on its state.
  return ret <= 0 ? fail_setup(ctx, ret) : 1;
}

// Runs one encryption or decryption on whichever path the init chose. A null out asks for the
// output size, which is returned through outlen.
int asym_cipher_op(EVP_PKEY_CTX* ctx, int operation, unsigned char* out, size_t* outlen,
                   const unsigned char* in, size_t inlen) {
  if (ctx == nullptr) return evp_pkey_not_supported(-2);
  // The operation must match exactly: a context initialised for encryption cannot decrypt without
  // a new init.
  if (ctx->operation != operation)
    return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  const bool enc = operation == EVP_PKEY_OP_ENCRYPT;
  // asym_cipher_init fills algctx only on the provider path, so its presence tells which kind of
  // method the context holds.
  if (ctx->algctx != nullptr) {
    auto* c = static_cast<EVP_ASYM_CIPHER*>(ctx->op.method);
    TSRL_FUNC_asym_cipher_encrypt_fn* fn = enc ? c->encrypt : c->decrypt;
    if (fn == nullptr) return evp_pkey_not_supported(-2);
    // The buffer's size is read from outlen only when there is a buffer. In a size query the
    // provider is told 0, so the caller need not set outlen beforehand.
    return evp_call_op(c, fn, ctx->algctx, out, outlen, out != nullptr ? *outlen : 0, in, inlen);
  }
  const EVP_PKEY_METHOD* pm = ctx->pmeth;
  auto* fn = pm == nullptr ? nullptr : enc ? pm->encrypt : pm->decrypt;
  if (fn == nullptr) return evp_pkey_not_supported(-2);
  // A value here is the final answer and the method is not called; an empty optional means that
  // the call goes ahead.
  if (const auto r = evp_pkey_legacy_autolen(ctx, out, outlen)) return *r;
  return tsrl::bridge::call(fn, ctx, out, outlen, in, inlen);
}

}  // namespace

// Builds a method from a provider's dispatch table. The first callback files each function in its
// slot and counts it by group, and the second accepts or refuses the finished method from those
// counts.
void* evp_asym_cipher_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef,
                                     TSRL_PROVIDER* prov) {
  int ctx_fns = 0, enc_fns = 0, dec_fns = 0, gparams = 0, sparams = 0;
  return rec::from_algorithm<EVP_ASYM_CIPHER>(
      name_id, algodef, prov,
      [&](EVP_ASYM_CIPHER* c, const TSRL_DISPATCH* f) {
        void (*fn)() = f->function;
        switch (f->function_id) {
          case TSRL_FUNC_ASYM_CIPHER_NEWCTX:
            ctx_fns += take(c->newctx, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_ENCRYPT_INIT:
            enc_fns += take(c->encrypt_init, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_ENCRYPT:
            enc_fns += take(c->encrypt, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_DECRYPT_INIT:
            dec_fns += take(c->decrypt_init, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_DECRYPT:
            dec_fns += take(c->decrypt, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_FREECTX:
            ctx_fns += take(c->freectx, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_DUPCTX:
            // Duplication is optional and stands alone, so it is filed without being counted.
            take(c->dupctx, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS:
            gparams += take(c->get_ctx_params, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS:
            gparams += take(c->gettable_ctx_params, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS:
            sparams += take(c->set_ctx_params, fn);
            break;
          case TSRL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS:
            sparams += take(c->settable_ctx_params, fn);
            break;
          // Function numbers not known here are passed over, so a table with extra entries still
          // loads.
          default:
            break;
        }
      },
      [&](EVP_ASYM_CIPHER*) {
        // A group must be complete or absent, since half a pair could not be used. Context
        // creation and release are required, and so is at least one direction: encrypt 2 with
        // decrypt 0 is accepted, 2 with 1 is refused, and 0 with 0 is refused.
        auto whole = [](int n) { return n == 0 || n == 2; };
        return ctx_fns == 2 && whole(enc_fns) && whole(dec_fns) && (enc_fns + dec_fns) > 0 &&
               whole(gparams) && whole(sparams);
      });
}

// Fetches from the given provider alone, where EVP_ASYM_CIPHER_fetch searches a library context.
EVP_ASYM_CIPHER* evp_asym_cipher_fetch_from_prov(TSRL_PROVIDER* prov, const char* name,
                                                 const char* properties) {
  return static_cast<EVP_ASYM_CIPHER*>(evp_generic_fetch_from_prov(
      prov, TSRL_OP_ASYM_CIPHER, name, properties, evp_asym_cipher_from_algorithm,
      rec::up_ref_cb<EVP_ASYM_CIPHER>, rec::free_cb<EVP_ASYM_CIPHER>));
}

int evp_asym_cipher_get_number(const EVP_ASYM_CIPHER* cipher) { return cipher->name_id; }

// Decrypts into a buffer of its own, which the caller must free after a result of 1. A result of
// -1 means that the size query or the allocation failed and leaves *outp untouched; 0 means that
// the decryption failed or gave an unwanted length, and sets *outp to null. An expected_outlen of
// 0 accepts any length but zero.
int evp_pkey_decrypt_alloc(EVP_PKEY_CTX* ctx, unsigned char** outp, size_t* outlenp,
                           size_t expected_outlen, const unsigned char* in, size_t inlen) {
  if (EVP_PKEY_decrypt(ctx, nullptr, outlenp, in, inlen) <= 0) return -1;
  // Kept apart because the second call overwrites *outlenp, which goes in as the capacity and
  // comes out as the length written. The cleanup needs the full size.
  const size_t room = *outlenp;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(room));
  if (buf == nullptr) return -1;
  if (EVP_PKEY_decrypt(ctx, buf, outlenp, in, inlen) <= 0 || *outlenp == 0 ||
      (expected_outlen != 0 && *outlenp != expected_outlen)) {
    ERR_raise(ERR_LIB_EVP, ERR_R_EVP_LIB);
    // The whole buffer: a failed decryption may have written past the length it reports.
    TSRL_clear_free(buf, room);
    *outp = nullptr;
    return 0;
  }
  *outp = buf;
  return 1;
}

int evp_pkey_decrypt_select(EVP_PKEY_CTX* ctx, unsigned char* key, size_t keylen,
                            const unsigned char* in, size_t inlen) {
  size_t room = 0;
  if (EVP_PKEY_decrypt(ctx, nullptr, &room, in, inlen) <= 0) return -1;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(room));
  if (buf == nullptr) return -1;
  // Clears the whole buffer on every later return, since it may hold the decrypted key.
  auto free_buf = tsrl::scope_exit([&] { TSRL_clear_free(buf, room); });
  size_t outlen = room;
  // Taken just before the decryption so that only refusals during that call are noticed by the
  // comparison after it.
  const uint32_t refusals = tsrl_mem_refusals();
  const int r = EVP_PKEY_decrypt(ctx, buf, &outlen, in, inlen);
  // Memory refused inside the decryption says nothing of the block, and the stand-in would read
  // as a key that merely failed to open: the call fails instead.
  if (tsrl_mem_refusals() != refusals) return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
  // Whether the block held a key of the length is secret: it is applied by a mask. A key longer
  // than any decryption can give is never taken, and that is public.
  if (keylen > room) return 1;
  // The mask is all ones only when r is 1 and the lengths agree. For keylen 32, an outlen of 32
  // copies buf into key, while an outlen of 48 or a failed r gives zero and each key byte is
  // rewritten with its own value.
  const size_t take = tsrl::ct::eq_mask<size_t>(static_cast<unsigned>(r), 1) &
                      tsrl::ct::eq_mask<size_t>(outlen, keylen);
  // Runs over all keylen bytes whatever the mask is. The earlier check that keylen does not exceed
  // room keeps buf[i] within the buffer.
  for (size_t i = 0; i < keylen; ++i)
    key[i] = static_cast<unsigned char>(tsrl::ct::select<size_t>(take, buf[i], key[i]));
  return 1;
}

extern "C" {

EVP_ASYM_CIPHER* EVP_ASYM_CIPHER_fetch(TSRL_LIB_CTX* libctx, const char* algorithm,
                                       const char* properties) {
  return rec::fetch<EVP_ASYM_CIPHER>(libctx, TSRL_OP_ASYM_CIPHER, algorithm, properties,
                                     evp_asym_cipher_from_algorithm);
}

int EVP_ASYM_CIPHER_up_ref(EVP_ASYM_CIPHER* c) { return rec::up_ref(c); }
void EVP_ASYM_CIPHER_free(EVP_ASYM_CIPHER* c) { rec::release(c); }
const TSRL_PROVIDER* EVP_ASYM_CIPHER_get0_provider(const EVP_ASYM_CIPHER* c) {
  return rec::provider(c);
}
const char* EVP_ASYM_CIPHER_get0_name(const EVP_ASYM_CIPHER* c) { return rec::name(c); }
const char* EVP_ASYM_CIPHER_get0_description(const EVP_ASYM_CIPHER* c) {
  return rec::description(c);
}
int EVP_ASYM_CIPHER_is_a(const EVP_ASYM_CIPHER* c, const char* name) { return rec::is_a(c, name); }
void EVP_ASYM_CIPHER_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_ASYM_CIPHER*, void*),
                                     void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_ASYM_CIPHER, fn, arg, evp_asym_cipher_from_algorithm);
}
int EVP_ASYM_CIPHER_names_do_all(const EVP_ASYM_CIPHER* c, void (*fn)(const char*, void*),
                                 void* data) {
  return rec::names_do_all(c, fn, data);
}
const TSRL_PARAM* EVP_ASYM_CIPHER_gettable_ctx_params(const EVP_ASYM_CIPHER* c) {
  return rec::gettable_ctx_params(c);
}
const TSRL_PARAM* EVP_ASYM_CIPHER_settable_ctx_params(const EVP_ASYM_CIPHER* c) {
  return rec::settable_ctx_params(c);
}

// The plain init passes no parameters; the _ex form hands the caller's to the provider's init. The
// legacy path does not receive them.
int EVP_PKEY_encrypt_init(EVP_PKEY_CTX* ctx) {
  return asym_cipher_init(ctx, EVP_PKEY_OP_ENCRYPT, nullptr);
}
int EVP_PKEY_encrypt_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return asym_cipher_init(ctx, EVP_PKEY_OP_ENCRYPT, params);
}
int EVP_PKEY_decrypt_init(EVP_PKEY_CTX* ctx) {
  return asym_cipher_init(ctx, EVP_PKEY_OP_DECRYPT, nullptr);
}
int EVP_PKEY_decrypt_init_ex(EVP_PKEY_CTX* ctx, const TSRL_PARAM params[]) {
  return asym_cipher_init(ctx, EVP_PKEY_OP_DECRYPT, params);
}

// Needs a successful encrypt init first. Usually called twice: with a null out to learn the size,
// then with a buffer whose size is in *outlen.
int EVP_PKEY_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                     size_t inlen) {
  return asym_cipher_op(ctx, EVP_PKEY_OP_ENCRYPT, out, outlen, in, inlen);
}
int EVP_PKEY_decrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                     size_t inlen) {
  return asym_cipher_op(ctx, EVP_PKEY_OP_DECRYPT, out, outlen, in, inlen);
}

}  // extern "C"

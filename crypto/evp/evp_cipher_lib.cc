// Accessors of cipher records and contexts, the IV and stream-position queries that go through
// provider parameters, and the records that applications build field by field.
#include <cstring>

#include "internal/evp_cipher.h"
#include "internal/mem.h"
#include "tessrel/objects.h"

namespace {

// Sets a field of an application-built record once; a null record has none to set.
template <typename T>
int set_once(EVP_CIPHER* c, T EVP_CIPHER::*field, T value) {
  if (c == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Zero or null counts as "not set". Setting an IV length of 0 and then 16 succeeds both times,
  // but a following 12 returns 0 and leaves 16 in place.
  if (c->*field != T{}) return 0;
  c->*field = value;
  return 1;
}

// A function of a record, or none for a null record.
template <typename T>
T function_of(const EVP_CIPHER* c, T EVP_CIPHER::*field) {
  return c != nullptr ? c->*field : T{};
}

// Finds an IV without copying it. The result points into storage the caller does not own, either
// the context's field or memory named by the provider.
const unsigned char* iv_pointer(const EVP_CIPHER_CTX* ctx, const char* key,
                                const unsigned char* own) {
  if (ctx == nullptr) return nullptr;
  // Starts at the context's own field, so a call that succeeds without redirecting the pointer
  // still yields a usable address.
  void* v = const_cast<unsigned char*>(own);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_ptr(key, &v, EVP_MAX_IV_LENGTH),
                    TSRL_PARAM_construct_end()};
  const int r = evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, p);
  // Only a result of 0 gives null; with any other, v is returned as it stands.
  return r != 0 ? static_cast<const unsigned char*>(v) : nullptr;
}

// The copying counterpart of iv_pointer: the bytes go into the caller's buffer, and the outcome is
// reduced to 1 or 0.
int iv_copy(EVP_CIPHER_CTX* ctx, const char* key, void* buf, size_t len) {
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(key, buf, len), TSRL_PARAM_construct_end()};
  return EVP_CIPHER_CTX_get_params(ctx, p) > 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// In this group a null record answers 0 or null without raising an error, so callers can pass on a
// lookup that failed.
int EVP_CIPHER_get_nid(const EVP_CIPHER* c) { return c != nullptr ? c->nid : 0; }
int EVP_CIPHER_get_block_size(const EVP_CIPHER* c) { return c != nullptr ? c->block_size : 0; }
int EVP_CIPHER_get_key_length(const EVP_CIPHER* c) { return c != nullptr ? c->key_len : 0; }
int EVP_CIPHER_get_iv_length(const EVP_CIPHER* c) { return c != nullptr ? c->iv_len : 0; }
unsigned long EVP_CIPHER_get_flags(const EVP_CIPHER* c) { return c != nullptr ? c->flags : 0; }
int EVP_CIPHER_get_mode(const EVP_CIPHER* c) {
  // The mode occupies part of the flags word, so the other bits have to be masked off.
  return c != nullptr ? static_cast<int>(c->flags & EVP_CIPH_MODE) : 0;
}
int EVP_CIPHER_impl_ctx_size(const EVP_CIPHER* c) { return c != nullptr ? c->ctx_size : 0; }
const TSRL_PROVIDER* EVP_CIPHER_get0_provider(const EVP_CIPHER* c) {
  return c != nullptr ? c->prov : nullptr;
}

// Records without a provider name themselves through the object table, which does not exist
// yet: they answer null.
// A static record has no names of its own: it answers with those of its object.
const char* EVP_CIPHER_get0_name(const EVP_CIPHER* c) {
  if (c == nullptr) return nullptr;
  return c->type_name != nullptr ? c->type_name : OBJ_nid2sn(c->nid);
}
const char* EVP_CIPHER_get0_description(const EVP_CIPHER* c) {
  if (c == nullptr) return nullptr;
  return c->description != nullptr ? c->description : OBJ_nid2ln(c->nid);
}

int EVP_CIPHER_get_type(const EVP_CIPHER* c) {
  if (c == nullptr) return 0;
  // Folds related NIDs into one representative: 650 and 653 both answer 421, and the last two
  // groups both answer 30. A NID that is not listed is returned as it is.
  switch (c->nid) {
    case 5:
    case 97:
      return 5;
    case 37:
    case 98:
    case 166:
      return 37;
    case 421:
    case 650:
    case 653:
      return 421;
    case 425:
    case 651:
    case 654:
      return 425;
    case 429:
    case 652:
    case 655:
      return 429;
    case 30:
    case 656:
    case 657:
      return 30;
    case 61:
    case 658:
    case 659:
      return 30;
    default:
      // Whether the NID's object has encoded bytes is the object table's to say; the table
      // does not exist yet, so the NID stands.
      return c->nid;
  }
}

int EVP_CIPHER_is_a(const EVP_CIPHER* c, const char* name) {
  if (c == nullptr) return 0;
  // The name comes from the accessor and not from the field, so a record without a type_name is
  // compared by its object's name.
  return evp_method_is_a(c->prov, c->name_id, EVP_CIPHER_get0_name(c), name);
}

int EVP_CIPHER_names_do_all(const EVP_CIPHER* c, void (*fn)(const char* name, void* data),
                            void* data) {
  if (c == nullptr || fn == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (c->prov != nullptr) return evp_method_names_do_all(c->prov, c->name_id, fn, data);
  // A record without a provider reports success although fn was never called, so 1 does not prove
  // that a name was seen.
  return 1;
}

const EVP_CIPHER* EVP_CIPHER_CTX_get0_cipher(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr ? ctx->cipher : nullptr;
}
const EVP_CIPHER* EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX* ctx) {
  return EVP_CIPHER_CTX_get0_cipher(ctx);
}
// The caller gets its own reference and releases it with EVP_CIPHER_free. Records that are not
// counted come back too, and that release leaves them alone.
EVP_CIPHER* EVP_CIPHER_CTX_get1_cipher(EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr || ctx->cipher == nullptr) return nullptr;
  auto* c = const_cast<EVP_CIPHER*>(ctx->cipher);
  return EVP_CIPHER_up_ref(c) ? c : nullptr;
}
// A null context (a failed EVP_CIPHER_CTX_new) has no cipher and no data.
int EVP_CIPHER_CTX_get_nid(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr ? EVP_CIPHER_get_nid(ctx->cipher) : 0;
}
int EVP_CIPHER_CTX_is_encrypting(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr ? ctx->encrypt : 0;
}
void* EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr ? ctx->app_data : nullptr;
}
void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX* ctx, void* data) {
  if (ctx != nullptr) ctx->app_data = data;
}
void* EVP_CIPHER_CTX_get_cipher_data(const EVP_CIPHER_CTX* ctx) {
  return ctx != nullptr ? ctx->cipher_data : nullptr;
}
void* EVP_CIPHER_CTX_set_cipher_data(EVP_CIPHER_CTX* ctx, void* cipher_data) {
  if (ctx == nullptr) return nullptr;
  // The previous pointer is handed back and not freed, so its ownership is the caller's concern.
  // Null can mean a null context or that no data was set before.
  void* old = ctx->cipher_data;
  ctx->cipher_data = cipher_data;
  return old;
}
// Unlike its neighbours this has no null test: the context must exist.
unsigned char* EVP_CIPHER_CTX_buf_noconst(EVP_CIPHER_CTX* ctx) { return ctx->buf; }

int EVP_CIPHER_CTX_get_tag_length(const EVP_CIPHER_CTX* ctx) {
  size_t v = 0;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("taglen", &v), TSRL_PARAM_construct_end()};
  if (ctx == nullptr || ctx->cipher == nullptr) return 0;
  // Only a result of exactly 1 is accepted; a failure reads as a tag length of 0.
  return evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, p) == 1 ? static_cast<int>(v) : 0;
}

const unsigned char* EVP_CIPHER_CTX_original_iv(const EVP_CIPHER_CTX* ctx) {
  // The parameter "iv" is the IV the operation started with, "updated-iv" the running one. The
  // context is tested here as well because the field is read before iv_pointer can make its own
  // test.
  return iv_pointer(ctx, "iv", ctx != nullptr ? ctx->oiv : nullptr);
}
const unsigned char* EVP_CIPHER_CTX_iv(const EVP_CIPHER_CTX* ctx) {
  return iv_pointer(ctx, "updated-iv", ctx != nullptr ? ctx->iv : nullptr);
}
// Writing through this pointer changes the running IV in place, so later output of the context can
// depend on it.
unsigned char* EVP_CIPHER_CTX_iv_noconst(EVP_CIPHER_CTX* ctx) {
  return const_cast<unsigned char*>(
      iv_pointer(ctx, "updated-iv", ctx != nullptr ? ctx->iv : nullptr));
}
int EVP_CIPHER_CTX_get_original_iv(EVP_CIPHER_CTX* ctx, void* buf, size_t len) {
  return iv_copy(ctx, "iv", buf, len);
}
int EVP_CIPHER_CTX_get_updated_iv(EVP_CIPHER_CTX* ctx, void* buf, size_t len) {
  return iv_copy(ctx, "updated-iv", buf, len);
}

int EVP_CIPHER_CTX_get_num(const EVP_CIPHER_CTX* ctx) {
  if (ctx == nullptr) return -1;
  // Preloaded with the context's own position, which is the answer when the call succeeds without
  // writing a value. A failure gives -1.
  unsigned int v = static_cast<unsigned int>(ctx->num);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("num", &v), TSRL_PARAM_construct_end()};
  return evp_cipher_call_get_ctx_params(ctx->cipher, ctx->algctx, p) != 0 ? static_cast<int>(v)
                                                                          : -1;
}

int EVP_CIPHER_CTX_set_num(EVP_CIPHER_CTX* ctx, int num) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  unsigned int v = static_cast<unsigned int>(num);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_uint("num", &v), TSRL_PARAM_construct_end()};
  const int r = evp_cipher_call_set_ctx_params(ctx->cipher, ctx->algctx, p);
  // The context's copy follows only after the provider call has succeeded, so a refused position
  // leaves the old one in place.
  if (r != 0) ctx->num = num;
  return r != 0 ? 1 : 0;
}

// Block size and key length are fixed here, as no setter below changes them.
EVP_CIPHER* EVP_CIPHER_meth_new(int cipher_type, int block_size, int key_len) {
  EVP_CIPHER* c = evp_cipher_new();
  if (c == nullptr) return nullptr;
  c->nid = cipher_type;
  c->block_size = block_size;
  c->key_len = key_len;
  // This origin takes the record out of reference counting: EVP_CIPHER_up_ref and EVP_CIPHER_free
  // ignore it, and EVP_CIPHER_meth_free releases it.
  c->origin = EVP_ORIG_METH;
  return c;
}

EVP_CIPHER* EVP_CIPHER_meth_dup(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // The copy below is bytewise and would share the provider pointer without holding a reference,
  // so provider records are refused.
  if (cipher->prov != nullptr) return nullptr;
  EVP_CIPHER* c = evp_cipher_new();
  if (c == nullptr) return nullptr;
  std::memcpy(c, cipher, sizeof(*c));
  // The copy overwrote the fields evp_cipher_new had set, so ownership is repaired here. A shared
  // name string would be freed twice; with null, the name comes from the object table. The origin
  // must change too, or a copy of a static record could not be freed.
  c->type_name = nullptr;
  c->refcnt = 1;
  c->origin = EVP_ORIG_METH;
  return c;
}

// Frees at once, without a count, so no context may still be using the record. Records of another
// origin are left alone.
void EVP_CIPHER_meth_free(EVP_CIPHER* cipher) {
  if (cipher == nullptr || cipher->origin != EVP_ORIG_METH) return;
  evp_cipher_destroy(cipher);
}

// The setters from here on go through set_once. On a duplicate, fields copied with a nonzero value
// are therefore already closed to change.
int EVP_CIPHER_meth_set_iv_length(EVP_CIPHER* c, int iv_len) {
  return set_once(c, &EVP_CIPHER::iv_len, iv_len);
}
// The whole word counts as one field: mode and flag bits have to be passed together in a single
// call, because a second call cannot add any.
int EVP_CIPHER_meth_set_flags(EVP_CIPHER* c, unsigned long flags) {
  return set_once(c, &EVP_CIPHER::flags, flags);
}
int EVP_CIPHER_meth_set_impl_ctx_size(EVP_CIPHER* c, int size) {
  return set_once(c, &EVP_CIPHER::ctx_size, size);
}
int EVP_CIPHER_meth_set_init(EVP_CIPHER* c, int (*init)(EVP_CIPHER_CTX*, const unsigned char*,
                                                        const unsigned char*, int)) {
  return set_once(c, &EVP_CIPHER::init, init);
}
int EVP_CIPHER_meth_set_do_cipher(EVP_CIPHER* c, int (*do_cipher)(EVP_CIPHER_CTX*, unsigned char*,
                                                                  const unsigned char*, size_t)) {
  return set_once(c, &EVP_CIPHER::do_cipher, do_cipher);
}
int EVP_CIPHER_meth_set_cleanup(EVP_CIPHER* c, int (*cleanup)(EVP_CIPHER_CTX*)) {
  return set_once(c, &EVP_CIPHER::cleanup, cleanup);
}
// Once set, this function takes precedence over the handling by mode when the context's parameters
// are written as ASN.1; the next setter does the same for reading.
int EVP_CIPHER_meth_set_set_asn1_params(EVP_CIPHER* c, int (*fn)(EVP_CIPHER_CTX*, ASN1_TYPE*)) {
  return set_once(c, &EVP_CIPHER::set_asn1_parameters, fn);
}
int EVP_CIPHER_meth_set_get_asn1_params(EVP_CIPHER* c, int (*fn)(EVP_CIPHER_CTX*, ASN1_TYPE*)) {
  return set_once(c, &EVP_CIPHER::get_asn1_parameters, fn);
}
// Without this function, EVP_CIPHER_CTX_ctrl fails each command on such a record.
int EVP_CIPHER_meth_set_ctrl(EVP_CIPHER* c, int (*ctrl)(EVP_CIPHER_CTX*, int, int, void*)) {
  return set_once(c, &EVP_CIPHER::ctrl, ctrl);
}

// The declarator reads as a function that takes the record and returns a pointer to the init
// function. In this and the getters below, null means either a null record or a function that was
// never set.
int (*EVP_CIPHER_meth_get_init(const EVP_CIPHER* c))(EVP_CIPHER_CTX*, const unsigned char*,
                                                     const unsigned char*, int) {
  return function_of(c, &EVP_CIPHER::init);
}
int (*EVP_CIPHER_meth_get_do_cipher(const EVP_CIPHER* c))(EVP_CIPHER_CTX*, unsigned char*,
                                                          const unsigned char*, size_t) {
  return function_of(c, &EVP_CIPHER::do_cipher);
}
int (*EVP_CIPHER_meth_get_cleanup(const EVP_CIPHER* c))(EVP_CIPHER_CTX*) {
  return function_of(c, &EVP_CIPHER::cleanup);
}
int (*EVP_CIPHER_meth_get_set_asn1_params(const EVP_CIPHER* c))(EVP_CIPHER_CTX*, ASN1_TYPE*) {
  return function_of(c, &EVP_CIPHER::set_asn1_parameters);
}
int (*EVP_CIPHER_meth_get_get_asn1_params(const EVP_CIPHER* c))(EVP_CIPHER_CTX*, ASN1_TYPE*) {
  return function_of(c, &EVP_CIPHER::get_asn1_parameters);
}
int (*EVP_CIPHER_meth_get_ctrl(const EVP_CIPHER* c))(EVP_CIPHER_CTX*, int, int, void*) {
  return function_of(c, &EVP_CIPHER::ctrl);
}

}  // extern "C"

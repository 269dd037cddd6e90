// Accessors of digest records and contexts, and the digest records that applications build
// field by field.
#include <cstring>

#include "internal/evp.h"
#include "internal/mem.h"
#include "tessrel/objects.h"

namespace {

// A field of an application-built record is set once; a null record has none to set.
template <typename T>
int set_once(EVP_MD* md, T EVP_MD::*field, T value) {
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // T{} is zero for numbers and null for function pointers, and it doubles as the mark of an unset
  // field. Setting a size to 32 and then to 64 returns 0 and keeps 32, while setting it to 0
  // returns 1 and leaves the field open for a later call.
  if (md->*field != T{}) return 0;
  md->*field = value;
  return 1;
}

// A field of a record or context, or zero for a null one.
template <typename O, typename T>
T field_or_zero(const O* o, T O::*field) {
  return o != nullptr ? o->*field : T{};
}

}  // namespace

extern "C" {

int EVP_MD_get_type(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::type); }
int EVP_MD_get_pkey_type(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::pkey_type); }
int EVP_MD_get_size(const EVP_MD* md) {
  // A null digest gives -1 with an error raised, where the type and flag getters answer a plain
  // zero; the block size below does the same.
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
  return md->md_size;
}
int EVP_MD_get_block_size(const EVP_MD* md) {
  if (md == nullptr) return TSRL_FAIL(-1, ERR_LIB_EVP, EVP_R_MESSAGE_DIGEST_IS_NULL);
  return md->block_size;
}
unsigned long EVP_MD_get_flags(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::flags); }
int EVP_MD_xof(const EVP_MD* md) {
  return md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0 ? 1 : 0;
}
const TSRL_PROVIDER* EVP_MD_get0_provider(const EVP_MD* md) {
  return field_or_zero(md, &EVP_MD::prov);
}
// Records without a provider name themselves through the object table, which does not exist
// yet: they answer null.
// A static record has no names of its own: it answers with those of its object.
const char* EVP_MD_get0_name(const EVP_MD* md) {
  if (md == nullptr) return nullptr;
  // Records built from a provider carry their own name. The others are looked up by NID, so their
  // answer depends on the type field.
  return md->type_name != nullptr ? md->type_name : OBJ_nid2sn(md->type);
}
const char* EVP_MD_get0_description(const EVP_MD* md) {
  if (md == nullptr) return nullptr;
  return md->description != nullptr ? md->description : OBJ_nid2ln(md->type);
}
int EVP_MD_is_a(const EVP_MD* md, const char* name) {
  if (md == nullptr) return 0;
  // Provider and name id go along with the display name, so the comparison need not rest on that
  // one name.
  return evp_method_is_a(md->prov, md->name_id, EVP_MD_get0_name(md), name);
}
int EVP_MD_names_do_all(const EVP_MD* md, void (*fn)(const char* name, void* data), void* data) {
  if (md == nullptr || fn == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Only a provider record has a name list to walk. For any other record fn is not called, yet the
  // result is still 1.
  if (md->prov != nullptr) return evp_method_names_do_all(md->prov, md->name_id, fn, data);
  return 1;
}

const EVP_MD* EVP_MD_CTX_get0_md(const EVP_MD_CTX* ctx) {
  return ctx != nullptr ? ctx->reqdigest : nullptr;
}
const EVP_MD* EVP_MD_CTX_md(const EVP_MD_CTX* ctx) { return EVP_MD_CTX_get0_md(ctx); }
// Hands out a reference of the caller's own, to be returned with EVP_MD_free. The const_cast is
// needed because the context holds its digest as const while the count must change. For a record
// that is not dynamic no count is taken, so the pointer is valid only as long as that record.
EVP_MD* EVP_MD_CTX_get1_md(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->reqdigest == nullptr) return nullptr;
  auto* md = const_cast<EVP_MD*>(ctx->reqdigest);
  return EVP_MD_up_ref(md) ? md : nullptr;
}
void* EVP_MD_CTX_md_data(const EVP_MD_CTX* ctx) { return field_or_zero(ctx, &EVP_MD_CTX::md_data); }
EVP_PKEY_CTX* EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX* ctx) {
  return ctx != nullptr ? static_cast<EVP_PKEY_CTX*>(ctx->pctx) : nullptr;
}
// A context given here stays the caller's (the keep flag); one the digest context made itself is
// freed when it is replaced.
void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX* ctx, EVP_PKEY_CTX* pctx) {
  if (ctx == nullptr) return;
  // The flag still describes the old context at this point, so it has to be tested before it is
  // rewritten below, and the old context freed before its pointer is overwritten.
  if ((ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX) == 0)
    EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(ctx->pctx));
  ctx->pctx = pctx;
  // Passing null clears the flag as well, so a context stored later without the flag counts as the
  // digest context's own and is freed on replacement.
  if (pctx != nullptr)
    ctx->flags |= EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  else
    ctx->flags &= ~static_cast<unsigned long>(EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
}
int (*EVP_MD_CTX_update_fn(EVP_MD_CTX* ctx))(EVP_MD_CTX*, const void*, size_t) {
  return field_or_zero(ctx, &EVP_MD_CTX::update);
}
void EVP_MD_CTX_set_update_fn(EVP_MD_CTX* ctx, int (*update)(EVP_MD_CTX*, const void*, size_t)) {
  if (ctx != nullptr) ctx->update = update;
}
void EVP_MD_CTX_set_flags(EVP_MD_CTX* ctx, int flags) {
  if (ctx != nullptr) ctx->flags |= static_cast<unsigned long>(flags);
}
void EVP_MD_CTX_clear_flags(EVP_MD_CTX* ctx, int flags) {
  if (ctx != nullptr) ctx->flags &= ~static_cast<unsigned long>(flags);
}
// Returns the matching bits, not 0 or 1. With flags 0x6, testing 0x3 gives 0x2, so a nonzero
// answer means at least one of the asked bits is set, not all of them.
int EVP_MD_CTX_test_flags(const EVP_MD_CTX* ctx, int flags) {
  return static_cast<int>(field_or_zero(ctx, &EVP_MD_CTX::flags) &
                          static_cast<unsigned long>(flags));
}

EVP_MD* EVP_MD_meth_new(int md_type, int pkey_type) {
  EVP_MD* md = evp_md_new();
  if (md == nullptr) return nullptr;
  md->type = md_type;
  md->pkey_type = pkey_type;
  // This origin takes the record out of reference counting: EVP_MD_up_ref and EVP_MD_free leave it
  // alone, and EVP_MD_meth_free is what releases it.
  md->origin = EVP_ORIG_METH;
  return md;
}

EVP_MD* EVP_MD_meth_dup(const EVP_MD* md) {
  if (md == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Provider records are refused without raising an error; only static and application-built ones
  // can be copied.
  if (md->prov != nullptr) return nullptr;
  EVP_MD* to = evp_md_new();
  if (to == nullptr) return nullptr;
  // The copy overwrites everything evp_md_new prepared, so the fields tied to ownership are put
  // right afterwards. Without clearing the name, both records would free the same string; without
  // the new origin, a copy of a static record could not be released by EVP_MD_meth_free.
  std::memcpy(to, md, sizeof(*to));
  to->type_name = nullptr;
  to->refcnt = 1;
  to->origin = EVP_ORIG_METH;
  return to;
}

void EVP_MD_meth_free(EVP_MD* md) {
  // The origin test keeps static and fetched records from being freed here. No count is checked,
  // so the record must not be in use by any context when this is called.
  if (md == nullptr || md->origin != EVP_ORIG_METH) return;
  TSRL_free(md->type_name);
  tsrl_provider_free(md->prov);
  TSRL_free(md);
}

// Like the setters that follow, returns 1 when the value is stored and 0 when the record is null
// or the field already holds something.
int EVP_MD_meth_set_input_blocksize(EVP_MD* md, int blocksize) {
  return set_once(md, &EVP_MD::block_size, blocksize);
}
int EVP_MD_meth_set_result_size(EVP_MD* md, int resultsize) {
  return set_once(md, &EVP_MD::md_size, resultsize);
}
int EVP_MD_meth_set_app_datasize(EVP_MD* md, int datasize) {
  return set_once(md, &EVP_MD::ctx_size, datasize);
}
// The flags count as one field, so they cannot be added bit by bit: a second call is refused once
// any bit is set. Combine them in a single call.
int EVP_MD_meth_set_flags(EVP_MD* md, unsigned long flags) {
  return set_once(md, &EVP_MD::flags, flags);
}
int EVP_MD_meth_set_init(EVP_MD* md, int (*init)(EVP_MD_CTX*)) {
  return set_once(md, &EVP_MD::init, init);
}
int EVP_MD_meth_set_update(EVP_MD* md, int (*update)(EVP_MD_CTX*, const void*, size_t)) {
  return set_once(md, &EVP_MD::update, update);
}
int EVP_MD_meth_set_final(EVP_MD* md, int (*final)(EVP_MD_CTX*, unsigned char*)) {
  return set_once(md, &EVP_MD::final, final);
}
int EVP_MD_meth_set_copy(EVP_MD* md, int (*copy)(EVP_MD_CTX*, const EVP_MD_CTX*)) {
  return set_once(md, &EVP_MD::copy, copy);
}
int EVP_MD_meth_set_cleanup(EVP_MD* md, int (*cleanup)(EVP_MD_CTX*)) {
  return set_once(md, &EVP_MD::cleanup, cleanup);
}
int EVP_MD_meth_set_ctrl(EVP_MD* md, int (*ctrl)(EVP_MD_CTX*, int, int, void*)) {
  return set_once(md, &EVP_MD::md_ctrl, ctrl);
}
// A null record reads as zero here, while EVP_MD_get_block_size answers -1 for it; the result size
// getter differs from EVP_MD_get_size in the same way.
int EVP_MD_meth_get_input_blocksize(const EVP_MD* md) {
  return field_or_zero(md, &EVP_MD::block_size);
}
int EVP_MD_meth_get_result_size(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::md_size); }
int EVP_MD_meth_get_app_datasize(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::ctx_size); }
unsigned long EVP_MD_meth_get_flags(const EVP_MD* md) { return field_or_zero(md, &EVP_MD::flags); }
// The declarator reads from the inside out: a function taking the record and returning a pointer
// to the init function. Null means either a null record or an operation that was never set.
int (*EVP_MD_meth_get_init(const EVP_MD* md))(EVP_MD_CTX*) {
  return field_or_zero(md, &EVP_MD::init);
}
int (*EVP_MD_meth_get_update(const EVP_MD* md))(EVP_MD_CTX*, const void*, size_t) {
  return field_or_zero(md, &EVP_MD::update);
}
int (*EVP_MD_meth_get_final(const EVP_MD* md))(EVP_MD_CTX*, unsigned char*) {
  return field_or_zero(md, &EVP_MD::final);
}
int (*EVP_MD_meth_get_copy(const EVP_MD* md))(EVP_MD_CTX*, const EVP_MD_CTX*) {
  return field_or_zero(md, &EVP_MD::copy);
}
int (*EVP_MD_meth_get_cleanup(const EVP_MD* md))(EVP_MD_CTX*) {
  return field_or_zero(md, &EVP_MD::cleanup);
}
int (*EVP_MD_meth_get_ctrl(const EVP_MD* md))(EVP_MD_CTX*, int, int, void*) {
  return field_or_zero(md, &EVP_MD::md_ctrl);
}

}  // extern "C"

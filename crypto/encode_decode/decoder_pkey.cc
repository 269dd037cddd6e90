// Decoder contexts for keys: the decoders that produce keys of a wanted type, extended by the
// decoders that feed them, with a construct step that turns a decoded object reference into an
// EVP_PKEY. Prepared contexts are kept per library context and handed out as copies.
#include <cstring>

#include "internal/cryptlib.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/namemap.h"
#include "internal/o_str.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "method_common.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

namespace {

// Builds decoder contexts that end in an EVP_PKEY and keeps prepared ones in a cache per library
// context. TSRL_DECODER_CTX_new_for_pkey looks for a template under the cache lock; on a miss it
// collects matching key managements, then the decoders paired with them, and stores the result.
// Callers get copies made by ctx_for_pkey_dup, whose ConstructData points to their own EVP_PKEY
// slot. While decoding, decoder_construct_pkey uses that data to turn an object reference into a
// key. A template's object stays null, so the construct step must run on copies only.
struct ConstructData {
  TSRL_LIB_CTX* libctx;
  char* propq;
  int selection;
  TESSREL_STACK* keymgmts;  // of EVP_KEYMGMT, one reference each
  char* object_type;
  EVP_PKEY** object;
};

void free_keymgmts(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, [](void* p) { EVP_KEYMGMT_free(static_cast<EVP_KEYMGMT*>(p)); });
}

// Releases everything ConstructData owns: the stack with its references and both strings. The
// library context and the object slot are borrowed and stay untouched. Null is accepted, which
// lets setup_for_pkey disarm its guard by clearing the pointer.
void decoder_clean_pkey_construct_arg(void* arg) {
  auto* d = static_cast<ConstructData*>(arg);
  if (d == nullptr) return;
  free_keymgmts(d->keymgmts);
  TSRL_free(d->propq);
  TSRL_free(d->object_type);
  TSRL_free(d);
}

// Picks a key management for the decoded object, gets key data from it by loading or importing,
// and wraps that in an EVP_PKEY. Returns 0 when the parameters hold no finished key or a step
// fails.
int decoder_construct_pkey(TSRL_DECODER_INSTANCE* inst, const TSRL_PARAM* params, void* arg) {
  auto* d = static_cast<ConstructData*>(arg);
  TSRL_DECODER* decoder = inst->decoder;
  const TSRL_PROVIDER* decoder_prov = decoder->base.prov;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data-type")) {
    char* object_type = nullptr;
    if (!TSRL_PARAM_get_utf8_string(p, &object_type, 0)) return 0;
    // The old type is freed only after the new one was read, so a failed read leaves the data
    // intact. The type stays in the construct data, and a later call without "data-type" still
    // uses it.
    TSRL_free(d->object_type);
    d->object_type = object_type;
  }
  // Not a finished key: the data travels on down the chain.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "reference");
  if (p == nullptr || p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
  const void* object_ref = p->data;
  const size_t object_ref_sz = p->data_size;

  EVP_KEYMGMT* keymgmt = nullptr;
  const int n = TESSREL_sk_num(d->keymgmts);
  for (int i = 0; i < n && keymgmt == nullptr; ++i) {
    auto* km = static_cast<EVP_KEYMGMT*>(TESSREL_sk_value(d->keymgmts, i));
    // A reference has meaning only inside the provider that made it, so a key management of the
    // decoder's own provider that can load is preferred; it takes the reference directly, with no
    // export.
    if (EVP_KEYMGMT_get0_provider(km) == decoder_prov && evp_keymgmt_has_load(km) &&
        d->object_type != nullptr && EVP_KEYMGMT_is_a(km, d->object_type)) {
      // The stack keeps its own reference. Taking another makes this path equal to the fetch
      // below, so that one release at scope exit suits both.
      if (!EVP_KEYMGMT_up_ref(km)) return 0;
      keymgmt = km;
    }
  }
  if (keymgmt == nullptr) keymgmt = EVP_KEYMGMT_fetch(d->libctx, d->object_type, d->propq);
  // Without a key management no key can be made here, but a key already in the slot still counts
  // as success.
  if (keymgmt == nullptr) return *d->object != nullptr ? 1 : 0;
  auto drop = tsrl::scope_exit([&] { EVP_KEYMGMT_free(keymgmt); });

  void* keydata = nullptr;
  // Tested again because the fetch may also have returned a key management of the decoder's
  // provider.
  if (EVP_KEYMGMT_get0_provider(keymgmt) == decoder_prov) {
    keydata = evp_keymgmt_load(keymgmt, object_ref, object_ref_sz);
  } else {
    // Across providers the decoder exports the object and the callback imports it into req. A
    // selection of 0 names no parts, so it becomes EVP_PKEY_KEYPAIR; any other value is passed on
    // as it is.
    EvpImportRequest req{keymgmt, nullptr, d->selection != 0 ? d->selection : EVP_PKEY_KEYPAIR};
    // An export can fail after the import has already created key data, which then has to be freed
    // here.
    if (TSRL_DECODER_export(inst, object_ref, object_ref_sz, evp_keymgmt_util_try_import, &req))
      keydata = req.keydata;
    else if (req.keydata != nullptr)
      evp_keymgmt_freedata(keymgmt, req.keydata);
  }
  EVP_PKEY* pkey = nullptr;
  // If wrapping fails, the key data still belongs to this function and is freed. The slot is
  // written in either case, so a failure leaves it null.
  if (keydata != nullptr && (pkey = evp_keymgmt_util_make_pkey(keymgmt, keydata)) == nullptr)
    evp_keymgmt_freedata(keymgmt, keydata);
  *d->object = pkey;
  return pkey != nullptr;
}

// State shared by the two walks in setup_for_pkey. The stack is borrowed from ConstructData:
// collect_keymgmt fills it and collect_decoder reads it. The callbacks return nothing, so they
// report failure through error, and later calls then do nothing.
struct CollectData {
  TSRL_DECODER_CTX* ctx;
  const char* keytype;
  int keytype_id;
  int sm2_id;
  bool looked_up;
  TESSREL_STACK* keymgmts;
  bool error;
};

void collect_keymgmt(EVP_KEYMGMT* km, void* arg) {
  auto* c = static_cast<CollectData*>(arg);
  if (c->error) return;
  // A null key type asks for keys of any type, so the filter is skipped and each key management is
  // taken.
  if (c->keytype != nullptr) {
    // The name map is reached through a key management's provider, so the lookup waits for the
    // first callback and is done once for the walk.
    if (!c->looked_up) {
      TSRL_NAMEMAP* namemap =
          tsrl_namemap_stored(tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(km)));
      c->keytype_id = tsrl_namemap_name2num(namemap, c->keytype);
      // An EC key may also be an SM2 key.
      if (std::strcmp(c->keytype, "id-ecPublicKey") == 0 ||
          std::strcmp(c->keytype, TSRL_OID_id_ecPublicKey) == 0)
        c->sm2_id = tsrl_namemap_name2num(namemap, "SM2");
      c->looked_up = true;
    }
    const int id = evp_keymgmt_get_number(km);
    // Number 0 means the name is unknown, and then nothing matches. If "id-ecPublicKey" had number
    // 7 and "SM2" number 9, key managements 7 and 9 would be kept and 4 skipped; for other key
    // types sm2_id stays 0.
    if (c->keytype_id == 0 || (id != c->keytype_id && id != c->sm2_id)) return;
  }
  if (!EVP_KEYMGMT_up_ref(km)) return;
  // The stack holds one reference for each entry; when the push fails, the reference just taken
  // has no owner and is dropped here.
  if (TESSREL_sk_push(c->keymgmts, km) <= 0) {
    EVP_KEYMGMT_free(km);
    c->error = true;
  }
}

void collect_decoder(TSRL_DECODER* decoder, void* arg) {
  auto* c = static_cast<CollectData*>(arg);
  if (c->error) return;
  // A decoder without does_selection is taken to support any selection.
  if (decoder->does_selection != nullptr &&
      !tsrl::bridge::call(decoder->does_selection, tsrl_provider_ctx(decoder->base.prov),
                          c->ctx->selection))
    return;
  const int n = TESSREL_sk_num(c->keymgmts);
  for (int i = 0; i < n; ++i) {
    auto* km = static_cast<EVP_KEYMGMT*>(TESSREL_sk_value(c->keymgmts, i));
    // Decoder and key management belong together when their names have the same number. The stack
    // was already filtered by key type, so this also drops decoders for unwanted types.
    if (evp_keymgmt_get_number(km) != decoder->base.name_id) continue;
    void* decoderctx = nullptr;
    // Having no newctx is fine and leaves the context null; a newctx that returns null is an
    // error.
    if (decoder->newctx != nullptr &&
        (decoderctx = tsrl::bridge::call(decoder->newctx, tsrl_provider_ctx(decoder->base.prov))) ==
            nullptr) {
      c->error = true;
      return;
    }
    TSRL_DECODER_INSTANCE* di = tsrl_decoder_instance_new(decoder, decoderctx);
    if (di == nullptr) {
      // Until an instance exists the decoder context has no other owner, so it is freed directly.
      // After that, freeing the instance is enough.
      if (decoder->freectx != nullptr) tsrl::bridge::call(decoder->freectx, decoderctx);
      c->error = true;
      return;
    }
    if (!tsrl_decoder_ctx_add_decoder_inst(c->ctx, di)) {
      tsrl_decoder_instance_free(di);
      c->error = true;
      return;
    }
  }
}

// Fills ctx with the decoders for keytype and attaches the construct step. Key managements must be
// collected first, because collect_decoder matches against that stack. The selection is read from
// ctx, so it must be set before this call.
int setup_for_pkey(TSRL_DECODER_CTX* ctx, const char* keytype, TSRL_LIB_CTX* libctx,
                   const char* propquery) {
  auto* data = static_cast<ConstructData*>(TSRL_zalloc(sizeof(ConstructData)));
  if (data == nullptr) return 0;
  auto free_data = tsrl::scope_exit([&] { decoder_clean_pkey_construct_arg(data); });
  if (propquery != nullptr && (data->propq = TSRL_strdup(propquery)) == nullptr) return 0;
  if ((data->keymgmts = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  data->libctx = libctx;
  data->selection = ctx->selection;
  CollectData c{ctx, keytype, 0, 0, false, data->keymgmts, false};
  // A key management or decoder left out would be left out of the kept template for good.
  if (!evp_keymgmt_do_all_provided(libctx, collect_keymgmt, &c))
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  if (c.error) return 0;
  if (!tsrl_decoder_do_all_provided(libctx, collect_decoder, &c))
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  if (c.error) return 0;
  // When no decoder matched, the function still succeeds: the context gets no construct step, and
  // the guard frees data on return.
  if (TSRL_DECODER_CTX_get_num_decoders(ctx) != 0) {
    if (!TSRL_DECODER_CTX_set_construct(ctx, decoder_construct_pkey) ||
        !TSRL_DECODER_CTX_set_construct_data(ctx, data) ||
        !TSRL_DECODER_CTX_set_cleanup(ctx, decoder_clean_pkey_construct_arg))
      return 0;
    data = nullptr;  // the context owns it now
  }
  return 1;
}

// A copy of a template for one caller: its own instances, contexts and construct data.
TSRL_DECODER_CTX* ctx_for_pkey_dup(TSRL_DECODER_CTX* src, EVP_PKEY** pkey, const char* input_type,
                                   const char* input_structure) {
  TSRL_DECODER_CTX* dest = TSRL_DECODER_CTX_new();
  if (dest == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
  auto fail = tsrl::scope_exit([&] {
    if (dest != nullptr) TSRL_DECODER_CTX_free(dest);
  });
  // The copy takes the caller's strings, not the template's, since those belong to the cache entry
  // and go away with a flush. The caller must keep them alive as long as the context.
  if (!TSRL_DECODER_CTX_set_input_type(dest, input_type) ||
      !TSRL_DECODER_CTX_set_input_structure(dest, input_structure))
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
  dest->selection = src->selection;
  const int n = TSRL_DECODER_CTX_get_num_decoders(src);
  for (int i = 0; i < n; ++i) {
    // Instances are copied in stack order, so the copy keeps the template's order of decoders.
    TSRL_DECODER_INSTANCE* di = tsrl_decoder_instance_dup(
        static_cast<TSRL_DECODER_INSTANCE*>(TESSREL_sk_value(src->decoder_insts, i)));
    if (di == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
    if (!tsrl_decoder_ctx_add_decoder_inst(dest, di)) {
      tsrl_decoder_instance_free(di);
      return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
    }
  }
  dest->construct = src->construct;
  // Null when setup_for_pkey found no decoder; the copy then has no construct data either.
  if (auto* s = static_cast<ConstructData*>(src->construct_data)) {
    auto* d = static_cast<ConstructData*>(TSRL_zalloc(sizeof(ConstructData)));
    if (d == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
    // The cleanup frees it with the copy from here on.
    dest->construct_data = d;
    dest->cleanup = decoder_clean_pkey_construct_arg;
    if (s->propq != nullptr && (d->propq = TSRL_strdup(s->propq)) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
    if ((d->keymgmts = TESSREL_sk_new_null()) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_EVP_LIB);
    const int m = TESSREL_sk_num(s->keymgmts);
    for (int i = 0; i < m; ++i) {
      auto* km = static_cast<EVP_KEYMGMT*>(TESSREL_sk_value(s->keymgmts, i));
      // Each copy holds its own references, so it outlives a flush that frees the template.
      if (!EVP_KEYMGMT_up_ref(km)) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_EVP_LIB);
      if (TESSREL_sk_push(d->keymgmts, km) <= 0) {
        EVP_KEYMGMT_free(km);
        return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_EVP_LIB);
      }
    }
    // This ties the copy to one caller: the finished key is written through this pointer.
    d->object = pkey;
    d->libctx = s->libctx;
    d->selection = s->selection;
  }
  dest->cleanup = src->cleanup;
  TSRL_DECODER_CTX* out = dest;
  // Clearing dest disarms the guard, which would otherwise free the context being returned.
  dest = nullptr;
  return out;
}

// The cache.

struct CacheEntry {
  char* input_type;
  char* input_structure;
  char* keytype;
  int selection;
  char* propquery;
  TSRL_DECODER_CTX* template_ctx;
};

// The lock guards count and entries. Slots from 0 up to count - 1 are in use; what lies beyond is
// not read.
struct DecoderCache {
  CRYPTO_RWLOCK* lock;
  int count;
  CacheEntry* entries[kDecoderCacheMaxEntries];
};

void entry_free(CacheEntry* e) {
  if (e == nullptr) return;
  TSRL_free(e->input_type);
  TSRL_free(e->input_structure);
  TSRL_free(e->keytype);
  TSRL_free(e->propquery);
  TSRL_DECODER_CTX_free(e->template_ctx);
  TSRL_free(e);
}

// Names compare without case, null only with null; the query byte for byte.
bool same_name(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return TESSREL_strcasecmp(a, b) == 0;
}
bool same_query(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// A linear search that needs the lock held for reading or writing. The entry it returns may be
// used only while that lock is held, because a flush frees it.
CacheEntry* cache_find(const DecoderCache* cache, const CacheEntry& key) {
  for (int i = 0; i < cache->count; ++i) {
    CacheEntry* e = cache->entries[i];
    if (e->selection == key.selection && same_name(e->keytype, key.keytype) &&
        same_name(e->input_type, key.input_type) &&
        same_name(e->input_structure, key.input_structure) &&
        same_query(e->propquery, key.propquery))
      return e;
  }
  return nullptr;
}

DecoderCache* cache_of(TSRL_LIB_CTX* libctx) {
  return static_cast<DecoderCache*>(
      tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_DECODER_CACHE_INDEX));
}

// A null string gives a null copy and counts as success, so false means that the allocation
// failed.
bool dup_opt(const char* s, char** out) {
  *out = nullptr;
  return s == nullptr || (*out = TSRL_strdup(s)) != nullptr;
}

}  // namespace

// The zeroed memory makes an empty cache, with count at 0.
void* tsrl_decoder_cache_new(TSRL_LIB_CTX*) {
  auto* cache = static_cast<DecoderCache*>(TSRL_zalloc(sizeof(DecoderCache)));
  if (cache == nullptr) return nullptr;
  if ((cache->lock = CRYPTO_THREAD_lock_new()) == nullptr) {
    TSRL_free(cache);
    return nullptr;
  }
  return cache;
}

// Takes no lock, so the cache must no longer be in use by any other thread.
void tsrl_decoder_cache_free(void* vcache) {
  auto* cache = static_cast<DecoderCache*>(vcache);
  if (cache == nullptr) return;
  for (int i = 0; i < cache->count; ++i) entry_free(cache->entries[i]);
  CRYPTO_THREAD_lock_free(cache->lock);
  TSRL_free(cache);
}

int tsrl_decoder_cache_flush(TSRL_LIB_CTX* libctx) {
  DecoderCache* cache = cache_of(libctx);
  if (cache == nullptr) return 0;
  tsrl::WriteLock lk(cache->lock);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
  for (int i = 0; i < cache->count; ++i) entry_free(cache->entries[i]);
  // The old pointers stay in the array, but with count at 0 nobody reads them, and the next insert
  // starts again at slot 0.
  cache->count = 0;
  return 1;
}

// Returns 0 for an empty cache, but also when there is no cache or the lock cannot be taken.
int tsrl_decoder_cache_count(TSRL_LIB_CTX* libctx) {
  DecoderCache* cache = cache_of(libctx);
  if (cache == nullptr) return 0;
  tsrl::ReadLock lk(cache->lock);
  return lk ? cache->count : 0;
}

extern "C" {

TSRL_DECODER_CTX* TSRL_DECODER_CTX_new_for_pkey(EVP_PKEY** pkey, const char* input_type,
                                                const char* input_structure, const char* keytype,
                                                int selection, TSRL_LIB_CTX* libctx,
                                                const char* propquery) {
  DecoderCache* cache = cache_of(libctx);
  if (cache == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
  // A lookup key that borrows the caller's strings. The casts are there because the fields are
  // plain char pointers; cache_find only reads them, and key must not go to entry_free.
  CacheEntry key{const_cast<char*>(input_type), const_cast<char*>(input_structure),
                 const_cast<char*>(keytype),    selection,
                 const_cast<char*>(propquery),  nullptr};
  {
    tsrl::ReadLock lk(cache->lock);
    if (!lk) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
    // The copy is made while the read lock is still held; otherwise a flush could free the
    // template during copying.
    if (CacheEntry* hit = cache_find(cache, key))
      return ctx_for_pkey_dup(hit->template_ctx, pkey, input_type, input_structure);
  }

  // A template made while an allocation was refused may lack a key management or decoder that
  // the walk could not build: it serves this call only and is not kept.
  const uint32_t refusals = tsrl_mem_refusals();
  // Built with no lock held, so a slow walk over the providers does not block other callers. The
  // price is that two threads may build the same template, which the second lookup below settles.
  TSRL_DECODER_CTX* templ = TSRL_DECODER_CTX_new();
  if (templ == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
  char* propq_copy = const_cast<char*>(propquery);
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("properties", propq_copy, 0),
                               TSRL_PARAM_construct_end()};
  // The order matters: setup_for_pkey reads the selection, and TSRL_DECODER_CTX_add_extra extends
  // the decoders it has found. The properties are passed on last, when the chain is complete, and
  // only if there is a query.
  if (!TSRL_DECODER_CTX_set_input_type(templ, input_type) ||
      !TSRL_DECODER_CTX_set_input_structure(templ, input_structure) ||
      !TSRL_DECODER_CTX_set_selection(templ, selection) ||
      !setup_for_pkey(templ, keytype, libctx, propquery) ||
      !TSRL_DECODER_CTX_add_extra(templ, libctx, propquery) ||
      (propquery != nullptr && !TSRL_DECODER_CTX_set_params(templ, params))) {
    ERR_raise(ERR_LIB_TSRL_DECODER, ERR_R_TSRL_DECODER_LIB);
    TSRL_DECODER_CTX_free(templ);
    return nullptr;
  }
  // The template's strings are the caller's: a kept template points to the entry's copies.
  auto* entry = static_cast<CacheEntry*>(TSRL_zalloc(sizeof(CacheEntry)));
  if (entry == nullptr || !dup_opt(input_type, &entry->input_type) ||
      !dup_opt(input_structure, &entry->input_structure) || !dup_opt(keytype, &entry->keytype) ||
      !dup_opt(propquery, &entry->propquery)) {
    // The entry does not hold the template yet, so the two are freed separately.
    entry_free(entry);
    TSRL_DECODER_CTX_free(templ);
    return nullptr;
  }
  entry->selection = selection;
  templ->start_input_type = entry->input_type;
  templ->input_structure = entry->input_structure;
  // From here on the entry owns the template, and entry_free releases both.
  entry->template_ctx = templ;

  tsrl::WriteLock lk(cache->lock);
  if (!lk) {
    entry_free(entry);
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_CRYPTO_LIB);
  }
  if (CacheEntry* stored = cache_find(cache, key)) {
    // Another task made the same template meanwhile: use the stored one.
    entry_free(entry);
    return ctx_for_pkey_dup(stored->template_ctx, pkey, input_type, input_structure);
  }
  // The refusal count is compared with the one read before building; any difference keeps the
  // template out of the cache.
  if (cache->count == kDecoderCacheMaxEntries || refusals != tsrl_mem_refusals()) {
    // A full cache keeps what it has: the names of a request may come from outside input, so
    // the templates made for them must not pile up without bound.
    TSRL_DECODER_CTX* out = ctx_for_pkey_dup(templ, pkey, input_type, input_structure);
    entry_free(entry);
    return out;
  }
  cache->entries[cache->count++] = entry;
  // Still under the write lock, so the new entry cannot be flushed before it is copied. If copying
  // fails, the caller gets null but the template stays cached for the next request.
  return ctx_for_pkey_dup(templ, pkey, input_type, input_structure);
}

// This setter and the three below store their source in the context's pwdata. Copies made by
// ctx_for_pkey_dup take nothing from the template's pwdata, so it has to be set on each context a
// caller receives.
int TSRL_DECODER_CTX_set_passphrase(TSRL_DECODER_CTX* ctx, const unsigned char* kstr, size_t klen) {
  return tsrl_pw_set_passphrase(&ctx->pwdata, kstr, klen);
}
int TSRL_DECODER_CTX_set_passphrase_ui(TSRL_DECODER_CTX* ctx, const UI_METHOD* ui_method,
                                       void* ui_data) {
  return tsrl_pw_set_ui_method(&ctx->pwdata, ui_method, ui_data);
}
int TSRL_DECODER_CTX_set_pem_password_cb(TSRL_DECODER_CTX* ctx, pem_password_cb* cb, void* cbarg) {
  return tsrl_pw_set_pem_password_cb(&ctx->pwdata, cb, cbarg);
}
int TSRL_DECODER_CTX_set_passphrase_cb(TSRL_DECODER_CTX* ctx, TSRL_PASSPHRASE_CALLBACK* cb,
                                       void* cbarg) {
  return tsrl_pw_set_tsrl_passphrase_cb(&ctx->pwdata, cb, cbarg);
}

}  // extern "C"

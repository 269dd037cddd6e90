// Encoder contexts for keys: every encoder that can write the key's type and selection, the
// key's own provider's last so that the chain search tries them first, and the construct step
// that hands the key's provider-side data to an encoder, exporting it to another provider's.
#include "internal/evp_pkey.h"
#include "internal/namemap.h"
#include "internal/scope_exit.h"
#include "method_common.h"
#include "tessrel/params.h"

namespace {

// State shared by the construct and cleanup callbacks. setup_for_pkey allocates it, and the
// encoder context frees it as a flat block, so nothing it points to is released with it.
struct ConstructData {
  // Borrowed without a reference, so the key must outlive the encoder context.
  const EVP_PKEY* pk;
  int selection;
  // Set only when the key is exported to another provider; it tells the import callback and the
  // cleanup which encoder to call.
  TSRL_ENCODER_INSTANCE* encoder_inst;
  // What the encoder is given: either the key's own keydata, which is borrowed, or
  // constructed_obj.
  const void* obj;
  // The imported copy, owned here until the cleanup frees it; null when keydata is used directly.
  void* constructed_obj;
};

struct ExportArg {
  ConstructData* data;
};

// Receives the exported key as parameters and has the target encoder build its own object from
// them. Returning 0 for a null object makes the construct step fail.
int encoder_import_cb(const TSRL_PARAM params[], void* arg) {
  auto* d = static_cast<ConstructData*>(arg);
  TSRL_ENCODER_INSTANCE* inst = d->encoder_inst;
  d->constructed_obj =
      tsrl::bridge::call(inst->encoder->import_object, inst->encoderctx, d->selection, params);
  return d->constructed_obj != nullptr;
}

const void* encoder_construct_pkey(TSRL_ENCODER_INSTANCE* inst, void* arg) {
  auto* d = static_cast<ConstructData*>(arg);
  // An object from an earlier call is reused until the cleanup clears it.
  if (d->obj != nullptr) return d->obj;
  const EVP_PKEY* pk = d->pk;
  const TSRL_PROVIDER* k_prov = EVP_KEYMGMT_get0_provider(pk->keymgmt);
  // An encoder of the same provider can read keydata as it is, so no export is needed.
  if (inst->encoder->base.prov == k_prov) {
    d->obj = pk->keydata;
  } else {
    // Must be set before the export, because encoder_import_cb reads it.
    d->encoder_inst = inst;
    if (!evp_keymgmt_export(pk->keymgmt, pk->keydata, d->selection, encoder_import_cb, d))
      return nullptr;
    d->obj = d->constructed_obj;
  }
  return d->obj;
}

// Undoes one construct call. If keydata was used directly, constructed_obj is null, so nothing is
// freed and obj stays cached. After an export both pointers are reset, so a second call frees
// nothing.
void encoder_destruct_pkey(void* arg) {
  auto* d = static_cast<ConstructData*>(arg);
  if (d->encoder_inst != nullptr) {
    TSRL_ENCODER* encoder = d->encoder_inst->encoder;
    if (d->constructed_obj != nullptr) tsrl::bridge::call(encoder->free_object, d->constructed_obj);
  }
  // The next run exports again: never hand out the freed object.
  if (d->obj == d->constructed_obj) d->obj = nullptr;
  d->constructed_obj = nullptr;
}

struct CollectNames {
  // Holds borrowed name pointers, so the stack is later freed without freeing its elements.
  TESSREL_STACK* names;
  bool error;
};

struct CollectEncoders {
  TSRL_ENCODER_CTX* ctx;
  const TSRL_PROVIDER* keymgmt_prov;
  TESSREL_STACK* names;
  // Runs parallel to names: ids[i] is the name-map number of names[i].
  int* ids;
  // Selects which encoders a walk accepts: false for those of other providers, true for those of
  // the key's own.
  bool own_provider_walk;
  // Once set, the remaining callbacks of both walks do nothing and the setup fails.
  bool error;
};

void collect_encoder(TSRL_ENCODER* encoder, void* arg) {
  auto* c = static_cast<CollectEncoders*>(arg);
  if (c->error) return;
  const bool own = encoder->base.prov == c->keymgmt_prov;
  if (own != c->own_provider_walk) return;
  const int n = TESSREL_sk_num(c->names);
  for (int i = 0; i < n; ++i) {
    const auto* name = static_cast<const char*>(TESSREL_sk_value(c->names, i));
    // Within the key's own provider the numeric id decides; elsewhere the encoder is asked whether
    // it goes by the name.
    const bool match =
        own ? encoder->base.name_id == c->ids[i] : TSRL_ENCODER_is_a(encoder, name) != 0;
    if (!match) continue;
    // An encoder without does_selection is taken to support any selection.
    if (encoder->does_selection != nullptr &&
        !tsrl::bridge::call(encoder->does_selection, tsrl_provider_ctx(encoder->base.prov),
                            c->ctx->selection))
      continue;
    // An encoder of another provider must take the exported key data.
    if (!own && encoder->import_object == nullptr) continue;
    // A refused instance would leave the context without a form it offers.
    if (!TSRL_ENCODER_CTX_add_encoder(c->ctx, encoder)) c->error = true;
    // Stops at the first match, so an encoder that fits several of the key's names is added once.
    return;
  }
}

int setup_for_pkey(TSRL_ENCODER_CTX* ctx, const EVP_PKEY* pkey, int selection,
                   TSRL_LIB_CTX* libctx) {
  auto* data = static_cast<ConstructData*>(TSRL_zalloc(sizeof(ConstructData)));
  if (data == nullptr) return 0;
  CollectNames names{TESSREL_sk_new_null(), false};
  int* ids = nullptr;
  // Runs on every return and captures by reference, so it frees whatever the variables hold at
  // that time. Setting data to null further down is what keeps the block alive.
  auto done = tsrl::scope_exit([&] {
    TSRL_free(ids);
    TESSREL_sk_free(names.names);
    TSRL_free(data);
  });
  if (names.names == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_CRYPTO_LIB);
  // A key management always has a name: no names is a failed copy of them.
  const int named = EVP_KEYMGMT_names_do_all(
      pkey->keymgmt,
      [](const char* name, void* arg) {
        auto* c = static_cast<CollectNames*>(arg);
        if (TESSREL_sk_push(c->names, const_cast<char*>(name)) <= 0) c->error = true;
      },
      &names);
  if (!named || names.error) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_CRYPTO_LIB);
  const int n = TESSREL_sk_num(names.names);
  // Asks for at least one element, so that a null result always means a failed allocation.
  if ((ids = static_cast<int*>(TSRL_zalloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 1)))) ==
      nullptr)
    return 0;
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(libctx);
  for (int i = 0; i < n; ++i)
    ids[i] =
        tsrl_namemap_name2num(namemap, static_cast<const char*>(TESSREL_sk_value(names.names, i)));
  CollectEncoders c{ctx, EVP_KEYMGMT_get0_provider(pkey->keymgmt), names.names, ids, false, false};
  // An encoder left out would make its form look not offered.
  bool listed = tsrl_encoder_do_all_provided(libctx, collect_encoder, &c) != 0;
  // The second walk appends the key's own encoders after the others. With two foreign encoders and
  // one own, the own one gets index 2, and the search, which runs downwards, tries it first.
  c.own_provider_walk = true;
  // The walk stands left of the &&, so it runs even if the first one failed.
  listed = tsrl_encoder_do_all_provided(libctx, collect_encoder, &c) != 0 && listed;
  if (!listed) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_CRYPTO_LIB);
  if (c.error) return 0;
  // Finding no encoder is not an error here: the result is still 1, and TSRL_ENCODER_to_bio
  // reports it when the context is used.
  if (TSRL_ENCODER_CTX_get_num_encoders(ctx) != 0) {
    data->pk = pkey;
    data->selection = selection;
    // If any of these fails, the pointer is taken back from the context, because data is still
    // freed on leaving and the context would otherwise free it again.
    if (!TSRL_ENCODER_CTX_set_construct(ctx, encoder_construct_pkey) ||
        !TSRL_ENCODER_CTX_set_construct_data(ctx, data) ||
        !TSRL_ENCODER_CTX_set_cleanup(ctx, encoder_destruct_pkey)) {
      (void)TSRL_ENCODER_CTX_set_construct_data(ctx, nullptr);
      return 0;
    }
    data = nullptr;  // the context owns it now
  }
  return 1;
}

}  // namespace

extern "C" {

TSRL_ENCODER_CTX* TSRL_ENCODER_CTX_new_for_pkey(const EVP_PKEY* pkey, int selection,
                                                const char* output_type, const char* output_struct,
                                                const char* propquery) {
  if (pkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  // One of the two key forms is enough, but only a key with a keymgmt gets encoders added below.
  if (pkey->legacy_key == nullptr && pkey->keydata == nullptr) {
    ERR_raise_data(ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_INVALID_ARGUMENT,
                   "The passed EVP_PKEY must be assigned a key");
    return nullptr;
  }
  TSRL_ENCODER_CTX* ctx = TSRL_ENCODER_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_TSRL_ENCODER_LIB);
  TSRL_LIB_CTX* libctx = nullptr;
  if (pkey->keymgmt != nullptr)
    libctx = tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(pkey->keymgmt));
  // The selection must be set before setup_for_pkey runs, since collect_encoder reads it from the
  // context. A null output_struct leaves the structure open, whereas a null output_type fails.
  if (!TSRL_ENCODER_CTX_set_output_type(ctx, output_type) ||
      (output_struct != nullptr && !TSRL_ENCODER_CTX_set_output_structure(ctx, output_struct)) ||
      !TSRL_ENCODER_CTX_set_selection(ctx, selection) ||
      (pkey->keymgmt != nullptr && !setup_for_pkey(ctx, pkey, selection, libctx))) {
    TSRL_ENCODER_CTX_free(ctx);
    return nullptr;
  }
  (void)TSRL_ENCODER_CTX_add_extra(ctx, libctx, propquery);
  int save_parameters = pkey->save_parameters;
  // Comes after the encoders were added, as parameters reach only instances already present. The
  // result is ignored, so an encoder that refuses the parameter does not make the creation fail.
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_int("save-parameters", &save_parameters),
                               TSRL_PARAM_construct_end()};
  (void)TSRL_ENCODER_CTX_set_params(ctx, params);
  return ctx;
}

int TSRL_ENCODER_CTX_set_cipher(TSRL_ENCODER_CTX* ctx, const char* cipher_name,
                                const char* propquery) {
  // All three entries start as end markers; two are overwritten and the third keeps terminating
  // the list.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end(),
                         TSRL_PARAM_construct_end()};
  params[0] = TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>(cipher_name), 0);
  params[1] = TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(propquery), 0);
  return TSRL_ENCODER_CTX_set_params(ctx, params);
}

// This and the three setters below fill the same pwdata, which TSRL_ENCODER_to_bio passes to the
// encoders' passphrase callback and TSRL_ENCODER_CTX_free clears. They need a non-null ctx.
int TSRL_ENCODER_CTX_set_passphrase(TSRL_ENCODER_CTX* ctx, const unsigned char* kstr, size_t klen) {
  return tsrl_pw_set_passphrase(&ctx->pwdata, kstr, klen);
}
int TSRL_ENCODER_CTX_set_passphrase_ui(TSRL_ENCODER_CTX* ctx, const UI_METHOD* ui_method,
                                       void* ui_data) {
  return tsrl_pw_set_ui_method(&ctx->pwdata, ui_method, ui_data);
}
int TSRL_ENCODER_CTX_set_pem_password_cb(TSRL_ENCODER_CTX* ctx, pem_password_cb* cb, void* cbarg) {
  return tsrl_pw_set_pem_password_cb(&ctx->pwdata, cb, cbarg);
}
int TSRL_ENCODER_CTX_set_passphrase_cb(TSRL_ENCODER_CTX* ctx, TSRL_PASSPHRASE_CALLBACK* cb,
                                       void* cbarg) {
  return tsrl_pw_set_tsrl_passphrase_cb(&ctx->pwdata, cb, cbarg);
}

}  // extern "C"

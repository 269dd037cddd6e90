// The object store context: a URI or BIO bound to an application or provider loader, the
// expected type and search criteria passed to it, and the records handed out one by one.
#include <cstdarg>
#include <cstring>

#include "internal/bridge.h"
#include "internal/core_bio.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "internal/store.h"
#include "tessrel/bn.h"
#include "tessrel/o_str.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace {

// The size includes the terminator, so a colon at offset 255 or later is not seen.
// TSRL_STORE_open_ex then tries only "file", and TSRL_STORE_delete fails.
constexpr size_t kMaxScheme = 256;  // the URI's first 255 characters are scheme-parsed

int free_info_cb(void* p) {
  TSRL_STORE_INFO_free(static_cast<TSRL_STORE_INFO*>(p));
  return 1;
}

// Everything but freeing the context itself.
int close_it(TSRL_STORE_CTX* ctx) {
  // The result is the loader's own close result. A failed close does not stop the rest of the
  // cleanup.
  int ret = 1;
  if (ctx->fetched_loader != nullptr)
    ret = tsrl::bridge::call(ctx->fetched_loader->p_close, ctx->loader_ctx);
  else if (ctx->loader != nullptr)
    ret = ctx->loader->closefn(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx));
  // Records still cached were never handed out, so they belong to the context and are freed with
  // it.
  TESSREL_sk_pop_free(ctx->cached_info, [](void* p) { (void)free_info_cb(p); });
  ctx->cached_info = nullptr;
  // The fetched loader goes only after p_close has run, because that function pointer lives in it
  // and it holds the provider reference. For a fetched loader ctx->loader points at the same
  // object, so it is not freed separately.
  TSRL_STORE_LOADER_free(ctx->fetched_loader);
  ctx->fetched_loader = nullptr;
  TSRL_free(ctx->properties);
  ctx->properties = nullptr;
  tsrl_pw_clear_passphrase_data(&ctx->pwdata);
  return ret;
}

// Passes the caller's parameters and the property query to a provider loader's context.
int apply_params(const TSRL_STORE_LOADER* fetched, void* loader_ctx, const TSRL_PARAM params[],
                 const char* propq) {
  // Parameters given to a loader that has no setter are a failure rather than being silently
  // ignored.
  if (params != nullptr) {
    if (fetched->p_set_ctx_params == nullptr ||
        !tsrl::bridge::call(fetched->p_set_ctx_params, loader_ctx, params))
      return 0;
  }
  // A "properties" entry in the caller's own parameters wins; propq is sent only when there is
  // none. As above, a loader without a setter makes this fail.
  if (propq != nullptr && TSRL_PARAM_locate_const(params, "properties") == nullptr) {
    const TSRL_PARAM prop[] = {
        TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(propq), 0),
        TSRL_PARAM_construct_end()};
    if (fetched->p_set_ctx_params == nullptr ||
        !tsrl::bridge::call(fetched->p_set_ctx_params, loader_ctx,
                            static_cast<const TSRL_PARAM*>(prop)))
      return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

// Tries each candidate scheme until a loader returns a context, preferring a registered
// application loader to one fetched from a provider. The loader context and any fetched loader
// then move into a new TSRL_STORE_CTX, to be released with TSRL_STORE_close. On failure the errors
// stay on the queue for the caller.
TSRL_STORE_CTX* TSRL_STORE_open_ex(const char* uri, TSRL_LIB_CTX* libctx, const char* propq,
                                   const UI_METHOD* ui_method, void* ui_data,
                                   const TSRL_PARAM params[],
                                   TSRL_STORE_post_process_info_fn post_process,
                                   void* post_process_data) {
  if (uri == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  (void)tsrl_err_load_TSRL_STORE_strings();
  const char* schemes[2] = {"file", nullptr};
  size_t nschemes = 1;
  char scheme_copy[kMaxScheme];
  // The copy is cut to fit and always terminated, so the search for a colon stays inside the
  // buffer. The loaders still receive the full uri.
  TESSREL_strlcpy(scheme_copy, uri, sizeof(scheme_copy));
  if (char* p = std::strchr(scheme_copy, ':')) {
    *p++ = '\0';
    if (TESSREL_strcasecmp(scheme_copy, "file") != 0) {
      if (std::strncmp(p, "//", 2) == 0) nschemes = 0;  // an authority: only that scheme
      schemes[nschemes++] = scheme_copy;
    }
  }

  // This outer mark spans the whole attempt: success drops the errors raised since, while failure
  // removes only the mark and keeps them. Each path out must settle it exactly once, or the
  // caller's own marks go out of step.
  ERR_set_mark();
  TSRL_PASSPHRASE_DATA pwdata{};
  // Clears the local pass-phrase data on each return, including the early ones.
  auto clear_pw = tsrl::scope_exit([&] { tsrl_pw_clear_passphrase_data(&pwdata); });
  if (ui_method != nullptr && (!tsrl_pw_set_ui_method(&pwdata, ui_method, ui_data) ||
                               !tsrl_pw_enable_passphrase_caching(&pwdata))) {
    ERR_raise(ERR_LIB_TSRL_STORE, ERR_R_CRYPTO_LIB);
    ERR_clear_last_mark();
    return nullptr;
  }

  const TSRL_STORE_LOADER* loader = nullptr;
  TSRL_STORE_LOADER* fetched = nullptr;
  void* loader_ctx = nullptr;
  for (size_t i = 0; loader_ctx == nullptr && i < nschemes; ++i) {
    const char* scheme = schemes[i];
    // The inner mark covers only the lookup of a registered loader. If one is found, the mark is
    // removed so that errors from its open are kept.
    ERR_set_mark();
    if ((loader = tsrl_store_get0_loader_int(scheme)) != nullptr) {
      ERR_clear_last_mark();
      if (loader->open_ex != nullptr)
        loader_ctx = loader->open_ex(loader, uri, libctx, propq, ui_method, ui_data);
      else
        loader_ctx = loader->open(loader, uri, ui_method, ui_data);
      // A registered loader settles this scheme: if its open fails, no provider loader is fetched
      // for it and the loop goes on to the next scheme.
      continue;
    }
    // Not finding a registered loader is normal, so that error is discarded before providers are
    // asked.
    ERR_pop_to_mark();
    if ((fetched = TSRL_STORE_LOADER_fetch(libctx, scheme, propq)) != nullptr) {
      loader = fetched;
      void* provctx = tsrl_provider_ctx(fetched->prov);
      // p_open_ex receives the parameters and the pass-phrase callback in one call. With plain
      // p_open they are set afterwards through apply_params, along with the property query.
      if (fetched->p_open_ex != nullptr) {
        loader_ctx =
            tsrl::bridge::call(fetched->p_open_ex, provctx, uri, params,
                               tsrl_pw_passphrase_callback_dec, static_cast<void*>(&pwdata));
      } else if (fetched->p_open != nullptr &&
                 (loader_ctx = tsrl::bridge::call(fetched->p_open, provctx, uri)) != nullptr &&
                 !apply_params(fetched, loader_ctx, params, propq)) {
        (void)tsrl::bridge::call(fetched->p_close, loader_ctx);
        // Null marks this scheme as failed, so the loop can go on after the half-configured
        // context has been closed.
        loader_ctx = nullptr;
      }
      // The reference is dropped here so that a failed "file" loader is not leaked or mistaken for
      // the owner when the second scheme is tried.
      if (loader_ctx == nullptr) {
        TSRL_STORE_LOADER_free(fetched);
        fetched = nullptr;
        loader = nullptr;
      }
    }
    // A pass phrase cached during one attempt does not carry over to the next scheme or into the
    // new context.
    tsrl_pw_clear_passphrase_cache(&pwdata);
  }
  if (loader_ctx == nullptr) {
    // The errors the loaders raised say why.
    ERR_clear_last_mark();
    return nullptr;
  }

  auto* ctx = static_cast<TSRL_STORE_CTX*>(TSRL_zalloc(sizeof(TSRL_STORE_CTX)));
  char* props = propq != nullptr ? TSRL_strdup(propq) : nullptr;
  if (ctx == nullptr || (propq != nullptr && props == nullptr)) {
    // Which close function applies depends on the kind of loader. It has to run before the loader
    // is freed, since p_close is read from it.
    if (fetched != nullptr)
      (void)tsrl::bridge::call(fetched->p_close, loader_ctx);
    else
      (void)loader->closefn(static_cast<TSRL_STORE_LOADER_CTX*>(loader_ctx));
    TSRL_STORE_LOADER_free(fetched);
    TSRL_free(props);
    TSRL_free(ctx);
    ERR_clear_last_mark();
    return nullptr;
  }
  ctx->loader = loader;
  // A null fetched_loader marks a registered application loader. The other context functions use
  // this to choose between the provider functions and the application ones.
  ctx->fetched_loader = fetched;
  ctx->loader_ctx = loader_ctx;
  ctx->post_process = post_process;
  ctx->post_process_data = post_process_data;
  ctx->properties = props;
  // The context takes the pass-phrase source over.
  ctx->pwdata = pwdata;
  // Emptying the local copy keeps the scope guard from clearing data that the context now uses.
  pwdata = TSRL_PASSPHRASE_DATA{};
  // A failed "file" attempt before a successful second scheme leaves nothing behind.
  ERR_pop_to_mark();
  return ctx;
}

TSRL_STORE_CTX* TSRL_STORE_open(const char* uri, const UI_METHOD* ui_method, void* ui_data,
                                TSRL_STORE_post_process_info_fn post_process,
                                void* post_process_data) {
  return TSRL_STORE_open_ex(uri, nullptr, nullptr, ui_method, ui_data, nullptr, post_process,
                            post_process_data);
}

// Reads from an open BIO instead of a URI. Only the one scheme is tried, with no fallback, and the
// rest follows TSRL_STORE_open_ex: a registered loader first, then a fetched one, and the same
// mark handling.
TSRL_STORE_CTX* TSRL_STORE_attach(BIO* bp, const char* scheme, TSRL_LIB_CTX* libctx,
                                  const char* propq, const UI_METHOD* ui_method, void* ui_data,
                                  const TSRL_PARAM params[],
                                  TSRL_STORE_post_process_info_fn post_process,
                                  void* post_process_data) {
  if (scheme == nullptr) scheme = "file";
  (void)tsrl_err_load_TSRL_STORE_strings();
  ERR_set_mark();
  const TSRL_STORE_LOADER* loader = nullptr;
  TSRL_STORE_LOADER* fetched = nullptr;
  void* loader_ctx = nullptr;
  if ((loader = tsrl_store_get0_loader_int(scheme)) != nullptr) {
    // A registered loader without an attach function leaves loader_ctx null, which fails below; no
    // provider is tried in its place.
    if (loader->attach != nullptr)
      loader_ctx = loader->attach(loader, bp, libctx, propq, ui_method, ui_data);
  } else if ((fetched = TSRL_STORE_LOADER_fetch(libctx, scheme, propq)) != nullptr) {
    loader = fetched;
    TSRL_CORE_BIO* cbio = tsrl_core_bio_new_from_bio(bp);
    // The provider sees the BIO only through the core wrapper. If setting the parameters fails,
    // the new loader context is closed and the attach counts as failed.
    if (cbio != nullptr && fetched->p_attach != nullptr &&
        (loader_ctx = tsrl::bridge::call(fetched->p_attach, tsrl_provider_ctx(fetched->prov),
                                         cbio)) != nullptr &&
        !apply_params(fetched, loader_ctx, params, propq)) {
      (void)tsrl::bridge::call(fetched->p_close, loader_ctx);
      loader_ctx = nullptr;
    }
    (void)tsrl_core_bio_free(cbio);
  }
  if (loader_ctx == nullptr) {
    // For a registered loader fetched is null, and freeing null does nothing.
    TSRL_STORE_LOADER_free(fetched);
    ERR_clear_last_mark();
    return nullptr;
  }
  auto* ctx = static_cast<TSRL_STORE_CTX*>(TSRL_zalloc(sizeof(TSRL_STORE_CTX)));
  // The pass-phrase source is set directly in the context, and without a UI method it stays
  // zeroed. Pass-phrase caching is not switched on here, unlike in TSRL_STORE_open_ex.
  if (ctx == nullptr ||
      (ui_method != nullptr && !tsrl_pw_set_ui_method(&ctx->pwdata, ui_method, ui_data))) {
    if (fetched != nullptr)
      (void)tsrl::bridge::call(fetched->p_close, loader_ctx);
    else
      (void)loader->closefn(static_cast<TSRL_STORE_LOADER_CTX*>(loader_ctx));
    TSRL_STORE_LOADER_free(fetched);
    TSRL_free(ctx);
    ERR_clear_last_mark();
    return nullptr;
  }
  ctx->loader = loader;
  ctx->fetched_loader = fetched;
  ctx->loader_ctx = loader_ctx;
  ctx->post_process = post_process;
  ctx->post_process_data = post_process_data;
  ERR_pop_to_mark();
  return ctx;
}

// A loader with no way to take the command counts as success, so a return of 1 does not prove that
// the command had an effect.
int TSRL_STORE_vctrl(TSRL_STORE_CTX* ctx, int cmd, va_list args) {
  if (const TSRL_STORE_LOADER* f = ctx->fetched_loader) {
    if (f->p_set_ctx_params == nullptr) return 1;
    // Both entries start as end markers, so a command other than TSRL_STORE_C_USE_SECMEM sends an
    // empty list.
    TSRL_PARAM params[2] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
    int on = 0;
    if (cmd == TSRL_STORE_C_USE_SECMEM) {
      // The variadic argument must be a pointer to int, not an int. The value is read into on,
      // which outlives the call below.
      on = *va_arg(args, int*);
      params[0] = TSRL_PARAM_construct_int("use_secmem", &on);
    }
    return tsrl::bridge::call(f->p_set_ctx_params, ctx->loader_ctx,
                              static_cast<const TSRL_PARAM*>(params));
  }
  if (ctx->loader->ctrl == nullptr) return 1;
  return ctx->loader->ctrl(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx), cmd, args);
}

int TSRL_STORE_ctrl(TSRL_STORE_CTX* ctx, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  const int ret = TSRL_STORE_vctrl(ctx, cmd, args);
  va_end(args);
  return ret;
}

// Must come before the first TSRL_STORE_load. Zero means no filter, and the highest accepted value
// is TSRL_STORE_INFO_CRL.
int TSRL_STORE_expect(TSRL_STORE_CTX* ctx, int expected_type) {
  if (ctx == nullptr || expected_type < 0 || expected_type > TSRL_STORE_INFO_CRL)
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_PASSED_INVALID_ARGUMENT);
  if (ctx->loading) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_LOADING_STARTED);
  // Stored before the loader is told, because TSRL_STORE_load filters by this value itself. That
  // is why a loader that cannot take the hint still counts as success.
  ctx->expected_type = expected_type;
  if (const TSRL_STORE_LOADER* f = ctx->fetched_loader) {
    if (f->p_set_ctx_params == nullptr) return 1;
    const TSRL_PARAM params[] = {TSRL_PARAM_construct_int("expect", &ctx->expected_type),
                                 TSRL_PARAM_construct_end()};
    return tsrl::bridge::call(f->p_set_ctx_params, ctx->loader_ctx,
                              static_cast<const TSRL_PARAM*>(params));
  }
  if (ctx->loader->expect == nullptr) return 1;
  return ctx->loader->expect(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx), expected_type);
}

int TSRL_STORE_supports_search(TSRL_STORE_CTX* ctx, int search_type) {
  if (const TSRL_STORE_LOADER* f = ctx->fetched_loader) {
    if (f->p_settable_ctx_params == nullptr) return 0;
    // The provider is judged by the parameters it says it can accept. An issuer and serial search
    // needs both keys, so a loader listing only "name" does not support it.
    const TSRL_PARAM* settable =
        tsrl::bridge::call(f->p_settable_ctx_params, tsrl_provider_ctx(f->prov));
    auto has = [&](const char* key) { return TSRL_PARAM_locate_const(settable, key) != nullptr; };
    switch (search_type) {
      case TSRL_STORE_SEARCH_BY_NAME:
        return has("subject");
      case TSRL_STORE_SEARCH_BY_ISSUER_SERIAL:
        return has("name") && has("serial");
      case TSRL_STORE_SEARCH_BY_KEY_FINGERPRINT:
        return has("fingerprint");
      case TSRL_STORE_SEARCH_BY_ALIAS:
        return has("alias");
      default:
        return 0;
    }
  }
  if (ctx->loader->find == nullptr) return 0;
  // A registered loader is probed with a null context and a criterion holding only the type, so
  // its find function must be able to answer from that alone.
  TSRL_STORE_SEARCH tmp{};
  tmp.search_type = search_type;
  return ctx->loader->find(nullptr, &tmp);
}

// Hands one criterion to the loader before loading starts. A registered loader gets the search
// object itself; a provider loader gets it translated into parameters, with names in DER and the
// serial as a BIGNUM. Unlike TSRL_STORE_expect, a loader that cannot take it is an error.
int TSRL_STORE_find(TSRL_STORE_CTX* ctx, const TSRL_STORE_SEARCH* search) {
  if (ctx->loading) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_LOADING_STARTED);
  if (search == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_PASSED_NULL_PARAMETER);
  const TSRL_STORE_LOADER* f = ctx->fetched_loader;
  if (f == nullptr) {
    if (ctx->loader->find == nullptr)
      return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_UNSUPPORTED_OPERATION);
    return ctx->loader->find(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx), search);
  }
  if (f->p_set_ctx_params == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, TSRL_STORE_R_UNSUPPORTED_OPERATION);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  if (bld == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_CRYPTO_LIB);
  unsigned char* der = nullptr;
  BIGNUM* number = nullptr;
  TSRL_PARAM* params = nullptr;
  // Runs on each return below, so the encoded name and the number stay alive until the provider
  // call has finished. The pointers start null because a given search type fills only some of
  // them.
  auto done = tsrl::scope_exit([&] {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
    TSRL_free(der);
    BN_free(number);
  });
  int ok = 0;
  switch (search->search_type) {
    case TSRL_STORE_SEARCH_BY_NAME: {
      const int n = i2d_X509_NAME(search->name, &der);
      // An encoding result of zero or less stops the chain before the length is cast to size_t.
      ok = n > 0 && TSRL_PARAM_BLD_push_octet_string(bld, "subject", der, static_cast<size_t>(n));
      break;
    }
    case TSRL_STORE_SEARCH_BY_ISSUER_SERIAL: {
      const int n = i2d_X509_NAME(search->name, &der);
      ok = n > 0 && (number = ASN1_INTEGER_to_BN(search->serial, nullptr)) != nullptr &&
           TSRL_PARAM_BLD_push_octet_string(bld, "name", der, static_cast<size_t>(n)) &&
           TSRL_PARAM_BLD_push_BN(bld, "serial", number);
      break;
    }
    case TSRL_STORE_SEARCH_BY_KEY_FINGERPRINT:
      ok = TSRL_PARAM_BLD_push_utf8_string(bld, "digest", EVP_MD_get0_name(search->digest), 0) &&
           TSRL_PARAM_BLD_push_octet_string(bld, "fingerprint", search->string,
                                            search->stringlength);
      break;
    case TSRL_STORE_SEARCH_BY_ALIAS:
      ok = TSRL_PARAM_BLD_push_utf8_string(
          bld, "alias", reinterpret_cast<const char*>(search->string), search->stringlength);
      break;
    // An unknown search type leaves ok at 0, so the call fails before the loader is reached.
    default:
      break;
  }
  if (!ok || (params = TSRL_PARAM_BLD_to_param(bld)) == nullptr) return 0;
  return tsrl::bridge::call(f->p_set_ctx_params, ctx->loader_ctx,
                            static_cast<const TSRL_PARAM*>(params));
}

// Returns the next record that survives the callback and the type filter; the caller owns it. Null
// may mean the end, an error or simply nothing from this round, so the caller tells them apart
// with TSRL_STORE_eof and TSRL_STORE_error.
TSRL_STORE_INFO* TSRL_STORE_load(TSRL_STORE_CTX* ctx) {
  // From here on TSRL_STORE_expect and TSRL_STORE_find refuse changes, even if this load yields
  // nothing.
  ctx->loading = 1;
  for (;;) {
    if (TSRL_STORE_eof(ctx)) return nullptr;
    TSRL_STORE_INFO* v = nullptr;
    // An emptied cache is dropped first, so that this round asks the loader again instead of
    // shifting from an empty stack.
    if (ctx->cached_info != nullptr && TESSREL_sk_num(ctx->cached_info) == 0) {
      TESSREL_sk_free(ctx->cached_info);
      ctx->cached_info = nullptr;
    }
    if (ctx->cached_info != nullptr) {
      v = static_cast<TSRL_STORE_INFO*>(TESSREL_sk_shift(ctx->cached_info));
    } else if (const TSRL_STORE_LOADER* f = ctx->fetched_loader) {
      // The provider does not return a record; it reports through tsrl_store_handle_load_result,
      // which is given this structure. The record is then taken from result.v.
      TsrlStoreLoadResult result{nullptr, ctx};
      ctx->error_flag = 0;
      if (!tsrl::bridge::call(f->p_load, ctx->loader_ctx,
                              static_cast<TSRL_CALLBACK*>(tsrl_store_handle_load_result),
                              static_cast<void*>(&result), tsrl_pw_passphrase_callback_dec,
                              static_cast<void*>(&ctx->pwdata))) {
        // The load can fail after a record was already stored, so that record is freed before the
        // error flag is set.
        TSRL_STORE_INFO_free(result.v);
        ctx->error_flag = 1;
        return nullptr;
      }
      v = result.v;
    } else {
      // A registered loader takes a UI method instead of a callback. A pass-phrase source of
      // another kind is passed on as null.
      const TSRL_PASSPHRASE_DATA& pw = ctx->pwdata;
      const UI_METHOD* ui =
          pw.type == TSRL_PASSPHRASE_DATA::kUiMethod ? pw._.ui_method.ui_method : nullptr;
      void* ui_data =
          pw.type == TSRL_PASSPHRASE_DATA::kUiMethod ? pw._.ui_method.ui_method_data : nullptr;
      v = ctx->loader->load(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx), ui, ui_data);
    }
    if (v != nullptr && ctx->post_process != nullptr) {
      // The callback takes over the record and may return a different one. When it returns null
      // the old record is not freed here, so disposing of it is the callback's duty.
      v = ctx->post_process(v, ctx->post_process_data);
      if (v == nullptr) continue;  // the callback dropped it
    }
    // Reached once a round ends without a dropped record. A pass phrase cached for a record the
    // callback dropped is therefore still there for the next round.
    tsrl_pw_clear_passphrase_cache(&ctx->pwdata);
    if (v == nullptr) return nullptr;
    if (ctx->expected_type != 0) {
      const int type = TSRL_STORE_INFO_get_type(v);
      // Names and records of type 0 pass whatever type is expected. With certificates expected, a
      // private key is freed and the loop goes on, while a name is returned.
      if (type != 0 && type != TSRL_STORE_INFO_NAME && type != ctx->expected_type) {
        TSRL_STORE_INFO_free(v);
        continue;
      }
    }
    return v;
  }
}

// Reduces the loader's answer to 0 or 1, so a nonzero value such as -1 also counts as the end.
int TSRL_STORE_eof(TSRL_STORE_CTX* ctx) {
  int ret;
  if (const TSRL_STORE_LOADER* f = ctx->fetched_loader)
    ret = tsrl::bridge::call(f->p_eof, ctx->loader_ctx);
  else
    ret = ctx->loader->eof(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx));
  return ret != 0 ? 1 : 0;
}

// For a provider loader this reports the latest p_load only: the flag is reset before each call
// and set when it fails. A registered loader keeps its own error state.
int TSRL_STORE_error(TSRL_STORE_CTX* ctx) {
  if (ctx->fetched_loader != nullptr) return ctx->error_flag;
  return ctx->loader->error(static_cast<TSRL_STORE_LOADER_CTX*>(ctx->loader_ctx));
}

// Closing null succeeds. The context is freed even when the loader's close fails, so it must not
// be used or closed again whatever the result.
int TSRL_STORE_close(TSRL_STORE_CTX* ctx) {
  if (ctx == nullptr) return 1;
  const int ret = close_it(ctx);
  TSRL_free(ctx);
  return ret;
}

// Deletes through a provider loader only: registered loaders are not consulted, and "file" is not
// tried as a fallback. Without a scheme in the URI, or without a delete function in the loader,
// the result is 0.
int TSRL_STORE_delete(const char* uri, TSRL_LIB_CTX* libctx, const char* propq,
                      const UI_METHOD* ui_method, void* ui_data, const TSRL_PARAM params[]) {
  char scheme[kMaxScheme];
  TESSREL_strlcpy(scheme, uri, sizeof(scheme));
  char* colon = std::strchr(scheme, ':');
  if (colon == nullptr) return 0;
  *colon = '\0';
  TSRL_PASSPHRASE_DATA pwdata{};
  auto clear_pw = tsrl::scope_exit([&] { tsrl_pw_clear_passphrase_data(&pwdata); });
  if (ui_method != nullptr && (!tsrl_pw_set_ui_method(&pwdata, ui_method, ui_data) ||
                               !tsrl_pw_enable_passphrase_caching(&pwdata)))
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_CRYPTO_LIB);
  TSRL_STORE_LOADER* fetched = TSRL_STORE_LOADER_fetch(libctx, scheme, propq);
  int ret = 0;
  if (fetched != nullptr && fetched->p_delete != nullptr)
    ret = tsrl::bridge::call(fetched->p_delete, tsrl_provider_ctx(fetched->prov), uri, params,
                             tsrl_pw_passphrase_callback_dec, static_cast<void*>(&pwdata));
  // The last use of the pass phrase is over, so the cache goes now; the guard clears the rest on
  // return.
  tsrl_pw_clear_passphrase_cache(&pwdata);
  TSRL_STORE_LOADER_free(fetched);
  return ret;
}

}  // extern "C"

// The registry of custom extensions: registration with its refusals, the older three-callback
// style through fixed wrappers, lookups, copies between certificate sets and release.
#include "ssl/ssl_custom_ext.h"

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"

namespace {

// Signed certificate timestamps. custom_ext_register exempts this type from the refusal of
// built-in types and applies a condition of its own.
constexpr unsigned kExtTypeSct = 18;

// The older style's callbacks and arguments, owned by the entry.
struct LegacyAdd {
  // The add and free wrappers receive the same add_arg, so both callbacks have to sit in one
  // record. The parse side has its own argument and so its own record. The inner add_arg stays the
  // application's: it is passed on and not freed here.
  void* add_arg;
  custom_ext_add_cb add_cb;
  custom_ext_free_cb free_cb;
};
struct LegacyParse {
  void* parse_arg;
  custom_ext_parse_cb parse_cb;
};

int legacy_add_thunk(SSL* s, unsigned ext_type, unsigned /*context*/, const unsigned char** out,
                     size_t* outlen, X509* /*x*/, size_t /*chainidx*/, int* al, void* add_arg) {
  const auto* rec = static_cast<const LegacyAdd*>(add_arg);
  // Without an add callback the wrapper reports 1 and leaves out and outlen as the caller set
  // them.
  if (rec->add_cb == nullptr) return 1;
  return rec->add_cb(s, ext_type, out, outlen, al, rec->add_arg);
}

void legacy_free_thunk(SSL* s, unsigned ext_type, unsigned /*context*/, const unsigned char* out,
                       void* add_arg) {
  const auto* rec = static_cast<const LegacyAdd*>(add_arg);
  if (rec->free_cb == nullptr) return;
  rec->free_cb(s, ext_type, out, rec->add_arg);
}

int legacy_parse_thunk(SSL* s, unsigned ext_type, unsigned /*context*/, const unsigned char* in,
                       size_t inlen, X509* /*x*/, size_t /*chainidx*/, int* al, void* parse_arg) {
  const auto* rec = static_cast<const LegacyParse*>(parse_arg);
  // With no parse callback the received data is accepted unread.
  if (rec->parse_cb == nullptr) return 1;
  return rec->parse_cb(s, ext_type, in, inlen, al, rec->parse_arg);
}

// The wrapper's address is the mark of an older-style entry. custom_ext_register_legacy installs
// it even when the application gave no add callback, so the mark is reliable, and it tells copy
// and free that both arguments point to records the entry owns.
bool is_legacy(const custom_ext_method& m) { return m.add_cb == legacy_add_thunk; }

}  // namespace

// Every type of the built-in table is the library's own, so that an application's extension
// of such a type is never registered only to be passed over.
int SSL_extension_supported(unsigned ext_type) {
  for (size_t i = 0; i < TLSEXT_IDX_num_builtins; i++)
    if (tls_extension_type_at(i) == ext_type) return 1;
  return 0;
}

// The result points into the registry's array, which custom_ext_register may move when it grows,
// so it must not be kept across a registration. It can be written through even though the registry
// is const here; custom_exts_copy_flags relies on that.
custom_ext_method* custom_ext_find(const custom_ext_methods* exts, ENDPOINT role, unsigned ext_type,
                                   size_t* idx) {
  for (size_t i = 0; i < exts->meths_count; i++) {
    custom_ext_method* m = &exts->meths[i];
    if (m->ext_type != ext_type) continue;
    if (role == ENDPOINT_BOTH || m->role == role || m->role == ENDPOINT_BOTH) {
      if (idx != nullptr) *idx = i;
      return m;
    }
  }
  return nullptr;
}

// Every refusal comes before the array is touched, so a failed call leaves the registry as it was.
// The arguments are stored as given, and on failure they still belong to the caller.
int custom_ext_register(SSL_CTX* ctx, custom_ext_methods* exts, ENDPOINT role, unsigned ext_type,
                        unsigned context, custom_ext_add_cb_ex add_cb,
                        custom_ext_free_cb_ex free_cb, void* add_arg,
                        custom_ext_parse_cb_ex parse_cb, void* parse_arg) {
  if (exts == nullptr) {
    if (ctx == nullptr || ctx->cert == nullptr) return 0;
    exts = &ctx->cert->custext;
  }
  // A free callback releases what an add callback produced, so one without the other is refused.
  if (add_cb == nullptr && free_cb != nullptr) return 0;
  if (ext_type == kExtTypeSct) {
    // While certificate transparency validation is set up on the context, the library uses this
    // type in the ClientHello itself, so an application may not claim it there. Other messages, or
    // a context without the validation callback, remain open to it.
    if ((context & SSL_EXT_CLIENT_HELLO) != 0 && ctx != nullptr &&
        ctx->ct_validation_callback != nullptr)
      return 0;
  } else if (SSL_extension_supported(ext_type)) {
    return 0;
  }
  // The entry keeps 16 bits. Without this test 0x103E8 would be stored as 0x03E8 and pass for
  // another type.
  if (ext_type > 0xFFFF) return 0;
  // Client and server entries of one type can coexist, but an entry for both roles clashes with
  // either: after a client entry for type 1000, a server one is accepted and one for both is
  // refused.
  if (custom_ext_find(exts, role, ext_type, nullptr) != nullptr) return 0;

  auto* grown = static_cast<custom_ext_method*>(
      TSRL_realloc(exts->meths, (exts->meths_count + 1) * sizeof(custom_ext_method)));
  if (grown == nullptr) return 0;
  // The old block may already be gone after the reallocation, so the new pointer is stored at
  // once. The count rises only when the new entry is filled in.
  exts->meths = grown;
  custom_ext_method& m = exts->meths[exts->meths_count];
  // The grown slot holds indeterminate bytes; clearing it also gives ext_flags its starting value
  // of 0.
  m = custom_ext_method{};
  m.ext_type = static_cast<uint16_t>(ext_type);
  m.role = role;
  m.context = context;
  m.add_cb = add_cb;
  m.free_cb = free_cb;
  m.add_arg = add_arg;
  m.parse_cb = parse_cb;
  m.parse_arg = parse_arg;
  exts->meths_count++;
  return 1;
}

// Wraps the application's callbacks in two heap records and registers the wrappers in the
// context's certificate set. Once registered, the entry owns both records and custom_exts_free
// releases them; until then they are this function's to free.
int custom_ext_register_legacy(SSL_CTX* ctx, ENDPOINT role, unsigned ext_type, unsigned context,
                               custom_ext_add_cb add_cb, custom_ext_free_cb free_cb, void* add_arg,
                               custom_ext_parse_cb parse_cb, void* parse_arg) {
  auto* add = static_cast<LegacyAdd*>(TSRL_malloc(sizeof(LegacyAdd)));
  auto* parse = static_cast<LegacyParse*>(TSRL_malloc(sizeof(LegacyParse)));
  if (add == nullptr || parse == nullptr) {
    TSRL_free(add);
    TSRL_free(parse);
    return 0;
  }
  *add = LegacyAdd{add_arg, add_cb, free_cb};
  *parse = LegacyParse{parse_arg, parse_cb};
  if (!custom_ext_register(ctx, nullptr, role, ext_type, context, legacy_add_thunk,
                           legacy_free_thunk, add, legacy_parse_thunk, parse)) {
    TSRL_free(add);
    TSRL_free(parse);
    return 0;
  }
  return 1;
}

int SSL_CTX_add_custom_ext(SSL_CTX* ctx, unsigned ext_type, unsigned context,
                           SSL_custom_ext_add_cb_ex add_cb, SSL_custom_ext_free_cb_ex free_cb,
                           void* add_arg, SSL_custom_ext_parse_cb_ex parse_cb, void* parse_arg) {
  // One entry serves both roles and context selects the messages. add_arg and parse_arg go in
  // unwrapped, so the registry does not free or duplicate them.
  return custom_ext_register(ctx, nullptr, ENDPOINT_BOTH, ext_type, context, add_cb, free_cb,
                             add_arg, parse_cb, parse_arg);
}

int SSL_CTX_add_client_custom_ext(SSL_CTX* ctx, unsigned ext_type, custom_ext_add_cb add_cb,
                                  custom_ext_free_cb free_cb, void* add_arg,
                                  custom_ext_parse_cb parse_cb, void* parse_arg) {
  return custom_ext_register_legacy(ctx, ENDPOINT_CLIENT, ext_type, kCustomExtLegacyContext, add_cb,
                                    free_cb, add_arg, parse_cb, parse_arg);
}

int SSL_CTX_add_server_custom_ext(SSL_CTX* ctx, unsigned ext_type, custom_ext_add_cb add_cb,
                                  custom_ext_free_cb free_cb, void* add_arg,
                                  custom_ext_parse_cb parse_cb, void* parse_arg) {
  return custom_ext_register_legacy(ctx, ENDPOINT_SERVER, ext_type, kCustomExtLegacyContext, add_cb,
                                    free_cb, add_arg, parse_cb, parse_arg);
}

int SSL_CTX_has_client_custom_ext(const SSL_CTX* ctx, unsigned ext_type) {
  if (ctx == nullptr || ctx->cert == nullptr) return 0;
  // An entry registered for both roles counts as well, since the lookup accepts it for a client.
  return custom_ext_find(&ctx->cert->custext, ENDPOINT_CLIENT, ext_type, nullptr) != nullptr ? 1
                                                                                             : 0;
}

// Clears the received and sent marks so that a handshake starts afresh; the registrations stay.
void custom_ext_init(custom_ext_methods* exts) {
  for (size_t i = 0; i < exts->meths_count; i++) exts->meths[i].ext_flags = 0;
}

// Overwrites dst's array pointer without freeing it, so dst must own no entries beforehand. An
// empty source leaves dst untouched.
int custom_exts_copy(custom_ext_methods* dst, const custom_ext_methods* src) {
  if (src->meths_count == 0) return 1;
  dst->meths = static_cast<custom_ext_method*>(
      TSRL_memdup(src->meths, src->meths_count * sizeof(custom_ext_method)));
  if (dst->meths == nullptr) return 0;
  dst->meths_count = src->meths_count;
  // Each copy owns its older-style records; the ones not copied yet are cleared so a failed
  // copy frees only what it made.
  bool ok = true;
  for (size_t i = 0; i < src->meths_count; i++) {
    custom_ext_method& m = dst->meths[i];
    if (!is_legacy(m)) continue;
    if (!ok) {
      m.add_arg = nullptr;
      m.parse_arg = nullptr;
      continue;
    }
    // Until this point the copied entry still points to the source's records, and freeing it in
    // that state would release them twice. The application's own pointers inside the records are
    // shared by both copies.
    void* add = TSRL_memdup(src->meths[i].add_arg, sizeof(LegacyAdd));
    void* parse = TSRL_memdup(src->meths[i].parse_arg, sizeof(LegacyParse));
    m.add_arg = add;
    m.parse_arg = parse;
    if (add == nullptr || parse == nullptr) ok = false;
  }
  if (!ok) {
    // If the second of three older-style entries fails, the first has its two records, the second
    // has whatever was allocated, and the third was cleared, so this frees nothing of the
    // source's.
    custom_exts_free(dst);
    return 0;
  }
  return 1;
}

int custom_exts_copy_flags(custom_ext_methods* dst, const custom_ext_methods* src) {
  for (size_t i = 0; i < src->meths_count; i++) {
    const custom_ext_method& m = src->meths[i];
    // Entries are matched by role and type, not by position, because the two registries may differ
    // in order or content. One that dst lacks is skipped.
    custom_ext_method* d = custom_ext_find(dst, m.role, m.ext_type, nullptr);
    if (d != nullptr) d->ext_flags = m.ext_flags;
  }
  return 1;
}

void custom_exts_free(custom_ext_methods* exts) {
  for (size_t i = 0; i < exts->meths_count; i++) {
    // Other entries carry the application's own arguments, which are not the registry's to free.
    if (!is_legacy(exts->meths[i])) continue;
    TSRL_free(exts->meths[i].add_arg);
    TSRL_free(exts->meths[i].parse_arg);
  }
  TSRL_free(exts->meths);
  exts->meths = nullptr;
  exts->meths_count = 0;
}

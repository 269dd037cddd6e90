// The signature-scheme table: the built-in rows, the algorithms providers announce
// ("TLS-SIGALG"), and the context's copy with the rows it cannot use disabled.
#include <array>
#include <cstring>
#include <utility>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/tls_sigalgs.inc"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/ssl.h"

namespace {

constexpr TLS_SIGALG_ENTRY kSigalgs[] = {TSRL_TLS_SIGALG_ROWS};
constexpr TLS_SIGALG_ENTRY kLegacyRsa = TSRL_TLS_SIGALG_LEGACY_ROW;
constexpr uint16_t kDefaultCodes[] = {TSRL_TLS_SIGALG_DEFAULT_CODES};
constexpr uint16_t kSuiteBCodes[] = {TSRL_TLS_SIGALG_SUITEB_CODES};
constexpr uint16_t kSlotDefaults[] = {TSRL_TLS_SIGALG_SLOT_DEFAULTS};
// ssl_ctx_setup_sigalgs copies kSigalgs[i] and kDefaultCodes[i] in one loop over
// kTlsBuiltinSigalgs, so the two arrays must keep that length. A row added without a default code
// fails to compile here.
static_assert(std::size(kSigalgs) == kTlsBuiltinSigalgs &&
              std::size(kDefaultCodes) == kTlsBuiltinSigalgs);
// The slot defaults are indexed by certificate slot, so there must be one for each built-in slot.
static_assert(std::size(kSlotDefaults) == kSslPkeyBuiltinSlots);

// The provider list grows by this many entries.
constexpr size_t kSigalgListStep = 10;
constexpr int kTls13 = 0x0304;

// The capability callback receives a single data pointer. This pairs the context being filled with
// the provider being asked, which add_provider_sigalgs needs to tell whose key manager a fetch
// returned.
struct ProviderVisit {
  SSL_CTX* ctx;
  TSRL_PROVIDER* provider;
};

// Works on a half-read entry, since fields not yet read are still null. Resetting the entry lets
// the next record reuse the same slot.
void clear_provider_sigalg(TLS_PROVIDER_SIGALG* a) {
  for (char* text : {a->name, a->sigalg_name, a->sigalg_oid, a->sig_name, a->sig_oid, a->hash_name,
                     a->hash_oid, a->keytype, a->keytype_oid})
    TSRL_free(text);
  *a = TLS_PROVIDER_SIGALG{};
}

// A malformed record and an allocation failure are kept apart because add_provider_sigalgs raises
// an invalid-argument error for the first one only.
enum class Read { kOk, kBad, kNoMemory };

// A UTF-8 item; an absent optional one leaves none.
Read read_text(const TSRL_PARAM* params, const char* key, char** out, bool required) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p == nullptr) return required ? Read::kBad : Read::kOk;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return Read::kBad;
  *out = TSRL_strdup(static_cast<const char*>(p->data));
  return *out != nullptr ? Read::kOk : Read::kNoMemory;
}

// The two names, the code point, the security bits and both version bounds are required; the seven
// texts in the loop are optional. On an early return the strings read so far stay in the entry,
// and the caller has to clear them.
Read read_sigalg(const TSRL_PARAM* params, TLS_PROVIDER_SIGALG* a) {
  unsigned int code = 0;
  const TSRL_PARAM* p = nullptr;
  if (Read r = read_text(params, "tls-sigalg-name", &a->sigalg_name, true); r != Read::kOk)
    return r;
  if (Read r = read_text(params, "tls-sigalg-iana-name", &a->name, true); r != Read::kOk) return r;
  p = TSRL_PARAM_locate_const(params, "tls-sigalg-code-point");
  // The code is read into a wider integer so that an oversized value is rejected and not
  // truncated: 0x10403 would otherwise be stored as 0x0403.
  if (p == nullptr || !TSRL_PARAM_get_uint(p, &code) || code >= 0x10000) return Read::kBad;
  a->code_point = static_cast<uint16_t>(code);
  p = TSRL_PARAM_locate_const(params, "tls-sigalg-sec-bits");
  if (p == nullptr || !TSRL_PARAM_get_uint(p, &a->secbits)) return Read::kBad;
  for (auto [key, out] :
       {std::pair{"tls-sigalg-oid", &a->sigalg_oid}, std::pair{"tls-sigalg-sig-name", &a->sig_name},
        std::pair{"tls-sigalg-sig-oid", &a->sig_oid},
        std::pair{"tls-sigalg-hash-name", &a->hash_name},
        std::pair{"tls-sigalg-hash-oid", &a->hash_oid},
        std::pair{"tls-sigalg-keytype", &a->keytype},
        std::pair{"tls-sigalg-keytype-oid", &a->keytype_oid}})
    if (Read r = read_text(params, key, out, false); r != Read::kOk) return r;
  p = TSRL_PARAM_locate_const(params, "tls-min-tls");
  if (p == nullptr || !TSRL_PARAM_get_int(p, &a->mintls)) return Read::kBad;
  p = TSRL_PARAM_locate_const(params, "tls-max-tls");
  if (p == nullptr || !TSRL_PARAM_get_int(p, &a->maxtls)) return Read::kBad;
  return Read::kOk;
}

// Both 0 and -1 stand for no limit, so an algorithm with mintls 0 and maxtls -1 passes the version
// checks.
bool bound_set(int v) { return v != -1 && v != 0; }

// Registers the algorithm's objects; false when its combined name does not resolve.
bool register_objects(const TLS_PROVIDER_SIGALG* a, const char* fetched) {
  if (a->sigalg_oid != nullptr) OBJ_create(a->sigalg_oid, a->sigalg_name, nullptr);
  // What counts is that the name resolves now, whether through the object just created or through
  // one that existed before. That is why the result of OBJ_create is not examined.
  int combined = OBJ_txt2nid(a->sigalg_name);
  if (combined == NID_undef) return false;
  if (a->sig_name != nullptr && a->sig_oid != nullptr) OBJ_create(a->sig_oid, a->sig_name, nullptr);
  if (a->keytype != nullptr && a->keytype_oid != nullptr)
    OBJ_create(a->keytype_oid, a->keytype, nullptr);
  if (a->hash_name != nullptr && a->hash_oid != nullptr)
    OBJ_create(a->hash_oid, a->hash_name, nullptr);
  int hash = a->hash_name != nullptr ? OBJ_txt2nid(a->hash_name) : NID_undef;
  // Links the combined algorithm to its digest and key type. The digest is NID_undef when the
  // provider names no separate hash.
  OBJ_add_sigid(combined, hash, OBJ_txt2nid(fetched));
  return true;
}

// Handles one announced record. It returns 1 both for a stored record and for one that is passed
// over, and 0 for a malformed one or when memory runs out.
int add_provider_sigalgs(const TSRL_PARAM params[], void* data) {
  auto* visit = static_cast<ProviderVisit*>(data);
  SSL_CTX* ctx = visit->ctx;
  // The list grows 0, 10, 20 and so on. The new tail is zeroed because reading and clearing an
  // entry both depend on its unused pointers being null.
  if (ctx->sigalg_list_max_len == ctx->sigalg_list_len) {
    size_t grown = ctx->sigalg_list_max_len + kSigalgListStep;
    auto* list = static_cast<TLS_PROVIDER_SIGALG*>(
        TSRL_realloc(ctx->sigalg_list, grown * sizeof(TLS_PROVIDER_SIGALG)));
    if (list == nullptr) return 0;
    ctx->sigalg_list = list;
    std::memset(list + ctx->sigalg_list_max_len, 0, kSigalgListStep * sizeof(TLS_PROVIDER_SIGALG));
    ctx->sigalg_list_max_len = grown;
  }
  TLS_PROVIDER_SIGALG* a = &ctx->sigalg_list[ctx->sigalg_list_len];
  // The entry is filled in place, just past the counted ones. Until release() this guard clears it
  // on each way out, so a skipped or rejected record leaks no strings and leaves the slot empty
  // for the next.
  auto drop = tsrl::scope_exit([&] { clear_provider_sigalg(a); });
  if (Read r = read_sigalg(params, a); r != Read::kOk) {
    if (r == Read::kBad) ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
  }
  // These algorithms serve TLS 1.3 only; one that cannot is passed over.
  if (bound_set(a->mintls) && a->mintls < kTls13) return 1;
  if (bound_set(a->maxtls) && a->maxtls < a->mintls)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  if (bound_set(a->maxtls) && a->maxtls < kTls13) return 1;

  const char* fetched = a->keytype != nullptr    ? a->keytype
                        : a->sig_name != nullptr ? a->sig_name
                                                 : a->sigalg_name;
  ERR_set_mark();
  EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(ctx->libctx, fetched, ctx->propq);
  // Another provider may supply the key manager for the same name. The record is kept only if the
  // fetch, under the context's property query, gives the provider that announced it; otherwise it
  // is skipped without an error.
  bool ours = keymgmt != nullptr && EVP_KEYMGMT_get0_provider(keymgmt) == visit->provider;
  bool kept = ours && register_objects(a, fetched);
  EVP_KEYMGMT_free(keymgmt);
  ERR_pop_to_mark();
  // Errors from the fetch and the registration were dropped with the mark, so the failed
  // registration is reported here with an error of its own. The result is still 1, as one unusable
  // record is not a failure of the whole list.
  if (ours && !kept) return TSRL_FAIL(1, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  if (kept) {
    ++ctx->sigalg_list_len;
    drop.release();
  }
  return 1;
}

int collect_provider_sigalgs(TSRL_PROVIDER* provider, void* data) {
  ProviderVisit visit{static_cast<SSL_CTX*>(data), provider};
  // A provider's bad records never stop the visit.
  TSRL_PROVIDER_get_capabilities(provider, "TLS-SIGALG", add_provider_sigalgs, &visit);
  return 1;
}

// The context can sign and verify with the row: its digest was fetched, and a key of its
// type and an operation context for it can be made.
bool row_available(SSL_CTX* ctx, const TLS_SIGALG_ENTRY& lu, EVP_PKEY* probe) {
  if (lu.hash != NID_undef && ssl_md(ctx, lu.hash_idx) == nullptr) return false;
  if (!EVP_PKEY_set_type(probe, lu.sig)) return false;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(ctx->libctx, probe, ctx->propq);
  EVP_PKEY_CTX_free(pctx);
  return pctx != nullptr;
}

}  // namespace

const TLS_SIGALG_ENTRY* tls1_builtin_sigalgs(size_t* count) {
  *count = std::size(kSigalgs);
  return kSigalgs;
}

const TLS_SIGALG_ENTRY* tls1_legacy_rsa_sigalg() { return &kLegacyRsa; }

const uint16_t* tls1_default_sigalg_codes(size_t* count) {
  *count = std::size(kDefaultCodes);
  return kDefaultCodes;
}

const uint16_t* tls1_suiteb_sigalg_codes(size_t* count) {
  *count = std::size(kSuiteBCodes);
  return kSuiteBCodes;
}

uint16_t tls1_slot_default_sigalg_code(size_t slot) {
  // A slot beyond the built-in ones, such as that of a provider algorithm, has no default and
  // gives 0.
  return slot < std::size(kSlotDefaults) ? kSlotDefaults[slot] : 0;
}

const TLS_SIGALG_ENTRY* tls1_builtin_sigalg_by_name(const char* name) {
  for (const TLS_SIGALG_ENTRY& lu : kSigalgs)
    if (std::strcmp(lu.name, name) == 0) return &lu;
  return nullptr;
}

// Rows are tried in table order and the first match wins, so the order matters if two rows share a
// digest and key type.
const TLS_SIGALG_ENTRY* tls1_builtin_sigalg_by_hash_sig(int hash, int sig) {
  for (const TLS_SIGALG_ENTRY& lu : kSigalgs)
    if (lu.hash == hash && lu.sig == sig) return &lu;
  return nullptr;
}

// Run this before ssl_ctx_setup_sigalgs, which sizes its table by the provider list gathered here.
// When the list is empty, ssl_cert_info is left as it was.
int ssl_ctx_load_sigalgs(SSL_CTX* ctx) {
  TSRL_PROVIDER_do_all(ctx->libctx, collect_provider_sigalgs, ctx);
  if (ctx->sigalg_list_len == 0) return 1;
  // Each provider algorithm signs with a certificate type of its own, slot 9 + its index.
  auto* types =
      static_cast<SSL_CERT_LOOKUP*>(TSRL_zalloc(ctx->sigalg_list_len * sizeof(SSL_CERT_LOOKUP)));
  if (types == nullptr) return 0;
  for (size_t i = 0; i < ctx->sigalg_list_len; ++i)
    types[i] = {OBJ_txt2nid(ctx->sigalg_list[i].sigalg_name), 0};
  TSRL_free(ctx->ssl_cert_info);
  ctx->ssl_cert_info = types;
  return 1;
}

// Both arrays are complete before the context is touched, so an allocation failure leaves the
// previous table in place. Built-in rows come first, and provider algorithm i follows at index
// kTlsBuiltinSigalgs + i.
int ssl_ctx_setup_sigalgs(SSL_CTX* ctx) {
  size_t n = kTlsBuiltinSigalgs + ctx->sigalg_list_len;
  auto* rows = static_cast<TLS_SIGALG_ENTRY*>(TSRL_zalloc(n * sizeof(TLS_SIGALG_ENTRY)));
  auto* codes = static_cast<uint16_t*>(TSRL_zalloc(n * sizeof(uint16_t)));
  EVP_PKEY* probe = EVP_PKEY_new();
  auto done = tsrl::scope_exit([&] {
    TSRL_free(rows);
    TSRL_free(codes);
    EVP_PKEY_free(probe);
  });
  if (rows == nullptr || codes == nullptr || probe == nullptr) return 0;

  ERR_set_mark();
  for (size_t i = 0; i < kTlsBuiltinSigalgs; ++i) {
    rows[i] = kSigalgs[i];
    codes[i] = kDefaultCodes[i];
    // An unusable row keeps its place and its code stays in the default list. Clearing enabled
    // makes tls1_lookup_sigalg answer null for that code.
    if (!row_available(ctx, rows[i], probe)) rows[i].enabled = 0;
  }
  ERR_pop_to_mark();
  for (size_t i = 0; i < ctx->sigalg_list_len; ++i) {
    const TLS_PROVIDER_SIGALG& a = ctx->sigalg_list[i];
    TLS_SIGALG_ENTRY& lu = rows[kTlsBuiltinSigalgs + i];
    // The name is borrowed from the provider list, not copied, so the list entry must outlive this
    // row.
    lu.name = a.name;
    lu.sigalg = a.code_point;
    lu.hash = a.hash_name != nullptr ? OBJ_txt2nid(a.hash_name) : NID_undef;
    lu.hash_idx = ssl_get_md_idx(lu.hash);
    lu.sig = OBJ_txt2nid(a.sigalg_name);
    // tls1_sigalg_secbits reverses this sum to find the provider entry again. If there are 9
    // built-in slots, provider algorithm 2 gets slot 11, and 11 - 9 leads back to entry 2.
    lu.sig_idx = static_cast<int>(kSslPkeyBuiltinSlots + i);
    lu.sigandhash = lu.sig;
    lu.curve = NID_undef;
    lu.enabled = 1;
    codes[kTlsBuiltinSigalgs + i] = a.code_point;
  }
  ssl_ctx_free_sigalg_table(ctx);
  ctx->sigalg_lookup_cache = rows;
  ctx->sigalg_lookup_cache_len = n;
  ctx->tls12_sigalgs = codes;
  ctx->tls12_sigalgs_len = n;
  // The context owns the arrays now. Nulling the locals keeps the exit guard from freeing them.
  rows = nullptr;
  codes = nullptr;
  return 1;
}

void ssl_ctx_free_sigalg_table(SSL_CTX* ctx) {
  TSRL_free(ctx->sigalg_lookup_cache);
  TSRL_free(ctx->tls12_sigalgs);
  ctx->sigalg_lookup_cache = nullptr;
  ctx->tls12_sigalgs = nullptr;
  ctx->sigalg_lookup_cache_len = ctx->tls12_sigalgs_len = 0;
}

// The table goes first because its provider rows point at names owned by the list. The pointers
// and counts are reset afterwards, so the context reads as having no algorithms.
void ssl_ctx_free_sigalgs(SSL_CTX* ctx) {
  ssl_ctx_free_sigalg_table(ctx);
  for (size_t i = 0; i < ctx->sigalg_list_len; ++i) clear_provider_sigalg(&ctx->sigalg_list[i]);
  TSRL_free(ctx->sigalg_list);
  TSRL_free(ctx->ssl_cert_info);
  ctx->ssl_cert_info = nullptr;
  ctx->sigalg_list = nullptr;
  ctx->sigalg_list_len = ctx->sigalg_list_max_len = 0;
}

const TLS_SIGALG_ENTRY* tls1_lookup_sigalg(const SSL_CTX* ctx, uint16_t sigalg) {
  for (size_t i = 0; i < ctx->sigalg_lookup_cache_len; ++i) {
    const TLS_SIGALG_ENTRY& lu = ctx->sigalg_lookup_cache[i];
    // The search ends at the first row with this code even if that row is disabled. A disabled
    // built-in row therefore hides a provider row with the same code.
    if (lu.sigalg == sigalg) return lu.enabled ? &lu : nullptr;
  }
  return nullptr;
}

// A scheme without a separate digest succeeds with a null *pmd, so callers must test the return
// value, not the pointer, to detect failure.
int tls1_sigalg_digest(SSL_CTX* ctx, const TLS_SIGALG_ENTRY* lu, const EVP_MD** pmd) {
  if (lu == nullptr) return 0;
  const EVP_MD* md = nullptr;
  if (lu->hash != NID_undef) {
    md = ssl_md(ctx, lu->hash_idx);
    if (md == nullptr) return 0;
  }
  if (pmd != nullptr) *pmd = md;
  return 1;
}

int tls1_sigalg_secbits(SSL_CTX* ctx, const TLS_SIGALG_ENTRY* lu) {
  if (lu->hash != NID_undef) {
    const EVP_MD* md = ssl_md(ctx, lu->hash_idx);
    if (md == nullptr) return 0;
    // Digests with known collision attacks count what the attacks leave.
    switch (EVP_MD_get_type(md)) {
      case NID_SHA1:
        return 64;
      case NID_MD5_SHA1:
        return 67;
      case NID_MD5:
        return 39;
      default:
        break;
    }
    int size = EVP_MD_get_size(md);
    // Collision resistance is half the digest's length in bits, or four bits per byte: a 32-byte
    // digest gives 128.
    return size > 0 ? size * 4 : 0;
  }
  if (lu->sigalg == kTlsSigalgEd25519) return 128;
  if (lu->sigalg == kTlsSigalgEd448) return 224;
  size_t provider = static_cast<size_t>(lu->sig_idx);
  // Reached only by rows without a digest. The announced strength is used when the slot lies in
  // the provider range and its index is within the list; otherwise the strength is 0.
  if (lu->sig_idx >= static_cast<int>(kSslPkeyBuiltinSlots) &&
      provider - kSslPkeyBuiltinSlots < ctx->sigalg_list_len)
    return static_cast<int>(ctx->sigalg_list[provider - kSslPkeyBuiltinSlots].secbits);
  return 0;
}

// The group table of a context, built from the providers' "TLS-GROUP" records at context
// creation, with the fixed group-id to object table and the default group list.
#include <array>
#include <cstring>
#include <utility>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_groups.h"
#include "ssl/tls_groups.inc"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/ssl.h"

namespace {

struct GroupNid {
  int nid;
  uint16_t group_id;
};

constexpr GroupNid kGroupNids[] = {TSRL_TLS_GROUP_NID_ROWS};
constexpr uint16_t kDefaultGroups[] = {TSRL_TLS_GROUP_DEFAULT_IDS};
static_assert(std::size(kGroupNids) == 45 && std::size(kDefaultGroups) == 17);

// The table grows by this many rows.
constexpr size_t kGroupListStep = 10;

struct ProviderVisit {
  SSL_CTX* ctx;
  TSRL_PROVIDER* provider;
};

// While the table is collected, a row's three names share one block, which the TLS name
// starts; the complete table moves them all into one block of the context's (pack_names). A
// context keeps some fifty rows: one block instead of a hundred and fifty saves the
// allocator's overhead on each.
void clear_group(TLS_GROUP_ENTRY* g) {
  TSRL_free(g->tlsname);
  *g = TLS_GROUP_ENTRY{};
}

size_t names_size(const TLS_GROUP_ENTRY& g) {
  return std::strlen(g.tlsname) + std::strlen(g.realname) + std::strlen(g.algorithm) + 3;
}

bool pack_names(SSL_CTX* ctx) {
  size_t total = 0;
  for (size_t i = 0; i < ctx->group_list_len; ++i) total += names_size(ctx->group_list[i]);
  if (total == 0) return true;
  auto* block = static_cast<char*>(TSRL_malloc(total));
  if (block == nullptr) return false;
  char* at = block;
  for (size_t i = 0; i < ctx->group_list_len; ++i) {
    TLS_GROUP_ENTRY& g = ctx->group_list[i];
    char* row = g.tlsname;
    for (char** name : {&g.tlsname, &g.realname, &g.algorithm}) {
      const size_t n = std::strlen(*name) + 1;
      std::memcpy(at, *name, n);
      *name = at;
      at += n;
    }
    TSRL_free(row);
  }
  ctx->group_names = block;
  return true;
}

// Outcome of reading a record: its items were all there, or one was missing or mistyped
// (bad), or a text could not be copied.
enum class Read { kOk, kBad, kNoMemory };

const char* find_text(const TSRL_PARAM* params, const char* key) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p == nullptr || p->data_type != TSRL_PARAM_UTF8_STRING || p->data == nullptr) return nullptr;
  return static_cast<const char*>(p->data);
}

// Copies the three names into one block.
bool copy_names(TLS_GROUP_ENTRY* g, const char* tlsname, const char* realname,
                const char* algorithm) {
  const size_t n1 = std::strlen(tlsname) + 1;
  const size_t n2 = std::strlen(realname) + 1;
  const size_t n3 = std::strlen(algorithm) + 1;
  auto* block = static_cast<char*>(TSRL_malloc(n1 + n2 + n3));
  if (block == nullptr) return false;
  std::memcpy(block, tlsname, n1);
  std::memcpy(block + n1, realname, n2);
  std::memcpy(block + n1 + n2, algorithm, n3);
  g->tlsname = block;
  g->realname = block + n1;
  g->algorithm = block + n1 + n2;
  return true;
}

bool read_uint(const TSRL_PARAM* params, const char* key, unsigned int* out) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  return p != nullptr && TSRL_PARAM_get_uint(p, out);
}

bool read_int(const TSRL_PARAM* params, const char* key, int* out) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  return p != nullptr && TSRL_PARAM_get_int(p, out);
}

// Fills a row from one record; an id of 0x10000 or more and an encapsulation flag other than
// 0 or 1 are bad items too.
Read read_group(const TSRL_PARAM* params, TLS_GROUP_ENTRY* g) {
  unsigned int id = 0;
  unsigned int is_kem = 0;
  const char* tlsname = find_text(params, "tls-group-name");
  const char* realname = find_text(params, "tls-group-name-internal");
  if (tlsname == nullptr || realname == nullptr) return Read::kBad;
  if (!read_uint(params, "tls-group-id", &id) || id >= 0x10000) return Read::kBad;
  g->group_id = static_cast<uint16_t>(id);
  const char* algorithm = find_text(params, "tls-group-alg");
  if (algorithm == nullptr) return Read::kBad;
  if (!copy_names(g, tlsname, realname, algorithm)) return Read::kNoMemory;
  if (!read_uint(params, "tls-group-sec-bits", &g->secbits)) return Read::kBad;
  if (TSRL_PARAM_locate_const(params, "tls-group-is-kem") != nullptr &&
      (!read_uint(params, "tls-group-is-kem", &is_kem) || is_kem > 1))
    return Read::kBad;
  g->is_kem = static_cast<char>(is_kem);
  bool ok = read_int(params, "tls-min-tls", &g->mintls) &&
            read_int(params, "tls-max-tls", &g->maxtls) &&
            read_int(params, "tls-min-dtls", &g->mindtls) &&
            read_int(params, "tls-max-dtls", &g->maxdtls);
  return ok ? Read::kOk : Read::kBad;
}

int add_provider_groups(const TSRL_PARAM params[], void* data) {
  auto* visit = static_cast<ProviderVisit*>(data);
  SSL_CTX* ctx = visit->ctx;
  if (ctx->group_list_max_len == ctx->group_list_len) {
    size_t grown = ctx->group_list_max_len + kGroupListStep;
    auto* list = static_cast<TLS_GROUP_ENTRY*>(
        TSRL_realloc(ctx->group_list, grown * sizeof(TLS_GROUP_ENTRY)));
    if (list == nullptr) return 0;
    ctx->group_list = list;
    std::memset(list + ctx->group_list_max_len, 0, kGroupListStep * sizeof(TLS_GROUP_ENTRY));
    ctx->group_list_max_len = grown;
  }
  TLS_GROUP_ENTRY* g = &ctx->group_list[ctx->group_list_len];
  if (Read r = read_group(params, g); r != Read::kOk) {
    clear_group(g);
    if (r == Read::kBad) ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
  }
  // Only a group the announcing provider can also implement is kept.
  ERR_set_mark();
  EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(ctx->libctx, g->algorithm, ctx->propq);
  if (keymgmt != nullptr && EVP_KEYMGMT_get0_provider(keymgmt) == visit->provider)
    ++ctx->group_list_len;
  else
    clear_group(g);
  EVP_KEYMGMT_free(keymgmt);
  ERR_pop_to_mark();
  return 1;
}

int collect_provider_groups(TSRL_PROVIDER* provider, void* data) {
  ProviderVisit visit{static_cast<SSL_CTX*>(data), provider};
  return TSRL_PROVIDER_get_capabilities(provider, "TLS-GROUP", add_provider_groups, &visit);
}

}  // namespace

int ssl_ctx_load_groups(SSL_CTX* ctx) {
  if (!TSRL_PROVIDER_do_all(ctx->libctx, collect_provider_groups, ctx) || !pack_names(ctx))
    return 0;

  std::array<uint16_t, std::size(kDefaultGroups)> kept{};
  size_t n = 0;
  for (uint16_t id : kDefaultGroups)
    if (tls1_group_by_id(ctx, id) != nullptr) kept[n++] = id;
  if (n == 0) return 1;
  auto* list = static_cast<uint16_t*>(TSRL_malloc(n * sizeof(uint16_t)));
  if (list == nullptr) return 0;
  std::memcpy(list, kept.data(), n * sizeof(uint16_t));
  TSRL_free(ctx->supported_groups_default);
  ctx->supported_groups_default = list;
  ctx->supported_groups_default_len = n;
  return 1;
}

void ssl_ctx_free_groups(SSL_CTX* ctx) {
  if (ctx->group_names == nullptr)
    for (size_t i = 0; i < ctx->group_list_len; ++i) clear_group(&ctx->group_list[i]);
  TSRL_free(ctx->group_names);
  ctx->group_names = nullptr;
  TSRL_free(ctx->group_list);
  ctx->group_list = nullptr;
  ctx->group_list_len = ctx->group_list_max_len = 0;
}

const TLS_GROUP_ENTRY* tls1_group_by_id(SSL_CTX* ctx, uint16_t group_id) {
  for (size_t i = 0; i < ctx->group_list_len; ++i)
    if (ctx->group_list[i].group_id == group_id) return &ctx->group_list[i];
  return nullptr;
}

const char* tls1_group_name_of(SSL_CTX* ctx, uint16_t group_id) {
  const TLS_GROUP_ENTRY* g = tls1_group_by_id(ctx, group_id);
  return g != nullptr ? g->tlsname : nullptr;
}

int tls1_group_id_to_nid(uint16_t group_id, int include_unknown) {
  if (group_id == 0) return 0;
  for (const GroupNid& g : kGroupNids)
    if (g.group_id == group_id) return g.nid;
  return include_unknown ? (kTlsGroupUnknownNidFlag | group_id) : 0;
}

uint16_t tls1_nid_to_group_id(int nid) {
  for (const GroupNid& g : kGroupNids)
    if (g.nid == nid) return g.group_id;
  return 0;
}

// Group lists: from text and from NIDs, the list this side offers, the version check of a
// group, the point formats this side sends, and the received TLS 1.3 key share.
#include <algorithm>
#include <bitset>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_groups.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"

namespace {

constexpr uint16_t kSecp256r1 = 0x0017;
constexpr uint16_t kSecp384r1 = 0x0018;
constexpr uint16_t kSuiteB128[] = {kSecp256r1};
constexpr uint16_t kSuiteB192[] = {kSecp384r1};
constexpr uint16_t kSuiteBBoth[] = {kSecp256r1, kSecp384r1};
constexpr unsigned char kPointFormats[] = {
    kTlsPointFormatUncompressed, kTlsPointFormatCompressedPrime, kTlsPointFormatCompressedChar2};
// Group names in list texts are shorter than this.
constexpr int kGroupNameMax = 64;
// The work list of a list text grows by this many ids.
constexpr size_t kGroupListChunk = 40;

// Stores a copy of ids as the new list; false (old list kept) when memory ran out.
bool store_list(uint16_t** pext, size_t* pextlen, const uint16_t* ids, size_t n) {
  auto* copy = static_cast<uint16_t*>(TSRL_malloc(n * sizeof(uint16_t)));
  if (copy == nullptr) return false;
  std::memcpy(copy, ids, n * sizeof(uint16_t));
  TSRL_free(*pext);
  *pext = copy;
  *pextlen = n;
  return true;
}

// The ids collected from a list text, in the library's memory, and the element that failed it
// when it names no group.
struct GroupListText {
  SSL_CTX* ctx;
  uint16_t* ids = nullptr;
  size_t n = 0;
  size_t cap = 0;
  bool bad_name = false;
  char failed[kGroupNameMax] = {};
  ~GroupListText() { TSRL_free(ids); }
  int refuse(const char* elem, int len) {
    bad_name = true;
    return tls1_keep_failed_element(failed, elem, len);
  }
};

uint16_t group_id_by_name(SSL_CTX* ctx, const char* name) {
  for (size_t i = 0; i < ctx->group_list_len; ++i) {
    const TLS_GROUP_ENTRY& g = ctx->group_list[i];
    if (std::strcmp(g.tlsname, name) == 0 || std::strcmp(g.realname, name) == 0) return g.group_id;
  }
  return 0;
}

int group_list_element(const char* elem, int len, void* arg) {
  auto* list = static_cast<GroupListText*>(arg);
  if (elem == nullptr || len <= 0) return list->refuse(elem, len);
  bool optional = elem[0] == '?';
  if (optional) {
    ++elem;
    --len;
  }
  if (len >= kGroupNameMax) return list->refuse(elem, len);
  char name[kGroupNameMax];
  std::memcpy(name, elem, static_cast<size_t>(len));
  name[len] = '\0';
  uint16_t id = group_id_by_name(list->ctx, name);
  if (id == 0) return optional ? 1 : list->refuse(name, len);
  if (std::find(list->ids, list->ids + list->n, id) != list->ids + list->n) return 1;
  if (list->n == list->cap) {
    auto* grown = static_cast<uint16_t*>(
        TSRL_realloc(list->ids, (list->cap + kGroupListChunk) * sizeof(uint16_t)));
    if (grown == nullptr) return 0;
    list->ids = grown;
    list->cap += kGroupListChunk;
  }
  list->ids[list->n++] = id;
  return 1;
}

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

// DTLS versions count down (0xFEFF is DTLS 1.0, 0xFEFD DTLS 1.2); the pre-standard 0x0100
// is the oldest of all.
int dtls_ordinal(int v) { return v == DTLS1_BAD_VER ? 0xFF00 : v; }

}  // namespace

int tls1_version_cmp(const SSL_CONNECTION* s, int a, int b) {
  if (!is_dtls(s)) return a - b;
  return dtls_ordinal(b) - dtls_ordinal(a);
}

int tls1_set_groups_list(SSL_CTX* ctx, uint16_t** pext, size_t* pextlen, const char* str) {
  // Names are looked up in a context's group table: there is none to check against without one.
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  GroupListText list{ctx};
  const int parsed = CONF_parse_list(str, ':', 1, group_list_element, &list);
  // Memory that ran out, or a missing text, has said so already.
  if (parsed <= 0 && !list.bad_name) return 0;
  // A text whose first name fails names no group, as one that names none at all.
  if (list.n == 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT, "No valid groups in '%s'",
                          str);
  if (parsed <= 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT,
                          "Invalid group '%s' in '%s'", list.failed, str);
  if (pext == nullptr) return 1;
  return store_list(pext, pextlen, list.ids, list.n) ? 1 : 0;
}

int tls1_set_groups(uint16_t** pext, size_t* pextlen, const int* groups, size_t ngroups) {
  if (ngroups == 0) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  // More NIDs than ids must repeat one.
  if (ngroups > 0x10000) return 0;
  // Any id of the table may be set, once: a set over all 16-bit ids finds the repeats.
  tsrl::Owned<uint16_t> ids(static_cast<uint16_t*>(TSRL_malloc(ngroups * sizeof(uint16_t))));
  if (ids == nullptr) return 0;
  std::bitset<0x10000> seen;
  for (size_t i = 0; i < ngroups; ++i) {
    uint16_t id = tls1_nid_to_group_id(groups[i]);
    if (id == 0 || seen[id]) return 0;
    seen[id] = true;
    ids.get()[i] = id;
  }
  TSRL_free(*pext);
  *pext = ids.release();
  *pextlen = ngroups;
  return 1;
}

void tls1_own_groups(SSL_CONNECTION* s, const uint16_t** pgroups, size_t* pgroupslen) {
  switch (s->cert->cert_flags & kCertFlagSuiteB128Los) {
    case kCertFlagSuiteB128Los:
      *pgroups = kSuiteBBoth;
      *pgroupslen = std::size(kSuiteBBoth);
      return;
    case kCertFlagSuiteB128LosOnly:
      *pgroups = kSuiteB128;
      *pgroupslen = std::size(kSuiteB128);
      return;
    case kCertFlagSuiteB192Los:
      *pgroups = kSuiteB192;
      *pgroupslen = std::size(kSuiteB192);
      return;
    default:
      break;
  }
  if (s->ext.supportedgroups == nullptr) {
    SSL_CTX* ctx = s->ssl.ctx;
    *pgroups = ctx->supported_groups_default;
    *pgroupslen = ctx->supported_groups_default_len;
  } else {
    *pgroups = s->ext.supportedgroups;
    *pgroupslen = s->ext.supportedgroups_len;
  }
}

int tls_group_valid_for(SSL_CONNECTION* s, uint16_t group_id, int minversion, int maxversion,
                        int isec, int* okfortls13) {
  if (okfortls13 != nullptr) *okfortls13 = 0;
  const TLS_GROUP_ENTRY* g = tls1_group_by_id(s->ssl.ctx, group_id);
  if (g == nullptr) return 0;
  const bool dtls = is_dtls(s);
  const int gmin = dtls ? g->mindtls : g->mintls;
  const int gmax = dtls ? g->maxdtls : g->maxtls;
  if (gmin < 0 || gmax < 0) return 0;
  bool ret = (gmax == 0 || tls1_version_cmp(s, minversion, gmax) <= 0) &&
             (gmin == 0 || tls1_version_cmp(s, maxversion, gmin) >= 0);
  if (!dtls && ret && okfortls13 != nullptr && maxversion == TLS1_3_VERSION)
    *okfortls13 = (gmax == 0 || gmax > TLS1_2_VERSION) ? 1 : 0;
  if (isec)
    ret =
        ret && (std::strcmp(g->algorithm, "EC") == 0 || std::strcmp(g->algorithm, "X25519") == 0 ||
                std::strcmp(g->algorithm, "X448") == 0);
  return ret ? 1 : 0;
}

void tls1_point_formats(SSL_CONNECTION* s, const unsigned char** pformats, size_t* num_formats) {
  if (s->ext.ecpointformats != nullptr) {
    *pformats = s->ext.ecpointformats;
    *num_formats = s->ext.ecpointformats_len;
    return;
  }
  *pformats = kPointFormats;
  // Suite B leaves out the characteristic-two form (RFC 6460 section 3.1).
  *num_formats = (s->cert->cert_flags & kCertFlagSuiteB128Los) ? 2 : std::size(kPointFormats);
}

int tls13_set_peer_share(EVP_PKEY* pkey, const unsigned char* share, size_t len) {
  if (EVP_PKEY_is_a(pkey, "DH")) {
    // A finite-field share is the public value padded to the full prime length (RFC 8446
    // section 4.2.8.1).
    int bits = EVP_PKEY_get_bits(pkey);
    if (bits <= 0 || len != static_cast<size_t>(bits) / 8) return 0;
  } else if (EVP_PKEY_is_a(pkey, "EC")) {
    // Only the uncompressed point form is allowed (RFC 8446 section 4.2.8.2).
    if (len < 3 || share[0] != 0x04) return 0;
  }
  return EVP_PKEY_set1_encoded_public_key(pkey, share, len);
}

int ssl_key_curve_nid(const EVP_PKEY* pkey) {
  char name[80];
  size_t name_len = 0;
  if (!EVP_PKEY_get_group_name(pkey, name, sizeof(name), &name_len)) return NID_undef;
  return OBJ_txt2nid(name);
}

uint16_t tls1_get_group_id(const EVP_PKEY* pkey) {
  int nid = ssl_key_curve_nid(pkey);
  return nid == NID_undef ? 0 : tls1_nid_to_group_id(nid);
}

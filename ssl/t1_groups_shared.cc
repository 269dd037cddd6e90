// The groups both sides can use: the security question about a group, a server's choice of
// the shared group, the acceptance of one group and whether ECDHE can be negotiated.
#include <algorithm>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "tessrel/ssl.h"

namespace {

// Intersects this side's group list with the peer's and drops groups the table lacks, the security
// callback refuses or the protocol version rules out. Under Suite B the cipher suite alone fixes
// the curve, so the server's choice skips the lists. The own list comes from tls1_own_groups; the
// peer's is read from the connection, so a server must have stored it before choosing.
constexpr uint16_t kSecp256r1 = 0x0017;
constexpr uint16_t kSecp384r1 = 0x0018;
// The two Suite B suites (RFC 6460 section 3.1).
constexpr unsigned long kSuiteBEcdsaAes128Gcm = 0x0300C02B;
constexpr unsigned long kSuiteBEcdsaAes256Gcm = 0x0300C02C;

bool in_list(uint16_t id, const uint16_t* list, size_t n) {
  return std::find(list, list + n, id) != list + n;
}

// Asks the security callback about a group that has a table row.
int group_security(SSL_CONNECTION* s, const TLS_GROUP_ENTRY* g, int op) {
  // The callback gets the id in big-endian order: 0x0018 becomes 00 18.
  unsigned char id[2] = {static_cast<unsigned char>(g->group_id >> 8),
                         static_cast<unsigned char>(g->group_id)};
  return ssl_security_check(s, op, static_cast<int>(g->secbits),
                            tls1_group_id_to_nid(g->group_id, 0), id);
}

}  // namespace

int tls_group_permitted(SSL_CONNECTION* s, uint16_t group_id, int op) {
  const TLS_GROUP_ENTRY* g = tls1_group_by_id(s->ssl.ctx, group_id);
  return g != nullptr && group_security(s, g, op) ? 1 : 0;
}

// Returns the usable group at zero-based position nmatch, or 0 when there is none or this side is
// a client. With peer list {0x0018, 0x0017} and own list {0x0017, 0x0018}, both usable, position 0
// gives 0x0018, or 0x0017 under server preference. For ECDHE under Suite B, new_cipher must be set
// before the call.
uint16_t tls1_pick_shared_group(SSL_CONNECTION* s, int nmatch) {
  if (!s->server) return 0;
  if (nmatch == kTlsSharedGroupForEcdhe) {
    if (tls1_suiteb(s)) {
      // Suite B fixes the curve by the suite.
      unsigned long cid = s->s3.new_cipher->id;
      if (cid == kSuiteBEcdsaAes128Gcm) return kSecp256r1;
      if (cid == kSuiteBEcdsaAes256Gcm) return kSecp384r1;
      return 0;
    }
    nmatch = 0;
  }
  const uint16_t* own = nullptr;
  size_t num_own = 0;
  tls1_own_groups(s, &own, &num_own);
  const uint16_t* peer = s->ext.peer_supportedgroups;
  size_t num_peer = s->ext.peer_supportedgroups_len;
  const uint16_t *pref = peer, *supp = own;
  size_t num_pref = num_peer, num_supp = num_own;
  if (s->options & kSslOpServerPreference) {
    std::swap(pref, supp);
    std::swap(num_pref, num_supp);
  }
  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  int k = 0;
  for (size_t i = 0; i < num_pref; ++i) {
    const uint16_t id = pref[i];
    if (!in_list(id, supp, num_supp)) continue;
    const TLS_GROUP_ENTRY* g = tls1_group_by_id(s->ssl.ctx, id);
    if (g == nullptr || !group_security(s, g, kSslSecopCurveShared)) continue;
    const int gmin = dtls ? g->mindtls : g->mintls;
    const int gmax = dtls ? g->maxdtls : g->maxtls;
    // The range test below cannot catch a maximum of -1 for DTLS, where the comparison is
    // reversed: -1 - 0xFEFD is negative, which reads as within the limit.
    if (gmax == -1) continue;
    if ((gmin != 0 && tls1_version_cmp(s, s->version, gmin) < 0) ||
        (gmax != 0 && tls1_version_cmp(s, s->version, gmax) > 0))
      continue;
    if (nmatch == k) return id;
    ++k;
  }
  return nmatch == kTlsSharedGroupCount ? static_cast<uint16_t>(k) : 0;
}

int tls1_group_acceptable(SSL_CONNECTION* s, uint16_t group_id, int check_own) {
  if (group_id == 0) return 0;
  // Until a suite is chosen, a Suite B connection passes on to the list and security checks alone.
  if (tls1_suiteb(s) && s->s3.new_cipher != nullptr) {
    unsigned long cid = s->s3.new_cipher->id;
    if (cid == kSuiteBEcdsaAes128Gcm) {
      if (group_id != kSecp256r1) return 0;
    } else if (cid == kSuiteBEcdsaAes256Gcm) {
      if (group_id != kSecp384r1) return 0;
    } else {
      return 0;
    }
  }
  if (check_own) {
    const uint16_t* own = nullptr;
    size_t n = 0;
    tls1_own_groups(s, &own, &n);
    if (!in_list(group_id, own, n)) return 0;
  }
  if (!tls_group_permitted(s, group_id, kSslSecopCurveCheck)) return 0;
  // A peer that sent no groups has set no limit, so the group stands; tls1_pick_shared_group finds
  // nothing in that case.
  if (!s->server || s->ext.peer_supportedgroups_len == 0) return 1;
  return in_list(group_id, s->ext.peer_supportedgroups, s->ext.peer_supportedgroups_len) ? 1 : 0;
}

int tls1_ecdhe_possible(SSL_CONNECTION* s, unsigned long cid) {
  if (!tls1_suiteb(s)) return tls1_pick_shared_group(s, 0) != 0 ? 1 : 0;
  if (cid == kSuiteBEcdsaAes128Gcm) return tls1_group_acceptable(s, kSecp256r1, 1);
  if (cid == kSuiteBEcdsaAes256Gcm) return tls1_group_acceptable(s, kSecp384r1, 1);
  return 0;
}

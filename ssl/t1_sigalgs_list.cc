// Signature-scheme lists: from text, NID pairs and code points, the list this side sends and
// writes, the peer's lists, the shared set, the test whether a scheme may be used, and the
// authentication types no sendable scheme serves.
#include <algorithm>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"

namespace {

// Digest-table rows a TLS 1.3-only client never signs with: MD5, SHA-1 and SHA-224.
constexpr int kMdIdxMd5 = 0;
constexpr int kMdIdxSha1 = 1;
constexpr int kMdIdxSha224 = 10;

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

bool is_gost(const TLS_SIGALG_ENTRY* lu) {
  return lu->sig == NID_gost2012_256 || lu->sig == NID_gost2012_512 || lu->sig == NID_gost2001;
}

// Stores a copy of a code-point list, replacing the old one; false when memory ran out.
bool store_codes(uint16_t** plist, uint32_t* plen, const uint16_t* codes, size_t n) {
  auto* copy = static_cast<uint16_t*>(TSRL_malloc(n * sizeof(uint16_t)));
  if (copy == nullptr) return false;
  std::memcpy(copy, codes, n * sizeof(uint16_t));
  TSRL_free(*plist);
  *plist = copy;
  *plen = static_cast<uint32_t>(n);
  return true;
}

struct SigalgListText {
  SSL_CTX* ctx;  // its provider algorithms are recognised, when set
  uint16_t codes[kTlsMaxSigalgs];
  size_t n = 0;
  char failed[kTlsSigalgNameMax] = {};  // the element that failed the text
  int refuse(const char* elem, int len) { return tls1_keep_failed_element(failed, elem, len); }
};

// The signature NID a word of the "signature+hash" form names, or the hash NID of any other.
void classify(const char* word, int* sig, int* hash) {
  if (std::strcmp(word, "RSA") == 0) {
    *sig = NID_rsaEncryption;
  } else if (std::strcmp(word, "RSA-PSS") == 0 || std::strcmp(word, "PSS") == 0) {
    *sig = NID_RSASSA_PSS;
  } else if (std::strcmp(word, "DSA") == 0) {
    *sig = NID_DSA;
  } else if (std::strcmp(word, "ECDSA") == 0) {
    *sig = NID_id_ecPublicKey;
  } else {
    *hash = OBJ_sn2nid(word);
    if (*hash == NID_undef) *hash = OBJ_ln2nid(word);
  }
}

// The code point of one element of a list text, 0 when it names nothing.
uint16_t element_code(const SigalgListText* list, char* word) {
  if (char* plus = std::strchr(word, '+')) {
    *plus = '\0';
    const char* right = plus + 1;
    if (*right == '\0') return 0;
    int sig = NID_undef, hash = NID_undef;
    classify(word, &sig, &hash);
    classify(right, &sig, &hash);
    if (sig == NID_undef || hash == NID_undef) return 0;
    const TLS_SIGALG_ENTRY* lu = tls1_builtin_sigalg_by_hash_sig(hash, sig);
    return lu != nullptr ? lu->sigalg : 0;
  }
  if (list->ctx != nullptr)
    for (size_t i = 0; i < list->ctx->sigalg_list_len; ++i)
      if (std::strcmp(list->ctx->sigalg_list[i].sigalg_name, word) == 0)
        return list->ctx->sigalg_list[i].code_point;
  const TLS_SIGALG_ENTRY* lu = tls1_builtin_sigalg_by_name(word);
  return lu != nullptr ? lu->sigalg : 0;
}

int sigalg_list_element(const char* elem, int len, void* arg) {
  auto* list = static_cast<SigalgListText*>(arg);
  if (elem == nullptr || len <= 0 || list->n == kTlsMaxSigalgs) return list->refuse(elem, len);
  const bool optional = elem[0] == '?';
  if (optional) {
    ++elem;
    --len;
  }
  if (len < 0 || static_cast<size_t>(len) >= kTlsSigalgNameMax) return list->refuse(elem, len);
  char word[kTlsSigalgNameMax];
  std::memcpy(word, elem, static_cast<size_t>(len));
  word[len] = '\0';
  const uint16_t code = element_code(list, word);
  if (code == 0) return optional ? 1 : list->refuse(word, len);
  if (std::find(list->codes, list->codes + list->n, code) == list->codes + list->n)
    list->codes[list->n++] = code;
  return 1;
}

// A client may only sign GOST with a GOST suite in its list. (The check that the suite is
// usable on the connection joins with the suite checks of the client's masks.)
bool client_has_gost_suite(SSL_CONNECTION* s) {
  TESSREL_STACK* ciphers = s->cipher_list != nullptr ? s->cipher_list : s->ssl.ctx->cipher_list;
  for (int i = 0; i < TESSREL_sk_num(ciphers); ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ciphers, i));
    if ((c->algorithm_mkey & (SSL_kGOST | SSL_kGOST18)) != 0) return true;
  }
  return false;
}

bool in_codes(uint16_t code, const uint16_t* list, size_t n) {
  return std::find(list, list + n, code) != list + n;
}

}  // namespace

int tls12_sigalg_permitted(SSL_CONNECTION* s, int op, const TLS_SIGALG_ENTRY* lu) {
  if (lu == nullptr || !lu->enabled) return 0;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if (tls13 && lu->sig == NID_DSA) return 0;
  // The enabled run of versions, with the security callback's say on each; worked out only
  // for the schemes that depend on it, as every scheme of a list is asked in turn.
  int minv = 0, maxv = 0;
  int range_state = -1;
  auto range = [&] {
    if (range_state < 0) range_state = ssl_get_min_max_version(s, &minv, &maxv, nullptr) == 0;
    return range_state == 1;
  };
  // A client that cannot fall back below TLS 1.3 never signs with DSA, MD5, SHA-1 or SHA-224.
  if (!s->server && !is_dtls(s) &&
      (lu->sig == NID_DSA || lu->hash_idx == kMdIdxMd5 || lu->hash_idx == kMdIdxSha1 ||
       lu->hash_idx == kMdIdxSha224) &&
      range() && minv >= TLS1_3_VERSION)
    return 0;
  if (ssl_cert_is_disabled(s->ssl.ctx, static_cast<size_t>(lu->sig_idx))) return 0;
  // A provider's scheme serves TLS 1.3 only: not on DTLS, not once an earlier version runs,
  // and not offered by a client that cannot reach TLS 1.3.
  if (static_cast<size_t>(lu->sig_idx) >= kSslPkeyBuiltinSlots) {
    const int version = s->ssl.method->version;
    if (is_dtls(s) || (version != TLS_ANY_VERSION && version < TLS1_3_VERSION) ||
        (version == TLS_ANY_VERSION && range() && maxv < TLS1_3_VERSION))
      return 0;
  }
  if (is_gost(lu)) {
    // GOST signatures belong to the GOST suites of TLS 1.2.
    if (s->server && tls13) return 0;
    if (!s->server && s->ssl.method->version == TLS_ANY_VERSION && range() &&
        maxv > TLS1_2_VERSION) {
      if (minv > TLS1_2_VERSION || !client_has_gost_suite(s)) return 0;
    }
  }
  unsigned char code[2] = {static_cast<unsigned char>(lu->sigalg >> 8),
                           static_cast<unsigned char>(lu->sigalg)};
  return ssl_security_check(s, op, tls1_sigalg_secbits(s->ssl.ctx, lu), lu->hash, code);
}

int tls1_set_sigalgs_list(SSL_CTX* ctx, CERT* c, const char* str, int client) {
  SigalgListText list{nullptr, {}, 0};
  if (ctx != nullptr && ssl_ctx_load_sigalgs(ctx)) list.ctx = ctx;
  const int parsed = CONF_parse_list(str, ':', 1, sigalg_list_element, &list);
  if (str == nullptr) return 0;
  // A text that names no scheme before it fails says so, as one that names none at all.
  if (parsed <= 0 && list.n > 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT,
                          "Invalid signature algorithm '%s' in '%s'", list.failed, str);
  if (parsed <= 0 || list.n == 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT,
                          "No valid signature algorithms in '%s'", str);
  if (c == nullptr) return 1;
  return tls1_set_sigalg_codes(c, list.codes, list.n, client);
}

int tls1_set_sigalg_nids(CERT* c, const int* psig_nids, size_t salglen, int client) {
  if (salglen % 2 != 0) return 0;
  const size_t n = salglen / 2;
  tsrl::Owned<uint16_t> codes(
      static_cast<uint16_t*>(TSRL_malloc((n > 0 ? n : 1) * sizeof(uint16_t))));
  if (codes == nullptr) return 0;
  for (size_t i = 0; i < n; ++i) {
    const TLS_SIGALG_ENTRY* lu =
        tls1_builtin_sigalg_by_hash_sig(psig_nids[2 * i], psig_nids[2 * i + 1]);
    if (lu == nullptr) return 0;
    codes.get()[i] = lu->sigalg;
  }
  uint16_t** plist = client ? &c->client_sigalgs : &c->conf_sigalgs;
  uint32_t* plen = client ? &c->client_sigalgslen : &c->conf_sigalgslen;
  TSRL_free(*plist);
  *plist = codes.release();
  *plen = static_cast<uint32_t>(n);
  return 1;
}

int tls1_set_sigalg_codes(CERT* c, const uint16_t* codes, size_t n, int client) {
  if (client) return store_codes(&c->client_sigalgs, &c->client_sigalgslen, codes, n) ? 1 : 0;
  return store_codes(&c->conf_sigalgs, &c->conf_sigalgslen, codes, n) ? 1 : 0;
}

size_t tls12_sent_sigalgs(SSL_CONNECTION* s, int sent, const uint16_t** psigs) {
  size_t n = 0;
  const uint16_t* suiteb_codes = tls1_suiteb_sigalg_codes(&n);
  switch (s->cert->cert_flags & kCertFlagSuiteB128Los) {
    case kCertFlagSuiteB128Los:
      *psigs = suiteb_codes;
      return n;
    case kCertFlagSuiteB128LosOnly:
      *psigs = suiteb_codes;
      return 1;
    case kCertFlagSuiteB192Los:
      *psigs = suiteb_codes + 1;
      return 1;
    default:
      break;
  }
  if (s->server == sent && s->cert->client_sigalgs != nullptr) {
    *psigs = s->cert->client_sigalgs;
    return s->cert->client_sigalgslen;
  }
  if (s->cert->conf_sigalgs != nullptr) {
    *psigs = s->cert->conf_sigalgs;
    return s->cert->conf_sigalgslen;
  }
  *psigs = s->ssl.ctx->tls12_sigalgs;
  return s->ssl.ctx->tls12_sigalgs_len;
}

int tls12_copy_sigalgs(SSL_CONNECTION* s, WPACKET* pkt, const uint16_t* psig, size_t psiglen) {
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  bool usable = false;
  for (size_t i = 0; i < psiglen; ++i) {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(s->ssl.ctx, psig[i]);
    if (lu == nullptr || !tls12_sigalg_permitted(s, kSslSecopSigalgSupported, lu)) continue;
    if (!WPACKET_put_bytes(pkt, psig[i], 2)) return 0;
    // TLS 1.3 needs one scheme it can sign handshakes with (RFC 8446 section 4.4.3).
    if (!tls13 || (lu->sig != NID_rsaEncryption && lu->hash != NID_SHA1 && lu->hash != NID_SHA224))
      usable = true;
  }
  if (!usable) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
  return 1;
}

int tls1_save_u16_list(PACKET* pkt, uint16_t** pdest, size_t* pdestlen) {
  const size_t size = PACKET_remaining(pkt);
  if (size == 0 || size % 2 != 0) return 0;
  const size_t n = size / 2;
  auto* list = static_cast<uint16_t*>(TSRL_malloc(n * sizeof(uint16_t)));
  if (list == nullptr) return 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned int hi = 0, lo = 0;
    if (!PACKET_get_1(pkt, &hi) || !PACKET_get_1(pkt, &lo)) {
      TSRL_free(list);
      return 0;
    }
    list[i] = static_cast<uint16_t>((hi << 8) | lo);
  }
  TSRL_free(*pdest);
  *pdest = list;
  *pdestlen = n;
  return 1;
}

int tls1_save_peer_sigalgs(SSL_CONNECTION* s, PACKET* pkt, int cert) {
  if (!(s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs)) return 1;
  if (s->cert == nullptr) return 0;
  if (cert) return tls1_save_u16_list(pkt, &s->s3.peer_cert_sigalgs, &s->s3.peer_cert_sigalgslen);
  return tls1_save_u16_list(pkt, &s->s3.peer_sigalgs, &s->s3.peer_sigalgslen);
}

int tls1_compute_shared_sigalgs(SSL_CONNECTION* s) {
  TSRL_free(s->shared_sigalgs);
  s->shared_sigalgs = nullptr;
  s->shared_sigalgslen = 0;
  const CERT* c = s->cert;
  const uint16_t* conf = nullptr;
  size_t conflen = 0;
  if (!s->server && c->client_sigalgs != nullptr && !tls1_suiteb(s)) {
    conf = c->client_sigalgs;
    conflen = c->client_sigalgslen;
  } else if (c->conf_sigalgs != nullptr && !tls1_suiteb(s)) {
    conf = c->conf_sigalgs;
    conflen = c->conf_sigalgslen;
  } else {
    conflen = tls12_sent_sigalgs(s, 0, &conf);
  }
  const uint16_t* pref = s->s3.peer_sigalgs;
  size_t preflen = s->s3.peer_sigalgslen;
  const uint16_t* allow = conf;
  size_t allowlen = conflen;
  if ((s->options & kSslOpServerPreference) || tls1_suiteb(s)) {
    std::swap(pref, allow);
    std::swap(preflen, allowlen);
  }
  auto take = [&](size_t i) -> const TLS_SIGALG_ENTRY* {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(s->ssl.ctx, pref[i]);
    if (lu == nullptr || !tls12_sigalg_permitted(s, kSslSecopSigalgShared, lu) ||
        !in_codes(pref[i], allow, allowlen))
      return nullptr;
    return lu;
  };
  size_t n = 0;
  for (size_t i = 0; i < preflen; ++i) n += take(i) != nullptr ? 1 : 0;
  if (n == 0) return 1;
  auto* shared =
      static_cast<const TLS_SIGALG_ENTRY**>(TSRL_malloc(n * sizeof(const TLS_SIGALG_ENTRY*)));
  if (shared == nullptr) return 0;
  size_t k = 0;
  for (size_t i = 0; i < preflen && k < n; ++i)
    if (const TLS_SIGALG_ENTRY* lu = take(i)) shared[k++] = lu;
  s->shared_sigalgs = shared;
  s->shared_sigalgslen = k;
  return 1;
}

void ssl_sig_disable_mask(uint32_t* pmask_a, SSL_CONNECTION* s, int op) {
  uint32_t mask = SSL_aRSA | SSL_aDSS | SSL_aECDSA;
  const uint16_t* sigalgs = nullptr;
  const size_t n = tls12_sent_sigalgs(s, 1, &sigalgs);
  for (size_t i = 0; i < n; ++i) {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(s->ssl.ctx, sigalgs[i]);
    if (lu == nullptr) continue;
    const SSL_CERT_LOOKUP* clu =
        ssl_cert_type_by_index(static_cast<size_t>(lu->sig_idx), s->ssl.ctx);
    if (clu == nullptr || (clu->amask & mask) == 0) continue;
    if (tls12_sigalg_permitted(s, op, lu)) mask &= ~clu->amask;
  }
  *pmask_a |= mask;
}

int tls_sigalg_for_curve(SSL_CONNECTION* s, int curve) {
  const SSL_CTX* ctx = s->ssl.ctx;
  const uint16_t* list = s->cert->conf_sigalgs;
  size_t n = s->cert->conf_sigalgslen;
  if (list == nullptr) {
    list = ctx->tls12_sigalgs;
    n = ctx->tls12_sigalgs_len;
  }
  for (size_t i = 0; i < n; ++i) {
    const TLS_SIGALG_ENTRY* rows = ctx->sigalg_lookup_cache;
    const TLS_SIGALG_ENTRY* end = rows + ctx->sigalg_lookup_cache_len;
    const TLS_SIGALG_ENTRY* lu =
        std::find_if(rows, end, [&](const TLS_SIGALG_ENTRY& r) { return r.sigalg == list[i]; });
    if (lu != end && lu->enabled && lu->sig == NID_id_ecPublicKey && lu->curve != NID_undef &&
        lu->curve == curve)
      return 1;
  }
  return 0;
}

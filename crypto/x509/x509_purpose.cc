// Purposes: whether a certificate may serve a use, as the end certificate or as a CA, from its
// cached key usage, extended key usage, Netscape type and CA marks. The opener holds its own
// copy of the ten built-in purposes and a table of added ones.
#include <array>
#include <cstring>

#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/stack.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

using Check = int (*)(const X509_PURPOSE*, const X509*, int);

// The gates of the checks: each passes when x lacks the extension or has one of the bits.
bool xku_gate(const X509* x, uint32_t bits) {
  return (x->ex_flags & EXFLAG_XKUSAGE) == 0 || (x->ex_xkusage & bits) != 0;
}
bool ku_gate(const X509* x, uint32_t bits) {
  return (x->ex_flags & EXFLAG_KUSAGE) == 0 || (x->ex_kusage & bits) != 0;
}
bool ns_gate(const X509* x, uint32_t bit) {
  return (x->ex_flags & EXFLAG_NSCERT) == 0 || (x->ex_nscert & bit) != 0;
}

// A CA for SSL: one marked by a Netscape type alone must carry its SSL CA bit.
int check_ssl_ca(const X509* x) {
  const int ca = tsrl_x509_check_ca(x);
  if (ca == 0) return 0;
  if (ca == 5) return (x->ex_nscert & NS_SSL_CA) != 0 ? 1 : 0;
  return 1;
}

// Whether the first extension of that NID is critical.
bool first_critical(const X509* x, int nid) {
  const int loc = X509_get_ext_by_NID(x, nid, -1);
  return loc >= 0 && X509_EXTENSION_get_critical(X509_get_ext(x, loc)) != 0;
}

int check_purpose_ssl_client(const X509_PURPOSE*, const X509* x, int non_leaf) {
  if (!xku_gate(x, XKU_SSL_CLIENT)) return 0;
  if (non_leaf) return check_ssl_ca(x);
  return ku_gate(x, KU_DIGITAL_SIGNATURE | KU_KEY_AGREEMENT) && ns_gate(x, NS_SSL_CLIENT) ? 1 : 0;
}

int check_purpose_ssl_server(const X509_PURPOSE*, const X509* x, int non_leaf) {
  if (!xku_gate(x, XKU_SSL_SERVER | XKU_SGC)) return 0;
  if (non_leaf) return check_ssl_ca(x);
  return ns_gate(x, NS_SSL_SERVER) &&
                 ku_gate(x, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT)
             ? 1
             : 0;
}

int check_purpose_ns_ssl_server(const X509_PURPOSE* xp, const X509* x, int non_leaf) {
  const int ret = check_purpose_ssl_server(xp, x, non_leaf);
  if (non_leaf || ret == 0) return ret;
  // Key exchange by encrypting to the server's key needs key encipherment.
  return ku_gate(x, KU_KEY_ENCIPHERMENT) ? ret : 0;
}

// The common part of the S/MIME checks: 0, or the strength of the acceptance.
int purpose_smime(const X509* x, int non_leaf) {
  if (!xku_gate(x, XKU_SMIME)) return 0;
  if (non_leaf) {
    const int ca = tsrl_x509_check_ca(x);
    if (ca == 0 || (ca == 5 && (x->ex_nscert & NS_SMIME_CA) == 0)) return 0;
    return ca;
  }
  if ((x->ex_flags & EXFLAG_NSCERT) == 0 || (x->ex_nscert & NS_SMIME) != 0) return 1;
  // An SSL client certificate is accepted for mail with a reservation.
  return (x->ex_nscert & NS_SSL_CLIENT) != 0 ? 2 : 0;
}

int check_purpose_smime_sign(const X509_PURPOSE*, const X509* x, int non_leaf) {
  const int ret = purpose_smime(x, non_leaf);
  if (non_leaf || ret == 0) return ret;
  return ku_gate(x, KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION) ? ret : 0;
}

int check_purpose_smime_encrypt(const X509_PURPOSE*, const X509* x, int non_leaf) {
  const int ret = purpose_smime(x, non_leaf);
  if (non_leaf || ret == 0) return ret;
  return ku_gate(x, KU_KEY_ENCIPHERMENT) ? ret : 0;
}

int check_purpose_crl_sign(const X509_PURPOSE*, const X509* x, int non_leaf) {
  if (non_leaf) return tsrl_x509_check_ca(x);
  return ku_gate(x, KU_CRL_SIGN) ? 1 : 0;
}

int no_check_purpose(const X509_PURPOSE*, const X509*, int) { return 1; }

// OCSP verification examines the responder's certificate itself.
int check_purpose_ocsp_helper(const X509_PURPOSE*, const X509* x, int non_leaf) {
  return non_leaf ? tsrl_x509_check_ca(x) : 1;
}

// RFC 3161 section 2.3: the sole extended key usage time stamping, in a critical extension.
int check_purpose_timestamp_sign(const X509_PURPOSE*, const X509* x, int non_leaf) {
  if (non_leaf) return tsrl_x509_check_ca(x);
  constexpr uint32_t kSigning = KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION;
  if ((x->ex_flags & EXFLAG_KUSAGE) != 0 &&
      ((x->ex_kusage & kSigning) == 0 || (x->ex_kusage & ~kSigning) != 0))
    return 0;
  if ((x->ex_flags & EXFLAG_XKUSAGE) == 0 || x->ex_xkusage != XKU_TIMESTAMP) return 0;
  return first_critical(x, NID_extendedKeyUsage) ? 1 : 0;
}

// The CA/Browser Forum code-signing profile: a signing key only, marked for code signing.
int check_purpose_code_sign(const X509_PURPOSE*, const X509* x, int non_leaf) {
  if (non_leaf) return tsrl_x509_check_ca(x);
  if ((x->ex_flags & EXFLAG_KUSAGE) == 0 || (x->ex_kusage & KU_DIGITAL_SIGNATURE) == 0 ||
      (x->ex_kusage & (KU_KEY_CERT_SIGN | KU_CRL_SIGN)) != 0)
    return 0;
  if (!first_critical(x, NID_keyUsage)) return 0;
  if ((x->ex_flags & EXFLAG_XKUSAGE) == 0 || (x->ex_xkusage & XKU_CODE_SIGN) == 0 ||
      (x->ex_xkusage & (XKU_ANYEKU | XKU_SSL_SERVER)) != 0)
    return 0;
  return 1;
}

constexpr X509_PURPOSE row(int id, int trust, Check check, const char* name, const char* sname) {
  return {id, trust, 0, check, const_cast<char*>(name), const_cast<char*>(sname), nullptr};
}

using Builtin = std::array<X509_PURPOSE, 10>;

constexpr Builtin kBuiltin = {
    row(1, X509_TRUST_SSL_CLIENT, check_purpose_ssl_client, "SSL client", "sslclient"),
    row(2, X509_TRUST_SSL_SERVER, check_purpose_ssl_server, "SSL server", "sslserver"),
    row(3, X509_TRUST_SSL_SERVER, check_purpose_ns_ssl_server, "Netscape SSL server",
        "nssslserver"),
    row(4, X509_TRUST_EMAIL, check_purpose_smime_sign, "S/MIME signing", "smimesign"),
    row(5, X509_TRUST_EMAIL, check_purpose_smime_encrypt, "S/MIME encryption", "smimeencrypt"),
    row(6, X509_TRUST_COMPAT, check_purpose_crl_sign, "CRL signing", "crlsign"),
    row(7, X509_TRUST_DEFAULT, no_check_purpose, "Any Purpose", "any"),
    row(8, X509_TRUST_COMPAT, check_purpose_ocsp_helper, "OCSP helper", "ocsphelper"),
    row(9, X509_TRUST_TSA, check_purpose_timestamp_sign, "Time Stamp signing", "timestampsign"),
    row(10, X509_TRUST_OBJECT_SIGN, check_purpose_code_sign, "Code signing", "codesign")};

struct PurposeState {
  Builtin builtin;
  TESSREL_STACK* added;  // of X509_PURPOSE, by id; null until the first addition
};

TSRL_OPENER_STATIC(PurposeState, g_purpose, PurposeState{kBuiltin, nullptr});

constexpr int kBuiltinCount = static_cast<int>(kBuiltin.size());

int id_cmp(const X509_PURPOSE* const* a, const X509_PURPOSE* const* b) {
  return (*a)->purpose < (*b)->purpose ? -1 : ((*a)->purpose > (*b)->purpose ? 1 : 0);
}
constexpr auto kIdCmp = tsrl::sk_compare<X509_PURPOSE, id_cmp>;

void free_names(X509_PURPOSE* p) {
  if ((p->flags & X509_PURPOSE_DYNAMIC_NAME) == 0) return;
  TSRL_free(p->name);
  TSRL_free(p->sname);
}

void free_record(X509_PURPOSE* p) {
  free_names(p);
  if ((p->flags & X509_PURPOSE_DYNAMIC) != 0) TSRL_free(p);
}

}  // namespace

int tsrl_x509_purpose_trust(int id) {
  const int idx = X509_PURPOSE_get_by_id(id);
  if (idx < 0) return -1;
  return X509_PURPOSE_get0(idx)->trust;
}

extern "C" int X509_check_purpose(X509* x, int id, int non_leaf) {
  if (x == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  if (!tsrl_x509v3_cache_extensions(x)) return -1;
  if (id == -1) return 1;
  const int idx = X509_PURPOSE_get_by_id(id);
  if (idx < 0) return -1;
  const X509_PURPOSE* pt = X509_PURPOSE_get0(idx);
  return pt->check_purpose(pt, x, non_leaf);
}

extern "C" int X509_PURPOSE_get_count(void) {
  return kBuiltinCount + (g_purpose->added != nullptr ? TESSREL_sk_num(g_purpose->added) : 0);
}

extern "C" X509_PURPOSE* X509_PURPOSE_get0(int idx) {
  if (idx < 0) return nullptr;
  if (idx < kBuiltinCount) return &g_purpose->builtin[static_cast<size_t>(idx)];
  return static_cast<X509_PURPOSE*>(TESSREL_sk_value(g_purpose->added, idx - kBuiltinCount));
}

extern "C" int X509_PURPOSE_get_by_sname(const char* sname) {
  for (int i = 0; i < X509_PURPOSE_get_count(); ++i)
    if (std::strcmp(X509_PURPOSE_get0(i)->sname, sname) == 0) return i;
  return -1;
}

extern "C" int X509_PURPOSE_get_by_id(int id) {
  if (id >= 1 && id <= kBuiltinCount) return id - 1;
  if (g_purpose->added == nullptr) return -1;
  X509_PURPOSE key{};
  key.purpose = id;
  const int idx = TESSREL_sk_find(g_purpose->added, &key);
  return idx < 0 ? -1 : idx + kBuiltinCount;
}

extern "C" int X509_PURPOSE_set(int* p, int purpose) {
  if (X509_PURPOSE_get_by_id(purpose) < 0)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_PURPOSE);
  *p = purpose;
  return 1;
}

extern "C" int X509_PURPOSE_add(int id, int trust, int flags, Check ck, const char* name,
                                const char* sname, void* arg) {
  flags &= ~X509_PURPOSE_DYNAMIC;
  flags |= X509_PURPOSE_DYNAMIC_NAME;
  const int idx = X509_PURPOSE_get_by_id(id);
  X509_PURPOSE* ptmp = nullptr;
  if (idx < 0) {
    ptmp = static_cast<X509_PURPOSE*>(TSRL_zalloc(sizeof(X509_PURPOSE)));
    if (ptmp == nullptr) return 0;
    ptmp->flags = X509_PURPOSE_DYNAMIC;
  } else {
    ptmp = X509_PURPOSE_get0(idx);
  }
  char* new_name = TSRL_strdup(name);
  char* new_sname = TSRL_strdup(sname);
  if (new_name == nullptr || new_sname == nullptr) {
    TSRL_free(new_name);
    TSRL_free(new_sname);
    if (idx < 0) TSRL_free(ptmp);
    return 0;
  }
  free_names(ptmp);
  ptmp->name = new_name;
  ptmp->sname = new_sname;
  ptmp->flags = (ptmp->flags & X509_PURPOSE_DYNAMIC) | flags;
  ptmp->purpose = id;
  ptmp->trust = trust;
  ptmp->check_purpose = ck;
  ptmp->usr_data = arg;
  if (idx >= 0) return 1;
  if ((g_purpose->added == nullptr && (g_purpose->added = TESSREL_sk_new(kIdCmp)) == nullptr) ||
      !TESSREL_sk_push(g_purpose->added, ptmp)) {
    free_record(ptmp);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  // Kept in id order here, so that lookups only read the stack.
  TESSREL_sk_sort(g_purpose->added);
  return 1;
}

extern "C" void X509_PURPOSE_cleanup(void) {
  TESSREL_sk_pop_free(g_purpose->added,
                      [](void* p) { free_record(static_cast<X509_PURPOSE*>(p)); });
  g_purpose->added = nullptr;
  // A changed built-in purpose keeps its changes, but its name copies go with the opener: it
  // gets its own names back so that nothing is left behind.
  for (size_t i = 0; i < kBuiltin.size(); ++i) {
    X509_PURPOSE& p = g_purpose->builtin[i];
    if ((p.flags & X509_PURPOSE_DYNAMIC_NAME) == 0) continue;
    free_names(&p);
    p.name = kBuiltin[i].name;
    p.sname = kBuiltin[i].sname;
    p.flags &= ~X509_PURPOSE_DYNAMIC_NAME;
  }
}

extern "C" int X509_PURPOSE_get_id(const X509_PURPOSE* xp) { return xp->purpose; }

extern "C" char* X509_PURPOSE_get0_name(const X509_PURPOSE* xp) { return xp->name; }

extern "C" char* X509_PURPOSE_get0_sname(const X509_PURPOSE* xp) { return xp->sname; }

extern "C" int X509_PURPOSE_get_trust(const X509_PURPOSE* xp) { return xp->trust; }

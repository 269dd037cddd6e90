// The certificate set of contexts and connections: creation, copies, release, the current slot,
// the stores and the certificate-type records.
#include "ssl/ssl_cert.h"

#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/threads.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace {

// Creates, copies and releases the reference-counted certificate set that a context or connection
// holds. ssl_cert_new makes a zeroed set, ssl_cert_dup fills a second one through copy_set, and
// ssl_cert_free tears a set down once its last reference goes. The current slot, c->key, points
// into the set's own pkeys array, and ssl_cert_select_slot and ssl_cert_step_slot move it. The
// type lookups share one index space: the 9 built-in rows first, then the context's provider rows.
constexpr int kDefaultSecurityLevel = 2;

// The built-in certificate types in slot order.
constexpr SSL_CERT_LOOKUP kBuiltinCertTypes[kSslPkeyNum] = {
    {NID_rsaEncryption, SSL_aRSA},
    {NID_rsassaPss, SSL_aRSA},
    {NID_dsa, SSL_aDSS},
    {NID_X9_62_id_ecPublicKey, SSL_aECDSA},
    {NID_id_GostR3410_2001, SSL_aGOST01},
    {NID_id_GostR3410_2012_256, SSL_aGOST12},
    {NID_id_GostR3410_2012_512, SSL_aGOST12},
    {NID_ED25519, SSL_aECDSA},
    {NID_ED448, SSL_aECDSA},
};

void free_x509(void* p) { X509_free(static_cast<X509*>(p)); }

// Drops what the slot owns and nulls each pointer, so the slot can be filled again and a second
// clear finds nothing to free.
void clear_slot(CERT_PKEY* cpk) {
  X509_free(cpk->x509);
  cpk->x509 = nullptr;
  EVP_PKEY_free(cpk->privatekey);
  cpk->privatekey = nullptr;
  TESSREL_sk_pop_free(cpk->chain, free_x509);
  cpk->chain = nullptr;
  TSRL_free(cpk->serverinfo);
  cpk->serverinfo = nullptr;
  cpk->serverinfo_length = 0;
}

// A new array holding a copy of n elements of src (none for none).
template <typename T>
[[nodiscard]] bool dup_array(T** dst, const T* src, size_t n) {
  *dst = nullptr;
  // An absent source counts as success and leaves *dst null; the final test can then treat null as
  // a failed allocation.
  if (src == nullptr) return true;
  *dst = static_cast<T*>(TSRL_memdup(src, n * sizeof(T)));
  return *dst != nullptr;
}

// Fills ret (allocated with c's slot count) from c; false on the first failure.
bool copy_set(CERT* ret, const CERT* c) {
  if (c->dh_tmp != nullptr) {
    // The reference is taken before the pointer is stored. If it fails, ret holds no pointer it
    // has no reference for, and ssl_cert_free(ret) stays balanced. The slots and stores below keep
    // the same order.
    if (!EVP_PKEY_up_ref(c->dh_tmp)) return false;
    ret->dh_tmp = c->dh_tmp;
  }
  ret->dh_tmp_cb = c->dh_tmp_cb;
  ret->dh_tmp_auto = c->dh_tmp_auto;

  for (size_t i = 0; i < c->ssl_pkey_num; i++) {
    const CERT_PKEY* cpk = &c->pkeys[i];
    CERT_PKEY* rpk = &ret->pkeys[i];
    if (cpk->x509 != nullptr) {
      if (!X509_up_ref(cpk->x509)) return false;
      rpk->x509 = cpk->x509;
    }
    if (cpk->privatekey != nullptr) {
      if (!EVP_PKEY_up_ref(cpk->privatekey)) return false;
      rpk->privatekey = cpk->privatekey;
    }
    if (cpk->chain != nullptr) {
      // The copy gets a stack of its own over the same certificates, so later additions to one
      // set's chain do not show in the other.
      rpk->chain = X509_chain_up_ref(cpk->chain);
      if (rpk->chain == nullptr) return TSRL_FAIL(false, ERR_LIB_SSL, ERR_R_X509_LIB);
    }
    if (cpk->serverinfo != nullptr) {
      rpk->serverinfo =
          static_cast<unsigned char*>(TSRL_memdup(cpk->serverinfo, cpk->serverinfo_length));
      if (rpk->serverinfo == nullptr) return false;
      rpk->serverinfo_length = cpk->serverinfo_length;
    }
  }

  // Each length is set only after its array has been copied, so a half-filled set never claims
  // elements it lacks.
  if (!dup_array(&ret->conf_sigalgs, c->conf_sigalgs, c->conf_sigalgslen)) return false;
  ret->conf_sigalgslen = c->conf_sigalgslen;
  if (!dup_array(&ret->client_sigalgs, c->client_sigalgs, c->client_sigalgslen)) return false;
  ret->client_sigalgslen = c->client_sigalgslen;
  if (!dup_array(&ret->ctype, c->ctype, c->ctype_len)) return false;
  ret->ctype_len = c->ctype_len;
  ret->cert_flags = c->cert_flags;
  ret->cert_cb = c->cert_cb;
  // The callback arguments, here and in sec_ex, are copied as bare pointers: both sets then refer
  // to the same caller object, which neither frees.
  ret->cert_cb_arg = c->cert_cb_arg;

  if (c->verify_store != nullptr) {
    if (!X509_STORE_up_ref(c->verify_store)) return false;
    ret->verify_store = c->verify_store;
  }
  if (c->chain_store != nullptr) {
    if (!X509_STORE_up_ref(c->chain_store)) return false;
    ret->chain_store = c->chain_store;
  }

  ret->sec_cb = c->sec_cb;
  ret->sec_level = c->sec_level;
  ret->sec_ex = c->sec_ex;
  if (!custom_exts_copy(&ret->custext, &c->custext)) return false;
  if (c->psk_identity_hint != nullptr) {
    ret->psk_identity_hint = TSRL_strdup(c->psk_identity_hint);
    if (ret->psk_identity_hint == nullptr) return false;
  }
  return true;
}

// The provider certificate types of a context (none without a context).
size_t provider_type_count(const SSL_CTX* ctx) {
  // Reports 0 when ssl_cert_info is null, so callers may index that array for any i below the
  // result without a check of their own.
  return ctx != nullptr && ctx->ssl_cert_info != nullptr ? ctx->sigalg_list_len : 0;
}

}  // namespace

CERT* ssl_cert_new(size_t n) {
  // The built-in slot indexes 0 to 8 must exist in every set, so a smaller n is refused.
  if (n < kSslPkeyNum) return nullptr;
  auto* c = static_cast<CERT*>(TSRL_zalloc(sizeof(CERT)));
  if (c == nullptr) return nullptr;
  // Zeroed slots matter: clear_slot and the slot searches read null as empty.
  c->pkeys = static_cast<CERT_PKEY*>(TSRL_zalloc(n * sizeof(CERT_PKEY)));
  if (c->pkeys == nullptr) {
    TSRL_free(c);
    return nullptr;
  }
  c->ssl_pkey_num = static_cast<uint32_t>(n);
  c->key = &c->pkeys[kSslPkeyRsa];
  c->sec_level = kDefaultSecurityLevel;
  c->sec_cb = ssl_default_security_callback;
  c->references = 1;
  return c;
}

CERT* ssl_cert_dup(CERT* c) {
  if (c == nullptr) return nullptr;
  CERT* ret = ssl_cert_new(c->ssl_pkey_num);
  if (ret == nullptr) return nullptr;
  // The current slot is carried over by index, since c->key points into c's own array. With slot 3
  // current in c, ret->key becomes &ret->pkeys[3].
  ret->key = &ret->pkeys[ssl_cert_slot_index(c, c->key)];
  if (!copy_set(ret, c)) {
    // Releases a partly filled copy as well: what was not reached is still null or zero, and the
    // count of 1 drops to 0.
    ssl_cert_free(ret);
    return nullptr;
  }
  return ret;
}

// Empties the slots but keeps the array and c->key, so the current slot may be an empty one
// afterwards.
void ssl_cert_clear_slots(CERT* c) {
  if (c == nullptr) return;
  for (size_t i = 0; i < c->ssl_pkey_num; i++) clear_slot(&c->pkeys[i]);
}

void ssl_cert_free(CERT* c) {
  if (c == nullptr) return;
  // Only the holder that brings the count to 0 goes on to free the contents; earlier calls just
  // give up their reference.
  if (tsrl::refcount_add(&c->references, -1) > 0) return;
  EVP_PKEY_free(c->dh_tmp);
  // Must come before pkeys is freed, as the slots live in that array. c->key needs no release
  // because it points there too.
  ssl_cert_clear_slots(c);
  TSRL_free(c->conf_sigalgs);
  TSRL_free(c->client_sigalgs);
  TSRL_free(c->ctype);
  X509_STORE_free(c->verify_store);
  X509_STORE_free(c->chain_store);
  custom_exts_free(&c->custext);
  TSRL_free(c->psk_identity_hint);
  TSRL_free(c->pkeys);
  TSRL_free(c);
}

// Makes the slot holding x current; slots without a private key are passed over. Two passes let
// the very same object win: if slot 2 holds an equal certificate and slot 5 holds x itself, slot 5
// is chosen. Without a match c->key stays as it was and the result is 0.
int ssl_cert_select_slot(CERT* c, const X509* x) {
  if (x == nullptr) return 0;
  // The same object first, then an equal certificate.
  for (size_t i = 0; i < c->ssl_pkey_num; i++) {
    CERT_PKEY* cpk = &c->pkeys[i];
    if (cpk->x509 == x && cpk->privatekey != nullptr) {
      c->key = cpk;
      return 1;
    }
  }
  for (size_t i = 0; i < c->ssl_pkey_num; i++) {
    CERT_PKEY* cpk = &c->pkeys[i];
    if (cpk->privatekey != nullptr && cpk->x509 != nullptr && X509_cmp(cpk->x509, x) == 0) {
      c->key = cpk;
      return 1;
    }
  }
  return 0;
}

// Walks the slots that have both certificate and private key. With slots 0, 3 and 7 filled, First
// gives 0, then Next gives 3 and 7; one more Next returns 0 and leaves slot 7 current.
int ssl_cert_step_slot(CERT* c, int op) {
  if (c == nullptr) return 0;
  size_t i;
  if (op == kSslCertSetFirst) {
    i = 0;
  } else if (op == kSslCertSetNext) {
    i = ssl_cert_slot_index(c, c->key) + 1;
  } else {
    return 0;
  }
  for (; i < c->ssl_pkey_num; i++) {
    CERT_PKEY* cpk = &c->pkeys[i];
    if (cpk->x509 != nullptr && cpk->privatekey != nullptr) {
      c->key = cpk;
      return 1;
    }
  }
  return 0;
}

void ssl_cert_set_cert_callback(CERT* c, ssl_cert_cb cb, void* arg) {
  c->cert_cb = cb;
  c->cert_cb_arg = arg;
}

// With ref zero the set takes over the caller's reference; otherwise it takes one of its own and
// the caller keeps theirs. A null store clears the field.
int ssl_cert_set_store(CERT* c, X509_STORE* store, int chain, int ref) {
  X509_STORE** pstore = chain != 0 ? &c->chain_store : &c->verify_store;
  X509_STORE_free(*pstore);
  *pstore = store;
  if (ref != 0 && store != nullptr) X509_STORE_up_ref(store);
  return 1;
}

// Hands out a borrowed pointer, null if none is set; no reference is added, so the caller must not
// free it.
int ssl_cert_get_store(CERT* c, X509_STORE** pstore, int chain) {
  *pstore = chain != 0 ? c->chain_store : c->verify_store;
  return 1;
}

int ssl_cert_type_by_nid(int nid, size_t* pidx, const SSL_CTX* ctx) {
  for (size_t i = 0; i < kSslPkeyNum; i++) {
    if (kBuiltinCertTypes[i].nid == nid) {
      *pidx = i;
      return 1;
    }
  }
  const size_t n = provider_type_count(ctx);
  for (size_t i = 0; i < n; i++) {
    if (ctx->ssl_cert_info[i].nid == nid) {
      *pidx = kSslPkeyNum + i;
      return 1;
    }
  }
  return 0;
}

const SSL_CERT_LOOKUP* ssl_cert_type_by_key(const EVP_PKEY* pk, size_t* pidx, const SSL_CTX* ctx) {
  if (pk == nullptr) return nullptr;
  // EVP_PKEY_is_a compares names, and a key may be known by either the short or the long object
  // name, so both are tried.
  const auto is_type = [pk](int nid) {
    const char* sn = OBJ_nid2sn(nid);
    if (sn != nullptr && EVP_PKEY_is_a(pk, sn)) return true;
    const char* ln = OBJ_nid2ln(nid);
    return ln != nullptr && EVP_PKEY_is_a(pk, ln);
  };
  for (size_t i = 0; i < kSslPkeyNum; i++) {
    if (is_type(kBuiltinCertTypes[i].nid)) {
      if (pidx != nullptr) *pidx = i;
      // The record belongs to the static table, or below to the context, and must not be freed by
      // the caller.
      return &kBuiltinCertTypes[i];
    }
  }
  const size_t n = provider_type_count(ctx);
  for (size_t i = 0; i < n; i++) {
    if (is_type(ctx->ssl_cert_info[i].nid)) {
      if (pidx != nullptr) *pidx = kSslPkeyNum + i;
      return &ctx->ssl_cert_info[i];
    }
  }
  return nullptr;
}

const SSL_CERT_LOOKUP* ssl_cert_type_by_index(size_t idx, const SSL_CTX* ctx) {
  if (idx < kSslPkeyNum) return &kBuiltinCertTypes[idx];
  // The subtraction cannot wrap, as smaller indexes returned above. With 2 provider types, index
  // 10 gives record 1, while index 11 fails 2 < 2 and yields null.
  if (idx - kSslPkeyNum < provider_type_count(ctx)) return &ctx->ssl_cert_info[idx - kSslPkeyNum];
  return nullptr;
}

int ssl_cert_is_disabled(const SSL_CTX* ctx, size_t idx) {
  // Provider types are never reported as disabled here; the mask is tested for the built-in rows
  // alone.
  if (idx >= kSslPkeyNum) return 0;
  const SSL_CERT_LOOKUP* cl = ssl_cert_type_by_index(idx, ctx);
  return cl == nullptr || (cl->amask & ctx->disabled_auth_mask) != 0 ? 1 : 0;
}

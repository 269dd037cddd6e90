// Building PKCS#12 files: a whole file from a key, its certificate and further certificates,
// and the bag and safe adders it is made of.
#include <cstring>

#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"

namespace {

// Builds a PKCS#12 file from the inside out: certificates, keys and secrets become bags, a list of
// bags is packed into a safe, and the list of safes goes into the file, over which the MAC is set
// last. The create function puts the certificates into one safe, encrypted as a whole unless its
// NID is -1, and the key into a second safe that stays plain data because its bag carries its own
// encryption. The adders create a missing list themselves and take that creation back when they
// fail.
void free_bags(TESSREL_STACK* bags) {
  TESSREL_sk_pop_free(bags, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
}

void free_safes(TESSREL_STACK* safes) {
  TESSREL_sk_pop_free(safes, reinterpret_cast<TESSREL_sk_freefunc>(PKCS7_free));
}

// Appends to *pbags, creating the list; with a null list pointer the bag stays the caller's.
bool add_bag(TESSREL_STACK** pbags, PKCS12_SAFEBAG* bag) {
  if (pbags == nullptr) return true;
  bool created = false;
  if (*pbags == nullptr) {
    if ((*pbags = TESSREL_sk_new_null()) == nullptr) return false;
    created = true;
  }
  if (TESSREL_sk_push(*pbags, bag) > 0) return true;
  // A list made by this call is undone, while a list that came from the caller stays as it was.
  // The bag is not freed here on failure; that is left to the adder that made it.
  if (created) {
    TESSREL_sk_free(*pbags);
    *pbags = nullptr;
  }
  return false;
}

// The bag returned is the very one the list now owns, so a caller may go on editing it but frees
// it itself only when it passed a null list pointer.
PKCS12_SAFEBAG* add_cert_bag(TESSREL_STACK** pbags, X509* cert, const char* name, int namelen,
                             unsigned char* keyid, int keyidlen) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(cert);
  if (bag == nullptr) return nullptr;
  // Adding to the list comes last: when the name or the key ID fails, no list refers to the bag
  // yet and it can be freed without leaving a dangling entry.
  if ((name != nullptr && !PKCS12_add_friendlyname_utf8(bag, name, namelen)) ||
      (keyid != nullptr && !PKCS12_add_localkeyid(bag, keyid, keyidlen)) || !add_bag(pbags, bag)) {
    PKCS12_SAFEBAG_free(bag);
    return nullptr;
  }
  return bag;
}

// Copies a key attribute to the bag when the key has it.
bool copy_key_attr(PKCS12_SAFEBAG* bag, const EVP_PKEY* pkey, int nid) {
  const int idx = EVP_PKEY_get_attr_by_NID(pkey, nid, -1);
  if (idx < 0) return true;
  X509_ATTRIBUTE* attr = EVP_PKEY_get_attr(pkey, idx);
  TESSREL_STACK* attrs = const_cast<TESSREL_STACK*>(PKCS12_SAFEBAG_get0_attrs(bag));
  const bool ok = X509at_add1_attr(&attrs, attr) != nullptr;
  // On a bag without attributes attrs starts null and the add creates a list, so the pointer now
  // differs and has to be handed to the bag. Where the bag had a list, the attribute went into it
  // in place.
  if (ok && attrs != PKCS12_SAFEBAG_get0_attrs(bag)) PKCS12_SAFEBAG_set0_attrs(bag, attrs);
  return ok;
}

// Runs the caller's callback on the bag just added: -1 fails, 0 drops the bag.
bool run_cb(PKCS12_create_cb* cb, void* cbarg, TESSREL_STACK* bags, PKCS12_SAFEBAG* bag) {
  if (cb == nullptr) return true;
  const int r = cb(bag, cbarg);
  if (r == -1) return TSRL_FAIL(false, ERR_LIB_PKCS12, PKCS12_R_CALLBACK_FAILED);
  if (r == 0) {
    // The entry leaves the list before the bag is freed, or freeing the list later would reach it
    // again. The list itself stays, even when it is now empty.
    TESSREL_sk_delete_ptr(bags, bag);
    PKCS12_SAFEBAG_free(bag);
  }
  return true;
}

}  // namespace

extern "C" {

// Name and key ID come from the certificate's own alias and key ID; whichever is null gives no
// attribute on the bag.
PKCS12_SAFEBAG* PKCS12_add_cert(TESSREL_STACK** pbags, X509* cert) {
  int namelen = -1;
  int keyidlen = -1;
  unsigned char* name = X509_alias_get0(cert, &namelen);
  unsigned char* keyid = X509_keyid_get0(cert, &keyidlen);
  return add_cert_bag(pbags, cert, reinterpret_cast<const char*>(name), namelen, keyid, keyidlen);
}

// A key_nid of -1 makes a plain key bag, other values a shrouded one encrypted with that
// algorithm. A key_usage of 0 adds no usage attribute.
PKCS12_SAFEBAG* PKCS12_add_key_ex(TESSREL_STACK** pbags, EVP_PKEY* key, int key_usage, int iter,
                                  int key_nid, const char* pass, TSRL_LIB_CTX* ctx,
                                  const char* propq) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  if (p8 == nullptr) return nullptr;
  auto free_p8 = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8); });
  if (key_usage != 0 && !PKCS8_add_keyusage(p8, key_usage)) return nullptr;
  PKCS12_SAFEBAG* bag = nullptr;
  if (key_nid == -1) {
    if ((bag = PKCS12_SAFEBAG_create0_p8inf(p8)) == nullptr) return nullptr;
    // The plain key bag has taken p8 over, so the guard must let go of it or p8 would be freed
    // twice. The encrypting branch leaves p8 to the guard.
    free_p8.release();
  } else {
    bag =
        PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(key_nid, pass, -1, nullptr, 0, iter, p8, ctx, propq);
    if (bag == nullptr) return nullptr;
  }
  if (!add_bag(pbags, bag)) {
    PKCS12_SAFEBAG_free(bag);
    return nullptr;
  }
  return bag;
}

PKCS12_SAFEBAG* PKCS12_add_key(TESSREL_STACK** pbags, EVP_PKEY* key, int key_usage, int iter,
                               int key_nid, const char* pass) {
  return PKCS12_add_key_ex(pbags, key, key_usage, iter, key_nid, pass, nullptr, nullptr);
}

// The value is wrapped as an OCTET STRING under the caller's type NID. Ownership of the bag
// follows the rule of the other adders.
PKCS12_SAFEBAG* PKCS12_add_secret(TESSREL_STACK** pbags, int nid_type, const unsigned char* value,
                                  int len) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_secret(nid_type, V_ASN1_OCTET_STRING, value, len);
  if (bag == nullptr) return nullptr;
  if (!add_bag(pbags, bag)) {
    PKCS12_SAFEBAG_free(bag);
    return nullptr;
  }
  return bag;
}

// Packs the bags into one PKCS7 and appends it to the list. The bags remain the caller's, which is
// why the create function frees them right after this call.
int PKCS12_add_safe_ex(TESSREL_STACK** psafes, TESSREL_STACK* bags, int safe_nid, int iter,
                       const char* pass, TSRL_LIB_CTX* ctx, const char* propq) {
  bool created = false;
  if (*psafes == nullptr) {
    if ((*psafes = TESSREL_sk_new_null()) == nullptr) return 0;
    created = true;
  }
  // This default applies to direct callers that pass 0; the create function has already turned its
  // own 0 into AES-256-CBC, and -1 asks for plain data.
  if (safe_nid == 0) safe_nid = NID_PBE_SHA1_RC2_40;
  PKCS7* p7 = safe_nid == -1 ? PKCS12_pack_p7data(bags)
                             : PKCS12_pack_p7encdata_ex(safe_nid, pass, -1, nullptr, 0, iter, bags,
                                                        ctx, propq);
  if (p7 != nullptr && TESSREL_sk_push(*psafes, p7) > 0) return 1;
  PKCS7_free(p7);
  if (created) {
    TESSREL_sk_free(*psafes);
    *psafes = nullptr;
  }
  return 0;
}

int PKCS12_add_safe(TESSREL_STACK** psafes, TESSREL_STACK* bags, int safe_nid, int iter,
                    const char* pass) {
  return PKCS12_add_safe_ex(psafes, bags, safe_nid, iter, pass, nullptr, nullptr);
}

// Zero picks a default for each of the two NIDs and the two counts, while -1 switches something
// off: encryption for a NID, the MAC for mac_iter. For example nid_key 0, nid_cert -1, iter 0 and
// mac_iter -1 give an AES-256-CBC key bag with the default count, certificates in the clear and no
// MAC.
PKCS12* PKCS12_create_ex2(const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                          TESSREL_STACK* ca, int nid_key, int nid_cert, int iter, int mac_iter,
                          int keytype, TSRL_LIB_CTX* ctx, const char* propq, PKCS12_create_cb* cb,
                          void* cbarg) {
  if (nid_cert == 0) nid_cert = NID_AES_256_CBC;
  if (nid_key == 0) nid_key = NID_AES_256_CBC;
  if (iter == 0) iter = PKCS12_DEFAULT_ITER;
  if (mac_iter == 0) mac_iter = PKCS12_DEFAULT_ITER;
  if (pkey == nullptr && cert == nullptr && ca == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_PKCS12, PKCS12_R_INVALID_NULL_ARGUMENT);
  TESSREL_STACK* bags = nullptr;
  TESSREL_STACK* safes = nullptr;
  PKCS12* p12 = nullptr;
  // The guard reads these three pointers when the function returns, so each must be nulled as soon
  // as its object is freed or handed over.
  auto cleanup = tsrl::scope_exit([&] {
    PKCS12_free(p12);
    free_safes(safes);
    free_bags(bags);
  });
  unsigned char keyid[EVP_MAX_MD_SIZE];
  unsigned int keyidlen = 0;
  // The certificate's SHA-1 digest becomes the local key ID of both its bag and the key's bag,
  // which lets a reader pair them. In the other cases keyidlen stays 0, and the code below tests
  // that.
  if (pkey != nullptr && cert != nullptr) {
    if (!X509_check_private_key(cert, pkey)) return nullptr;
    if (!X509_digest(cert, EVP_sha1(), keyid, &keyidlen)) return nullptr;
  }
  if (cert != nullptr) {
    int namelen = -1;
    // The alias stands in for a missing name and stays in the variable, so the key's bag further
    // down gets it as well.
    if (name == nullptr) name = reinterpret_cast<const char*>(X509_alias_get0(cert, &namelen));
    unsigned char* id = keyidlen > 0 ? keyid : nullptr;
    int idlen = static_cast<int>(keyidlen);
    // With no key given, the key ID stored with the certificate is used, and idlen is overwritten
    // to match.
    if (id == nullptr) id = X509_keyid_get0(cert, &idlen);
    PKCS12_SAFEBAG* bag = add_cert_bag(&bags, cert, name, namelen, id, idlen);
    if (bag == nullptr || !run_cb(cb, cbarg, bags, bag)) return nullptr;
  }
  for (int i = 0; i < TESSREL_sk_num(ca); ++i) {
    PKCS12_SAFEBAG* bag = PKCS12_add_cert(&bags, static_cast<X509*>(TESSREL_sk_value(ca, i)));
    if (bag == nullptr || !run_cb(cb, cbarg, bags, bag)) return nullptr;
  }
  if (bags != nullptr) {
    if (!PKCS12_add_safe_ex(&safes, bags, nid_cert, iter, pass, ctx, propq)) return nullptr;
    free_bags(bags);
    bags = nullptr;
  }
  if (pkey != nullptr) {
    PKCS12_SAFEBAG* bag = PKCS12_add_key_ex(&bags, pkey, keytype, iter, nid_key, pass, ctx, propq);
    // The list already owns this bag, so the failures from here on return without freeing it and
    // leave that to the guard.
    if (bag == nullptr || !copy_key_attr(bag, pkey, NID_CSPName) ||
        !copy_key_attr(bag, pkey, NID_LocalKeySet))
      return nullptr;
    if (name != nullptr && !PKCS12_add_friendlyname_utf8(bag, name, -1)) return nullptr;
    if (keyidlen > 0 && !PKCS12_add_localkeyid(bag, keyid, static_cast<int>(keyidlen)))
      return nullptr;
    if (!run_cb(cb, cbarg, bags, bag)) return nullptr;
    // The NID of -1 needs neither password nor count: what protects the key is the encryption of
    // its bag, chosen by nid_key.
    if (!PKCS12_add_safe_ex(&safes, bags, -1, 0, nullptr, ctx, propq)) return nullptr;
    free_bags(bags);
    bags = nullptr;
  }
  if ((p12 = PKCS12_add_safes_ex(safes, 0, ctx, propq)) == nullptr) return nullptr;
  free_safes(safes);
  safes = nullptr;
  // The null salt and digest make PKCS12_set_mac draw a random salt of the default length and use
  // SHA-256.
  if (mac_iter != -1 && !PKCS12_set_mac(p12, pass, -1, nullptr, 0, mac_iter, nullptr))
    return nullptr;
  PKCS12* done = p12;
  p12 = nullptr;
  return done;
}

PKCS12* PKCS12_create_ex(const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                         TESSREL_STACK* ca, int nid_key, int nid_cert, int iter, int mac_iter,
                         int keytype, TSRL_LIB_CTX* ctx, const char* propq) {
  return PKCS12_create_ex2(pass, name, pkey, cert, ca, nid_key, nid_cert, iter, mac_iter, keytype,
                           ctx, propq, nullptr, nullptr);
}

PKCS12* PKCS12_create(const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                      TESSREL_STACK* ca, int nid_key, int nid_cert, int iter, int mac_iter,
                      int keytype) {
  return PKCS12_create_ex(pass, name, pkey, cert, ca, nid_key, nid_cert, iter, mac_iter, keytype,
                          nullptr, nullptr);
}

}  // extern "C"

// Store records (one loaded object of a known type) and search criteria.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/store.h"

namespace {

// TSRL_STORE_INFO_type_string reads this table at type minus one, so the order must follow the
// record type numbers: type 1 reads slot 0, "Name", and type 6 reads slot 5, "CRL". Another type
// needs both a name here and a wider range check there.
constexpr const char* kTypeNames[] = {"Name", "Parameters",  "Public key",
                                      "Pkey", "Certificate", "CRL"};

// The zeroed allocation leaves desc null until a name record is given one. On failure data is left
// alone, so it still belongs to the caller.
TSRL_STORE_INFO* new_info(int type, void* data) {
  auto* info = static_cast<TSRL_STORE_INFO*>(TSRL_zalloc(sizeof(TSRL_STORE_INFO)));
  if (info == nullptr) return nullptr;
  info->type = type;
  info->data = data;
  return info;
}

// The typed constructors come through here to get a store error on a failed allocation;
// TSRL_STORE_INFO_new calls new_info directly and raises none itself. The record keeps the pointer
// without taking a reference, so on success the caller's reference passes to it.
TSRL_STORE_INFO* new_typed(int type, void* data) {
  TSRL_STORE_INFO* info = new_info(type, data);
  if (info == nullptr) ERR_raise(ERR_LIB_TSRL_STORE, ERR_R_TSRL_STORE_LIB);
  return info;
}

// The type tag is what justifies the cast from void*, so T must match what TSRL_STORE_INFO_free
// releases for the same tag. A mismatch gives null and raises no error. The record itself must not
// be null.
template <typename T>
T* object_of(const TSRL_STORE_INFO* info, int type) {
  return info->type == type ? static_cast<T*>(info->data) : nullptr;
}

// The object with one more reference, or the reason when the record holds another type.
template <typename T, int (*UpRef)(T*)>
T* get1_object(const TSRL_STORE_INFO* info, int type, int reason) {
  T* obj = object_of<T>(info, type);
  // A record of the right type whose data is null also ends here, with the same reason.
  if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, reason);
  (void)UpRef(obj);
  return obj;
}

// Parameters, public keys and private keys are all held as EVP_PKEY, so only the tag tells them
// apart: a PKEY record asked for as PUBKEY yields null.
EVP_PKEY* key_of(const TSRL_STORE_INFO* info, int type) { return object_of<EVP_PKEY>(info, type); }

EVP_PKEY* get1_key(const TSRL_STORE_INFO* info, int type, int reason) {
  return get1_object<EVP_PKEY, EVP_PKEY_up_ref>(info, type, reason);
}

// Zeroing leaves the criteria a search does not use at null, so for example the serial getter
// returns null on an alias search.
TSRL_STORE_SEARCH* new_search(int type) {
  auto* s = static_cast<TSRL_STORE_SEARCH*>(TSRL_zalloc(sizeof(TSRL_STORE_SEARCH)));
  if (s != nullptr) s->search_type = type;
  return s;
}

}  // namespace

extern "C" {

// The type number is not checked. For a number that TSRL_STORE_INFO_free does not know, the data
// is never released by the record and stays the caller's concern.
TSRL_STORE_INFO* TSRL_STORE_INFO_new(int type, void* data) { return new_info(type, data); }

TSRL_STORE_INFO* TSRL_STORE_INFO_new_NAME(char* name) {
  return new_typed(TSRL_STORE_INFO_NAME, name);
}

// On success the record owns desc and later releases it with TSRL_free, so it must come from the
// matching allocator. On a record of another type the call fails and the caller keeps desc.
int TSRL_STORE_INFO_set0_NAME_description(TSRL_STORE_INFO* info, char* desc) {
  if (info->type != TSRL_STORE_INFO_NAME)
    return TSRL_FAIL(0, ERR_LIB_TSRL_STORE, ERR_R_PASSED_INVALID_ARGUMENT);
  info->desc = desc;
  return 1;
}

TSRL_STORE_INFO* TSRL_STORE_INFO_new_PARAMS(EVP_PKEY* params) {
  return new_typed(TSRL_STORE_INFO_PARAMS, params);
}
TSRL_STORE_INFO* TSRL_STORE_INFO_new_PUBKEY(EVP_PKEY* pkey) {
  return new_typed(TSRL_STORE_INFO_PUBKEY, pkey);
}
TSRL_STORE_INFO* TSRL_STORE_INFO_new_PKEY(EVP_PKEY* pkey) {
  return new_typed(TSRL_STORE_INFO_PKEY, pkey);
}
TSRL_STORE_INFO* TSRL_STORE_INFO_new_CERT(X509* x509) {
  return new_typed(TSRL_STORE_INFO_CERT, x509);
}
TSRL_STORE_INFO* TSRL_STORE_INFO_new_CRL(X509_CRL* crl) {
  return new_typed(TSRL_STORE_INFO_CRL, crl);
}

int TSRL_STORE_INFO_get_type(const TSRL_STORE_INFO* info) { return info->type; }

// Accepts a null record, unlike the typed getters below. The pointer is borrowed and lasts only as
// long as the record holds it.
void* TSRL_STORE_INFO_get0_data(int type, const TSRL_STORE_INFO* info) {
  return info != nullptr && info->type == type ? info->data : nullptr;
}

const char* TSRL_STORE_INFO_get0_NAME(const TSRL_STORE_INFO* info) {
  return info->type == TSRL_STORE_INFO_NAME ? static_cast<const char*>(info->data) : nullptr;
}

const char* TSRL_STORE_INFO_get0_NAME_description(const TSRL_STORE_INFO* info) {
  return info->type == TSRL_STORE_INFO_NAME ? info->desc : nullptr;
}

// Returns a copy that the caller frees with TSRL_free, and raises an error on a wrong type; the
// get0 form lends the record's own string and fails silently.
char* TSRL_STORE_INFO_get1_NAME(const TSRL_STORE_INFO* info) {
  if (info->type != TSRL_STORE_INFO_NAME)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_NOT_A_NAME);
  return TSRL_strdup(static_cast<const char*>(info->data));
}

char* TSRL_STORE_INFO_get1_NAME_description(const TSRL_STORE_INFO* info) {
  if (info->type != TSRL_STORE_INFO_NAME)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_NOT_A_NAME);
  // A missing description becomes an empty string, so null from here means a wrong type or a
  // failed copy. The get0 form returns null for a missing description.
  return TSRL_strdup(info->desc != nullptr ? info->desc : "");
}

EVP_PKEY* TSRL_STORE_INFO_get0_PARAMS(const TSRL_STORE_INFO* info) {
  return key_of(info, TSRL_STORE_INFO_PARAMS);
}
// The get1 forms add a reference, so the object can outlive the record and the caller must free
// it; the get0 forms only lend it.
EVP_PKEY* TSRL_STORE_INFO_get1_PARAMS(const TSRL_STORE_INFO* info) {
  return get1_key(info, TSRL_STORE_INFO_PARAMS, TSRL_STORE_R_NOT_PARAMETERS);
}
EVP_PKEY* TSRL_STORE_INFO_get0_PUBKEY(const TSRL_STORE_INFO* info) {
  return key_of(info, TSRL_STORE_INFO_PUBKEY);
}
EVP_PKEY* TSRL_STORE_INFO_get1_PUBKEY(const TSRL_STORE_INFO* info) {
  return get1_key(info, TSRL_STORE_INFO_PUBKEY, TSRL_STORE_R_NOT_A_PUBLIC_KEY);
}
EVP_PKEY* TSRL_STORE_INFO_get0_PKEY(const TSRL_STORE_INFO* info) {
  return key_of(info, TSRL_STORE_INFO_PKEY);
}
EVP_PKEY* TSRL_STORE_INFO_get1_PKEY(const TSRL_STORE_INFO* info) {
  return get1_key(info, TSRL_STORE_INFO_PKEY, TSRL_STORE_R_NOT_A_PRIVATE_KEY);
}

X509* TSRL_STORE_INFO_get0_CERT(const TSRL_STORE_INFO* info) {
  return object_of<X509>(info, TSRL_STORE_INFO_CERT);
}
X509* TSRL_STORE_INFO_get1_CERT(const TSRL_STORE_INFO* info) {
  return get1_object<X509, X509_up_ref>(info, TSRL_STORE_INFO_CERT, TSRL_STORE_R_NOT_A_CERTIFICATE);
}

X509_CRL* TSRL_STORE_INFO_get0_CRL(const TSRL_STORE_INFO* info) {
  return object_of<X509_CRL>(info, TSRL_STORE_INFO_CRL);
}
X509_CRL* TSRL_STORE_INFO_get1_CRL(const TSRL_STORE_INFO* info) {
  return get1_object<X509_CRL, X509_CRL_up_ref>(info, TSRL_STORE_INFO_CRL, TSRL_STORE_R_NOT_A_CRL);
}

// Numbers outside 1 to 6 give null, so 0 and 7 never index the table.
const char* TSRL_STORE_INFO_type_string(int type) {
  return type >= 1 && type <= 6 ? kTypeNames[type - 1] : nullptr;
}

// The tag chooses the release function, so a record whose type and data disagree would be freed as
// the wrong kind of object. References handed out by the get1 getters are unaffected.
void TSRL_STORE_INFO_free(TSRL_STORE_INFO* info) {
  if (info == nullptr) return;
  switch (info->type) {
    case TSRL_STORE_INFO_NAME:
      TSRL_free(info->data);
      TSRL_free(info->desc);
      break;
    case TSRL_STORE_INFO_PARAMS:
    case TSRL_STORE_INFO_PUBKEY:
    case TSRL_STORE_INFO_PKEY:
      EVP_PKEY_free(static_cast<EVP_PKEY*>(info->data));
      break;
    case TSRL_STORE_INFO_CERT:
      X509_free(static_cast<X509*>(info->data));
      break;
    case TSRL_STORE_INFO_CRL:
      X509_CRL_free(static_cast<X509_CRL*>(info->data));
      break;
    default:
      // A record of another type only loses its own storage.
      break;
  }
  TSRL_free(info);
}

// The criteria are stored as bare pointers here and in the constructors below. The caller must
// keep the name, serial, bytes or alias alive until the search is no longer used.
TSRL_STORE_SEARCH* TSRL_STORE_SEARCH_by_name(X509_NAME* name) {
  TSRL_STORE_SEARCH* s = new_search(TSRL_STORE_SEARCH_BY_NAME);
  if (s != nullptr) s->name = name;
  return s;
}

TSRL_STORE_SEARCH* TSRL_STORE_SEARCH_by_issuer_serial(X509_NAME* name, const ASN1_INTEGER* serial) {
  TSRL_STORE_SEARCH* s = new_search(TSRL_STORE_SEARCH_BY_ISSUER_SERIAL);
  if (s != nullptr) {
    s->name = name;
    s->serial = serial;
  }
  return s;
}

TSRL_STORE_SEARCH* TSRL_STORE_SEARCH_by_key_fingerprint(const EVP_MD* digest,
                                                        const unsigned char* bytes, size_t len) {
  // With a digest, the length must equal its output size: SHA-256 accepts 32 bytes and refuses 20.
  // Without a digest, any length is accepted.
  if (digest != nullptr) {
    const int size = EVP_MD_get_size(digest);
    if (size <= 0) return nullptr;
    if (len != static_cast<size_t>(size))
      return TSRL_FAIL_DATA(
          nullptr, ERR_LIB_TSRL_STORE, TSRL_STORE_R_FINGERPRINT_SIZE_DOES_NOT_MATCH_DIGEST,
          "%s size is %d, fingerprint size is %zu", EVP_MD_get0_name(digest), size, len);
  }
  TSRL_STORE_SEARCH* s = new_search(TSRL_STORE_SEARCH_BY_KEY_FINGERPRINT);
  if (s != nullptr) {
    s->digest = digest;
    s->string = bytes;
    s->stringlength = len;
  }
  return s;
}

TSRL_STORE_SEARCH* TSRL_STORE_SEARCH_by_alias(const char* alias) {
  TSRL_STORE_SEARCH* s = new_search(TSRL_STORE_SEARCH_BY_ALIAS);
  if (s != nullptr) {
    s->string = reinterpret_cast<const unsigned char*>(alias);
    // The length leaves out the terminator, so "abc" gives 3.
    s->stringlength = std::strlen(alias);
  }
  return s;
}

// Frees only the criteria structure; the objects it points at remain the caller's.
void TSRL_STORE_SEARCH_free(TSRL_STORE_SEARCH* search) { TSRL_free(search); }

int TSRL_STORE_SEARCH_get_type(const TSRL_STORE_SEARCH* c) { return c->search_type; }
X509_NAME* TSRL_STORE_SEARCH_get0_name(const TSRL_STORE_SEARCH* c) { return c->name; }
const ASN1_INTEGER* TSRL_STORE_SEARCH_get0_serial(const TSRL_STORE_SEARCH* c) { return c->serial; }
const unsigned char* TSRL_STORE_SEARCH_get0_bytes(const TSRL_STORE_SEARCH* c, size_t* length) {
  *length = c->stringlength;
  return c->string;
}
// Meant for alias searches, whose bytes are a terminated string. Fingerprint bytes need not be
// terminated, so read those with TSRL_STORE_SEARCH_get0_bytes and its length.
const char* TSRL_STORE_SEARCH_get0_string(const TSRL_STORE_SEARCH* c) {
  return reinterpret_cast<const char*>(c->string);
}
const EVP_MD* TSRL_STORE_SEARCH_get0_digest(const TSRL_STORE_SEARCH* c) { return c->digest; }

}  // extern "C"

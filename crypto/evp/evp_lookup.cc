// Fetch-or-static lookup of digests and ciphers for the message formats.
#include "internal/evp_lookup.h"

#include "tessrel/err.h"

namespace tsrl::evp {
namespace {

// Room for any algorithm object's text: long dotted forms are cut, and then match nothing.
constexpr int kNameLen = 80;

template <typename T, T* (*Fetch)(TSRL_LIB_CTX*, const char*, const char*),
          const T* (*Static)(const char*)>
const T* lookup(TSRL_LIB_CTX* libctx, const char* name, const char* propq, T** fetched) {
  *fetched = nullptr;
  if (name == nullptr) return nullptr;
  ERR_set_mark();
  *fetched = Fetch(libctx, name, propq);
  const T* found = *fetched;
  if (found == nullptr) found = Static(name);
  if (found == nullptr) {
    // A dotted or long-name spelling of a known object: the table is keyed by short names.
    const int nid = OBJ_txt2nid(name);
    if (nid != NID_undef) found = Static(OBJ_nid2sn(nid));
  }
  ERR_pop_to_mark();
  return found;
}

template <typename T, const T* (*ByName)(TSRL_LIB_CTX*, const char*, const char*, T**)>
const T* lookup_object(TSRL_LIB_CTX* libctx, const ASN1_OBJECT* obj, const char* propq,
                       T** fetched) {
  *fetched = nullptr;
  char name[kNameLen + 1];
  if (obj == nullptr || OBJ_obj2txt(name, kNameLen + 1, obj, 0) <= 0) return nullptr;
  return ByName(libctx, name, propq, fetched);
}

}  // namespace

const EVP_MD* digest_by_name(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                             EVP_MD** fetched) {
  return lookup<EVP_MD, EVP_MD_fetch, EVP_get_digestbyname>(libctx, name, propq, fetched);
}

const EVP_CIPHER* cipher_by_name(TSRL_LIB_CTX* libctx, const char* name, const char* propq,
                                 EVP_CIPHER** fetched) {
  return lookup<EVP_CIPHER, EVP_CIPHER_fetch, EVP_get_cipherbyname>(libctx, name, propq, fetched);
}

const EVP_MD* digest_by_object(TSRL_LIB_CTX* libctx, const ASN1_OBJECT* obj, const char* propq,
                               EVP_MD** fetched) {
  return lookup_object<EVP_MD, digest_by_name>(libctx, obj, propq, fetched);
}

const EVP_CIPHER* cipher_by_object(TSRL_LIB_CTX* libctx, const ASN1_OBJECT* obj, const char* propq,
                                   EVP_CIPHER** fetched) {
  return lookup_object<EVP_CIPHER, cipher_by_name>(libctx, obj, propq, fetched);
}

}  // namespace tsrl::evp

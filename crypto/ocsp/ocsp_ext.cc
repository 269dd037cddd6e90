// The extension lists of requests and responses, the nonce and the builders of the other OCSP
// extensions (RFC 6960 section 4.4).
#include <algorithm>
#include <memory>

#include "crypto/ocsp/ocsp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The default nonce length.
constexpr int kNonceLength = 16;

// The overloads give the address of the list pointer, not the list, so that functions which add an
// extension can create a list that is still null. They also let one macro and one nonce function
// serve differently laid out structures.
TESSREL_STACK** exts_of(OCSP_REQUEST* x) { return &x->tbsRequest.requestExtensions; }
TESSREL_STACK** exts_of(OCSP_ONEREQ* x) { return &x->singleRequestExtensions; }
TESSREL_STACK** exts_of(OCSP_BASICRESP* x) { return &x->tbsResponseData.responseExtensions; }
TESSREL_STACK** exts_of(OCSP_SINGLERESP* x) { return &x->singleExtensions; }

// Sets the Nonce extension of a list to the DER OCTET STRING of the value (random when null),
// replacing one already there.
int add1_nonce(TESSREL_STACK** exts, const unsigned char* val, int len) {
  // The default also applies when val is given, so val must then point to at least 16 bytes.
  if (len <= 0) len = kNonceLength;
  // The total includes the header: 16 bytes of nonce need 18, one for the tag, one for the length
  // and the rest for the value.
  const int total = ASN1_object_size(0, len, V_ASN1_OCTET_STRING);
  if (total < 0) return 0;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> buf(
      static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(total))),
      [](unsigned char* b) { TSRL_free(b); });
  if (buf == nullptr) return 0;
  unsigned char* p = buf.get();
  // This writes the header and moves p past it, so p then points at the place for the len content
  // bytes. For the default length the buffer starts with 04 10.
  ASN1_put_object(&p, 0, len, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
  if (val != nullptr) {
    std::copy(val, val + len, p);
  } else if (RAND_bytes(p, len) <= 0) {
    // Returning here leaves the extension list untouched, so an older nonce is still in place.
    return 0;
  }
  // This string holds the encoded nonce, header included, as its contents.
  std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(
      ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
  if (value == nullptr || !ASN1_OCTET_STRING_set(value.get(), buf.get(), total)) return 0;
  // The extension is not critical. The replace flag also adds it when the list has none yet.
  return X509V3_add1_i2d(exts, NID_Nonce, value.get(), 0, X509V3_ADD_REPLACE) == 1 ? 1 : 0;
}

// The extension of a value encoded by its method.
template <typename T>
X509_EXTENSION* encode_ext(int nid, T* value) {
  // The extension is not critical. The value stays with the caller, whose unique_ptr frees it
  // after the encoding. T is not checked against nid, so the caller must pass the type that
  // belongs to that extension.
  return X509V3_EXT_i2d(nid, 0, value);
}

}  // namespace

// Defines the same set of accessors for a type that has an exts_of overload. Searches start after
// lastpos, so -1 searches from the beginning. An extension from get_ext still belongs to the list,
// whereas one from delete_ext passes to the caller, who frees it. OCSP_copy_nonce relies on
// add_ext storing its own copy.
#define TSRL_OCSP_EXTS(T)                                                                      \
  extern "C" int T##_get_ext_count(T* x) { return X509v3_get_ext_count(*exts_of(x)); }         \
  extern "C" int T##_get_ext_by_NID(T* x, int nid, int lastpos) {                              \
    return X509v3_get_ext_by_NID(*exts_of(x), nid, lastpos);                                   \
  }                                                                                            \
  extern "C" int T##_get_ext_by_OBJ(T* x, const ASN1_OBJECT* obj, int lastpos) {               \
    return X509v3_get_ext_by_OBJ(*exts_of(x), obj, lastpos);                                   \
  }                                                                                            \
  extern "C" int T##_get_ext_by_critical(T* x, int crit, int lastpos) {                        \
    return X509v3_get_ext_by_critical(*exts_of(x), crit, lastpos);                             \
  }                                                                                            \
  extern "C" X509_EXTENSION* T##_get_ext(T* x, int loc) {                                      \
    return X509v3_get_ext(*exts_of(x), loc);                                                   \
  }                                                                                            \
  extern "C" X509_EXTENSION* T##_delete_ext(T* x, int loc) {                                   \
    return X509v3_delete_ext(*exts_of(x), loc);                                                \
  }                                                                                            \
  extern "C" void* T##_get1_ext_d2i(T* x, int nid, int* crit, int* idx) {                      \
    return X509V3_get_d2i(*exts_of(x), nid, crit, idx);                                        \
  }                                                                                            \
  extern "C" int T##_add1_ext_i2d(T* x, int nid, void* value, int crit, unsigned long flags) { \
    return X509V3_add1_i2d(exts_of(x), nid, value, crit, flags);                               \
  }                                                                                            \
  extern "C" int T##_add_ext(T* x, X509_EXTENSION* ex, int loc) {                              \
    return X509v3_add_ext(exts_of(x), ex, loc) != nullptr ? 1 : 0;                             \
  }

TSRL_OCSP_EXTS(OCSP_REQUEST)
TSRL_OCSP_EXTS(OCSP_ONEREQ)
TSRL_OCSP_EXTS(OCSP_BASICRESP)
TSRL_OCSP_EXTS(OCSP_SINGLERESP)

extern "C" {

// A null val asks for a random nonce, and a len of zero or less for the default length.
int OCSP_request_add1_nonce(OCSP_REQUEST* req, unsigned char* val, int len) {
  return add1_nonce(exts_of(req), val, len);
}

int OCSP_basic_add1_nonce(OCSP_BASICRESP* resp, unsigned char* val, int len) {
  return add1_nonce(exts_of(resp), val, len);
}

// Returns 1 for equal nonces, 0 for different ones or a null argument, 2 if neither side has one,
// 3 if only the response has one and -1 if only the request has one. As several of these are
// nonzero, callers have to compare with the exact value.
int OCSP_check_nonce(OCSP_REQUEST* req, OCSP_BASICRESP* bs) {
  if (req == nullptr || bs == nullptr)
    return TSRL_FAIL(0, ERR_LIB_OCSP, ERR_R_PASSED_NULL_PARAMETER);
  const int req_idx = OCSP_REQUEST_get_ext_by_NID(req, NID_Nonce, -1);
  const int resp_idx = OCSP_BASICRESP_get_ext_by_NID(bs, NID_Nonce, -1);
  if (req_idx < 0 && resp_idx < 0) return 2;
  if (req_idx >= 0 && resp_idx < 0) return -1;
  if (req_idx < 0) return 3;
  // Both indexes are valid from here on, as the three returns above cover every case with a
  // missing nonce.
  X509_EXTENSION* req_ext = OCSP_REQUEST_get_ext(req, req_idx);
  X509_EXTENSION* resp_ext = OCSP_BASICRESP_get_ext(bs, resp_idx);
  // The whole extension values are compared, including the header that add1_nonce puts before the
  // nonce.
  return ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(req_ext),
                               X509_EXTENSION_get_data(resp_ext)) == 0
             ? 1
             : 0;
}

// A response's nonce is the request's: one already in the response is replaced, so that the
// check, which reads the first nonce, compares the one just copied.
int OCSP_copy_nonce(OCSP_BASICRESP* resp, OCSP_REQUEST* req) {
  const int req_idx = OCSP_REQUEST_get_ext_by_NID(req, NID_Nonce, -1);
  // Without a nonce in the request there is nothing to copy, and the response is left as it is.
  if (req_idx < 0) return 2;
  X509_EXTENSION* req_ext = OCSP_REQUEST_get_ext(req, req_idx);
  // Deleting shifts the later positions, so each search starts again from the beginning until no
  // nonce is left.
  for (int i; (i = OCSP_BASICRESP_get_ext_by_NID(resp, NID_Nonce, -1)) >= 0;)
    X509_EXTENSION_free(OCSP_BASICRESP_delete_ext(resp, i));
  // The position -1 appends. If this fails, the response is left without a nonce, since the old
  // ones are already gone.
  return OCSP_BASICRESP_add_ext(resp, req_ext, -1);
}

// Each argument may be null, which leaves its field out of the extension. Fields already set are
// freed with cid on the error returns.
X509_EXTENSION* OCSP_crlID_new(const char* url, long* n, char* tim) {
  std::unique_ptr<OCSP_CRLID, decltype(&OCSP_CRLID_free)> cid(OCSP_CRLID_new(), OCSP_CRLID_free);
  if (cid == nullptr) return nullptr;
  if (url != nullptr) {
    if ((cid->crlUrl = ASN1_IA5STRING_new()) == nullptr || !ASN1_STRING_set(cid->crlUrl, url, -1))
      return nullptr;
  }
  if (n != nullptr) {
    if ((cid->crlNum = ASN1_INTEGER_new()) == nullptr || !ASN1_INTEGER_set(cid->crlNum, *n))
      return nullptr;
  }
  if (tim != nullptr) {
    if ((cid->crlTime = ASN1_GENERALIZEDTIME_new()) == nullptr ||
        !ASN1_GENERALIZEDTIME_set_string(cid->crlTime, tim))
      return nullptr;
  }
  return encode_ext(NID_CrlID, cid.get());
}

// The array oids ends with a null pointer; a null array gives an empty list.
X509_EXTENSION* OCSP_accept_responses_new(char** oids) {
  std::unique_ptr<TESSREL_STACK, void (*)(TESSREL_STACK*)> list(
      TESSREL_sk_new_null(), [](TESSREL_STACK* sk) {
        // The list owns its objects, so the deleter frees them along with it.
        TESSREL_sk_pop_free(sk, [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
      });
  if (list == nullptr) return nullptr;
  for (; oids != nullptr && *oids != nullptr; ++oids) {
    const int nid = OBJ_txt2nid(*oids);
    // Unknown names are skipped without an error: of three names with one unknown, two are
    // encoded.
    if (nid == NID_undef) continue;
    ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    if (obj == nullptr || TESSREL_sk_push(list.get(), obj) <= 0) {
      // The object never got into the list, so the list's deleter would not free it.
      ASN1_OBJECT_free(obj);
      return nullptr;
    }
  }
  return encode_ext(NID_acceptableResponses, list.get());
}

// Returns null if tim is not accepted as a GeneralizedTime.
X509_EXTENSION* OCSP_archive_cutoff_new(char* tim) {
  std::unique_ptr<ASN1_GENERALIZEDTIME, decltype(&ASN1_GENERALIZEDTIME_free)> gt(
      ASN1_GENERALIZEDTIME_new(), ASN1_GENERALIZEDTIME_free);
  if (gt == nullptr || !ASN1_GENERALIZEDTIME_set_string(gt.get(), tim)) return nullptr;
  return encode_ext(NID_archiveCutoff, gt.get());
}

X509_EXTENSION* OCSP_url_svcloc_new(const X509_NAME* issuer, const char** urls) {
  std::unique_ptr<OCSP_SERVICELOC, decltype(&OCSP_SERVICELOC_free)> sloc(OCSP_SERVICELOC_new(),
                                                                         OCSP_SERVICELOC_free);
  if (sloc == nullptr) return nullptr;
  X509_NAME_free(sloc->issuer);
  if ((sloc->issuer = X509_NAME_dup(issuer)) == nullptr) return nullptr;
  // With no URLs the locator stays null and is left out, instead of being encoded as an empty
  // list.
  if (urls != nullptr && *urls != nullptr) {
    if ((sloc->locator = TESSREL_sk_new_null()) == nullptr) return nullptr;
    for (; *urls != nullptr; ++urls) {
      std::unique_ptr<ACCESS_DESCRIPTION, decltype(&ACCESS_DESCRIPTION_free)> ad(
          ACCESS_DESCRIPTION_new(), ACCESS_DESCRIPTION_free);
      if (ad == nullptr) return nullptr;
      // Until it is put into ad, the string has no owner that frees it, hence the explicit free
      // below.
      ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
      if (uri == nullptr || !ASN1_STRING_set(uri, *urls, -1)) {
        ASN1_IA5STRING_free(uri);
        return nullptr;
      }
      ASN1_OBJECT_free(ad->method);
      ad->method = OBJ_nid2obj(NID_OCSP);
      // The location now owns uri, so later error returns free it through ad.
      GENERAL_NAME_set0_value(ad->location, GEN_URI, uri);
      if (ad->method == nullptr || TESSREL_sk_push(sloc->locator, ad.get()) <= 0) return nullptr;
      // Ownership is given up only after the push has succeeded; before that ad would free the
      // description on return.
      ad.release();
    }
  }
  return encode_ext(NID_serviceLocator, sloc.get());
}

}  // extern "C"

// The certificate (RFC 5280 section 4.1): its items, the callback that keeps its caches, the
// library-context binding and the trusted-certificate form that appends the trust data.
#include <cstddef>
#include <cstring>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"

namespace {

// Maps a certificate to and from DER and manages what the object holds outside its encoding:
// cached extension data, application data, the library-context binding and trust data. The
// template tables drive the generic item code behind the new, free, d2i, i2d and dup functions,
// and x509_cb sets up, resets or releases the rest. Trust data is not a field of the X509 item, so
// i2d_X509 leaves it out; the AUX functions read and write it as a second structure directly after
// the certificate.
constexpr ASN1_TEMPLATE kCinfFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CINF, version), "version",
     ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CINF, serialNumber), "serialNumber", ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CINF, signature), "signature", X509_ALGOR_it},
    {0, 0, offsetof(X509_CINF, issuer), "issuer", X509_NAME_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CINF, validity), "validity", X509_VAL_it},
    {0, 0, offsetof(X509_CINF, subject), "subject", X509_NAME_it},
    {0, 0, offsetof(X509_CINF, key), "key", X509_PUBKEY_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(X509_CINF, issuerUID), "issuerUID",
     ASN1_BIT_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, offsetof(X509_CINF, subjectUID), "subjectUID",
     ASN1_BIT_STRING_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 3,
     offsetof(X509_CINF, extensions), "extensions", X509_EXTENSION_it},
};

// The body keeps its received DER, so a decoded certificate re-encodes byte for byte.
constexpr ASN1_AUX kCinfAux = {nullptr, ASN1_AFLG_ENCODING,       0,      0,
                               nullptr, offsetof(X509_CINF, enc), nullptr};

constexpr ASN1_TEMPLATE kX509Fields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X509, cert_info), "cert_info", X509_CINF_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509, sig_alg), "sig_alg", X509_ALGOR_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509, signature), "signature", ASN1_BIT_STRING_it},
};

// Every field is optional, so the tags alone must tell the decoder which ones are present. trust
// and reject are both sequences of object identifiers; the implicit tag 0 on reject keeps a record
// with only reject from being read as trust. alias and keyid differ by their string types, and
// other takes tag 1.
constexpr ASN1_TEMPLATE kAuxFields[] = {
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CERT_AUX, trust), "trust",
     ASN1_OBJECT_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(X509_CERT_AUX, reject), "reject", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CERT_AUX, alias), "alias", ASN1_UTF8STRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CERT_AUX, keyid), "keyid", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 1,
     offsetof(X509_CERT_AUX, other), "other", X509_ALGOR_it},
};

X509* as_x509(ASN1_VALUE** pval) { return reinterpret_cast<X509*>(*pval); }

// Frees the cached extension objects and the trust data a decode or a free drops.
void free_cached(X509* x) {
  X509_CERT_AUX_free(x->aux);
  tsrl_x509v3_cache_free(x);
  ASN1_OCTET_STRING_free(x->distinguishing_id);
  tsrl_policy_cache_free(x->policy_cache);
  x->aux = nullptr;
  x->policy_cache = nullptr;
  x->distinguishing_id = nullptr;
}

// Overwrites the pointers without freeing them, so a used object must go through free_cached
// first. The path lengths start at -1 because 0 is a real constraint: no further intermediate CA
// may follow. The result is that of setting up the application data, so a failure there fails the
// whole creation or decode.
int reset_cached(X509* x) {
  x->ex_cached = 0;
  x->ex_kusage = 0;
  x->ex_xkusage = 0;
  x->ex_nscert = 0;
  x->ex_flags = 0;
  x->ex_pathlen = -1;
  x->ex_pcpathlen = -1;
  x->skid = nullptr;
  x->akid = nullptr;
  x->policy_cache = nullptr;
  x->altname = nullptr;
  x->nc = nullptr;
  x->rfc3779_addr = nullptr;
  x->rfc3779_asid = nullptr;
  x->distinguishing_id = nullptr;
  x->aux = nullptr;
  x->crldp = nullptr;
  return CRYPTO_new_ex_data(CRYPTO_EX_INDEX_X509, x, &x->ex_data);
}

int x509_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  X509* x = as_x509(pval);
  switch (operation) {
    case ASN1_OP_NEW_POST:
      return reset_cached(x);
    // Decoding into an existing object must not leave caches or trust data from the previous
    // certificate. Application data is released and set up afresh too, but libctx and propq stay,
    // so the object keeps its binding.
    case ASN1_OP_D2I_PRE:
      CRYPTO_free_ex_data(CRYPTO_EX_INDEX_X509, x, &x->ex_data);
      free_cached(x);
      return reset_cached(x);
    case ASN1_OP_FREE_POST:
      CRYPTO_free_ex_data(CRYPTO_EX_INDEX_X509, x, &x->ex_data);
      free_cached(x);
      TSRL_free(x->propq);
      x->propq = nullptr;
      return 1;
    // The binding is not part of the encoding, so it is taken from the source, passed in exarg.
    // Trust data and application data are not carried over in this step.
    case ASN1_OP_DUP_POST: {
      const auto* src = static_cast<const X509*>(exarg);
      return x == nullptr || tsrl_x509_set0_libctx(x, src->libctx, src->propq);
    }
    case ASN1_OP_GET0_LIBCTX:
      *static_cast<TSRL_LIB_CTX**>(exarg) = x->libctx;
      return 1;
    case ASN1_OP_GET0_PROPQ:
      *static_cast<const char**>(exarg) = x->propq;
      return 1;
    default:
      return 1;
  }
}

constexpr ASN1_AUX kX509Aux = {
    nullptr, ASN1_AFLG_REFCOUNT, offsetof(X509, references), offsetof(X509, lock), x509_cb, 0,
    nullptr};

}  // namespace

extern "C" const ASN1_ITEM* X509_CINF_it(void) {
  // The count must match the rows of kCinfFields, here 10; adding or removing a row means changing
  // both.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE,   kCinfFields, 10,
                                      &kCinfAux,           sizeof(X509_CINF), "X509_CINF"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kX509Fields, 3,
                                      &kX509Aux,           sizeof(X509),    "X509"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_CERT_AUX_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kAuxFields, 5, nullptr,
      sizeof(X509_CERT_AUX), "X509_CERT_AUX"};
  return &kItem;
}

extern "C" X509* X509_new(void) { return reinterpret_cast<X509*>(ASN1_item_new(X509_it())); }

extern "C" void X509_free(X509* a) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_it()); }

extern "C" X509* d2i_X509(X509** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_it()));
}

extern "C" int i2d_X509(const X509* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_it());
}

extern "C" X509* X509_dup(const X509* x) { return static_cast<X509*>(ASN1_item_dup(X509_it(), x)); }

extern "C" X509_CINF* X509_CINF_new(void) {
  return reinterpret_cast<X509_CINF*>(ASN1_item_new(X509_CINF_it()));
}

extern "C" void X509_CINF_free(X509_CINF* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_CINF_it());
}

extern "C" X509_CINF* d2i_X509_CINF(X509_CINF** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_CINF*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_CINF_it()));
}

extern "C" int i2d_X509_CINF(const X509_CINF* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_CINF_it());
}

extern "C" X509_CERT_AUX* X509_CERT_AUX_new(void) {
  return reinterpret_cast<X509_CERT_AUX*>(ASN1_item_new(X509_CERT_AUX_it()));
}

extern "C" void X509_CERT_AUX_free(X509_CERT_AUX* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_CERT_AUX_it());
}

extern "C" X509_CERT_AUX* d2i_X509_CERT_AUX(X509_CERT_AUX** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_CERT_AUX*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_CERT_AUX_it()));
}

extern "C" int i2d_X509_CERT_AUX(const X509_CERT_AUX* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_CERT_AUX_it());
}

extern "C" X509* X509_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* x = reinterpret_cast<X509*>(ASN1_item_new_ex(X509_it(), libctx, propq));
  // The binding is made explicitly here, with the object owning its own copy of propq. If that
  // copy fails, the half-built certificate is freed and the caller gets null.
  if (x != nullptr && !tsrl_x509_set0_libctx(x, libctx, propq)) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

// Duplicates propq before touching either field, so a failed allocation leaves the old binding
// whole. Because the old string is freed only afterwards, the caller may pass the object's own
// current propq. A null propq clears the stored one. The context pointer is stored as it is,
// without taking ownership.
int tsrl_x509_bind_libctx(TSRL_LIB_CTX** libctx_field, char** propq_field, TSRL_LIB_CTX* libctx,
                          const char* propq) {
  char* copy = nullptr;
  if (propq != nullptr && (copy = TSRL_strdup(propq)) == nullptr) return 0;
  *libctx_field = libctx;
  TSRL_free(*propq_field);
  *propq_field = copy;
  return 1;
}

int tsrl_x509_set0_libctx(X509* x, TSRL_LIB_CTX* libctx, const char* propq) {
  return x == nullptr || tsrl_x509_bind_libctx(&x->libctx, &x->propq, libctx, propq);
}

extern "C" int X509_up_ref(X509* x) {
  // Adding a reference to a live object must give a count of at least 2, for example 1 becoming 2;
  // a result of 1 or less is reported as failure.
  return tsrl_asn1_do_lock(reinterpret_cast<ASN1_VALUE**>(&x), 1, X509_it()) > 1 ? 1 : 0;
}

extern "C" int X509_set_ex_data(X509* r, int idx, void* arg) {
  return CRYPTO_set_ex_data(&r->ex_data, idx, arg);
}

extern "C" void* X509_get_ex_data(const X509* r, int idx) {
  return CRYPTO_get_ex_data(&r->ex_data, idx);
}

extern "C" int i2d_re_X509_tbs(X509* x, unsigned char** pp) {
  // Marks the kept DER as stale, so the body is encoded from its current fields. Without this,
  // changes made after decoding would be missing from the output.
  x->cert_info.enc.modified = 1;
  return i2d_X509_CINF(&x->cert_info, pp);
}

extern "C" X509* d2i_X509_AUX(X509** a, const unsigned char** pp, long length) {
  // Recorded before decoding, because d2i_X509 may store the new object in *a. It decides who owns
  // the certificate if the trust data then fails to decode.
  const bool freeret = a == nullptr || *a == nullptr;
  const unsigned char* q = *pp;
  X509* ret = d2i_X509(a, &q, length);
  if (ret == nullptr) return nullptr;
  // What remains after the certificate is taken as trust data: with length 1000 and a 900-byte
  // certificate, 100 bytes are left. With none left, aux stays null and the call still succeeds.
  length -= q - *pp;
  if (length > 0 && d2i_X509_CERT_AUX(&ret->aux, &q, length) == nullptr) {
    // Only an object created by this call is freed, and *a is cleared so that it does not dangle.
    // A caller's own object is left to the caller, already holding the newly decoded certificate.
    // *pp has not moved in either case.
    if (freeret) {
      X509_free(ret);
      if (a != nullptr) *a = nullptr;
    }
    return nullptr;
  }
  *pp = q;
  return ret;
}

namespace {

// The certificate followed by its trust data, written through *pp (or measured for null pp).
int i2d_x509_aux_internal(const X509* a, unsigned char** pp) {
  unsigned char* const start = pp != nullptr ? *pp : nullptr;
  const int length = i2d_X509(a, pp);
  if (length <= 0 || a == nullptr) return length;
  const int tmplen = a->aux != nullptr ? i2d_X509_CERT_AUX(a->aux, pp) : 0;
  if (tmplen < 0) {
    // The certificate has already advanced *pp, so the pointer goes back to where it was before
    // the error is returned.
    if (start != nullptr) *pp = start;
    return tmplen;
  }
  return length + tmplen;
}

}  // namespace

// A null pp only measures, and a non-null *pp is written to directly. When *pp is null, one buffer
// must hold both structures, so the first pass measures, say 900 + 40 = 940 bytes, and the second
// writes. Writing advances tmp, which is why buf keeps the start that the caller receives and must
// free. On failure *pp stays null.
extern "C" int i2d_X509_AUX(const X509* a, unsigned char** pp) {
  if (pp == nullptr || *pp != nullptr) return i2d_x509_aux_internal(a, pp);
  const int length = i2d_x509_aux_internal(a, nullptr);
  if (length <= 0) return length;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(length)));
  if (buf == nullptr) return -1;
  unsigned char* tmp = buf;
  const int written = i2d_x509_aux_internal(a, &tmp);
  if (written <= 0) {
    TSRL_free(buf);
    return written;
  }
  *pp = buf;
  return written;
}

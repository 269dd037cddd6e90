// Certificate, list and response extensions from outside bytes: the input is one DER Extension.
// Its registered method (of whatever type the identifier names) decodes the value, prints it,
// lists and stringifies it; what decodes must encode through the method and decode again.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

void drop(const X509V3_EXT_METHOD* m, void* value) {
  if (m->it != nullptr)
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), m->it());
  else
    m->ext_free(value);
}

void exercise(BIO* out, X509_EXTENSION* ext) {
  for (unsigned long flag : {static_cast<unsigned long>(X509V3_EXT_DEFAULT),
                             static_cast<unsigned long>(X509V3_EXT_PARSE_UNKNOWN),
                             static_cast<unsigned long>(X509V3_EXT_DUMP_UNKNOWN)})
    (void)X509V3_EXT_print(out, ext, flag, 2);
  const X509V3_EXT_METHOD* m = X509V3_EXT_get(ext);
  void* value = X509V3_EXT_d2i(ext);
  if (m == nullptr || value == nullptr) return;
  if (m->i2v != nullptr) {
    TESSREL_STACK* vals = m->i2v(m, value, nullptr);
    X509V3_EXT_val_prn(out, vals, 2, 1);
    TESSREL_sk_pop_free(vals, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
  }
  if (m->i2s != nullptr) CRYPTO_free(m->i2s(m, value), __FILE__, __LINE__);
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
  if (X509_EXTENSION* again = X509V3_EXT_i2d(nid, X509_EXTENSION_get_critical(ext), value)) {
    void* back = X509V3_EXT_d2i(again);
    if (back == nullptr) tsrl::fuzz::fail("an encoded extension does not decode again");
    drop(m, back);
    X509_EXTENSION_free(again);
  }
  drop(m, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = data;
  X509_EXTENSION* ext = d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(size));
  if (ext != nullptr) {
    BIO* out = BIO_new(BIO_s_mem());
    exercise(out, ext);
    BIO_free(out);
    X509_EXTENSION_free(ext);
  }
  ERR_clear_error();
  return 0;
}

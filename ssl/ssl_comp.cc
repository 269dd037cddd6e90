// Record compression methods: the list of the default library context, applications' private
// methods in it, and the certificate-compression entry points, which have no algorithm here.
#include "internal/comp.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"

namespace {

// The default library context's list slot, or none.
TESSREL_STACK** comp_slot() {
  return static_cast<TESSREL_STACK**>(tsrl_lib_ctx_get_data(nullptr, TSRL_LIB_CTX_COMP_METHODS));
}

}  // namespace

SSL_COMP* ssl3_comp_find(TESSREL_STACK* list, int id) {
  if (id == 0 || !list) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(list); ++i) {
    auto* comp = static_cast<SSL_COMP*>(TESSREL_sk_value(list, i));
    if (comp->id == id) return comp;
  }
  return nullptr;
}

extern "C" {

TESSREL_STACK* SSL_COMP_get_compression_methods(void) {
  TESSREL_STACK** slot = comp_slot();
  return slot ? *slot : nullptr;
}

TESSREL_STACK* SSL_COMP_set0_compression_methods(TESSREL_STACK* meths) {
  TESSREL_STACK** slot = comp_slot();
  if (!slot) return meths;
  TESSREL_STACK* old = *slot;
  *slot = meths;
  return old;
}

// Note the result: 0 is success, 1 every failure.
int SSL_COMP_add_compression_method(int id, COMP_METHOD* cm) {
  TESSREL_STACK* list = SSL_COMP_get_compression_methods();
  if (!list || !cm || COMP_get_type(cm) == NID_undef) return 1;
  // Ids 193 to 255 are the private range of RFC 3749 section 2.
  if (id < 193 || id > 255) {
    ERR_raise(ERR_LIB_SSL, SSL_R_COMPRESSION_ID_NOT_WITHIN_PRIVATE_RANGE);
    return 1;
  }
  auto* comp = static_cast<SSL_COMP*>(TSRL_malloc(sizeof(SSL_COMP)));
  if (!comp) return 1;
  *comp = SSL_COMP{id, nullptr, cm};
  if (ssl3_comp_find(list, id)) {
    TSRL_free(comp);
    ERR_raise(ERR_LIB_SSL, SSL_R_DUPLICATE_COMPRESSION_ID);
    return 1;
  }
  if (!TESSREL_sk_push(list, comp)) {
    TSRL_free(comp);
    ERR_raise(ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
    return 1;
  }
  return 0;
}

const char* SSL_COMP_get_name(const COMP_METHOD* comp) {
  return comp ? COMP_get_name(comp) : nullptr;
}

const char* SSL_COMP_get0_name(const SSL_COMP* comp) { return comp->name; }

int SSL_COMP_get_id(const SSL_COMP* comp) { return comp->id; }

// Certificate compression (RFC 8879) needs a compression algorithm; none is built in.
int SSL_CTX_set1_cert_comp_preference(SSL_CTX*, int*, size_t) { return 0; }
int SSL_set1_cert_comp_preference(SSL*, int*, size_t) { return 0; }
int SSL_CTX_compress_certs(SSL_CTX*, int) { return 0; }
int SSL_compress_certs(SSL*, int) { return 0; }
int SSL_CTX_set1_compressed_cert(SSL_CTX*, int, unsigned char*, size_t, size_t) { return 0; }
int SSL_set1_compressed_cert(SSL*, int, unsigned char*, size_t, size_t) { return 0; }
size_t SSL_CTX_get1_compressed_cert(SSL_CTX*, int, unsigned char**, size_t*) { return 0; }
size_t SSL_get1_compressed_cert(SSL*, int, unsigned char**, size_t*) { return 0; }

}  // extern "C"

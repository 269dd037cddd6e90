// The unprotected layer of a connection before its version is chosen: records pass
// unchanged, any record version is accepted until the version is set.
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

// Only the level decides the result; keys, cipher, digest and compression are ignored.
int tls_any_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                             unsigned char* iv, size_t ivlen, unsigned char* mackey,
                             size_t mackeylen, const EVP_CIPHER* ciph, size_t taglen, int mactype,
                             const EVP_MD* md, COMP_METHOD* comp) {
  (void)rl, (void)key, (void)keylen, (void)iv, (void)ivlen, (void)mackey, (void)mackeylen;
  (void)ciph, (void)taglen, (void)mactype, (void)md, (void)comp;
  if (level != RLAYER_LEVEL_NONE) {
    // Keys need a version: this layer cannot protect anything.
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return RLAYER_RET_FATAL;
  }
  return RLAYER_RET_SUCCESS;
}

// Leaves the records as they are and reports success, since tls_write_records_default treats a
// result below 1 as failure.
int tls_any_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                   RL_MAC_BUF* macs, size_t macsize) {
  (void)rl, (void)recs, (void)n_recs, (void)sending, (void)macs, (void)macsize;
  return 1;
}

namespace {

// Adds no MAC or growth room, so the record keeps the data pointer and length set from its
// template. For 5 bytes with no explicit IV, packet and record both measure 5, and post-encryption
// processing finds nothing to add.
int tls_any_prepare_for_encryption(TSRL_RECORD_LAYER* rl, size_t mac_size, WPACKET* thispkt,
                                   RL_RECORD* thiswr) {
  (void)rl, (void)mac_size, (void)thispkt, (void)thiswr;
  return 1;
}

}  // namespace

// Entries are matched by position, so their order must follow TLS_RECORD_FUNCS. The write path
// tests its optional hooks for null before calling them; the MAC hook is reached only with a
// nonzero MAC size.
const TLS_RECORD_FUNCS record_funcs_tls_any = {
    tls_any_set_crypto_state,
    tls_any_cipher,
    nullptr,
    tls_any_set_protocol_version,
    tls_default_read_n,
    tls_get_more_records,
    tls_validate_record_header,
    tls_default_post_process_record,
    tls_get_max_records_default,
    tls_write_records_default,
    tls_allocate_write_buffers_default,
    tls_initialise_write_packets_default,
    nullptr,
    tls_prepare_record_header_default,
    nullptr,
    tls_any_prepare_for_encryption,
    tls_post_encryption_processing_default,
    nullptr,
};

/* Decoders: provider methods that read bytes of an input type and structure and produce either
 * bytes of another type or an object, chained by a decoder context. */
#ifndef TESSREL_DECODER_H
#define TESSREL_DECODER_H

#include <stddef.h>

#include "tessrel/bio.h"
#include "tessrel/core.h"
#include "tessrel/evp.h"
#include "tessrel/ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder library's own reason; it has no text, the message travels as the error's data. */
#define TSRL_DECODER_R_DECODER_NOT_FOUND 102

/* The structs are only named here, so code using this header holds pointers and cannot allocate,
   copy or take the size of any of the three. Objects have to come from the functions below. */
typedef struct tsrl_decoder_st TSRL_DECODER;
typedef struct tsrl_decoder_ctx_st TSRL_DECODER_CTX;
typedef struct tsrl_decoder_instance_st TSRL_DECODER_INSTANCE;

/* This is a function type, not a pointer type, which is why the setter and getter below add the
   star themselves. The instance gives access to the decoder at work, params describes what it
   produced, and construct_data is the caller's own pointer. */
typedef int TSRL_DECODER_CONSTRUCT(TSRL_DECODER_INSTANCE *decoder_inst, const TSRL_PARAM *params,
                                   void *construct_data);
/* Receives nothing but construct_data, so whatever has to be released must be reachable from that
   one pointer. */
typedef void TSRL_DECODER_CLEANUP(void *construct_data);

TSRL_DECODER *TSRL_DECODER_fetch(TSRL_LIB_CTX *libctx, const char *name, const char *properties);
int TSRL_DECODER_up_ref(TSRL_DECODER *decoder);
void TSRL_DECODER_free(TSRL_DECODER *decoder);
const TSRL_PROVIDER *TSRL_DECODER_get0_provider(const TSRL_DECODER *decoder);
const char *TSRL_DECODER_get0_properties(const TSRL_DECODER *decoder);
const char *TSRL_DECODER_get0_name(const TSRL_DECODER *decoder);
const char *TSRL_DECODER_get0_description(const TSRL_DECODER *decoder);
int TSRL_DECODER_is_a(const TSRL_DECODER *decoder, const char *name);
void TSRL_DECODER_do_all_provided(TSRL_LIB_CTX *libctx,
                                  void (*fn)(TSRL_DECODER *decoder, void *arg), void *arg);
int TSRL_DECODER_names_do_all(const TSRL_DECODER *decoder, void (*fn)(const char *name, void *data),
                              void *data);
const TSRL_PARAM *TSRL_DECODER_gettable_params(TSRL_DECODER *decoder);
/* No count goes with params, so the end of the array has to be marked inside the array itself. */
int TSRL_DECODER_get_params(TSRL_DECODER *decoder, TSRL_PARAM params[]);
const TSRL_PARAM *TSRL_DECODER_settable_ctx_params(TSRL_DECODER *decoder);
/* The exported data goes to export_cb together with export_cbarg, and the return value carries
   only a status. The reference is an untyped pointer, so its size has to travel with it. */
int TSRL_DECODER_export(TSRL_DECODER_INSTANCE *decoder_inst, const void *reference,
                        size_t reference_sz, TSRL_CALLBACK *export_cb, void *export_cbarg);

TSRL_DECODER_CTX *TSRL_DECODER_CTX_new(void);
int TSRL_DECODER_CTX_set_params(TSRL_DECODER_CTX *ctx, const TSRL_PARAM params[]);
void TSRL_DECODER_CTX_free(TSRL_DECODER_CTX *ctx);
int TSRL_DECODER_CTX_set_selection(TSRL_DECODER_CTX *ctx, int selection);
int TSRL_DECODER_CTX_set_input_type(TSRL_DECODER_CTX *ctx, const char *input_type);
int TSRL_DECODER_CTX_set_input_structure(TSRL_DECODER_CTX *ctx, const char *input_structure);
int TSRL_DECODER_CTX_add_decoder(TSRL_DECODER_CTX *ctx, TSRL_DECODER *decoder);
/* TSRL_DECODER_CTX_new takes no library context or property query, so both are handed over here,
   where further decoders are looked up. */
int TSRL_DECODER_CTX_add_extra(TSRL_DECODER_CTX *ctx, TSRL_LIB_CTX *libctx, const char *propq);
int TSRL_DECODER_CTX_get_num_decoders(TSRL_DECODER_CTX *ctx);
int TSRL_DECODER_CTX_set_construct(TSRL_DECODER_CTX *ctx, TSRL_DECODER_CONSTRUCT *construct);
/* One pointer serves both the construct and the cleanup callback. The three are set by separate
   calls, so replacing one callback means checking that the data still suits the other. */
int TSRL_DECODER_CTX_set_construct_data(TSRL_DECODER_CTX *ctx, void *construct_data);
int TSRL_DECODER_CTX_set_cleanup(TSRL_DECODER_CTX *ctx, TSRL_DECODER_CLEANUP *cleanup);
TSRL_DECODER_CONSTRUCT *TSRL_DECODER_CTX_get_construct(TSRL_DECODER_CTX *ctx);
void *TSRL_DECODER_CTX_get_construct_data(TSRL_DECODER_CTX *ctx);
TSRL_DECODER_CLEANUP *TSRL_DECODER_CTX_get_cleanup(TSRL_DECODER_CTX *ctx);

TSRL_DECODER *TSRL_DECODER_INSTANCE_get_decoder(TSRL_DECODER_INSTANCE *decoder_inst);
void *TSRL_DECODER_INSTANCE_get_decoder_ctx(TSRL_DECODER_INSTANCE *decoder_inst);
const char *TSRL_DECODER_INSTANCE_get_input_type(TSRL_DECODER_INSTANCE *decoder_inst);
/* There are two outputs: the structure name as the return value, and was_set for whether one was
   set. */
const char *TSRL_DECODER_INSTANCE_get_input_structure(TSRL_DECODER_INSTANCE *decoder_inst,
                                                      int *was_set);

int TSRL_DECODER_from_bio(TSRL_DECODER_CTX *ctx, BIO *in);
/* Both the data pointer and the length are passed by address, so the call can change them. A
   caller that must free or reread the buffer should keep its own copy of the start. */
int TSRL_DECODER_from_data(TSRL_DECODER_CTX *ctx, const unsigned char **pdata, size_t *pdata_len);

/* Keys. */
TSRL_DECODER_CTX *TSRL_DECODER_CTX_new_for_pkey(EVP_PKEY **pkey, const char *input_type,
                                                const char *input_struct, const char *keytype,
                                                int selection, TSRL_LIB_CTX *libctx,
                                                const char *propquery);
/* The length is explicit, so a passphrase may contain zero bytes and needs no terminator. The next
   three functions obtain the passphrase through a callback or a UI method instead of fixed bytes. */
int TSRL_DECODER_CTX_set_passphrase(TSRL_DECODER_CTX *ctx, const unsigned char *kstr, size_t klen);
int TSRL_DECODER_CTX_set_pem_password_cb(TSRL_DECODER_CTX *ctx, pem_password_cb *cb, void *cbarg);
int TSRL_DECODER_CTX_set_passphrase_ui(TSRL_DECODER_CTX *ctx, const UI_METHOD *ui_method,
                                       void *ui_data);
int TSRL_DECODER_CTX_set_passphrase_cb(TSRL_DECODER_CTX *ctx, TSRL_PASSPHRASE_CALLBACK *cb,
                                       void *cbarg);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_DECODER_H */

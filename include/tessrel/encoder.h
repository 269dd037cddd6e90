/* Encoders: provider methods that write an object (a key's provider-side data) as bytes of an
 * output type and structure, chained by an encoder context. */
#ifndef TESSREL_ENCODER_H
#define TESSREL_ENCODER_H

#include <stddef.h>

#include "tessrel/bio.h"
#include "tessrel/core.h"
#include "tessrel/evp.h"
#include "tessrel/ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The encoder library's own reason; it has no text, the message travels as the error's data. */
#define TSRL_ENCODER_R_ENCODER_NOT_FOUND 101

/* An encoder is the fetched method, a context is one encoding job, and an instance is one
   encoder's place in that job's chain, with its own provider-side context. */
typedef struct tsrl_encoder_st TSRL_ENCODER;
typedef struct tsrl_encoder_ctx_st TSRL_ENCODER_CTX;
typedef struct tsrl_encoder_instance_st TSRL_ENCODER_INSTANCE;

/* A function type, not a pointer type, so parameters are declared with a star. The callback
   returns the object that the given encoder is to write, and can look at the instance through the
   getters below. */
typedef const void *TSRL_ENCODER_CONSTRUCT(TSRL_ENCODER_INSTANCE *encoder_inst,
                                           void *construct_data);
/* Receives construct_data but not the constructed object. Whatever the construct callback
   allocates must therefore be recorded in construct_data, or there is nothing here to release it
   by. */
typedef void TSRL_ENCODER_CLEANUP(void *construct_data);

TSRL_ENCODER *TSRL_ENCODER_fetch(TSRL_LIB_CTX *libctx, const char *name, const char *properties);
int TSRL_ENCODER_up_ref(TSRL_ENCODER *encoder);
void TSRL_ENCODER_free(TSRL_ENCODER *encoder);
const TSRL_PROVIDER *TSRL_ENCODER_get0_provider(const TSRL_ENCODER *encoder);
const char *TSRL_ENCODER_get0_properties(const TSRL_ENCODER *encoder);
const char *TSRL_ENCODER_get0_name(const TSRL_ENCODER *encoder);
const char *TSRL_ENCODER_get0_description(const TSRL_ENCODER *encoder);
int TSRL_ENCODER_is_a(const TSRL_ENCODER *encoder, const char *name);
/* The callback returns nothing, so it can't stop the walk early; a search records its first match
   in arg and ignores the rest. */
void TSRL_ENCODER_do_all_provided(TSRL_LIB_CTX *libctx,
                                  void (*fn)(TSRL_ENCODER *encoder, void *arg), void *arg);
int TSRL_ENCODER_names_do_all(const TSRL_ENCODER *encoder, void (*fn)(const char *name, void *data),
                              void *data);
const TSRL_PARAM *TSRL_ENCODER_gettable_params(TSRL_ENCODER *encoder);
int TSRL_ENCODER_get_params(TSRL_ENCODER *encoder, TSRL_PARAM params[]);
const TSRL_PARAM *TSRL_ENCODER_settable_ctx_params(TSRL_ENCODER *encoder);

TSRL_ENCODER_CTX *TSRL_ENCODER_CTX_new(void);
int TSRL_ENCODER_CTX_set_params(TSRL_ENCODER_CTX *ctx, const TSRL_PARAM params[]);
void TSRL_ENCODER_CTX_free(TSRL_ENCODER_CTX *ctx);
int TSRL_ENCODER_CTX_set_selection(TSRL_ENCODER_CTX *ctx, int selection);
int TSRL_ENCODER_CTX_set_output_type(TSRL_ENCODER_CTX *ctx, const char *output_type);
int TSRL_ENCODER_CTX_set_output_structure(TSRL_ENCODER_CTX *ctx, const char *output_structure);
/* Encoders can be chained, with the output of one as the input of the next: a key may first become
   DER and then PEM. The types at each joint have to match for a chain to reach the requested
   output type. */
int TSRL_ENCODER_CTX_add_encoder(TSRL_ENCODER_CTX *ctx, TSRL_ENCODER *encoder);
int TSRL_ENCODER_CTX_add_extra(TSRL_ENCODER_CTX *ctx, TSRL_LIB_CTX *libctx, const char *propq);
int TSRL_ENCODER_CTX_get_num_encoders(TSRL_ENCODER_CTX *ctx);
int TSRL_ENCODER_CTX_set_construct(TSRL_ENCODER_CTX *ctx, TSRL_ENCODER_CONSTRUCT *construct);
int TSRL_ENCODER_CTX_set_construct_data(TSRL_ENCODER_CTX *ctx, void *construct_data);
int TSRL_ENCODER_CTX_set_cleanup(TSRL_ENCODER_CTX *ctx, TSRL_ENCODER_CLEANUP *cleanup);

TSRL_ENCODER *TSRL_ENCODER_INSTANCE_get_encoder(TSRL_ENCODER_INSTANCE *encoder_inst);
void *TSRL_ENCODER_INSTANCE_get_encoder_ctx(TSRL_ENCODER_INSTANCE *encoder_inst);
const char *TSRL_ENCODER_INSTANCE_get_output_type(TSRL_ENCODER_INSTANCE *encoder_inst);
const char *TSRL_ENCODER_INSTANCE_get_output_structure(TSRL_ENCODER_INSTANCE *encoder_inst);

int TSRL_ENCODER_to_bio(TSRL_ENCODER_CTX *ctx, BIO *out);
/* Returns the result in memory, with its length through pdata_len. Use that length rather than
   strlen, because DER may contain zero octets. */
int TSRL_ENCODER_to_data(TSRL_ENCODER_CTX *ctx, unsigned char **pdata, size_t *pdata_len);

/* Keys. */
TSRL_ENCODER_CTX *TSRL_ENCODER_CTX_new_for_pkey(const EVP_PKEY *pkey, int selection,
                                                const char *output_type, const char *output_struct,
                                                const char *propquery);
/* Choosing a cipher and supplying a passphrase are separate steps, so an encrypted key needs both
   this call and one of the passphrase setters below before the output call. */
int TSRL_ENCODER_CTX_set_cipher(TSRL_ENCODER_CTX *ctx, const char *cipher_name,
                                const char *propquery);
/* The length is explicit, so the passphrase may contain zero octets and needs no terminator. The
   three setters after this one take a callback or UI method instead, for a passphrase that isn't
   known yet. */
int TSRL_ENCODER_CTX_set_passphrase(TSRL_ENCODER_CTX *ctx, const unsigned char *kstr, size_t klen);
int TSRL_ENCODER_CTX_set_pem_password_cb(TSRL_ENCODER_CTX *ctx, pem_password_cb *cb, void *cbarg);
int TSRL_ENCODER_CTX_set_passphrase_ui(TSRL_ENCODER_CTX *ctx, const UI_METHOD *ui_method,
                                       void *ui_data);
int TSRL_ENCODER_CTX_set_passphrase_cb(TSRL_ENCODER_CTX *ctx, TSRL_PASSPHRASE_CALLBACK *cb,
                                       void *cbarg);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_ENCODER_H */

/* Function ids of the core's dispatch table and of a provider's, and the operation ids a
 * provider is queried with. */
#ifndef TESSREL_CORE_DISPATCH_H
#define TESSREL_CORE_DISPATCH_H

#include "tessrel/core.h"

/* Functions the core offers to every provider. */
#define TSRL_FUNC_CORE_GETTABLE_PARAMS 1
/* These ids are matched against function_id in a TSRL_DISPATCH table. The receiver walks the table
   to its {0, NULL} end, so 0 cannot be used as a function id, and an id it does not recognise can
   simply be passed over. */
#define TSRL_FUNC_CORE_GET_PARAMS 2
#define TSRL_FUNC_CORE_THREAD_START 3
#define TSRL_FUNC_CORE_GET_LIBCTX 4
#define TSRL_FUNC_CORE_NEW_ERROR 5
#define TSRL_FUNC_CORE_SET_ERROR_DEBUG 6
#define TSRL_FUNC_CORE_VSET_ERROR 7
/* The three mark ids belong together: a mark is set before a trial step, then it is either cleared
   or used as the point to which errors are popped. */
#define TSRL_FUNC_CORE_SET_ERROR_MARK 8
#define TSRL_FUNC_CORE_CLEAR_LAST_ERROR_MARK 9
#define TSRL_FUNC_CORE_POP_ERROR_TO_MARK 10
#define TSRL_FUNC_CORE_OBJ_ADD_SIGID 11
#define TSRL_FUNC_CORE_OBJ_CREATE 12

/* Ids are grouped with room between the groups: the core calls end at 12 and memory starts at 20.
   Both sides compare these numbers at run time, so changing an existing one breaks a provider
   built with the old value. */
#define TSRL_FUNC_CRYPTO_MALLOC 20
#define TSRL_FUNC_CRYPTO_ZALLOC 21
#define TSRL_FUNC_CRYPTO_FREE 22
#define TSRL_FUNC_CRYPTO_CLEAR_FREE 23
#define TSRL_FUNC_CRYPTO_REALLOC 24
#define TSRL_FUNC_CRYPTO_CLEAR_REALLOC 25
/* Secure memory has its own allocate and free ids. A block has to go back through the family it
   came from, so a provider that picks up 26 or 27 also needs 28 or 29. */
#define TSRL_FUNC_CRYPTO_SECURE_MALLOC 26
#define TSRL_FUNC_CRYPTO_SECURE_ZALLOC 27
#define TSRL_FUNC_CRYPTO_SECURE_FREE 28
#define TSRL_FUNC_CRYPTO_SECURE_CLEAR_FREE 29
#define TSRL_FUNC_CRYPTO_SECURE_ALLOCATED 30
#define TSRL_FUNC_TESSREL_CLEANSE 31

/* Providers see a BIO as the opaque TSRL_CORE_BIO, so reading, writing and freeing one go through
   the functions with these ids. */
#define TSRL_FUNC_BIO_NEW_FILE 40
#define TSRL_FUNC_BIO_NEW_MEMBUF 41
#define TSRL_FUNC_BIO_READ_EX 42
#define TSRL_FUNC_BIO_WRITE_EX 43
#define TSRL_FUNC_BIO_UP_REF 44
#define TSRL_FUNC_BIO_FREE 45
#define TSRL_FUNC_BIO_VPRINTF 46
#define TSRL_FUNC_BIO_VSNPRINTF 47
#define TSRL_FUNC_BIO_PUTS 48
#define TSRL_FUNC_BIO_GETS 49
#define TSRL_FUNC_BIO_CTRL 50

#define TSRL_FUNC_INDICATOR_CB 95
#define TSRL_FUNC_CLEANUP_USER_ENTROPY 96
#define TSRL_FUNC_CLEANUP_USER_NONCE 97
#define TSRL_FUNC_GET_USER_ENTROPY 98
#define TSRL_FUNC_GET_USER_NONCE 99
#define TSRL_FUNC_SELF_TEST_CB 100
/* Entropy and nonce calls come as get and cleanup pairs, with separate ids for the user variants
   (96 to 99). A buffer should be returned through the cleanup of the same variant that supplied
   it. */
#define TSRL_FUNC_GET_ENTROPY 101
#define TSRL_FUNC_CLEANUP_ENTROPY 102
#define TSRL_FUNC_GET_NONCE 103
#define TSRL_FUNC_CLEANUP_NONCE 104

#define TSRL_FUNC_PROVIDER_REGISTER_CHILD_CB 105
#define TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB 106
#define TSRL_FUNC_PROVIDER_NAME 107
#define TSRL_FUNC_PROVIDER_GET0_PROVIDER_CTX 108
#define TSRL_FUNC_PROVIDER_GET0_DISPATCH 109
#define TSRL_FUNC_PROVIDER_UP_REF 110
#define TSRL_FUNC_PROVIDER_FREE 111

/* Functions a provider offers to the core. */
#define TSRL_FUNC_PROVIDER_TEARDOWN 1024
/* A provider's own ids start at 1024, well above the core's highest, 111, so a number found in the
   wrong one of the two tables cannot be mistaken for a valid entry. */
#define TSRL_FUNC_PROVIDER_GETTABLE_PARAMS 1025
#define TSRL_FUNC_PROVIDER_GET_PARAMS 1026
/* This is how the core gets from an operation to its implementations: the provider is asked with
   one of the TSRL_OP_ ids at the end of this header, and the rows it offers are TSRL_ALGORITHM
   records, each with its own dispatch table. */
#define TSRL_FUNC_PROVIDER_QUERY_OPERATION 1027
#define TSRL_FUNC_PROVIDER_UNQUERY_OPERATION 1028
#define TSRL_FUNC_PROVIDER_GET_REASON_STRINGS 1029
#define TSRL_FUNC_PROVIDER_GET_CAPABILITIES 1030
#define TSRL_FUNC_PROVIDER_SELF_TEST 1031

/* Digests. */
#define TSRL_FUNC_DIGEST_NEWCTX 1
/* Numbering restarts at 1 for each operation, so an id means nothing without knowing the
   operation. Id 3, for example, is update for a digest, instantiate for a random generator and
   freectx for a MAC. */
#define TSRL_FUNC_DIGEST_INIT 2
#define TSRL_FUNC_DIGEST_UPDATE 3
#define TSRL_FUNC_DIGEST_FINAL 4
#define TSRL_FUNC_DIGEST_DIGEST 5
#define TSRL_FUNC_DIGEST_FREECTX 6
#define TSRL_FUNC_DIGEST_DUPCTX 7
#define TSRL_FUNC_DIGEST_GET_PARAMS 8
#define TSRL_FUNC_DIGEST_SET_CTX_PARAMS 9
#define TSRL_FUNC_DIGEST_GET_CTX_PARAMS 10
#define TSRL_FUNC_DIGEST_GETTABLE_PARAMS 11
#define TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS 12
#define TSRL_FUNC_DIGEST_GETTABLE_CTX_PARAMS 13
/* Squeeze has the next number after the parameter calls although it belongs with final; the
   numbers identify entries and say nothing about call order. */
#define TSRL_FUNC_DIGEST_SQUEEZE 14

/* These typedefs name function types, not pointers. A provider can use one to declare its function
   ahead of the definition, so the compiler checks the signature. That check matters because a
   dispatch table stores void (*)(void), and the cast to it hides a mismatch that would be
   undefined behaviour when called. */
typedef void *(TSRL_FUNC_digest_newctx_fn)(void *provctx);
typedef int(TSRL_FUNC_digest_init_fn)(void *dctx, const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_digest_update_fn)(void *dctx, const unsigned char *in, size_t inl);
/* outsz is the capacity of out, passed by value, and outl is where the length produced is
   returned. For a 32-byte digest and a 64-byte buffer, outsz is 64 and *outl comes back as 32. */
typedef int(TSRL_FUNC_digest_final_fn)(void *dctx, unsigned char *out, size_t *outl, size_t outsz);
/* The parameters are identical to those of final, so nothing but the id in the table tells the two
   apart. */
typedef int(TSRL_FUNC_digest_squeeze_fn)(void *dctx, unsigned char *out, size_t *outl,
                                         size_t outsz);
/* Takes the provider context instead of a digest context, so a whole message can be hashed in one
   call without newctx, init and freectx. It has no params argument, which leaves no place for
   per-call settings. */
typedef int(TSRL_FUNC_digest_digest_fn)(void *provctx, const unsigned char *in, size_t inl,
                                        unsigned char *out, size_t *outl, size_t outsz);
typedef void(TSRL_FUNC_digest_freectx_fn)(void *dctx);
typedef void *(TSRL_FUNC_digest_dupctx_fn)(void *dctx);
/* There is no context argument, so the answer can describe the algorithm as a whole but not one
   running computation; that is what get_ctx_params is for. */
typedef int(TSRL_FUNC_digest_get_params_fn)(TSRL_PARAM params[]);
typedef int(TSRL_FUNC_digest_set_ctx_params_fn)(void *vctx, const TSRL_PARAM params[]);
/* The array is not const, unlike in set_ctx_params, because the results are written back through
   the caller's own parameter entries. */
typedef int(TSRL_FUNC_digest_get_ctx_params_fn)(void *vctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_digest_gettable_params_fn)(void *provctx);
/* Receives both the operation context and the provider context, so the list of accepted parameters
   can depend on the state of this digest as well as on the provider. */
typedef const TSRL_PARAM *(TSRL_FUNC_digest_settable_ctx_params_fn)(void *dctx, void *provctx);
typedef const TSRL_PARAM *(TSRL_FUNC_digest_gettable_ctx_params_fn)(void *dctx, void *provctx);

/* MACs. */
/* Random generators (operation TSRL_OP_RAND). */
#define TSRL_FUNC_RAND_NEWCTX 1
#define TSRL_FUNC_RAND_FREECTX 2
/* Instantiate and uninstantiate are separate from newctx and freectx: a generator context can
   exist before it is seeded, and can be taken out of service without being freed. */
#define TSRL_FUNC_RAND_INSTANTIATE 3
#define TSRL_FUNC_RAND_UNINSTANTIATE 4
#define TSRL_FUNC_RAND_GENERATE 5
#define TSRL_FUNC_RAND_RESEED 6
#define TSRL_FUNC_RAND_NONCE 7
/* Locking is switched on by one call and then used through lock and unlock, so a generator used by
   a single thread need not pay for it. */
#define TSRL_FUNC_RAND_ENABLE_LOCKING 8
#define TSRL_FUNC_RAND_LOCK 9
#define TSRL_FUNC_RAND_UNLOCK 10
#define TSRL_FUNC_RAND_GETTABLE_PARAMS 11
#define TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS 12
#define TSRL_FUNC_RAND_SETTABLE_CTX_PARAMS 13
#define TSRL_FUNC_RAND_GET_PARAMS 14
#define TSRL_FUNC_RAND_GET_CTX_PARAMS 15
#define TSRL_FUNC_RAND_SET_CTX_PARAMS 16
#define TSRL_FUNC_RAND_VERIFY_ZEROIZATION 17
#define TSRL_FUNC_RAND_GET_SEED 18
#define TSRL_FUNC_RAND_CLEAR_SEED 19

/* The order differs from the digest ids: 2 and 3 are dupctx and freectx here, but init and update
   there. Copying a digest table and changing just the function names would therefore wire up the
   wrong calls. */
#define TSRL_FUNC_MAC_NEWCTX 1
#define TSRL_FUNC_MAC_DUPCTX 2
#define TSRL_FUNC_MAC_FREECTX 3
#define TSRL_FUNC_MAC_INIT 4
#define TSRL_FUNC_MAC_UPDATE 5
#define TSRL_FUNC_MAC_FINAL 6
#define TSRL_FUNC_MAC_GET_PARAMS 7
#define TSRL_FUNC_MAC_GET_CTX_PARAMS 8
#define TSRL_FUNC_MAC_SET_CTX_PARAMS 9
#define TSRL_FUNC_MAC_GETTABLE_PARAMS 10
#define TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS 11
#define TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS 12

typedef void *(TSRL_FUNC_mac_newctx_fn)(void *provctx);
typedef void *(TSRL_FUNC_mac_dupctx_fn)(void *src);
typedef void(TSRL_FUNC_mac_freectx_fn)(void *mctx);
/* The key has an explicit length because it is binary and may contain zero bytes. It comes in with
   init, not newctx, so a context can exist before it has a key. */
typedef int(TSRL_FUNC_mac_init_fn)(void *mctx, const unsigned char *key, size_t keylen,
                                   const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_mac_update_fn)(void *mctx, const unsigned char *in, size_t inl);
/* As with digests, the buffer's capacity is passed by value in outsize and the tag length is
   returned through outl. */
typedef int(TSRL_FUNC_mac_final_fn)(void *mctx, unsigned char *out, size_t *outl, size_t outsize);
typedef int(TSRL_FUNC_mac_get_params_fn)(TSRL_PARAM params[]);
typedef int(TSRL_FUNC_mac_get_ctx_params_fn)(void *mctx, TSRL_PARAM params[]);
typedef int(TSRL_FUNC_mac_set_ctx_params_fn)(void *mctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_mac_gettable_params_fn)(void *provctx);
typedef const TSRL_PARAM *(TSRL_FUNC_mac_gettable_ctx_params_fn)(void *mctx, void *provctx);
typedef const TSRL_PARAM *(TSRL_FUNC_mac_settable_ctx_params_fn)(void *mctx, void *provctx);

/* KDFs. */
#define TSRL_FUNC_KDF_NEWCTX 1
#define TSRL_FUNC_KDF_DUPCTX 2
#define TSRL_FUNC_KDF_FREECTX 3
/* A KDF has reset where digests and MACs have init. Its inputs arrive as parameters, either
   beforehand through set_ctx_params or together with the derive call. */
#define TSRL_FUNC_KDF_RESET 4
#define TSRL_FUNC_KDF_DERIVE 5
#define TSRL_FUNC_KDF_GETTABLE_PARAMS 6
#define TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS 7
#define TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS 8
#define TSRL_FUNC_KDF_GET_PARAMS 9
#define TSRL_FUNC_KDF_GET_CTX_PARAMS 10
#define TSRL_FUNC_KDF_SET_CTX_PARAMS 11

typedef void *(TSRL_FUNC_kdf_newctx_fn)(void *provctx);
typedef void *(TSRL_FUNC_kdf_dupctx_fn)(void *src);
typedef void(TSRL_FUNC_kdf_freectx_fn)(void *kctx);
/* Returns nothing, so an implementation has no way to report failure from here. */
typedef void(TSRL_FUNC_kdf_reset_fn)(void *kctx);
/* keylen is passed by value and no length is handed back, so the caller decides how many bytes are
   wanted and a shorter result can be signalled only as a failure. */
typedef int(TSRL_FUNC_kdf_derive_fn)(void *kctx, unsigned char *key, size_t keylen,
                                     const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_kdf_gettable_params_fn)(void *provctx);
typedef const TSRL_PARAM *(TSRL_FUNC_kdf_gettable_ctx_params_fn)(void *kctx, void *provctx);
typedef const TSRL_PARAM *(TSRL_FUNC_kdf_settable_ctx_params_fn)(void *kctx, void *provctx);
typedef int(TSRL_FUNC_kdf_get_params_fn)(TSRL_PARAM params[]);
typedef int(TSRL_FUNC_kdf_get_ctx_params_fn)(void *kctx, TSRL_PARAM params[]);
typedef int(TSRL_FUNC_kdf_set_ctx_params_fn)(void *kctx, const TSRL_PARAM params[]);

/* Key management. */
#define TSRL_FUNC_KEYMGMT_NEW 1
/* Generation has a context of its own: gen_init returns it, the template and parameter calls
   adjust it, gen produces the key, and gen_cleanup releases it. The key outlives that context and
   is released separately through TSRL_FUNC_KEYMGMT_FREE. */
#define TSRL_FUNC_KEYMGMT_GEN_INIT 2
#define TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE 3
#define TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS 4
#define TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS 5
#define TSRL_FUNC_KEYMGMT_GEN 6
#define TSRL_FUNC_KEYMGMT_GEN_CLEANUP 7
#define TSRL_FUNC_KEYMGMT_LOAD 8
/* The number 9 is skipped here, so this table cannot be treated as a dense array; look entries up
   by id. */
#define TSRL_FUNC_KEYMGMT_FREE 10
#define TSRL_FUNC_KEYMGMT_GET_PARAMS 11
#define TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS 12
#define TSRL_FUNC_KEYMGMT_SET_PARAMS 13
#define TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS 14
#define TSRL_FUNC_KEYMGMT_GEN_GET_PARAMS 15
#define TSRL_FUNC_KEYMGMT_GEN_GETTABLE_PARAMS 16
#define TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME 20
#define TSRL_FUNC_KEYMGMT_HAS 21
#define TSRL_FUNC_KEYMGMT_VALIDATE 22
#define TSRL_FUNC_KEYMGMT_MATCH 23
#define TSRL_FUNC_KEYMGMT_IMPORT 40
#define TSRL_FUNC_KEYMGMT_IMPORT_TYPES 41
#define TSRL_FUNC_KEYMGMT_EXPORT 42
#define TSRL_FUNC_KEYMGMT_EXPORT_TYPES 43
#define TSRL_FUNC_KEYMGMT_DUP 44
/* The extended forms have their own ids because their signature differs: they also receive the
   provider context. Registering an extended function under 41 or 43 would make the caller pass one
   argument where two are expected. */
#define TSRL_FUNC_KEYMGMT_IMPORT_TYPES_EX 45
#define TSRL_FUNC_KEYMGMT_EXPORT_TYPES_EX 46

typedef void *(TSRL_FUNC_keymgmt_new_fn)(void *provctx);
typedef void *(TSRL_FUNC_keymgmt_gen_init_fn)(void *provctx, int selection,
                                              const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_keymgmt_gen_set_template_fn)(void *genctx, void *templ);
typedef int(TSRL_FUNC_keymgmt_gen_set_params_fn)(void *genctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_gen_settable_params_fn)(void *genctx, void *provctx);
typedef int(TSRL_FUNC_keymgmt_gen_get_params_fn)(void *genctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_gen_gettable_params_fn)(void *genctx, void *provctx);
/* cb is a TSRL_CALLBACK, so it receives a parameter array, and cbarg is meant to come back to it
   as its arg. The new key is the return value and is not delivered through the callback. */
typedef void *(TSRL_FUNC_keymgmt_gen_fn)(void *genctx, TSRL_CALLBACK *cb, void *cbarg);
typedef void(TSRL_FUNC_keymgmt_gen_cleanup_fn)(void *genctx);
/* No provider context is passed, so the reference bytes by themselves must be enough to find the
   key. The decoder and store export_object calls take the same kind of pointer and size pair. */
typedef void *(TSRL_FUNC_keymgmt_load_fn)(const void *reference, size_t reference_sz);
typedef void(TSRL_FUNC_keymgmt_free_fn)(void *keydata);
typedef int(TSRL_FUNC_keymgmt_get_params_fn)(void *keydata, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_gettable_params_fn)(void *provctx);
typedef int(TSRL_FUNC_keymgmt_set_params_fn)(void *keydata, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_settable_params_fn)(void *provctx);
/* Takes a TSRL_OP_ id, such as 12 for signatures, and answers with the algorithm name to fetch for
   keys of this type, which may differ from the name of the key type. */
typedef const char *(TSRL_FUNC_keymgmt_query_operation_name_fn)(int operation_id);
typedef int(TSRL_FUNC_keymgmt_has_fn)(const void *keydata, int selection);
typedef int(TSRL_FUNC_keymgmt_validate_fn)(const void *keydata, int selection, int checktype);
typedef int(TSRL_FUNC_keymgmt_match_fn)(const void *keydata1, const void *keydata2, int selection);
/* Fills a key object that already exists, so the new function has to run first. The object is a
   parameter here, while load, gen and dup return one. */
typedef int(TSRL_FUNC_keymgmt_import_fn)(void *keydata, int selection, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_import_types_fn)(int selection);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_import_types_ex_fn)(void *provctx, int selection);
/* The exported values are handed to param_cb and not returned. The array therefore has to live no
   longer than the callback, and a callback that wants to keep any of it must copy the data. */
typedef int(TSRL_FUNC_keymgmt_export_fn)(void *keydata, int selection, TSRL_CALLBACK *param_cb,
                                         void *cbarg);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_export_types_fn)(int selection);
typedef const TSRL_PARAM *(TSRL_FUNC_keymgmt_export_types_ex_fn)(void *provctx, int selection);
typedef void *(TSRL_FUNC_keymgmt_dup_fn)(const void *keydata_from, int selection);

/* Key exchange (operation TSRL_OP_KEYEXCH). */
#define TSRL_FUNC_KEYEXCH_NEWCTX 1
/* Expected order is newctx, init with the own key, set_peer with the other side's key, then
   derive. */
#define TSRL_FUNC_KEYEXCH_INIT 2
#define TSRL_FUNC_KEYEXCH_DERIVE 3
#define TSRL_FUNC_KEYEXCH_SET_PEER 4
#define TSRL_FUNC_KEYEXCH_FREECTX 5
#define TSRL_FUNC_KEYEXCH_DUPCTX 6
#define TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS 7
#define TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS 8
#define TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS 9
#define TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS 10

typedef void *(TSRL_FUNC_keyexch_newctx_fn)(void *provctx);
/* provkey is an untyped pointer to the provider's own key object. The compiler cannot check it, so
   it must come from key management that this implementation understands. */
typedef int(TSRL_FUNC_keyexch_init_fn)(void *ctx, void *provkey, const TSRL_PARAM params[]);
/* outlen is the capacity of the secret buffer, and the length produced is returned through
   secretlen. Take care when comparing signatures: in the asymmetric cipher and KEM calls outlen is
   the pointer that returns the length. */
typedef int(TSRL_FUNC_keyexch_derive_fn)(void *ctx, unsigned char *secret, size_t *secretlen,
                                         size_t outlen);
typedef int(TSRL_FUNC_keyexch_set_peer_fn)(void *ctx, void *provkey);
typedef void(TSRL_FUNC_keyexch_freectx_fn)(void *ctx);
typedef void *(TSRL_FUNC_keyexch_dupctx_fn)(void *ctx);
typedef int(TSRL_FUNC_keyexch_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keyexch_settable_ctx_params_fn)(void *ctx, void *provctx);
typedef int(TSRL_FUNC_keyexch_get_ctx_params_fn)(void *ctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_keyexch_gettable_ctx_params_fn)(void *ctx, void *provctx);

/* Signatures (operation TSRL_OP_SIGNATURE). */
#define TSRL_FUNC_SIGNATURE_NEWCTX 1
/* Signing comes in three families: plain sign and verify on prepared input, digest_sign and
   digest_verify with a digest named at init, and the message calls numbered 27 to 32. Every family
   has its own init ids, and a context should be continued with calls of the family that started
   it. */
#define TSRL_FUNC_SIGNATURE_SIGN_INIT 2
#define TSRL_FUNC_SIGNATURE_SIGN 3
#define TSRL_FUNC_SIGNATURE_VERIFY_INIT 4
#define TSRL_FUNC_SIGNATURE_VERIFY 5
#define TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT 6
#define TSRL_FUNC_SIGNATURE_VERIFY_RECOVER 7
#define TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT 8
#define TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE 9
#define TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL 10
#define TSRL_FUNC_SIGNATURE_DIGEST_SIGN 11
#define TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT 12
#define TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE 13
#define TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL 14
#define TSRL_FUNC_SIGNATURE_DIGEST_VERIFY 15
#define TSRL_FUNC_SIGNATURE_FREECTX 16
#define TSRL_FUNC_SIGNATURE_DUPCTX 17
#define TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS 18
#define TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS 19
#define TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS 20
#define TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS 21
#define TSRL_FUNC_SIGNATURE_GET_CTX_MD_PARAMS 22
#define TSRL_FUNC_SIGNATURE_GETTABLE_CTX_MD_PARAMS 23
#define TSRL_FUNC_SIGNATURE_SET_CTX_MD_PARAMS 24
#define TSRL_FUNC_SIGNATURE_SETTABLE_CTX_MD_PARAMS 25
/* Asks which key types the algorithm can work with, for algorithms whose own name does not settle
   that. */
#define TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES 26
#define TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT 27
#define TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE 28
#define TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL 29
#define TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT 30
#define TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE 31
#define TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL 32

/* Unlike the other newctx types in this header, this one takes a property query string as well, so
   a newctx written for another operation cannot be reused here unchanged. */
typedef void *(TSRL_FUNC_signature_newctx_fn)(void *provctx, const char *propq);
typedef int(TSRL_FUNC_signature_sign_init_fn)(void *ctx, void *provkey, const TSRL_PARAM params[]);
/* sigsize is the room available in sig and siglen returns the length used. In verify, siglen is a
   plain size_t, since the signature is then input. */
typedef int(TSRL_FUNC_signature_sign_fn)(void *ctx, unsigned char *sig, size_t *siglen,
                                         size_t sigsize, const unsigned char *tbs, size_t tbslen);
/* Has the same parameters as sign_init. The difference lies in the id: this one opens a sequence
   in which the message can arrive in pieces through update. */
typedef int(TSRL_FUNC_signature_sign_message_init_fn)(void *ctx, void *provkey,
                                                      const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_signature_sign_message_update_fn)(void *ctx, const unsigned char *in,
                                                        size_t inlen);
typedef int(TSRL_FUNC_signature_sign_message_final_fn)(void *ctx, unsigned char *sig,
                                                       size_t *siglen, size_t sigsize);
typedef int(TSRL_FUNC_signature_verify_init_fn)(void *ctx, void *provkey,
                                                const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_signature_verify_fn)(void *ctx, const unsigned char *sig, size_t siglen,
                                           const unsigned char *tbs, size_t tbslen);
typedef int(TSRL_FUNC_signature_verify_message_init_fn)(void *ctx, void *provkey,
                                                        const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_signature_verify_message_update_fn)(void *ctx, const unsigned char *in,
                                                          size_t inlen);
/* Takes nothing but the context, so the signature to check has to reach the context before this
   call, for example as a parameter. digest_verify_final, by contrast, receives the signature
   directly. */
typedef int(TSRL_FUNC_signature_verify_message_final_fn)(void *ctx);
typedef int(TSRL_FUNC_signature_verify_recover_init_fn)(void *ctx, void *provkey,
                                                        const TSRL_PARAM params[]);
/* There is no tbs argument because the signed data is the result: it is recovered from sig into
   rout, with routsize as the capacity and routlen returning the length. */
typedef int(TSRL_FUNC_signature_verify_recover_fn)(void *ctx, unsigned char *rout, size_t *routlen,
                                                   size_t routsize, const unsigned char *sig,
                                                   size_t siglen);
/* The digest is given by name and not as an object, so the provider does its own lookup. The
   property query passed to newctx is there to steer such lookups. */
typedef int(TSRL_FUNC_signature_digest_sign_init_fn)(void *ctx, const char *mdname, void *provkey,
                                                     const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_signature_digest_sign_update_fn)(void *ctx, const unsigned char *data,
                                                       size_t datalen);
typedef int(TSRL_FUNC_signature_digest_sign_final_fn)(void *ctx, unsigned char *sig, size_t *siglen,
                                                      size_t sigsize);
/* Handles the whole message in one call in place of update and final. The context still has to be
   set up by digest_sign_init, since no key is passed here. */
typedef int(TSRL_FUNC_signature_digest_sign_fn)(void *ctx, unsigned char *sigret, size_t *siglen,
                                                size_t sigsize, const unsigned char *tbs,
                                                size_t tbslen);
typedef int(TSRL_FUNC_signature_digest_verify_init_fn)(void *ctx, const char *mdname, void *provkey,
                                                       const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_signature_digest_verify_update_fn)(void *ctx, const unsigned char *data,
                                                         size_t datalen);
typedef int(TSRL_FUNC_signature_digest_verify_final_fn)(void *ctx, const unsigned char *sig,
                                                        size_t siglen);
typedef int(TSRL_FUNC_signature_digest_verify_fn)(void *ctx, const unsigned char *sig,
                                                  size_t siglen, const unsigned char *tbs,
                                                  size_t tbslen);
typedef void(TSRL_FUNC_signature_freectx_fn)(void *ctx);
typedef void *(TSRL_FUNC_signature_dupctx_fn)(void *ctx);
typedef int(TSRL_FUNC_signature_get_ctx_params_fn)(void *ctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_signature_gettable_ctx_params_fn)(void *ctx, void *provctx);
typedef int(TSRL_FUNC_signature_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_signature_settable_ctx_params_fn)(void *ctx, void *provctx);
/* The _md_ calls address the digest held inside the signature context, and not the signature
   settings themselves. */
typedef int(TSRL_FUNC_signature_get_ctx_md_params_fn)(void *ctx, TSRL_PARAM params[]);
/* Receives the signature context alone, without the provider context that gettable_ctx_params has,
   because the answer depends on the digest in use there. */
typedef const TSRL_PARAM *(TSRL_FUNC_signature_gettable_ctx_md_params_fn)(void *ctx);
typedef int(TSRL_FUNC_signature_set_ctx_md_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_signature_settable_ctx_md_params_fn)(void *ctx);
/* Takes no arguments, so the list cannot vary with a context or provider instance. */
typedef const char **(TSRL_FUNC_signature_query_key_types_fn)(void);

/* Asymmetric ciphers (operation TSRL_OP_ASYM_CIPHER). */
#define TSRL_FUNC_ASYM_CIPHER_NEWCTX 1
/* Encryption and decryption have separate init ids, so the direction is fixed when the key is set;
   the later call must match the init that was used. */
#define TSRL_FUNC_ASYM_CIPHER_ENCRYPT_INIT 2
#define TSRL_FUNC_ASYM_CIPHER_ENCRYPT 3
#define TSRL_FUNC_ASYM_CIPHER_DECRYPT_INIT 4
#define TSRL_FUNC_ASYM_CIPHER_DECRYPT 5
#define TSRL_FUNC_ASYM_CIPHER_FREECTX 6
#define TSRL_FUNC_ASYM_CIPHER_DUPCTX 7
#define TSRL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS 8
#define TSRL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS 9
#define TSRL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS 10
#define TSRL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS 11

typedef void *(TSRL_FUNC_asym_cipher_newctx_fn)(void *provctx);
typedef int(TSRL_FUNC_asym_cipher_encrypt_init_fn)(void *ctx, void *provkey,
                                                   const TSRL_PARAM params[]);
/* outsize is the capacity of out and outlen returns the length written. decrypt has exactly the
   same parameter types, so swapping the two in a table would go unnoticed until run time. */
typedef int(TSRL_FUNC_asym_cipher_encrypt_fn)(void *ctx, unsigned char *out, size_t *outlen,
                                              size_t outsize, const unsigned char *in,
                                              size_t inlen);
typedef int(TSRL_FUNC_asym_cipher_decrypt_init_fn)(void *ctx, void *provkey,
                                                   const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_asym_cipher_decrypt_fn)(void *ctx, unsigned char *out, size_t *outlen,
                                              size_t outsize, const unsigned char *in,
                                              size_t inlen);
/* Releases a context from newctx or dupctx. It belongs to the operation and not to the key, which
   has its own free function in key management. */
typedef void(TSRL_FUNC_asym_cipher_freectx_fn)(void *ctx);
typedef void *(TSRL_FUNC_asym_cipher_dupctx_fn)(void *ctx);
typedef int(TSRL_FUNC_asym_cipher_get_ctx_params_fn)(void *ctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_asym_cipher_gettable_ctx_params_fn)(void *ctx, void *provctx);
typedef int(TSRL_FUNC_asym_cipher_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_asym_cipher_settable_ctx_params_fn)(void *ctx, void *provctx);

/* Key encapsulation (operation TSRL_OP_KEM). */
#define TSRL_FUNC_KEM_NEWCTX 1
#define TSRL_FUNC_KEM_ENCAPSULATE_INIT 2
#define TSRL_FUNC_KEM_ENCAPSULATE 3
#define TSRL_FUNC_KEM_DECAPSULATE_INIT 4
#define TSRL_FUNC_KEM_DECAPSULATE 5
#define TSRL_FUNC_KEM_FREECTX 6
#define TSRL_FUNC_KEM_DUPCTX 7
#define TSRL_FUNC_KEM_GET_CTX_PARAMS 8
#define TSRL_FUNC_KEM_GETTABLE_CTX_PARAMS 9
#define TSRL_FUNC_KEM_SET_CTX_PARAMS 10
#define TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS 11
/* The authenticated variants are extra ways to initialise. There is no separate authenticated
   encapsulate or decapsulate id, so the ordinary calls 3 and 5 follow them. */
#define TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT 12
#define TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT 13

typedef void *(TSRL_FUNC_kem_newctx_fn)(void *provctx);
typedef int(TSRL_FUNC_kem_encapsulate_init_fn)(void *ctx, void *provkey, const TSRL_PARAM params[]);
/* The sender authenticates with its private key, so that is what is passed here; the decapsulating
   side is given the matching public key instead. */
typedef int(TSRL_FUNC_kem_auth_encapsulate_init_fn)(void *ctx, void *provkey, void *authprivkey,
                                                    const TSRL_PARAM params[]);
/* Produces two results: the encapsulated data in out and the shared secret in secret. There are no
   separate capacity arguments, so any buffer size must travel in *outlen and *secretlen, which
   also return the lengths. Set both before passing real buffers. */
typedef int(TSRL_FUNC_kem_encapsulate_fn)(void *ctx, unsigned char *out, size_t *outlen,
                                          unsigned char *secret, size_t *secretlen);
typedef int(TSRL_FUNC_kem_decapsulate_init_fn)(void *ctx, void *provkey, const TSRL_PARAM params[]);
typedef int(TSRL_FUNC_kem_auth_decapsulate_init_fn)(void *ctx, void *provkey, void *authpubkey,
                                                    const TSRL_PARAM params[]);
/* Here out receives the shared secret, while the encapsulated data from the peer comes in through
   in. In encapsulate, out holds the encapsulated data, so the name changes meaning between the
   two. */
typedef int(TSRL_FUNC_kem_decapsulate_fn)(void *ctx, unsigned char *out, size_t *outlen,
                                          const unsigned char *in, size_t inlen);
typedef void(TSRL_FUNC_kem_freectx_fn)(void *ctx);
typedef void *(TSRL_FUNC_kem_dupctx_fn)(void *ctx);
typedef int(TSRL_FUNC_kem_get_ctx_params_fn)(void *ctx, TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_kem_gettable_ctx_params_fn)(void *ctx, void *provctx);
typedef int(TSRL_FUNC_kem_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_kem_settable_ctx_params_fn)(void *ctx, void *provctx);

/* Encoders. */
#define TSRL_FUNC_ENCODER_NEWCTX 1
#define TSRL_FUNC_ENCODER_FREECTX 2
#define TSRL_FUNC_ENCODER_GET_PARAMS 3
#define TSRL_FUNC_ENCODER_GETTABLE_PARAMS 4
#define TSRL_FUNC_ENCODER_SET_CTX_PARAMS 5
#define TSRL_FUNC_ENCODER_SETTABLE_CTX_PARAMS 6
/* Numbering jumps from 6 to 10 and from 11 to 20, so the ids cannot serve as indexes into a packed
   array. */
#define TSRL_FUNC_ENCODER_DOES_SELECTION 10
#define TSRL_FUNC_ENCODER_ENCODE 11
#define TSRL_FUNC_ENCODER_IMPORT_OBJECT 20
#define TSRL_FUNC_ENCODER_FREE_OBJECT 21
typedef void *(TSRL_FUNC_encoder_newctx_fn)(void *provctx);
typedef void(TSRL_FUNC_encoder_freectx_fn)(void *ctx);
typedef int(TSRL_FUNC_encoder_get_params_fn)(TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_encoder_gettable_params_fn)(void *provctx);
typedef int(TSRL_FUNC_encoder_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
/* Takes only the provider context, whereas the digest, MAC and KDF counterparts also receive the
   operation context. The accepted settings can therefore be asked for before an encoder context
   exists. */
typedef const TSRL_PARAM *(TSRL_FUNC_encoder_settable_ctx_params_fn)(void *provctx);
/* Works from the provider context too, so a caller can rule an encoder out for a given selection
   before creating a context for it. */
typedef int(TSRL_FUNC_encoder_does_selection_fn)(void *provctx, int selection);
/* The key can be given in two forms: obj_raw is a provider's own object and obj_abstract describes
   it as parameters. Output goes to an opaque core BIO, which the provider writes through the BIO
   functions from the core's table. The passphrase callback serves encrypted output and writes an
   unterminated pass phrase, so use the length it returns. */
typedef int(TSRL_FUNC_encoder_encode_fn)(void *ctx, TSRL_CORE_BIO *out, const void *obj_raw,
                                         const TSRL_PARAM obj_abstract[], int selection,
                                         TSRL_PASSPHRASE_CALLBACK *cb, void *cbarg);
/* Turns a parameter description into an object this encoder can handle. The result belongs to the
   encoder's side and is released through free_object, not through freectx. */
typedef void *(TSRL_FUNC_encoder_import_object_fn)(void *ctx, int selection,
                                                   const TSRL_PARAM params[]);
typedef void(TSRL_FUNC_encoder_free_object_fn)(void *obj);

/* Decoders. */
#define TSRL_FUNC_DECODER_NEWCTX 1
#define TSRL_FUNC_DECODER_FREECTX 2
#define TSRL_FUNC_DECODER_GET_PARAMS 3
#define TSRL_FUNC_DECODER_GETTABLE_PARAMS 4
#define TSRL_FUNC_DECODER_SET_CTX_PARAMS 5
#define TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS 6
#define TSRL_FUNC_DECODER_DOES_SELECTION 10
#define TSRL_FUNC_DECODER_DECODE 11
#define TSRL_FUNC_DECODER_EXPORT_OBJECT 20
typedef void *(TSRL_FUNC_decoder_newctx_fn)(void *provctx);
typedef void(TSRL_FUNC_decoder_freectx_fn)(void *ctx);
typedef int(TSRL_FUNC_decoder_get_params_fn)(TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_decoder_gettable_params_fn)(void *provctx);
typedef int(TSRL_FUNC_decoder_set_ctx_params_fn)(void *ctx, const TSRL_PARAM params[]);
typedef const TSRL_PARAM *(TSRL_FUNC_decoder_settable_ctx_params_fn)(void *provctx);
typedef int(TSRL_FUNC_decoder_does_selection_fn)(void *provctx, int selection);
/* What was decoded is delivered to data_cb and not returned, so the int reports just how the call
   went. The two callbacks have separate arguments: data_cbarg goes with data_cb and pw_cbarg with
   pw_cb, and since both are void * a mix-up would compile. */
typedef int(TSRL_FUNC_decoder_decode_fn)(void *ctx, TSRL_CORE_BIO *in, int selection,
                                         TSRL_CALLBACK *data_cb, void *data_cbarg,
                                         TSRL_PASSPHRASE_CALLBACK *pw_cb, void *pw_cbarg);
/* Takes a reference to an object, not the object itself, and passes its contents as parameters to
   export_cb. This lets a key be moved to a provider that cannot use the reference directly. */
typedef int(TSRL_FUNC_decoder_export_object_fn)(void *ctx, const void *objref, size_t objref_sz,
                                                TSRL_CALLBACK *export_cb, void *export_cbarg);

/* Store loaders. */
#define TSRL_FUNC_STORE_OPEN 1
/* A loader context can come from three calls: open with a URI, attach to a BIO that is already
   open, or open_ex, which has id 10 after the rest. The remaining calls, apart from delete and the
   settable list, work on that context. */
#define TSRL_FUNC_STORE_ATTACH 2
#define TSRL_FUNC_STORE_SETTABLE_CTX_PARAMS 3
#define TSRL_FUNC_STORE_SET_CTX_PARAMS 4
#define TSRL_FUNC_STORE_LOAD 5
#define TSRL_FUNC_STORE_EOF 6
#define TSRL_FUNC_STORE_CLOSE 7
#define TSRL_FUNC_STORE_EXPORT_OBJECT 8
#define TSRL_FUNC_STORE_DELETE 9
#define TSRL_FUNC_STORE_OPEN_EX 10
typedef void *(TSRL_FUNC_store_open_fn)(void *provctx, const char *uri);
typedef void *(TSRL_FUNC_store_attach_fn)(void *provctx, TSRL_CORE_BIO *in);
typedef const TSRL_PARAM *(TSRL_FUNC_store_settable_ctx_params_fn)(void *provctx);
typedef int(TSRL_FUNC_store_set_ctx_params_fn)(void *loaderctx, const TSRL_PARAM params[]);
/* Loaded objects go to object_cb as parameters, so a caller typically repeats load until eof
   reports the end. The loader context keeps the position between calls. */
typedef int(TSRL_FUNC_store_load_fn)(void *loaderctx, TSRL_CALLBACK *object_cb, void *object_cbarg,
                                     TSRL_PASSPHRASE_CALLBACK *pw_cb, void *pw_cbarg);
typedef int(TSRL_FUNC_store_eof_fn)(void *loaderctx);
/* Returns int where the freectx functions of other operations return void, so a problem met while
   closing can be reported. */
typedef int(TSRL_FUNC_store_close_fn)(void *loaderctx);
typedef int(TSRL_FUNC_store_export_object_fn)(void *loaderctx, const void *objref, size_t objref_sz,
                                              TSRL_CALLBACK *export_cb, void *export_cbarg);
/* Works straight from the provider context and a URI, so nothing has to be opened first. Since
   there is no loader context to hold settings, parameters and the passphrase callback come with
   the call. */
typedef int(TSRL_FUNC_store_delete_fn)(void *provctx, const char *uri, const TSRL_PARAM params[],
                                       TSRL_PASSPHRASE_CALLBACK *pw_cb, void *pw_cbarg);
/* Supplies parameters and a passphrase callback at opening time, for sources that need them before
   a loader context exists; plain open can be configured only afterwards through set_ctx_params. */
typedef void *(TSRL_FUNC_store_open_ex_fn)(void *provctx, const char *uri,
                                           const TSRL_PARAM params[],
                                           TSRL_PASSPHRASE_CALLBACK *pw_cb, void *pw_cbarg);

/* The object parameters a decoder or store loader passes for what it read. */
#define TSRL_OBJECT_UNKNOWN 0
#define TSRL_OBJECT_NAME 1
/* Tells the receiver of a decoded or loaded object how to treat the rest of the parameters. The
   values pass between separately built modules, so a new kind needs a new number. */
#define TSRL_OBJECT_PKEY 2
#define TSRL_OBJECT_CERT 3
#define TSRL_OBJECT_CRL 4

/* Operation ids. */
#define TSRL_OP_DIGEST 1
/* Operation ids have gaps, with 6 to 9 and 15 to 19 unassigned, so code that loops from 1 to the
   highest value must cope with numbers that name no operation. */
#define TSRL_OP_CIPHER 2
#define TSRL_OP_MAC 3
#define TSRL_OP_KDF 4
#define TSRL_OP_RAND 5
#define TSRL_OP_KEYMGMT 10
#define TSRL_OP_KEYEXCH 11
#define TSRL_OP_SIGNATURE 12
#define TSRL_OP_ASYM_CIPHER 13
#define TSRL_OP_KEM 14
#define TSRL_OP_ENCODER 20
#define TSRL_OP_DECODER 21
#define TSRL_OP_STORE 22
/* Equals the largest operation id, not the number of operations. An array indexed directly by
   operation id needs TSRL_OP__HIGHEST + 1 = 23 slots, and an operation added above 22 must raise
   this value too. */
#define TSRL_OP__HIGHEST 22

#endif /* TESSREL_CORE_DISPATCH_H */

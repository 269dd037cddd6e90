/* Self-test reporting and the indicator callback: an application hangs them on a library
 * context, and providers reach them through the core's dispatch table. */
#ifndef TESSREL_SELF_TEST_H
#define TESSREL_SELF_TEST_H

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters of a self-test event (UTF-8 strings). */
#define TSRL_PROV_PARAM_SELF_TEST_PHASE "st-phase"
#define TSRL_PROV_PARAM_SELF_TEST_TYPE "st-type"
#define TSRL_PROV_PARAM_SELF_TEST_DESC "st-desc"

/* The phases. */
#define TSRL_SELF_TEST_PHASE_NONE "None"
#define TSRL_SELF_TEST_PHASE_START "Start"
#define TSRL_SELF_TEST_PHASE_CORRUPT "Corrupt"
#define TSRL_SELF_TEST_PHASE_PASS "Pass"
#define TSRL_SELF_TEST_PHASE_FAIL "Fail"

/* Told by a provider that an operation leaves its permitted mode: the operation's type and
 * description and its parameters; a result of 0 asks the provider to refuse it. */
typedef int(TSRL_INDICATOR_CALLBACK)(const char *type, const char *desc, const TSRL_PARAM params[]);

typedef struct tsrl_self_test_st TSRL_SELF_TEST;

/* The callbacks kept in a library context (NULL: the default). */
void TSRL_SELF_TEST_set_callback(TSRL_LIB_CTX *libctx, TSRL_CALLBACK *cb, void *cbarg);
void TSRL_SELF_TEST_get_callback(TSRL_LIB_CTX *libctx, TSRL_CALLBACK **cb, void **cbarg);
void TSRL_INDICATOR_set_callback(TSRL_LIB_CTX *libctx, TSRL_INDICATOR_CALLBACK *cb);
void TSRL_INDICATOR_get_callback(TSRL_LIB_CTX *libctx, TSRL_INDICATOR_CALLBACK **cb);

/* A self-test reporting state: each event becomes a parameter array for cb. */
TSRL_SELF_TEST *TSRL_SELF_TEST_new(TSRL_CALLBACK *cb, void *cbarg);
void TSRL_SELF_TEST_free(TSRL_SELF_TEST *st);
void TSRL_SELF_TEST_onbegin(TSRL_SELF_TEST *st, const char *type, const char *desc);
/* Flips the lowest bit of *bytes when the callback answers 0; 1 then, else 0. */
int TSRL_SELF_TEST_oncorrupt_byte(TSRL_SELF_TEST *st, unsigned char *bytes);
void TSRL_SELF_TEST_onend(TSRL_SELF_TEST *st, int ret);

#ifdef __cplusplus
}
#endif

#endif

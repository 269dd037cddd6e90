/* The tracing interface. This library records no traces: attaching a channel, a callback, a
 * prefix or a suffix fails, no category is ever enabled and a trace section never gets a
 * channel. The category names and numbers and TSRL_trace_string work. */
#ifndef TESSREL_TRACE_H
#define TESSREL_TRACE_H

#include <stddef.h>

#include "tessrel/bio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSRL_TRACE_CATEGORY_ALL 0
#define TSRL_TRACE_CATEGORY_TRACE 1
#define TSRL_TRACE_CATEGORY_INIT 2
#define TSRL_TRACE_CATEGORY_TLS 3
#define TSRL_TRACE_CATEGORY_TLS_CIPHER 4
#define TSRL_TRACE_CATEGORY_CONF 5
#define TSRL_TRACE_CATEGORY_ENGINE_TABLE 6
#define TSRL_TRACE_CATEGORY_ENGINE_REF_COUNT 7
#define TSRL_TRACE_CATEGORY_PKCS5V2 8
#define TSRL_TRACE_CATEGORY_PKCS12_KEYGEN 9
#define TSRL_TRACE_CATEGORY_PKCS12_DECRYPT 10
#define TSRL_TRACE_CATEGORY_X509V3_POLICY 11
#define TSRL_TRACE_CATEGORY_BN_CTX 12
#define TSRL_TRACE_CATEGORY_CMP 13
#define TSRL_TRACE_CATEGORY_STORE 14
#define TSRL_TRACE_CATEGORY_DECODER 15
#define TSRL_TRACE_CATEGORY_ENCODER 16
#define TSRL_TRACE_CATEGORY_REF_COUNT 17
#define TSRL_TRACE_CATEGORY_HTTP 18
#define TSRL_TRACE_CATEGORY_NUM 19

typedef size_t (*TSRL_trace_cb)(const char *buffer, size_t count, int category, int cmd,
                                void *data);

const char *TSRL_trace_get_category_name(int num);
int TSRL_trace_get_category_num(const char *name);

int TSRL_trace_set_channel(int category, BIO *channel);
int TSRL_trace_set_prefix(int category, const char *prefix);
int TSRL_trace_set_suffix(int category, const char *suffix);
int TSRL_trace_set_callback(int category, TSRL_trace_cb callback, void *data);

int TSRL_trace_enabled(int category);
BIO *TSRL_trace_begin(int category);
void TSRL_trace_end(int category, BIO *channel);

int TSRL_trace_string(BIO *out, int text, int full, const unsigned char *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_TRACE_H */

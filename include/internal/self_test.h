// The library context's holders of the self-test and indicator callbacks.
#pragma once

#include "tessrel/self_test.h"

void* tsrl_self_test_set_callback_new(TSRL_LIB_CTX* ctx);
void tsrl_self_test_set_callback_free(void* holder);
void* tsrl_indicator_set_callback_new(TSRL_LIB_CTX* ctx);
void tsrl_indicator_set_callback_free(void* holder);

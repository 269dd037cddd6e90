// The asynchronous-job stage of the library initialisation.
#pragma once

[[nodiscard]] int async_init();
struct async_wait_ctx_st;
void async_wait_ctx_reset_counts(async_wait_ctx_st* ctx);
void async_deinit();

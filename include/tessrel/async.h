/* Asynchronous jobs and wait contexts. This platform cannot switch execution contexts, so no job
 * is ever created: ASYNC_is_capable gives 0 and ASYNC_start_job reports that no job is
 * available; wait contexts work fully. */
#ifndef TESSREL_ASYNC_H
#define TESSREL_ASYNC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct async_job_st ASYNC_JOB;
typedef struct async_wait_ctx_st ASYNC_WAIT_CTX;
typedef int (*ASYNC_callback_fn)(void *arg);
typedef int TSRL_ASYNC_FD;

#define ASYNC_ERR 0
/* Only ASYNC_ERR is 0, so a non-zero result of ASYNC_start_job does not mean that the function
   ran. On this platform callers have to expect ASYNC_NO_JOBS and be able to do the work without a
   job. */
#define ASYNC_NO_JOBS 1
#define ASYNC_PAUSE 2
#define ASYNC_FINISH 3

/* This is a numbering of its own, apart from the job results above: 1 is an error here and 2 is
   success, so a status must be compared by name and not used as a truth value. */
#define ASYNC_STATUS_UNSUPPORTED 0
#define ASYNC_STATUS_ERR 1
#define ASYNC_STATUS_OK 2
#define ASYNC_STATUS_EAGAIN 3

#include "tessrel/async_reasons.h"

int ASYNC_is_capable(void);
/* The release function receives the block size as a second argument, so the C library's free does
   not match the type and needs a wrapper. */
int ASYNC_set_mem_functions(void *(*alloc_fn)(size_t), void (*free_fn)(void *, size_t));
void ASYNC_get_mem_functions(void *(**alloc_fn)(size_t), void (**free_fn)(void *, size_t));
int ASYNC_init_thread(size_t max_size, size_t init_size);
void ASYNC_cleanup_thread(void);
int ASYNC_start_job(ASYNC_JOB **job, ASYNC_WAIT_CTX *ctx, int *ret, int (*func)(void *), void *args,
                    size_t size);
int ASYNC_pause_job(void);
ASYNC_JOB *ASYNC_get_current_job(void);
ASYNC_WAIT_CTX *ASYNC_get_wait_ctx(ASYNC_JOB *job);
void ASYNC_block_pause(void);
void ASYNC_unblock_pause(void);

ASYNC_WAIT_CTX *ASYNC_WAIT_CTX_new(void);
void ASYNC_WAIT_CTX_free(ASYNC_WAIT_CTX *ctx);
int ASYNC_WAIT_CTX_set_wait_fd(ASYNC_WAIT_CTX *ctx, const void *key, TSRL_ASYNC_FD fd,
                               void *custom_data,
                               void (*cleanup)(ASYNC_WAIT_CTX *, const void *, TSRL_ASYNC_FD,
                                               void *));
int ASYNC_WAIT_CTX_get_fd(ASYNC_WAIT_CTX *ctx, const void *key, TSRL_ASYNC_FD *fd,
                          void **custom_data);
int ASYNC_WAIT_CTX_get_all_fds(ASYNC_WAIT_CTX *ctx, TSRL_ASYNC_FD *fd, size_t *numfds);
/* Added and removed descriptors are reported in two separate arrays, each with a count of its own
   passed by address. */
int ASYNC_WAIT_CTX_get_changed_fds(ASYNC_WAIT_CTX *ctx, TSRL_ASYNC_FD *addfd, size_t *numaddfds,
                                   TSRL_ASYNC_FD *delfd, size_t *numdelfds);
int ASYNC_WAIT_CTX_clear_fd(ASYNC_WAIT_CTX *ctx, const void *key);
int ASYNC_WAIT_CTX_set_callback(ASYNC_WAIT_CTX *ctx, ASYNC_callback_fn callback,
                                void *callback_arg);
int ASYNC_WAIT_CTX_get_callback(ASYNC_WAIT_CTX *ctx, ASYNC_callback_fn *callback,
                                void **callback_arg);
int ASYNC_WAIT_CTX_set_status(ASYNC_WAIT_CTX *ctx, int status);
int ASYNC_WAIT_CTX_get_status(ASYNC_WAIT_CTX *ctx);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_ASYNC_H */

/* Version and build information, and the platform's answers for set-user-id programs and
 * directory listing. */
#ifndef TESSREL_INFO_H
#define TESSREL_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long Tessrel_version_num(void);
unsigned int TESSREL_version_major(void);
unsigned int TESSREL_version_minor(void);
unsigned int TESSREL_version_patch(void);
const char *TESSREL_version_pre_release(void);
const char *TESSREL_version_build_metadata(void);
/* The texts of types 0 to 10; "not available" for any other. */
const char *Tessrel_version(int type);
/* The texts of types 1001 to 1009, or null. */
const char *TESSREL_info(int type);

void TESSREL_init(void);
int TESSREL_issetugid(void);

/* Directories cannot be listed: both calls set the task's error number to 22. */
typedef struct TESSREL_dir_context_st TESSREL_DIR_CTX;
const char *TESSREL_DIR_read(TESSREL_DIR_CTX **ctx, const char *directory);
int TESSREL_DIR_end(TESSREL_DIR_CTX **ctx);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_INFO_H */

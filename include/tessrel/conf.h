/* Configuration files: the parser's methods, the configuration database and its lookups, and the
 * configuration modules that apply a file to the library. */
#ifndef TESSREL_CONF_H
#define TESSREL_CONF_H

#include "tessrel/bio.h"
#include "tessrel/conferr.h"
#include "tessrel/crypto.h"
#include "tessrel/lhash.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the database: a section entry (name null, value the stack of its entries) or a
 * value entry. */
typedef struct {
  char *section;
  char *name;
  /* Declared char * for both kinds of entry, so a section entry's stack pointer has to be cast.
     Test name for null before reading this as text. */
  char *value;
} CONF_VALUE;

typedef struct conf_st CONF;
typedef struct conf_method_st CONF_METHOD;

struct conf_method_st {
  const char *name;
  /* Takes the method and not a CONF, because this call is what produces the CONF that the other
     functions here work on. */
  CONF *(*create)(CONF_METHOD *meth);
  int (*init)(CONF *conf);
  int (*destroy)(CONF *conf);
  int (*destroy_data)(CONF *conf);
  /* eline is a pointer so that a long can be handed back beside the int result. */
  int (*load_bio)(CONF *conf, BIO *bp, long *eline);
  int (*dump)(const CONF *conf, BIO *bp);
  /* Plain char is signed on some platforms, where byte 0xE9 arrives as -23. Convert to unsigned
     char before using it as a table index. */
  int (*is_number)(const CONF *conf, char c);
  int (*to_int)(const CONF *conf, char c);
  int (*load)(CONF *conf, const char *name, long *eline);
};

struct conf_st {
  CONF_METHOD *meth;
  void *meth_data;
  /* The same kind of table that the older CONF_ calls take bare; CONF_set_nconf is given both a
     CONF and such a table. */
  TESSREL_LHASH *data;
  int flag_dollarid;
  int flag_abspath;
  char *includedir;
  TSRL_LIB_CTX *libctx;
};

/* Module and instance. */
typedef struct conf_module_st CONF_MODULE;
typedef struct conf_imodule_st CONF_IMODULE;
/* A function type, not a pointer type, which is why CONF_module_add spells its parameters with a
   star. */
typedef int conf_init_func(CONF_IMODULE *md, const CONF *cnf);
typedef void conf_finish_func(CONF_IMODULE *md);

/* Load flags. */
#define CONF_MFLAGS_IGNORE_ERRORS 0x1
/* Load flags occupy separate bits and are combined with |, so CONF_MFLAGS_SILENT |
   CONF_MFLAGS_IGNORE_MISSING_FILE is 0x4 | 0x10 = 0x14. A new flag needs an unused bit, the next
   being 0x40. */
#define CONF_MFLAGS_IGNORE_RETURN_CODES 0x2
#define CONF_MFLAGS_SILENT 0x4
#define CONF_MFLAGS_NO_DSO 0x8
#define CONF_MFLAGS_IGNORE_MISSING_FILE 0x10
#define CONF_MFLAGS_DEFAULT_SECTION 0x20

/* Methods. */
CONF_METHOD *NCONF_default(void);
CONF_METHOD *NCONF_WIN32(void);

/* The object calls. */
CONF *NCONF_new_ex(TSRL_LIB_CTX *libctx, CONF_METHOD *meth);
CONF *NCONF_new(CONF_METHOD *meth);
void NCONF_free(CONF *conf);
void NCONF_free_data(CONF *conf);
int NCONF_load(CONF *conf, const char *file, long *eline);
int NCONF_load_bio(CONF *conf, BIO *bp, long *eline);
int NCONF_dump_bio(const CONF *conf, BIO *out);
TESSREL_STACK *NCONF_get_section(const CONF *conf, const char *section);
TESSREL_STACK *NCONF_get_section_names(const CONF *conf);
char *NCONF_get_string(const CONF *conf, const char *group, const char *name);
/* The number goes out through result, which leaves the return value free to report the status. */
int NCONF_get_number_e(const CONF *conf, const char *group, const char *name, long *result);
TSRL_LIB_CTX *NCONF_get0_libctx(const CONF *conf);

/* The older calls over a bare hash table of CONF_VALUE. */
int CONF_set_default_method(CONF_METHOD *meth);
void CONF_set_nconf(CONF *conf, TESSREL_LHASH *hash);
TESSREL_LHASH *CONF_load(TESSREL_LHASH *conf, const char *file, long *eline);
TESSREL_LHASH *CONF_load_bio(TESSREL_LHASH *conf, BIO *bp, long *eline);
TESSREL_STACK *CONF_get_section(TESSREL_LHASH *conf, const char *section);
char *CONF_get_string(TESSREL_LHASH *conf, const char *group, const char *name);
/* The return value is the number itself, so unlike NCONF_get_number_e this call has no separate
   status to tell a stored number from a failed lookup. */
long CONF_get_number(TESSREL_LHASH *conf, const char *group, const char *name);
void CONF_free(TESSREL_LHASH *conf);
int CONF_dump_bio(TESSREL_LHASH *conf, BIO *out);

/* Modules. */
int CONF_module_add(const char *name, conf_init_func *ifunc, conf_finish_func *ffunc);
void TESSREL_load_builtin_modules(void);
const char *CONF_imodule_get_name(const CONF_IMODULE *md);
const char *CONF_imodule_get_value(const CONF_IMODULE *md);
void *CONF_imodule_get_usr_data(const CONF_IMODULE *md);
void CONF_imodule_set_usr_data(CONF_IMODULE *md, void *usr_data);
CONF_MODULE *CONF_imodule_get_module(const CONF_IMODULE *md);
unsigned long CONF_imodule_get_flags(const CONF_IMODULE *md);
void CONF_imodule_set_flags(CONF_IMODULE *md, unsigned long flags);
void *CONF_module_get_usr_data(CONF_MODULE *pmod);
void CONF_module_set_usr_data(CONF_MODULE *pmod, void *usr_data);
int CONF_modules_load(const CONF *cnf, const char *appname, unsigned long flags);
int CONF_modules_load_file_ex(TSRL_LIB_CTX *libctx, const char *filename, const char *appname,
                              unsigned long flags);
int CONF_modules_load_file(const char *filename, const char *appname, unsigned long flags);
void CONF_modules_unload(int all);
int CONF_modules_finish(void);
char *CONF_get1_default_config_file(void);
/* An element reaches list_cb as a pointer and a length, so the callback should read len bytes and
   not rely on a terminator after them. */
int CONF_parse_list(const char *list, int sep, int nospc,
                    int (*list_cb)(const char *elem, int len, void *usr), void *arg);

/* The library's configuration step. */
int TESSREL_config(const char *appname);
TESSREL_INIT_SETTINGS *TESSREL_INIT_new(void);
void TESSREL_INIT_free(TESSREL_INIT_SETTINGS *settings);
int TSRL_LIB_CTX_load_config(TSRL_LIB_CTX *ctx, const char *config_file);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CONF_H */

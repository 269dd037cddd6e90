/* Prompt objects: ordered lists of prompt strings (input, verify, boolean, information and
 * error strings) processed by a method that talks to the user. */
#ifndef TESSREL_UI_H
#define TESSREL_UI_H

#include "tessrel/crypto.h"
#include "tessrel/ui_reasons.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the prompt interface, in which a UI gathers strings in order and UI_process has a
   UI_METHOD present them through its open, write, flush, read and close callbacks. The program
   adds prompts with buffers for the answers, runs UI_process and then uses the results. A reader
   callback learns the limits, flags and test string from the UI_STRING and stores the answer with
   UI_set_result. All three types are incomplete here, so outside code reaches their contents only
   through calls. */
typedef struct ui_st UI;
typedef struct ui_method_st UI_METHOD;
typedef struct ui_string_st UI_STRING;

/* The type decides which details of a string mean something: a test string belongs to UIT_VERIFY,
   an action text to UIT_BOOLEAN, and UIT_INFO and UIT_ERROR have no answer. */
enum UI_string_types {
  UIT_NONE = 0,
  UIT_PROMPT = 1,
  UIT_VERIFY = 2,
  UIT_BOOLEAN = 3,
  UIT_INFO = 4,
  UIT_ERROR = 5
};

/* Input flags. */
#define UI_INPUT_FLAG_ECHO 0x01
#define UI_INPUT_FLAG_DEFAULT_PWD 0x02

/* UI_ctrl commands. */
#define UI_CTRL_PRINT_ERRORS 1
#define UI_CTRL_IS_REDOABLE 2

/* A function type, not a pointer, so parameters of this type are written with a star. size is the
   room in buf. */
typedef int pem_password_cb(char *buf, int size, int rwflag, void *userdata);

UI *UI_new(void);
UI *UI_new_method(const UI_METHOD *method);
void UI_free(UI *ui);

/* result_buf needs room for maxsize characters and a terminating zero, so maxsize 20 takes 21
   bytes, and it must outlive UI_process. */
int UI_add_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                        int maxsize);
int UI_dup_input_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                        int maxsize);
/* test_buf is normally the result buffer of an input string added earlier, so that it is filled
   before the comparison. */
int UI_add_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                         int maxsize, const char *test_buf);
int UI_dup_verify_string(UI *ui, const char *prompt, int flags, char *result_buf, int minsize,
                         int maxsize, const char *test_buf);
/* ok_chars and cancel_chars must not share a character, or one key would mean both answers. */
int UI_add_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                         const char *cancel_chars, int flags, char *result_buf);
int UI_dup_input_boolean(UI *ui, const char *prompt, const char *action_desc, const char *ok_chars,
                         const char *cancel_chars, int flags, char *result_buf);
int UI_add_info_string(UI *ui, const char *text);
int UI_dup_info_string(UI *ui, const char *text);
int UI_add_error_string(UI *ui, const char *text);
int UI_dup_error_string(UI *ui, const char *text);

char *UI_construct_prompt(UI *ui_method, const char *object_desc, const char *object_name);

void *UI_add_user_data(UI *ui, void *user_data);
int UI_dup_user_data(UI *ui, void *user_data);
void *UI_get0_user_data(UI *ui);

const char *UI_get0_result(UI *ui, int i);
int UI_get_result_length(UI *ui, int i);

int UI_process(UI *ui);
/* f has a generic function type; cast it back to its real type before calling it. */
int UI_ctrl(UI *ui, int cmd, long i, void *p, void (*f)(void));

int UI_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                        CRYPTO_EX_free *free_func);
int UI_set_ex_data(UI *r, int idx, void *arg);
void *UI_get_ex_data(const UI *r, int idx);

/* No UI is passed, so this changes a shared default, while UI_set_method concerns a single UI. */
void UI_set_default_method(const UI_METHOD *meth);
const UI_METHOD *UI_get_default_method(void);
const UI_METHOD *UI_get_method(UI *ui);
const UI_METHOD *UI_set_method(UI *ui, const UI_METHOD *meth);

UI_METHOD *UI_Tessrel(void);
const UI_METHOD *UI_null(void);

UI_METHOD *UI_create_method(const char *name);
void UI_destroy_method(UI_METHOD *ui_method);
int UI_method_set_opener(UI_METHOD *method, int (*opener)(UI *ui));
int UI_method_set_writer(UI_METHOD *method, int (*writer)(UI *ui, UI_STRING *uis));
int UI_method_set_flusher(UI_METHOD *method, int (*flusher)(UI *ui));
int UI_method_set_reader(UI_METHOD *method, int (*reader)(UI *ui, UI_STRING *uis));
int UI_method_set_closer(UI_METHOD *method, int (*closer)(UI *ui));
/* The two functions are set as a pair because the destructor must release what the duplicator
   made. */
int UI_method_set_data_duplicator(UI_METHOD *method, void *(*duplicator)(UI *ui, void *ui_data),
                                  void (*destructor)(UI *ui, void *ui_data));
int UI_method_set_prompt_constructor(UI_METHOD *method,
                                     char *(*prompt_constructor)(UI *ui, const char *object_desc,
                                                                 const char *object_name));
int UI_method_set_ex_data(UI_METHOD *method, int idx, void *data);
/* Read it from the inside out: a function that takes a UI_METHOD and returns a pointer to an int
   function of UI *. */
int (*UI_method_get_opener(const UI_METHOD *method))(UI *);
int (*UI_method_get_writer(const UI_METHOD *method))(UI *, UI_STRING *);
int (*UI_method_get_flusher(const UI_METHOD *method))(UI *);
int (*UI_method_get_reader(const UI_METHOD *method))(UI *, UI_STRING *);
int (*UI_method_get_closer(const UI_METHOD *method))(UI *);
char *(*UI_method_get_prompt_constructor(const UI_METHOD *method))(UI *, const char *,
                                                                   const char *);
void *(*UI_method_get_data_duplicator(const UI_METHOD *method))(UI *, void *);
void (*UI_method_get_data_destructor(const UI_METHOD *method))(UI *, void *);
const void *UI_method_get_ex_data(const UI_METHOD *method, int idx);

enum UI_string_types UI_get_string_type(UI_STRING *uis);
int UI_get_input_flags(UI_STRING *uis);
const char *UI_get0_output_string(UI_STRING *uis);
const char *UI_get0_action_string(UI_STRING *uis);
const char *UI_get0_result_string(UI_STRING *uis);
int UI_get_result_string_length(UI_STRING *uis);
const char *UI_get0_test_string(UI_STRING *uis);
int UI_get_result_minsize(UI_STRING *uis);
int UI_get_result_maxsize(UI_STRING *uis);
int UI_set_result(UI *ui, UI_STRING *uis, const char *result);
/* With an explicit len the result may contain zero bytes; UI_set_result has only the pointer to go
   by. */
int UI_set_result_ex(UI *ui, UI_STRING *uis, const char *result, int len);

int UI_UTIL_read_pw_string(char *buf, int length, const char *prompt, int verify);
/* size is the one limit given for both buffers, so buff needs as much room as buf when verify is
   set. */
int UI_UTIL_read_pw(char *buf, char *buff, int size, const char *prompt, int verify);
/* rwflag is fixed here, so reading and writing need separate methods. */
UI_METHOD *UI_UTIL_wrap_read_pem_callback(pem_password_cb *cb, int rwflag);

/* The built-in method's reader and writer (main-interface slots 2511 and 2512). */
int ui_requester_read(UI *ui, UI_STRING *uis);
int ui_requester_write(UI *ui, UI_STRING *uis);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_UI_H */

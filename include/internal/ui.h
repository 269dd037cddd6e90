// The prompt layer's records, shared by the prompt objects, the requester method and the
// convenience readers.
#pragma once

#include <cstdint>

#include "tessrel/ui.h"

struct ui_method_st {
  const char* name;  // owned copy, except in the built-in method
  int (*ui_open_session)(UI* ui);
  int (*ui_write_string)(UI* ui, UI_STRING* uis);
  int (*ui_flush)(UI* ui);
  int (*ui_read_string)(UI* ui, UI_STRING* uis);
  int (*ui_close_session)(UI* ui);
  void* (*ui_duplicate_data)(UI* ui, void* ui_data);
  void (*ui_destroy_data)(UI* ui, void* ui_data);
  char* (*ui_construct_prompt)(UI* ui, const char* object_desc, const char* object_name);
  CRYPTO_EX_DATA ex_data;
};

struct ui_string_st {
  int32_t type;
  const char* out_string;
  int32_t input_flags;
  char* result_buf;
  int32_t result_len;
  union {
    struct {
      int32_t result_minsize;
      int32_t result_maxsize;
      const char* test_buf;
    } string_data;
    struct {
      const char* action_desc;
      const char* ok_chars;
      const char* cancel_chars;
    } boolean_data;
  } _;
  int32_t flags;
};

struct ui_st {
  const UI_METHOD* meth;
  TESSREL_STACK* strings;
  void* user_data;
  CRYPTO_EX_DATA ex_data;
  int32_t flags;
  CRYPTO_RWLOCK* lock;
};

// The 68k form of the built-in prompt method, and the opener's default or else that form: what
// the 68k entries of the default and built-in method getters hand 68k callers.
const UI_METHOD* UI_builtin_method_68k();
const UI_METHOD* UI_get_default_method_68k();
// The 68k method's trap routine: the calling task's record, for any register block.
extern "C" uintptr_t ui_task_record(const unsigned char* regs);

namespace tsrl::ui {

inline constexpr int32_t kFlagRedoable = 0x1;
inline constexpr int32_t kFlagUserDataDup = 0x2;
inline constexpr int32_t kFlagPrintErrors = 0x100;

inline constexpr int32_t kStringOwned = 0x1;

// The built-in requester method's size limits.
inline constexpr int kAnswerBufferSize = 8192;

}  // namespace tsrl::ui

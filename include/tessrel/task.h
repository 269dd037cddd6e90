/* Registering a task with the library: the tags of the registration call (main-interface slots
 * 5 and 6) and the tag item they come in. */
#ifndef TESSREL_TASK_H
#define TESSREL_TASK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One item of a tag list; a list ends with an item whose tag is TESSREL_TAG_DONE. */
struct TessrelTagItem {
  uint32_t tag;
  uintptr_t data;
};

#define TESSREL_TAG_DONE 0u
/* Data: the next tag list, which continues this one. */
#define TESSREL_TAG_MORE 2u

/* In: the socket library's base; the task gets that library's "main" interface. */
#define TESSREL_TAG_SOCKET_BASE 0x80000001u
/* In: the socket interface itself. */
#define TESSREL_TAG_SOCKET_IFACE 0x80000007u
/* In: the address of the task's socket-interface variable, read at every socket call. */
#define TESSREL_TAG_SOCKET_IFACE_PTR 0x80000008u
/* In: the address of the task's own error-number variable. */
#define TESSREL_TAG_ERRNO_PTR 0x8000000bu
/* Out: the address of a word that receives the opener's library base. */
#define TESSREL_TAG_OUT_OPENER_BASE 0x8000000du
/* Out: the address of a word that receives the opener's extension base. */
#define TESSREL_TAG_OUT_EXT_BASE 0x8000000eu
/* Out: the address of a word that receives the main interface the call came through. */
#define TESSREL_TAG_OUT_MAIN_IFACE 0x8000000fu

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_TASK_H */

/* I/O streams: the BIO object, its chains and callbacks, caller-built methods, the memory BIOs
 * and formatted output. */
#ifndef TESSREL_BIO_H
#define TESSREL_BIO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct bio_addr_st BIO_ADDR;
typedef struct tsrl_lib_ctx_st TSRL_LIB_CTX;

/* Close flag. */
#define BIO_NOCLOSE 0x00
#define BIO_CLOSE 0x01

/* Type codes: the low byte is the index, the high bits the kind. */
#define BIO_TYPE_DESCRIPTOR 0x0100
/* The kinds are single bits above the index byte and can be combined. BIO_TYPE_SOCKET, for
   example, is 5 | 0x0400 | 0x0100 = 0x0505: index 5, a source/sink, backed by a descriptor. */
#define BIO_TYPE_FILTER 0x0200
#define BIO_TYPE_SOURCE_SINK 0x0400
#define BIO_TYPE_MASK 0xff
/* The indexes listed below end at 27, and the index byte ends at 255, so numbering from 128 keeps
   clear of the list and leaves at most 128 further indexes. */
#define BIO_TYPE_START 128

#define BIO_TYPE_NONE 0
#define BIO_TYPE_MEM (1 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_FILE (2 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_FD (4 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR)
#define BIO_TYPE_SOCKET (5 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR)
#define BIO_TYPE_NULL (6 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_SSL (7 | BIO_TYPE_FILTER)
#define BIO_TYPE_MD (8 | BIO_TYPE_FILTER)
#define BIO_TYPE_BUFFER (9 | BIO_TYPE_FILTER)
#define BIO_TYPE_CIPHER (10 | BIO_TYPE_FILTER)
#define BIO_TYPE_BASE64 (11 | BIO_TYPE_FILTER)
#define BIO_TYPE_CONNECT (12 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR)
#define BIO_TYPE_ACCEPT (13 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR)
#define BIO_TYPE_NBIO_TEST (16 | BIO_TYPE_FILTER)
#define BIO_TYPE_NULL_FILTER (17 | BIO_TYPE_FILTER)
#define BIO_TYPE_BIO (19 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_LINEBUFFER (20 | BIO_TYPE_FILTER)
#define BIO_TYPE_DGRAM (21 | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR)
#define BIO_TYPE_ASN1 (22 | BIO_TYPE_FILTER)
#define BIO_TYPE_CORE_TO_PROV (25 | BIO_TYPE_SOURCE_SINK)
/* Unlike BIO_TYPE_DGRAM, the pair and memory variants lack the descriptor bit, so code that looks
   for that bit does not take them for sockets. */
#define BIO_TYPE_DGRAM_PAIR (26 | BIO_TYPE_SOURCE_SINK)
#define BIO_TYPE_DGRAM_MEM (27 | BIO_TYPE_SOURCE_SINK)

/* Flag bits; the four low bits are the retry bits. */
#define BIO_FLAGS_READ 0x01
#define BIO_FLAGS_WRITE 0x02
#define BIO_FLAGS_IO_SPECIAL 0x04
/* The mask is 0x07 and leaves out BIO_FLAGS_SHOULD_RETRY (0x08). Whether to retry and what to wait
   for are thus separate questions, and clearing the whole retry state needs both, 0x0f. */
#define BIO_FLAGS_RWS (BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL)
#define BIO_FLAGS_SHOULD_RETRY 0x08
#define BIO_FLAGS_MEM_RDONLY 0x200
#define BIO_FLAGS_NONCLEAR_RST 0x400
#define BIO_FLAGS_IN_EOF 0x800
/* The base64 filter writes and reads one unbroken line. */
#define BIO_FLAGS_BASE64_NO_NL 0x100

#define BIO_should_read(a) BIO_test_flags((a), BIO_FLAGS_READ)
#define BIO_should_write(a) BIO_test_flags((a), BIO_FLAGS_WRITE)
#define BIO_should_io_special(a) BIO_test_flags((a), BIO_FLAGS_IO_SPECIAL)
/* This asks about three bits at once, while the macros above ask about one each. The direction is
   independent of the call that was made, so a caller should wait for what the flags say and not
   assume that a failed write waits for writability. */
#define BIO_retry_type(a) BIO_test_flags((a), BIO_FLAGS_RWS)
#define BIO_should_retry(a) BIO_test_flags((a), BIO_FLAGS_SHOULD_RETRY)

/* Retry reasons. */
#define BIO_RR_SSL_X509_LOOKUP 0x01
#define BIO_RR_CONNECT 0x02
#define BIO_RR_ACCEPT 0x03

/* Callback operation codes. */
#define BIO_CB_FREE 0x01
#define BIO_CB_READ 0x02
#define BIO_CB_WRITE 0x03
#define BIO_CB_PUTS 0x04
#define BIO_CB_GETS 0x05
#define BIO_CB_CTRL 0x06
#define BIO_CB_RECVMMSG 0x07
#define BIO_CB_SENDMMSG 0x08
/* The bit lies above the operation codes, so it can be added to one without losing it: BIO_CB_READ
   | BIO_CB_RETURN is 0x82, and masking the bit off gives 0x02 again. */
#define BIO_CB_RETURN 0x80

/* Control numbers: 1 to 15 generic, the rest type-specific. */
#define BIO_CTRL_RESET 1
#define BIO_CTRL_EOF 2
#define BIO_CTRL_INFO 3
#define BIO_CTRL_SET 4
#define BIO_CTRL_GET 5
#define BIO_CTRL_PUSH 6
#define BIO_CTRL_POP 7
#define BIO_CTRL_GET_CLOSE 8
#define BIO_CTRL_SET_CLOSE 9
#define BIO_CTRL_PENDING 10
#define BIO_CTRL_FLUSH 11
#define BIO_CTRL_DUP 12
#define BIO_CTRL_WPENDING 13
#define BIO_CTRL_SET_CALLBACK 14
#define BIO_CTRL_GET_CALLBACK 15
#define BIO_CTRL_PEEK 29
#define BIO_CTRL_SET_PREFIX 79
#define BIO_CTRL_SET_INDENT 80
#define BIO_CTRL_GET_INDENT 81
/* The numbers are not in ascending order here: 79 to 81 stand above, and the datagram group jumps
   from 49 to 71 and then 82. Search the whole list before giving a new control a number. */
#define BIO_CTRL_DGRAM_CONNECT 31
#define BIO_CTRL_DGRAM_SET_CONNECTED 32
#define BIO_CTRL_DGRAM_SET_RECV_TIMEOUT 33
#define BIO_CTRL_DGRAM_GET_RECV_TIMEOUT 34
#define BIO_CTRL_DGRAM_SET_SEND_TIMEOUT 35
#define BIO_CTRL_DGRAM_GET_SEND_TIMEOUT 36
#define BIO_CTRL_DGRAM_GET_RECV_TIMER_EXP 37
#define BIO_CTRL_DGRAM_GET_SEND_TIMER_EXP 38
#define BIO_CTRL_DGRAM_MTU_DISCOVER 39
#define BIO_CTRL_DGRAM_QUERY_MTU 40
#define BIO_CTRL_DGRAM_GET_MTU 41
#define BIO_CTRL_DGRAM_SET_MTU 42
#define BIO_CTRL_DGRAM_MTU_EXCEEDED 43
#define BIO_CTRL_DGRAM_SET_PEER 44
#define BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT 45
#define BIO_CTRL_DGRAM_GET_PEER 46
#define BIO_CTRL_DGRAM_GET_FALLBACK_MTU 47
#define BIO_CTRL_DGRAM_SET_DONT_FRAG 48
#define BIO_CTRL_DGRAM_GET_MTU_OVERHEAD 49
#define BIO_CTRL_DGRAM_SET_PEEK_MODE 71
#define BIO_CTRL_DGRAM_GET_LOCAL_ADDR_CAP 82
#define BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE 83
#define BIO_CTRL_DGRAM_SET_LOCAL_ADDR_ENABLE 84
#define BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS 85
#define BIO_CTRL_DGRAM_GET_CAPS 86
#define BIO_CTRL_DGRAM_SET_CAPS 87
#define BIO_CTRL_DGRAM_GET_NO_TRUNC 88
#define BIO_CTRL_DGRAM_SET_NO_TRUNC 89
#define BIO_CTRL_GET_RPOLL_DESCRIPTOR 91
#define BIO_CTRL_GET_WPOLL_DESCRIPTOR 92
#define BIO_CTRL_DGRAM_DETECT_PEER_ADDR 93

/* These codes start at 100, clear of the BIO_CTRL_ numbers, which end at 93. Both groups travel in
   the same cmd argument of BIO_ctrl, so a value used twice could not be told apart by a method
   that handles both. */
#define BIO_C_SET_CONNECT 100
#define BIO_C_DO_STATE_MACHINE 101
#define BIO_C_SET_NBIO 102
#define BIO_C_SET_FD 104
#define BIO_C_GET_FD 105
#define BIO_C_SET_FILE_PTR 106
#define BIO_C_GET_FILE_PTR 107
#define BIO_C_SET_FILENAME 108
#define BIO_C_SET_SSL 109
#define BIO_C_GET_SSL 110
#define BIO_C_SET_MD 111
#define BIO_C_GET_MD 112
#define BIO_C_GET_CIPHER_STATUS 113
#define BIO_C_SET_BUF_MEM 114
#define BIO_C_GET_BUF_MEM_PTR 115
#define BIO_C_GET_BUFF_NUM_LINES 116
#define BIO_C_SET_BUFF_SIZE 117
#define BIO_C_SET_ACCEPT 118
#define BIO_C_SSL_MODE 119
#define BIO_C_GET_MD_CTX 120
#define BIO_C_SET_BUFF_READ_DATA 122
#define BIO_C_GET_CONNECT 123
#define BIO_C_GET_ACCEPT 124
#define BIO_C_SET_SSL_RENEGOTIATE_BYTES 125
#define BIO_C_GET_SSL_NUM_RENEGOTIATES 126
#define BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT 127
#define BIO_C_FILE_SEEK 128
#define BIO_C_GET_CIPHER_CTX 129
#define BIO_C_SET_BUF_MEM_EOF_RETURN 130
#define BIO_C_SET_BIND_MODE 131
#define BIO_C_GET_BIND_MODE 132
#define BIO_C_FILE_TELL 133
#define BIO_C_SET_WRITE_BUF_SIZE 136
#define BIO_C_GET_WRITE_BUF_SIZE 137
#define BIO_C_MAKE_BIO_PAIR 138
#define BIO_C_DESTROY_BIO_PAIR 139
#define BIO_C_GET_WRITE_GUARANTEE 140
#define BIO_C_GET_READ_REQUEST 141
#define BIO_C_SHUTDOWN_WR 142
#define BIO_C_NREAD0 143
#define BIO_C_NREAD 144
#define BIO_C_NWRITE0 145
#define BIO_C_NWRITE 146
#define BIO_C_RESET_READ_REQUEST 147
#define BIO_C_SET_MD_CTX 148

/* The cast to void * also drops const and accepts any pointer, so the compiler does not check the
   argument's type. The "get" macros need the address of a pointer variable, the "set" macros the
   pointer itself. */
#define BIO_set_md(b, md) BIO_ctrl((b), BIO_C_SET_MD, 0, (void *)(md))
#define BIO_get_md(b, mdp) BIO_ctrl((b), BIO_C_GET_MD, 0, (void *)(mdp))
#define BIO_get_md_ctx(b, mdcp) BIO_ctrl((b), BIO_C_GET_MD_CTX, 0, (void *)(mdcp))
#define BIO_set_md_ctx(b, mdcp) BIO_ctrl((b), BIO_C_SET_MD_CTX, 0, (void *)(mdcp))
#define BIO_get_cipher_status(b) BIO_ctrl((b), BIO_C_GET_CIPHER_STATUS, 0, NULL)
#define BIO_get_cipher_ctx(b, c_pp) BIO_ctrl((b), BIO_C_GET_CIPHER_CTX, 0, (void *)(c_pp))
/* This is a different command from BIO_CTRL_SET_PREFIX (79), which is the one the BIO_set_prefix
   macro sends. */
#define BIO_C_SET_PREFIX 149
#define BIO_C_GET_PREFIX 150
#define BIO_C_SET_SUFFIX 151
#define BIO_C_GET_SUFFIX 152
#define BIO_C_SET_EX_ARG 153
#define BIO_C_GET_EX_ARG 154
#define BIO_C_SET_CONNECT_MODE 155
#define BIO_C_SET_SOCK_TYPE 157
#define BIO_C_GET_SOCK_TYPE 158
#define BIO_C_GET_DGRAM_BIO 159

/* Reasons of library 32 (ERR_LIB_BIO). */
#include "tessrel/bio_reasons.h"

/* Callbacks. The new-style one takes precedence over the old one. */
typedef long (*BIO_callback_fn)(BIO *b, int oper, const char *argp, int argi, long argl, long ret);
/* Compared with the old form, the length has an argument of its own as size_t and the byte count
   goes through processed, so neither has to fit in an int. The result argument is an int here and
   a long in the old form, so the two types cannot be exchanged. */
typedef long (*BIO_callback_fn_ex)(BIO *b, int oper, const char *argp, size_t len, int argi,
                                   long argl, int ret, size_t *processed);
typedef int BIO_info_cb(BIO *b, int state, int res);

/* One message of a batched datagram call; arrays of them are walked with a stride. */
typedef struct bio_msg_st {
  void *data;
  size_t data_len;
  /* Both addresses are pointers to an opaque type, so a message only refers to them; whoever fills
     in the array has to keep the address objects alive during the call. */
  BIO_ADDR *peer;
  BIO_ADDR *local;
  uint64_t flags;
} BIO_MSG;

/* What the callbacks of the batched calls receive as their pointer argument. */
typedef struct bio_mmsg_cb_args_st {
  BIO_MSG *msg;
  /* The distance in bytes from one message to the next, which lets BIO_MSG be the first part of a
     larger caller structure. Message i is at (char *)msg + i * stride: with a stride of 64,
     message 3 begins at byte 192. Indexing msg as a plain array is right only when the stride
     equals sizeof(BIO_MSG). */
  size_t stride;
  size_t num_msg;
  uint64_t flags;
  size_t *msgs_processed;
} BIO_MMSG_CB_ARGS;

#define BIO_POLL_DESCRIPTOR_TYPE_NONE 0
#define BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD 1
#define BIO_POLL_DESCRIPTOR_TYPE_SSL 2
/* value: a socket descriptor; ssl: an SSL object, for SSL_poll (a pointer does not fit the
 * 32-bit value on a 64-bit host). */
typedef struct bio_poll_descriptor_st {
  /* Tells which union member holds the descriptor: value for SOCK_FD, ssl for SSL, neither for
     NONE. Check it before reading the union, since the members share storage. */
  uint32_t type;
  union {
    int32_t value;
    struct ssl_st *ssl;
  };
} BIO_POLL_DESCRIPTOR;

/* Creation and release. */
BIO *BIO_new_ex(TSRL_LIB_CTX *libctx, const BIO_METHOD *method);
BIO *BIO_new(const BIO_METHOD *method);
int BIO_up_ref(BIO *a);
int BIO_free(BIO *a);
/* The same argument as BIO_free but no result, so it fits where a cleanup function returning void
   is expected. */
void BIO_vfree(BIO *a);
void BIO_free_all(BIO *a);

/* Field access. */
void BIO_set_data(BIO *a, void *ptr);
void *BIO_get_data(BIO *a);
void BIO_set_init(BIO *a, int init);
int BIO_get_init(BIO *a);
void BIO_set_shutdown(BIO *a, int shut);
int BIO_get_shutdown(BIO *a);
void BIO_set_flags(BIO *b, int flags);
void BIO_clear_flags(BIO *b, int flags);
int BIO_test_flags(const BIO *b, int flags);
void BIO_set_callback(BIO *b, BIO_callback_fn callback);
BIO_callback_fn BIO_get_callback(const BIO *b);
void BIO_set_callback_ex(BIO *b, BIO_callback_fn_ex callback);
BIO_callback_fn_ex BIO_get_callback_ex(const BIO *b);
/* The argument is typed char *, so other objects, such as the output BIO of the debug callbacks,
   have to be cast when they are set and cast back when they are read. */
void BIO_set_callback_arg(BIO *b, char *arg);
char *BIO_get_callback_arg(const BIO *b);
void BIO_set_retry_reason(BIO *bio, int reason);
int BIO_get_retry_reason(BIO *bio);
int BIO_method_type(const BIO *b);
const char *BIO_method_name(const BIO *b);
BIO *BIO_next(BIO *b);
void BIO_set_next(BIO *b, BIO *next);
int BIO_set_ex_data(BIO *bio, int idx, void *data);
void *BIO_get_ex_data(const BIO *bio, int idx);
/* The counters are 64 bits wide whatever the size of long, so they do not wrap after 4 GiB on a
   host with 32-bit long. */
uint64_t BIO_number_read(BIO *bio);
uint64_t BIO_number_written(BIO *bio);

/* Data transfer. Results follow the BIO conventions: above 0 a byte count, 0 nothing, below 0
 * an error or (with the retry flag) a condition that may clear, -2 unsupported. */
int BIO_read(BIO *b, void *data, int dlen);
/* The byte count comes back through readbytes and the return value is left to report the outcome,
   so lengths are size_t. The plain form has to put both into one int and cannot ask for more than
   INT_MAX bytes. */
int BIO_read_ex(BIO *b, void *data, size_t dlen, size_t *readbytes);
int BIO_write(BIO *b, const void *data, int dlen);
int BIO_write_ex(BIO *b, const void *data, size_t dlen, size_t *written);
int BIO_puts(BIO *b, const char *buf);
int BIO_gets(BIO *b, char *buf, int size);
int BIO_get_line(BIO *bio, char *buf, int size);
int BIO_indent(BIO *b, int indent, int max);
/* The return value and the number of messages handled are separate, so a batch that stops part of
   the way can still say through msgs_processed how far it got. */
int BIO_sendmmsg(BIO *b, BIO_MSG *msg, size_t stride, size_t num_msg, uint64_t flags,
                 size_t *msgs_processed);
int BIO_recvmmsg(BIO *b, BIO_MSG *msg, size_t stride, size_t num_msg, uint64_t flags,
                 size_t *msgs_processed);

/* Control. */
long BIO_ctrl(BIO *b, int cmd, long larg, void *parg);
/* Function pointers have an entry point of their own because standard C does not define converting
   them to the void * that BIO_ctrl takes. */
long BIO_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp);
/* Carries a second integer for controls that need two. BIO_set_fd, for example, sends the close
   flag as larg and the descriptor as iarg. */
long BIO_int_ctrl(BIO *b, int cmd, long larg, int iarg);
/* For controls whose answer is a pointer; larg then selects which one, as in BIO_get_conn_hostname
   (0) and BIO_get_conn_port (1). */
void *BIO_ptr_ctrl(BIO *b, int cmd, long larg);
/* Gives the amount as size_t, whereas the BIO_pending macro narrows the control's long result to
   int. */
size_t BIO_ctrl_pending(BIO *b);
size_t BIO_ctrl_wpending(BIO *b);
int BIO_get_rpoll_descriptor(BIO *b, BIO_POLL_DESCRIPTOR *desc);
int BIO_get_wpoll_descriptor(BIO *b, BIO_POLL_DESCRIPTOR *desc);

/* Chains. */
BIO *BIO_push(BIO *b, BIO *bio);
BIO *BIO_pop(BIO *b);
BIO *BIO_find_type(BIO *bio, int type);
BIO *BIO_get_retry_BIO(BIO *bio, int *reason);
void BIO_copy_next_retry(BIO *b);
BIO *BIO_dup_chain(BIO *in);

/* Caller-built methods and type indexes. */
int BIO_get_new_index(void);
/* The type is an index together with its kind bits, as in the BIO_TYPE_ codes. An index of 128 for
   a filter becomes 128 | BIO_TYPE_FILTER = 0x0280; without a kind bit the method is marked neither
   as a filter nor as a source/sink. */
BIO_METHOD *BIO_meth_new(int type, const char *name);
void BIO_meth_free(BIO_METHOD *biom);
/* Read this as a function that takes a method and returns a pointer to int (BIO *, const char *,
   int). The other getters have the same shape, and each returned type is the parameter type of the
   matching setter. */
int (*BIO_meth_get_write(const BIO_METHOD *biom))(BIO *, const char *, int);
int BIO_meth_set_write(BIO_METHOD *biom, int (*write)(BIO *, const char *, int));
int (*BIO_meth_get_write_ex(const BIO_METHOD *biom))(BIO *, const char *, size_t, size_t *);
/* The plain and the extended write functions have separate setters because their signatures
   differ: this one gets a size_t length and reports the count through its last argument. */
int BIO_meth_set_write_ex(BIO_METHOD *biom, int (*bwrite)(BIO *, const char *, size_t, size_t *));
int (*BIO_meth_get_read(const BIO_METHOD *biom))(BIO *, char *, int);
int BIO_meth_set_read(BIO_METHOD *biom, int (*read)(BIO *, char *, int));
int (*BIO_meth_get_read_ex(const BIO_METHOD *biom))(BIO *, char *, size_t, size_t *);
int BIO_meth_set_read_ex(BIO_METHOD *biom, int (*bread)(BIO *, char *, size_t, size_t *));
int (*BIO_meth_get_puts(const BIO_METHOD *biom))(BIO *, const char *);
int BIO_meth_set_puts(BIO_METHOD *biom, int (*puts)(BIO *, const char *));
int (*BIO_meth_get_gets(const BIO_METHOD *biom))(BIO *, char *, int);
int BIO_meth_set_gets(BIO_METHOD *biom, int (*gets)(BIO *, char *, int));
long (*BIO_meth_get_ctrl(const BIO_METHOD *biom))(BIO *, int, long, void *);
int BIO_meth_set_ctrl(BIO_METHOD *biom, long (*ctrl)(BIO *, int, long, void *));
int (*BIO_meth_get_create(const BIO_METHOD *biom))(BIO *);
int BIO_meth_set_create(BIO_METHOD *biom, int (*create)(BIO *));
int (*BIO_meth_get_destroy(const BIO_METHOD *biom))(BIO *);
int BIO_meth_set_destroy(BIO_METHOD *biom, int (*destroy)(BIO *));
long (*BIO_meth_get_callback_ctrl(const BIO_METHOD *biom))(BIO *, int, BIO_info_cb *);
int BIO_meth_set_callback_ctrl(BIO_METHOD *biom, long (*callback_ctrl)(BIO *, int, BIO_info_cb *));
int (*BIO_meth_get_sendmmsg(const BIO_METHOD *biom))(BIO *, BIO_MSG *, size_t, size_t, uint64_t,
                                                     size_t *);
int BIO_meth_set_sendmmsg(BIO_METHOD *biom,
                          int (*f)(BIO *, BIO_MSG *, size_t, size_t, uint64_t, size_t *));
int (*BIO_meth_get_recvmmsg(const BIO_METHOD *biom))(BIO *, BIO_MSG *, size_t, size_t, uint64_t,
                                                     size_t *);
int BIO_meth_set_recvmmsg(BIO_METHOD *biom,
                          int (*f)(BIO *, BIO_MSG *, size_t, size_t, uint64_t, size_t *));

/* Memory BIOs. */
const BIO_METHOD *BIO_s_mem(void);
const BIO_METHOD *BIO_s_secmem(void);
BIO *BIO_new_mem_buf(const void *buf, int len);

/* Generic controls. */
#define BIO_reset(b) (int)BIO_ctrl((b), BIO_CTRL_RESET, 0, NULL)
/* The generic macros convert the long result of BIO_ctrl to int. Negative results keep their sign,
   so a caller has to tell a failure from a plain 0 where the two differ. */
#define BIO_eof(b) (int)BIO_ctrl((b), BIO_CTRL_EOF, 0, NULL)
#define BIO_seek(b, ofs) (int)BIO_ctrl((b), BIO_C_FILE_SEEK, (ofs), NULL)
#define BIO_tell(b) (int)BIO_ctrl((b), BIO_C_FILE_TELL, 0, NULL)
#define BIO_flush(b) (int)BIO_ctrl((b), BIO_CTRL_FLUSH, 0, NULL)
#define BIO_pending(b) (int)BIO_ctrl((b), BIO_CTRL_PENDING, 0, NULL)
#define BIO_wpending(b) (int)BIO_ctrl((b), BIO_CTRL_WPENDING, 0, NULL)
#define BIO_get_close(b) (int)BIO_ctrl((b), BIO_CTRL_GET_CLOSE, 0, NULL)
#define BIO_set_close(b, c) (int)BIO_ctrl((b), BIO_CTRL_SET_CLOSE, (c), NULL)
/* Only the address of the caller's function pointer variable is passed here, which is an object
   pointer and may go through void *. Setting passes the function itself and so has to use
   BIO_callback_ctrl. */
#define BIO_get_info_callback(b, cbp) \
  (int)BIO_ctrl((b), BIO_CTRL_GET_CALLBACK, 0, (void *)(BIO_info_cb **)(cbp))
#define BIO_set_info_callback(b, cb) (int)BIO_callback_ctrl((b), BIO_CTRL_SET_CALLBACK, (cb))

/* Buffering filters: "buffer" (both directions), "linebuffer" (output up to each newline) and
 * "readbuffer" (keeps all input, so a stream that cannot seek can be rewound). */
const BIO_METHOD *BIO_f_buffer(void);
const BIO_METHOD *BIO_f_linebuffer(void);
const BIO_METHOD *BIO_f_readbuffer(void);

#define BIO_get_buffer_num_lines(b) BIO_ctrl((b), BIO_C_GET_BUFF_NUM_LINES, 0, NULL)
#define BIO_set_buffer_size(b, size) BIO_ctrl((b), BIO_C_SET_BUFF_SIZE, (size), NULL)
/* The last argument chooses the side: 0 for the read buffer, 1 for the write buffer.
   BIO_set_buffer_size sends the same command with a null pointer and so names no side. */
#define BIO_set_read_buffer_size(b, size) BIO_int_ctrl((b), BIO_C_SET_BUFF_SIZE, (size), 0)
#define BIO_set_write_buffer_size(b, size) BIO_int_ctrl((b), BIO_C_SET_BUFF_SIZE, (size), 1)
/* The macro takes buffer then length, but the control takes length then buffer, hence the swap.
   BIO_buffer_peek swaps its last two arguments in the same way. */
#define BIO_set_buffer_read_data(b, buf, num) BIO_ctrl((b), BIO_C_SET_BUFF_READ_DATA, (num), (buf))
#define BIO_buffer_peek(b, s, l) BIO_ctrl((b), BIO_CTRL_PEEK, (l), (s))

/* Small filters: "prefix" puts a prefix and an indent at the start of every output line;
 * "NULL filter" passes everything through; the non-blocking test filter passes data in random
 * pieces of 0 to 7 bytes, asking to retry for a piece of 0. */
const BIO_METHOD *BIO_f_prefix(void);
const BIO_METHOD *BIO_f_null(void);
const BIO_METHOD *BIO_f_base64(void);
const BIO_METHOD *BIO_f_md(void);
const BIO_METHOD *BIO_f_cipher(void);
const BIO_METHOD *BIO_f_reliable(void);

/* The "asn1" streaming filter: every write goes out as one primitive OCTET STRING, framed by a
 * prefix and a suffix that callbacks (buffer, length, argument) produce. */
typedef int asn1_ps_func(BIO *b, unsigned char **pbuf, int *plen, void *parg);
const BIO_METHOD *BIO_f_asn1(void);
/* The type asn1_ps_func is a function type and not a pointer, so parameters are written with a
   star. The callback hands out a buffer through pbuf, which is why the function that releases it
   is set in the same call; replace the two together. */
int BIO_asn1_set_prefix(BIO *b, asn1_ps_func *prefix, asn1_ps_func *prefix_free);
int BIO_asn1_get_prefix(BIO *b, asn1_ps_func **pprefix, asn1_ps_func **pprefix_free);
int BIO_asn1_set_suffix(BIO *b, asn1_ps_func *suffix, asn1_ps_func *suffix_free);
int BIO_asn1_get_suffix(BIO *b, asn1_ps_func **psuffix, asn1_ps_func **psuffix_free);
/* A forward declaration is enough because only pointers to the type are used here, so this header
   does not have to include the cipher declarations. */
typedef struct evp_cipher_st EVP_CIPHER;
int BIO_set_cipher(BIO *b, const EVP_CIPHER *c, const unsigned char *k, const unsigned char *i,
                   int enc);
const BIO_METHOD *BIO_f_nbio_test(void);

/* The prefix travels as the pointer argument, while the indent below travels as the long argument
   with a null pointer. */
#define BIO_set_prefix(b, p) BIO_ctrl((b), BIO_CTRL_SET_PREFIX, 0, (void *)(p))
#define BIO_set_indent(b, i) BIO_ctrl((b), BIO_CTRL_SET_INDENT, (i), NULL)
#define BIO_get_indent(b) BIO_ctrl((b), BIO_CTRL_GET_INDENT, 0, NULL)

/* File BIOs over dos.library file handles, descriptor BIOs (whose calls fail on this platform),
 * the null sink and the log BIO (none on this platform: BIO_s_log answers null). */
#define BIO_FP_READ 0x02
/* The mode bits start at 0x02 because bit 0 is BIO_CLOSE and both are sent in the same long
   argument. A new mode bit must not use 0x01, or it would be read as the close flag. */
#define BIO_FP_WRITE 0x04
#define BIO_FP_APPEND 0x08
#define BIO_FP_TEXT 0x10

const BIO_METHOD *BIO_s_file(void);
BIO *BIO_new_file(const char *filename, const char *mode);
/* The stream is untyped, so the compiler also accepts a C library FILE *. What belongs here is a
   dos.library file handle. */
BIO *BIO_new_fp(void *stream, int close_flag);
const BIO_METHOD *BIO_s_fd(void);
BIO *BIO_new_fd(int fd, int close_flag);
int BIO_fd_should_retry(int i);
int BIO_fd_non_fatal_error(int error);
const BIO_METHOD *BIO_s_null(void);
const BIO_METHOD *BIO_s_log(void);

#define BIO_set_fp(b, fp, c) BIO_ctrl((b), BIO_C_SET_FILE_PTR, (c), (void *)(fp))
#define BIO_get_fp(b, fpp) BIO_ctrl((b), BIO_C_GET_FILE_PTR, 0, (void *)(fpp))
/* The four filename macros each add BIO_CLOSE, so the file opened by name belongs to the BIO. The
   combined values are 0x03 for reading, 0x05 for writing, 0x09 for appending and 0x07 for reading
   and writing. None of them sets BIO_FP_TEXT. */
#define BIO_read_filename(b, name) \
  (int)BIO_ctrl((b), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, (char *)(name))
#define BIO_write_filename(b, name) \
  (int)BIO_ctrl((b), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_WRITE, (char *)(name))
#define BIO_append_filename(b, name) \
  (int)BIO_ctrl((b), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_APPEND, (char *)(name))
#define BIO_rw_filename(b, name) \
  (int)BIO_ctrl((b), BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ | BIO_FP_WRITE, (char *)(name))

/* BIO pairs: two ends joined back to back, each with a ring buffer of what was written to it. */
const BIO_METHOD *BIO_s_bio(void);
/* Both BIOs are returned through pointers, and each end gets its own buffer size, so the two
   directions can have different capacities. */
int BIO_new_bio_pair(BIO **bio1, size_t writebuf1, BIO **bio2, size_t writebuf2);
size_t BIO_ctrl_get_write_guarantee(BIO *b);
size_t BIO_ctrl_get_read_request(BIO *b);
int BIO_ctrl_reset_read_request(BIO *b);
/* Views into the rings that copy nothing: nread0/nwrite0 show what is there, nread/nwrite take
 * or commit up to num bytes. */
int BIO_nread0(BIO *bio, char **buf);
int BIO_nread(BIO *bio, char **buf, int num);
int BIO_nwrite0(BIO *bio, char **buf);
int BIO_nwrite(BIO *bio, char **buf, int num);

#define BIO_set_write_buf_size(b, size) (int)BIO_ctrl((b), BIO_C_SET_WRITE_BUF_SIZE, (size), NULL)
/* The size is the value of the expression. The second argument is passed by value as larg, so
   nothing is stored in it. */
#define BIO_get_write_buf_size(b, size) \
  (size_t) BIO_ctrl((b), BIO_C_GET_WRITE_BUF_SIZE, (size), NULL)
#define BIO_make_bio_pair(b1, b2) (int)BIO_ctrl((b1), BIO_C_MAKE_BIO_PAIR, 0, (b2))
#define BIO_destroy_bio_pair(b) (int)BIO_ctrl((b), BIO_C_DESTROY_BIO_PAIR, 0, NULL)
#define BIO_shutdown_wr(b) (int)BIO_ctrl((b), BIO_C_SHUTDOWN_WR, 0, NULL)
/* Narrows the answer to int, while BIO_ctrl_get_write_guarantee returns it as size_t. The same
   holds for the read request below. */
#define BIO_get_write_guarantee(b) (int)BIO_ctrl((b), BIO_C_GET_WRITE_GUARANTEE, 0, NULL)
#define BIO_get_read_request(b) (int)BIO_ctrl((b), BIO_C_GET_READ_REQUEST, 0, NULL)

/* Socket addresses and name lookup (IPv4 only). */
typedef struct bio_addrinfo_st BIO_ADDRINFO;
/* Only pointers to these structures appear here, so naming them is enough; code that looks inside
   them has to include the system's network headers. */
struct sockaddr;
struct hostent;

#define BIO_LOOKUP_CLIENT 0
#define BIO_LOOKUP_SERVER 1
/* Decides how a string without a separator is read, since a single word could be either a host or
   a service. */
#define BIO_PARSE_PRIO_HOST 0
#define BIO_PARSE_PRIO_SERV 1

BIO_ADDR *BIO_ADDR_new(void);
void BIO_ADDR_free(BIO_ADDR *ap);
void BIO_ADDR_clear(BIO_ADDR *ap);
int BIO_ADDR_make(BIO_ADDR *ap, const struct sockaddr *sa);
int BIO_ADDR_copy(BIO_ADDR *dst, const BIO_ADDR *src);
BIO_ADDR *BIO_ADDR_dup(const BIO_ADDR *ap);
int BIO_ADDR_rawmake(BIO_ADDR *ap, int family, const void *where, size_t wherelen,
                     unsigned short port);
int BIO_ADDR_family(const BIO_ADDR *ap);
int BIO_ADDR_rawaddress(const BIO_ADDR *ap, void *p, size_t *l);
unsigned short BIO_ADDR_rawport(const BIO_ADDR *ap);
char *BIO_ADDR_hostname_string(const BIO_ADDR *ap, int numeric);
char *BIO_ADDR_service_string(const BIO_ADDR *ap, int numeric);
char *BIO_ADDR_path_string(const BIO_ADDR *ap);
const struct sockaddr *BIO_ADDR_sockaddr(const BIO_ADDR *ap);
struct sockaddr *BIO_ADDR_sockaddr_noconst(BIO_ADDR *ap);
size_t BIO_ADDR_sockaddr_size(const BIO_ADDR *ap);

/* A walk yields pointers to const, but BIO_ADDRINFO_free takes a non-const one. Keep the pointer
   that the lookup stored through res for the release, and use a second variable for the walk. */
const BIO_ADDRINFO *BIO_ADDRINFO_next(const BIO_ADDRINFO *bai);
int BIO_ADDRINFO_family(const BIO_ADDRINFO *bai);
int BIO_ADDRINFO_socktype(const BIO_ADDRINFO *bai);
int BIO_ADDRINFO_protocol(const BIO_ADDRINFO *bai);
size_t BIO_ADDRINFO_sockaddr_size(const BIO_ADDRINFO *bai);
const struct sockaddr *BIO_ADDRINFO_sockaddr(const BIO_ADDRINFO *bai);
const BIO_ADDR *BIO_ADDRINFO_address(const BIO_ADDRINFO *bai);
void BIO_ADDRINFO_free(BIO_ADDRINFO *bai);

int BIO_parse_hostserv(const char *hostserv, char **host, char **service, int hostserv_prio);
int BIO_lookup(const char *host, const char *service, int lookup_type, int family, int socktype,
               BIO_ADDRINFO **res);
int BIO_lookup_ex(const char *host, const char *service, int lookup_type, int family, int socktype,
                  int protocol, BIO_ADDRINFO **res);

/* Socket helpers. */
#define BIO_SOCK_REUSEADDR 0x01
/* The options are single bits and can be combined: BIO_SOCK_NONBLOCK | BIO_SOCK_NODELAY is 0x18. */
#define BIO_SOCK_V6_ONLY 0x02
#define BIO_SOCK_KEEPALIVE 0x04
#define BIO_SOCK_NONBLOCK 0x08
#define BIO_SOCK_NODELAY 0x10
#define BIO_SOCK_TFO 0x20

#define BIO_SOCK_INFO_ADDRESS 0
/* The type argument of BIO_sock_info says which member is used. BIO_SOCK_INFO_ADDRESS is the
   single type defined here and goes with addr; a new type needs its own constant and member. */
union BIO_sock_info_u {
  BIO_ADDR *addr;
};

int BIO_sock_init(void);
int BIO_socket(int domain, int socktype, int protocol, int options);
int BIO_connect(int sock, const BIO_ADDR *addr, int options);
int BIO_bind(int sock, const BIO_ADDR *addr, int options);
int BIO_listen(int sock, const BIO_ADDR *addr, int options);
int BIO_accept_ex(int accept_sock, BIO_ADDR *addr, int options);
int BIO_closesocket(int sock);
int BIO_socket_ioctl(int fd, long type, void *arg);
int BIO_socket_nbio(int fd, int mode);
int BIO_set_tcp_ndelay(int sock, int turn_on);
int BIO_sock_error(int sock);
int BIO_sock_info(int sock, int type, union BIO_sock_info_u *info);
int BIO_socket_wait(int fd, int for_read, time_t max_time);
int BIO_sock_should_retry(int i);
int BIO_sock_non_fatal_error(int error);
struct hostent *BIO_gethostbyname(const char *name);
/* There is no length argument for ip, so the caller has to provide the four bytes of an IPv4
   address. */
int BIO_get_host_ip(const char *str, unsigned char *ip);
int BIO_get_port(const char *str, unsigned short *port_ptr);
int BIO_get_accept_socket(char *host_port, int mode);
int BIO_accept(int sock, char **ip_port);

/* The arguments change places: the close flag goes into larg and the descriptor into iarg. Calling
   BIO_int_ctrl directly in the macro's order would mix up the two. */
#define BIO_set_fd(b, fd, c) BIO_int_ctrl((b), BIO_C_SET_FD, (c), (fd))
#define BIO_get_fd(b, c) BIO_ctrl((b), BIO_C_GET_FD, 0, (char *)(c))
#define BIO_set_nbio(b, n) BIO_ctrl((b), BIO_C_SET_NBIO, (n), NULL)
#define BIO_do_connect(b) BIO_ctrl((b), BIO_C_DO_STATE_MACHINE, 0, NULL)

/* Socket, connect and accept BIOs. */
#define BIO_FAMILY_IPV4 4
/* These are the family numbers used by the BIO macros, distinct from the system's AF_ constants,
   so neither should be passed in place of the other. */
#define BIO_FAMILY_IPV6 6
#define BIO_FAMILY_IPANY 256

#define BIO_CONN_S_BEFORE 1
#define BIO_CONN_S_GET_ADDR 2
#define BIO_CONN_S_CREATE_SOCKET 3
#define BIO_CONN_S_CONNECT 4
/* Connected is not the highest state: a blocked connect is 6 and a connect error is 7. Compare
   with == and not with >=, which would count both of them as success. */
#define BIO_CONN_S_OK 5
#define BIO_CONN_S_BLOCKED_CONNECT 6
#define BIO_CONN_S_CONNECT_ERROR 7

const BIO_METHOD *BIO_s_socket(void);
const BIO_METHOD *BIO_s_connect(void);
const BIO_METHOD *BIO_s_accept(void);
BIO *BIO_new_socket(int sock, int close_flag);
BIO *BIO_new_connect(const char *host_port);
BIO *BIO_new_accept(const char *host_port);

/* One command serves several settings, and the long argument selects which: 0 host name, 1 port, 2
   address, 3 family. The family is an integer and therefore goes through BIO_int_ctrl. */
#define BIO_set_conn_hostname(b, name) BIO_ctrl((b), BIO_C_SET_CONNECT, 0, (char *)(name))
#define BIO_set_conn_port(b, port) BIO_ctrl((b), BIO_C_SET_CONNECT, 1, (char *)(port))
#define BIO_set_conn_address(b, addr) BIO_ctrl((b), BIO_C_SET_CONNECT, 2, (char *)(addr))
#define BIO_set_conn_ip_family(b, f) BIO_int_ctrl((b), BIO_C_SET_CONNECT, 3, (f))
/* The macros cast to pointer to const, so the caller should treat the result as something to read,
   not to change or release. */
#define BIO_get_conn_hostname(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_CONNECT, 0))
#define BIO_get_conn_port(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_CONNECT, 1))
#define BIO_get_conn_address(b) ((const BIO_ADDR *)BIO_ptr_ctrl((b), BIO_C_GET_CONNECT, 2))
/* The control answers only with a pointer; nothing is stored through it for these two. */
#define BIO_get_conn_ip_family(b) BIO_ctrl((b), BIO_C_GET_CONNECT, 3, (void *)(b))
#define BIO_get_conn_mode(b) BIO_ctrl((b), BIO_C_GET_CONNECT, 4, (void *)(b))
/* Setting the mode has a command of its own, although reading it is selector 4 of
   BIO_C_GET_CONNECT. */
#define BIO_set_conn_mode(b, n) BIO_ctrl((b), BIO_C_SET_CONNECT_MODE, (n), NULL)
#define BIO_set_sock_type(b, t) BIO_ctrl((b), BIO_C_SET_SOCK_TYPE, (t), NULL)
#define BIO_get_sock_type(b) BIO_ctrl((b), BIO_C_GET_SOCK_TYPE, 0, NULL)
#define BIO_get0_dgram_bio(b, p) BIO_ctrl((b), BIO_C_GET_DGRAM_BIO, 0, (void *)(BIO **)(p))

#define BIO_set_accept_name(b, name) BIO_ctrl((b), BIO_C_SET_ACCEPT, 0, (char *)(name))
#define BIO_set_accept_port(b, port) BIO_ctrl((b), BIO_C_SET_ACCEPT, 1, (char *)(port))
/* The switch is expressed by the pointer: a non-zero n sends the address of a string literal and
   zero sends null. BIO_set_tfo_accept works in the same way with selector 5. */
#define BIO_set_nbio_accept(b, n) BIO_ctrl((b), BIO_C_SET_ACCEPT, 2, (n) ? (void *)"a" : NULL)
#define BIO_set_accept_bios(b, bio) BIO_ctrl((b), BIO_C_SET_ACCEPT, 3, (char *)(bio))
#define BIO_set_accept_ip_family(b, f) BIO_int_ctrl((b), BIO_C_SET_ACCEPT, 4, (f))
#define BIO_set_tfo_accept(b, n) BIO_ctrl((b), BIO_C_SET_ACCEPT, 5, (n) ? (void *)"a" : NULL)
#define BIO_get_accept_name(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_ACCEPT, 0))
#define BIO_get_accept_port(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_ACCEPT, 1))
/* The selectors for reading do not mirror those for setting. Here 2 and 3 are the peer's name and
   port, but with BIO_C_SET_ACCEPT they are the non-blocking switch and the chain of BIOs. Selector
   4 is the family in both. */
#define BIO_get_peer_name(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_ACCEPT, 2))
#define BIO_get_peer_port(b) ((const char *)BIO_ptr_ctrl((b), BIO_C_GET_ACCEPT, 3))
#define BIO_get_accept_ip_family(b) BIO_ctrl((b), BIO_C_GET_ACCEPT, 4, NULL)
#define BIO_set_bind_mode(b, mode) BIO_ctrl((b), BIO_C_SET_BIND_MODE, (mode), NULL)
#define BIO_get_bind_mode(b) BIO_ctrl((b), BIO_C_GET_BIND_MODE, 0, NULL)
#define BIO_do_accept(b) BIO_ctrl((b), BIO_C_DO_STATE_MACHINE, 0, NULL)
/* BIO_do_connect, BIO_do_accept and BIO_do_handshake expand to the same control, so the name at
   the call is for the reader; the BIO that receives it determines what is carried out. */
#define BIO_do_handshake(b) BIO_ctrl((b), BIO_C_DO_STATE_MACHINE, 0, NULL)

/* The datagram socket BIO. */
#define BIO_DGRAM_CAP_HANDLES_SRC_ADDR 1
/* Each capability is one bit, so a set is a sum: all four give 15. Source and destination are
   independent, as are "handles" and "provides", so test the exact bit that is needed. */
#define BIO_DGRAM_CAP_HANDLES_DST_ADDR 2
#define BIO_DGRAM_CAP_PROVIDES_SRC_ADDR 4
#define BIO_DGRAM_CAP_PROVIDES_DST_ADDR 8

const BIO_METHOD *BIO_s_datagram(void);
BIO *BIO_new_dgram(int fd, int close_flag);
int BIO_dgram_non_fatal_error(int error);

#define BIO_dgram_set_peer(b, peer) BIO_ctrl((b), BIO_CTRL_DGRAM_SET_PEER, 0, (char *)(peer))
#define BIO_dgram_get_peer(b, peer) BIO_ctrl((b), BIO_CTRL_DGRAM_GET_PEER, 0, (char *)(peer))
#define BIO_ctrl_dgram_connect(b, peer) BIO_ctrl((b), BIO_CTRL_DGRAM_CONNECT, 0, (char *)(peer))
#define BIO_ctrl_set_connected(b, peer) \
  BIO_ctrl((b), BIO_CTRL_DGRAM_SET_CONNECTED, 0, (char *)(peer))
#define BIO_dgram_get_mtu(b) BIO_ctrl((b), BIO_CTRL_DGRAM_GET_MTU, 0, NULL)
#define BIO_dgram_set_mtu(b, mtu) BIO_ctrl((b), BIO_CTRL_DGRAM_SET_MTU, (mtu), NULL)
#define BIO_dgram_get_effective_caps(b) BIO_ctrl((b), BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS, 0, NULL)
#define BIO_dgram_recv_timedout(b) BIO_ctrl((b), BIO_CTRL_DGRAM_GET_RECV_TIMER_EXP, 0, NULL)
#define BIO_dgram_send_timedout(b) BIO_ctrl((b), BIO_CTRL_DGRAM_GET_SEND_TIMER_EXP, 0, NULL)

/* Datagram pairs and the datagram memory BIO. */
const BIO_METHOD *BIO_s_dgram_pair(void);
const BIO_METHOD *BIO_s_dgram_mem(void);
/* The parameters match those of BIO_new_bio_pair, so the compiler cannot catch a mix-up of the
   two; this one preserves datagrams, the other joins byte streams. */
int BIO_new_bio_dgram_pair(BIO **bio1, size_t writebuf1, BIO **bio2, size_t writebuf2);

/* Waiting on a BIO until a deadline (seconds since 1970, 0 for none). */
int BIO_wait(BIO *bio, time_t max_time, unsigned int nap_milliseconds);
/* Takes an int timeout and not the absolute time_t deadline of BIO_wait, so a value meant for one
   must not be passed to the other. */
int BIO_do_connect_retry(BIO *bio, int timeout, int nap_milliseconds);
int BIO_err_is_non_fatal(unsigned int errcode);

#if defined(__GNUC__) || defined(__clang__)
/* Lets the compiler check arguments against the format string. Both numbers are parameter
   positions counted from 1: in BIO_snprintf the format is parameter 3 and the variable arguments
   start at 4. Adding a parameter in front means changing both. */
#define TESSREL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
/* Other compilers get an empty expansion, so the declarations stay valid but the formats are not
   checked. */
#define TESSREL_PRINTF_FORMAT(fmt, args)
#endif

/* Formats into buf, storing at most n bytes including the terminating NUL. Returns the length
 * stored, or -1 on failure or truncation. */
int BIO_snprintf(char *buf, size_t n, const char *format, ...) TESSREL_PRINTF_FORMAT(3, 4);
/* With a va_list there are no arguments to compare, so the second number is 0 and only the format
   string itself is checked. */
int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
    TESSREL_PRINTF_FORMAT(3, 0);
/* Formats without a length limit and writes the text to bio; BIO_write's result, or -1 when
 * formatting fails. */
int BIO_printf(BIO *bio, const char *format, ...) TESSREL_PRINTF_FORMAT(2, 3);
int BIO_vprintf(BIO *bio, const char *format, va_list args) TESSREL_PRINTF_FORMAT(2, 0);

/* Hex-and-text dumps, 16 bytes a line (fewer when indented); the line function receives each
 * line with its length. The compact form writes colon-separated upper-case hex pairs. */
int BIO_dump_cb(int (*cb)(const void *data, size_t len, void *u), void *u, const void *s, int len);
/* The pointer u is for the caller's own state and is handed to cb with each line, so the line
   function needs no global variables. */
int BIO_dump_indent_cb(int (*cb)(const void *data, size_t len, void *u), void *u, const void *s,
                       int len, int indent);
int BIO_dump(BIO *b, const void *bytes, int len);
int BIO_dump_indent(BIO *b, const void *bytes, int len, int indent);
int BIO_hex_string(BIO *out, int indent, int width, const void *data, int datalen);

/* Callbacks that describe every operation on a BIO as one line, written to the BIO set as the
 * callback argument. */
long BIO_debug_callback(BIO *bio, int cmd, const char *argp, int argi, long argl, long ret);
/* The signature is that of BIO_callback_fn_ex, so this one is installed with BIO_set_callback_ex
   and the shorter one above with BIO_set_callback. */
long BIO_debug_callback_ex(BIO *bio, int oper, const char *argp, size_t len, int argi, long argl,
                           int ret, size_t *processed);

/* The BIO of a provider over a core BIO handle of the library context it runs in. */
typedef struct tsrl_core_bio_st TSRL_CORE_BIO;
const BIO_METHOD *BIO_s_core(void);
/* TSRL_CORE_BIO is a separate opaque type, so a core handle cannot be passed to the BIO functions
   directly; this call gives a BIO that stands for it. */
BIO *BIO_new_from_core_bio(TSRL_LIB_CTX *libctx, TSRL_CORE_BIO *corebio);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_BIO_H */

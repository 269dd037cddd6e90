// The TLS record layer object behind the record method interface: its buffers, its decoded
// records, the per-version record functions, and the helpers the reading, writing and
// protection files share. The DTLS method builds on the same object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/func_name.h"
#include "internal/packet.h"
#include "ssl/record/recordmethod.h"
#include "tessrel/comp.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"

// Content types and the versions the record layer tells apart.
inline constexpr int kRtChangeCipherSpec = 20;
// In DTLS, alerts are exempt from the exact version match, though not from the major byte check.
inline constexpr int kRtAlert = 21;
inline constexpr int kRtHandshake = 22;
inline constexpr int kRtApplicationData = 23;

inline constexpr int kRlSsl3Version = 0x0300;
inline constexpr int kRlTls1Version = 0x0301;
inline constexpr int kRlTls11Version = 0x0302;
inline constexpr int kRlTls12Version = 0x0303;
inline constexpr int kRlTls13Version = 0x0304;
// Its major byte is 1, unlike the other DTLS versions, so code must take the byte from the version
// and not assume 0xFE.
inline constexpr int kRlDtls1BadVersion = 0x0100;
// DTLS minor bytes count down: 1.0 is 0xFEFF and 1.2 is 0xFEFD. A plain less-than therefore orders
// DTLS versions the wrong way round.
inline constexpr int kRlDtls1Version = 0xFEFF;
inline constexpr int kRlDtls12Version = 0xFEFD;
inline constexpr int kRlSsl2Version = 0x0002;

// Record sizes.
inline constexpr size_t kRlHeaderLength = 5;
// Type 1, version 2, epoch 2, sequence number 6 and length 2 bytes.
inline constexpr size_t kRlDtlsHeaderLength = 13;
inline constexpr size_t kRlMaxPlainLength = 16384;
// Compression can enlarge data that does not shrink; dtls_prepare_record_header reserves this much
// extra when it is on.
inline constexpr size_t kRlMaxCompressedOverhead = 1024;
// 16384 + 1024 = 17408, the most a record may hold before it is decompressed.
inline constexpr size_t kRlMaxCompressedLength = kRlMaxPlainLength + kRlMaxCompressedOverhead;
inline constexpr size_t kRlMaxEncryptedOverhead = 256 + 64;
// 17408 + 320 = 17728.
inline constexpr size_t kRlMaxEncryptedLength = kRlMaxCompressedLength + kRlMaxEncryptedOverhead;
// 16384 + 256 = 16640; TLS 1.3 has no compression, so that allowance is absent.
inline constexpr size_t kRlMaxTls13EncryptedLength = kRlMaxPlainLength + 256;
inline constexpr size_t kRlReadBufferSlack = 323;  // explicit IV, MAC, padding and alignment
inline constexpr size_t kRlAlignment = 8;
inline constexpr size_t kRlWriteSlack = 7;
inline constexpr size_t kRlEncryptionGrowth = 80;
inline constexpr size_t kRlMaxEmptyRecords = 32;
// Size of the layer's mac_secret and the largest digest size process_record accepts.
inline constexpr size_t kRlMaxMacSize = 64;
inline constexpr size_t kRlSsl2MinLength = 9;
// DTLS puts its 48-bit number in the last six of these bytes.
inline constexpr size_t kRlSeqNumSize = 8;

// The read states and their texts.
inline constexpr int RSTATE_READ_HEADER = 0xF0;
// The header has been parsed and its body is still to be read.
inline constexpr int RSTATE_READ_BODY = 0xF1;

// Connection option and mode bits the layer reads.
inline constexpr uint64_t kRlOptNoEmptyFragments = 0x800;
inline constexpr uint64_t kRlOptNoCompression = 0x20000;
inline constexpr uint32_t kRlModeReleaseBuffers = 0x10;

// A cipher that can work on several records in one call (none of the library's can).
inline constexpr unsigned long kRlCipherFlagPipeline = 0x800000;

// In the read buffer the unread bytes are buf[offset] up to buf[offset + left]. Whoever consumes
// some must raise offset and lower left by the same amount.
struct RL_BUFFER {
  unsigned char* buf;
  // Outlives the allocation: when the DTLS method gives a read buffer away, it copies this into
  // the empty struct before a new one is set up.
  size_t default_len;
  // Offered as the upper limit of a DTLS header read, so that a whole datagram can come in at
  // once.
  size_t len;
  size_t offset;
  size_t left;
  int app_buffer;  // never set: the buffers are always the layer's own
  int type;
};

// Describes a record without owning its bytes: on reading, data and input point into the layer's
// read buffer, which must outlive their use.
struct RL_RECORD {
  int rec_version;
  int type;
  // Shrinks as the record is unwrapped: the header's value first, then less a separate MAC, and at
  // last the plaintext size checked against max_frag_len.
  size_t length;
  // The length as received, kept while length shrinks.
  size_t orig_len;
  size_t off;
  unsigned char* data;
  unsigned char* input;
  // Belongs to the layer, not the record, so a copy that outlives the current read must set it to
  // null.
  unsigned char* comp;
  uint16_t epoch;
  // A copy of its own, since rl->sequence is overwritten by the next header.
  unsigned char seq_num[kRlSeqNumSize];
};

// Carries the MAC that the cipher step takes out of a MAC-then-encrypt record.
struct RL_MAC_BUF {
  // Null when none was extracted; process_record then rejects the record if it needs a MAC.
  unsigned char* mac;
  // Nonzero when mac was allocated and the caller must free it.
  int alloced;
};

// The steps that differ between versions, called through rl->funcs. The tables are filled by
// position, so a new member needs an entry at the same place in each. A slot may be null only if
// no path of that version calls it.
struct TLS_RECORD_FUNCS {
  // Returns an RLAYER_RET_ code. The funcs pointer must be set before, as the call goes through
  // it.
  int (*set_crypto_state)(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                          unsigned char* iv, size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp);
  // Returns 0 on failure, and on reading the layer's alert then tells a fatal error from a record
  // to drop. A macsize of 0 means that no MAC is to be taken out.
  int (*cipher)(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                RL_MAC_BUF* macs, size_t macsize);
  // Returns 0 on failure. The readers pass an md of EVP_MAX_MD_SIZE bytes.
  int (*mac)(TSRL_RECORD_LAYER* rl, RL_RECORD* rec, unsigned char* md, int sending);
  int (*set_protocol_version)(TSRL_RECORD_LAYER* rl, int version);
  // With extend 0 a new packet is begun, with 1 the current one grows. The DTLS reader uses both
  // in turn, for the header and then the body, and checks readbytes as well as the result for the
  // body.
  int (*read_n)(TSRL_RECORD_LAYER* rl, size_t n, size_t max, int extend, int clearold,
                size_t* readbytes);
  // On success the decoded records are in rrec and num_recs tells how many; DTLS delivers one at a
  // time.
  int (*get_more_records)(TSRL_RECORD_LAYER* rl);
  // Null in the DTLS tables, whose reader checks the header itself so that it can drop a bad
  // record without failing.
  int (*validate_record_header)(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
  int (*post_process_record)(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
  size_t (*get_max_records)(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                            size_t* preffrag);
  int (*write_records)(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates, size_t numtempl);
  int (*allocate_write_buffers)(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                size_t numtempl, size_t* prefix);
  int (*initialise_write_packets)(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                  size_t numtempl, TSRL_RECORD_TEMPLATE* prefixtempl, WPACKET* pkt,
                                  RL_BUFFER* bufs, size_t* wpinited);
  uint8_t (*get_record_type)(TSRL_RECORD_LAYER* rl, const TSRL_RECORD_TEMPLATE* templ);
  // Writes the header and leaves room for the payload. The address goes to recdata, which is not
  // set when nothing was reserved.
  int (*prepare_record_header)(TSRL_RECORD_LAYER* rl, WPACKET* thispkt, TSRL_RECORD_TEMPLATE* templ,
                               uint8_t rectype, unsigned char** recdata);
  int (*add_record_padding)(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* thistempl,
                            WPACKET* thispkt, RL_RECORD* thiswr);
  int (*prepare_for_encryption)(TSRL_RECORD_LAYER* rl, size_t mac_size, WPACKET* thispkt,
                                RL_RECORD* thiswr);
  // Runs after the record is encrypted; the DTLS version also advances the sequence number here.
  int (*post_encryption_processing)(TSRL_RECORD_LAYER* rl, size_t mac_size,
                                    TSRL_RECORD_TEMPLATE* thistempl, WPACKET* thispkt,
                                    RL_RECORD* thiswr);
  int (*prepare_write_bio)(TSRL_RECORD_LAYER* rl, int type);
};

// One object serves one epoch in DTLS: a key change makes a new layer, and freeing the old one
// hands its unread data to the new. The rrec and wbuf pointers may point into the object itself,
// so it must not be copied bytewise.
struct tsrl_record_layer_st {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  int isdtls;
  // May be RLAYER_DTLS_ANY_VERSION until the version is settled; the reader then expects the major
  // byte 0xFE.
  int version;
  int role;
  int direction;
  int level;
  const EVP_MD* md;
  // Set when a DTLS layer is created. It goes into each written header and decides whether a
  // received record is current, next or dropped.
  uint16_t epoch;
  BIO* prev;
  BIO* bio;
  // Receives unread bytes and held records when a DTLS layer is freed. Without it, freeing a layer
  // that still has such data reports failure.
  BIO* next;
  uint64_t options;
  uint32_t mode;
  // The write buffers and decoded records live in the layer for one pipeline (a record and its
  // empty prefix when writing); more pipelines move them to arrays of the capacity's length.
  RL_BUFFER* wbuf;
  size_t wbuf_cap;
  size_t nextwbuf;
  size_t numwpipes;
  // Owned by the layer, except that holding a DTLS record moves the allocation into the queue
  // entry.
  RL_BUFFER rbuf;
  RL_RECORD* rrec;
  // The array's length as grow_entries tracks it, distinct from num_recs, the records now in use.
  size_t rrec_cap;
  // Not heap memory: grow_entries compares against the owner's storage so that it frees only
  // allocated arrays.
  RL_BUFFER wbuf_own[2];
  RL_RECORD rrec_own[1];
  // This and the next two restart at zero together whenever the DTLS reader looks for a new
  // record.
  size_t num_recs;
  size_t curr_rec;
  size_t num_released;
  int rstate;
  // Points into rbuf.buf at the header of the current record, so it must be cleared whenever that
  // buffer is given away.
  unsigned char* packet;
  // Counts the header too, so a DTLS body has packet_length - 13 bytes so far. Zero means that no
  // packet is in hand.
  size_t packet_length;
  // On DTLS reading it is loaded from each header; on writing it is a counter that supplies the
  // header.
  unsigned char sequence[kRlSeqNumSize];
  // kRlAlertNone while the layer is healthy. DTLS reading relies on this to tell a dropped record
  // from a fatal failure, so a fatal path must set it.
  int alert;
  int read_ahead;
  size_t empty_record_count;
  int need_empty_fragments;
  EVP_CIPHER_CTX* enc_ctx;
  EVP_MAC_CTX* mac_ctx;
  size_t eivlen;
  // Null when no separate MAC is in use; process_record then skips both MAC checks.
  EVP_MD_CTX* md_ctx;
  COMP_CTX* compctx;
  int is_first_handshake;
  // Largest plaintext accepted. The DTLS reader also uses it, plus 320, to bound the length in a
  // header.
  unsigned max_frag_len;
  uint32_t max_early_data;
  size_t early_data_count;
  size_t block_padding;
  size_t hs_padding;
  unsigned char mac_secret[kRlMaxMacSize];
  // Decides whether the MAC is checked before or after decryption; the two checks exclude each
  // other.
  int use_etm;
  int stream_mac;
  int tlstree;
  unsigned char* iv;
  unsigned char* nonce;
  int allow_plain_alerts;
  // While nonzero, DTLS does not insist on the exact version of a record, only on its major byte.
  unsigned is_first_record;
  size_t taglen;
  void* dtls_state;  // the DTLS method's queue and replay windows
  void* cbarg;
  rlayer_skip_early_data_fn skip_early_data;
  // May be null. The DTLS reader passes it each header before checking it, so it sees those of
  // dropped records too.
  rlayer_msg_callback_fn msg_callback;
  rlayer_security_fn security;
  rlayer_padding_fn padding;
  size_t max_pipelines;
  const TLS_RECORD_FUNCS* funcs;
};

// The per-version record functions.
extern const TLS_RECORD_FUNCS record_funcs_tls_any;
extern const TLS_RECORD_FUNCS record_funcs_tls1;
extern const TLS_RECORD_FUNCS record_funcs_ssl3;
extern const TLS_RECORD_FUNCS record_funcs_tls13;
extern const TLS_RECORD_FUNCS record_funcs_dtls1;
extern const TLS_RECORD_FUNCS record_funcs_dtls_any;

// Records an error of library 20 with the reason (and optional text) at the raising site's file,
// line and function, and keeps the alert in the layer (-1 for none).
void tls_rlayer_fatal(TSRL_RECORD_LAYER* rl, int al, int reason, const char* file, int line,
                      const char* func, const char* fmt = nullptr, ...);
// A macro, so that file, line and function are those of the code that raises the error.
#define RLAYERfatal(rl, al, r) \
  tls_rlayer_fatal((rl), (al), (r), TSRL_FILE_NAME, __LINE__, TSRL_FUNC_NAME)
// Needs at least a format string, which becomes fmt, followed by its arguments.
#define RLAYERfatal_data(rl, al, r, ...) \
  tls_rlayer_fatal((rl), (al), (r), TSRL_FILE_NAME, __LINE__, TSRL_FUNC_NAME, __VA_ARGS__)
// Defined after the macros that use it, which works because a macro body is expanded only where it
// is used.
#define TSRL_FILE_NAME __FILE__

// Alerts the layer raises.
inline constexpr int kRlAlertNone = -1;
inline constexpr int kRlAdUnexpectedMessage = 10;
inline constexpr int kRlAdBadRecordMac = 20;
inline constexpr int kRlAdRecordOverflow = 22;
inline constexpr int kRlAdDecompressionFailure = 30;
inline constexpr int kRlAdDecodeError = 50;
inline constexpr int kRlAdProtocolVersion = 70;
inline constexpr int kRlAdInternalError = 80;

// The layer's object life and the shared operations (tls_common.cc).
int tls_int_new_record_layer(TSRL_LIB_CTX* libctx, const char* propq, int vers, int role,
                             int direction, int level, const EVP_CIPHER* ciph, size_t taglen,
                             const EVP_MD* md, COMP_METHOD* comp, BIO* prev, BIO* transport,
                             BIO* next, const TSRL_PARAM* settings, const TSRL_PARAM* options,
                             const TSRL_DISPATCH* fns, void* cbarg, TSRL_RECORD_LAYER** retrl);
void tls_int_free(TSRL_RECORD_LAYER* rl);
int tls_free(TSRL_RECORD_LAYER* rl);
int tls_set_options(TSRL_RECORD_LAYER* rl, const TSRL_PARAM* options);
int tls_set1_bio(TSRL_RECORD_LAYER* rl, BIO* bio);
// Called by DTLS after each written record, and also offered through the method table.
int tls_increment_sequence_ctr(TSRL_RECORD_LAYER* rl);
int tls_alloc_buffers(TSRL_RECORD_LAYER* rl);
int tls_free_buffers(TSRL_RECORD_LAYER* rl);
// Returns 0 on failure, which the DTLS callers turn into RLAYER_RET_FATAL.
int tls_setup_read_buffer(TSRL_RECORD_LAYER* rl);
// Makes room for at least `count` decoded records, keeping those held; 1, or 0 after a fatal
// error.
int tls_reserve_records(TSRL_RECORD_LAYER* rl, size_t count);
int tls_setup_write_buffer(TSRL_RECORD_LAYER* rl, size_t numwpipes, size_t firstlen,
                           size_t nextlen);
void tls_release_write_buffer(TSRL_RECORD_LAYER* rl);
int tls_release_read_buffer(TSRL_RECORD_LAYER* rl);
bool tls_rl_explicit_iv_version(int version);
bool tls_rl_cipher_can_pipeline(const TSRL_RECORD_LAYER* rl);
bool tls_rl_compression_allowed(const TSRL_RECORD_LAYER* rl);
int tls_any_set_protocol_version(TSRL_RECORD_LAYER* rl, int version);
// The record method's operations the DTLS method shares.
int tls_unprocessed_read_pending(TSRL_RECORD_LAYER* rl);
int tls_processed_read_pending(TSRL_RECORD_LAYER* rl);
size_t tls_app_data_pending(TSRL_RECORD_LAYER* rl);
int tls_get_alert_code(TSRL_RECORD_LAYER* rl);
int tls_set_protocol_version(TSRL_RECORD_LAYER* rl, int version);
void tls_set_plain_alerts(TSRL_RECORD_LAYER* rl, int allow);
void tls_set_first_handshake(TSRL_RECORD_LAYER* rl, int first);
void tls_set_max_pipelines(TSRL_RECORD_LAYER* rl, size_t max_pipelines);
void tls_get_state(TSRL_RECORD_LAYER* rl, const char** shortstr, const char** longstr);
const COMP_METHOD* tls_get_compression(TSRL_RECORD_LAYER* rl);
void tls_set_max_frag_len(TSRL_RECORD_LAYER* rl, size_t max_frag_len);
int tls_default_set_protocol_version(TSRL_RECORD_LAYER* rl, int version);

// Reading (tls_read.cc).
int tls_default_read_n(TSRL_RECORD_LAYER* rl, size_t n, size_t max, int extend, int clearold,
                       size_t* readbytes);
int tls_get_more_records(TSRL_RECORD_LAYER* rl);
int tls_default_validate_record_header(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
int tls_validate_record_header(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
int tls_default_post_process_record(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
int tls_read_record(TSRL_RECORD_LAYER* rl, void** rechandle, int* rversion, uint8_t* type,
                    const unsigned char** data, size_t* datalen, uint16_t* epoch,
                    unsigned char* seq_num);
int tls_release_record(TSRL_RECORD_LAYER* rl, void* rechandle, size_t length);
int rlayer_early_data_count_ok(TSRL_RECORD_LAYER* rl, size_t length, size_t overhead, int send);
void tls_release_buffer_slot(unsigned char** slot);
void tls_copy_seq_num(RL_RECORD* rec, const unsigned char* seq);
// Returns 0 on failure; process_record then raises the decompression alert itself. The compressed
// length must be checked before the call.
int tls_do_uncompress(TSRL_RECORD_LAYER* rl, RL_RECORD* rec);
int tls_do_compress(TSRL_RECORD_LAYER* rl, RL_RECORD* wr);

// Writing (tls_write.cc).
int tls_write_records(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates, size_t numtempl);
int tls_retry_write_records(TSRL_RECORD_LAYER* rl);
size_t tls_get_max_records_default(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                                   size_t* preffrag);
size_t tls_get_max_records(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                           size_t* preffrag);
int tls_write_records_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                              size_t numtempl);
int tls_allocate_write_buffers_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                       size_t numtempl, size_t* prefix);
int tls1_allocate_write_buffers(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                size_t numtempl, size_t* prefix);
int tls_initialise_write_packets_default(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                         size_t numtempl, TSRL_RECORD_TEMPLATE* prefixtempl,
                                         WPACKET* pkt, RL_BUFFER* bufs, size_t* wpinited);
int tls1_initialise_write_packets(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates,
                                  size_t numtempl, TSRL_RECORD_TEMPLATE* prefixtempl, WPACKET* pkt,
                                  RL_BUFFER* bufs, size_t* wpinited);
int tls_prepare_record_header_default(TSRL_RECORD_LAYER* rl, WPACKET* thispkt,
                                      TSRL_RECORD_TEMPLATE* templ, uint8_t rectype,
                                      unsigned char** recdata);
int tls_prepare_for_encryption_default(TSRL_RECORD_LAYER* rl, size_t mac_size, WPACKET* thispkt,
                                       RL_RECORD* thiswr);
// The DTLS version calls this first and advances the sequence number only if it succeeds.
int tls_post_encryption_processing_default(TSRL_RECORD_LAYER* rl, size_t mac_size,
                                           TSRL_RECORD_TEMPLATE* thistempl, WPACKET* thispkt,
                                           RL_RECORD* thiswr);

// Protection (tls1_meth.cc, tls13_meth.cc, tlsany_meth.cc); the DTLS tables share them.
int tls1_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                          unsigned char* iv, size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp);
int tls1_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                RL_MAC_BUF* macs, size_t macsize);
int tls1_mac(TSRL_RECORD_LAYER* rl, RL_RECORD* rec, unsigned char* md, int sending);
int tls_any_set_crypto_state(TSRL_RECORD_LAYER* rl, int level, unsigned char* key, size_t keylen,
                             unsigned char* iv, size_t ivlen, unsigned char* mackey,
                             size_t mackeylen, const EVP_CIPHER* ciph, size_t taglen, int mactype,
                             const EVP_MD* md, COMP_METHOD* comp);
int tls_any_cipher(TSRL_RECORD_LAYER* rl, RL_RECORD* recs, size_t n_recs, int sending,
                   RL_MAC_BUF* macs, size_t macsize);
int tsrl_set_tls_provider_parameters(TSRL_RECORD_LAYER* rl, EVP_CIPHER_CTX* ctx,
                                     const EVP_CIPHER* ciph, const EVP_MD* md);
int tls_cbc_digest_supported(const EVP_MD* md);

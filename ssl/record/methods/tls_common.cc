// The TLS record layer object: creation from settings and options, the read and write
// buffers, the sequence number, the state texts, and the TLS record method table.
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "internal/mem.h"
#include "ssl/record/grow_entries.h"
#include "ssl/record/methods/recmethod_local.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace {

// The connection's security operation that asks whether compression may be used.
constexpr int kSecurityOpCompression = 15;

using tsrl::ssl::grow_entries;

}  // namespace

// Queues the error with the caller's file, line and function and stores the alert in the layer,
// where tls_get_alert_code finds it. Each call replaces the alert of an earlier one, and
// kRlAlertNone means that no alert is to be sent. With a null layer just the error is queued.
void tls_rlayer_fatal(TSRL_RECORD_LAYER* rl, int al, int reason, const char* file, int line,
                      const char* func, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ERR_new();
  ERR_set_debug(file, line, func);
  ERR_vset_error(ERR_LIB_SSL, reason, fmt, args);
  va_end(args);
  if (rl != nullptr) rl->alert = al;
}

bool tls_rl_explicit_iv_version(int version) {
  // From TLS 1.1 on, a CBC record carries its own IV and can be decrypted without the ciphertext
  // of the record before it. tls_get_more_records relies on this to batch records. TLS 1.3 is not
  // in the list, so its records are taken one per batch.
  return version == kRlTls11Version || version == kRlTls12Version ||
         version == kRlDtls1BadVersion || version == kRlDtls1Version || version == kRlDtls12Version;
}

bool tls_rl_cipher_can_pipeline(const TSRL_RECORD_LAYER* rl) {
  if (rl->enc_ctx == nullptr) return false;
  const EVP_CIPHER* c = EVP_CIPHER_CTX_get0_cipher(rl->enc_ctx);
  return c != nullptr && (EVP_CIPHER_get_flags(c) & kRlCipherFlagPipeline) != 0;
}

bool tls_rl_compression_allowed(const TSRL_RECORD_LAYER* rl) {
  if ((rl->options & kRlOptNoCompression) != 0) return false;
  // The option bit is tested first and settles the matter without a callback. A layer without a
  // security callback allows compression.
  return rl->security == nullptr ||
         rl->security(rl->cbarg, kSecurityOpCompression, 0, 0, nullptr) != 0;
}

int tls_increment_sequence_ctr(TSRL_RECORD_LAYER* rl) {
  // The counter is big-endian: the last byte is raised first, and a byte that wraps to zero
  // carries into the one before it. An ending of 00 ff becomes 01 00 after two rounds of the loop,
  // and the first nonzero result ends it.
  for (size_t i = kRlSeqNumSize; i-- > 0;)
    if (++rl->sequence[i] != 0) return 1;
  // All 64 bits wrapped: the next record would reuse a nonce.
  RLAYERfatal(rl, kRlAdInternalError, SSL_R_SEQUENCE_CTR_WRAPPED);
  return 0;
}

int tls_reserve_records(TSRL_RECORD_LAYER* rl, size_t count) {
  if (grow_entries(rl->rrec, rl->rrec_cap, count, rl->rrec_own)) return 1;
  RLAYERfatal(rl, kRlAdInternalError, ERR_R_CRYPTO_LIB);
  return 0;
}

int tls_setup_read_buffer(TSRL_RECORD_LAYER* rl) {
  RL_BUFFER* b = &rl->rbuf;
  // An existing buffer is kept at its size, so a later change of the fragment length or the
  // pipeline count takes effect only after the buffer has been released and set up again.
  if (b->buf != nullptr) return 1;
  const size_t headerlen = rl->isdtls ? kRlDtlsHeaderLength : kRlHeaderLength;
  size_t len = rl->max_frag_len + headerlen + kRlReadBufferSlack;
  if (tls_rl_compression_allowed(rl)) len += kRlMaxCompressedOverhead;
  // Each pipelined record needs its own full share, so four pipelines give four times the length.
  // Counts of zero and one both leave room for a single record.
  if (rl->max_pipelines > 1) len *= rl->max_pipelines;
  // The read_buffer_len option is a lower bound: it can enlarge the buffer but not shrink it below
  // what a full record needs.
  if (b->default_len > len) len = b->default_len;
  auto* p = static_cast<unsigned char*>(TSRL_malloc(len));
  if (p == nullptr) {
    RLAYERfatal(rl, kRlAlertNone, ERR_R_CRYPTO_LIB);
    return 0;
  }
  b->buf = p;
  b->len = len;
  return 1;
}

int tls_release_read_buffer(TSRL_RECORD_LAYER* rl) {
  RL_BUFFER* b = &rl->rbuf;
  if ((rl->options & SSL_OP_CLEANSE_PLAINTEXT) != 0 && b->buf != nullptr)
    TESSREL_cleanse(b->buf, b->len);
  TSRL_free(b->buf);
  b->buf = nullptr;
  // The packet pointer leads into the buffer just freed, so it has to go with it. The count of
  // unread bytes is not touched here, which is why callers that go on using the layer release the
  // buffer only when that count is zero.
  rl->packet = nullptr;
  rl->packet_length = 0;
  return 1;
}

void tls_release_write_buffer(TSRL_RECORD_LAYER* rl) {
  // Frees the buffers in use but keeps the array of slots. The null pointers make
  // tls_setup_write_buffer allocate afresh.
  for (size_t i = 0; i < rl->numwpipes; ++i) {
    TSRL_free(rl->wbuf[i].buf);
    rl->wbuf[i].buf = nullptr;
  }
  rl->numwpipes = 0;
}

int tls_setup_write_buffer(TSRL_RECORD_LAYER* rl, size_t numwpipes, size_t firstlen,
                           size_t nextlen) {
  const size_t headerlen = rl->isdtls ? kRlDtlsHeaderLength + 1 : kRlHeaderLength;
  if (!grow_entries(rl->wbuf, rl->wbuf_cap, numwpipes, rl->wbuf_own)) {
    RLAYERfatal(rl, kRlAlertNone, ERR_R_CRYPTO_LIB);
    return 0;
  }
  size_t defltlen = 0;
  // The default length is worked out only if some buffer will use it: the first one when firstlen
  // is zero, or a later one when nextlen is zero.
  if (firstlen == 0 || (numwpipes > 1 && nextlen == 0)) {
    // The extra byte for TLS 1.3 holds the content type, which that version encrypts together with
    // the payload.
    defltlen = kRlWriteSlack + headerlen + rl->eivlen + rl->max_frag_len +
               (rl->version == kRlTls13Version ? 1 : 0) + kRlEncryptionGrowth;
    if (tls_rl_compression_allowed(rl)) defltlen += kRlMaxCompressedOverhead;
    // Room for an empty prefix record.
    if ((rl->options & kRlOptNoEmptyFragments) == 0)
      defltlen += kRlWriteSlack + headerlen + kRlEncryptionGrowth;
  }
  for (size_t i = 0; i < numwpipes; ++i) {
    RL_BUFFER* b = &rl->wbuf[i];
    // Zero stands for the default length. With three pipes, firstlen 0 and nextlen 500, the
    // buffers get the default, 500 and 500 bytes.
    const size_t len =
        i == 0 ? (firstlen != 0 ? firstlen : defltlen) : (nextlen != 0 ? nextlen : defltlen);
    // A buffer of the right size is used again as it is, so repeated writes of the same shape need
    // no new allocation.
    if (b->buf != nullptr && b->len != len) {
      TSRL_free(b->buf);
      b->buf = nullptr;
    }
    if (b->buf == nullptr) {
      auto* p = static_cast<unsigned char*>(TSRL_malloc(len));
      if (p == nullptr) {
        // The slots before i hold buffers by now, so the count is raised to let
        // tls_release_write_buffer reach them. If one pipe was in use and slot 3 fails, the count
        // becomes 3 and covers slots 0 to 2. It is not lowered, because older buffers may still
        // sit in higher slots.
        if (i > rl->numwpipes) rl->numwpipes = i;
        RLAYERfatal(rl, kRlAlertNone, ERR_R_CRYPTO_LIB);
        return 0;
      }
      b->buf = p;
    }
    b->default_len = len;
    b->len = len;
    // Resetting the offset and the remaining count drops whatever the buffer held. A caller must
    // therefore not get here with a write still pending, which tls_alloc_buffers checks first.
    b->offset = 0;
    b->left = 0;
    b->type = 0;
  }
  // Buffers beyond the new count are not needed any more.
  for (size_t i = numwpipes; i < rl->numwpipes; ++i) {
    TSRL_free(rl->wbuf[i].buf);
    rl->wbuf[i].buf = nullptr;
  }
  rl->numwpipes = numwpipes;
  return 1;
}

int tls_alloc_buffers(TSRL_RECORD_LAYER* rl) {
  if (rl->direction == RLAYER_DIR_WRITE) {
    // A pending write keeps its buffers as they are.
    if (rl->nextwbuf < rl->numwpipes) return 1;
    // One pipe with both lengths zero asks for a single buffer of the default size.
    if (!tls_setup_write_buffer(rl, 1, 0, 0)) return 0;
    rl->wbuf[0].left = 0;
    return 1;
  }
  // Records not yet handed out, or bytes not yet cut into records, mean that the read buffer is in
  // use and must stay.
  if (rl->curr_rec < rl->num_recs || rl->rbuf.left != 0) return 1;
  return tls_setup_read_buffer(rl);
}

// Returns 0 and frees nothing while the buffers still hold something that is needed, so the caller
// can try again later.
int tls_free_buffers(TSRL_RECORD_LAYER* rl) {
  if (rl->direction == RLAYER_DIR_WRITE) {
    if (rl->nextwbuf < rl->numwpipes) {
      // One empty buffer in use is not a pending write.
      if (rl->numwpipes > 1 || rl->nextwbuf > 0 || rl->wbuf[0].left != 0) return 0;
    }
    tls_release_write_buffer(rl);
    return 1;
  }
  // The read buffer must outlive the records that point into it. It stays while records wait to be
  // handed out, while some handed out are not released, while unread bytes remain, and while a
  // header has been read whose body is still to come.
  if (rl->curr_rec < rl->num_recs || rl->curr_rec != rl->num_released || rl->rbuf.left != 0 ||
      rl->rstate == RSTATE_READ_BODY)
    return 0;
  return tls_release_read_buffer(rl);
}

int tls_set1_bio(TSRL_RECORD_LAYER* rl, BIO* bio) {
  // The new reference is taken before the old one is dropped, so setting the BIO the layer already
  // has cannot destroy it. If taking it fails, the old BIO stays in place. A null BIO just clears
  // the field.
  if (bio != nullptr && !BIO_up_ref(bio)) return 0;
  BIO_free(rl->bio);
  rl->bio = bio;
  return 1;
}

// A key missing from the list leaves its field unchanged, so the function serves both creation and
// later partial updates. Unknown keys are ignored, unlike in the settings. On failure, fields read
// before the bad one keep their new values.
int tls_set_options(TSRL_RECORD_LAYER* rl, const TSRL_PARAM* options) {
  if (options == nullptr) return 1;
  auto fail = [] {
    ERR_raise(ERR_LIB_SSL, SSL_R_FAILED_TO_GET_PARAMETER);
    return 0;
  };
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "options");
      p != nullptr && !TSRL_PARAM_get_uint64(p, &rl->options))
    return fail();
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "mode");
      p != nullptr && !TSRL_PARAM_get_uint32(p, &rl->mode))
    return fail();
  if (rl->direction == RLAYER_DIR_READ) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "read_buffer_len");
        p != nullptr && !TSRL_PARAM_get_size_t(p, &rl->rbuf.default_len))
      return fail();
  } else {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "block_padding");
        p != nullptr && !TSRL_PARAM_get_size_t(p, &rl->block_padding))
      return fail();
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "hs_padding");
        p != nullptr && !TSRL_PARAM_get_size_t(p, &rl->hs_padding))
      return fail();
  }
  // Reading ahead is for application data only: below that level the next record may need
  // other keys.
  if (rl->level == RLAYER_LEVEL_APPLICATION) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(options, "read_ahead");
        p != nullptr && !TSRL_PARAM_get_int(p, &rl->read_ahead))
      return fail();
  }
  return 1;
}

int tls_int_new_record_layer(TSRL_LIB_CTX* libctx, const char* propq, int vers, int role,
                             int direction, int level, const EVP_CIPHER* ciph, size_t taglen,
                             const EVP_MD* md, COMP_METHOD* comp, BIO* prev, BIO* transport,
                             BIO* next, const TSRL_PARAM* settings, const TSRL_PARAM* options,
                             const TSRL_DISPATCH* fns, void* cbarg, TSRL_RECORD_LAYER** retrl) {
  (void)comp;
  // Zeroed memory lets the fail path run tls_int_free on a half-built layer, since members not
  // reached yet are null or zero.
  auto* rl = static_cast<TSRL_RECORD_LAYER*>(TSRL_zalloc(sizeof(TSRL_RECORD_LAYER)));
  if (rl == nullptr) return RLAYER_RET_FATAL;
  auto fail = [&] {
    tls_int_free(rl);
    return RLAYER_RET_FATAL;
  };
  // Both arrays start out as the small ones inside the layer. tls_int_free compares against these
  // addresses to tell whether an array was grown onto the heap.
  rl->wbuf = rl->wbuf_own;
  rl->wbuf_cap = std::size(rl->wbuf_own);
  rl->rrec = rl->rrec_own;
  rl->rrec_cap = std::size(rl->rrec_own);
  rl->max_frag_len = static_cast<unsigned>(kRlMaxPlainLength);
  // Direction and level have to be in place before tls_set_options runs, because they decide which
  // options it reads.
  rl->direction = direction;
  rl->level = level;

  // Settings are mandatory: the list ends at a null key, and a key not known here makes creation
  // fail. A max_frag_len found here replaces the default set above.
  for (const TSRL_PARAM* p = settings; p != nullptr && p->key != nullptr; ++p) {
    int ok;
    if (std::strcmp(p->key, "use_etm") == 0) {
      ok = TSRL_PARAM_get_int(p, &rl->use_etm);
    } else if (std::strcmp(p->key, "max_frag_len") == 0) {
      ok = TSRL_PARAM_get_uint(p, &rl->max_frag_len);
    } else if (std::strcmp(p->key, "max_early_data") == 0) {
      ok = TSRL_PARAM_get_uint32(p, &rl->max_early_data);
    } else if (std::strcmp(p->key, "stream_mac") == 0) {
      ok = TSRL_PARAM_get_int(p, &rl->stream_mac);
    } else if (std::strcmp(p->key, "tlstree") == 0) {
      ok = TSRL_PARAM_get_int(p, &rl->tlstree);
    } else {
      // A setting the layer cannot honour: it must not be created.
      ERR_raise(ERR_LIB_SSL, SSL_R_UNKNOWN_MANDATORY_PARAMETER);
      return fail();
    }
    if (!ok) {
      ERR_raise(ERR_LIB_SSL, SSL_R_FAILED_TO_GET_PARAMETER);
      return fail();
    }
  }

  // The library context, the property query and the digest are kept as given and are not freed by
  // tls_int_free, so they remain the caller's to keep alive.
  rl->libctx = libctx;
  rl->propq = propq;
  rl->version = vers;
  rl->role = role;
  rl->taglen = taglen;
  rl->md = md;
  rl->alert = kRlAlertNone;
  rl->rstate = RSTATE_READ_HEADER;
  // Marks the very first record of a connection, for which the reader also accepts an SSLv2-format
  // ClientHello and recognises plain HTTP.
  if (level == RLAYER_LEVEL_NONE) rl->is_first_record = 1;

  if (!tls_set1_bio(rl, transport)) return fail();
  if (prev != nullptr) {
    // The field is filled only after the reference has been taken. Otherwise the fail path would
    // drop a reference the layer does not own.
    if (!BIO_up_ref(prev)) return fail();
    rl->prev = prev;
  }
  if (next != nullptr) {
    if (!BIO_up_ref(next)) return fail();
    rl->next = next;
  }

  rl->cbarg = cbarg;
  // The table ends at function id zero. Ids not handled here are skipped, so a caller may pass
  // more callbacks than the layer uses.
  for (const TSRL_DISPATCH* f = fns; f != nullptr && f->function_id != 0; ++f) {
    switch (f->function_id) {
      case RLAYER_FN_SKIP_EARLY_DATA:
        rl->skip_early_data = reinterpret_cast<rlayer_skip_early_data_fn>(f->function);
        break;
      case RLAYER_FN_MSG_CALLBACK:
        rl->msg_callback = reinterpret_cast<rlayer_msg_callback_fn>(f->function);
        break;
      case RLAYER_FN_SECURITY:
        rl->security = reinterpret_cast<rlayer_security_fn>(f->function);
        break;
      case RLAYER_FN_PADDING:
        rl->padding = reinterpret_cast<rlayer_padding_fn>(f->function);
        break;
      default:
        break;
    }
  }

  if (!tls_set_options(rl, options)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_FAILED_TO_GET_PARAMETER);
    return fail();
  }

  // SSLv3 and TLS 1.0 CBC: an empty record before application data hides the next IV.
  if ((rl->options & kRlOptNoEmptyFragments) == 0 && vers <= kRlTls1Version && ciph != nullptr &&
      !EVP_CIPHER_is_a(ciph, "NULL") && !EVP_CIPHER_is_a(ciph, "RC4"))
    rl->need_empty_fragments = 1;

  *retrl = rl;
  return RLAYER_RET_SUCCESS;
}

void tls_int_free(TSRL_RECORD_LAYER* rl) {
  if (rl == nullptr) return;
  BIO_free(rl->prev);
  BIO_free(rl->bio);
  BIO_free(rl->next);
  tls_release_read_buffer(rl);
  tls_release_write_buffer(rl);
  // Releasing the write buffers has set the count to zero, so this loop walks the whole capacity.
  // It catches buffers in slots beyond the former count, and slots already released are null.
  for (size_t i = rl->numwpipes; i < rl->wbuf_cap; ++i) TSRL_free(rl->wbuf[i].buf);
  if (rl->wbuf != rl->wbuf_own) TSRL_free(rl->wbuf);
  EVP_CIPHER_CTX_free(rl->enc_ctx);
  EVP_MAC_CTX_free(rl->mac_ctx);
  EVP_MD_CTX_free(rl->md_ctx);
  COMP_CTX_free(rl->compctx);
  TSRL_free(rl->iv);
  TSRL_free(rl->nonce);
  // Decompression buffers are created on first use and stay with their record slot, so the whole
  // capacity is searched and not just the last batch.
  for (size_t i = 0; i < rl->rrec_cap; ++i) TSRL_free(rl->rrec[i].comp);
  if (rl->rrec != rl->rrec_own) TSRL_free(rl->rrec);
  // The MAC secret is the only key the layer holds itself; its contexts wipe their own.
  TESSREL_cleanse(rl->mac_secret, sizeof(rl->mac_secret));
  TSRL_free(rl);
}

// Hands bytes left over in the read buffer to the next layer's BIO and then destroys this layer.
// The result is 0 if there is no such BIO or it takes fewer bytes than offered. The layer is gone
// in either case, so a failed call cannot be repeated.
int tls_free(TSRL_RECORD_LAYER* rl) {
  if (rl == nullptr) return 1;
  int ret = 1;
  RL_BUFFER* rbuf = &rl->rbuf;
  if (rbuf->left > 0) {
    // Bytes already read belong to the next epoch: the next read layer reads them first.
    ret = rl->next != nullptr &&
          BIO_write(rl->next, rbuf->buf + rbuf->offset, static_cast<int>(rbuf->left)) ==
              static_cast<int>(rbuf->left);
  }
  tls_int_free(rl);
  return ret;
}

// A layer made for any version takes on the first version it is given. After that the call
// succeeds only for the same version: once set to TLS 1.2, a request for TLS 1.3 returns 0 and
// changes nothing.
int tls_any_set_protocol_version(TSRL_RECORD_LAYER* rl, int version) {
  if (rl->version != RLAYER_TLS_ANY_VERSION && rl->version != version) return 0;
  rl->version = version;
  return 1;
}

// For a layer whose version was fixed at creation: it confirms the version and never changes it.
int tls_default_set_protocol_version(TSRL_RECORD_LAYER* rl, int version) {
  return rl->version == version ? 1 : 0;
}

namespace {

int tls_new_record_layer(TSRL_LIB_CTX* libctx, const char* propq, int vers, int role, int direction,
                         int level, uint16_t epoch, unsigned char* secret, size_t secretlen,
                         unsigned char* key, size_t keylen, unsigned char* iv, size_t ivlen,
                         unsigned char* mackey, size_t mackeylen, const EVP_CIPHER* ciph,
                         size_t taglen, int mactype, const EVP_MD* md, COMP_METHOD* comp,
                         const EVP_MD* kdfdigest, BIO* prev, BIO* transport, BIO* next,
                         BIO_ADDR* local, BIO_ADDR* peer, const TSRL_PARAM* settings,
                         const TSRL_PARAM* options, const TSRL_DISPATCH* fns, void* cbarg,
                         void* rlarg, TSRL_RECORD_LAYER** retrl) {
  (void)epoch, (void)secret, (void)secretlen, (void)kdfdigest, (void)local, (void)peer;
  (void)rlarg;
  int ret =
      tls_int_new_record_layer(libctx, propq, vers, role, direction, level, ciph, taglen, md, comp,
                               prev, transport, next, settings, options, fns, cbarg, retrl);
  if (ret != RLAYER_RET_SUCCESS) return ret;
  TSRL_RECORD_LAYER* rl = *retrl;
  // The version picks the function table that the rest of the layer calls through. A version not
  // listed is refused, and the layer just built is freed again.
  switch (vers) {
    case RLAYER_TLS_ANY_VERSION:
      rl->funcs = &record_funcs_tls_any;
      break;
    case kRlTls13Version:
      rl->funcs = &record_funcs_tls13;
      break;
    case kRlSsl3Version:
      rl->funcs = &record_funcs_ssl3;
      break;
    case kRlTls1Version:
    case kRlTls11Version:
    case kRlTls12Version:
      rl->funcs = &record_funcs_tls1;
      break;
    default:
      ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
      tls_int_free(rl);
      *retrl = nullptr;
      return RLAYER_RET_FATAL;
  }
  // Keys are installed through the chosen table, so it has to be set first. If this fails the
  // layer is freed and the caller's pointer cleared, which keeps a dangling pointer from being
  // used.
  ret = rl->funcs->set_crypto_state(rl, level, key, keylen, iv, ivlen, mackey, mackeylen, ciph,
                                    taglen, mactype, md, comp);
  if (ret != RLAYER_RET_SUCCESS) {
    tls_int_free(rl);
    *retrl = nullptr;
  }
  return ret;
}

}  // namespace

// Tells of raw bytes in the buffer that have not been cut into records, while
// tls_processed_read_pending tells of finished records not yet handed out. A record handed out but
// only partly released counts in neither.
int tls_unprocessed_read_pending(TSRL_RECORD_LAYER* rl) { return rl->rbuf.left != 0; }

int tls_processed_read_pending(TSRL_RECORD_LAYER* rl) { return rl->curr_rec < rl->num_recs; }

size_t tls_app_data_pending(TSRL_RECORD_LAYER* rl) {
  size_t num = 0;
  for (size_t i = rl->curr_rec; i < rl->num_recs; ++i) {
    // Counting stops at the first record of another type, because data behind it cannot be read
    // before it. Application records of 100 and 50 bytes, then an alert, then 30 more bytes give
    // 150.
    if (rl->rrec[i].type != kRtApplicationData) break;
    num += rl->rrec[i].length;
  }
  return num;
}

int tls_get_alert_code(TSRL_RECORD_LAYER* rl) { return rl->alert; }

int tls_set_protocol_version(TSRL_RECORD_LAYER* rl, int version) {
  return rl->funcs->set_protocol_version(rl, version);
}

void tls_set_plain_alerts(TSRL_RECORD_LAYER* rl, int allow) { rl->allow_plain_alerts = allow; }

void tls_set_first_handshake(TSRL_RECORD_LAYER* rl, int first) { rl->is_first_handshake = first; }

void tls_set_max_pipelines(TSRL_RECORD_LAYER* rl, size_t max_pipelines) {
  rl->max_pipelines = max_pipelines;
  // A batch is built from records already in the buffer, so pipelining needs reading ahead. Going
  // back to one pipeline does not switch it off again.
  if (max_pipelines > 1) rl->read_ahead = 1;
}

void tls_get_state(TSRL_RECORD_LAYER* rl, const char** shortstr, const char** longstr) {
  const char* s = "unknown";
  const char* l = "unknown";
  if (rl->rstate == RSTATE_READ_HEADER) {
    s = "RH";
    l = "read header";
  } else if (rl->rstate == RSTATE_READ_BODY) {
    s = "RB";
    l = "read body";
  }
  if (shortstr != nullptr) *shortstr = s;
  if (longstr != nullptr) *longstr = l;
}

const COMP_METHOD* tls_get_compression(TSRL_RECORD_LAYER* rl) {
  return rl->compctx == nullptr ? nullptr : COMP_CTX_get_method(rl->compctx);
}

void tls_set_max_frag_len(TSRL_RECORD_LAYER* rl, size_t max_frag_len) {
  rl->max_frag_len = static_cast<unsigned>(max_frag_len);
}

// When the table has no such function, preffrag keeps the value the caller put there.
size_t tls_get_max_records(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                           size_t* preffrag) {
  // Without the function (DTLS) every template is one record.
  if (rl->funcs->get_max_records == nullptr) return 1;
  return rl->funcs->get_max_records(rl, type, len, maxfrag, preffrag);
}

// The entries are matched by position, so their order must follow the fields of the method struct.
// A null marks an operation this method does not provide.
const TSRL_RECORD_METHOD tls_record_method = {
    tls_new_record_layer,
    tls_free,
    tls_unprocessed_read_pending,
    tls_processed_read_pending,
    tls_app_data_pending,
    tls_get_max_records,
    tls_write_records,
    tls_retry_write_records,
    tls_read_record,
    tls_release_record,
    tls_get_alert_code,
    tls_set1_bio,
    tls_set_protocol_version,
    tls_set_plain_alerts,
    tls_set_first_handshake,
    tls_set_max_pipelines,
    nullptr,
    tls_get_state,
    tls_set_options,
    tls_get_compression,
    tls_set_max_frag_len,
    nullptr,
    tls_increment_sequence_ctr,
    tls_alloc_buffers,
    tls_free_buffers,
};

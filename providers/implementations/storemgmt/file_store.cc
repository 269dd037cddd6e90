// The "file" store loader: a path or "file:" URI naming a file, whose objects a decoder chain
// hands to the store one by one, or a directory, whose entries it hands out as URIs (only the
// hashed certificate and CRL names of one subject when a search name is set).
#include "internal/file_store.h"

#include <cstdio>
#include <cstring>

#include "internal/core_dispatch.h"
#include "internal/encode_decode.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/param_defs.h"
#include "internal/provider_ctx.h"
#include "internal/runtime.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/decoder.h"
#include "tessrel/info.h"
#include "tessrel/o_str.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/x509.h"

namespace {

// The store's expected object types that change what the loader does.
constexpr int kExpectAny = 0;
// Narrows the decoder chain to certificates for a file and, under a search name, bars CRL names in
// a directory.
constexpr int kExpectCert = 5;
// The counterpart for CRLs: "CertificateList" for a file, and only names with an r after the dot
// in a directory.
constexpr int kExpectCrl = 6;
// The store's object type of a name.
constexpr int kObjectName = 1;

// Fixed when the context is made; it decides which of the two structs in FileCtx is in use and how
// load, eof and close behave.
enum class Kind { kFile = 0, kDir = 1 };

// State of one open store. It is allocated zeroed, which gives the starting values: any expected
// type, no search name, no decoder chain.
struct FileCtx {
  PROV_CTX* provctx;
  // Owned copy of the URI as the caller gave it, used as the prefix of directory entry URIs; null
  // for an attached stream.
  char* uri;
  Kind kind;
  struct {
    // Source being decoded, owned once open_stream succeeds and released by file_close, not by
    // free_file_ctx.
    BIO* file;
    // Null until the first load; its presence tells setup_decoders not to build another.
    TSRL_DECODER_CTX* decoderctx;
    char* input_type;
    char* chain_input_type;  // the input type the chain was built with, which it refers to
    char* propq;
  } file;
  struct {
    TESSREL_DIR_CTX* ctx;
    // Set when a read gives no entry and no error, which sets a finished directory apart from a
    // failed read.
    bool end_reached;
    // Eight hex digits and the terminator; an empty string means no search, so names are not
    // filtered by hash.
    char search_name[9];
    // The entry read ahead but not yet handed out; null at the end or after a failed read, with
    // last_errno telling which.
    const char* last_entry;
    int last_errno;
  } dir;
  int expected_type;
};

// Carries the load's callback and its argument through the single pointer the decoder chain passes
// to its construct function.
struct LoadData {
  TSRL_CALLBACK* object_cb;
  void* object_cbarg;
};

// Releases the context's own memory but neither the source nor the directory handle; a caller that
// has opened one must close it first.
void free_file_ctx(FileCtx* ctx) {
  if (ctx == nullptr) return;
  TSRL_free(ctx->uri);
  if (ctx->kind == Kind::kFile) {
    TSRL_free(ctx->file.input_type);
    TSRL_free(ctx->file.chain_input_type);
    TSRL_free(ctx->file.propq);
    TSRL_DECODER_CTX_free(ctx->file.decoderctx);
  }
  TSRL_free(ctx);
}

FileCtx* new_file_ctx(Kind kind, const char* uri, PROV_CTX* provctx) {
  auto* ctx = static_cast<FileCtx*>(TSRL_zalloc(sizeof(FileCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->kind = kind;
  ctx->provctx = provctx;
  // A null URI is legal, as for an attached stream; only a failed copy undoes the context.
  if (uri != nullptr && (ctx->uri = TSRL_strdup(uri)) == nullptr) {
    free_file_ctx(ctx);
    return nullptr;
  }
  return ctx;
}

// The provider library's generic reason, which has no text of its own.
int fail_alloc() { return TSRL_FAIL(0, ERR_LIB_PROV, ERR_LIB_PROV | ERR_RFLAG_COMMON); }

// Takes over the source only on success. On null it still belongs to the caller, which is why
// file_open and file_attach free it themselves.
FileCtx* open_stream(BIO* source, const char* uri, PROV_CTX* provctx) {
  FileCtx* ctx = new_file_ctx(Kind::kFile, uri, provctx);
  if (ctx == nullptr) {
    (void)fail_alloc();
    return nullptr;
  }
  ctx->file.file = source;
  return ctx;
}

FileCtx* open_dir(const char* path, const char* uri, PROV_CTX* provctx) {
  FileCtx* ctx = new_file_ctx(Kind::kDir, uri, provctx);
  if (ctx == nullptr) {
    (void)fail_alloc();
    return nullptr;
  }
  // Reads the first entry at once, so an unreadable directory fails at open rather than at the
  // first load.
  ctx->dir.last_entry = TESSREL_DIR_read(&ctx->dir.ctx, path);
  // Saved right after the read, before another call can change it.
  ctx->dir.last_errno = tsrl::cmt::task_errno_get();
  if (ctx->dir.last_entry == nullptr) {
    if (ctx->dir.last_errno != 0) {
      ERR_raise_data(ERR_LIB_SYS, ctx->dir.last_errno, "Calling TESSREL_DIR_read(\"%s\")", path);
      // The handle has to be closed here, as free_file_ctx does not do it.
      if (ctx->dir.ctx != nullptr) (void)TESSREL_DIR_end(&ctx->dir.ctx);
      free_file_ctx(ctx);
      return nullptr;
    }
    // Nothing to read and no error: the open succeeds and file_eof is true from the start.
    ctx->dir.end_reached = true;
  }
  return ctx;
}

// One reading of the URI as a path; the flag is set for the form with "file:" stripped, which may
// not be relative.
struct Candidate {
  const char* path;
  bool must_be_absolute;
};

void* file_open(void* provctx, const char* uri) {
  Candidate candidates[2] = {{uri, false}, {nullptr, false}};
  size_t count = 1;
  // The mark lets a failed lookup of one candidate be forgotten if a later one succeeds. Every way
  // out must therefore either pop to it or clear it.
  ERR_set_mark();
  if (TESSREL_strncasecmp(uri, "file:", 5) == 0) {
    const char* p = uri + 5;
    if (TESSREL_strncasecmp(p, "//", 2) == 0) {
      // An authority replaces the whole URI as a candidate: only the local host is served.
      count = 0;
      p += 2;
      if (TESSREL_strncasecmp(p, "localhost/", 10) == 0) {
        p += 9;
      } else if (*p != '/') {
        ERR_clear_last_mark();
        ERR_raise(ERR_LIB_PROV, PROV_R_URI_AUTHORITY_UNSUPPORTED);
        return nullptr;
      }
    }
    // Lands in slot 1 after the literal reading, or in slot 0 when an authority part dropped that
    // reading.
    candidates[count++] = {p, true};
  }
  const char* path = nullptr;
  bool is_dir = false;
  bool is_regular = false;
  for (size_t i = 0; i < count && path == nullptr; ++i) {
    const Candidate& c = candidates[i];
    // Checked when the candidate's turn comes: "file:a" still opens if a file of that literal name
    // exists, and is refused only afterwards.
    if (c.must_be_absolute && c.path[0] != '/') {
      ERR_clear_last_mark();
      ERR_raise_data(ERR_LIB_PROV, PROV_R_PATH_MUST_BE_ABSOLUTE, "Given path=%s", c.path);
      return nullptr;
    }
    if (!tsrl::cmt::file_status(c.path, &is_dir, &is_regular)) {
      ERR_raise_data(ERR_LIB_SYS, tsrl::cmt::task_errno_get(), "calling stat(%s)", c.path);
      continue;
    }
    path = c.path;
  }
  // No candidate was found: clearing just the mark keeps the lookup errors for the caller.
  if (path == nullptr) {
    ERR_clear_last_mark();
    return nullptr;
  }
  (void)ERR_pop_to_mark();
  auto* pctx = static_cast<PROV_CTX*>(provctx);
  // The original URI goes along with the path, because entry URIs are built from it.
  if (is_dir) return open_dir(path, uri, pctx);
  // Objects are found by reading back and forth and the end by the file's length: a pipe or a
  // device has neither, and opening a FIFO would wait for a writer. Streams are attached.
  if (!is_regular)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, ERR_R_UNSUPPORTED, "not a regular file: %s", path);
  BIO* source = BIO_new_file(path, "rb");
  if (source == nullptr) return nullptr;
  FileCtx* ctx = open_stream(source, uri, pctx);
  if (ctx == nullptr) BIO_free(source);
  return ctx;
}

void* file_attach(void* provctx, TSRL_CORE_BIO* cin) {
  auto* pctx = static_cast<PROV_CTX*>(provctx);
  BIO* source = tsrl_prov_bio_from_core(pctx, cin);
  if (source == nullptr) return nullptr;
  // A stream has no name, so no URI is kept; it is always handled as a file, never as a directory.
  FileCtx* ctx = open_stream(source, nullptr, pctx);
  if (ctx == nullptr) BIO_free(source);
  return ctx;
}

constexpr TSRL_PARAM kSettable[] = {
    tsrl::pdef::utf8("properties"),
    tsrl::pdef::integer("expect"),
    tsrl::pdef::octet("subject"),
    tsrl::pdef::utf8("input-type"),
    tsrl::pdef::kEnd,
};

const TSRL_PARAM* file_settable_ctx_params(void*) { return kSettable; }

// Replaces *slot with a copy of a UTF-8 string parameter; 0 when it is not one or the copy fails.
int replace_text(const TSRL_PARAM* p, char** slot) {
  // A null start makes the getter allocate the copy. The old text is freed only after that has
  // worked, so a failure leaves the slot as it was.
  char* copy = nullptr;
  if (!TSRL_PARAM_get_utf8_string(p, &copy, 0)) return 0;
  TSRL_free(*slot);
  *slot = copy;
  return 1;
}

int set_search_name(FileCtx* ctx, const TSRL_PARAM* p) {
  const void* der = nullptr;
  size_t der_len = 0;
  if (!TSRL_PARAM_get_octet_string_ptr(p, &der, &der_len)) return 0;
  // The decoder moves the pointer it is given, so it works on a separate variable.
  const auto* in = static_cast<const unsigned char*>(der);
  X509_NAME* name = d2i_X509_NAME(nullptr, &in, static_cast<long>(der_len));
  if (name == nullptr) return 0;
  int ok = 0;
  // Success is reported through ok, since 0 is itself a possible hash value.
  const unsigned long hash =
      X509_NAME_hash_ex(name, tsrl_prov_ctx_get0_libctx(ctx->provctx), nullptr, &ok);
  X509_NAME_free(name);
  if (!ok) return 0;
  // Zero-padded to the form used in hashed directories: 0x1a2b becomes "00001a2b". The mask keeps
  // it to eight digits where long has 64 bits.
  std::snprintf(ctx->dir.search_name, sizeof(ctx->dir.search_name), "%08lx", hash & 0xffffffffUL);
  return 1;
}

// Settings are applied one by one, and those before a failing one stay. "properties" and
// "input-type" are ignored for a directory, whereas "subject" on a file is an error.
int file_set_ctx_params(void* loaderctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<FileCtx*>(loaderctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p;
  if (ctx->kind == Kind::kFile) {
    if ((p = TSRL_PARAM_locate_const(params, "properties")) != nullptr &&
        !replace_text(p, &ctx->file.propq))
      return 0;
    if ((p = TSRL_PARAM_locate_const(params, "input-type")) != nullptr &&
        !replace_text(p, &ctx->file.input_type))
      return 0;
  }
  if ((p = TSRL_PARAM_locate_const(params, "expect")) != nullptr &&
      !TSRL_PARAM_get_int(p, &ctx->expected_type))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "subject")) != nullptr) {
    if (ctx->kind != Kind::kDir)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_SEARCH_ONLY_SUPPORTED_FOR_DIRECTORIES);
    if (!set_search_name(ctx, p)) return 0;
  }
  return 1;
}

// Hands each object the chain finds straight to the load's callback.
int file_load_construct(TSRL_DECODER_INSTANCE*, const TSRL_PARAM* params, void* construct_data) {
  auto* data = static_cast<LoadData*>(construct_data);
  return data->object_cb(params, data->object_cbarg);
}

// Nothing to release: the construct data is a local of load_file, not an allocation of the
// chain's.
void file_load_cleanup(void*) {}

int setup_decoders(FileCtx* ctx) {
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  auto fail = [] { return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_TSRL_DECODER_LIB); };
  // The chain is built at the first load from the settings of that moment; changing "expect",
  // "input-type" or "properties" later does not alter it.
  if (ctx->file.decoderctx != nullptr) return 1;
  TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new();
  if (dctx == nullptr) return fail();
  ctx->file.decoderctx = dctx;
  // The chain keeps the text it is given: a later "input-type" must not free it under it.
  if (ctx->file.input_type != nullptr &&
      (ctx->file.chain_input_type = TSRL_strdup(ctx->file.input_type)) == nullptr)
    return fail();
  if (!TSRL_DECODER_CTX_set_input_type(dctx, ctx->file.chain_input_type)) return fail();
  // Only certificates and CRLs narrow the structure; for other expected types the chain is left to
  // try everything.
  const char* structure = ctx->expected_type == kExpectCert  ? "Certificate"
                          : ctx->expected_type == kExpectCrl ? "CertificateList"
                                                             : nullptr;
  if (structure != nullptr && !TSRL_DECODER_CTX_set_input_structure(dctx, structure)) return fail();
  for (const TSRL_ALGORITHM* a = tsrl_file_store_any2obj_algorithms; a->algorithm_names != nullptr;
       ++a) {
    auto* decoder = static_cast<TSRL_DECODER*>(tsrl_decoder_from_algorithm(0, a, nullptr));
    if (decoder == nullptr) return 0;
    TSRL_DECODER_INSTANCE* inst = tsrl_decoder_instance_new(decoder, ctx->provctx);
    // The instance holds the decoder from here on, so the local reference goes whether or not the
    // instance was made.
    TSRL_DECODER_free(decoder);
    if (inst == nullptr) return 0;
    // The chain owns the instance only if adding succeeds; otherwise it is freed here.
    if (!tsrl_decoder_ctx_add_decoder_inst(dctx, inst)) {
      tsrl_decoder_instance_free(inst);
      return fail();
    }
  }
  // Comes after the store's own decoders are in, as it extends the chain with further ones that
  // lead to the types already there.
  if (!TSRL_DECODER_CTX_add_extra(dctx, libctx, ctx->file.propq) ||
      !TSRL_DECODER_CTX_set_construct(dctx, file_load_construct) ||
      !TSRL_DECODER_CTX_set_cleanup(dctx, file_load_cleanup))
    return fail();
  return 1;
}

int load_file(FileCtx* ctx, TSRL_CALLBACK* object_cb, void* object_cbarg,
              TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  if (!setup_decoders(ctx)) return 0;
  LoadData data{object_cb, object_cbarg};
  TSRL_DECODER_CTX* dctx = ctx->file.decoderctx;
  (void)TSRL_DECODER_CTX_set_construct_data(dctx, &data);
  // Without a callback the chain keeps none: setting a null one would only record an error.
  if (pw_cb != nullptr) (void)TSRL_DECODER_CTX_set_passphrase_cb(dctx, pw_cb, pw_cbarg);
  ERR_set_mark();
  // Decoding goes on from where the previous load left the source, which is how repeated loads
  // walk through a file with several objects.
  const int ret = TSRL_DECODER_from_bio(dctx, ctx->file.file);
  // Running out of objects at the end of the file is how every search ends: no error.
  if (BIO_eof(ctx->file.file) && ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_TSRL_DECODER &&
      ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_UNSUPPORTED)
    (void)ERR_pop_to_mark();
  else
    ERR_clear_last_mark();
  (void)TSRL_DECODER_CTX_set_construct_data(dctx, nullptr);
  return ret;
}

// Whether a directory entry is a candidate under the search name: <hash>.<digits> for a
// certificate, <hash>.r<digits> for a CRL.
bool accept_name(const FileCtx* ctx, const char* name) {
  // Without a search name the expected type does not filter names.
  if (ctx->dir.search_name[0] == '\0') return true;
  const int expected = ctx->expected_type;
  // Hashed names exist only for certificates and CRLs, so a search while expecting another type
  // matches nothing.
  if (expected != kExpectAny && expected != kExpectCert && expected != kExpectCrl) return false;
  // Eight equal characters prove the name is at least that long, so reading name[8] is within the
  // string, at worst its terminator.
  if (TESSREL_strncasecmp(name, ctx->dir.search_name, 8) != 0 || name[8] != '.') return false;
  const char* p = name + 9;
  // With hash 00001a2b, "00001a2b.r0" passes when a CRL or anything is expected, and "00001a2b.0"
  // when a certificate or anything is.
  if (*p == 'r') {
    ++p;
    if (expected != kExpectAny && expected != kExpectCrl) return false;
  } else if (expected == kExpectCrl) {
    return false;
  }
  // At least one digit must follow: "00001a2b." and "00001a2b.r" are both refused.
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

char* entry_uri(const FileCtx* ctx, const char* name) {
  const size_t ulen = std::strlen(ctx->uri);
  // A slash is added only if the URI does not end in one, so "/certs" and "/certs/" both give
  // "/certs/a.pem".
  const bool slash = ulen == 0 || ctx->uri[ulen - 1] != '/';
  const size_t len = ulen + (slash ? 1 : 0) + std::strlen(name) + 1;
  auto* out = static_cast<char*>(TSRL_malloc(len));
  if (out != nullptr) std::snprintf(out, len, "%s%s%s", ctx->uri, slash ? "/" : "", name);
  return out;
}

// Hands out the entry read ahead, skipping unwanted names, and reads the next one before the
// callback runs. That lets file_eof turn true as soon as the last entry has been taken.
int load_dir_entry(FileCtx* ctx, TSRL_CALLBACK* object_cb, void* object_cbarg) {
  char* uri = nullptr;
  while (uri == nullptr) {
    const char* name = ctx->dir.last_entry;
    // Reached at the end or after a failed read. Both return 0, but only the failed read records
    // an error; a search with no match left thus ends quietly with end_reached set.
    if (name == nullptr) {
      if (!ctx->dir.end_reached) ERR_raise(ERR_LIB_SYS, ctx->dir.last_errno);
      return 0;
    }
    // Names starting with a dot are skipped, which covers "." and ".." too. The URI is built
    // before the next read replaces last_entry.
    if (name[0] != '.' && accept_name(ctx, name) && (uri = entry_uri(ctx, name)) == nullptr)
      return 0;
    // A failure here does not spoil the entry just taken: it is still delivered, and the error is
    // raised by the next load.
    ctx->dir.last_entry = TESSREL_DIR_read(&ctx->dir.ctx, ctx->uri);
    ctx->dir.last_errno = tsrl::cmt::task_errno_get();
    if (ctx->dir.last_entry == nullptr && ctx->dir.last_errno == 0) ctx->dir.end_reached = true;
  }
  int type = kObjectName;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_int("type", &type),
      TSRL_PARAM_construct_utf8_string("data", uri, 0),
      TSRL_PARAM_construct_end(),
  };
  // The parameters point at the local type and URI, so the callback must copy what it wants to
  // keep; the URI is freed right after.
  const int ret = object_cb(params, object_cbarg);
  TSRL_free(uri);
  return ret;
}

int file_load(void* loaderctx, TSRL_CALLBACK* object_cb, void* object_cbarg,
              TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  auto* ctx = static_cast<FileCtx*>(loaderctx);
  switch (ctx->kind) {
    case Kind::kFile:
      return load_file(ctx, object_cb, object_cbarg, pw_cb, pw_cbarg);
    case Kind::kDir:
      return load_dir_entry(ctx, object_cb, object_cbarg);
  }
  return 0;
}

int file_eof(void* loaderctx) {
  auto* ctx = static_cast<FileCtx*>(loaderctx);
  switch (ctx->kind) {
    case Kind::kDir:
      return ctx->dir.end_reached ? 1 : 0;
    case Kind::kFile:
      // Both must hold: no bytes waiting in the source, and the source itself reporting its end.
      return !BIO_pending(ctx->file.file) && BIO_eof(ctx->file.file) ? 1 : 0;
  }
  return 1;
}

// Closes the handle or the source first and then frees the context, as free_file_ctx would drop
// the only pointer to them.
int file_close(void* loaderctx) {
  auto* ctx = static_cast<FileCtx*>(loaderctx);
  if (ctx->kind == Kind::kDir) {
    if (ctx->dir.ctx != nullptr) (void)TESSREL_DIR_end(&ctx->dir.ctx);
  } else {
    BIO_free_all(ctx->file.file);
  }
  free_file_ctx(ctx);
  return 1;
}

}  // namespace

// Open and attach both yield the FileCtx that the other entries, from set-params to close,
// receive; the zero entry ends the table.
const TSRL_DISPATCH tsrl_file_store_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_OPEN, file_open),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_ATTACH, file_attach),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_SETTABLE_CTX_PARAMS, file_settable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_SET_CTX_PARAMS, file_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_LOAD, file_load),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_EOF, file_eof),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_STORE_CLOSE, file_close),
    {0, nullptr},
};

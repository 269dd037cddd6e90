// The typed settings of public-key operations: signature digests, key-derivation inputs and the
// KEM mode. A provider operation gets them as one parameter; a context without provider state
// gets the numbered control of its legacy method.
#include <cstring>

#include "internal/evp_legacy.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/params.h"

namespace {

// Used only where the context has no algctx. The numbers must match those the legacy methods
// answer to, so they cannot be changed here alone.
constexpr int kCtrlMd = 1;
constexpr int kCtrlGetMd = 13;
constexpr int kCtrlTlsMd = 4096;
constexpr int kCtrlTlsSecret = 4097;
constexpr int kCtrlTlsSeed = 4098;
constexpr int kCtrlHkdfMd = 4099;
constexpr int kCtrlHkdfSalt = 4100;
constexpr int kCtrlHkdfKey = 4101;
constexpr int kCtrlHkdfInfo = 4102;
constexpr int kCtrlHkdfMode = 4103;
constexpr int kCtrlPass = 4104;
constexpr int kCtrlScryptSalt = 4105;
constexpr int kCtrlScryptN = 4106;
constexpr int kCtrlScryptR = 4107;
constexpr int kCtrlScryptP = 4108;
constexpr int kCtrlScryptMaxmem = 4109;
constexpr size_t kMdNameSize = 80;

// The context is in an operation of the class; else "command not supported".
bool in_class(const EVP_PKEY_CTX* ctx, int cls) {
  // cls may hold several bits, and one in common with the operation is enough. A null context
  // fails here too, so setters that start with this check need no null test of their own.
  if (ctx != nullptr && (ctx->operation & cls) != 0) return true;
  ERR_raise(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return false;
}

// Without provider state the digest object itself goes to the legacy control; otherwise only its
// name travels, as a string parameter. The result is -2 outside the operation.
int set_md(EVP_PKEY_CTX* ctx, const EVP_MD* md, const char* param, int op, int ctrl) {
  if (!in_class(ctx, op)) return -2;
  if (ctx->algctx == nullptr)
    return EVP_PKEY_CTX_ctrl(ctx, -1, op, ctrl, 0, const_cast<EVP_MD*>(md));
  const char* name = md != nullptr ? EVP_MD_get0_name(md) : "";
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string(param, const_cast<char*>(name), 0),
                         TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

int set1_octets(EVP_PKEY_CTX* ctx, const char* param, int op, int ctrl, const void* data, int len) {
  if (!in_class(ctx, op)) return -2;
  if (ctx->algctx == nullptr)
    return EVP_PKEY_CTX_ctrl(ctx, -1, op, ctrl, len, const_cast<void*>(data));
  // The check must come before the cast below: -1 as a size_t would be the largest size there is.
  // The legacy control above gets the length unchecked.
  if (len < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_LENGTH);
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string(param, const_cast<void*>(data), static_cast<size_t>(len)),
      TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

int set_uint64(EVP_PKEY_CTX* ctx, const char* param, int op, int ctrl, uint64_t value) {
  if (!in_class(ctx, op)) return -2;
  if (ctx->algctx == nullptr) return EVP_PKEY_CTX_ctrl_uint64(ctx, -1, op, ctrl, value);
  // value is this function's own copy and the parameter holds its address, so the list is good
  // only until the function returns.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_uint64(param, &value), TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

bool listed(const TSRL_PARAM* list, const char* key) {
  return list != nullptr && TSRL_PARAM_locate_const(list, key) != nullptr;
}

// Sets param to its current value (read back from the operation) followed by the new bytes.
int append_read_back(EVP_PKEY_CTX* ctx, const char* param, const unsigned char* data, size_t len) {
  // A query without a buffer only asks for the size, which comes back in return_size.
  TSRL_PARAM query[] = {TSRL_PARAM_construct_octet_string(param, nullptr, 0),
                        TSRL_PARAM_construct_end()};
  // A parameter left unmodified was not answered, so its return_size says nothing about the
  // current value. Both cases end with 0 and the operation unchanged.
  if (EVP_PKEY_CTX_get_params(ctx, query) <= 0 || !TSRL_PARAM_modified(&query[0])) return 0;
  const size_t old = query[0].return_size;
  // With 13 bytes held and 64 new ones the buffer takes 77: the read fills offsets 0 to 12 and the
  // copy starts at offset 13.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(old + len));
  if (buf == nullptr) return 0;
  // Runs on every return below, success included, since the buffer holds key-derivation input. The
  // operation must therefore have taken the bytes by the time the set call returns.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(buf, old + len); });
  if (old > 0) {
    TSRL_PARAM get[] = {TSRL_PARAM_construct_octet_string(param, buf, old),
                        TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(ctx, get) <= 0) return 0;
  }
  std::memcpy(buf + old, data, len);
  TSRL_PARAM set[] = {TSRL_PARAM_construct_octet_string(param, buf, old + len),
                      TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, set);
}

// Sets param to the bytes added so far on this context followed by the new ones, and keeps the
// whole for the next addition: an operation that cannot report the value back would otherwise
// keep only the last piece.
int append_kept(EVP_PKEY_CTX* ctx, const char* param, const unsigned char* data, size_t len) {
  // Ten bytes kept and five added give a 15-byte buffer, and the operation is sent all 15, because
  // a set replaces the value.
  const size_t total = ctx->kdf_info_len + len;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(total));
  if (buf == nullptr) return 0;
  if (ctx->kdf_info_len > 0) std::memcpy(buf, ctx->kdf_info, ctx->kdf_info_len);
  std::memcpy(buf + ctx->kdf_info_len, data, len);
  TSRL_PARAM set[] = {TSRL_PARAM_construct_octet_string(param, buf, total),
                      TSRL_PARAM_construct_end()};
  const int ret = EVP_PKEY_CTX_set_params(ctx, set);
  // A refused set drops the joined buffer and leaves the kept bytes as they were, so the next
  // addition builds on the last value that was accepted.
  if (ret <= 0) {
    TSRL_clear_free(buf, total);
    return ret;
  }
  // The old bytes go only now, after they were copied and the set succeeded. The clear must
  // precede the two assignments, or it would free the new buffer.
  evp_pkey_ctx_clear_kdf_info(ctx);
  ctx->kdf_info = buf;
  ctx->kdf_info_len = total;
  return ret;
}

}  // namespace

void evp_pkey_ctx_clear_kdf_info(EVP_PKEY_CTX* ctx) {
  // The length is needed to wipe the bytes, so it is reset only after the free. With both fields
  // reset, a second call frees nothing and the next addition starts afresh.
  if (ctx->kdf_info != nullptr) TSRL_clear_free(ctx->kdf_info, ctx->kdf_info_len);
  ctx->kdf_info = nullptr;
  ctx->kdf_info_len = 0;
}

// The caller decides through fallback whether the legacy control takes the piece. That test comes
// before the length checks, so a legacy method also sees zero and negative lengths.
int evp_pkey_ctx_add1_octet_string(EVP_PKEY_CTX* ctx, int fallback, const char* param, int op,
                                   int ctrl, const unsigned char* data, int datalen) {
  if (!in_class(ctx, op)) return -2;
  if (fallback)
    return EVP_PKEY_CTX_ctrl(ctx, -1, op, ctrl, datalen, const_cast<unsigned char*>(data));
  if (datalen < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_LENGTH);
  // Adding nothing succeeds without touching the operation.
  if (datalen == 0) return 1;
  const auto len = static_cast<size_t>(datalen);
  // An operation that lists the parameter as gettable can report its value, which is read back and
  // extended; otherwise the context has to remember the pieces.
  if (listed(EVP_PKEY_CTX_gettable_params(ctx), param))
    return append_read_back(ctx, param, data, len);
  return append_kept(ctx, param, data, len);
}

extern "C" {

int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return set_md(ctx, md, "digest", EVP_PKEY_OP_CLASS_SIG, kCtrlMd);
}

// The legacy control is handed pmd itself. A provider operation only reports a name, which is
// looked up again in the context's library context; an unknown name gives 0 and leaves *pmd
// untouched.
int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD** pmd) {
  if (!in_class(ctx, EVP_PKEY_OP_CLASS_SIG)) return -2;
  if (ctx->algctx == nullptr)
    return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_CLASS_SIG, kCtrlGetMd, 0, pmd);
  char name[kMdNameSize] = {};
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", name, sizeof(name)),
                         TSRL_PARAM_construct_end()};
  if (EVP_PKEY_CTX_get_params(ctx, params) <= 0) return 0;
  const EVP_MD* md = evp_get_digestbyname_ex(ctx->libctx, name);
  if (md == nullptr) return 0;
  *pmd = md;
  return 1;
}

int EVP_PKEY_CTX_set_tls1_prf_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return set_md(ctx, md, "digest", EVP_PKEY_OP_DERIVE, kCtrlTlsMd);
}
int EVP_PKEY_CTX_set1_tls1_prf_secret(EVP_PKEY_CTX* ctx, const unsigned char* sec, int seclen) {
  return set1_octets(ctx, "secret", EVP_PKEY_OP_DERIVE, kCtrlTlsSecret, sec, seclen);
}
// Seeds accumulate (label, then the random values): each piece is appended to the ones before.
int EVP_PKEY_CTX_add1_tls1_prf_seed(EVP_PKEY_CTX* ctx, const unsigned char* seed, int seedlen) {
  // The null test keeps algctx from being read through a null context; fallback is then 0 and the
  // class check in the called function returns -2.
  return evp_pkey_ctx_add1_octet_string(ctx, ctx != nullptr && ctx->algctx == nullptr, "seed",
                                        EVP_PKEY_OP_DERIVE, kCtrlTlsSeed, seed, seedlen);
}
int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return set_md(ctx, md, "digest", EVP_PKEY_OP_DERIVE, kCtrlHkdfMd);
}
int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX* ctx, const unsigned char* salt, int saltlen) {
  return set1_octets(ctx, "salt", EVP_PKEY_OP_DERIVE, kCtrlHkdfSalt, salt, saltlen);
}
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const unsigned char* key, int keylen) {
  return set1_octets(ctx, "key", EVP_PKEY_OP_DERIVE, kCtrlHkdfKey, key, keylen);
}
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const unsigned char* info, int infolen) {
  return evp_pkey_ctx_add1_octet_string(ctx, ctx != nullptr && ctx->algctx == nullptr, "info",
                                        EVP_PKEY_OP_DERIVE, kCtrlHkdfInfo, info, infolen);
}

int EVP_PKEY_CTX_set_hkdf_mode(EVP_PKEY_CTX* ctx, int mode) {
  if (!in_class(ctx, EVP_PKEY_OP_DERIVE)) return -2;
  if (ctx->algctx == nullptr)
    return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_DERIVE, kCtrlHkdfMode, mode, nullptr);
  // Only the provider path refuses a negative mode here; the legacy control receives it as given.
  if (mode < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("mode", &mode), TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

int EVP_PKEY_CTX_set1_pbe_pass(EVP_PKEY_CTX* ctx, const char* pass, int passlen) {
  return set1_octets(ctx, "pass", EVP_PKEY_OP_DERIVE, kCtrlPass, pass, passlen);
}
int EVP_PKEY_CTX_set1_scrypt_salt(EVP_PKEY_CTX* ctx, const unsigned char* salt, int saltlen) {
  return set1_octets(ctx, "salt", EVP_PKEY_OP_DERIVE, kCtrlScryptSalt, salt, saltlen);
}
int EVP_PKEY_CTX_set_scrypt_N(EVP_PKEY_CTX* ctx, uint64_t n) {
  return set_uint64(ctx, "n", EVP_PKEY_OP_DERIVE, kCtrlScryptN, n);
}
int EVP_PKEY_CTX_set_scrypt_r(EVP_PKEY_CTX* ctx, uint64_t r) {
  return set_uint64(ctx, "r", EVP_PKEY_OP_DERIVE, kCtrlScryptR, r);
}
int EVP_PKEY_CTX_set_scrypt_p(EVP_PKEY_CTX* ctx, uint64_t p) {
  return set_uint64(ctx, "p", EVP_PKEY_OP_DERIVE, kCtrlScryptP, p);
}
int EVP_PKEY_CTX_set_scrypt_maxmem_bytes(EVP_PKEY_CTX* ctx, uint64_t maxmem_bytes) {
  return set_uint64(ctx, "maxmem_bytes", EVP_PKEY_OP_DERIVE, kCtrlScryptMaxmem, maxmem_bytes);
}

// Null arguments are turned away first, with 0, so -2 means an operation that is not a KEM one. No
// legacy control is sent: the mode goes out as a parameter whatever algctx holds.
int EVP_PKEY_CTX_set_kem_op(EVP_PKEY_CTX* ctx, const char* op) {
  if (ctx == nullptr || op == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
  if (!in_class(ctx, EVP_PKEY_OP_CLASS_KEM)) return -2;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>(op), 0),
                         TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(ctx, params);
}

}  // extern "C"

// MD5-SHA1: MD5 and SHA-1 over the same data, with the SSL 3.0 client-authentication step.
#include <cstring>

#include "internal/md5.h"
#include "internal/wiped.h"

namespace {

constexpr int kCtrlSsl3MasterSecret = 29;
constexpr int kMasterSecretLen = 48;

}  // namespace

extern "C" {

// If the MD5 half fails, && skips the SHA-1 half; success needs both.
int tsrl_md5_sha1_init(MD5_SHA1_CTX* ctx) { return MD5_Init(&ctx->md5) && SHA1_Init(&ctx->sha1); }

int tsrl_md5_sha1_update(MD5_SHA1_CTX* ctx, const void* data, size_t len) {
  return MD5_Update(&ctx->md5, data, len) && SHA1_Update(&ctx->sha1, data, len);
}

// md must have room for 36 bytes: 16 from MD5, then 20 from SHA-1.
int tsrl_md5_sha1_final(unsigned char* md, MD5_SHA1_CTX* ctx) {
  return MD5_Final(md, &ctx->md5) && SHA1_Final(md + 16, &ctx->sha1);
}

// RFC 6101 section 5.6.8: MD5 takes 48 pad bytes, SHA-1 40.
int tsrl_md5_sha1_ctrl(MD5_SHA1_CTX* ctx, int cmd, int mslen, void* ms) {
  // -2 marks an unsupported command, as distinct from 0 for a failure.
  if (cmd != kCtrlSsl3MasterSecret) return -2;
  if (ctx == nullptr || mslen != kMasterSecretLen) return 0;
  unsigned char pad[48];
  tsrl::Wiped<unsigned char, 16> md5tmp;
  tsrl::Wiped<unsigned char, 20> sha1tmp;
  // Inner hash: ctx must already hold the handshake messages, and the master secret and the 0x36
  // pad follow them.
  if (!tsrl_md5_sha1_update(ctx, ms, kMasterSecretLen)) return 0;
  std::memset(pad, 0x36, sizeof(pad));
  if (!MD5_Update(&ctx->md5, pad, 48) || !MD5_Final(md5tmp.data(), &ctx->md5)) return 0;
  if (!SHA1_Update(&ctx->sha1, pad, 40) || !SHA1_Final(sha1tmp.data(), &ctx->sha1)) return 0;
  // Both contexts were finalised above, so the outer hash needs a fresh start.
  if (!tsrl_md5_sha1_init(ctx) || !tsrl_md5_sha1_update(ctx, ms, kMasterSecretLen)) return 0;
  std::memset(pad, 0x5c, sizeof(pad));
  if (!MD5_Update(&ctx->md5, pad, 48) || !MD5_Update(&ctx->md5, md5tmp.data(), 16)) return 0;
  if (!SHA1_Update(&ctx->sha1, pad, 40) || !SHA1_Update(&ctx->sha1, sha1tmp.data(), 20)) return 0;
  // The outer hashes are left open; tsrl_md5_sha1_final produces the result.
  return 1;
}

}  // extern "C"

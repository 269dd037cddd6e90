// Base64 (RFC 4648 section 4) with "=" padding, in one call or streamed: the encoder in lines of
// `length` raw bytes, the decoder in groups of four characters as soon as they are complete.
#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/evp_encode.h"
#include "internal/mem.h"
#include "tessrel/varkel.h"

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kSrp[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";

// Decoding classes beside the values 0 to 63.
constexpr uint8_t kBlank = 0xE0;
constexpr uint8_t kEndOfLine = 0xF0;
constexpr uint8_t kCarriageReturn = 0xF1;
constexpr uint8_t kEndOfData = 0xF2;
constexpr uint8_t kError = 0xFF;

// Blank, end of line, carriage return and end of data: exactly the classes with (v | 0x13) == 0xF3.
constexpr bool not_base64(unsigned v) { return (v | 0x13) == 0xF3; }
static_assert(not_base64(kBlank) && not_base64(kEndOfLine) && not_base64(kCarriageReturn) &&
              not_base64(kEndOfData) && !not_base64(kError) && !not_base64(63));

struct DecodeTable {
  uint8_t v[128];
  constexpr uint8_t& operator[](unsigned char c) { return v[c]; }
  constexpr uint8_t operator[](unsigned char c) const { return v[c]; }
};

constexpr DecodeTable make_table(const char* alphabet) {
  DecodeTable t{};
  for (auto& e : t.v) e = kError;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  t['='] = 0;
  t[' '] = kBlank;
  t['\t'] = kBlank;
  t['\n'] = kEndOfLine;
  t['\r'] = kCarriageReturn;
  t['-'] = kEndOfData;
  return t;
}
constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kSrpTable = make_table(kSrp);
static_assert(kStandardTable['+'] == 62 && kSrpTable['+'] == kError && kSrpTable['.'] == 62);

unsigned classify(unsigned char c, const DecodeTable& t) { return c & 0x80 ? kError : t[c]; }

bool srp(const EVP_ENCODE_CTX* ctx) {
  return ctx != nullptr && (ctx->flags & EVP_ENCODE_CTX_FLAG_SRP_ALPHABET) != 0;
}

// Encodes n bytes as 4 characters per group of 3, padding a short last group with "=", and
// writes a NUL behind; returns the number of characters.
int encode_block(const char* alphabet, unsigned char* t, const unsigned char* f, int n) {
  int ret = 0;
  for (; n >= 3; n -= 3, f += 3, t += 4, ret += 4) {
    const uint32_t l = uint32_t{f[0]} << 16 | uint32_t{f[1]} << 8 | f[2];
    t[0] = static_cast<unsigned char>(alphabet[l >> 18]);
    t[1] = static_cast<unsigned char>(alphabet[(l >> 12) & 0x3F]);
    t[2] = static_cast<unsigned char>(alphabet[(l >> 6) & 0x3F]);
    t[3] = static_cast<unsigned char>(alphabet[l & 0x3F]);
  }
  if (n > 0) {
    const uint32_t l = uint32_t{f[0]} << 16 | (n == 2 ? uint32_t{f[1]} << 8 : 0);
    t[0] = static_cast<unsigned char>(alphabet[l >> 18]);
    t[1] = static_cast<unsigned char>(alphabet[(l >> 12) & 0x3F]);
    t[2] = n == 2 ? static_cast<unsigned char>(alphabet[(l >> 6) & 0x3F]) : '=';
    t[3] = '=';
    t += 4;
    ret += 4;
  }
  *t = '\0';
  return ret;
}

// Decodes n characters after trimming leading blanks and trailing not-base64 bytes; padding
// decodes as zero bits and is counted. -1 for a length that is not a multiple of 4 or for a
// character outside the data classes.
int decode_block(const EVP_ENCODE_CTX* ctx, unsigned char* t, const unsigned char* f, int n) {
  const DecodeTable& table = srp(ctx) ? kSrpTable : kStandardTable;
  while (n > 0 && classify(*f, table) == kBlank) {
    ++f;
    --n;
  }
  while (n > 3 && not_base64(classify(f[n - 1], table))) --n;
  if (n % 4 != 0) return -1;
  int ret = 0;
  for (int i = 0; i < n; i += 4, f += 4, t += 3, ret += 3) {
    const unsigned a = classify(f[0], table), b = classify(f[1], table), c = classify(f[2], table),
                   d = classify(f[3], table);
    if ((a | b | c | d) & 0x80) return -1;
    const uint32_t l = a << 18 | b << 12 | c << 6 | d;
    t[0] = static_cast<unsigned char>(l >> 16);
    t[1] = static_cast<unsigned char>(l >> 8);
    t[2] = static_cast<unsigned char>(l);
  }
  return ret;
}

}  // namespace

extern "C" EVP_ENCODE_CTX* EVP_ENCODE_CTX_new(void) {
  return static_cast<EVP_ENCODE_CTX*>(TSRL_zalloc(sizeof(EVP_ENCODE_CTX)));
}

extern "C" void EVP_ENCODE_CTX_free(EVP_ENCODE_CTX* ctx) {
  if (ctx != nullptr) TSRL_clear_free(ctx, sizeof(*ctx));
}

extern "C" int EVP_ENCODE_CTX_copy(EVP_ENCODE_CTX* dctx, const EVP_ENCODE_CTX* sctx) {
  if (dctx == nullptr || sctx == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  std::memcpy(dctx, sctx, sizeof(*dctx));
  return 1;
}

extern "C" int EVP_ENCODE_CTX_num(EVP_ENCODE_CTX* ctx) { return ctx != nullptr ? ctx->num : 0; }

void evp_encode_ctx_set_flags(EVP_ENCODE_CTX* ctx, unsigned int flags) { ctx->flags = flags; }

extern "C" void EVP_EncodeInit(EVP_ENCODE_CTX* ctx) {
  if (ctx == nullptr) return;
  ctx->flags = 0;
  ctx->length = 48;
  ctx->num = 0;
  ctx->line_count = 0;
}

extern "C" int EVP_EncodeUpdate(EVP_ENCODE_CTX* ctx, unsigned char* out, int* outl,
                                const unsigned char* in, int inl) {
  if (ctx == nullptr || outl == nullptr || (inl > 0 && (out == nullptr || in == nullptr)))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (inl <= 0) return 0;
  if (ctx->length > static_cast<int>(sizeof(ctx->enc_data)))
    TESSREL_die("assertion failed: ctx->length <= (int)sizeof(ctx->enc_data)", __FILE__, __LINE__);
  // A context never prepared by EVP_EncodeInit (new, or after EVP_DecodeInit) has no line
  // length; encoding lines of no input would never end.
  if (ctx->length <= 0) return 0;
  const char* alphabet = srp(ctx) ? kSrp : kStandard;
  const bool newlines = (ctx->flags & EVP_ENCODE_CTX_FLAG_NO_NEWLINES) == 0;
  if (ctx->length - ctx->num > inl) {
    std::memcpy(ctx->enc_data + ctx->num, in, static_cast<size_t>(inl));
    ctx->num += inl;
    return 1;
  }
  int64_t total = 0;
  const auto line = [&](const unsigned char* data) {
    const int j = encode_block(alphabet, out, data, ctx->length);
    out += j;
    total += j;
    if (newlines) {
      *out++ = '\n';
      ++total;
    }
    *out = '\0';
  };
  if (ctx->num != 0) {
    const int fill = ctx->length - ctx->num;
    std::memcpy(ctx->enc_data + ctx->num, in, static_cast<size_t>(fill));
    in += fill;
    inl -= fill;
    line(ctx->enc_data);
    ctx->num = 0;
  }
  while (inl >= ctx->length && total <= INT_MAX) {
    line(in);
    in += ctx->length;
    inl -= ctx->length;
  }
  if (total > INT_MAX) {
    *outl = 0;
    return 0;
  }
  if (inl != 0) std::memcpy(ctx->enc_data, in, static_cast<size_t>(inl));
  ctx->num = inl;
  *outl = static_cast<int>(total);
  return 1;
}

extern "C" void EVP_EncodeFinal(EVP_ENCODE_CTX* ctx, unsigned char* out, int* outl) {
  // Output is written only when input is pending.
  if (ctx == nullptr || outl == nullptr || (ctx->num != 0 && out == nullptr)) {
    ERR_raise(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
    if (outl != nullptr) *outl = 0;
    return;
  }
  int ret = 0;
  if (ctx->num != 0) {
    ret = encode_block(srp(ctx) ? kSrp : kStandard, out, ctx->enc_data, ctx->num);
    if ((ctx->flags & EVP_ENCODE_CTX_FLAG_NO_NEWLINES) == 0) out[ret++] = '\n';
    out[ret] = '\0';
    ctx->num = 0;
  }
  *outl = ret;
}

extern "C" int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
  if (t == nullptr || (f == nullptr && n > 0))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return encode_block(kStandard, t, f, n);
}

extern "C" void EVP_DecodeInit(EVP_ENCODE_CTX* ctx) {
  if (ctx == nullptr) return;
  ctx->flags = 0;
  ctx->num = 0;
  ctx->length = 0;
  ctx->line_count = 0;
}

extern "C" int EVP_DecodeUpdate(EVP_ENCODE_CTX* ctx, unsigned char* out, int* outl,
                                const unsigned char* in, int inl) {
  if (ctx == nullptr || outl == nullptr || (inl > 0 && (out == nullptr || in == nullptr)))
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  const DecodeTable& table = srp(ctx) ? kSrpTable : kStandardTable;
  unsigned char* d = ctx->enc_data;
  int n = ctx->num;
  int eof = 0;
  int ret = 0;
  bool end_seen = false;
  if (n > 0 && d[n - 1] == '=') {
    ++eof;
    if (n > 1 && d[n - 2] == '=') ++eof;
  }
  const auto finish = [&](int rv) {
    *outl = ret;
    ctx->num = n;
    return rv;
  };
  // Decodes the n pending characters; false when they are bad or hold more padding than data.
  const auto flush = [&]() {
    const int got = decode_block(ctx, out, d, n);
    n = 0;
    if (got < 0 || eof > got) return false;
    ret += got - eof;
    out += got - eof;
    return true;
  };
  // An empty call marks the end of the input.
  if (inl == 0) return finish(0);
  for (int i = 0; i < inl; ++i) {
    const unsigned char ch = in[i];
    const unsigned v = classify(ch, table);
    if (v == kError) return finish(-1);
    if (ch == '=') {
      ++eof;
    } else if (eof > 0 && !not_base64(v)) {
      return finish(-1);  // data after padding
    }
    if (eof > 2) return finish(-1);
    if (v == kEndOfData) {
      end_seen = true;
      break;
    }
    if (!not_base64(v)) {
      if (n >= 64) return finish(-1);
      d[n++] = ch;
    }
    if (n == 64 && !flush()) return finish(-1);
  }
  if (n > 0) {
    if ((n & 3) == 0) {
      if (!flush()) return finish(-1);
    } else if (end_seen) {
      return finish(-1);  // the end of the data inside a group
    }
  }
  return finish(end_seen || (n == 0 && eof > 0) ? 0 : 1);
}

extern "C" int EVP_DecodeFinal(EVP_ENCODE_CTX* ctx, unsigned char* out, int* outl) {
  if (ctx == nullptr || outl == nullptr || (ctx->num != 0 && out == nullptr))
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  *outl = 0;
  if (ctx->num != 0) {
    const int i = decode_block(ctx, out, ctx->enc_data, ctx->num);
    if (i < 0) return -1;
    ctx->num = 0;
    *outl = i;
  }
  return 1;
}

extern "C" int EVP_DecodeBlock(unsigned char* t, const unsigned char* f, int n) {
  if (t == nullptr || (f == nullptr && n > 0))
    return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return decode_block(nullptr, t, f, n);
}

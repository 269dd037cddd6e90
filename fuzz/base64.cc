// Base64 decoding of outside text (PEM bodies, proxy credentials, the base64 filter): the first
// byte picks the alphabet and the size of the pieces a streamed decoding is fed in; the rest is
// the text. Every output goes into a heap buffer of exactly the size the decoder may fill, so
// that the address sanitizer sees any byte written beyond it. A streamed decoding in pieces must
// agree with one in a single call, and what decodes must encode and decode back to itself.
#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/evp_encode.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Room for what decoding `chars` characters can produce: three bytes per full group of four.
// Never empty, so that the buffer has an address even when nothing may be written.
Bytes decode_room(size_t chars) { return Bytes(std::max<size_t>(3 * (chars / 4), 1)); }

struct Streamed {
  bool ok = false;  // no call reported an error and the final step succeeded
  Bytes out;
};

// EVP_DecodeUpdate over pieces of `piece` bytes, stopping at the first call that reports the end
// of the data (0) or an error (-1), then EVP_DecodeFinal.
Streamed decode_streamed(const unsigned char* in, size_t n, size_t piece, unsigned flags) {
  Streamed s;
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) return s;
  EVP_DecodeInit(ctx);
  evp_encode_ctx_set_flags(ctx, flags);
  int rv = 1;
  for (size_t off = 0; off < n && rv == 1; off += piece) {
    const size_t len = std::min(piece, n - off);
    const int pending = EVP_ENCODE_CTX_num(ctx);
    if (pending < 0 || pending >= 64) tsrl::fuzz::fail("pending characters out of range");
    Bytes room = decode_room(static_cast<size_t>(pending) + len);
    int outl = -1;
    rv = EVP_DecodeUpdate(ctx, room.data(), &outl, in + off, static_cast<int>(len));
    if (outl < 0 || static_cast<size_t>(outl) > 3 * ((static_cast<size_t>(pending) + len) / 4))
      tsrl::fuzz::fail("the decoder reports more output than its input can give");
    s.out.insert(s.out.end(), room.begin(), room.begin() + outl);
  }
  if (rv >= 0) {
    const int pending = EVP_ENCODE_CTX_num(ctx);
    Bytes room = decode_room(static_cast<size_t>(pending));
    int outl = -1;
    if (EVP_DecodeFinal(ctx, room.data(), &outl) == 1) {
      if (outl < 0 || static_cast<size_t>(outl) > 3 * (static_cast<size_t>(pending) / 4))
        tsrl::fuzz::fail("the final step reports more output than was pending");
      s.out.insert(s.out.end(), room.begin(), room.begin() + outl);
      s.ok = true;
    }
  }
  EVP_ENCODE_CTX_free(ctx);
  return s;
}

// The streaming encoder's text for `data` (lines of 64 characters), written into buffers of
// exactly the documented size: 65 characters per complete line and a NUL for the update, at
// most one short line, its newline and a NUL for the final step.
Bytes encode_streamed(const Bytes& data, unsigned flags) {
  Bytes text;
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  if (ctx == nullptr) tsrl::fuzz::fail("no coding context");
  EVP_EncodeInit(ctx);
  evp_encode_ctx_set_flags(ctx, flags);
  if (!data.empty()) {
    Bytes room(data.size() / 48 * 65 + 1);
    int outl = -1;
    if (EVP_EncodeUpdate(ctx, room.data(), &outl, data.data(), static_cast<int>(data.size())) != 1)
      tsrl::fuzz::fail("encoding failed");
    text.insert(text.end(), room.begin(), room.begin() + outl);
  }
  const int pending = EVP_ENCODE_CTX_num(ctx);
  Bytes room(4 * ((static_cast<size_t>(pending) + 2) / 3) + 2);
  int outl = -1;
  EVP_EncodeFinal(ctx, room.data(), &outl);
  text.insert(text.end(), room.begin(), room.begin() + outl);
  EVP_ENCODE_CTX_free(ctx);
  return text;
}

bool plain_alphabet(const unsigned char* in, size_t n, bool srp) {
  const char* alphabet = srp ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < n; ++i)
    if (in[i] == 0 || std::strchr(alphabet, in[i]) == nullptr) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  const bool srp = (data[0] & 0x80) != 0;
  const unsigned flags = srp ? EVP_ENCODE_CTX_FLAG_SRP_ALPHABET : 0;
  const size_t piece = (data[0] & 0x7f) + 1u;
  const unsigned char* text = data + 1;
  const size_t n = size - 1;

  // The one-call decoder (always the standard alphabet).
  Bytes block = decode_room(n);
  const int got = EVP_DecodeBlock(block.data(), text, static_cast<int>(n));
  if (got != -1 && (got < 0 || got % 3 != 0 || static_cast<size_t>(got) > 3 * (n / 4)))
    tsrl::fuzz::fail("EVP_DecodeBlock's count is not three bytes per group of its input");

  const Streamed whole = decode_streamed(text, n, n == 0 ? 1 : n, flags);
  const Streamed pieces = decode_streamed(text, n, piece, flags);
  if (whole.ok && pieces.ok && whole.out != pieces.out)
    tsrl::fuzz::fail("decoding in pieces gives other bytes than in one call");

  // Text of full groups in the alphabet alone decodes the same in both decoders.
  if (!srp && n % 4 == 0 && plain_alphabet(text, n, srp)) {
    if (got != static_cast<int>(3 * (n / 4)) || !whole.ok)
      tsrl::fuzz::fail("plain base64 text does not decode");
    if (!std::equal(whole.out.begin(), whole.out.end(), block.begin(), block.begin() + got) ||
        whole.out.size() != static_cast<size_t>(got))
      tsrl::fuzz::fail("the two decoders disagree on plain base64 text");
  }

  if (whole.ok) {
    // What decoded encodes to text that decodes back to it, in the streamed coder...
    const Bytes again = encode_streamed(whole.out, flags);
    const Streamed back = decode_streamed(again.data(), again.size(), piece, flags);
    if (!back.ok || back.out != whole.out)
      tsrl::fuzz::fail("the encoder's text does not decode to its input");
    // ...and in the one-call pair, which decodes the padding as zero bytes.
    if (!srp && whole.out.size() <= 0x7fffffff / 4) {
      Bytes enc(4 * ((whole.out.size() + 2) / 3) + 1);
      const int m =
          EVP_EncodeBlock(enc.data(), whole.out.data(), static_cast<int>(whole.out.size()));
      if (m < 0 || static_cast<size_t>(m) + 1 != enc.size() || enc[static_cast<size_t>(m)] != 0)
        tsrl::fuzz::fail("EVP_EncodeBlock's length is not four per group");
      Bytes dec = decode_room(static_cast<size_t>(m));
      const int k = EVP_DecodeBlock(dec.data(), enc.data(), m);
      if (k < 0 || static_cast<size_t>(k) < whole.out.size() ||
          static_cast<size_t>(k) > whole.out.size() + 2 ||
          !std::equal(whole.out.begin(), whole.out.end(), dec.begin()))
        tsrl::fuzz::fail("EVP_EncodeBlock's text does not decode to its input");
    }
  }
  ERR_clear_error();
  return 0;
}

// AES speed: ECB, CBC encryption and decryption, CTR and GCM over buffers of 16 to 16384 bytes,
// with the table-driven and the vector-permutation AES (the capability word both ways), beside
// the independent peers on the same buffers, each with its hardware paths and with them off:
// nettle (fat dispatch, and NETTLE_FAT_OVERRIDE=none), libgcrypt (all hardware features, only
// SSSE3, none: GCRYCTL_DISABLE_HWF), botan (all CPU flags, AES-NI and CLMUL cleared, SSSE3 cleared
// too) and libsodium's AES-256-GCM (hardware only: it has no other path). Then every mode
// through the cipher front end beside the raw mode routine at 16, 1024 and 16384 bytes.
//
// Every timed loop's result is checked once, before timing, against a peer: ours against
// nettle, the peers against our table-driven AES. Every figure is the median of three
// repetitions. libgcrypt reads its disabled features and nettle its override only at
// start-up, so those configurations run in child processes of this program (started with the
// same arguments), which hand their medians back through a pipe; the tables at the end hold
// every configuration of one run. Pin the run to one core (taskset -c N) on a shared machine.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "internal/aes.h"
#include "internal/cpucap.h"
#include "internal/modes.h"
#include "support/bench_opener.h"
#include "tessrel/aes.h"
#include "tessrel/evp.h"
#include "tessrel/modes.h"

#if TSRL_BENCH_GCRYPT
#include <gcrypt.h>
#endif

#if TSRL_BENCH_NETTLE
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/ctr.h>
#include <nettle/gcm.h>
#endif

#if TSRL_BENCH_BOTAN
#include <botan/aead.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/cpuid.h>
#include <botan/stream_cipher.h>
#endif

#if TSRL_BENCH_SODIUM
#include <sodium.h>
#endif

// POSIX leaves the declaration of this variable to the program. run_child() copies it to build
// each child's environment.
extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

// Each size here and in the lists below is a multiple of 16, because ECB and CBC run without
// padding and take whole blocks.
constexpr size_t kSizes[] = {16, 256, 1024, 8192, 16384};
// A subset of kSizes, so that for each peer figure there is one of ours under the same operation
// and size to divide by.
constexpr size_t kPeerSizes[] = {16, 1024, 16384};
constexpr double kMinTime = 0.1;
constexpr int kRepetitions = 3;

// The configuration a process measures: the parent runs ours and the peers that switch their
// hardware paths at run time; each child one start-up configuration.
constexpr const char* kConfigEnv = "TSRL_CIPHER_BENCH_CONFIG";
// Holds the number of the pipe's write end in decimal. The child opens that descriptor to hand
// back its medians.
constexpr const char* kResultFdEnv = "TSRL_CIPHER_BENCH_FD";

// name becomes part of the benchmark names and thus of the result keys; vector is what select() is
// given.
struct Family {
  const char* name;
  bool vector;
};
constexpr Family kFamilies[] = {{"table", false}, {"vpaes", true}};

// Changes one bit of a word that the whole process shares and leaves the other bits alone. The
// choice takes effect for tsrl::aes::impl() calls made afterwards, so this has to run before the
// implementation is looked up.
void select(bool vector) {
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap = vector ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
}

// One key for all ciphers, of which each takes as many leading bytes as it needs: 16 for AES-128,
// 24 for triple DES, 32 for AES-256.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Shorter IVs are prefixes of this one: 12 bytes for GCM and CCM, 8 for triple DES. In CTR mode
// the last byte 0xff overflows at the second block, turning fe ff into ff 00, so messages longer
// than 16 bytes also check the carry against the peers.
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

Bytes input(size_t n) {
  Bytes b(n);
  // A fixed pattern, so that two calls with the same n give the same bytes and results computed in
  // different places can be compared. It starts 0x5a, 0x61 and repeats after 256 bytes.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 0x5a);
  return b;
}

enum class Op { kEcb, kCbcEncrypt, kCbcDecrypt, kCtr, kGcm };
constexpr Op kOps[] = {Op::kEcb, Op::kCbcEncrypt, Op::kCbcDecrypt, Op::kCtr, Op::kGcm};
// The names go into the result keys, which travel through the pipe as words separated by spaces,
// so they must not contain a space.
const char* op_name(Op op) {
  switch (op) {
    case Op::kEcb:
      return "ECB";
    case Op::kCbcEncrypt:
      return "CBC-encrypt";
    case Op::kCbcDecrypt:
      return "CBC-decrypt";
    case Op::kCtr:
      return "CTR";
    case Op::kGcm:
      return "GCM";
  }
  return "";
}

struct Job {
  Op op;
  int bits;
  size_t n;
};

// Builds both the name a benchmark is registered under and the key print_tables() looks up, such
// as GCM/AES-128/table/1024. Changing the form here keeps the two in step, whereas a key written
// by hand elsewhere would find nothing.
std::string name_of(const Job& j, const std::string& who) {
  return std::string(op_name(j.op)) + "/AES-" + std::to_string(j.bits) + "/" + who + "/" +
         std::to_string(j.n);
}

// A timed body writes n output bytes and, for GCM, the 16-byte tag. It runs once outside the
// timing and its result is compared with `expected` (output then tag) when there is one.
template <typename Body>
void timed(benchmark::State& state, const Job& j, const Bytes* expected, const char* peer,
           Body&& body) {
  const Bytes in = input(j.n);
  Bytes out(j.n + 16);
  unsigned char tag[16] = {};
  // The same body runs again and again on the same objects, so it must set its IV itself on each
  // call. A body that went on from the last call's state would match here and then time a
  // different computation.
  body(in.data(), out.data(), tag);
  if (expected) {
    Bytes got(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(j.n));
    // The tag is appended for GCM alone, so expected must be n + 16 bytes there and n otherwise.
    // The comparison covers the length too: at 1024 bytes a GCM result without its tag is a
    // mismatch.
    if (j.op == Op::kGcm) got.insert(got.end(), tag, tag + 16);
    if (got != *expected) {
      state.SkipWithError((std::string("result differs from ") + peer).c_str());
      return;
    }
  }
  for (auto _ : state) {
    body(in.data(), out.data(), tag);
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * j.n));
}

// ---- ours ----

struct Ours {
  // The members are initialised in this order. f comes first, and its initialiser uses the comma
  // operator to call select() before impl(), so that the lookup sees the capability bit this
  // object asked for.
  const tsrl::aes::Impl& f;
  AES_KEY enc, dec;
  GCM128_CONTEXT gcm;
  Ours(bool vector, int bits) : f((select(vector), tsrl::aes::impl())) {
    // Both key schedules come from the implementation f refers to, the one that will also use them
    // in run().
    f.set_encrypt_key(kKey, bits, &enc);
    f.set_decrypt_key(kKey, bits, &dec);
    // enc has to be filled by now, because GCM derives its hash key by encrypting a zero block
    // under it.
    CRYPTO_gcm128_init(&gcm, &enc, f.encrypt);
  }
  void run(Op op, const unsigned char* in, unsigned char* out, size_t n, unsigned char tag[16]) {
    unsigned char iv[16], ecount[16];
    unsigned num = 0;
    switch (op) {
      case Op::kEcb:
        // The loop steps by whole blocks, so n must be a multiple of 16; with n = 20 it would read
        // and write 32 bytes.
        for (size_t i = 0; i < n; i += 16) f.encrypt(in + i, out + i, &enc);
        break;
      case Op::kCbcEncrypt:
        // The mode gets a working copy as its writable chaining value. kIv stays untouched, and
        // each call starts the chain anew.
        std::memcpy(iv, kIv, 16);
        f.cbc(in, out, n, &enc, iv, 1);
        break;
      case Op::kCbcDecrypt:
        std::memcpy(iv, kIv, 16);
        // Decryption needs the other key schedule as well as the direction flag 0; enc with this
        // flag would give wrong output.
        f.cbc(in, out, n, &dec, iv, 0);
        break;
      case Op::kCtr:
        std::memcpy(iv, kIv, 16);
        // num = 0 says that no keystream is left over from an earlier call, so ecount can be
        // passed uninitialised. CTR uses the encrypting direction both ways.
        CRYPTO_ctr128_encrypt(in, out, n, &enc, iv, ecount, &num, f.encrypt);
        break;
      case Op::kGcm:
        // Setting the IV starts a new message, which lets one keyed context serve each pass of the
        // timed loop.
        CRYPTO_gcm128_setiv(&gcm, kIv, 12);
        (void)CRYPTO_gcm128_encrypt(&gcm, in, out, n);
        CRYPTO_gcm128_tag(&gcm, tag, 16);
        break;
    }
  }
};

// Our table-driven result: what the peers' loops are checked against.
Bytes ours_result(const Job& j) {
  // The first argument selects the table-driven code, and this leaves the shared capability word
  // in that state. A later user that needs the vector code has to select it again, as the
  // constructors of Ours and Raw do.
  Ours o(false, j.bits);
  const Bytes in = input(j.n);
  Bytes out(j.n);
  // Written by run() for GCM alone, and read below under the same condition.
  unsigned char tag[16];
  o.run(j.op, in.data(), out.data(), j.n, tag);
  if (j.op == Op::kGcm) out.insert(out.end(), tag, tag + 16);
  return out;
}

// ---- nettle ----

#if TSRL_BENCH_NETTLE
struct Nettle {
  int bits;
  aes128_ctx e128, d128;
  aes256_ctx e256, d256;
  gcm_aes128_ctx g128;
  gcm_aes256_ctx g256;
  explicit Nettle(int b) : bits(b) {
    // The contexts for both key sizes are set up whatever bits says, which kKey's 32 bytes allow;
    // run() then picks the pair that fits.
    aes128_set_encrypt_key(&e128, kKey);
    aes128_set_decrypt_key(&d128, kKey);
    aes256_set_encrypt_key(&e256, kKey);
    aes256_set_decrypt_key(&d256, kKey);
    gcm_aes128_set_key(&g128, kKey);
    gcm_aes256_set_key(&g256, kKey);
  }
  void run(Op op, const unsigned char* in, unsigned char* out, size_t n, unsigned char tag[16]) {
    const bool b128 = bits == 128;
    // The mode functions of nettle take any cipher through an untyped context pointer and a
    // nettle_cipher_func, so one call below serves both key sizes. The context and the function
    // must be picked by the same test.
    const void* ek = b128 ? static_cast<const void*>(&e128) : &e256;
    const void* dk = b128 ? static_cast<const void*>(&d128) : &d256;
    // aes128_encrypt and aes256_encrypt have different types because their contexts differ.
    // Casting each to void (*)() gives the conditional one common type, which is then cast to the
    // generic one.
    auto* ef =
        reinterpret_cast<nettle_cipher_func*>(b128 ? reinterpret_cast<void (*)()>(aes128_encrypt)
                                                   : reinterpret_cast<void (*)()>(aes256_encrypt));
    auto* df =
        reinterpret_cast<nettle_cipher_func*>(b128 ? reinterpret_cast<void (*)()>(aes128_decrypt)
                                                   : reinterpret_cast<void (*)()>(aes256_decrypt));
    unsigned char iv[16];
    std::memcpy(iv, kIv, 16);
    switch (op) {
      case Op::kEcb:
        ef(ek, n, out, in);
        break;
      case Op::kCbcEncrypt:
        // Here the length comes first, then the output, then the input: the reverse of the order
        // in Ours::run().
        cbc_encrypt(ek, ef, 16, iv, n, out, in);
        break;
      case Op::kCbcDecrypt:
        cbc_decrypt(dk, df, 16, iv, n, out, in);
        break;
      case Op::kCtr:
        ctr_crypt(ek, ef, 16, iv, n, out, in);
        break;
      case Op::kGcm:
        if (b128) {
          // Setting the IV also resets the hash and the counters, so the keyed context can be used
          // for message after message. The digest is read after the last byte was encrypted.
          gcm_aes128_set_iv(&g128, 12, kIv);
          gcm_aes128_encrypt(&g128, n, out, in);
          gcm_aes128_digest(&g128, 16, tag);
        } else {
          gcm_aes256_set_iv(&g256, 12, kIv);
          gcm_aes256_encrypt(&g256, n, out, in);
          gcm_aes256_digest(&g256, 16, tag);
        }
        break;
    }
  }
};

Bytes nettle_result(const Job& j) {
  Nettle p(j.bits);
  const Bytes in = input(j.n);
  Bytes out(j.n);
  unsigned char tag[16];
  p.run(j.op, in.data(), out.data(), j.n, tag);
  if (j.op == Op::kGcm) out.insert(out.end(), tag, tag + 16);
  return out;
}
#endif

void run_ours(benchmark::State& state, const Job& j, bool vector) {
#if TSRL_BENCH_NETTLE
  // Without nettle in the build there is no reference, and timed() then measures without a check.
  const Bytes expected = nettle_result(j);
  const Bytes* check = &expected;
#else
  const Bytes* check = nullptr;
#endif
  // The AES family is chosen here, when the benchmark runs, and not at registration. All
  // benchmarks are registered before the first one starts, so a choice made there would leave only
  // the last one standing.
  Ours o(vector, j.bits);
  timed(state, j, check, "nettle",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          o.run(j.op, in, out, j.n, tag);
        });
}

#if TSRL_BENCH_NETTLE
void run_nettle(benchmark::State& state, const Job& j) {
  // Worked out before the timing starts, on the same input() bytes that timed() will feed to the
  // peer.
  const Bytes expected = ours_result(j);
  Nettle p(j.bits);
  timed(state, j, &expected, "our table-driven AES",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          p.run(j.op, in, out, j.n, tag);
        });
}
#endif

// ---- libgcrypt: one start-up configuration per process ----

#if TSRL_BENCH_GCRYPT
void run_gcrypt(benchmark::State& state, const Job& j) {
  const Bytes expected = ours_result(j);
  const int algo = j.bits == 128 ? GCRY_CIPHER_AES128 : GCRY_CIPHER_AES256;
  // ECB is the starting value and stays unless one of the tests below matches. The two CBC
  // directions share a mode and differ in the call made in the loop.
  int mode = GCRY_CIPHER_MODE_ECB;
  if (j.op == Op::kCbcEncrypt || j.op == Op::kCbcDecrypt) mode = GCRY_CIPHER_MODE_CBC;
  if (j.op == Op::kCtr) mode = GCRY_CIPHER_MODE_CTR;
  if (j.op == Op::kGcm) mode = GCRY_CIPHER_MODE_GCM;
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, algo, mode, 0) != 0 ||
      gcry_cipher_setkey(h, kKey, static_cast<size_t>(j.bits / 8)) != 0) {
    state.SkipWithError("libgcrypt set-up failed");
    return;
  }
  timed(state, j, &expected, "our table-driven AES",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          switch (j.op) {
            case Op::kEcb:
              gcry_cipher_encrypt(h, out, j.n, in, j.n);
              break;
            case Op::kCbcEncrypt:
              // The handle keeps its chaining value from call to call, so the IV is set again each
              // time; otherwise the second pass would continue the first one's chain.
              gcry_cipher_setiv(h, kIv, 16);
              gcry_cipher_encrypt(h, out, j.n, in, j.n);
              break;
            case Op::kCbcDecrypt:
              gcry_cipher_setiv(h, kIv, 16);
              gcry_cipher_decrypt(h, out, j.n, in, j.n);
              break;
            case Op::kCtr:
              gcry_cipher_setctr(h, kIv, 16);
              gcry_cipher_encrypt(h, out, j.n, in, j.n);
              break;
            case Op::kGcm:
              gcry_cipher_setiv(h, kIv, 12);
              // Marks the next encryption as the last piece of the message. It has to come after
              // the IV and before the data, and the tag can be read once the data is through.
              gcry_cipher_final(h);
              gcry_cipher_encrypt(h, out, j.n, in, j.n);
              gcry_cipher_gettag(h, tag, 16);
              break;
          }
        });
  gcry_cipher_close(h);
}
#endif

// ---- botan: CPU flags cleared at run time, objects made after the change ----

#if TSRL_BENCH_BOTAN
// Botan 2 reads no clearing variable of its own: the flags named as BOTAN_CLEAR_CPUID names
// them are cleared through CPUID::clear_cpuid_bit, which its dispatch consults on every call.
void botan_flags(const char* clear) {
  // Detects the processor's flags afresh, which brings back those an earlier call cleared. Each
  // list is therefore taken away from the full set and not from what the last benchmark left.
  Botan::CPUID::initialize();
  std::string list = clear;
  size_t at = 0;
  // For "aesni,clmul" the first pass finds the comma at 5, takes aesni and moves to 6; the second
  // finds none, takes the end at 11, cuts out clmul and moves to 12, which ends the loop. An empty
  // list clears nothing.
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    // One name may stand for several flag bits, so the lookup returns a list and each entry is
    // cleared.
    for (auto bit : Botan::CPUID::bit_from_string(list.substr(at, end - at)))
      Botan::CPUID::clear_cpuid_bit(bit);
    at = end + 1;
  }
}

void run_botan(benchmark::State& state, const Job& j, const char* clear) {
  botan_flags(clear);
  const Bytes expected = ours_result(j);
  const std::string aes = "AES-" + std::to_string(j.bits);
  // Botan has separate interfaces for block ciphers, modes and stream ciphers. One of the three
  // pointers is set, depending on the operation, and the switch in the timed body must use the
  // same one for that operation.
  std::unique_ptr<Botan::BlockCipher> block;
  std::unique_ptr<Botan::Cipher_Mode> mode;
  std::unique_ptr<Botan::StreamCipher> ctr;
  switch (j.op) {
    case Op::kEcb:
      block = Botan::BlockCipher::create_or_throw(aes);
      block->set_key(kKey, static_cast<size_t>(j.bits / 8));
      break;
    case Op::kCbcEncrypt:
    case Op::kCbcDecrypt:
      mode = Botan::Cipher_Mode::create_or_throw(
          aes + "/CBC/NoPadding", j.op == Op::kCbcEncrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
      mode->set_key(kKey, static_cast<size_t>(j.bits / 8));
      break;
    case Op::kCtr:
      ctr = Botan::StreamCipher::create_or_throw("CTR-BE(" + aes + ")");
      ctr->set_key(kKey, static_cast<size_t>(j.bits / 8));
      break;
    case Op::kGcm:
      mode = Botan::Cipher_Mode::create_or_throw(aes + "/GCM", Botan::ENCRYPTION);
      mode->set_key(kKey, static_cast<size_t>(j.bits / 8));
      break;
  }
  // Declared outside the body so that its memory is kept from one call to the next and the timed
  // loop does not allocate it anew.
  Botan::secure_vector<uint8_t> final_block;
  timed(state, j, &expected, "our table-driven AES",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          switch (j.op) {
            case Op::kEcb:
              // encrypt_n counts blocks and not bytes: 1024 bytes are 64 blocks.
              block->encrypt_n(in, out, j.n / 16);
              break;
            case Op::kCbcEncrypt:
            case Op::kCbcDecrypt:
            case Op::kGcm: {
              // Whole update units through process(), the rest (at least one block: CBC
              // decryption finishes on one) and the tag through finish().
              mode->start(kIv, j.op == Op::kGcm ? 12 : 16);
              const size_t unit = mode->update_granularity();
              // Subtracting 1 first keeps something back for finish() even when n divides evenly.
              // With a unit of 16, n = 1024 gives 1023 / 16 * 16 = 1008 and leaves 16 bytes, while
              // n = 16 gives 0 and everything goes to finish().
              const size_t bulk = (j.n - 1) / unit * unit;
              // process() works in place, so the input is first copied to the output buffer. The
              // copy is part of the time measured.
              std::memcpy(out, in, j.n);
              mode->process(out, bulk);
              final_block.assign(out + bulk, out + j.n);
              mode->finish(final_block);
              // finish() changes the buffer in place and for GCM appends the tag, so the first n -
              // bulk bytes are text and the 16 after them are the tag.
              std::memcpy(out + bulk, final_block.data(), j.n - bulk);
              if (j.op == Op::kGcm) std::memcpy(tag, final_block.data() + (j.n - bulk), 16);
              break;
            }
            case Op::kCtr:
              ctr->set_iv(kIv, 16);
              ctr->cipher(in, out, j.n);
              break;
          }
        });
  // The flags belong to the whole process, so the full set is put back for whatever uses Botan
  // next, such as the reference results of run_raw().
  Botan::CPUID::initialize();
}
#endif

// ---- libsodium: AES-256-GCM, present only with AES-NI and CLMUL ----

#if TSRL_BENCH_SODIUM
void run_sodium(benchmark::State& state, const Job& j) {
  const Bytes expected = ours_result(j);
  crypto_aead_aes256gcm_state st;
  // Expands the key once, so that the loop times the encryption alone. The processor must have the
  // instructions for this, which register_parent() asks about before it registers the benchmark.
  crypto_aead_aes256gcm_beforenm(&st, kKey);
  timed(state, j, &expected, "our table-driven AES",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          // The detached form writes the tag to a buffer of its own, as timed() expects it. There
          // is no additional data, and the nonce is the first 12 bytes of kIv.
          unsigned long long taglen = 16;
          crypto_aead_aes256gcm_encrypt_detached_afternm(out, tag, &taglen, in, j.n, nullptr, 0,
                                                         nullptr, kIv, &st);
        });
}
#endif

// ---- the front end beside the raw mode routines ----

enum class Mode { kEcb, kCbcEnc, kCbcDec, kCfb, kCfb8, kOfb, kCtr, kGcm, kCcm };
constexpr Mode kModes[] = {Mode::kEcb, Mode::kCbcEnc, Mode::kCbcDec, Mode::kCfb, Mode::kCfb8,
                           Mode::kOfb, Mode::kCtr,    Mode::kGcm,    Mode::kCcm};
// print_tables() prints one column per entry under headings written out by hand, so a change here
// needs the same change there.
constexpr size_t kEvpSizes[] = {16, 1024, 16384};

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kEcb:
      return "ECB";
    case Mode::kCbcEnc:
      return "CBC-enc";
    case Mode::kCbcDec:
      return "CBC-dec";
    case Mode::kCfb:
      return "CFB";
    case Mode::kCfb8:
      return "CFB8";
    case Mode::kOfb:
      return "OFB";
    case Mode::kCtr:
      return "CTR";
    case Mode::kGcm:
      return "GCM";
    case Mode::kCcm:
      return "CCM";
  }
  return "";
}

// Both CBC directions name the same cipher; run_evp() passes the direction separately.
const char* evp_cipher_name(Mode m) {
  switch (m) {
    case Mode::kEcb:
      return "AES-128-ECB";
    case Mode::kCbcEnc:
    case Mode::kCbcDec:
      return "AES-128-CBC";
    case Mode::kCfb:
      return "AES-128-CFB";
    case Mode::kCfb8:
      return "AES-128-CFB8";
    case Mode::kOfb:
      return "AES-128-OFB";
    case Mode::kCtr:
      return "AES-128-CTR";
    case Mode::kGcm:
      return "AES-128-GCM";
    case Mode::kCcm:
      return "AES-128-CCM";
  }
  return "";
}

// Decides three things for the front-end comparison: whether a tag is read, whether it is
// compared, and that Botan gets a 12-byte nonce in place of a 16-byte IV.
bool aead(Mode m) { return m == Mode::kGcm || m == Mode::kCcm; }

// One message through the mode routine, as a caller of the modes would run it.
struct Raw {
  // Works as Ours does, with the family selected before f is bound, but is fixed to AES-128 and
  // covers more modes.
  Mode m;
  const tsrl::aes::Impl& f;
  AES_KEY enc, dec;
  GCM128_CONTEXT gcm;
  CCM128_CONTEXT ccm;
  Raw(Mode mode, bool vector) : m(mode), f((select(vector), tsrl::aes::impl())) {
    f.set_encrypt_key(kKey, 128, &enc);
    f.set_decrypt_key(kKey, 128, &dec);
    CRYPTO_gcm128_init(&gcm, &enc, f.encrypt);
    // The tag has 16 bytes and the message length takes 3. That leaves 15 - 3 = 12 bytes for the
    // nonce and allows messages below 2^24 bytes. Botan's CCM(16,3) and the nonce and tag lengths
    // set in run_evp() have to agree with this.
    CRYPTO_ccm128_init(&ccm, 16, 3, &enc, f.encrypt);
  }
  void run(const unsigned char* in, unsigned char* out, size_t n, unsigned char tag[16]) {
    unsigned char iv[16], ecount[16];
    std::memcpy(iv, kIv, 16);
    // CFB and OFB take a signed position within the block and CTR an unsigned one, hence two
    // variables. Both start at 0, on a block boundary.
    int num = 0;
    unsigned unum = 0;
    switch (m) {
      case Mode::kEcb:
        for (size_t i = 0; i < n; i += 16) f.encrypt(in + i, out + i, &enc);
        break;
      case Mode::kCbcEnc:
        f.cbc(in, out, n, &enc, iv, 1);
        break;
      case Mode::kCbcDec:
        f.cbc(in, out, n, &dec, iv, 0);
        break;
      case Mode::kCfb:
        CRYPTO_cfb128_encrypt(in, out, n, &enc, iv, &num, 1, f.encrypt);
        break;
      case Mode::kCfb8:
        // This mode runs the block cipher once per byte, so 16 bytes cost 16 block encryptions
        // where CFB needs one.
        CRYPTO_cfb128_8_encrypt(in, out, n, &enc, iv, &num, 1, f.encrypt);
        break;
      case Mode::kOfb:
        CRYPTO_ofb128_encrypt(in, out, n, &enc, iv, &num, f.encrypt);
        break;
      case Mode::kCtr:
        CRYPTO_ctr128_encrypt(in, out, n, &enc, iv, ecount, &unum, f.encrypt);
        break;
      case Mode::kGcm:
        CRYPTO_gcm128_setiv(&gcm, kIv, 12);
        (void)CRYPTO_gcm128_encrypt(&gcm, in, out, n);
        CRYPTO_gcm128_tag(&gcm, tag, 16);
        break;
      // CCM puts the message length into its first block, so n has to be known when the nonce is
      // set and the encryption must then be given exactly that many bytes.
      case Mode::kCcm:
        (void)CRYPTO_ccm128_setiv(&ccm, kIv, 12, n);
        (void)CRYPTO_ccm128_encrypt(&ccm, in, out, n);
        (void)CRYPTO_ccm128_tag(&ccm, tag, 16);
        break;
    }
  }
};

#if TSRL_BENCH_BOTAN
// Botan's result for a mode of the front-end table (its flags as they are at start-up).
Bytes botan_mode_result(Mode m, size_t n) {
  const Bytes in = input(n);
  Bytes out = in;
  switch (m) {
    case Mode::kEcb: {
      auto b = Botan::BlockCipher::create_or_throw("AES-128");
      b->set_key(kKey, 16);
      b->encrypt_n(in.data(), out.data(), n / 16);
      return out;
    }
    case Mode::kOfb:
    case Mode::kCtr: {
      auto s = Botan::StreamCipher::create_or_throw(m == Mode::kOfb ? "OFB(AES-128)"
                                                                    : "CTR-BE(AES-128)");
      s->set_key(kKey, 16);
      s->set_iv(kIv, 16);
      s->cipher(in.data(), out.data(), n);
      return out;
    }
    // The modes not handled above all go through Botan's Cipher_Mode interface below.
    default:
      break;
  }
  const char* spec = "";
  switch (m) {
    case Mode::kCbcEnc:
    case Mode::kCbcDec:
      spec = "AES-128/CBC/NoPadding";
      break;
    case Mode::kCfb:
      spec = "AES-128/CFB";
      break;
    case Mode::kCfb8:
      spec = "AES-128/CFB(8)";
      break;
    case Mode::kGcm:
      spec = "AES-128/GCM";
      break;
    // ECB, OFB and CTR have returned already and the others have cases of their own, so CCM is the
    // one mode that gets here. A new entry in Mode would land here too and needs its own case.
    default:
      spec = "AES-128/CCM(16,3)";
      break;
  }
  auto mode = Botan::Cipher_Mode::create_or_throw(
      spec, m == Mode::kCbcDec ? Botan::DECRYPTION : Botan::ENCRYPTION);
  mode->set_key(kKey, 16);
  mode->start(kIv, aead(m) ? 12 : 16);
  // The whole message goes through finish() at once, which works in place and lets the buffer grow
  // by the tag.
  Botan::secure_vector<uint8_t> buf(in.begin(), in.end());
  mode->finish(buf);
  return Bytes(buf.begin(), buf.end());  // output then tag for the AEAD modes
}
#endif

void run_raw(benchmark::State& state, Mode m, bool vector, size_t n) {
#if TSRL_BENCH_BOTAN
  const Bytes expected = botan_mode_result(m, n);
  const Bytes* check = &expected;
#else
  const Bytes* check = nullptr;
#endif
  // Made after the Botan reference and just before the timing; its constructor sets the AES family
  // for this run.
  Raw r(m, vector);
  // timed() appends the tag for GCM; CCM's tag is compared here the same way.
  const Job j{aead(m) ? Op::kGcm : Op::kEcb, 128, n};
  timed(state, j, check, "botan",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          r.run(in, out, n, tag);
        });
}

// One message through the front end: IV init, update, final (and the tag); checked against
// the raw mode routine, which botan checks.
void run_evp(benchmark::State& state, Mode m, bool vector, size_t n) {
  // Set before the cipher is fetched and keyed, so that the front end and the raw routine below
  // work under the same capability word.
  select(vector);
  // The raw routine writes the tag straight behind the n output bytes, which is the layout timed()
  // compares with. The 16 bytes are cut off again for modes without a tag.
  Bytes expected(n + 16);
  {
    Raw r(m, vector);
    const Bytes in = input(n);
    r.run(in.data(), expected.data(), n, expected.data() + n);
    if (!aead(m)) expected.resize(n);
  }
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, evp_cipher_name(m), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const int enc = m == Mode::kCbcDec ? 0 : 1;
  // The cipher is chosen without a key first, because CCM has to know its nonce and tag lengths
  // before the key and nonce are given.
  EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc, nullptr);
  if (m == Mode::kCcm) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
    // With a null pointer this sets the length of the tag and no value, as is needed when
    // encrypting.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr);
  }
  EVP_CipherInit_ex2(ctx, nullptr, kKey, m == Mode::kEcb ? nullptr : kIv, enc, nullptr);
  // The messages are whole blocks. With padding on, encryption would add a block that the raw
  // routine does not write, and decryption would look for padding that is not there.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The timed body has no way to stop the loop, so failures are gathered here with |= and reported
  // once the loop is over.
  bool failed = false;
  // The operation here only tells timed() whether a tag follows the output: kGcm stands for both
  // tagged modes and kEcb for all the others.
  const Job j{aead(m) ? Op::kGcm : Op::kEcb, 128, n};
  timed(state, j, &expected, "the raw mode routine",
        [&](const unsigned char* in, unsigned char* out, unsigned char* tag) {
          int outl = 0, finl = 0;
          // A null cipher and key keep the ones already set, and -1 keeps the direction, so each
          // message pays for a new IV but not for a new key schedule.
          failed |= !(EVP_CipherInit_ex2(ctx, nullptr, nullptr, m == Mode::kEcb ? nullptr : kIv, -1,
                                         nullptr) &&
                      EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(n)) &&
                      EVP_CipherFinal_ex(ctx, out + outl, &finl) &&
                      (!aead(m) || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag)));
        });
  if (failed) state.SkipWithError("a front-end call failed");
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// Gives names such as front-end/CBC-enc/raw/table/16. The raw and evp rows differ in one part,
// which lets print_tables() find the two halves of each ratio.
std::string evp_bench_name(Mode m, const char* path, const char* fam, size_t n) {
  return std::string("front-end/") + mode_name(m) + "/" + path + "/" + fam + "/" +
         std::to_string(n);
}

// ---- the other block ciphers, beside libgcrypt's portable code ----

struct OtherCipher {
  // gcm says whether a tag is read after the message. Rows with an algorithm of 0 are measured
  // without a peer and get no line in the last table.
  const char* evp_name;
  int gcry_algo;  // 0: libgcrypt lacks it (its version here has no ARIA)
  size_t keylen, ivlen;
  bool gcm;
};
#if TSRL_BENCH_GCRYPT
constexpr OtherCipher kOthers[] = {{"DES-EDE3-CBC", GCRY_CIPHER_3DES, 24, 8, false},
                                   {"SM4-CBC", GCRY_CIPHER_SM4, 16, 16, false},
                                   {"CAMELLIA-128-CBC", GCRY_CIPHER_CAMELLIA128, 16, 16, false},
                                   {"ARIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-GCM", 0, 16, 12, true}};
#else
// The same ciphers and lengths as above without libgcrypt's constants, so our own figures are
// measured in either build.
constexpr OtherCipher kOthers[] = {{"DES-EDE3-CBC", 0, 24, 8, false},
                                   {"SM4-CBC", 0, 16, 16, false},
                                   {"CAMELLIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-GCM", 0, 16, 12, true}};
#endif
constexpr size_t kOtherSizes[] = {1024, 16384};

std::string other_name(const OtherCipher& oc, const char* who, size_t n) {
  return std::string(oc.evp_name) + "/" + who + "/" + std::to_string(n);
}

// Our front end's output (then the tag for GCM); empty when a call fails.
Bytes other_evp_result(const OtherCipher& oc, EVP_CIPHER_CTX* ctx, const unsigned char* in,
                       unsigned char* out, size_t n) {
  // The context must already hold the cipher, the key and the setting for no padding. Only the IV
  // is renewed, so that repeated calls return the same bytes.
  int outl = 0, finl = 0;
  unsigned char tag[16];
  if (!EVP_CipherInit_ex2(ctx, nullptr, nullptr, kIv, -1, nullptr) ||
      !EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(n)) ||
      !EVP_CipherFinal_ex(ctx, out + outl, &finl) ||
      (oc.gcm && !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag)))
    return {};
  Bytes r(out, out + n);
  if (oc.gcm) r.insert(r.end(), tag, tag + 16);
  return r;
}

#if TSRL_BENCH_GCRYPT
Bytes gcrypt_cbc_result(const OtherCipher& oc, size_t n) {
  gcry_cipher_hd_t h;
  const Bytes in = input(n);
  Bytes out(n);
  // An empty result cannot equal the n bytes our front end returns, so a cipher that fails to open
  // shows up as a mismatch.
  if (gcry_cipher_open(&h, oc.gcry_algo, GCRY_CIPHER_MODE_CBC, 0) != 0) return {};
  gcry_cipher_setkey(h, kKey, oc.keylen);
  gcry_cipher_setiv(h, kIv, oc.ivlen);
  gcry_cipher_encrypt(h, out.data(), n, in.data(), n);
  gcry_cipher_close(h);
  return out;
}
#endif

void run_other_evp(benchmark::State& state, const OtherCipher& oc, size_t n) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, oc.evp_name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const Bytes in = input(n);
  Bytes out(n + 16);
  // The steps are joined by &&, so a cipher that could not be fetched is never used and set ends
  // up false.
  const bool set = c != nullptr && EVP_CipherInit_ex2(ctx, c, kKey, kIv, 1, nullptr) &&
                   EVP_CIPHER_CTX_set_padding(ctx, 0);
  // Serves two purposes: an empty vector means that a call failed, and a filled one is compared
  // with libgcrypt before any timing.
  const Bytes first = set ? other_evp_result(oc, ctx, in.data(), out.data(), n) : Bytes{};
  bool ok = !first.empty();
#if TSRL_BENCH_GCRYPT
  if (ok && oc.gcry_algo != 0 && first != gcrypt_cbc_result(oc, n)) {
    state.SkipWithError("result differs from libgcrypt");
    ok = false;
  }
#endif
  if (!ok) {
    // A non-empty first means that the mismatch has been reported above, and its message should
    // not be replaced by this one.
    if (first.empty()) state.SkipWithError("a front-end call failed");
  } else {
    for (auto _ : state) {
      if (other_evp_result(oc, ctx, in.data(), out.data(), n).empty()) {
        state.SkipWithError("a front-end call failed");
        break;
      }
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

#if TSRL_BENCH_GCRYPT
void run_other_gcrypt(benchmark::State& state, const OtherCipher& oc, size_t n) {
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, oc.gcry_algo, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
      gcry_cipher_setkey(h, kKey, oc.keylen) != 0) {
    state.SkipWithError("libgcrypt set-up failed");
    return;
  }
  const Bytes in = input(n);
  Bytes out(n);
  // Checked against our front end once.
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, oc.evp_name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes ours(n + 16);
  const bool same =
      c && EVP_CipherInit_ex2(ctx, c, kKey, kIv, 1, nullptr) &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) &&
      other_evp_result(oc, ctx, in.data(), ours.data(), n) == gcrypt_cbc_result(oc, n);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  if (!same) {
    state.SkipWithError("result differs from our front end");
  } else {
    for (auto _ : state) {
      // Restarts the CBC chain in each pass, as our front end does by renewing its IV, so both
      // sides do the same work per message.
      gcry_cipher_setiv(h, kIv, oc.ivlen);
      gcry_cipher_encrypt(h, out.data(), n, in.data(), n);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  }
  gcry_cipher_close(h);
}
#endif

// ---- results ----

struct Result {
  // A zero stands for no measurement. rate() returns the same value for a missing key, and
  // print_tables() relies on it to avoid dividing by zero.
  double rate = 0;  // bytes per second
  double ns = 0;    // real time per iteration
};
using Results = std::map<std::string, Result>;

// Keeps the median of every benchmark's repetitions.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // The map belongs to the caller and must outlive the reporter.
  explicit MedianReporter(Results* out) : out_(out) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Each benchmark also yields a mean and a deviation, which are passed over. A run that
      // failed leaves no entry, so its figure is printed as 0.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred)
        continue;
      // function_name is the name as registered, without the suffixes for minimum time and
      // repetitions that the full run name carries, so it matches the keys built by name_of(),
      // evp_bench_name() and other_name().
      Result& res = (*out_)[r.run_name.function_name];
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) res.rate = it->second.value;
      res.ns = r.GetAdjustedRealTime();
    }
  }

 private:
  Results* out_;
};

// Registers a benchmark so that MedianReporter gets a median to keep: with three repetitions that
// is the middle one. Without aggregates nothing would reach the tables.
template <typename Fn>
void add(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)
      ->MinTime(kMinTime)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true);
}

// The vector-permutation code rests on the byte shuffle of SSSE3, so on a processor without it
// that family is not registered.
bool have_vector() { return __builtin_cpu_supports("ssse3"); }

void register_parent() {
  for (Op op : kOps)
    for (int bits : {128, 256})
      for (const Family& fam : kFamilies) {
        if (fam.vector && !have_vector()) continue;
        for (size_t n : kSizes) {
          // The lambdas run long after these loops have ended, so they capture the job and the
          // family by value.
          const Job j{op, bits, n};
          add(name_of(j, fam.name), [=](benchmark::State& s) { run_ours(s, j, fam.vector); });
        }
      }
  for (Op op : kOps)
    for (size_t n : kPeerSizes) {
      // The tables compare the peers at 128 bits, so they are not measured at 256. The cast to
      // void below keeps builds without nettle and Botan free of a warning about an unused
      // variable.
      const Job j{op, 128, n};
      (void)j;
#if TSRL_BENCH_NETTLE
      add(name_of(j, "nettle-hw"), [=](benchmark::State& s) { run_nettle(s, j); });
#endif
#if TSRL_BENCH_BOTAN
      add(name_of(j, "botan-hw"), [=](benchmark::State& s) { run_botan(s, j, ""); });
      add(name_of(j, "botan-ssse3"),
          [=](benchmark::State& s) { run_botan(s, j, "aesni,clmul,avx2"); });
      add(name_of(j, "botan-off"),
          [=](benchmark::State& s) { run_botan(s, j, "aesni,clmul,avx2,ssse3"); });
#endif
    }
#if TSRL_BENCH_SODIUM
  // sodium_init() returns 1 when it was already called and -1 when it failed, so both 0 and 1 let
  // the benchmark in.
  if (sodium_init() >= 0 && crypto_aead_aes256gcm_is_available())
    for (size_t n : kPeerSizes) {
      const Job j{Op::kGcm, 256, n};
      add(name_of(j, "libsodium-hw"), [=](benchmark::State& s) { run_sodium(s, j); });
    }
#endif
  for (Mode m : kModes)
    for (const Family& fam : kFamilies) {
      if (fam.vector && !have_vector()) continue;
      for (size_t n : kEvpSizes) {
        add(evp_bench_name(m, "raw", fam.name, n),
            [=](benchmark::State& s) { run_raw(s, m, fam.vector, n); });
        add(evp_bench_name(m, "evp", fam.name, n),
            [=](benchmark::State& s) { run_evp(s, m, fam.vector, n); });
      }
    }
  for (const OtherCipher& oc : kOthers)
    for (size_t n : kOtherSizes)
      add(other_name(oc, "ours", n), [=](benchmark::State& s) { run_other_evp(s, oc, n); });
}

// The start-up configurations, each run by a child process.
struct ChildConfig {
  const char* name;
  const char* env;  // a further variable the child starts with, or null
};
// The last row is empty so that the array has an element even when neither library is built in;
// main() skips it by its null name.
constexpr ChildConfig kChildren[] = {
#if TSRL_BENCH_NETTLE
    {"nettle-off", "NETTLE_FAT_OVERRIDE=none"},
#endif
#if TSRL_BENCH_GCRYPT
    {"gcrypt-hw", nullptr},
    {"gcrypt-ssse3", nullptr},
    {"gcrypt-off", nullptr},
#endif
    {nullptr, nullptr},
};

void register_child(const std::string& config) {
#if TSRL_BENCH_GCRYPT
  // rfind with position 0 looks at the start only, so this tests for a prefix.
  if (config.rfind("gcrypt-", 0) == 0) {
    // Three levels come out of this: gcrypt-hw disables nothing, gcrypt-ssse3 everything in the
    // list, and gcrypt-off SSSE3 as well.
    if (config != "gcrypt-hw")
      for (const char* hwf :
           {"intel-aesni", "intel-pclmul", "intel-avx", "intel-avx2", "intel-vaes-vpclmul",
            "intel-avx512", "intel-gfni", "intel-shaext", "intel-sse4.1", "intel-bmi2"})
        gcry_control(GCRYCTL_DISABLE_HWF, hwf, nullptr);
    if (config == "gcrypt-off") gcry_control(GCRYCTL_DISABLE_HWF, "intel-ssse3", nullptr);
    // This call initialises libgcrypt and fixes its choice of code, so the features have to be
    // disabled before it. The two calls after it complete the set-up and must come before any
    // cipher is opened.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    for (Op op : kOps)
      for (size_t n : kPeerSizes) {
        const Job j{op, 128, n};
        add(name_of(j, config), [=](benchmark::State& s) { run_gcrypt(s, j); });
      }
    // The other ciphers beside libgcrypt's portable code.
    if (config == "gcrypt-off")
      for (const OtherCipher& oc : kOthers)
        for (size_t n : kOtherSizes)
          if (oc.gcry_algo != 0)
            add(other_name(oc, "libgcrypt", n),
                [=](benchmark::State& s) { run_other_gcrypt(s, oc, n); });
  }
#endif
#if TSRL_BENCH_NETTLE
  // Nothing has to be switched here: run_child() put the override into the environment before this
  // process started, which is when nettle reads it.
  if (config == "nettle-off")
    for (Op op : kOps)
      for (size_t n : kPeerSizes) {
        const Job j{op, 128, n};
        add(name_of(j, config), [=](benchmark::State& s) { run_nettle(s, j); });
      }
#endif
  (void)config;
}

// Runs this program again for one configuration and adds its medians to the results.
void run_child(const ChildConfig& cfg, char** argv, Results* results) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // Entries left from the parent's own environment are dropped, so that the child finds one
    // value for each name, the one added below.
    if (v.rfind(kConfigEnv, 0) == 0 || v.rfind(kResultFdEnv, 0) == 0) continue;
    env_strings.push_back(v);
  }
  env_strings.push_back(std::string(kConfigEnv) + "=" + cfg.name);
  // The child inherits the write end under the same number, because pipe() does not mark its
  // descriptors to be closed on exec.
  env_strings.push_back(std::string(kResultFdEnv) + "=" + std::to_string(fds[1]));
  if (cfg.env) env_strings.push_back(cfg.env);
  std::vector<char*> envp;
  // The pointers lead into the strings of env_strings, so they are taken after the last push_back;
  // a later one could move the strings and leave the pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child has no use for the read end and closes it at start-up.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own copy of the write end. While that stays open the read loop
  // below never sees the end of the file and would wait for ever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::fprintf(stderr, "cipher_bench: could not start the %s run\n", cfg.name);
    return;
  }
  FILE* in = fdopen(fds[0], "r");
  char name[256];
  double rate, ns;
  // Reading comes before waiting, as a child with more output than the pipe holds would block
  // until someone reads it. The width 255 leaves room for the final zero in name.
  while (in && std::fscanf(in, "%255s %lf %lf", name, &rate, &ns) == 3)
    (*results)[name] = {rate, ns};
  if (in) std::fclose(in);
  int status;
  // Collects the finished child so that it does not remain as a zombie, and makes sure it is gone
  // before the next configuration is measured.
  waitpid(pid, &status, 0);
}

// A name that was not measured gives 0, which covers peers that are not built in, runs that failed
// and children that did not start.
double rate(const Results& r, const std::string& name) {
  auto it = r.find(name);
  return it == r.end() ? 0 : it->second.rate;
}
double ns(const Results& r, const std::string& name) {
  auto it = r.find(name);
  return it == r.end() ? 0 : it->second.ns;
}

void print_tables(const Results& r) {
  // These have to match, letter for letter, the names given to name_of() at registration,
  // including those in kChildren. A difference would show as a column of zeros.
  const char* whos[] = {"table",        "vpaes",      "nettle-hw", "nettle-off",  "gcrypt-hw",
                        "gcrypt-ssse3", "gcrypt-off", "botan-hw",  "botan-ssse3", "botan-off"};
  std::printf(
      "\nAES-128, MB/s (medians of %d; -hw: the peer's hardware paths, -ssse3: only its\n"
      "SSSE3 paths, -off: none):\n",
      kRepetitions);
  std::printf("%-12s %6s", "op", "bytes");
  for (const char* w : whos) std::printf(" %12s", w);
  std::printf("\n");
  for (Op op : kOps)
    for (size_t n : kPeerSizes) {
      std::printf("%-12s %6zu", op_name(op), n);
      for (const char* w : whos) std::printf(" %12.1f", rate(r, name_of({op, 128, n}, w)) / 1e6);
      std::printf("\n");
    }
  std::printf(
      "\nAES-128 ratios: vpaes / best SSSE3-class peer (gcrypt-ssse3, botan-ssse3), and\n"
      "table / best peer with its hardware paths off (nettle-off, gcrypt-off, botan-off):\n");
  std::printf("%-12s %6s %10s %10s\n", "op", "bytes", "vpaes", "table");
  for (Op op : kOps)
    for (size_t n : kPeerSizes) {
      const Job j{op, 128, n};
      // A peer that is missing counts as 0 and so loses to the other; if both are missing the
      // ratio is printed as 0.
      const double ssse3 =
          std::max(rate(r, name_of(j, "gcrypt-ssse3")), rate(r, name_of(j, "botan-ssse3")));
      const double off =
          std::max({rate(r, name_of(j, "nettle-off")), rate(r, name_of(j, "gcrypt-off")),
                    rate(r, name_of(j, "botan-off"))});
      std::printf("%-12s %6zu %10.3f %10.3f\n", op_name(op), n,
                  ssse3 > 0 ? rate(r, name_of(j, "vpaes")) / ssse3 : 0.0,
                  off > 0 ? rate(r, name_of(j, "table")) / off : 0.0);
    }
  const double sodium = rate(r, name_of({Op::kGcm, 256, 16384}, "libsodium-hw"));
  if (sodium > 0)
    std::printf(
        "\nAES-256-GCM at 16384 bytes, MB/s: libsodium-hw (AES-NI only) %.1f, vpaes %.1f, "
        "table %.1f\n",
        sodium / 1e6, rate(r, name_of({Op::kGcm, 256, 16384}, "vpaes")) / 1e6,
        rate(r, name_of({Op::kGcm, 256, 16384}, "table")) / 1e6);
  std::printf(
      "\nAES-128 through the front end relative to the raw mode routine (evp / raw),\n"
      "and the extra cost of a 16-byte call (ns):\n");
  std::printf("%-8s %-7s %9s %9s %9s %10s\n", "mode", "family", "16", "1024", "16384", "ns@16");
  for (Mode m : kModes)
    for (const Family& fam : kFamilies) {
      // Leaves out a family that was not measured, such as vpaes on a processor without SSSE3.
      if (rate(r, evp_bench_name(m, "raw", fam.name, 16)) == 0) continue;
      std::printf("%-8s %-7s", mode_name(m), fam.name);
      for (size_t n : kEvpSizes) {
        const double raw = rate(r, evp_bench_name(m, "raw", fam.name, n));
        const double evp = rate(r, evp_bench_name(m, "evp", fam.name, n));
        // A value below 1 is the front end's loss: 900 MB/s against 1000 for the raw routine
        // prints 0.900.
        std::printf(" %9.3f", raw > 0 ? evp / raw : 0.0);
      }
      // Both times are for one 16-byte message, so their difference is the fixed cost per call of
      // the front end.
      std::printf(" %10.1f\n", ns(r, evp_bench_name(m, "evp", fam.name, 16)) -
                                   ns(r, evp_bench_name(m, "raw", fam.name, 16)));
    }
  std::printf(
      "\nOther ciphers, CBC encryption through the front end relative to libgcrypt's\n"
      "portable code (ours / libgcrypt; no figure where libgcrypt lacks the cipher):\n");
  for (const OtherCipher& oc : kOthers)
    for (size_t n : kOtherSizes) {
      // Only the gcrypt-off child measures these, so the lines are missing when it did not run or
      // the cipher has no peer.
      const double peer = rate(r, other_name(oc, "libgcrypt", n));
      if (peer > 0)
        std::printf("%-17s %6zu %8.3f\n", oc.evp_name, n,
                    rate(r, other_name(oc, "ours", n)) / peer);
    }
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  // The variable is set by run_child() alone, and its presence makes this process a child: it
  // measures one configuration, reports through the pipe and starts no children of its own.
  const char* config = std::getenv(kConfigEnv);
  Results results;
  // Copied before Initialize, which removes the flags it recognises from argv. The null at the end
  // is what posix_spawn needs to find the end of the list.
  std::vector<char*> args(argv, argv + argc);  // the children get the same arguments
  args.push_back(nullptr);
  if (config)
    register_child(config);
  else
    register_parent();
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter(&results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (config) {
    const char* fd = std::getenv(kResultFdEnv);
    if (FILE* out = fd ? fdopen(std::atoi(fd), "w") : nullptr) {
      // One line per result, name first and then the two numbers, in the form that the fscanf loop
      // in run_child() reads.
      for (const auto& [name, res] : results)
        std::fprintf(out, "%s %.6g %.6g\n", name.c_str(), res.rate, res.ns);
      std::fclose(out);
    }
  } else {
    // The children run one after the other once the parent's own benchmarks are done, so no two
    // configurations compete for the processor. They must finish before the tables are printed, as
    // their medians are added to the same map.
    for (const ChildConfig& c : kChildren)
      if (c.name) run_child(c, args.data(), &results);
    print_tables(results);
  }
  benchmark::Shutdown();
  return 0;
}

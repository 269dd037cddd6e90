// The static digest records: the identity of each built-in digest (NIDs, sizes, flags) and its
// legacy operations, which pass the context's state block straight to the primitive. The front
// end replaces a record by the provider digest of its name; the operations run for copies that
// an application makes and gives a state size.
#include <cstring>

#include "internal/blake2.h"
#include "internal/evp.h"
#include "internal/md2.h"
#include "internal/md4.h"
#include "internal/md5.h"
#include "internal/sha.h"
#include "internal/sha3.h"
#include "internal/sm3.h"
#include "internal/whrlpool.h"
#include "tessrel/mdc2.h"
#include "tessrel/ripemd.h"

namespace {

// Builds constant EVP_MD values at compile time and hands out their addresses through the EVP_
// getters at the end. Adapters with the signatures that EVP_MD stores get the typed state by
// md_state, call the primitive and pass its result back. The Plain template makes them where the
// primitive has matching init, update and final routines; BLAKE2, SHA-3, SHAKE and the null digest
// have functions of their own. The records hold no running state, which lives in the EVP_MD_CTX,
// so many contexts can share one record. Init has to run before update and final, because it sets
// the primitive's starting values.
template <typename Ctx>
Ctx* md_state(EVP_MD_CTX* ctx) {
  return static_cast<Ctx*>(EVP_MD_CTX_md_data(ctx));
}

// Operations over a primitive's init, update and final routines.
template <typename Ctx, auto Init, auto Update, auto Final>
struct Plain {
  // Ctx has to be the type that Init, Update and Final all take, since md_state casts the untyped
  // state block without a check.
  static int init(EVP_MD_CTX* ctx) { return Init(md_state<Ctx>(ctx)); }
  // A const unsigned char pointer suits a primitive declared with that type or with const void*,
  // so one template serves both kinds.
  static int update(EVP_MD_CTX* ctx, const void* data, size_t n) {
    return Update(md_state<Ctx>(ctx), static_cast<const unsigned char*>(data), n);
  }
  // The argument order turns round here: the EVP slot gets the context first, the primitive the
  // output buffer.
  static int final(EVP_MD_CTX* ctx, unsigned char* md) { return Final(md, md_state<Ctx>(ctx)); }
};

using Md2 = Plain<MD2_CTX, MD2_Init, MD2_Update, MD2_Final>;
using Md4 = Plain<MD4_CTX, MD4_Init, MD4_Update, MD4_Final>;
using Md5 = Plain<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>;
using Md5Sha1 = Plain<MD5_SHA1_CTX, tsrl_md5_sha1_init, tsrl_md5_sha1_update, tsrl_md5_sha1_final>;
using Mdc2 = Plain<MDC2_CTX, MDC2_Init, MDC2_Update, MDC2_Final>;
using Ripemd160 = Plain<RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>;
using Sha1 = Plain<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>;
using Sha224 = Plain<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>;
using Sha256 = Plain<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>;
using Sha384 = Plain<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>;
using Sha512 = Plain<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>;
using Sha512_224 = Plain<SHA512_CTX, SHA512_224_Init, SHA512_Update, SHA512_Final>;
using Sha512_256 = Plain<SHA512_CTX, SHA512_256_Init, SHA512_Update, SHA512_Final>;
using Whirlpool = Plain<WHIRLPOOL_CTX, WHIRLPOOL_Init, WHIRLPOOL_Update, WHIRLPOOL_Final>;
using Sm3 = Plain<SM3_CTX, tsrl_sm3_init, tsrl_sm3_update, tsrl_sm3_final>;

// Returns -2 for a command it does not know and 0 for a missing context or state block. The
// command is tested first, so an unknown one gives -2 even with a null context.
int md5_sha1_ctrl(EVP_MD_CTX* ctx, int cmd, int mslen, void* ms) {
  if (cmd != EVP_CTRL_SSL3_MASTER_SECRET) return -2;
  MD5_SHA1_CTX* s = ctx != nullptr ? md_state<MD5_SHA1_CTX>(ctx) : nullptr;
  if (s == nullptr) return 0;
  return tsrl_md5_sha1_ctrl(s, cmd, mslen, ms);
}

int sha1_ctrl(EVP_MD_CTX* ctx, int cmd, int mslen, void* ms) {
  if (cmd != EVP_CTRL_SSL3_MASTER_SECRET) return -2;
  // Unlike md5_sha1_ctrl, a missing context is not answered here: a null state goes on to
  // tsrl_sha1_ctrl, and its result is returned.
  return tsrl_sha1_ctrl(ctx != nullptr ? md_state<SHA_CTX>(ctx) : nullptr, cmd, mslen, ms);
}

// BLAKE2 with the default parameter block: no key, salt or personalisation.
int blake2b512_init(EVP_MD_CTX* ctx) {
  BLAKE2B_PARAM p;
  // p starts uninitialised, so this has to fill it before tsrl_blake2b_init reads it.
  tsrl_blake2b_param_init(&p);
  return tsrl_blake2b_init(md_state<BLAKE2B_CTX>(ctx), &p);
}
int blake2b512_update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  return tsrl_blake2b_update(md_state<BLAKE2B_CTX>(ctx), data, n);
}
int blake2b512_final(EVP_MD_CTX* ctx, unsigned char* md) {
  return tsrl_blake2b_final(md, md_state<BLAKE2B_CTX>(ctx));
}
// BLAKE2s has parameter and state types of its own; those of BLAKE2b must not be mixed in, as
// their layout differs.
int blake2s256_init(EVP_MD_CTX* ctx) {
  BLAKE2S_PARAM p;
  tsrl_blake2s_param_init(&p);
  return tsrl_blake2s_init(md_state<BLAKE2S_CTX>(ctx), &p);
}
int blake2s256_update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  return tsrl_blake2s_update(md_state<BLAKE2S_CTX>(ctx), data, n);
}
int blake2s256_final(EVP_MD_CTX* ctx, unsigned char* md) {
  return tsrl_blake2s_final(md, md_state<BLAKE2S_CTX>(ctx));
}

// SHA-3 (pad 0x06) and SHAKE (pad 0x1F): the strength in bits is the record's output size
// times 8; final writes the output length the state holds, which SHAKE's control may change.
int sha3_init(EVP_MD_CTX* ctx) {
  // For SHA3-256 the record's size 32 gives 32 * 8 = 256. The size comes from the digest attached
  // to the context, so one function serves the four SHA-3 records, and the digest must be attached
  // before init runs.
  return tsrl_sha3_init(md_state<KECCAK1600_CTX>(ctx), 0x06,
                        static_cast<size_t>(EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx))) * 8);
}
int shake_init(EVP_MD_CTX* ctx) {
  // The record sizes 16 and 32 are what tells SHAKE128 (16 * 8 = 128) from SHAKE256 (256) here, so
  // they cannot be changed as if they were a mere default length.
  return tsrl_sha3_init(md_state<KECCAK1600_CTX>(ctx), 0x1f,
                        static_cast<size_t>(EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx))) * 8);
}
int sha3_update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  return tsrl_sha3_update(md_state<KECCAK1600_CTX>(ctx), data, n);
}
int sha3_final(EVP_MD_CTX* ctx, unsigned char* md) {
  KECCAK1600_CTX* s = md_state<KECCAK1600_CTX>(ctx);
  // After shake_ctrl has set 100, this writes 100 bytes whatever the record's size says, so md has
  // to be that large.
  return tsrl_sha3_final(s, md, s->out_len);
}
// Answers 0, not -2, for a command it does not know. p1 is a length in bytes: zero is accepted,
// and a negative one is refused before the cast, which would turn -1 into 4294967295.
int shake_ctrl(EVP_MD_CTX* ctx, int cmd, int p1, void*) {
  if (ctx == nullptr || cmd != EVP_MD_CTRL_XOF_LEN) return 0;
  KECCAK1600_CTX* s = md_state<KECCAK1600_CTX>(ctx);
  if (s == nullptr || p1 < 0) return 0;
  s->out_len = static_cast<uint32_t>(p1);
  return 1;
}

int null_init(EVP_MD_CTX*) { return 1; }
int null_update(EVP_MD_CTX*, const void*, size_t) { return 1; }
// Success without touching md fits the record's output size of 0.
int null_final(EVP_MD_CTX*, unsigned char*) { return 1; }

using MdInit = int (*)(EVP_MD_CTX*);
using MdUpdate = int (*)(EVP_MD_CTX*, const void*, size_t);
using MdFinal = int (*)(EVP_MD_CTX*, unsigned char*);
using MdCtrl = int (*)(EVP_MD_CTX*, int, int, void*);

// Starts from a zeroed EVP_MD, so a field not assigned here stays zero or null. As a constexpr
// function it lets the records be compile-time constants, with no initialisation order to respect
// at start-up.
constexpr EVP_MD record(int nid, int sign_nid, int size, unsigned long flags, MdInit init,
                        MdUpdate update, MdFinal final, int block, MdCtrl ctrl = nullptr,
                        int state_size = 0) {
  EVP_MD md{};
  md.type = nid;
  md.pkey_type = sign_nid;
  md.md_size = size;
  md.flags = flags;
  md.origin = EVP_ORIG_GLOBAL;
  md.init = init;
  md.update = update;
  md.final = final;
  md.block_size = block;
  // Stays 0 for each record but kNull, the one that passes a state size.
  md.ctx_size = state_size;
  md.md_ctrl = ctrl;
  return md;
}

template <typename Ops>
constexpr EVP_MD plain(int nid, int sign_nid, int size, unsigned long flags, int block,
                       MdCtrl ctrl = nullptr) {
  return record(nid, sign_nid, size, flags, Ops::init, Ops::update, Ops::final, block, ctrl);
}

constexpr unsigned long kAlgidAbsent = EVP_MD_FLAG_ALGID_ABSENT;

// The numbers are, in order, the digest's NID, the NID of the signature algorithm paired with it,
// the output bytes, the flags and the block bytes.
constexpr EVP_MD kMd2 = plain<Md2>(3, 7, 16, 0, 16);
constexpr EVP_MD kMd4 = plain<Md4>(257, 396, 16, 0, 64);
constexpr EVP_MD kMd5 = plain<Md5>(4, 8, 16, 0, 64);
// The 36 output bytes are the 16 of MD5 and the 20 of SHA-1 together.
constexpr EVP_MD kMd5Sha1 = plain<Md5Sha1>(114, 114, 36, 0, 64, md5_sha1_ctrl);
constexpr EVP_MD kMdc2 = plain<Mdc2>(95, 96, 16, 0, 8);
constexpr EVP_MD kRipemd160 = plain<Ripemd160>(117, 119, 20, 0, 64);
constexpr EVP_MD kSha1 = plain<Sha1>(64, 65, 20, kAlgidAbsent, 64, sha1_ctrl);
constexpr EVP_MD kSha224 = plain<Sha224>(675, 671, 28, kAlgidAbsent, 64);
constexpr EVP_MD kSha256 = plain<Sha256>(672, 668, 32, kAlgidAbsent, 64);
constexpr EVP_MD kSha384 = plain<Sha384>(673, 669, 48, kAlgidAbsent, 128);
constexpr EVP_MD kSha512 = plain<Sha512>(674, 670, 64, kAlgidAbsent, 128);
// This record and the next run SHA-512's own update and final; only init differs, so the shorter
// output depends on what init leaves in the state.
constexpr EVP_MD kSha512_224 = plain<Sha512_224>(1094, 1145, 28, kAlgidAbsent, 128);
constexpr EVP_MD kSha512_256 = plain<Sha512_256>(1095, 1146, 32, kAlgidAbsent, 128);
// The block size of a SHA-3 record is the Keccak rate, 200 bytes of state less twice the output
// size: 200 - 2 * 28 = 144 here, then 136, 104 and 72.
constexpr EVP_MD kSha3_224 =
    record(1096, 1116, 28, kAlgidAbsent, sha3_init, sha3_update, sha3_final, 144);
constexpr EVP_MD kSha3_256 =
    record(1097, 1117, 32, kAlgidAbsent, sha3_init, sha3_update, sha3_final, 136);
constexpr EVP_MD kSha3_384 =
    record(1098, 1118, 48, kAlgidAbsent, sha3_init, sha3_update, sha3_final, 104);
constexpr EVP_MD kSha3_512 =
    record(1099, 1119, 64, kAlgidAbsent, sha3_init, sha3_update, sha3_final, 72);
// The rate follows the strength in the same way: 200 - 2 * 16 = 168, and 200 - 2 * 32 = 136 for
// SHAKE256. The 0 records no paired signature algorithm.
constexpr EVP_MD kShake128 =
    record(1100, 0, 16, EVP_MD_FLAG_XOF, shake_init, sha3_update, sha3_final, 168, shake_ctrl);
constexpr EVP_MD kShake256 =
    record(1101, 0, 32, EVP_MD_FLAG_XOF, shake_init, sha3_update, sha3_final, 136, shake_ctrl);
constexpr EVP_MD kBlake2b512 =
    record(1056, 0, 64, 0, blake2b512_init, blake2b512_update, blake2b512_final, 128);
constexpr EVP_MD kBlake2s256 =
    record(1057, 0, 32, 0, blake2s256_init, blake2s256_update, blake2s256_final, 64);
constexpr EVP_MD kWhirlpool = plain<Whirlpool>(804, 0, 64, 0, 64);
constexpr EVP_MD kSm3 = plain<Sm3>(1143, 1144, 32, 0, 64);
constexpr EVP_MD kNull = record(0, 0, 0, 0, null_init, null_update, null_final, 0, nullptr,
                                static_cast<int>(sizeof(void*)));

}  // namespace

extern "C" {
// The getters return addresses of static constants: the same pointer on each call, valid for the
// life of the program and not the caller's to free.
const EVP_MD* EVP_md2(void) { return &kMd2; }
const EVP_MD* EVP_md4(void) { return &kMd4; }
const EVP_MD* EVP_md5(void) { return &kMd5; }
const EVP_MD* EVP_md5_sha1(void) { return &kMd5Sha1; }
const EVP_MD* EVP_mdc2(void) { return &kMdc2; }
const EVP_MD* EVP_ripemd160(void) { return &kRipemd160; }
const EVP_MD* EVP_sha1(void) { return &kSha1; }
const EVP_MD* EVP_sha224(void) { return &kSha224; }
const EVP_MD* EVP_sha256(void) { return &kSha256; }
const EVP_MD* EVP_sha384(void) { return &kSha384; }
const EVP_MD* EVP_sha512(void) { return &kSha512; }
const EVP_MD* EVP_sha512_224(void) { return &kSha512_224; }
const EVP_MD* EVP_sha512_256(void) { return &kSha512_256; }
const EVP_MD* EVP_sha3_224(void) { return &kSha3_224; }
const EVP_MD* EVP_sha3_256(void) { return &kSha3_256; }
const EVP_MD* EVP_sha3_384(void) { return &kSha3_384; }
const EVP_MD* EVP_sha3_512(void) { return &kSha3_512; }
const EVP_MD* EVP_shake128(void) { return &kShake128; }
const EVP_MD* EVP_shake256(void) { return &kShake256; }
const EVP_MD* EVP_blake2b512(void) { return &kBlake2b512; }
const EVP_MD* EVP_blake2s256(void) { return &kBlake2s256; }
const EVP_MD* EVP_whirlpool(void) { return &kWhirlpool; }
const EVP_MD* EVP_sm3(void) { return &kSm3; }
const EVP_MD* EVP_null_digest(void) { return &kNull; }
}

// DHKEM over X25519 and X448 (RFC 9180 section 4.1), base and authenticated modes: the sender
// makes an ephemeral key (from "ikme" when given), the shared secret comes from the X25519 or
// X448 outputs and the raw public keys.
#include <cstring>
#include <memory>

#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/prov_kem.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "providers/implementations/kem/dhkem_engine.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

constexpr size_t kMaxKeylen = X448_KEYLEN;

// The raw public key; null when the key has none.
const unsigned char* ecx_pubkey(const ECX_KEY* key) {
  if (key == nullptr || !key->haspubkey)
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
  return key->pubkey;
}

struct Ecx {
  using Key = ECX_KEY;
  using KeyRef = tsrl::CountedRef<ECX_KEY, tsrl_ecx_key_up_ref, tsrl_ecx_key_free>;
  using KeyPtr = std::unique_ptr<ECX_KEY, decltype(&tsrl_ecx_key_free)>;
  using Ctx = tsrl::dhkem::KemCtx<Ecx>;
  static constexpr size_t kMaxPub = kMaxKeylen;
  static constexpr size_t kMaxDh = 2 * kMaxKeylen;
  // The sender's public key is taken after the second X25519 or X448 output.
  static constexpr bool kAuthPubFirst = false;

  // A decapsulation needs the private key; the sender's key must be of the recipient's type and
  // length, and private to encapsulate. A type without a DHKEM suite gives -2.
  static int set_keys(Ctx& ctx, unsigned int operation, ECX_KEY* key, ECX_KEY* auth) {
    if (operation == EVP_PKEY_OP_DECAPSULATE && key->privkey == nullptr) return 0;
    const char* type = key->type == ECX_KEY_TYPE_X25519 ? "X25519"
                       : key->type == ECX_KEY_TYPE_X448 ? "X448"
                                                        : nullptr;
    const int bound = ctx.bind_recipient(type, key);
    if (bound != 1) return bound;
    if (auth != nullptr) {
      if (auth->type != key->type || auth->keylen != key->keylen ||
          (operation == EVP_PKEY_OP_ENCAPSULATE && auth->privkey == nullptr))
        return 0;
      if (!ctx.sender_authkey.take(auth)) return 0;
    }
    ctx.op = operation;
    return 1;
  }

  static bool dh(const Ctx&, ECX_KEY* priv, ECX_KEY* peer, unsigned char* out, size_t maxout,
                 size_t* outlen) {
    return tsrl_ecx_compute_key(peer, priv, priv->keylen, out, outlen, maxout) != 0;
  }

  static bool auth_pub(const Ctx& ctx, unsigned char* out) {
    const unsigned char* pub = ecx_pubkey(ctx.sender_authkey.get());
    if (pub == nullptr) return false;
    std::memcpy(out, pub, ctx.info->Npk);
    return true;
  }

  // The ephemeral key of the recipient's type, from "ikme" or from Nsk private random bytes.
  static KeyPtr ephemeral(Ctx& ctx) {
    KeyPtr key(tsrl_ecx_key_new(ctx.libctx, ctx.recipient_key.get()->type, 0, ctx.propq),
               tsrl_ecx_key_free);
    if (key == nullptr) return key;
    unsigned char* privkey = tsrl_ecx_key_allocate_privkey(key.get());
    if (privkey == nullptr) return KeyPtr(nullptr, tsrl_ecx_key_free);
    unsigned char tmp[kMaxKeylen];
    auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(tmp, sizeof tmp); });
    const unsigned char* seed = tmp;
    size_t seedlen = ctx.info->Nsk;
    if (ctx.ikm.size() > 0) {
      seed = ctx.ikm.data();
      seedlen = ctx.ikm.size();
    } else if (seedlen > sizeof tmp || RAND_priv_bytes_ex(ctx.libctx, tmp, seedlen, 0) <= 0) {
      return KeyPtr(nullptr, tsrl_ecx_key_free);
    }
    if (!tsrl_ecx_dhkem_derive_private(key.get(), privkey, seed, seedlen) ||
        !tsrl_ecx_public_from_private(key.get()))
      return KeyPtr(nullptr, tsrl_ecx_key_free);
    key->haspubkey = 1;
    return key;
  }

  static bool encap_pubs(const Ctx& ctx, ECX_KEY* ephem, unsigned char* sender,
                         unsigned char* recipient) {
    const unsigned char* sender_pub = ecx_pubkey(ephem);
    const unsigned char* recipient_pub = ecx_pubkey(ctx.recipient_key.get());
    if (sender_pub == nullptr || recipient_pub == nullptr) return false;
    std::memcpy(sender, sender_pub, ctx.info->Npk);
    std::memcpy(recipient, recipient_pub, ctx.info->Npk);
    return true;
  }

  static KeyPtr sender_of(const Ctx& ctx, const unsigned char* enc, size_t enclen) {
    KeyPtr spub(tsrl_ecx_key_new(ctx.libctx, ctx.recipient_key.get()->type, 1, ctx.propq),
                tsrl_ecx_key_free);
    if (spub == nullptr) return spub;
    const TSRL_PARAM params[] = {
        TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(enc), enclen),
        TSRL_PARAM_construct_end()};
    if (!tsrl_ecx_key_fromdata(spub.get(), params, 0)) return KeyPtr(nullptr, tsrl_ecx_key_free);
    return spub;
  }

  static bool recipient_pub(const Ctx& ctx, unsigned char* out) {
    const unsigned char* pub = ecx_pubkey(ctx.recipient_key.get());
    if (pub == nullptr) return false;
    std::memcpy(out, pub, ctx.info->Npk);
    return true;
  }
};

using E = tsrl::dhkem::Dhkem<Ecx>;

}  // namespace

const TSRL_DISPATCH tsrl_ecx_asym_kem_functions[] = TSRL_DHKEM_TABLE(E);

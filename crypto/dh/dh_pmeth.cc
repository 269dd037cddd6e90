// The legacy public-key operation tables of Diffie-Hellman ("DH" and "X9.42 DH"): parameter
// generation (safe primes, FIPS 186-2 or FIPS 186-4, or a named domain), key generation, and
// derivation of the shared secret, raw or through the ANSI X9.42 KDF.
#include <cstdlib>
#include <cstring>

#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

// Controls of the operation context.
constexpr int kCtrlPeerKey = 2;
constexpr int kCtrlPrimeLen = 0x1001;
constexpr int kCtrlGenerator = 0x1002;
constexpr int kCtrlRfc5114 = 0x1003;
constexpr int kCtrlSubprimeLen = 0x1004;
constexpr int kCtrlParamgenType = 0x1005;
constexpr int kCtrlKdfType = 0x1006;
constexpr int kCtrlKdfMd = 0x1007;
constexpr int kCtrlGetKdfMd = 0x1008;
constexpr int kCtrlKdfOutlen = 0x1009;
constexpr int kCtrlGetKdfOutlen = 0x100a;
constexpr int kCtrlKdfUkm = 0x100b;
constexpr int kCtrlGetKdfUkm = 0x100c;
constexpr int kCtrlKdfOid = 0x100d;
constexpr int kCtrlGetKdfOid = 0x100e;
constexpr int kCtrlNid = 0x100f;
constexpr int kCtrlPad = 0x1010;

constexpr int kKdfNone = 1;
constexpr int kKdfX942 = 2;

// The range check in pkey_dh_ctrl uses the first and last of these as its bounds, so the values
// must stay consecutive.
constexpr int kParamgenSafePrime = 0;
constexpr int kParamgenFips186_2 = 1;
constexpr int kParamgenFips186_4 = 2;

// Settings of one operation context. The record owns kdf_oid and kdf_ukm and frees them, while the
// digest pointers are only borrowed. Member-wise copying is deleted because two records would then
// free the same buffers; pkey_dh_copy makes real duplicates.
struct DH_PKEY_CTX {
  int32_t prime_len = 2048;
  int32_t generator = 2;
  int32_t paramgen_type = kParamgenSafePrime;
  // -1 means not chosen, and paramgen_fips then picks a size that fits the prime.
  int32_t subprime_len = -1;
  int32_t pad = 0;
  const EVP_MD* md = nullptr;
  // 0 means no named domain; 1 to 3 select the RFC 5114 domains, and other values are object NIDs.
  int32_t param_nid = 0;
  int32_t gentmp[2] = {0, 0};
  unsigned char kdf_type = kKdfNone;
  ASN1_OBJECT* kdf_oid = nullptr;
  const EVP_MD* kdf_md = nullptr;
  unsigned char* kdf_ukm = nullptr;
  int32_t kdf_ukmlen = 0;
  int32_t kdf_outlen = 0;

  DH_PKEY_CTX() = default;
  DH_PKEY_CTX(const DH_PKEY_CTX&) = delete;
  DH_PKEY_CTX& operator=(const DH_PKEY_CTX&) = delete;
  ~DH_PKEY_CTX() {
    ASN1_OBJECT_free(kdf_oid);
    TSRL_clear_free(kdf_ukm, static_cast<size_t>(kdf_ukmlen));
  }
};

DH_PKEY_CTX* data_of(const EVP_PKEY_CTX* ctx) { return static_cast<DH_PKEY_CTX*>(ctx->data); }

// A null key object gives a null DH, which lets pkey_dh_derive test for a missing key or peer in
// one place.
DH* dh_of(const EVP_PKEY* pkey) {
  return pkey != nullptr ? static_cast<DH*>(EVP_PKEY_get0(pkey)) : nullptr;
}

int pkey_dh_init(EVP_PKEY_CTX* ctx) {
  auto* dctx = tsrl::new_record<DH_PKEY_CTX>();
  if (dctx == nullptr) return 0;
  ctx->data = dctx;
  // The context points into the record, so gentmp must live as long as ctx->data does.
  ctx->keygen_info = dctx->gentmp;
  ctx->keygen_info_count = 2;
  return 1;
}

void pkey_dh_cleanup(EVP_PKEY_CTX* ctx) {
  tsrl::free_record(data_of(ctx));
  ctx->data = nullptr;
}

// Starting from pkey_dh_init gives dst its own gentmp and null owned pointers. A copy that fails
// halfway therefore still leaves a record that pkey_dh_cleanup can free.
int pkey_dh_copy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  if (!pkey_dh_init(dst)) return 0;
  const DH_PKEY_CTX* s = data_of(src);
  DH_PKEY_CTX* d = data_of(dst);
  d->prime_len = s->prime_len;
  d->subprime_len = s->subprime_len;
  d->generator = s->generator;
  d->paramgen_type = s->paramgen_type;
  d->pad = s->pad;
  d->md = s->md;
  d->param_nid = s->param_nid;
  d->kdf_type = s->kdf_type;
  if (s->kdf_oid != nullptr && (d->kdf_oid = OBJ_dup(s->kdf_oid)) == nullptr) return 0;
  d->kdf_md = s->kdf_md;
  if (s->kdf_ukm != nullptr) {
    d->kdf_ukm = static_cast<unsigned char*>(
        CRYPTO_memdup(s->kdf_ukm, static_cast<size_t>(s->kdf_ukmlen), __FILE__, __LINE__));
    if (d->kdf_ukm == nullptr) return 0;
    // The length is set only once the buffer exists, since the destructor wipes kdf_ukm by this
    // length.
    d->kdf_ukmlen = s->kdf_ukmlen;
  }
  d->kdf_outlen = s->kdf_outlen;
  return 1;
}

// Returns -2 for an unknown control or a refused value. Setters return 1, while some queries
// return the value itself. Order matters: the parameter generation type has to be chosen before a
// subprime length, which the default type refuses.
int pkey_dh_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  DH_PKEY_CTX* dctx = data_of(ctx);
  switch (type) {
    case kCtrlPrimeLen:
      if (p1 < 256) return -2;
      dctx->prime_len = p1;
      return 1;
    case kCtrlSubprimeLen:
      if (dctx->paramgen_type == kParamgenSafePrime) return -2;
      dctx->subprime_len = p1;
      return 1;
    case kCtrlPad:
      dctx->pad = p1;
      return 1;
    case kCtrlGenerator:
      if (dctx->paramgen_type != kParamgenSafePrime) return -2;
      dctx->generator = p1;
      return 1;
    case kCtrlParamgenType:
      if (p1 < kParamgenSafePrime || p1 > kParamgenFips186_4) return -2;
      dctx->paramgen_type = p1;
      return 1;
    case kCtrlRfc5114:
      // Only one named domain can be chosen through the controls. After 2 is set, a later 3 or any
      // NID gets -2.
      if (p1 < 1 || p1 > 3 || dctx->param_nid != 0) return -2;
      dctx->param_nid = p1;
      return 1;
    case kCtrlNid:
      if (p1 <= 0 || dctx->param_nid != 0) return -2;
      dctx->param_nid = p1;
      return 1;
    case kCtrlPeerKey:
      return 1;
    case kCtrlKdfType:
      // -2 is a query, answered before the range test with the current type, 1 or 2.
      if (p1 == -2) return dctx->kdf_type;
      if (p1 != kKdfNone && p1 != kKdfX942) return -2;
      dctx->kdf_type = static_cast<unsigned char>(p1);
      return 1;
    case kCtrlKdfMd:
      dctx->kdf_md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kCtrlGetKdfMd:
      *static_cast<const EVP_MD**>(p2) = dctx->kdf_md;
      return 1;
    case kCtrlKdfOutlen:
      if (p1 <= 0) return -2;
      dctx->kdf_outlen = p1;
      return 1;
    case kCtrlGetKdfOutlen:
      *static_cast<int*>(p2) = dctx->kdf_outlen;
      return 1;
    case kCtrlKdfUkm:
      // The old bytes are wiped with their old length before the new pointer and length replace
      // them. The record takes over p2, and a null p2 clears the setting with length 0.
      TSRL_clear_free(dctx->kdf_ukm, static_cast<size_t>(dctx->kdf_ukmlen));
      dctx->kdf_ukm = static_cast<unsigned char*>(p2);
      dctx->kdf_ukmlen = p2 != nullptr ? p1 : 0;
      return 1;
    case kCtrlGetKdfUkm:
      *static_cast<unsigned char**>(p2) = dctx->kdf_ukm;
      // The return value is the length, so 0 means that no such data is set.
      return dctx->kdf_ukmlen;
    case kCtrlKdfOid:
      // The record takes over the new identifier, so the caller must not free it after this call.
      ASN1_OBJECT_free(dctx->kdf_oid);
      dctx->kdf_oid = static_cast<ASN1_OBJECT*>(p2);
      return 1;
    case kCtrlGetKdfOid:
      *static_cast<ASN1_OBJECT**>(p2) = dctx->kdf_oid;
      return 1;
    default:
      return -2;
  }
}

// Sizes, generator, type and padding go through the EVP_PKEY_CTX setters. The two named-domain
// options write param_nid directly, so a later one replaces an earlier choice, and dh_rfc5114 with
// 0 clears it.
int pkey_dh_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (std::strcmp(type, "dh_paramgen_prime_len") == 0)
    return EVP_PKEY_CTX_set_dh_paramgen_prime_len(ctx, std::atoi(value));
  if (std::strcmp(type, "dh_rfc5114") == 0) {
    const int id = std::atoi(value);
    if (id < 0 || id > 3) return -2;
    data_of(ctx)->param_nid = id;
    return 1;
  }
  if (std::strcmp(type, "dh_param") == 0) {
    const int nid = OBJ_sn2nid(value);
    if (nid == NID_undef) return TSRL_FAIL(-2, ERR_LIB_DH, DH_R_INVALID_PARAMETER_NAME);
    data_of(ctx)->param_nid = nid;
    return 1;
  }
  if (std::strcmp(type, "dh_paramgen_generator") == 0)
    return EVP_PKEY_CTX_set_dh_paramgen_generator(ctx, std::atoi(value));
  if (std::strcmp(type, "dh_paramgen_subprime_len") == 0)
    return EVP_PKEY_CTX_set_dh_paramgen_subprime_len(ctx, std::atoi(value));
  if (std::strcmp(type, "dh_paramgen_type") == 0)
    return EVP_PKEY_CTX_set_dh_paramgen_type(ctx, std::atoi(value));
  if (std::strcmp(type, "dh_pad") == 0) return EVP_PKEY_CTX_set_dh_pad(ctx, std::atoi(value));
  return -2;
}

// Assigns a built key to the key object; a refused assignment frees the key.
bool assign(EVP_PKEY* pkey, int type, DH* dh) {
  if (EVP_PKEY_assign(pkey, type, dh) > 0) return true;
  DH_free(dh);
  return false;
}

// A domain by the FIPS 186 generators (X9.42 form).
int paramgen_fips(const DH_PKEY_CTX* dctx, EVP_PKEY* pkey, BN_GENCB* pcb) {
  if (dctx->paramgen_type > kParamgenFips186_4) return 0;
  DH* dh = DH_new();
  if (dh == nullptr) return 0;
  FFC_PARAMS* params = tsrl_dh_get0_params(dh);
  if (dctx->md != nullptr) tsrl_ffc_set_digest(params, EVP_MD_get0_name(dctx->md), nullptr);
  int qbits = dctx->subprime_len;
  // The default follows the prime: 1024 bits gives a 160-bit q, 2048 bits gives 256.
  if (qbits == -1) qbits = dctx->prime_len < 2048 ? 160 : 256;
  int res = 0;
  const int ret = dctx->paramgen_type == kParamgenFips186_2
                      ? tsrl_ffc_params_FIPS186_2_generate(nullptr, params, FFC_PARAM_TYPE_DH,
                                                           dctx->prime_len, qbits, &res, pcb)
                      : tsrl_ffc_params_FIPS186_4_generate(nullptr, params, FFC_PARAM_TYPE_DH,
                                                           dctx->prime_len, qbits, &res, pcb);
  // The generator's own result is passed on, so a negative code stays distinct from 0.
  if (ret <= 0) {
    DH_free(dh);
    return ret;
  }
  // The generator wrote straight into the domain without DH_set0_pqg, so the change is counted
  // here.
  dh->dirty_cnt++;
  return assign(pkey, EVP_PKEY_DHX, dh) ? ret : 0;
}

int pkey_dh_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DH_PKEY_CTX* dctx = data_of(ctx);
  // A named domain wins over the generation settings: prime length, generator and type are then
  // not looked at.
  if (dctx->param_nid != 0) {
    DH* dh = DH_new_by_nid(dctx->param_nid);
    if (dh == nullptr) return 0;
    // The RFC 5114 domains (1 to 3) are X9.42 domains.
    return assign(pkey, dctx->param_nid < 4 ? EVP_PKEY_DHX : EVP_PKEY_DH, dh) ? 1 : 0;
  }
  BN_GENCB* pcb = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    pcb = BN_GENCB_new();
    if (pcb == nullptr) return 0;
    evp_pkey_set_cb_translate(pcb, ctx);
  }
  // Covers both the FIPS and the safe-prime path. pcb stays null when the context has no callback.
  auto free_cb = tsrl::scope_exit([&] { BN_GENCB_free(pcb); });
  if (dctx->paramgen_type != kParamgenSafePrime) return paramgen_fips(dctx, pkey, pcb);
  DH* dh = DH_new();
  if (dh == nullptr) return 0;
  if (!DH_generate_parameters_ex(dh, dctx->prime_len, dctx->generator, pcb)) {
    DH_free(dh);
    return 0;
  }
  return assign(pkey, EVP_PKEY_DH, dh) ? 1 : 0;
}

int pkey_dh_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DH_PKEY_CTX* dctx = data_of(ctx);
  // The domain must come from a template key or a named group; without either there is nothing to
  // generate in.
  if (ctx->pkey == nullptr && dctx->param_nid == 0)
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_NO_PARAMETERS_SET);
  DH* dh = dctx->param_nid != 0 ? DH_new_by_nid(dctx->param_nid) : DH_new();
  // From here pkey owns dh, so the failures below do not free it. The type comes from the method
  // table, which lets the DH and X9.42 tables share this function.
  if (dh == nullptr || !assign(pkey, ctx->pmeth->pkey_id, dh)) return 0;
  if (ctx->pkey != nullptr && !EVP_PKEY_copy_parameters(pkey, ctx->pkey)) return 0;
  return DH_generate_key(dh_of(pkey));
}

// With a null key only the needed length is reported. Otherwise the secret is written raw or
// through the KDF, and *keylen must describe the buffer on entry.
int pkey_dh_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  const DH_PKEY_CTX* dctx = data_of(ctx);
  DH* dh = dh_of(ctx->pkey);
  const DH* peer = dh_of(ctx->peerkey);
  if (dh == nullptr || peer == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_KEYS_NOT_SET);
  const BIGNUM* pub = peer->pub_key;
  if (dctx->kdf_type == kKdfNone) {
    if (key == nullptr) {
      *keylen = static_cast<size_t>(DH_size(dh));
      return 1;
    }
    // The secret is computed into the caller's buffer at its full size, padded or not.
    const int size = DH_size(dh);
    // The full size of p is required even without padding. A 2048-bit p needs 256 bytes, so a
    // buffer of 255 is refused.
    if (size <= 0 || *keylen < static_cast<size_t>(size))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
    // The peer's value is checked before the private key is used with it.
    if (!tsrl_dh_check_peer_pub_key(dh, pub)) return 0;
    const int ret = dctx->pad ? DH_compute_key_padded(key, pub, dh) : DH_compute_key(key, pub, dh);
    if (ret <= 0) return ret;
    *keylen = static_cast<size_t>(ret);
    return 1;
  }
  if (dctx->kdf_type != kKdfX942 || dctx->kdf_outlen <= 0 || dctx->kdf_oid == nullptr) return 0;
  const auto outlen = static_cast<size_t>(dctx->kdf_outlen);
  if (key == nullptr) {
    *keylen = outlen;
    return 1;
  }
  // The length must match exactly, not merely suffice: with an output length of 32 set, a 48-byte
  // buffer is refused.
  if (*keylen != outlen) return 0;
  const int size = DH_size(dh);
  if (size <= 0) return 0;
  const auto zlen = static_cast<size_t>(size);
  auto* z = static_cast<unsigned char*>(TSRL_malloc(zlen));
  if (z == nullptr) return 0;
  // z holds the raw secret, so it is wiped on success and on failure alike.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(z, zlen); });
  // The padded form is used whatever the pad setting says, because the KDF is given all zlen bytes
  // and leading zeros must be part of its input.
  if (!tsrl_dh_check_peer_pub_key(dh, pub) || DH_compute_key_padded(z, pub, dh) <= 0 ||
      !DH_KDF_X9_42(key, outlen, z, zlen, dctx->kdf_oid, dctx->kdf_ukm,
                    static_cast<size_t>(dctx->kdf_ukmlen), dctx->kdf_md))
    return 0;
  *keylen = outlen;
  return 1;
}

// Both tables hold the same functions and differ only in pkey_id, which pkey_dh_keygen reads back.
// Hooks not named here stay null.
constexpr EVP_PKEY_METHOD make_method(int id) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = id;
  m.init = pkey_dh_init;
  m.copy = pkey_dh_copy;
  m.cleanup = pkey_dh_cleanup;
  m.paramgen = pkey_dh_paramgen;
  m.keygen = pkey_dh_keygen;
  m.derive = pkey_dh_derive;
  m.ctrl = pkey_dh_ctrl;
  m.ctrl_str = pkey_dh_ctrl_str;
  return m;
}

constexpr EVP_PKEY_METHOD kDhMethod = make_method(EVP_PKEY_DH);
constexpr EVP_PKEY_METHOD kDhxMethod = make_method(EVP_PKEY_DHX);

}  // namespace

const EVP_PKEY_METHOD* tsrl_dh_pkey_method() { return &kDhMethod; }
const EVP_PKEY_METHOD* tsrl_dhx_pkey_method() { return &kDhxMethod; }

// The legacy public-key operation table of DSA: parameter generation by FIPS 186-4, key
// generation from a parameter key, and signing and verifying of digests, with the numeric and
// text controls that set them up.
#include <cstdlib>
#include <cstring>

#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/object_ids.h"
#include "internal/secret_buf.h"
#include "tessrel/objects.h"

namespace {

// Controls of the operation context.
constexpr int kCtrlMd = 1;
constexpr int kCtrlPeerKey = 2;
constexpr int kCtrlPkcs7Sign = 5;
constexpr int kCtrlDigestInit = 7;
constexpr int kCtrlCmsSign = 11;
constexpr int kCtrlGetMd = 13;
constexpr int kCtrlParamgenBits = 0x1001;
constexpr int kCtrlParamgenQBits = 0x1002;
constexpr int kCtrlParamgenMd = 0x1003;

// The signing digests a DSA key accepts, and the digests parameter generation can use.
constexpr int kSigningDigests[] = {NID_SHA1,     NID_DSA,      NID_DSA_SHA, NID_SHA224,
                                   NID_SHA256,   NID_SHA384,   NID_SHA512,  NID_SHA3_224,
                                   NID_SHA3_256, NID_SHA3_384, NID_SHA3_512};
// SHA-1, SHA-224 and SHA-256 give 160, 224 and 256 bits, the same as the non-zero sizes of q that
// the control below accepts.
constexpr int kParamgenDigests[] = {NID_SHA1, NID_SHA224, NID_SHA256};

// Per-context settings, with defaults of a 2048-bit p and a 224-bit q, a pair FIPS 186-4 allows.
// The digest pointers are borrowed: cleanup frees the record and leaves them alone.
struct DSA_PKEY_CTX {
  int nbits = 2048;
  int qbits = 224;
  const EVP_MD* pmd = nullptr;
  // Progress storage that the operation context reaches through keygen_info, so it has to live as
  // long as the record does.
  int gentmp[2] = {0, 0};
  const EVP_MD* md = nullptr;
};

DSA_PKEY_CTX* data_of(const EVP_PKEY_CTX* ctx) { return static_cast<DSA_PKEY_CTX*>(ctx->data); }

DSA* dsa_of(const EVP_PKEY* pkey) { return static_cast<DSA*>(EVP_PKEY_get0(pkey)); }

// The array is taken by reference so that N comes from the list itself; a digest added to a list
// needs no count changed.
template <size_t N>
bool listed(const int (&list)[N], int type) {
  for (int t : list)
    if (t == type) return true;
  return false;
}

int pkey_dsa_init(EVP_PKEY_CTX* ctx) {
  auto* dctx = tsrl::new_record<DSA_PKEY_CTX>();
  if (dctx == nullptr) return 0;
  ctx->data = dctx;
  ctx->keygen_info = dctx->gentmp;
  ctx->keygen_info_count = 2;
  return 1;
}

int pkey_dsa_copy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  // Starting from init gives the destination its own record, so its keygen_info points at its own
  // gentmp and not at the source's. The progress values are not carried over.
  if (!pkey_dsa_init(dst)) return 0;
  const DSA_PKEY_CTX* s = data_of(src);
  DSA_PKEY_CTX* d = data_of(dst);
  d->nbits = s->nbits;
  d->qbits = s->qbits;
  d->pmd = s->pmd;
  d->md = s->md;
  return 1;
}

void pkey_dsa_cleanup(EVP_PKEY_CTX* ctx) {
  tsrl::free_record(data_of(ctx));
  ctx->data = nullptr;
}

// With a signing digest set, the input must be a digest of its size.
bool digest_length_ok(const DSA_PKEY_CTX* dctx, size_t tbslen) {
  if (dctx->md == nullptr) return true;
  const int size = EVP_MD_get_size(dctx->md);
  // A size of zero or less is refused before the cast, which would turn -1 into a huge length.
  // With SHA-256 set, 32 bytes pass and 20 do not.
  return size > 0 && tbslen == static_cast<size_t>(size);
}

int pkey_dsa_sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                  size_t tbslen) {
  if (!digest_length_ok(data_of(ctx), tbslen)) return 0;
  // DSA_sign reports an unsigned int while the caller holds a size_t, so the length goes through a
  // local and reaches the caller on success only. A null sig makes DSA_sign report DSA_size
  // without signing.
  unsigned int len = 0;
  const int ret = DSA_sign(0, tbs, static_cast<int>(tbslen), sig, &len, dsa_of(ctx->pkey));
  if (ret <= 0) return ret;
  *siglen = len;
  return 1;
}

int pkey_dsa_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                    const unsigned char* tbs, size_t tbslen) {
  if (!digest_length_ok(data_of(ctx), tbslen)) return 0;
  // The result is passed on unchanged. With the built-in method it is 1 for a match, 0 for a
  // mismatch or an r or s out of range, and -1 for an error, so callers must test for a positive
  // value.
  return DSA_verify(0, tbs, static_cast<int>(tbslen), sig, static_cast<int>(siglen),
                    dsa_of(ctx->pkey));
}

// Returns 1 when a control is taken, -2 for an unknown or refused control or a size out of range,
// and 0 for a digest that is not listed. The setting cases check before they store, so a refused
// value leaves the earlier one in place.
int pkey_dsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  DSA_PKEY_CTX* dctx = data_of(ctx);
  switch (type) {
    case kCtrlParamgenBits:
      if (p1 < 256) return -2;
      dctx->nbits = p1;
      return 1;
    case kCtrlParamgenQBits:
      if (p1 != 0 && p1 != 160 && p1 != 224 && p1 != 256) return -2;
      dctx->qbits = p1;
      return 1;
    case kCtrlParamgenMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!listed(kParamgenDigests, EVP_MD_get_type(md)))
        return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_INVALID_DIGEST_TYPE);
      dctx->pmd = md;
      return 1;
    }
    case kCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!listed(kSigningDigests, EVP_MD_get_type(md)))
        return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_INVALID_DIGEST_TYPE);
      dctx->md = md;
      return 1;
    }
    case kCtrlGetMd:
      *static_cast<const EVP_MD**>(p2) = dctx->md;
      return 1;
    case kCtrlPkcs7Sign:
    case kCtrlDigestInit:
    case kCtrlCmsSign:
      return 1;
    case kCtrlPeerKey:
      // A signature key takes no peer; the reason has no text of its own.
      return TSRL_FAIL(-2, ERR_LIB_DSA, 150);
    default:
      return -2;
  }
}

int pkey_dsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (std::strcmp(type, "dsa_paramgen_bits") == 0)
    return EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, std::atoi(value));
  if (std::strcmp(type, "dsa_paramgen_q_bits") == 0)
    return EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, std::atoi(value));
  if (std::strcmp(type, "dsa_paramgen_md") == 0) {
    const EVP_MD* md = EVP_get_digestbyname(value);
    if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_INVALID_DIGEST_TYPE);
    return EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, md);
  }
  return -2;
}

// Assigns a built key to the key object; a refused assignment frees the key.
bool assign(EVP_PKEY* pkey, DSA* dsa) {
  if (EVP_PKEY_assign(pkey, EVP_PKEY_DSA, dsa) > 0) return true;
  DSA_free(dsa);
  return false;
}

int pkey_dsa_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const DSA_PKEY_CTX* dctx = data_of(ctx);
  BN_GENCB* pcb = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    // The translated callback is needed only when the context has one; otherwise pcb stays null
    // and generation gets no callback.
    pcb = BN_GENCB_new();
    if (pcb == nullptr) return 0;
    evp_pkey_set_cb_translate(pcb, ctx);
  }
  DSA* dsa = DSA_new();
  if (dsa == nullptr) {
    BN_GENCB_free(pcb);
    return 0;
  }
  // The parameter-generation digest names the domain's digest; without one the generator picks
  // it from the size of q.
  if (dctx->pmd != nullptr) tsrl_ffc_set_digest(&dsa->params, EVP_MD_get0_name(dctx->pmd), nullptr);
  int res = 0;
  const int ret = tsrl_ffc_params_FIPS186_4_generate(nullptr, &dsa->params, FFC_PARAM_TYPE_DSA,
                                                     dctx->nbits, dctx->qbits, &res, pcb);
  BN_GENCB_free(pcb);
  if (ret <= 0) {
    DSA_free(dsa);
    return ret;
  }
  // Generation wrote into params directly, so the change count is raised here by hand.
  dsa->dirty_cnt++;
  return assign(pkey, dsa) ? ret : 0;
}

int pkey_dsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx->pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_NO_PARAMETERS_SET);
  DSA* dsa = DSA_new();
  // After assign the key object owns dsa, so the later failures return without freeing it. This
  // step must come first because the parameters are copied between key objects, into the DSA that
  // pkey now holds.
  if (dsa == nullptr || !assign(pkey, dsa)) return 0;
  if (!EVP_PKEY_copy_parameters(pkey, ctx->pkey)) return 0;
  return DSA_generate_key(dsa_of(pkey));
}

constexpr EVP_PKEY_METHOD make_method() {
  // Value initialisation leaves every operation not set below null.
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_DSA;
  m.flags = EVP_PKEY_FLAG_AUTOARGLEN;
  m.init = pkey_dsa_init;
  m.copy = pkey_dsa_copy;
  m.cleanup = pkey_dsa_cleanup;
  m.paramgen = pkey_dsa_paramgen;
  m.keygen = pkey_dsa_keygen;
  m.sign = pkey_dsa_sign;
  m.verify = pkey_dsa_verify;
  m.ctrl = pkey_dsa_ctrl;
  m.ctrl_str = pkey_dsa_ctrl_str;
  return m;
}

constexpr EVP_PKEY_METHOD kDsaMethod = make_method();

}  // namespace

const EVP_PKEY_METHOD* tsrl_dsa_pkey_method() { return &kDsaMethod; }

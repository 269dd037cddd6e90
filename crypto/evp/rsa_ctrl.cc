// RSA and RSA-PSS settings on a public-key context: padding, PSS salt length, MGF1 and OAEP
// digests, the OAEP label and the key-generation size, primes, exponent and restrictions. Some
// go through the control commands (which a legacy method answers or the translation turns into
// parameters), the others set or read the parameters directly.
#include <climits>

#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "tessrel/bn.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace {

// One shared bit is enough for check_ctx, so an encrypting and a decrypting context both pass
// kOpCrypt.
constexpr int kOpGen = EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN;
constexpr int kOpCrypt = EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT;
constexpr int kOpSig = EVP_PKEY_OP_CLASS_SIG;
constexpr int kOpSigCrypt = kOpSig | kOpCrypt;

constexpr int kCmdKeygenMd = 1;
constexpr int kCmdPadding = 0x1001;
constexpr int kCmdPssSaltlen = 0x1002;
constexpr int kCmdKeygenPubexp = 0x1004;
constexpr int kCmdMgf1Md = 0x1005;
constexpr int kCmdGetPadding = 0x1006;
constexpr int kCmdGetPssSaltlen = 0x1007;
constexpr int kCmdGetMgf1Md = 0x1008;
constexpr int kCmdOaepMd = 0x1009;
constexpr int kCmdGetOaepMd = 0x100B;

constexpr char kEmptyLabel[] = "";

// A legacy context of another key type: -1 before anything is called.
bool other_legacy_type(const EVP_PKEY_CTX* ctx) {
  // A null context or one without a legacy method is not refused here; it goes on to the control
  // call.
  return ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->pkey_id != EVP_PKEY_RSA &&
         ctx->pmeth->pkey_id != EVP_PKEY_RSA_PSS;
}

bool is_rsa_or_pss(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_is_a(ctx, "RSA") || EVP_PKEY_CTX_is_a(ctx, "RSA-PSS");
}

// The control is sent with key type -1 rather than one type because RSA and RSA-PSS are both
// accepted; the test before it turns away legacy contexts of other types.
int guarded_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) {
  if (other_legacy_type(ctx)) return -1;
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

// 1 to go on, else the result: -2 without a context or an operation of the mask, -1 for a
// context of another key type (keytype -1: RSA or RSA-PSS).
int check_ctx(EVP_PKEY_CTX* ctx, int keytype, int optype) {
  // The operation is tested before the key type, so a key of another type in the wrong operation
  // gives -2, not -1. A key-generation context asked for an OAEP setting (kOpCrypt) ends here.
  if (ctx == nullptr || (ctx->operation & optype) == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  if (keytype == -1 ? !is_rsa_or_pss(ctx) : !EVP_PKEY_CTX_is_a(ctx, evp_pkey_type2name(keytype)))
    return -1;
  return 1;
}

int set_md_name(EVP_PKEY_CTX* ctx, int keytype, int optype, const char* mdkey, const char* mdname,
                const char* propkey, const char* mdprops) {
  if (mdname == nullptr) return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  if (const int r = check_ctx(ctx, keytype, optype); r != 1) return r;
  // Room for the name, the optional properties and the end marker. Without properties the end
  // marker lands in the second slot and the third stays unused.
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string(mdkey, const_cast<char*>(mdname), 0);
  // Properties are passed only for a context with key management; otherwise the name is still set
  // and the properties are left out.
  if (ctx->keymgmt != nullptr && propkey != nullptr && mdprops != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string(propkey, const_cast<char*>(mdprops), 0);
  *p = TSRL_PARAM_construct_end();
  return evp_pkey_ctx_set_params_strict(ctx, params);
}

int get_md_name(EVP_PKEY_CTX* ctx, int keytype, int optype, const char* mdkey, char* name,
                size_t namesize) {
  if (name == nullptr) return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  if (const int r = check_ctx(ctx, keytype, optype); r != 1) return r;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string(mdkey, name, namesize),
                         TSRL_PARAM_construct_end()};
  return evp_pkey_ctx_get_params_strict(ctx, params);
}

// p is copied, but the number it points to stays in the calling function, which is still running
// during the set.
int set_one(EVP_PKEY_CTX* ctx, int keytype, int optype, TSRL_PARAM p) {
  if (const int r = check_ctx(ctx, keytype, optype); r != 1) return r;
  TSRL_PARAM params[] = {p, TSRL_PARAM_construct_end()};
  return evp_pkey_ctx_set_params_strict(ctx, params);
}

}  // namespace

extern "C" {

int RSA_pkey_ctx_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) {
  return guarded_ctrl(ctx, optype, cmd, p1, p2);
}

// Names no single operation (-1), unlike the salt length, because padding matters to signing and
// to encryption alike.
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int pad_mode) {
  return guarded_ctrl(ctx, -1, kCmdPadding, pad_mode, nullptr);
}

int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX* ctx, int* pad_mode) {
  return guarded_ctrl(ctx, -1, kCmdGetPadding, 0, pad_mode);
}

int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return guarded_ctrl(ctx, kOpSigCrypt, kCmdMgf1Md, 0, const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_get_rsa_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD** md) {
  return guarded_ctrl(ctx, kOpSigCrypt, kCmdGetMgf1Md, 0, md);
}

int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int saltlen) {
  return guarded_ctrl(ctx, kOpSig, kCmdPssSaltlen, saltlen, nullptr);
}

int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int* saltlen) {
  return guarded_ctrl(ctx, kOpSig, kCmdGetPssSaltlen, 0, saltlen);
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA_PSS, EVP_PKEY_OP_KEYGEN, kCmdKeygenMd, 0,
                           const_cast<EVP_MD*>(md));
}

// Same command as EVP_PKEY_CTX_set_rsa_mgf1_md; the operation, key generation instead of signing
// or encryption, makes it a setting of the new key.
int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA_PSS, EVP_PKEY_OP_KEYGEN, kCmdMgf1Md, 0,
                           const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  // OAEP belongs to RSA encryption, so the context must answer to the name RSA before any control
  // is sent.
  if (!EVP_PKEY_CTX_is_a(ctx, "RSA")) return -1;
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, kOpCrypt, kCmdOaepMd, 0, const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_get_rsa_oaep_md(EVP_PKEY_CTX* ctx, const EVP_MD** md) {
  if (!EVP_PKEY_CTX_is_a(ctx, "RSA")) return -1;
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, kOpCrypt, kCmdGetOaepMd, 0, md);
}

// pubexp changes hands only on success; after a result of 0 or less the caller still has to free
// it.
int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, BIGNUM* pubexp) {
  const int ret = guarded_ctrl(ctx, EVP_PKEY_OP_KEYGEN, kCmdKeygenPubexp, 0, pubexp);
  // The context owns the exponent after success: a legacy method keeps it, a provider context
  // holds it here.
  if (ret > 0 && ctx->keymgmt != nullptr) {
    // The context held the exponent of an earlier call, so that one is freed before its pointer is
    // overwritten.
    BN_free(ctx->rsa_pubexp);
    ctx->rsa_pubexp = pubexp;
  }
  return ret;
}

int EVP_PKEY_CTX_set1_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, const BIGNUM* pubexp) {
  // A legacy method keeps the number it is given, so it gets a copy and the caller's pubexp stays
  // the caller's.
  if (ctx != nullptr && ctx->keymgmt == nullptr) {
    BIGNUM* copy = BN_dup(pubexp);
    if (copy == nullptr) return 0;
    const int ret =
        EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_KEYGEN, kCmdKeygenPubexp, 0, copy);
    // After success the copy belongs to the method; only a refused control leaves it here to free.
    if (ret <= 0) BN_free(copy);
    return ret;
  }
  // A provider context turns the number into a parameter: the caller keeps it.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_KEYGEN, kCmdKeygenPubexp, 0,
                           const_cast<BIGNUM*>(pubexp));
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_md_name(EVP_PKEY_CTX* ctx, const char* mdname,
                                            const char* mdprops) {
  return set_md_name(ctx, EVP_PKEY_RSA_PSS, EVP_PKEY_OP_KEYGEN, "digest", mdname, "properties",
                     mdprops);
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md_name(EVP_PKEY_CTX* ctx, const char* mdname) {
  // No properties key is used for this digest, so both property arguments are null and only the
  // name is sent.
  return set_md_name(ctx, EVP_PKEY_RSA_PSS, EVP_PKEY_OP_KEYGEN, "mgf1-digest", mdname, nullptr,
                     nullptr);
}

int EVP_PKEY_CTX_set_rsa_oaep_md_name(EVP_PKEY_CTX* ctx, const char* mdname, const char* mdprops) {
  return set_md_name(ctx, EVP_PKEY_RSA, kOpCrypt, "digest", mdname, "digest-props", mdprops);
}

int EVP_PKEY_CTX_get_rsa_oaep_md_name(EVP_PKEY_CTX* ctx, char* name, size_t namelen) {
  return get_md_name(ctx, EVP_PKEY_RSA, kOpCrypt, "digest", name, namelen);
}

int EVP_PKEY_CTX_set_rsa_mgf1_md_name(EVP_PKEY_CTX* ctx, const char* mdname, const char* mdprops) {
  // Key type -1 admits RSA and RSA-PSS, and kOpSigCrypt covers signing as well as encryption,
  // since MGF1 serves both PSS and OAEP.
  return set_md_name(ctx, -1, kOpSigCrypt, "mgf1-digest", mdname, "mgf1-properties", mdprops);
}

int EVP_PKEY_CTX_get_rsa_mgf1_md_name(EVP_PKEY_CTX* ctx, char* name, size_t namelen) {
  return get_md_name(ctx, -1, kOpSigCrypt, "mgf1-digest", name, namelen);
}

int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits) {
  // The parameter is a size_t, so the int needs a variable of that type whose address can be
  // passed; n lives until set_one returns.
  size_t n = static_cast<size_t>(static_cast<unsigned>(bits));
  return set_one(ctx, -1, kOpGen, TSRL_PARAM_construct_size_t("bits", &n));
}

int EVP_PKEY_CTX_set_rsa_keygen_primes(EVP_PKEY_CTX* ctx, int primes) {
  size_t n = static_cast<size_t>(static_cast<unsigned>(primes));
  return set_one(ctx, -1, kOpGen, TSRL_PARAM_construct_size_t("primes", &n));
}

int EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(EVP_PKEY_CTX* ctx, int saltlen) {
  // Sent as an int, not a size_t, so a negative value keeps its sign.
  return set_one(ctx, EVP_PKEY_RSA_PSS, kOpGen, TSRL_PARAM_construct_int("saltlen", &saltlen));
}

// Takes over label on success only: it is then released with TSRL_free, so it must come from the
// matching allocator. After any other result the caller still owns it.
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, void* label, int llen) {
  if (const int r = check_ctx(ctx, EVP_PKEY_RSA, kOpCrypt); r != 1) return r;
  // An empty label given as (null, 0) is set as such.
  void* data = label != nullptr ? label : llen == 0 ? const_cast<char*>(kEmptyLabel) : nullptr;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string("oaep-label", data, static_cast<size_t>(llen)),
      TSRL_PARAM_construct_end()};
  const int ret = evp_pkey_ctx_set_params_strict(ctx, params);
  if (ret <= 0) return ret;
  // The context keeps its own copy.
  TSRL_free(label);
  return 1;
}

// Returns the length and points *label at the bytes without copying them, so the caller must not
// free them.
int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX* ctx, unsigned char** label) {
  if (const int r = check_ctx(ctx, EVP_PKEY_RSA, kOpCrypt); r != 1) return r;
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_ptr("oaep-label", reinterpret_cast<void**>(label), 0),
      TSRL_PARAM_construct_end()};
  if (!EVP_PKEY_CTX_get_params(ctx, params)) return -1;
  // The length is returned as an int, so 2147483648 bytes or more cannot be reported and give -1.
  if (params[0].return_size > static_cast<size_t>(INT_MAX)) return -1;
  return static_cast<int>(params[0].return_size);
}

}  // extern "C"

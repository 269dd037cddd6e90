// The key method table: the built-in table, the opener's default, caller-made tables and the
// legacy ECDH entry with its optional key-derivation callback.
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bridge.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "tessrel/engine.h"

namespace {

// Key operations are reached through a table of function pointers: each key points at one, and a
// process can run on this constant table, on a chosen default or on heap tables that callers make,
// fill through the setters and read back through the getters. Keys and the default hold bare
// pointers, so a table must outlive its users. The ECDH entry at the end shows the dispatch: it
// takes the raw secret from the key's own table, then derives or truncates the output.
constexpr EC_KEY_METHOD kBuiltin = {
    .name = "Tessrel EC_KEY method",
    .flags = 0,
    .init = nullptr,
    .finish = nullptr,
    .copy = nullptr,
    .set_group = nullptr,
    .set_private = nullptr,
    .set_public = nullptr,
    .keygen = tsrl_ec_key_gen,
    .compute_key = tsrl_ecdh_compute_key,
    .sign = tsrl_ecdsa_sign,
    .sign_setup = tsrl_ecdsa_sign_setup,
    .sign_sig = tsrl_ecdsa_sign_sig,
    .verify = tsrl_ecdsa_verify,
    .verify_sig = tsrl_ecdsa_verify_sig,
};

// Null stands for "no choice made" and is resolved to the built-in table on each read, so passing
// null to the setter brings the built-in table back.
TSRL_OPENER_STATIC(const EC_KEY_METHOD*, g_default_ec_key_method, nullptr);

// Lets a getter's caller pass null for slots it does not want. Both arguments must deduce the same
// T, so a getter whose pointer type differs from its slot's does not compile.
template <typename T>
void read_slot(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

extern "C" {

const EC_KEY_METHOD* EC_KEY_Tessrel(void) { return &kBuiltin; }

const EC_KEY_METHOD* EC_KEY_get_default_method(void) {
  const EC_KEY_METHOD* m = *g_default_ec_key_method;
  return m != nullptr ? m : &kBuiltin;
}

void EC_KEY_set_default_method(const EC_KEY_METHOD* meth) { *g_default_ec_key_method = meth; }

const EC_KEY_METHOD* EC_KEY_get_method(const EC_KEY* key) { return key->meth; }

// The old table's finish runs first, while the key still has the table and engine it was set up
// with. The engine reference is then dropped and cleared so that it is not released a second time.
// The new table is in place before its init runs and stays there if init returns 0; a table
// without init counts as success.
int EC_KEY_set_method(EC_KEY* key, const EC_KEY_METHOD* meth) {
  if (key->meth->finish != nullptr) tsrl::bridge::call(key->meth->finish, key);
  ENGINE_finish(key->engine);
  key->engine = nullptr;
  key->meth = meth;
  if (meth->init != nullptr) return tsrl::bridge::call(meth->init, key);
  return 1;
}

// Without a template the table is all zero, so its operations are null until set. With one, the
// copy is shallow: name still points at the template's string.
EC_KEY_METHOD* EC_KEY_METHOD_new(const EC_KEY_METHOD* meth) {
  auto* ret = static_cast<EC_KEY_METHOD*>(TSRL_zalloc(sizeof(EC_KEY_METHOD)));
  if (ret == nullptr) return nullptr;
  if (meth != nullptr) *ret = *meth;
  // Set after the struct copy, which overwrites flags; setting it earlier would lose the mark when
  // copying the built-in table, whose flags are 0, and the free function would then skip the
  // table.
  ret->flags |= kEcKeyMethodDynamic;
  return ret;
}

void EC_KEY_METHOD_free(EC_KEY_METHOD* meth) {
  // Tables without the mark, such as the built-in one, are left alone, as is null.
  if (meth != nullptr && (meth->flags & kEcKeyMethodDynamic) != 0) TSRL_free(meth);
}

// Replaces all six slots at once, and a null argument clears its slot. To change one hook only,
// read the others with the matching getter and pass them back.
void EC_KEY_METHOD_set_init(EC_KEY_METHOD* meth, int (*init)(EC_KEY*), void (*finish)(EC_KEY*),
                            int (*copy)(EC_KEY*, const EC_KEY*),
                            int (*set_group)(EC_KEY*, const EC_GROUP*),
                            int (*set_private)(EC_KEY*, const BIGNUM*),
                            int (*set_public)(EC_KEY*, const EC_POINT*)) {
  meth->init = init;
  meth->finish = finish;
  meth->copy = copy;
  meth->set_group = set_group;
  meth->set_private = set_private;
  meth->set_public = set_public;
}

void EC_KEY_METHOD_set_keygen(EC_KEY_METHOD* meth, int (*keygen)(EC_KEY*)) {
  meth->keygen = keygen;
}

// A null here makes ECDH_compute_key fail as unsupported for keys on this table.
void EC_KEY_METHOD_set_compute_key(EC_KEY_METHOD* meth,
                                   int (*ckey)(unsigned char**, size_t*, const EC_POINT*,
                                               const EC_KEY*)) {
  meth->compute_key = ckey;
}

void EC_KEY_METHOD_set_sign(EC_KEY_METHOD* meth,
                            int (*sign)(int, const unsigned char*, int, unsigned char*,
                                        unsigned int*, const BIGNUM*, const BIGNUM*, EC_KEY*),
                            int (*sign_setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**),
                            ECDSA_SIG* (*sign_sig)(const unsigned char*, int, const BIGNUM*,
                                                   const BIGNUM*, EC_KEY*)) {
  meth->sign = sign;
  meth->sign_setup = sign_setup;
  meth->sign_sig = sign_sig;
}

void EC_KEY_METHOD_set_verify(EC_KEY_METHOD* meth,
                              int (*verify)(int, const unsigned char*, int, const unsigned char*,
                                            int, EC_KEY*),
                              int (*verify_sig)(const unsigned char*, int, const ECDSA_SIG*,
                                                EC_KEY*)) {
  meth->verify = verify;
  meth->verify_sig = verify_sig;
}

void EC_KEY_METHOD_get_init(const EC_KEY_METHOD* meth, int (**pinit)(EC_KEY*),
                            void (**pfinish)(EC_KEY*), int (**pcopy)(EC_KEY*, const EC_KEY*),
                            int (**pset_group)(EC_KEY*, const EC_GROUP*),
                            int (**pset_private)(EC_KEY*, const BIGNUM*),
                            int (**pset_public)(EC_KEY*, const EC_POINT*)) {
  read_slot(pinit, meth->init);
  read_slot(pfinish, meth->finish);
  read_slot(pcopy, meth->copy);
  read_slot(pset_group, meth->set_group);
  read_slot(pset_private, meth->set_private);
  read_slot(pset_public, meth->set_public);
}

void EC_KEY_METHOD_get_keygen(const EC_KEY_METHOD* meth, int (**pkeygen)(EC_KEY*)) {
  read_slot(pkeygen, meth->keygen);
}

void EC_KEY_METHOD_get_compute_key(const EC_KEY_METHOD* meth,
                                   int (**pck)(unsigned char**, size_t*, const EC_POINT*,
                                               const EC_KEY*)) {
  read_slot(pck, meth->compute_key);
}

void EC_KEY_METHOD_get_sign(const EC_KEY_METHOD* meth,
                            int (**psign)(int, const unsigned char*, int, unsigned char*,
                                          unsigned int*, const BIGNUM*, const BIGNUM*, EC_KEY*),
                            int (**psign_setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**),
                            ECDSA_SIG* (**psign_sig)(const unsigned char*, int, const BIGNUM*,
                                                     const BIGNUM*, EC_KEY*)) {
  read_slot(psign, meth->sign);
  read_slot(psign_setup, meth->sign_setup);
  read_slot(psign_sig, meth->sign_sig);
}

void EC_KEY_METHOD_get_verify(const EC_KEY_METHOD* meth,
                              int (**pverify)(int, const unsigned char*, int, const unsigned char*,
                                              int, EC_KEY*),
                              int (**pverify_sig)(const unsigned char*, int, const ECDSA_SIG*,
                                                  EC_KEY*)) {
  read_slot(pverify, meth->verify);
  read_slot(pverify_sig, meth->verify_sig);
}

int ECDH_compute_key(void* out, size_t outlen, const EC_POINT* pub_key, const EC_KEY* eckey,
                     void* (*KDF)(const void* in, size_t inlen, void* out, size_t* outlen)) {
  if (eckey->meth->compute_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  // The result is returned as an int, so a request above its largest value is refused before any
  // secret is computed.
  if (outlen > 0x7fffffff) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_OUTPUT_LENGTH);
  unsigned char* sec = nullptr;
  size_t seclen = 0;
  if (tsrl::bridge::call(eckey->meth->compute_key, &sec, &seclen, pub_key, eckey) == 0) return 0;
  // Armed only once compute_key has succeeded; from here each return, including a failed
  // derivation, wipes and frees the raw secret.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(sec, seclen); });
  if (KDF != nullptr) {
    // A failed derivation must not pass off whatever the buffer holds as a key.
    const size_t wanted = outlen;
    // The callback may rewrite outlen, so the wipe uses the length saved beforehand: if it sets 0
    // and then fails, the caller's whole buffer is still cleared.
    if (tsrl::bridge::call(KDF, static_cast<const void*>(sec), seclen, out, &outlen) == nullptr) {
      TESSREL_cleanse(out, wanted);
      return 0;
    }
  } else {
    // Without a callback the secret is cut or comes up short, never padded: with a 32-byte secret,
    // asking for 16 gives its first 16 bytes, and asking for 48 writes and returns 32. Callers
    // must therefore use the returned length.
    if (outlen > seclen) outlen = seclen;
    memcpy(out, sec, outlen);
  }
  return static_cast<int>(outlen);
}

}  // extern "C"

/*
 * Implements two toy providers whose operations are plain XORs over 16-byte key parts, so a test
 * can work out each result itself. A provider's init hands out a query function, the query maps an
 * operation number to an algorithm table, and the dispatch table found there leads to functions
 * working on an OpCtx. An init call stores the key that the later calls read without checking, so
 * it has to come first. Both providers share g_ops, through which tests see what was passed in and
 * choose what the init functions return.
 */
#include "toy_ops.h"

#include <cstring>

#include "tessrel/params.h"

namespace toyops {

// One record serves both providers and outlives a single test, so its values carry over unless
// reset() runs in between.
Record g_ops;

void reset() {
  g_ops.live_ctx = 0;
  g_ops.init_ret = 1;
  g_ops.inits = 0;
  g_ops.last_md.clear();
  g_ops.last_key_null = false;
  g_ops.last_info.clear();
  g_ops.kem_seed = 0x11;
  // 99 is neither the 0 of a length query nor the 16 of a full buffer, so a test can tell that no
  // output call has happened yet.
  g_ops.last_sigsize = 99;
}

std::array<uint8_t, 16> fold(const Bytes& m) {
  std::array<uint8_t, 16> f{};
  // Byte j goes to slot j mod 16. In an 18-byte message, bytes 0 and 16 share slot 0 and bytes 1
  // and 17 share slot 1. An empty message folds to 16 zero bytes.
  for (size_t j = 0; j < m.size(); ++j) f[j % 16] ^= m[j];
  return f;
}
std::array<uint8_t, 16> priv_of(const toy::Key& k) {
  std::array<uint8_t, 16> a{};
  std::memcpy(a.data(), k.priv, 16);
  return a;
}
std::array<uint8_t, 16> pub_of(const toy::Key& k) {
  std::array<uint8_t, 16> a{};
  std::memcpy(a.data(), k.pub, 16);
  return a;
}

namespace {

// One state type serves signatures, key exchange, ciphers and KEMs, each using only some of the
// fields. The key pointers are borrowed: freectx does not release them, so the keys must outlive
// the context.
struct OpCtx {
  const toy::Key* key = nullptr;
  const toy::Key* peer = nullptr;
  const toy::Key* auth = nullptr;
  std::string md;
  bool has_md = false;
  Bytes acc;
  Bytes expected;
  Bytes info;
  Bytes alg_params;  // DER of the AlgorithmIdentifier parameters, as set
};

void* newctx(void*) {
  ++g_ops.live_ctx;
  return new OpCtx;
}
// Signature contexts are created with an extra property query argument, which the toy ignores.
void* newctx_q(void* p, const char*) { return newctx(p); }
void freectx(void* c) {
  --g_ops.live_ctx;
  delete static_cast<OpCtx*>(c);
}
void* dupctx(void* c) {
  ++g_ops.live_ctx;
  // The buffers are copied by value and the key pointers as they are, so the copy can go its own
  // way while both refer to the same keys. The copy counts as a live context of its own.
  return new OpCtx(*static_cast<OpCtx*>(c));
}
OpCtx* op(void* c) { return static_cast<OpCtx*>(c); }

// Serves as the init of nearly every operation here. Accumulated data is dropped so that a context
// can start again, while the digest name, expected signature and peer stay. The key is stored even
// when init_ret makes the call report a refusal.
int init(void* c, void* provkey, const TSRL_PARAM[]) {
  ++g_ops.inits;
  op(c)->key = static_cast<const toy::Key*>(provkey);
  op(c)->acc.clear();
  return g_ops.init_ret;
}

// Common output step: a null buffer asks for the length and succeeds, and a buffer under 16 bytes
// fails. The length is written before either check, so the caller learns the needed size in both
// cases. The offered size is recorded first, which lets tests see length queries as well.
int put16(const std::array<uint8_t, 16>& v, unsigned char* out, size_t* outlen, size_t outsize) {
  g_ops.last_sigsize = outsize;
  *outlen = 16;
  if (out == nullptr) return 1;
  if (outsize < 16) return 0;
  std::memcpy(out, v.data(), 16);
  return 1;
}

std::array<uint8_t, 16> sig_of(const toy::Key& k, const Bytes& m, size_t tag) {
  std::array<uint8_t, 16> s = fold(m);
  for (int i = 0; i < 16; ++i) s[i] ^= k.priv[i];
  s[0] ^= static_cast<uint8_t>(tag);
  return s;
}

// The private part a verifier recovers from the public part and the group.
std::array<uint8_t, 16> verifier_priv(const toy::Key& k) {
  // For group "g1" the mask is 0xA5 XOR 0x67, which is 0xC2. Recovery works only for keys whose
  // public bytes are the private bytes XOR this same mask, so it has to stay in step with the way
  // toy keys are built.
  const auto mask = static_cast<uint8_t>(0xA5 ^ (k.group.empty() ? 0 : k.group[0]));
  std::array<uint8_t, 16> p{};
  for (int i = 0; i < 16; ++i) p[i] = k.pub[i] ^ mask;
  return p;
}

bool sig_matches(const toy::Key& k, const Bytes& m, size_t tag, const unsigned char* sig,
                 size_t siglen) {
  // The length has to be checked before the comparison, which reads 16 bytes from sig whatever its
  // size.
  if (siglen != 16) return false;
  std::array<uint8_t, 16> s = fold(m);
  // Goes through the public part, so verifying still works with a key that has no private part.
  const auto p = verifier_priv(k);
  for (int i = 0; i < 16; ++i) s[i] ^= p[i];
  s[0] ^= static_cast<uint8_t>(tag);
  return std::memcmp(s.data(), sig, 16) == 0;
}

Bytes bytes(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

int sign(void* c, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
         size_t tbslen) {
  return put16(sig_of(*op(c)->key, bytes(tbs, tbslen), 0), sig, siglen, sigsize);
}
int verify(void* c, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
           size_t tbslen) {
  return sig_matches(*op(c)->key, bytes(tbs, tbslen), 0, sig, siglen) ? 1 : 0;
}
int verify_recover(void* c, unsigned char* out, size_t* outlen, size_t outsize,
                   const unsigned char* sig, size_t siglen) {
  if (siglen != 16) return 0;
  std::array<uint8_t, 16> f{};
  const auto p = verifier_priv(*op(c)->key);
  // Undoes the signing XOR. Tag 0 is assumed, so the result is the plain message fold only for
  // signatures made by sign or sign_msg_final.
  for (int i = 0; i < 16; ++i) f[i] = sig[i] ^ p[i];
  return put16(f, out, outlen, outsize);
}
int msg_update(void* c, const unsigned char* in, size_t inlen) {
  // Data is kept whole and folded at the end, so the places where the caller splits the message do
  // not affect the signature.
  op(c)->acc.insert(op(c)->acc.end(), in, in + inlen);
  return 1;
}
int sign_msg_final(void* c, unsigned char* sig, size_t* siglen, size_t sigsize) {
  return put16(sig_of(*op(c)->key, op(c)->acc, 0), sig, siglen, sigsize);
}
int verify_msg_final(void* c) {
  // If no signature was set, expected is empty and the length check in sig_matches turns the
  // result into 0.
  return sig_matches(*op(c)->key, op(c)->acc, 0, op(c)->expected.data(), op(c)->expected.size())
             ? 1
             : 0;
}

// A null key keeps the one from an earlier init, so a context can be restarted with a new digest
// alone. The arguments are recorded before anything is refused, so tests can inspect them after a
// failure too.
int digest_init(void* c, const char* mdname, void* provkey, const TSRL_PARAM[]) {
  ++g_ops.inits;
  // The placeholder text lets a test tell a missing name from an empty one.
  g_ops.last_md = mdname != nullptr ? mdname : "(null)";
  g_ops.last_key_null = provkey == nullptr;
  if (provkey != nullptr) op(c)->key = static_cast<const toy::Key*>(provkey);
  op(c)->acc.clear();
  op(c)->has_md = mdname != nullptr;
  if (mdname != nullptr) op(c)->md = mdname;
  // The toy signs a digest: without a digest name it cannot start.
  if (mdname == nullptr || op(c)->key == nullptr) return 0;
  return g_ops.init_ret;
}
int digest_sign_final(void* c, unsigned char* sig, size_t* siglen, size_t sigsize) {
  // The length of the digest name is the tag. "SHA256" has 6 characters, so byte 0 is XORed with
  // 6. "SHA512" gives the same tag, so signatures do not differ between names of equal length.
  return put16(sig_of(*op(c)->key, op(c)->acc, op(c)->md.size()), sig, siglen, sigsize);
}
int digest_sign(void* c, unsigned char* sig, size_t* siglen, size_t sigsize,
                const unsigned char* tbs, size_t tbslen) {
  // Signs only the data passed in; bytes collected by earlier updates are left out.
  return put16(sig_of(*op(c)->key, bytes(tbs, tbslen), op(c)->md.size()), sig, siglen, sigsize);
}
int digest_verify_final(void* c, const unsigned char* sig, size_t siglen) {
  return sig_matches(*op(c)->key, op(c)->acc, op(c)->md.size(), sig, siglen) ? 1 : 0;
}
int digest_verify(void* c, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                  size_t tbslen) {
  return sig_matches(*op(c)->key, bytes(tbs, tbslen), op(c)->md.size(), sig, siglen) ? 1 : 0;
}

// A key listed here needs a matching branch in sig_set, and the entry with a null key ends the
// list.
const TSRL_PARAM kSigSettable[] = {{"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
                                   {"signature", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                                   {"algorithm-id-params", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                                   {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM kSigGettable[] = {{"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
                                   {"algorithm-id", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                                   {"algorithm-id-params", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                                   {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* sig_settable(void*, void*) { return kSigSettable; }
const TSRL_PARAM* sig_gettable(void*, void*) { return kSigGettable; }
// Parameters that are absent leave their fields as they were. The branches run in order, so a
// failure in a later one does not undo what an earlier one stored.
int sig_set(void* c, const TSRL_PARAM params[]) {
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "digest")) {
    const char* s = nullptr;
    if (!TSRL_PARAM_get_utf8_string_ptr(p, &s)) return 0;
    op(c)->md = s;
    op(c)->has_md = true;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "signature")) {
    const void* v = nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string_ptr(p, &v, &n)) return 0;
    // Copied, because the pointer belongs to the caller's parameter and the signature is not used
    // until the final call.
    op(c)->expected = bytes(static_cast<const unsigned char*>(v), n);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "algorithm-id-params")) {
    const void* v = nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string_ptr(p, &v, &n)) return 0;
    op(c)->alg_params = bytes(static_cast<const unsigned char*>(v), n);
  }
  return 1;
}
int sig_get(void* c, TSRL_PARAM params[]) {
  // With no digest set this reports an empty string and still succeeds.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"))
    if (!TSRL_PARAM_set_utf8_string(p, op(c)->md.c_str())) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id"))
    if (!TSRL_PARAM_set_octet_string(p, kAlgorithmId.data(), kAlgorithmId.size())) return 0;
  // Nothing set: no answer, as an operation without parameters.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "algorithm-id-params");
      p != nullptr && !op(c)->alg_params.empty())
    if (!TSRL_PARAM_set_octet_string(p, op(c)->alg_params.data(), op(c)->alg_params.size()))
      return 0;
  return 1;
}

// Ends with a null entry and has static storage, since rsa_only hands out the array itself.
const char* kRsaOnly[] = {"RSA", nullptr};
const char** rsa_only() { return kRsaOnly; }

// Key exchange.
int set_peer(void* c, void* provpeer) {
  op(c)->peer = static_cast<const toy::Key*>(provpeer);
  return 1;
}
int derive(void* c, unsigned char* out, size_t* outlen, size_t outsize) {
  // set_peer has to come before derive; without a peer even a length query fails.
  if (op(c)->peer == nullptr) return 0;
  std::array<uint8_t, 16> s{};
  // Both sides reach the same secret. As a public part is its private part XOR the group mask,
  // each computes private A XOR private B XOR mask, provided that the keys are of one group.
  for (int i = 0; i < 16; ++i) s[i] = op(c)->key->priv[i] ^ op(c)->peer->pub[i];
  return put16(s, out, outlen, outsize);
}
const TSRL_PARAM kInfo[] = {{"info", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                            {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* info_list(void*, void*) { return kInfo; }
int exch_set(void* c, const TSRL_PARAM params[]) {
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "info")) {
    const void* v = nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string_ptr(p, &v, &n)) return 0;
    op(c)->info = bytes(static_cast<const unsigned char*>(v), n);
    // A second copy outside the context, so a test can still read it once the context is gone.
    g_ops.last_info = op(c)->info;
  }
  return 1;
}
int exch_get(void* c, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "info")) {
    // The size is reported before any copying, so a caller may pass null data to learn the length.
    // Empty info succeeds with size 0.
    p->return_size = op(c)->info.size();
    if (p->data != nullptr && !op(c)->info.empty() &&
        !TSRL_PARAM_set_octet_string(p, op(c)->info.data(), op(c)->info.size()))
      return 0;
  }
  return 1;
}
// Holds just the terminator: a valid list that offers nothing, as opposed to a null pointer.
const TSRL_PARAM kNone[] = {{nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* none_list(void*, void*) { return kNone; }

// Asymmetric cipher.
int crypt(void* c, unsigned char* out, size_t* outlen, size_t outsize, const unsigned char* in,
          size_t inlen) {
  *outlen = inlen;
  // XOR with a repeating key is its own inverse, so encrypting and decrypting are this one
  // function. Byte 17 uses key byte 1. The public part serves both directions, and output is as
  // long as input.
  if (out == nullptr) return 1;
  if (outsize < inlen) return 0;
  for (size_t i = 0; i < inlen; ++i) out[i] = in[i] ^ op(c)->key->pub[i % 16];
  return 1;
}

// KEM.
int auth_init(void* c, void* provkey, void* auth, const TSRL_PARAM params[]) {
  // The sender's key is stored before the common init runs, so it is there for the secret
  // computation whatever init returns.
  op(c)->auth = static_cast<const toy::Key*>(auth);
  return init(c, provkey, params);
}
int encapsulate(void* c, unsigned char* out, size_t* outlen, unsigned char* secret,
                size_t* secretlen) {
  *outlen = 16;
  *secretlen = 16;
  if (out == nullptr) return 1;
  for (int i = 0; i < 16; ++i) {
    // The ciphertext is a counter: with the default seed 0x11 it runs from 0x11 to 0x20. A test
    // can change kem_seed to get another one, and the cast wraps values past 255.
    out[i] = static_cast<uint8_t>(g_ops.kem_seed + i);
    // The secret is the ciphertext XOR the recipient's public part, and also XOR the sender's
    // public part when one was given.
    secret[i] = out[i] ^ op(c)->key->pub[i] ^ (op(c)->auth ? op(c)->auth->pub[i] : 0);
  }
  return 1;
}
int decapsulate(void* c, unsigned char* secret, size_t* secretlen, const unsigned char* in,
                size_t inlen) {
  *secretlen = 16;
  if (secret == nullptr) return 1;
  if (inlen != 16) return 0;
  // The recipient's public part, recomputed from its private part.
  const auto mask = static_cast<uint8_t>(0xA5 ^ op(c)->key->group[0]);
  for (int i = 0; i < 16; ++i)
    secret[i] = in[i] ^ static_cast<uint8_t>(op(c)->key->priv[i] ^ mask) ^
                (op(c)->auth ? op(c)->auth->pub[i] : 0);
  return 1;
}

#define FN(f) reinterpret_cast<void (*)()>(f)
// Several init ids lead to the same function, so the toy itself does not know which operation was
// started. Keeping sign calls off a verify context is left to the caller of this table.
const TSRL_DISPATCH kSignature[] = {
    {TSRL_FUNC_SIGNATURE_NEWCTX, FN(newctx_q)},
    {TSRL_FUNC_SIGNATURE_FREECTX, FN(freectx)},
    {TSRL_FUNC_SIGNATURE_DUPCTX, FN(dupctx)},
    {TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(init)},
    {TSRL_FUNC_SIGNATURE_SIGN, FN(sign)},
    {TSRL_FUNC_SIGNATURE_VERIFY_INIT, FN(init)},
    {TSRL_FUNC_SIGNATURE_VERIFY, FN(verify)},
    {TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT, FN(init)},
    {TSRL_FUNC_SIGNATURE_VERIFY_RECOVER, FN(verify_recover)},
    {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT, FN(init)},
    {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE, FN(msg_update)},
    {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, FN(sign_msg_final)},
    {TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT, FN(init)},
    {TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE, FN(msg_update)},
    {TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL, FN(verify_msg_final)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, FN(digest_init)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, FN(msg_update)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, FN(digest_sign_final)},
    {TSRL_FUNC_SIGNATURE_DIGEST_SIGN, FN(digest_sign)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, FN(digest_init)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, FN(msg_update)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, FN(digest_verify_final)},
    {TSRL_FUNC_SIGNATURE_DIGEST_VERIFY, FN(digest_verify)},
    {TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, FN(sig_set)},
    {TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, FN(sig_settable)},
    {TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, FN(sig_get)},
    {TSRL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, FN(sig_gettable)},
    {0, nullptr},
};
// Only RSA keys, and only sign.
const TSRL_DISPATCH kRsaOnlySignature[] = {
    {TSRL_FUNC_SIGNATURE_NEWCTX, FN(newctx_q)},          {TSRL_FUNC_SIGNATURE_FREECTX, FN(freectx)},
    {TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(init)},           {TSRL_FUNC_SIGNATURE_SIGN, FN(sign)},
    {TSRL_FUNC_SIGNATURE_QUERY_KEY_TYPES, FN(rsa_only)}, {0, nullptr},
};
// exch_get can answer "info", but the gettable list here is the empty one, so the table does not
// announce it. That is the case kExchangeReadable is set against.
const TSRL_DISPATCH kExchange[] = {
    {TSRL_FUNC_KEYEXCH_NEWCTX, FN(newctx)},
    {TSRL_FUNC_KEYEXCH_INIT, FN(init)},
    {TSRL_FUNC_KEYEXCH_SET_PEER, FN(set_peer)},
    {TSRL_FUNC_KEYEXCH_DERIVE, FN(derive)},
    {TSRL_FUNC_KEYEXCH_FREECTX, FN(freectx)},
    {TSRL_FUNC_KEYEXCH_DUPCTX, FN(dupctx)},
    {TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, FN(exch_set)},
    {TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, FN(info_list)},
    {TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, FN(exch_get)},
    {TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, FN(none_list)},
    {0, nullptr},
};
// The same, with "info" readable.
const TSRL_DISPATCH kExchangeReadable[] = {
    {TSRL_FUNC_KEYEXCH_NEWCTX, FN(newctx)},
    {TSRL_FUNC_KEYEXCH_INIT, FN(init)},
    {TSRL_FUNC_KEYEXCH_SET_PEER, FN(set_peer)},
    {TSRL_FUNC_KEYEXCH_DERIVE, FN(derive)},
    {TSRL_FUNC_KEYEXCH_FREECTX, FN(freectx)},
    {TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, FN(exch_set)},
    {TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, FN(info_list)},
    {TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, FN(exch_get)},
    {TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, FN(info_list)},
    {0, nullptr},
};
// There is no DUPCTX entry here, so this table gives the library no way to copy a running cipher
// operation.
const TSRL_DISPATCH kCipher[] = {
    {TSRL_FUNC_ASYM_CIPHER_NEWCTX, FN(newctx)},
    {TSRL_FUNC_ASYM_CIPHER_FREECTX, FN(freectx)},
    {TSRL_FUNC_ASYM_CIPHER_ENCRYPT_INIT, FN(init)},
    {TSRL_FUNC_ASYM_CIPHER_ENCRYPT, FN(crypt)},
    {TSRL_FUNC_ASYM_CIPHER_DECRYPT_INIT, FN(init)},
    {TSRL_FUNC_ASYM_CIPHER_DECRYPT, FN(crypt)},
    {0, nullptr},
};
const TSRL_DISPATCH kKem[] = {
    {TSRL_FUNC_KEM_NEWCTX, FN(newctx)},
    {TSRL_FUNC_KEM_FREECTX, FN(freectx)},
    {TSRL_FUNC_KEM_ENCAPSULATE_INIT, FN(init)},
    {TSRL_FUNC_KEM_AUTH_ENCAPSULATE_INIT, FN(auth_init)},
    {TSRL_FUNC_KEM_ENCAPSULATE, FN(encapsulate)},
    {TSRL_FUNC_KEM_DECAPSULATE_INIT, FN(init)},
    {TSRL_FUNC_KEM_AUTH_DECAPSULATE_INIT, FN(auth_init)},
    {TSRL_FUNC_KEM_DECAPSULATE, FN(decapsulate)},
    {0, nullptr},
};

// The implementation column is null because the key management table comes from a function call;
// gamma_query fills it into a copy.
const TSRL_ALGORITHM kGammaKeymgmt[] = {
    {"EC:id-ecPublicKey", "provider=gamma", nullptr, "gamma toy EC"},
    {"RSA:rsaEncryption", "provider=gamma", nullptr, "gamma toy RSA"},
    {"TOY:TOY-ALIAS", "provider=gamma", nullptr, "gamma toy"},
    {nullptr, nullptr, nullptr, nullptr},
};
// Three algorithms plus the terminator. It has static storage because gamma_query returns a
// pointer to it that is read after the call ends.
TSRL_ALGORITHM g_keymgmt_rows[4];
const TSRL_ALGORITHM kGammaSignature[] = {
    {"EC", "provider=gamma", kSignature, "gamma toy signature"},
    {"TOY", "provider=gamma", kRsaOnlySignature, "gamma toy RSA-only signature"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kGammaExchange[] = {
    {"EC", "provider=gamma", kExchange, "gamma toy exchange"},
    {"TOY", "provider=gamma", kExchangeReadable, "gamma toy readable exchange"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kGammaCipher[] = {
    {"EC", "provider=gamma", kCipher, "gamma toy cipher"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kGammaKem[] = {
    {"EC", "provider=gamma", kKem, "gamma toy KEM"},
    {nullptr, nullptr, nullptr, nullptr},
};
// The extra fips=yes is what lets a "?fips=yes" query rank bare ahead of gamma for the same
// algorithm name.
const TSRL_ALGORITHM kBareSignature[] = {
    {"EC", "provider=bare,fips=yes", kSignature, "bare toy signature"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kBareKem[] = {
    {"EC", "provider=bare,fips=yes", kKem, "bare toy KEM"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* gamma_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case TSRL_OP_KEYMGMT:
      // The rows are rewritten on each key management query, with the same names and properties
      // every time. A fourth algorithm would need a larger array, this bound and the terminator
      // index below changed together.
      for (int i = 0; i < 3; ++i) {
        g_keymgmt_rows[i] = kGammaKeymgmt[i];
        g_keymgmt_rows[i].implementation = toy::full_dispatch();
      }
      g_keymgmt_rows[3] = kGammaKeymgmt[3];
      return g_keymgmt_rows;
    case TSRL_OP_SIGNATURE:
      return kGammaSignature;
    case TSRL_OP_KEYEXCH:
      return kGammaExchange;
    case TSRL_OP_ASYM_CIPHER:
      return kGammaCipher;
    case TSRL_OP_KEM:
      return kGammaKem;
    default:
      return nullptr;
  }
}

// Key management falls through to null. A key held by another provider therefore has nowhere to go
// in bare, which the fallback tests depend on.
const TSRL_ALGORITHM* bare_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  if (operation_id == TSRL_OP_SIGNATURE) return kBareSignature;
  if (operation_id == TSRL_OP_KEM) return kBareKem;
  return nullptr;
}

// Only the address matters: it gives both providers a non-null context, which their query
// functions ignore.
int provctx_token;

template <const TSRL_ALGORITHM* (*Query)(void*, int, int*)>
int init_provider(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                  void** provctx) {
  // The static table belongs to one instantiation of the template, so gamma and bare each get
  // their own, and it stays valid after init returns.
  static const TSRL_DISPATCH dispatch[] = {
      {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(Query)},
      {0, nullptr},
  };
  *out = dispatch;
  *provctx = &provctx_token;
  return 1;
}
#undef FN

}  // namespace

// Gives code outside this unnamed namespace access to the full signature table.
const TSRL_DISPATCH* signature_dispatch() { return kSignature; }

int gamma_init(const TSRL_CORE_HANDLE* h, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
               void** provctx) {
  return init_provider<gamma_query>(h, in, out, provctx);
}
int bare_init(const TSRL_CORE_HANDLE* h, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx) {
  return init_provider<bare_query>(h, in, out, provctx);
}

}  // namespace toyops

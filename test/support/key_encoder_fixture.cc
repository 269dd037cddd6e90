/*
 * Supplies encoder tests with keys and encoders, and with two ways to run an encoder. encode goes
 * through the public context interface, starting from an EVP_PKEY, while encode_with calls the
 * functions of a fetched encoder directly on a key pointer given by the test. Keys and fetched
 * encoders are recorded in the fixture's lists and freed by TearDown, so a test must not free them
 * itself. children then takes DER output apart for inspection.
 */
#include "support/key_encoder_fixture.h"

#include <cstring>

#include "internal/core_bio.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace enctest {

void EncoderTest::TearDown() {
  for (EVP_PKEY* pk : keys_) EVP_PKEY_free(pk);
  for (TSRL_ENCODER* e : encoders_) TSRL_ENCODER_free(e);
  keys_.clear();
  encoders_.clear();
  // The keys and encoders were made from ctx_, so they are released before the base class does its
  // own clean-up.
  LibCtxTest::TearDown();
}

EVP_PKEY* EncoderTest::generate(const char* type, const char* group, unsigned bits) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
  if (pctx == nullptr) return nullptr;
  EVP_PKEY* pk = nullptr;
  // Both entries start as end markers, so the list is valid, though empty, when neither a group
  // nor a size is given. A group takes precedence over bits.
  TSRL_PARAM params[2] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  size_t nbits = bits;
  if (group != nullptr)
    params[0] = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0);
  else if (bits != 0)
    params[0] = TSRL_PARAM_construct_size_t("bits", &nbits);
  if (EVP_PKEY_keygen_init(pctx) <= 0 || EVP_PKEY_CTX_set_params(pctx, params) <= 0 ||
      EVP_PKEY_generate(pctx, &pk) <= 0)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  if (pk != nullptr) keys_.push_back(pk);
  return pk;
}

// Works in two stages: the hex numbers are imported as a key that has domain parameters only, and
// a second context made from that key generates the pair.
EVP_PKEY* EncoderTest::generate_on(const char* type, const char* p, const char* q, const char* g) {
  std::vector<Bytes> v = {tsrl::test::from_hex(p), tsrl::test::from_hex(q),
                          tsrl::test::from_hex(g)};
  const char* keys[] = {"p", "q", "g"};
  // The parameters take native-order integers: build them from the big-endian bytes.
  std::vector<BIGNUM*> bns;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  for (size_t i = 0; i < 3; ++i) {
    bns.push_back(BN_bin2bn(v[i].data(), static_cast<int>(v[i].size()), nullptr));
    (void)TSRL_PARAM_BLD_push_BN(bld, keys[i], bns.back());
  }
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
  EVP_PKEY* domain = nullptr;
  EVP_PKEY* pk = nullptr;
  if (pctx != nullptr && params != nullptr && EVP_PKEY_fromdata_init(pctx) > 0 &&
      EVP_PKEY_fromdata(pctx, &domain, EVP_PKEY_KEY_PARAMETERS, params) > 0) {
    EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_pkey(ctx_, domain, nullptr);
    if (gctx == nullptr || EVP_PKEY_keygen_init(gctx) <= 0 || EVP_PKEY_generate(gctx, &pk) <= 0)
      pk = nullptr;
    EVP_PKEY_CTX_free(gctx);
  }
  EVP_PKEY_free(domain);
  EVP_PKEY_CTX_free(pctx);
  TSRL_PARAM_free(params);
  TSRL_PARAM_BLD_free(bld);
  // The numbers must live until TSRL_PARAM_BLD_to_param has read them, and they stay the property
  // of this function, so they are freed last.
  for (BIGNUM* bn : bns) BN_free(bn);
  if (pk != nullptr) keys_.push_back(pk);
  return pk;
}

EVP_PKEY* EncoderTest::ecx_from_private(const char* type, const Bytes& priv) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, type, nullptr);
  if (pctx == nullptr) return nullptr;
  // The parameter needs a pointer to non-const bytes, so it gets a local copy, which lasts until
  // the import is done.
  Bytes copy = priv;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("priv", copy.data(), copy.size()),
                         TSRL_PARAM_construct_end()};
  EVP_PKEY* pk = nullptr;
  if (EVP_PKEY_fromdata_init(pctx) <= 0 ||
      EVP_PKEY_fromdata(pctx, &pk, EVP_PKEY_KEYPAIR, params) <= 0)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  if (pk != nullptr) keys_.push_back(pk);
  return pk;
}

namespace {

// arg must point to an int. The call is counted before the length check, so a request with too
// small a buffer counts too. The password is returned without a terminating null, by its length.
int counting_password(char* buf, int size, int, void* arg) {
  ++*static_cast<int*>(arg);
  const int n = static_cast<int>(std::strlen(kPass));
  if (n > size) return -1;
  std::memcpy(buf, kPass, static_cast<size_t>(n));
  return n;
}

}  // namespace

Bytes EncoderTest::encode(EVP_PKEY* pk, int selection, const char* type, const char* structure,
                          int* ok, const char* cipher, int* asks) {
  int dummy = 0;
  if (ok == nullptr) ok = &dummy;
  *ok = 0;
  TSRL_ENCODER_CTX* ectx = TSRL_ENCODER_CTX_new_for_pkey(pk, selection, type, structure, nullptr);
  if (ectx == nullptr) return {};
  // With asks the password comes from the counting callback, even when no cipher is set, so a test
  // can see whether it was asked for. Without asks a cipher gets the fixed passphrase, and no
  // cipher needs no further setup.
  const bool set =
      (cipher == nullptr || TSRL_ENCODER_CTX_set_cipher(ectx, cipher, nullptr)) &&
      (asks != nullptr
           ? TSRL_ENCODER_CTX_set_pem_password_cb(ectx, counting_password, asks)
           : cipher == nullptr ||
                 TSRL_ENCODER_CTX_set_passphrase(
                     ectx, reinterpret_cast<const unsigned char*>(kPass), std::strlen(kPass)));
  if (!set) {
    TSRL_ENCODER_CTX_free(ectx);
    return {};
  }
  unsigned char* data = nullptr;
  size_t len = 0;
  *ok = TSRL_ENCODER_to_data(ectx, &data, &len);
  Bytes out;
  if (data != nullptr) out.assign(data, data + len);
  // The output may hold a private key.
  CRYPTO_clear_free(data, len, __FILE__, __LINE__);
  TSRL_ENCODER_CTX_free(ectx);
  return out;
}

TSRL_ENCODER* EncoderTest::fetch(const char* name, const char* props) {
  TSRL_ENCODER* e = TSRL_ENCODER_fetch(ctx_, name, props);
  if (e != nullptr) encoders_.push_back(e);
  return e;
}

void* EncoderTest::provctx(TSRL_ENCODER* e) {
  return TSRL_PROVIDER_get0_provider_ctx(TSRL_ENCODER_get0_provider(e));
}

// Returns -100 when no context could be made, -101 when the parameters were refused, and otherwise
// the encoder's own result. In the first two cases out is left as it was.
int EncoderTest::encode_with(TSRL_ENCODER* e, const void* key, int selection, Bytes* out,
                             const TSRL_PARAM* params, const TSRL_PARAM* abstract,
                             TSRL_PASSPHRASE_CALLBACK* cb, void* cbarg) {
  // An encoder without newctx is given the provider's context in place of one of its own.
  void* ectx = e->newctx != nullptr ? e->newctx(provctx(e)) : provctx(e);
  if (ectx == nullptr) return -100;
  int ret = -101;
  if (params == nullptr || e->set_ctx_params(ectx, params)) {
    BIO* mem = BIO_new(BIO_s_mem());
    TSRL_CORE_BIO* cb_out = tsrl_core_bio_new_from_bio(mem);
    ret = e->encode(ectx, cb_out, key, abstract, selection, cb, cbarg);
    // Runs whatever encode returned, so a test can also check what a failed call has written.
    out->assign(BIO_ctrl_pending(mem), 0);
    if (!out->empty()) {
      // EXPECT_EQ and not ASSERT_EQ: a mismatch is reported, but the clean-up below still runs.
      EXPECT_EQ(BIO_read(mem, out->data(), static_cast<int>(out->size())),
                static_cast<int>(out->size()));
    }
    (void)tsrl_core_bio_free(cb_out);
    BIO_free(mem);
  }
  if (e->freectx != nullptr) e->freectx(ectx);
  return ret;
}

int EncoderTest::last_reason() {
  // Peeking leaves the error queued, so asking twice gives the same answer. An empty queue gives
  // 0.
  const unsigned long e = ERR_peek_last_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

// Returns the direct children of one constructed element with tag, content and full encoding. 30
// 06 02 01 05 04 01 aa gives two: tag 2 with content 05 and tag 4 with content aa. Malformed input
// gives an empty list, as does an element without content; the outer tag is not checked.
std::vector<Tlv> children(const Bytes& der) {
  std::vector<Tlv> out;
  // Skips the outer tag and length.
  auto read_len = [&](size_t* i, size_t* len) {
    if (*i >= der.size()) return false;
    unsigned b = der[(*i)++];
    if (b < 0x80) {
      *len = b;
      return true;
    }
    // In the long form the low seven bits count the length bytes: 82 01 0a means two bytes and a
    // length of 266. A count of 0 is the indefinite form, which DER forbids, and more than three
    // bytes are refused.
    const unsigned n = b & 0x7f;
    if (n == 0 || n > 3) return false;
    *len = 0;
    for (unsigned k = 0; k < n; ++k) {
      if (*i >= der.size()) return false;
      *len = (*len << 8) | der[(*i)++];
    }
    return true;
  };
  size_t i = 1, len = 0;
  // The outer element has to fill the input exactly, so trailing bytes are rejected.
  if (der.empty() || !read_len(&i, &len) || i + len != der.size()) return out;
  while (i < der.size()) {
    const size_t start = i;
    const unsigned tag = der[i++];
    // A child that runs past the end discards the children already collected, so a caller does not
    // get a partial list.
    if (!read_len(&i, &len) || i + len > der.size()) return {};
    out.push_back(
        {tag, Bytes(der.begin() + static_cast<long>(i), der.begin() + static_cast<long>(i + len)),
         Bytes(der.begin() + static_cast<long>(start), der.begin() + static_cast<long>(i + len))});
    i += len;
  }
  return out;
}

}  // namespace enctest

// Key parameters of a key without a provider side, answered from the legacy key's components.
// One table, searched by parameter key; each entry's getter points p2 at the component and lets
// the default step write the caller's parameter.
#include <cstring>

#include "internal/ctrl_params_translate.h"
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bn.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::xlate {

namespace {

// The additional primes a getter can serve.
constexpr int kMaxExtraPrimes = 10;

// In the key-get state p2 comes in holding the key itself. The getters later point p2 at the
// component to be written, so this has to be read before put_bn or put_owned_octets runs.
const EVP_PKEY* key_of(const Work* w) { return static_cast<const EVP_PKEY*>(w->p2); }

// Raises the error and hands back the given result, so a getter can refuse a key type in one
// return statement.
int unsupported_key(int ret) { return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_UNSUPPORTED_KEY_TYPE); }

// Both DH types keep their legacy key behind the same DH accessors, so the getters treat them
// alike. The RSA and RSA-PSS pair below works the same way.
bool is_dh(int type) { return type == EVP_PKEY_DH || type == EVP_PKEY_DHX; }
bool is_rsa(int type) { return type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS; }

// The component as the parameter's number; a missing component is no value.
int put_bn(int state, const Translation* t, Work* w, const BIGNUM* bn) {
  // Checking the caller's type here matters for "pub", whose row leaves the type to the caller. A
  // result of 0 also ends the walk over the caller's list.
  if (bn == nullptr || w->params->data_type != TSRL_PARAM_UNSIGNED_INTEGER) return 0;
  w->p2 = const_cast<BIGNUM*>(bn);
  // In the key-get state the default step goes straight to the write-back, which sees a non-null
  // p2 and stores it as a big number instead of taking p1.
  return default_fixup_args(state, t, w);
}

// DH keys map their group number through the named-group table, EC keys map the curve's NID to a
// name, and other key types are refused. A null legacy key, an explicit curve or an unlisted group
// all end with name still null.
int get_payload_group_name(int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  const int type = EVP_PKEY_get_base_id(pk);
  const char* name = nullptr;
  if (is_dh(type)) {
    const DH* dh = EVP_PKEY_get0_DH(pk);
    const FFC_NAMED_GROUP* g =
        dh != nullptr ? tsrl_ffc_uid_to_dh_named_group(tsrl_dh_get0_nid(dh)) : nullptr;
    if (g != nullptr) name = tsrl_ffc_named_group_get_name(g);
  } else if (type == EVP_PKEY_EC) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk);
    const EC_GROUP* grp = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
    const int nid = grp != nullptr ? EC_GROUP_get_curve_name(grp) : NID_undef;
    if (nid != NID_undef) name = TSRL_EC_curve_nid2name(nid);
  } else {
    return unsupported_key(0);
  }
  // A key without a named group leaves the parameter as it was.
  if (name == nullptr) return 1;
  // The text is written from p2 as a terminated string. The pointer is borrowed from the group
  // tables, so no buffer is recorded for release.
  w->p2 = const_cast<char*>(name);
  w->p1 = static_cast<int>(std::strlen(name));
  return default_fixup_args(state, t, w);
}

// Answers for DH and EC keys; RSA exposes its private exponent through "d" instead. A key holding
// just the public half gives a null number, which put_bn turns into 0.
int get_payload_private_key(int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  const int type = EVP_PKEY_get_base_id(pk);
  if (is_dh(type)) {
    const DH* dh = EVP_PKEY_get0_DH(pk);
    return put_bn(state, t, w, dh != nullptr ? DH_get0_priv_key(dh) : nullptr);
  }
  if (type == EVP_PKEY_EC) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk);
    return put_bn(state, t, w, ec != nullptr ? EC_KEY_get0_private_key(ec) : nullptr);
  }
  return unsupported_key(0);
}

// The octets at an allocation owned by the translation, written by the default step.
int put_owned_octets(int state, const Translation* t, Work* w, unsigned char* buf, size_t len) {
  // Recording the buffer in the Work first means its release no longer depends on how the default
  // step ends, so callers must not free it after this call.
  w->allocated_buf = buf;
  w->allocated_buf_len = len;
  w->p2 = buf;
  // For octets in the key-get state the write-back takes the length from sz, not from p1.
  w->sz = len;
  return default_fixup_args(state, t, w);
}

// The caller's parameter type picks the form: an unsigned integer receives the bare number, an
// octet string receives the fixed-width encoding, and other types get 0.
int dh_public_key(int state, const Translation* t, Work* w, const DH* dh) {
  const BIGNUM* pub = dh != nullptr ? DH_get0_pub_key(dh) : nullptr;
  if (w->params->data_type == TSRL_PARAM_UNSIGNED_INTEGER) return put_bn(state, t, w, pub);
  if (w->params->data_type != TSRL_PARAM_OCTET_STRING || pub == nullptr) return 0;
  // The prime is needed for its width alone, so a key without one can still answer in number form
  // but not in octets.
  const BIGNUM* p = DH_get0_p(dh);
  if (p == nullptr) return 0;
  // Left-padded to the size of the prime, as key exchange sends it.
  const int len = (BN_num_bits(p) + 7) / 8;
  // A 2048-bit prime gives (2048 + 7) / 8 = 256 bytes, and a public value with leading zero bytes
  // still fills all 256. At least one byte is requested, so a null result can only mean that the
  // allocation failed.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len > 0 ? static_cast<size_t>(len) : 1));
  if (buf == nullptr) return 0;
  // The padded writer fails when the number needs more than len bytes. The buffer is not yet
  // recorded in the Work at this point, so it must be freed here.
  if (BN_bn2binpad(pub, buf, len) < 0) {
    TSRL_free(buf);
    return 0;
  }
  return put_owned_octets(state, t, w, buf, static_cast<size_t>(len));
}

// EC public keys are served as an octet string only; the affine coordinates as numbers come from
// "qx" and "qy".
int ec_public_key(int state, const Translation* t, Work* w, const EC_KEY* ec) {
  if (w->params->data_type != TSRL_PARAM_OCTET_STRING || ec == nullptr) return 0;
  const EC_GROUP* grp = EC_KEY_get0_group(ec);
  const EC_POINT* pub = EC_KEY_get0_public_key(ec);
  if (grp == nullptr || pub == nullptr) return 0;
  unsigned char* buf = nullptr;
  // The call allocates buf and returns its length, with 0 for failure. In compressed form a point
  // on a 256-bit curve takes 33 bytes: one prefix byte and the 32-byte x coordinate.
  const size_t len = EC_POINT_point2buf(grp, pub, POINT_CONVERSION_COMPRESSED, &buf, nullptr);
  if (len == 0) return 0;
  return put_owned_octets(state, t, w, buf, len);
}

// Chooses the encoder by key type. DH can answer as number or octets, DSA as a number only and EC
// as octets only; RSA has no single public value and is refused.
int get_payload_public_key(int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  const int type = EVP_PKEY_get_base_id(pk);
  if (is_dh(type)) return dh_public_key(state, t, w, EVP_PKEY_get0_DH(pk));
  if (type == EVP_PKEY_DSA) {
    const DSA* dsa = EVP_PKEY_get0_DSA(pk);
    return put_bn(state, t, w, dsa != nullptr ? DSA_get0_pub_key(dsa) : nullptr);
  }
  if (type == EVP_PKEY_EC) return ec_public_key(state, t, w, EVP_PKEY_get0_EC_KEY(pk));
  return unsupported_key(0);
}

// Serves both affine coordinates. They are not stored in the key as numbers, so they are computed
// from the public point on each request.
int get_payload_public_key_ec(int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  const EC_KEY* ec = EVP_PKEY_get_base_id(pk) == EVP_PKEY_EC ? EVP_PKEY_get0_EC_KEY(pk) : nullptr;
  if (ec == nullptr) return unsupported_key(0);
  if (w->params->data_type != TSRL_PARAM_UNSIGNED_INTEGER) return 0;
  const EC_GROUP* grp = EC_KEY_get0_group(ec);
  const EC_POINT* pub = EC_KEY_get0_public_key(ec);
  if (grp == nullptr || pub == nullptr) return 0;
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  // The guard is set before the null checks, so a failure of either allocation still releases the
  // other number. It runs after put_bn has returned, by which time the value has been written to
  // the caller's parameter.
  auto free_xy = tsrl::scope_exit([&] {
    BN_free(x);
    BN_free(y);
  });
  if (x == nullptr || y == nullptr || !EC_POINT_get_affine_coordinates(grp, pub, x, y, nullptr))
    return 0;
  return put_bn(state, t, w, std::strncmp(w->params->key, "qx", 2) == 0 ? x : y);
}

// Selects which of the three domain parameters a shared getter returns.
enum class Ffc { P, G, Q };

// DH and DSA keys hold the same p, q and g, so one body serves the three rows. The pointers start
// as null and stay so when there is no legacy key, which put_bn reports as 0.
int get_dh_dsa_payload(Ffc which, int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  const int type = EVP_PKEY_get_base_id(pk);
  const BIGNUM *p = nullptr, *q = nullptr, *g = nullptr;
  if (is_dh(type)) {
    const DH* dh = EVP_PKEY_get0_DH(pk);
    if (dh != nullptr) DH_get0_pqg(dh, &p, &q, &g);
  } else if (type == EVP_PKEY_DSA) {
    const DSA* dsa = EVP_PKEY_get0_DSA(pk);
    if (dsa != nullptr) DSA_get0_pqg(dsa, &p, &q, &g);
  } else {
    // Only a request for p raises an error on a key of another type; g and q fail quietly with 0.
    return which == Ffc::P ? unsupported_key(0) : 0;
  }
  return put_bn(state, t, w, which == Ffc::P ? p : which == Ffc::G ? g : q);
}

// Table rows hold plain function pointers with a fixed signature, so each selector value needs its
// own small wrapper.
int get_dh_dsa_payload_p(int state, const Translation* t, Work* w) {
  return get_dh_dsa_payload(Ffc::P, state, t, w);
}
int get_dh_dsa_payload_g(int state, const Translation* t, Work* w) {
  return get_dh_dsa_payload(Ffc::G, state, t, w);
}
int get_dh_dsa_payload_q(int state, const Translation* t, Work* w) {
  return get_dh_dsa_payload(Ffc::Q, state, t, w);
}

// Gives null both for a key of another type and for an RSA key without its legacy structure. The
// RSA getters answer either case with 0 and raise nothing.
const RSA* rsa_of(const Work* w) {
  const EVP_PKEY* pk = key_of(w);
  return is_rsa(EVP_PKEY_get_base_id(pk)) ? EVP_PKEY_get0_RSA(pk) : nullptr;
}

enum class RsaPart { N, E, D };

// Fetches all three numbers and passes on the chosen one. For a public key d is null, so "d"
// yields 0 while "n" and "e" still work.
int get_rsa_payload(RsaPart which, int state, const Translation* t, Work* w) {
  const RSA* r = rsa_of(w);
  if (r == nullptr) return 0;
  const BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  RSA_get0_key(r, &n, &e, &d);
  return put_bn(state, t, w, which == RsaPart::N ? n : which == RsaPart::E ? e : d);
}

int get_rsa_payload_n(int state, const Translation* t, Work* w) {
  return get_rsa_payload(RsaPart::N, state, t, w);
}
int get_rsa_payload_e(int state, const Translation* t, Work* w) {
  return get_rsa_payload(RsaPart::E, state, t, w);
}
int get_rsa_payload_d(int state, const Translation* t, Work* w) {
  return get_rsa_payload(RsaPart::D, state, t, w);
}

// The values of additional prime i (prime, CRT exponent, CRT coefficient), when the key has it.
struct ExtraPrime {
  const BIGNUM* prime = nullptr;
  const BIGNUM* exp = nullptr;
  const BIGNUM* coeff = nullptr;
};

ExtraPrime extra_prime(const RSA* r, int i) {
  const int count = RSA_get_multi_prime_extra_count(r);
  // The library calls below take no array size and fill one slot for each additional prime the key
  // has. The count therefore has to be held to the array length before they run, not just the
  // index i.
  if (i < 0 || i >= count || count > kMaxExtraPrimes) return {};
  const BIGNUM* primes[kMaxExtraPrimes] = {};
  const BIGNUM* exps[kMaxExtraPrimes] = {};
  const BIGNUM* coeffs[kMaxExtraPrimes] = {};
  if (!RSA_get0_multi_prime_factors(r, primes) || !RSA_get0_multi_prime_crt_params(r, exps, coeffs))
    return {};
  return {primes[i], exps[i], coeffs[i]};
}

// Names the three families of CRT values; together with an index it identifies one table row.
enum class Crt { Factor, Exponent, Coefficient };

// k is the row's number less one. The first two primes live in the key's own fields and later ones
// in the additional-prime list, so each branch shifts k before asking for an extra.
template <Crt kind, int k>
int get_rsa_crt(int state, const Translation* t, Work* w) {
  const RSA* r = rsa_of(w);
  if (r == nullptr) return 0;
  const BIGNUM* bn = nullptr;
  if constexpr (kind == Crt::Factor) {
    const BIGNUM *p = nullptr, *q = nullptr;
    RSA_get0_factors(r, &p, &q);
    // "rsa-factor3" has k = 2 and so reads additional prime 0; "rsa-factor10" has k = 9 and reads
    // additional prime 7. A key without that many primes gives null.
    bn = k == 0 ? p : k == 1 ? q : extra_prime(r, k - 2).prime;
  } else if constexpr (kind == Crt::Exponent) {
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_crt_params(r, &dmp1, &dmq1, &iqmp);
    bn = k == 0 ? dmp1 : k == 1 ? dmq1 : extra_prime(r, k - 2).exp;
  } else {
    const BIGNUM *dmp1 = nullptr, *dmq1 = nullptr, *iqmp = nullptr;
    RSA_get0_crt_params(r, &dmp1, &dmq1, &iqmp);
    // The first two primes share a single coefficient, so the shift here is 1 and not 2:
    // "rsa-coefficient2" has k = 1 and reads additional prime 0.
    bn = k == 0 ? iqmp : extra_prime(r, k - 1).coeff;
  }
  return put_bn(state, t, w, bn);
}

// Reports whether the curve came from explicit parameters. A missing legacy key is folded into the
// negative result, so both raise the same invalid-key error; other answers go out through p1 as an
// int.
int get_ec_decoded_from_explicit_params(int state, const Translation* t, Work* w) {
  const EVP_PKEY* pk = key_of(w);
  if (EVP_PKEY_get_base_id(pk) != EVP_PKEY_EC) return unsupported_key(0);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk);
  const int v = ec != nullptr ? EC_KEY_decoded_from_explicit_params(ec) : -1;
  if (v < 0) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY);
  if (w->params->data_type != TSRL_PARAM_INTEGER) return 0;
  w->p1 = v;
  return default_fixup_args(state, t, w);
}

constexpr int G = kActionGet;
constexpr unsigned I = kTypeInt, U = kTypeUint, T = kTypeUtf8, C = kTypeCaller;

// A getter row: any key type, any operation, no command and no command strings.
constexpr Translation row(const char* key, unsigned type, Fixup fixup) {
  // The -1 values are wildcards for lookup_translation_entry, and the zero command and null
  // strings leave the parameter key as the only thing a row can match on.
  return {G, -1, -1, -1, 0, nullptr, nullptr, key, type, fixup};
}

// Keys are compared whole and without regard to case, so "p", "priv" and "pub" do not clash. The
// keys are distinct, which makes row order irrelevant here. Only "pub" takes its type from the
// caller.
constexpr Translation kKeyTable[] = {
    row("group", T, get_payload_group_name),
    row("priv", U, get_payload_private_key),
    row("pub", C, get_payload_public_key),
    row("qx", U, get_payload_public_key_ec),
    row("qy", U, get_payload_public_key_ec),
    row("p", U, get_dh_dsa_payload_p),
    row("g", U, get_dh_dsa_payload_g),
    row("q", U, get_dh_dsa_payload_q),
    row("n", U, get_rsa_payload_n),
    row("e", U, get_rsa_payload_e),
    row("d", U, get_rsa_payload_d),
    row("rsa-factor1", U, get_rsa_crt<Crt::Factor, 0>),
    row("rsa-factor2", U, get_rsa_crt<Crt::Factor, 1>),
    row("rsa-factor3", U, get_rsa_crt<Crt::Factor, 2>),
    row("rsa-factor4", U, get_rsa_crt<Crt::Factor, 3>),
    row("rsa-factor5", U, get_rsa_crt<Crt::Factor, 4>),
    row("rsa-factor6", U, get_rsa_crt<Crt::Factor, 5>),
    row("rsa-factor7", U, get_rsa_crt<Crt::Factor, 6>),
    row("rsa-factor8", U, get_rsa_crt<Crt::Factor, 7>),
    row("rsa-factor9", U, get_rsa_crt<Crt::Factor, 8>),
    row("rsa-factor10", U, get_rsa_crt<Crt::Factor, 9>),
    row("rsa-exponent1", U, get_rsa_crt<Crt::Exponent, 0>),
    row("rsa-exponent2", U, get_rsa_crt<Crt::Exponent, 1>),
    row("rsa-exponent3", U, get_rsa_crt<Crt::Exponent, 2>),
    row("rsa-exponent4", U, get_rsa_crt<Crt::Exponent, 3>),
    row("rsa-exponent5", U, get_rsa_crt<Crt::Exponent, 4>),
    row("rsa-exponent6", U, get_rsa_crt<Crt::Exponent, 5>),
    row("rsa-exponent7", U, get_rsa_crt<Crt::Exponent, 6>),
    row("rsa-exponent8", U, get_rsa_crt<Crt::Exponent, 7>),
    row("rsa-exponent9", U, get_rsa_crt<Crt::Exponent, 8>),
    row("rsa-exponent10", U, get_rsa_crt<Crt::Exponent, 9>),
    row("rsa-coefficient1", U, get_rsa_crt<Crt::Coefficient, 0>),
    row("rsa-coefficient2", U, get_rsa_crt<Crt::Coefficient, 1>),
    row("rsa-coefficient3", U, get_rsa_crt<Crt::Coefficient, 2>),
    row("rsa-coefficient4", U, get_rsa_crt<Crt::Coefficient, 3>),
    row("rsa-coefficient5", U, get_rsa_crt<Crt::Coefficient, 4>),
    row("rsa-coefficient6", U, get_rsa_crt<Crt::Coefficient, 5>),
    row("rsa-coefficient7", U, get_rsa_crt<Crt::Coefficient, 6>),
    row("rsa-coefficient8", U, get_rsa_crt<Crt::Coefficient, 7>),
    row("rsa-coefficient9", U, get_rsa_crt<Crt::Coefficient, 8>),
    row("decoded-from-explicit", I, get_ec_decoded_from_explicit_params),
};
constexpr size_t kKeyCount = sizeof(kKeyTable) / sizeof(kKeyTable[0]);
// Adding or removing a row means changing this number too, or the build stops.
static_assert(kKeyCount == 41);

}  // namespace

const Translation* key_table(size_t* count) {
  *count = kKeyCount;
  return kKeyTable;
}

}  // namespace tsrl::xlate

using namespace tsrl::xlate;

// Fills a key-terminated parameter list. It stops at the first entry that fails, with earlier
// entries already written. A null or empty list counts as success, and a key not in the table
// gives -2.
int evp_pkey_get_params_by_translation(const EVP_PKEY* pk, TSRL_PARAM* params) {
  if (params == nullptr || params->key == nullptr) return 1;
  int ret = 1;
  for (TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    Translation tmpl{};
    tmpl.action = kActionGet;
    tmpl.param_key = p->key;
    const Translation* t = lookup_translation_entry(&tmpl, kKeyTable, kKeyCount);
    if (t == nullptr || t->action != kActionGet || t->fixup == nullptr) return -2;
    // Each parameter gets a fresh Work, so no pointer or buffer carries over from the one before.
    // The guard is declared after the Work and is therefore destroyed first.
    Work w{};
    BufferGuard guard{w};
    w.action = t->action;
    w.p2 = const_cast<EVP_PKEY*>(pk);
    w.params = p;
    // The getter is called directly for a single state; there is no command to send and so no pre
    // and post pair as in the context translation.
    ret = t->fixup(kStKeyGet, t, &w);
    if (ret <= 0) return ret;
  }
  return ret;
}

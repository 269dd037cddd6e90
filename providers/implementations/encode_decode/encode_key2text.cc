// The text encoders: a readable dump of an RSA, DH, DSA, EC or ECX provider key, with the parts
// the selection asks for. They keep no context of their own.
#include "internal/bn.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/ec_backend.h"
#include "internal/ec_kmgmt.h"
#include "internal/ecx.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/prov_key2text.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"

namespace {

// Dumps a provider key as labelled text, with the selection bits deciding which parts appear. Each
// dispatch table leads to a key2text_encode instance, which wraps the core BIO and calls one
// writer: DH and DSA meet in ffc_key_to_text, EC and SM2 in ec_to_text, the X and ED types in
// ecx_to_text, RSA and RSA-PSS in rsa_to_text. Several bits may be set at once, and the private
// bit is tested first when a header is chosen. Writers return 1 or 0 and print straight to the
// BIO, so a failure midway can leave part of a dump behind.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;
constexpr int kSelectDomain = 0x04;
constexpr int kSelectOther = 0x80;

// Raises the reason and yields 0, the writers' failure value, so that a check can raise and return
// in one statement.
int fail(int reason) { return TSRL_FAIL(0, ERR_LIB_PROV, reason); }

// DH and DSA keys share one writer over their accessors and labels.
struct FfcKeyText {
  // Headers come without a colon, because the writer's format adds it together with the bit count.
  // The labels below bring their own.
  const char* private_header;
  const char* public_header;
  const char* params_header;
  const char* private_label;
  const char* public_label;
};

// Left undefined on purpose of the specialisations: a key type without one does not compile.
template <typename Key>
struct FfcAccess;

template <>
struct FfcAccess<DH> {
  static constexpr FfcKeyText kText = {"DH Private-Key", "DH Public-Key", "DH Parameters",
                                       "private-key:", "public-key:"};
  static const BIGNUM* priv(const DH* k) { return DH_get0_priv_key(k); }
  static const BIGNUM* pub(const DH* k) { return DH_get0_pub_key(k); }
  // The accessor takes a non-const key, hence the cast; the result is held as const and just read.
  static const FFC_PARAMS* params(const DH* k) { return tsrl_dh_get0_params(const_cast<DH*>(k)); }
  static const BIGNUM* p(const DH* k) { return DH_get0_p(k); }
  static long length(const DH* k) { return DH_get_length(k); }
};

template <>
struct FfcAccess<DSA> {
  static constexpr FfcKeyText kText = {"Private-Key", "Public-Key", "DSA-Parameters",
                                       "priv:", "pub: "};
  static const BIGNUM* priv(const DSA* k) { return DSA_get0_priv_key(k); }
  static const BIGNUM* pub(const DSA* k) { return DSA_get0_pub_key(k); }
  static const FFC_PARAMS* params(const DSA* k) {
    return tsrl_dsa_get0_params(const_cast<DSA*>(k));
  }
  static const BIGNUM* p(const DSA* k) { return DSA_get0_p(k); }
  // Zero makes the shared writer leave out the recommended-length line for DSA.
  static long length(const DSA*) { return 0; }
};

// Gathers and checks every requested part before the first print, so a key that lacks one raises
// an error and leaves the output empty. A and its static members supply all that differs between
// DH and DSA.
template <typename Key>
int ffc_key_to_text(BIO* out, const Key* key, int selection) {
  using A = FfcAccess<Key>;
  if (out == nullptr || key == nullptr) return fail(ERR_R_PASSED_NULL_PARAMETER);
  // The first match wins: 0x07 prints the private header, 0x06 the public one and 0x04 the
  // parameters one. 0x80 alone matches none and is refused below.
  const char* header = (selection & kSelectPrivate) != 0  ? A::kText.private_header
                       : (selection & kSelectPublic) != 0 ? A::kText.public_header
                       : (selection & kSelectDomain) != 0 ? A::kText.params_header
                                                          : nullptr;
  // Nothing this writer knows is selected: there is no header to print.
  if (header == nullptr) return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  const BIGNUM* priv = nullptr;
  const BIGNUM* pub = nullptr;
  const FFC_PARAMS* params = nullptr;
  if ((selection & kSelectPrivate) != 0 && (priv = A::priv(key)) == nullptr)
    return fail(PROV_R_NOT_A_PRIVATE_KEY);
  // A private dump shows the public value too, so a key holding just its private half is refused
  // here even if the public bit is clear.
  if ((selection & (kSelectPrivate | kSelectPublic)) != 0 && (pub = A::pub(key)) == nullptr)
    return fail(PROV_R_NOT_A_PUBLIC_KEY);
  if ((selection & kSelectDomain) != 0 && (params = A::params(key)) == nullptr)
    return fail(PROV_R_NOT_PARAMETERS);
  // The prime is needed even when the domain is not selected, because its bit length goes into the
  // header.
  const BIGNUM* p = A::p(key);
  if (p == nullptr) return fail(PROV_R_INVALID_KEY);

  if (BIO_printf(out, "%s: (%d bit)\n", header, BN_num_bits(p)) <= 0) return 0;
  if (priv != nullptr && !print_labeled_bignum(out, A::kText.private_label, priv)) return 0;
  if (pub != nullptr && !print_labeled_bignum(out, A::kText.public_label, pub)) return 0;
  if (params != nullptr && !ffc_params_to_text(out, params)) return 0;
  // This line does not depend on the selection: a DH key with a length set shows it in a
  // public-only dump as well.
  const long length = A::length(key);
  if (length > 0 && BIO_printf(out, "recommended-private-length: %ld bits\n", length) <= 0)
    return 0;
  return 1;
}

int dh_to_text(BIO* out, const void* key, int selection) {
  return ffc_key_to_text(out, static_cast<const DH*>(key), selection);
}

int dsa_to_text(BIO* out, const void* key, int selection) {
  return ffc_key_to_text(out, static_cast<const DSA*>(key), selection);
}

// A byte buffer handed out by the EC conversions, wiped on release when it held a secret.
struct EcBytes {
  unsigned char* data = nullptr;
  size_t len = 0;
  // Set this before the buffer is filled, so that every return path after that wipes the contents.
  bool secret = false;
  EcBytes() = default;
  // The destructor frees data, so a copy would free the same buffer twice.
  EcBytes(const EcBytes&) = delete;
  EcBytes& operator=(const EcBytes&) = delete;
  ~EcBytes() {
    // Wiping relies on len, which must match the buffer in data. A holder that was never filled
    // has a null pointer and length 0.
    if (secret)
      TSRL_clear_free(data, len);
    else
      TSRL_free(data);
  }
};

// Prints the base point in the group's own conversion form and names that form in the label. A
// group without a generator, or with a form not listed here, fails before anything is printed.
int ec_generator_to_text(BIO* out, const EC_GROUP* group, BN_CTX* bnctx) {
  const EC_POINT* generator = EC_GROUP_get0_generator(group);
  if (generator == nullptr) return 0;
  const point_conversion_form_t form = EC_GROUP_get_point_conversion_form(group);
  const char* label = nullptr;
  switch (form) {
    case POINT_CONVERSION_COMPRESSED:
      label = "Generator (compressed):";
      break;
    case POINT_CONVERSION_UNCOMPRESSED:
      label = "Generator (uncompressed):";
      break;
    case POINT_CONVERSION_HYBRID:
      label = "Generator (hybrid):";
      break;
    default:
      return 0;
  }
  EcBytes g;
  // The conversion allocates the buffer and g takes ownership of it; length 0 means it failed.
  g.len = EC_POINT_point2buf(group, generator, form, &g.data, bnctx);
  return g.len != 0 && print_labeled_buf(out, label, g.data, g.len);
}

// Spells out the curve for groups that are not marked as named: field, coefficients, generator and
// order, then cofactor and seed where the group has them.
int ec_explicit_params_to_text(BIO* out, const EC_KEY* key, const EC_GROUP* group) {
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  if (bnctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(bnctx); });
  // Declared after free_ctx, so it is destroyed first, while bnctx is still alive. The numbers
  // taken from bnctx below belong to it and are not freed one by one.
  tsrl::bn::CtxFrame frame(bnctx);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return 0;
  const int field_type = EC_GROUP_get_field_type(group);
  if (BIO_printf(out, "Field Type: %s\n", OBJ_nid2sn(field_type)) <= 0) return 0;
  BIGNUM* p = BN_CTX_get(bnctx);
  BIGNUM* a = BN_CTX_get(bnctx);
  BIGNUM* b = BN_CTX_get(bnctx);
  // Checking the last number is enough: once BN_CTX_get fails, the later calls on that context
  // fail too.
  if (b == nullptr || !EC_GROUP_get_curve(group, p, a, b, bnctx)) return 0;
  const char* p_label = "Prime:";
  // Over a binary field p holds the reduction polynomial rather than a prime, so the label changes
  // and the basis is named first.
  if (field_type == NID_characteristic_two_field) {
    const int basis = EC_GROUP_get_basis_type(group);
    if (basis == 0 || BIO_printf(out, "Basis Type: %s\n", OBJ_nid2sn(basis)) <= 0) return 0;
    p_label = "Polynomial:";
  }
  if (!print_labeled_bignum(out, p_label, p) || !print_labeled_bignum(out, "A:   ", a) ||
      !print_labeled_bignum(out, "B:   ", b) || !ec_generator_to_text(out, group, bnctx) ||
      !print_labeled_bignum(out, "Order: ", order))
    return 0;
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
  if (cofactor != nullptr && !print_labeled_bignum(out, "Cofactor: ", cofactor)) return 0;
  const unsigned char* seed = EC_GROUP_get0_seed(group);
  if (seed != nullptr && !print_labeled_buf(out, "Seed:", seed, EC_GROUP_get_seed_len(group)))
    return 0;
  return 1;
}

// A group flagged as a named curve is printed by name, and any other goes to the explicit dump. A
// flagged group without a curve number fails.
int ec_params_to_text(BIO* out, const EC_KEY* key, const EC_GROUP* group) {
  if ((EC_GROUP_get_asn1_flag(group) & TSRL_EC_NAMED_CURVE) == 0)
    return ec_explicit_params_to_text(out, key, group);
  const int nid = EC_GROUP_get_curve_name(group);
  if (nid == 0) return 0;
  if (BIO_printf(out, "%s: %s\n", "ASN1 OID", OBJ_nid2sn(nid)) <= 0) return 0;
  // A curve with no NIST name is complete after its OID line, so null counts as success.
  const char* nist = EC_curve_nid2nist(nid);
  return nist == nullptr || BIO_printf(out, "%s: %s\n", "NIST CURVE", nist) > 0;
}

// Converts the requested key parts to bytes before printing, then adds the domain parameters if
// selected. Selection 0x01 prints header, priv and pub; 0x07 prints the curve after them.
int ec_to_text(BIO* out, const void* vkey, int selection) {
  const auto* key = static_cast<const EC_KEY*>(vkey);
  if (out == nullptr || key == nullptr) return fail(ERR_R_PASSED_NULL_PARAMETER);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return fail(PROV_R_INVALID_KEY);
  // This may stay null without being an error: an SM2 key dumped for its parameters alone gets no
  // header line, just the parameters.
  const char* header = nullptr;
  if ((selection & kSelectPrivate) != 0)
    header = "Private-Key";
  else if ((selection & kSelectPublic) != 0)
    header = "Public-Key";
  else if ((selection & kSelectDomain) != 0 && EC_GROUP_get_curve_name(group) != NID_SM2)
    header = "EC-Parameters";

  EcBytes priv;
  priv.secret = true;
  EcBytes pub;
  if ((selection & kSelectPrivate) != 0) {
    // Testing for the scalar first gives a missing private key its own reason, apart from a
    // conversion that fails.
    if (EC_KEY_get0_private_key(key) == nullptr) return fail(PROV_R_NOT_A_PRIVATE_KEY);
    if ((priv.len = EC_KEY_priv2buf(key, &priv.data)) == 0) return 0;
  }
  // The private bit asks for the public point as well. If that is missing, the return still wipes
  // priv through its destructor.
  if ((selection & (kSelectPrivate | kSelectPublic)) != 0) {
    if (EC_KEY_get0_public_key(key) == nullptr) return fail(PROV_R_NOT_A_PUBLIC_KEY);
    if ((pub.len = EC_KEY_key2buf(key, EC_KEY_get_conv_form(key), &pub.data, nullptr)) == 0)
      return 0;
  }
  if (header != nullptr &&
      BIO_printf(out, "%s: (%d bit)\n", header, EC_GROUP_order_bits(group)) <= 0)
    return 0;
  // A null buffer means the part was not selected, since a failed conversion has already returned.
  if (priv.data != nullptr && !print_labeled_buf(out, "priv:", priv.data, priv.len)) return 0;
  if (pub.data != nullptr && !print_labeled_buf(out, "pub:", pub.data, pub.len)) return 0;
  // A dump of key parts alone is complete without the domain.
  if ((selection & kSelectDomain) == 0) return 1;
  return ec_params_to_text(out, key, group);
}

// Indexed by key->type, so the names must follow the order of the type values. The assertion
// checks just the count: four names for a highest value of 3.
constexpr const char* kEcxTypeNames[] = {"X25519", "X448", "ED25519", "ED448"};
static_assert(sizeof(kEcxTypeNames) / sizeof(kEcxTypeNames[0]) == ECX_KEY_TYPE_ED448 + 1);

// The header follows the selection, but the pub line follows the key: a private dump includes it
// whenever the key has its public half. These keys have no domain section to print.
int ecx_to_text(BIO* out, const void* vkey, int selection) {
  const auto* key = static_cast<const ECX_KEY*>(vkey);
  if (out == nullptr || key == nullptr) return fail(ERR_R_PASSED_NULL_PARAMETER);
  const char* type = kEcxTypeNames[key->type];
  if ((selection & kSelectPrivate) != 0) {
    if (key->privkey == nullptr) return fail(PROV_R_NOT_A_PRIVATE_KEY);
    if (BIO_printf(out, "%s Private-Key:\n", type) <= 0 ||
        !print_labeled_buf(out, "priv:", key->privkey, key->keylen))
      return 0;
  } else if ((selection & kSelectPublic) != 0) {
    // A public dump insists on the public half, whereas a private dump goes on without it.
    if (!key->haspubkey) return fail(PROV_R_NOT_A_PUBLIC_KEY);
    if (BIO_printf(out, "%s Public-Key:\n", type) <= 0) return 0;
  }
  // A key without its public half has no bytes to show there.
  if (key->haspubkey && !print_labeled_buf(out, "pub:", key->pubkey, key->keylen)) return 0;
  return 1;
}

// Reports PSS restrictions according to the key's type flag. A plain RSA key should have none, so
// it prints nothing unless some are found; a PSS key prints either its restrictions or a line
// saying there are none.
int rsa_pss_params_to_text(BIO* out, const RSA* key) {
  const RSA_PSS_PARAMS_INT* pss = tsrl_rsa_get0_pss_params_int(const_cast<RSA*>(key));
  // The mask isolates the type field, so the result can be compared for equality with the type
  // constants.
  const int type = RSA_test_flags(key, RSA_FLAG_TYPE_MASK);
  if (type == RSA_FLAG_TYPE_RSA) {
    if (!tsrl_rsa_pss_params_int_is_unrestricted(pss) &&
        BIO_printf(out, "(INVALID PSS PARAMETERS)\n") <= 0)
      return 0;
    return 1;
  }
  if (type != RSA_FLAG_TYPE_RSASSAPSS) return 1;
  if (tsrl_rsa_pss_params_int_is_unrestricted(pss))
    return BIO_printf(out, "No PSS parameter restrictions\n") > 0;
  const int hash = tsrl_rsa_pss_params_int_hashalg(pss);
  const int mgf = tsrl_rsa_pss_params_int_maskgenalg(pss);
  const int mgf_hash = tsrl_rsa_pss_params_int_maskgenhashalg(pss);
  const int salt = tsrl_rsa_pss_params_int_saltlen(pss);
  const int trailer = tsrl_rsa_pss_params_int_trailerfield(pss);
  const char* mgf_name = mgf == NID_MGF1 ? "mgf1" : tsrl_rsa_pss_mgf_nid2name(mgf);
  // The chain stops at the first failed write. Each field earns its default mark separately:
  // SHA-256 with salt length 20 marks the salt but not the hash. The mask line needs both MGF1 and
  // SHA-1 for its mark.
  return BIO_printf(out, "PSS parameter restrictions:\n") > 0 &&
         BIO_printf(out, "  Hash Algorithm: %s%s\n", tsrl_rsa_pss_digest_nid2name(hash),
                    hash == NID_SHA1 ? " (default)" : "") > 0 &&
         BIO_printf(out, "  Mask Algorithm: %s with %s%s\n", mgf_name,
                    tsrl_rsa_pss_digest_nid2name(mgf_hash),
                    mgf == NID_MGF1 && mgf_hash == NID_SHA1 ? " (default)" : "") > 0 &&
         BIO_printf(out, "  Minimum Salt Length: %d%s\n", salt, salt == 20 ? " (default)" : "") >
             0 &&
         BIO_printf(out, "  Trailer Field: 0x%x%s\n", static_cast<unsigned int>(trailer),
                    trailer == 1 ? " (default)" : "") > 0;
}

// Serves RSA and RSA-PSS keys alike. A private dump uses the lower-case modulus label and lists
// all the private values, a public one stops after modulus and exponent.
int rsa_to_text(BIO* out, const void* vkey, int selection) {
  const auto* key = static_cast<const RSA*>(vkey);
  if (out == nullptr || key == nullptr) return fail(ERR_R_PASSED_NULL_PARAMETER);
  BignumStack* factors = tsrl::sk_new_null<BIGNUM>();
  BignumStack* exps = tsrl::sk_new_null<BIGNUM>();
  BignumStack* coeffs = tsrl::sk_new_null<BIGNUM>();
  // Set up before the null check, so stacks that were created are released even if another one
  // failed. Only the stacks are freed: the numbers in them still belong to the key.
  auto free_stacks = tsrl::scope_exit([&] {
    tsrl::sk_free(factors);
    tsrl::sk_free(exps);
    tsrl::sk_free(coeffs);
  });
  if (factors == nullptr || exps == nullptr || coeffs == nullptr) return fail(ERR_R_CRYPTO_LIB);

  const bool with_private = (selection & kSelectPrivate) != 0;
  // This header and the null labels remain when neither key bit is selected, as with 0x80; modulus
  // and exponent are printed even then.
  const char* header = "RSA key";
  const char* modulus_label = nullptr;
  const char* exponent_label = nullptr;
  if (with_private) {
    header = "Private-Key";
    modulus_label = "modulus:";
    exponent_label = "publicExponent:";
  } else if ((selection & kSelectPublic) != 0) {
    header = "Public-Key";
    modulus_label = "Modulus:";
    exponent_label = "Exponent:";
  }
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  const BIGNUM* d = nullptr;
  RSA_get0_key(key, &n, &e, &d);
  if (!tsrl_rsa_get0_all_params(const_cast<RSA*>(key), factors, exps, coeffs)) return 0;
  // The number of factors appears in the private header and bounds the loop over further primes.
  const int primes = tsrl::sk_num(factors);

  if (with_private) {
    if (BIO_printf(out, "%s: (%d bit, %d primes)\n", header, BN_num_bits(n), primes) <= 0) return 0;
  } else if (BIO_printf(out, "%s: (%d bit)\n", header, BN_num_bits(n)) <= 0) {
    return 0;
  }
  if (!print_labeled_bignum(out, modulus_label, n) || !print_labeled_bignum(out, exponent_label, e))
    return 0;
  if (with_private) {
    if (!print_labeled_bignum(out, "privateExponent:", d) ||
        !print_labeled_bignum(out, "prime1:", tsrl::sk_value(factors, 0)) ||
        !print_labeled_bignum(out, "prime2:", tsrl::sk_value(factors, 1)) ||
        !print_labeled_bignum(out, "exponent1:", tsrl::sk_value(exps, 0)) ||
        !print_labeled_bignum(out, "exponent2:", tsrl::sk_value(exps, 1)) ||
        !print_labeled_bignum(out, "coefficient:", tsrl::sk_value(coeffs, 0)))
      return 0;
    // Further primes carry their numbers in labels of their own line.
    for (int k = 3; k <= primes; ++k) {
      // k counts primes from 1 while the stacks count from 0. For k = 3 the prime and exponent are
      // at index 2, but the coefficient is at index 1, because the first two primes share a single
      // coefficient.
      if (BIO_printf(out, "prime%d:", k) <= 0 ||
          !print_labeled_bignum(out, nullptr, tsrl::sk_value(factors, k - 1)) ||
          BIO_printf(out, "exponent%d:", k) <= 0 ||
          !print_labeled_bignum(out, nullptr, tsrl::sk_value(exps, k - 1)) ||
          BIO_printf(out, "coefficient%d:", k) <= 0 ||
          !print_labeled_bignum(out, nullptr, tsrl::sk_value(coeffs, k - 2)))
        return 0;
    }
  }
  // The PSS lines have a selection bit of their own, so they can follow a private or a public
  // dump.
  if ((selection & kSelectOther) != 0 && !rsa_pss_params_to_text(out, key)) return 0;
  return 1;
}

using TextWriter = int (*)(BIO*, const void*, int);

// The provider context is returned as the encoder context, so nothing is allocated and
// key2text_freectx must not free it.
void* key2text_newctx(void* provctx) { return provctx; }

void key2text_freectx(void*) {}

// The writer is a template argument, which gives each table an encode function with the plain
// dispatch signature. An abstract key is refused because the writers read a real key object.
template <TextWriter Write>
int key2text_encode(void* vctx, TSRL_CORE_BIO* cout, const void* key,
                    const TSRL_PARAM key_abstract[], int selection, TSRL_PASSPHRASE_CALLBACK*,
                    void*) {
  if (!tsrl_prov_is_running()) return 0;
  if (key_abstract != nullptr) return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  BIO* out = tsrl_prov_bio_from_core(static_cast<PROV_CTX*>(vctx), cout);
  if (out == nullptr) return 0;
  const int ret = Write(out, key, selection);
  // The BIO made for this call is released whether or not the writer succeeded, and the writer's
  // result is passed on.
  BIO_free(out);
  return ret;
}

// vctx can go straight to the import because key2text_newctx made it the provider context.
template <const TSRL_DISPATCH* Keymgmt>
void* key2text_import_object(void* vctx, int selection, const TSRL_PARAM params[]) {
  return tsrl_prov_import_key(Keymgmt, vctx, selection, params);
}

template <const TSRL_DISPATCH* Keymgmt>
void key2text_free_object(void* key) {
  tsrl_prov_free_key(Keymgmt, key);
}

}  // namespace

// Pastes name into the array's name, so rsa defines tsrl_rsa_to_text_encoder_functions. There is
// no does-selection entry, so an unsuitable selection is found by the writer during encode. The
// null entry ends the table.
#define TSRL_KEY2TEXT_TABLE(name, keymgmt, writer)                                           \
  const TSRL_DISPATCH tsrl_##name##_to_text_encoder_functions[] = {                          \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_NEWCTX, key2text_newctx),                        \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREECTX, key2text_freectx),                      \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_IMPORT_OBJECT, key2text_import_object<keymgmt>), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREE_OBJECT, key2text_free_object<keymgmt>),     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_ENCODE, key2text_encode<writer>),                \
      {0, nullptr},                                                                          \
  };

// The key management in a row must produce the key type its writer casts to, since the key arrives
// as a void pointer and the compiler cannot check the pairing.
TSRL_KEY2TEXT_TABLE(rsa, tsrl_rsa_keymgmt_functions, rsa_to_text)
TSRL_KEY2TEXT_TABLE(rsapss, tsrl_rsapss_keymgmt_functions, rsa_to_text)
TSRL_KEY2TEXT_TABLE(dh, tsrl_dh_keymgmt_functions, dh_to_text)
TSRL_KEY2TEXT_TABLE(dhx, tsrl_dhx_keymgmt_functions, dh_to_text)
TSRL_KEY2TEXT_TABLE(dsa, tsrl_dsa_keymgmt_functions, dsa_to_text)
TSRL_KEY2TEXT_TABLE(ec, tsrl_ec_keymgmt_functions, ec_to_text)
TSRL_KEY2TEXT_TABLE(ed25519, tsrl_ed25519_keymgmt_functions, ecx_to_text)
TSRL_KEY2TEXT_TABLE(ed448, tsrl_ed448_keymgmt_functions, ecx_to_text)
TSRL_KEY2TEXT_TABLE(x25519, tsrl_x25519_keymgmt_functions, ecx_to_text)
TSRL_KEY2TEXT_TABLE(x448, tsrl_x448_keymgmt_functions, ecx_to_text)
TSRL_KEY2TEXT_TABLE(sm2, tsrl_sm2_keymgmt_functions, ec_to_text)
#undef TSRL_KEY2TEXT_TABLE

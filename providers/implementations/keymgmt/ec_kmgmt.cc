// The default provider's EC and SM2 key managers over EC_KEY: creation, import and export by
// selection, comparison, checks, copies and generation on a named curve, a template group or
// explicit values.
#include "internal/ec_kmgmt.h"

#include <cstring>
#include <initializer_list>

#include "internal/bn.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/object_ids.h"
#include "internal/params.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/prov_reasons.h"

namespace {

// Selection bits. The three low ones double as the low bits of the index into kTypes, so changing
// their values means reordering that table.
constexpr int kSelPrivate = 0x01;
constexpr int kSelPublic = 0x02;
constexpr int kSelDomain = 0x04;
constexpr int kSelOther = 0x80;
constexpr int kSelKeypair = kSelPrivate | kSelPublic;
// Equals 0x87. A selection with none of these bits asks for nothing this manager knows: ec_has and
// common_validate then succeed, while common_gen_init refuses.
constexpr int kSelAll = kSelKeypair | kSelDomain | kSelOther;

// Tolerates a null provider context and answers a null library context for it.
TSRL_LIB_CTX* libctx_of(void* provctx) {
  return provctx != nullptr ? tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)) : nullptr;
}

EC_KEY* key_of(void* keydata) { return static_cast<EC_KEY*>(keydata); }
const EC_KEY* key_of(const void* keydata) { return static_cast<const EC_KEY*>(keydata); }

// Tells the two managers' keys apart. Import, load and SM2 generation use it so that an SM2 key
// doesn't end up in the EC manager or the other way round.
bool is_sm2_group(const EC_GROUP* group) { return EC_GROUP_get_curve_name(group) == NID_SM2; }

// Parameter descriptors.
#define UTF8(k) \
  { k, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
// These descriptors carry no data, only a name and a type. INT also states the size of an int,
// while the other kinds leave the size at 0 because their length varies.
#define OCTETS(k) \
  { k, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define INT(k) \
  { k, TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED }
#define BN(k) \
  { k, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, TSRL_PARAM_UNMODIFIED }
// The null key marks the end of a list, so it must be the last element of every array below.
#define END \
  { nullptr, 0, nullptr, 0, 0 }
// The domain names are shared by the import and export lists and by both gettable lists; a name
// added here shows up in all of them.
#define DOMAIN_LIST                                                                            \
  UTF8("group"), UTF8("encoding"), UTF8("point-format"), UTF8("field-type"), BN("p"), BN("a"), \
      BN("b"), OCTETS("generator"), BN("order"), BN("cofactor"), OCTETS("seed"),               \
      INT("decoded-from-explicit")
#define OTHER_LIST INT("use-cofactor-flag"), INT("include-public")

// One list per index (selection & 7) | (8 when the other parameters are selected): private,
// public, domain, other, always in that order.
constexpr TSRL_PARAM kTypes0[] = {END};
constexpr TSRL_PARAM kTypes1[] = {BN("priv"), END};
constexpr TSRL_PARAM kTypes2[] = {OCTETS("pub"), END};
constexpr TSRL_PARAM kTypes3[] = {BN("priv"), OCTETS("pub"), END};
constexpr TSRL_PARAM kTypes4[] = {DOMAIN_LIST, END};
constexpr TSRL_PARAM kTypes5[] = {BN("priv"), DOMAIN_LIST, END};
constexpr TSRL_PARAM kTypes6[] = {OCTETS("pub"), DOMAIN_LIST, END};
constexpr TSRL_PARAM kTypes7[] = {BN("priv"), OCTETS("pub"), DOMAIN_LIST, END};
constexpr TSRL_PARAM kTypes8[] = {OTHER_LIST, END};
constexpr TSRL_PARAM kTypes9[] = {BN("priv"), OTHER_LIST, END};
constexpr TSRL_PARAM kTypes10[] = {OCTETS("pub"), OTHER_LIST, END};
constexpr TSRL_PARAM kTypes11[] = {BN("priv"), OCTETS("pub"), OTHER_LIST, END};
constexpr TSRL_PARAM kTypes12[] = {DOMAIN_LIST, OTHER_LIST, END};
constexpr TSRL_PARAM kTypes13[] = {BN("priv"), DOMAIN_LIST, OTHER_LIST, END};
constexpr TSRL_PARAM kTypes14[] = {OCTETS("pub"), DOMAIN_LIST, OTHER_LIST, END};
constexpr TSRL_PARAM kTypes15[] = {BN("priv"), OCTETS("pub"), DOMAIN_LIST, OTHER_LIST, END};
// Indexed by ec_imexport_types, so position is meaning: private, domain and other together give 1
// + 4 + 8 = 13 and must find kTypes13.
constexpr const TSRL_PARAM* kTypes[] = {kTypes0,  kTypes1,  kTypes2,  kTypes3, kTypes4,  kTypes5,
                                        kTypes6,  kTypes7,  kTypes8,  kTypes9, kTypes10, kTypes11,
                                        kTypes12, kTypes13, kTypes14, kTypes15};

constexpr TSRL_PARAM kEcGettable[] = {INT("bits"),
                                      INT("security-bits"),
                                      INT("max-size"),
                                      UTF8("default-digest"),
                                      OCTETS("encoded-pub-key"),
                                      INT("decoded-from-explicit"),
                                      DOMAIN_LIST,
                                      INT("m"),
                                      UTF8("basis-type"),
                                      INT("tp"),
                                      INT("k1"),
                                      INT("k2"),
                                      INT("k3"),
                                      OCTETS("pub"),
                                      BN("qx"),
                                      BN("qy"),
                                      BN("priv"),
                                      OTHER_LIST,
                                      END};
// Differs from the EC list in two ways: "qx" and "qy" are octet strings here, as
// public_coordinates writes them, and the binary field values and the other parameters are left
// out.
constexpr TSRL_PARAM kSm2Gettable[] = {INT("bits"),
                                       INT("security-bits"),
                                       INT("max-size"),
                                       UTF8("default-digest"),
                                       OCTETS("encoded-pub-key"),
                                       INT("decoded-from-explicit"),
                                       DOMAIN_LIST,
                                       OCTETS("pub"),
                                       OCTETS("qx"),
                                       OCTETS("qy"),
                                       BN("priv"),
                                       END};
constexpr TSRL_PARAM kEcSettable[] = {
    INT("use-cofactor-flag"), OCTETS("encoded-pub-key"), UTF8("encoding"),    UTF8("point-format"),
    OCTETS("seed"),           INT("include-public"),     UTF8("group-check"), END};
constexpr TSRL_PARAM kSm2Settable[] = {OCTETS("encoded-pub-key"), END};
// The names for explicit curve values stand beside "group"; when both are given,
// group_from_gen_params goes by the group name.
constexpr TSRL_PARAM kGenSettable[] = {UTF8("group"),
                                       INT("use-cofactor-flag"),
                                       UTF8("encoding"),
                                       UTF8("point-format"),
                                       UTF8("field-type"),
                                       BN("p"),
                                       BN("a"),
                                       BN("b"),
                                       OCTETS("generator"),
                                       BN("order"),
                                       BN("cofactor"),
                                       OCTETS("seed"),
                                       OCTETS("dhkem-ikm"),
                                       END};
// Generation contexts have nothing to read back, matching ec_gen_get_params, which touches no
// parameter.
constexpr TSRL_PARAM kGenGettable[] = {END};

#undef UTF8
#undef OCTETS
#undef INT
#undef BN
#undef END
#undef DOMAIN_LIST
#undef OTHER_LIST

// Owning wrappers of the generation context's strings, numbers and octet strings.
// The generation context is zero-allocated, so each holder starts empty and is released by
// clear().
struct OwnedText {
  char* s;
  void clear() {
    TSRL_free(s);
    s = nullptr;
  }
  // Takes a copy first and frees the old string only once that has worked, so a wrong type or a
  // failed copy leaves the earlier value in place.
  bool set(const TSRL_PARAM* p) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return false;
    char* copy = nullptr;
    if (!TSRL_PARAM_get_utf8_string(p, &copy, 0)) return false;
    TSRL_free(s);
    s = copy;
    return true;
  }
};
// Bytes with their length, plus a flag that decides how they are released. clear() leaves the flag
// alone, so a holder marked secret stays secret when its value is replaced.
struct OwnedOctets {
  unsigned char* data;
  size_t len;
  bool secret;
  void clear() {
    // Secret bytes are wiped before the memory is given back; len must still be the old length at
    // this point, which is why it is reset afterwards.
    if (secret)
      TSRL_clear_free(data, len);
    else
      TSRL_free(data);
    data = nullptr;
    len = 0;
  }
  bool set(const TSRL_PARAM* p) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return false;
    // An empty value erases the stored one and succeeds. An empty "dhkem-ikm" therefore puts
    // generation back on the ordinary random path, since common_gen tests the length.
    if (p->data_size == 0) {
      clear();
      return true;
    }
    void* copy = nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string(p, &copy, 0, &n)) return false;
    // The old bytes go only after the new copy exists. clear() also resets data and len, so it has
    // to run before they are assigned.
    clear();
    data = static_cast<unsigned char*>(copy);
    len = n;
    return true;
  }
};
struct OwnedBn {
  BIGNUM* bn;
  void clear() {
    BN_free(bn);
    bn = nullptr;
  }
  // The address of the held pointer is passed straight to the reader, so unlike the other holders
  // this one frees nothing itself before the read.
  bool set(const TSRL_PARAM* p) { return TSRL_PARAM_get_BN(p, &bn) != 0; }
};

// Everything one generation needs, gathered by the setters and used by common_gen. The context
// owns all its members except libctx. It can be used for several generations, as none of them
// consumes what is stored.
struct GenCtx {
  TSRL_LIB_CTX* libctx;
  int selection;
  OwnedText group_name, encoding, pt_format, group_check, field_type;
  OwnedBn p, a, b, order, cofactor;
  OwnedOctets gen, seed, dhkem_ikm;
  int ecdh_mode;
  // A private copy of the template key's group. When it is set it wins over whatever the
  // parameters name, as assign_group shows.
  EC_GROUP* gen_group;
  // The group the parameters give, built by the first generation and kept for the next ones
  // until the parameters change.
  EC_GROUP* built_group;
  // Must run whenever a parameter may have changed, or the next key would still be made on the
  // group of the old parameters.
  void drop_built_group() {
    EC_GROUP_free(built_group);
    built_group = nullptr;
  }
  // Releases what the context holds but not the context itself, which ec_gen_cleanup frees
  // afterwards. Pointers are set back to null, so it also works on a context that was only partly
  // filled when init failed.
  void clear() {
    for (OwnedText* t : {&group_name, &encoding, &pt_format, &group_check, &field_type}) t->clear();
    for (OwnedBn* n : {&p, &a, &b, &order, &cofactor}) n->clear();
    for (OwnedOctets* o : {&gen, &seed, &dhkem_ikm}) o->clear();
    EC_GROUP_free(gen_group);
    gen_group = nullptr;
    drop_built_group();
  }
};

// ---- life, has, match ----

void* ec_newdata(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  return EC_KEY_new_ex(libctx_of(provctx), nullptr);
}

void* sm2_newdata(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  return EC_KEY_new_by_curve_name_ex(libctx_of(provctx), nullptr, NID_SM2);
}

void ec_freedata(void* keydata) { EC_KEY_free(key_of(keydata)); }

// Answers whether all the selected parts are present, not whether they are valid. The other
// parameters have no test, so a selection of only those succeeds for any key, as does an empty
// selection.
int ec_has(const void* keydata, int selection) {
  const EC_KEY* key = key_of(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  if ((selection & kSelAll) == 0) return 1;
  bool ok = true;
  if ((selection & kSelPublic) != 0) ok = ok && EC_KEY_get0_public_key(key) != nullptr;
  if ((selection & kSelPrivate) != 0) ok = ok && EC_KEY_get0_private_key(key) != nullptr;
  if ((selection & kSelDomain) != 0) ok = ok && EC_KEY_get0_group(key) != nullptr;
  return ok ? 1 : 0;
}

// Private scalars are held at a fixed width (a generated one at the order's, its top words
// possibly zero; one set from outside as given): they are equal when their values are, both
// written at the wider width and compared in constant time.
bool same_scalar(const BIGNUM* a, const BIGNUM* b) {
  // Example with 8-byte words: a scalar of 4 words and one of 3 are both written as 32 bytes, so a
  // zero top word makes no difference to the result.
  const int words = a->top > b->top ? a->top : b->top;
  const auto len = static_cast<size_t>(words) * sizeof(BN_ULONG);
  tsrl::SecretBuf ab, bb;
  if (!ab.allocate(len) || !bb.allocate(len)) return false;
  const int w = static_cast<int>(len);
  // BN_bn2binpad returns the width it wrote, or -1 if the number doesn't fit, so both results are
  // compared with w before the bytes are trusted to be complete.
  return a->neg == b->neg && BN_bn2binpad(a, ab.data(), w) == w &&
         BN_bn2binpad(b, bb.data(), w) == w && CRYPTO_memcmp(ab.data(), bb.data(), len) == 0;
}

// The domain and the key are judged separately and both must agree if selected. For the key, the
// public points decide when they are selected and present on both sides; the private scalars are
// compared only when that isn't possible. If neither comparison can be made, the keys don't match.
int ec_match(const void* keydata1, const void* keydata2, int selection) {
  const EC_KEY* k1 = key_of(keydata1);
  const EC_KEY* k2 = key_of(keydata2);
  if (!tsrl_prov_is_running()) return 0;
  // One scratch context serves both the group and the point comparison. The scope guard frees it
  // on each way out.
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(k1));
  if (ctx == nullptr) return 0;
  auto drop = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  const EC_GROUP* g1 = EC_KEY_get0_group(k1);
  const EC_GROUP* g2 = EC_KEY_get0_group(k2);
  bool ok = true;
  if ((selection & kSelDomain) != 0)
    ok = g1 != nullptr && g2 != nullptr && EC_GROUP_cmp(g1, g2, ctx) == 0;
  if ((selection & kSelKeypair) != 0) {
    const EC_POINT* pa = EC_KEY_get0_public_key(k1);
    const EC_POINT* pb = EC_KEY_get0_public_key(k2);
    const BIGNUM* da = EC_KEY_get0_private_key(k1);
    const BIGNUM* db = EC_KEY_get0_private_key(k2);
    // Starts as false so that a selected key part with nothing to compare counts as a mismatch and
    // not as equality.
    bool key_ok = false;
    if ((selection & kSelPublic) != 0 && pa != nullptr && pb != nullptr)
      key_ok = g2 != nullptr && EC_POINT_cmp(g2, pa, pb, ctx) == 0;
    else if ((selection & kSelPrivate) != 0 && da != nullptr && db != nullptr)
      key_ok = same_scalar(da, db);
    ok = ok && key_ok;
  }
  return ok ? 1 : 0;
}

// ---- import and export ----

int common_import(void* keydata, int selection, const TSRL_PARAM params[], bool sm2) {
  EC_KEY* key = key_of(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  // Domain parameters always travel with a key.
  if ((selection & kSelDomain) == 0) return 0;
  if (!tsrl_ec_group_fromdata(key, params)) return 0;
  const EC_GROUP* group = EC_KEY_get0_group(key);
  // A well-formed group of the wrong family is refused here: the EC manager turns away SM2 groups,
  // and the SM2 manager accepts nothing else.
  if (group == nullptr || is_sm2_group(group) != sm2) return 0;
  bool ok = true;
  // A selection of only the public part passes false, so a private value is asked for only when
  // its bit is set.
  if ((selection & kSelKeypair) != 0)
    ok = tsrl_ec_key_fromdata(key, params, (selection & kSelPrivate) != 0) != 0;
  if ((selection & kSelOther) != 0) ok = ok && tsrl_ec_key_otherparams_fromdata(key, params) != 0;
  return ok ? 1 : 0;
}

int ec_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  return common_import(keydata, selection, params, false);
}
int sm2_import(void* keydata, int selection, const TSRL_PARAM params[]) {
  return common_import(keydata, selection, params, true);
}

// Serves both import and export. Bit 0x80 is moved down to 8 so the index stays within 0 to 15;
// for example 0x86, public with domain and other, becomes 6 + 8 = 14.
const TSRL_PARAM* ec_imexport_types(int selection) {
  int index = selection & (kSelPrivate | kSelPublic | kSelDomain);
  if ((selection & kSelOther) != 0) index |= 8;
  return kTypes[index];
}

// Rounds the order's bit count up to whole bytes: 256 bits give 32, 521 bits give 66.
size_t order_bytes(const EC_GROUP* group) {
  return (static_cast<size_t>(EC_GROUP_order_bits(group)) + 7) / 8;
}

// Writes through a builder for export or into the caller's array for get_params. Absent key values
// are skipped without an error, but a missing group fails. The encoded point is left in *pub_buf,
// which the caller must free even when this returns 0.
int key_todata(const EC_KEY* key, TSRL_PARAM_BLD* bld, TSRL_PARAM* params, BN_CTX* ctx,
               unsigned char** pub_buf, bool include_private) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return 0;
  if (const EC_POINT* pub = EC_KEY_get0_public_key(key)) {
    // Uses the key's own conversion form, so "pub" may be compressed. This differs from
    // "encoded-pub-key" in common_get_params, which is uncompressed whatever the key says.
    const size_t len = EC_POINT_point2buf(group, pub, EC_KEY_get_conv_form(key), pub_buf, ctx);
    if (len == 0 || !tsrl_param_build_set_octet_string(bld, params, "pub", *pub_buf, len)) return 0;
  }
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (include_private && priv != nullptr) {
    // The scalar is padded to the width of the order, so its length is the same for each key on a
    // curve and doesn't reveal leading zero bytes.
    const size_t len = order_bytes(group);
    if (len == 0 || !tsrl_param_build_set_bn_pad(bld, params, "priv", priv, len)) return 0;
  }
  return 1;
}

// The format and the check type are left out when their ids have no name. "use-cofactor-flag" is
// written each time, as 0 or 1.
int otherparams_todata(const EC_KEY* key, TSRL_PARAM_BLD* bld, TSRL_PARAM* params) {
  const char* form = tsrl_ec_pt_format_id2name(EC_KEY_get_conv_form(key));
  if (form != nullptr && !tsrl_param_build_set_utf8_string(bld, params, "point-format", form))
    return 0;
  const char* check =
      tsrl_ec_check_group_type_id2name(EC_KEY_get_flags(key) & kEcFlagCheckGroupMask);
  if (check != nullptr && !tsrl_param_build_set_utf8_string(bld, params, "group-check", check))
    return 0;
  // Written only to say no: a key whose public part is to be included carries no "include-public"
  // at all.
  if ((EC_KEY_get_enc_flags(key) & EC_PKEY_NO_PUBKEY) != 0 &&
      !tsrl_param_build_set_int(bld, params, "include-public", 0))
    return 0;
  const int cofactor = (EC_KEY_get_flags(key) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
  return tsrl_param_build_set_int(bld, params, "use-cofactor-flag", cofactor);
}

// Collects the selected parts in a builder, turns them into one parameter array and passes that to
// cb, whose result is returned. The array and its buffers are released on the way out, so the
// callback must copy whatever it wants to keep.
int ec_export(void* keydata, int selection, TSRL_CALLBACK* cb, void* cbarg) {
  const EC_KEY* key = key_of(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  if ((selection & kSelDomain) == 0) return 0;
  // A private key leaves only with its public key.
  if ((selection & kSelPrivate) != 0 && (selection & kSelPublic) == 0) return 0;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  unsigned char* gen_buf = nullptr;
  unsigned char* pub_buf = nullptr;
  TSRL_PARAM* params = nullptr;
  // Declared before the BN_CTX frame below, so it runs after the frame has ended: the context
  // mustn't be freed while a frame on it is still open. The pointers are captured by reference, so
  // values assigned later are freed too.
  auto drop = tsrl::scope_exit([&] {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
    BN_CTX_free(ctx);
    TSRL_free(gen_buf);
    TSRL_free(pub_buf);
  });
  if (bld == nullptr || ctx == nullptr) return 0;
  // The builder reads the group's numbers from this frame when it makes the parameters.
  tsrl::bn::CtxFrame frame(ctx);
  if (!tsrl_ec_group_todata(EC_KEY_get0_group(key), bld, nullptr, tsrl_ec_key_get_libctx(key),
                            tsrl_ec_key_get0_propq(key), ctx, &gen_buf))
    return 0;
  if ((selection & kSelKeypair) != 0 &&
      !key_todata(key, bld, nullptr, ctx, &pub_buf, (selection & kSelPrivate) != 0))
    return 0;
  if ((selection & kSelOther) != 0 && !otherparams_todata(key, bld, nullptr)) return 0;
  // The conversion has to happen while the frame and both buffers are still alive, since the
  // builder may still refer to them.
  if ((params = TSRL_PARAM_BLD_to_param(bld)) == nullptr) return 0;
  return cb(params, cbarg);
}

// ---- get and set ----

int security_bits(int bits) {
  if (bits >= 512) return 256;
  if (bits >= 384) return 192;
  if (bits >= 256) return 128;
  if (bits >= 224) return 112;
  if (bits >= 160) return 80;
  return bits / 2;
}

// A name the caller didn't ask for counts as success; only a failed write is an error. This lets
// the getters offer each value without testing for it first.
bool set_int(TSRL_PARAM params[], const char* key, int value) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, key);
  return p == nullptr || TSRL_PARAM_set_int(p, value) != 0;
}
bool set_text(TSRL_PARAM params[], const char* key, const char* value) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, key);
  return p == nullptr || TSRL_PARAM_set_utf8_string(p, value) != 0;
}

// For other field types there is nothing to answer and this succeeds at once. Otherwise the basis
// decides which names are filled: "tp" alone for the first kind, "k1", "k2" and "k3" for the
// second. Any other basis fails the whole query.
bool char_two_get_params(const EC_GROUP* group, TSRL_PARAM params[]) {
  if (EC_GROUP_get_field_type(group) != 407) return true;
  if (!set_int(params, "m", EC_GROUP_get_degree(group))) return false;
  const int basis = EC_GROUP_get_basis_type(group);
  if (basis == 682) {
    unsigned int k = 0;
    return EC_GROUP_get_trinomial_basis(group, &k) && set_text(params, "basis-type", "tpBasis") &&
           set_int(params, "tp", static_cast<int>(k));
  }
  if (basis == 683) {
    unsigned int k1 = 0, k2 = 0, k3 = 0;
    return EC_GROUP_get_pentanomial_basis(group, &k1, &k2, &k3) &&
           set_text(params, "basis-type", "ppBasis") &&
           set_int(params, "k1", static_cast<int>(k1)) &&
           set_int(params, "k2", static_cast<int>(k2)) &&
           set_int(params, "k3", static_cast<int>(k3));
  }
  return false;
}

// Computes affine coordinates only if "qx" or "qy" was asked for, as the conversion costs work.
// Without a public key the names are left unanswered and the query still succeeds.
bool public_coordinates(const EC_KEY* key, TSRL_PARAM params[], BN_CTX* ctx, bool sm2) {
  TSRL_PARAM* px = TSRL_PARAM_locate(params, "qx");
  TSRL_PARAM* py = TSRL_PARAM_locate(params, "qy");
  if (px == nullptr && py == nullptr) return true;
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (pub == nullptr) return true;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  // Testing y alone is enough: once BN_CTX_get has failed in a frame, later calls fail too, so a
  // null x implies a null y.
  if (y == nullptr || !EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), pub, x, y, ctx))
    return false;
  if (!sm2)
    return (px == nullptr || TSRL_PARAM_set_BN(px, x)) &&
           (py == nullptr || TSRL_PARAM_set_BN(py, y));
  // SM2 answers the coordinates as octet strings of the field's width.
  const int width = (EC_GROUP_get_degree(EC_KEY_get0_group(key)) + 7) / 8;
  // Room for fields of up to 576 bits. The width is checked before anything is written, and the
  // same buffer serves x and then y.
  unsigned char buf[72];
  if (width <= 0 || width > static_cast<int>(sizeof(buf))) return false;
  if (px != nullptr && (BN_bn2binpad(x, buf, width) < 0 ||
                        !TSRL_PARAM_set_octet_string(px, buf, static_cast<size_t>(width))))
    return false;
  if (py != nullptr && (BN_bn2binpad(y, buf, width) < 0 ||
                        !TSRL_PARAM_set_octet_string(py, buf, static_cast<size_t>(width))))
    return false;
  return true;
}

// Answers the names found in params and ignores the rest, but needs a group, because nearly all
// answers derive from it. A failure partway leaves the values written so far in the array.
int common_get_params(void* keydata, TSRL_PARAM params[], bool sm2) {
  const EC_KEY* key = key_of(keydata);
  const EC_GROUP* group = key != nullptr ? EC_KEY_get0_group(key) : nullptr;
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_PARAMETERS_SET);
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  if (ctx == nullptr) return 0;
  unsigned char* pub_buf = nullptr;
  unsigned char* gen_buf = nullptr;
  // Runs after the frame below has closed, for the same reason as in ec_export, and frees both
  // encoding buffers whichever step returned.
  auto drop = tsrl::scope_exit([&] {
    BN_CTX_free(ctx);
    TSRL_free(pub_buf);
    TSRL_free(gen_buf);
  });
  tsrl::bn::CtxFrame frame(ctx);
  // The size reported as "bits" is that of the group order, not of the field, and the security
  // level is derived from the same number.
  const int bits = EC_GROUP_order_bits(group);
  // The signature size is measured by an encoder that allocates: 0 is its failure, not a size.
  if (TSRL_PARAM_locate(params, "max-size") != nullptr) {
    const int size = ECDSA_size(key);
    if (size <= 0 || !set_int(params, "max-size", size)) return 0;
  }
  if (!set_int(params, "bits", bits) || !set_int(params, "security-bits", security_bits(bits)))
    return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "decoded-from-explicit")) {
    const int decoded = EC_KEY_decoded_from_explicit_params(key);
    // A negative answer is an error from the query and must not be stored as if it were a flag.
    if (decoded < 0 || !TSRL_PARAM_set_int(p, decoded)) return 0;
  }
  if (!set_text(params, "default-digest", sm2 ? "SM3" : "SHA256")) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "encoded-pub-key")) {
    const EC_POINT* pub = EC_KEY_get0_public_key(key);
    if (pub == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
    const size_t len =
        EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx);
    // Set before the buffer is looked at, so a caller may pass null data to learn the length, and
    // one with too small a buffer learns it along with the failure. An uncompressed point on a
    // 256-bit curve takes 1 + 32 + 32 = 65 bytes.
    p->return_size = len;
    if (len == 0) return 0;
    if (p->data != nullptr) {
      if (p->data_size < len ||
          EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED,
                             static_cast<unsigned char*>(p->data), p->data_size, ctx) == 0)
        return 0;
    }
  }
  if (!char_two_get_params(group, params)) return 0;
  if (!tsrl_ec_group_todata(group, nullptr, params, tsrl_ec_key_get_libctx(key),
                            tsrl_ec_key_get0_propq(key), ctx, &gen_buf))
    return 0;
  // The key's own values only when asked for: the encoding of the public point allocates, and
  // the figures cached after every generation ask only for sizes.
  const bool key_values =
      TSRL_PARAM_locate(params, "pub") != nullptr || TSRL_PARAM_locate(params, "priv") != nullptr;
  if (key_values && !key_todata(key, nullptr, params, ctx, &pub_buf, true)) return 0;
  if (!public_coordinates(key, params, ctx, sm2)) return 0;
  // The SM2 manager doesn't offer these parameters in its gettable list, so it doesn't answer
  // them.
  if (!sm2 && !otherparams_todata(key, nullptr, params)) return 0;
  return 1;
}

int ec_get_params(void* keydata, TSRL_PARAM params[]) {
  return common_get_params(keydata, params, false);
}
int sm2_get_params(void* keydata, TSRL_PARAM params[]) {
  return common_get_params(keydata, params, true);
}
const TSRL_PARAM* ec_gettable_params(void*) { return kEcGettable; }
const TSRL_PARAM* sm2_gettable_params(void*) { return kSm2Gettable; }
const TSRL_PARAM* ec_settable_params(void*) { return kEcSettable; }
const TSRL_PARAM* sm2_settable_params(void*) { return kSm2Settable; }

// Shared by both managers. Group settings are applied first, then the public point, then the key's
// other parameters. Null params change nothing and succeed; a null key fails.
int ec_set_params(void* keydata, const TSRL_PARAM params[]) {
  EC_KEY* key = key_of(keydata);
  if (key == nullptr) return 0;
  if (params == nullptr) return 1;
  // The key hands out its group as const, but the settings are meant for that very group, so it is
  // changed in place and not through a copy.
  auto* group = const_cast<EC_GROUP*>(EC_KEY_get0_group(key));
  if (group != nullptr && !tsrl_ec_group_set_params(group, params)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoded-pub-key")) {
    // The type is checked before p->data is read as raw bytes, since an array from the caller
    // could hold any type under this name.
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
    BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
    const int ok = ctx != nullptr && EC_KEY_oct2key(key, static_cast<const unsigned char*>(p->data),
                                                    p->data_size, ctx);
    BN_CTX_free(ctx);
    if (!ok) return 0;
  }
  return tsrl_ec_key_otherparams_fromdata(key, params);
}

// ---- validation ----

// The SM2 private scalar lies in [1, n - 2], so that 1 + d is invertible.
int sm2_private_check(const EC_KEY* key) {
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (priv == nullptr || group == nullptr) return 0;
  BIGNUM* max = BN_dup(EC_GROUP_get0_order(group));
  if (max == nullptr) return 0;
  // max is n - 1 and the upper comparison is strict. With n = 11 this accepts 1 to 9; d = 10 is
  // refused because 1 + d would be 0 modulo n.
  const bool ok = BN_sub_word(max, 1) && BN_cmp(priv, BN_value_one()) >= 0 && BN_cmp(priv, max) < 0;
  BN_free(max);
  return ok ? 1 : 0;
}

// Runs the selected checks from the domain up to the key pair and stops at the first failure, so
// the later ones work on parts that have passed. The SM2 flag changes the group check and the
// private range, the rest is common.
int common_validate(const void* keydata, int selection, int checktype, bool sm2) {
  const EC_KEY* key = key_of(keydata);
  if (!tsrl_prov_is_running() || key == nullptr) return 0;
  if ((selection & kSelAll) == 0) return 1;
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  if (ctx == nullptr) return 0;
  auto drop = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  bool ok = true;
  if ((selection & kSelDomain) != 0) {
    const int flags = EC_KEY_get_flags(key);
    // EC keys flagged for it must match a known named curve, optionally a NIST one; others get the
    // general group check. The named check can return a negative error, hence > 0 and not != 0.
    if (!sm2 && (flags & kEcFlagCheckNamed) != 0)
      ok = EC_GROUP_check_named_curve(EC_KEY_get0_group(key), (flags & kEcFlagCheckNamedNist) != 0,
                                      ctx) > 0;
    else
      ok = EC_GROUP_check(EC_KEY_get0_group(key), ctx) != 0;
  }
  // checktype 1 asks for the quick public check; any other value gets the full one.
  if (ok && (selection & kSelPublic) != 0)
    ok = (checktype == 1 ? tsrl_ec_key_public_check_quick(key, ctx)
                         : tsrl_ec_key_public_check(key, ctx)) != 0;
  if (ok && (selection & kSelPrivate) != 0)
    ok = (sm2 ? sm2_private_check(key) : tsrl_ec_key_private_check(key)) != 0;
  // The pairwise check ties the two halves together, so it needs both bits: a selection with only
  // one of them skips it.
  if (ok && (selection & kSelKeypair) == kSelKeypair)
    ok = tsrl_ec_key_pairwise_check(key, ctx) != 0;
  return ok ? 1 : 0;
}

int ec_validate(const void* keydata, int selection, int checktype) {
  return common_validate(keydata, selection, checktype, false);
}
int sm2_validate(const void* keydata, int selection, int checktype) {
  return common_validate(keydata, selection, checktype, true);
}

// ---- load, dup, operation names ----

void* common_load(const void* reference, size_t reference_sz, bool sm2) {
  if (!tsrl_prov_is_running() || reference_sz != sizeof(EC_KEY*)) return nullptr;
  auto** slot = static_cast<EC_KEY**>(const_cast<void*>(reference));
  EC_KEY* key = *slot;
  if (key == nullptr || EC_KEY_get0_group(key) == nullptr ||
      is_sm2_group(EC_KEY_get0_group(key)) != sm2)
    return nullptr;
  *slot = nullptr;
  return key;
}
void* ec_load(const void* reference, size_t reference_sz) {
  return common_load(reference, reference_sz, false);
}
void* sm2_load(const void* reference, size_t reference_sz) {
  return common_load(reference, reference_sz, true);
}

// Copies only the parts named by selection, under the same running check as the other entry points
// that make keys.
void* ec_dup(const void* keydata, int selection) {
  if (!tsrl_prov_is_running()) return nullptr;
  return tsrl_ec_key_dup(key_of(keydata), selection);
}

// Names the algorithm to fetch for an operation with this key type. Null means that no name is
// given for that operation.
const char* ec_query_operation_name(int operation_id) {
  if (operation_id == TSRL_OP_KEYEXCH) return "ECDH";
  if (operation_id == TSRL_OP_SIGNATURE) return "ECDSA";
  return nullptr;
}
const char* sm2_query_operation_name(int operation_id) {
  return operation_id == TSRL_OP_SIGNATURE ? "SM2" : nullptr;
}

// ---- generation ----

int ec_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* gctx = static_cast<GenCtx*>(genctx);
  if (gctx == nullptr) return 0;
  if (params == nullptr || params[0].key == nullptr) return 1;
  // Dropped before the first value is stored, so that even a call that fails halfway can't leave a
  // cached group that no longer fits the parameters. An empty array returns earlier and keeps the
  // cache.
  gctx->drop_built_group();
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "use-cofactor-flag");
      p != nullptr && !TSRL_PARAM_get_int(p, &gctx->ecdh_mode))
    return 0;
  const struct {
    const char* key;
    OwnedText* dst;
  } texts[] = {{"group", &gctx->group_name},
               {"field-type", &gctx->field_type},
               {"encoding", &gctx->encoding},
               {"point-format", &gctx->pt_format},
               {"group-check", &gctx->group_check}};
  // The table pairs each name with its holder, so a new text parameter needs only one more row
  // here and a holder that GenCtx::clear releases. The numbers and octet strings below work the
  // same way.
  for (const auto& t : texts)
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, t.key); p && !t.dst->set(p)) return 0;
  const struct {
    const char* key;
    OwnedBn* dst;
  } numbers[] = {{"p", &gctx->p},
                 {"a", &gctx->a},
                 {"b", &gctx->b},
                 {"order", &gctx->order},
                 {"cofactor", &gctx->cofactor}};
  for (const auto& n : numbers)
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, n.key); p && !n.dst->set(p)) return 0;
  const struct {
    const char* key;
    OwnedOctets* dst;
  } octets[] = {{"seed", &gctx->seed}, {"generator", &gctx->gen}, {"dhkem-ikm", &gctx->dhkem_ikm}};
  for (const auto& o : octets)
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, o.key); p && !o.dst->set(p)) return 0;
  return 1;
}

void* common_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  if (!tsrl_prov_is_running() || (selection & kSelAll) == 0) return nullptr;
  // Zeroed memory is what makes the holders start empty; set() and clear() would otherwise free
  // stray pointers.
  auto* gctx = static_cast<GenCtx*>(TSRL_zalloc(sizeof(GenCtx)));
  if (gctx == nullptr) return nullptr;
  gctx->libctx = libctx_of(provctx);
  gctx->selection = selection;
  gctx->ecdh_mode = 0;
  // Must be set before the parameters are read, so that the key material is wiped on release even
  // when a later parameter makes init fail.
  gctx->dhkem_ikm.secret = true;
  if (!ec_gen_set_params(gctx, params)) {
    // The caller gets null and has no context to clean up, so the values stored before the failure
    // are released here.
    gctx->clear();
    TSRL_free(gctx);
    return nullptr;
  }
  return gctx;
}

void ec_gen_cleanup(void* genctx) {
  auto* gctx = static_cast<GenCtx*>(genctx);
  if (gctx == nullptr) return;
  gctx->clear();
  TSRL_free(gctx);
}

void* ec_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  return common_gen_init(provctx, selection, params);
}

void* sm2_gen_init(void* provctx, int selection, const TSRL_PARAM params[]) {
  // Uses the common init and then fills in a default curve name. That name also settles the choice
  // in group_from_gen_params, which looks at explicit curve values only when no name is set.
  auto* gctx = static_cast<GenCtx*>(common_gen_init(provctx, selection, params));
  if (gctx == nullptr || gctx->group_name.s != nullptr) return gctx;
  if ((gctx->group_name.s = TSRL_strdup("sm2")) == nullptr) {
    // gctx is already complete here, so the full cleanup is used and not a plain free.
    ec_gen_cleanup(gctx);
    return nullptr;
  }
  return gctx;
}

// Takes only the group from the template, never its key values. Calling it again replaces the
// earlier template.
int ec_gen_set_template(void* genctx, void* templ) {
  auto* gctx = static_cast<GenCtx*>(genctx);
  const EC_KEY* key = key_of(static_cast<const void*>(templ));
  if (!tsrl_prov_is_running() || gctx == nullptr || key == nullptr ||
      EC_KEY_get0_group(key) == nullptr)
    return 0;
  // Duplicated first, so a failure keeps the previous template group. The copy also matters later:
  // apply_template_settings alters the group, and the template key mustn't change with it.
  EC_GROUP* dup = EC_GROUP_dup(EC_KEY_get0_group(key));
  if (dup == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_CURVE);
  EC_GROUP_free(gctx->gen_group);
  gctx->gen_group = dup;
  return 1;
}

const TSRL_PARAM* ec_gen_settable_params(void*, void*) { return kGenSettable; }
int ec_gen_get_params(void* genctx, TSRL_PARAM[]) { return genctx != nullptr ? 1 : 0; }
const TSRL_PARAM* ec_gen_gettable_params(void*, void*) { return kGenGettable; }

// The group the context's parameters name or give explicitly.
EC_GROUP* group_from_gen_params(const GenCtx* gctx) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  TSRL_PARAM* params = nullptr;
  auto drop = tsrl::scope_exit([&] {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
  });
  if (bld == nullptr) return nullptr;
  if (gctx->encoding.s != nullptr &&
      !TSRL_PARAM_BLD_push_utf8_string(bld, "encoding", gctx->encoding.s, 0))
    return nullptr;
  if (gctx->pt_format.s != nullptr &&
      !TSRL_PARAM_BLD_push_utf8_string(bld, "point-format", gctx->pt_format.s, 0))
    return nullptr;
  if (gctx->group_name.s != nullptr) {
    if (!TSRL_PARAM_BLD_push_utf8_string(bld, "group", gctx->group_name.s, 0)) return nullptr;
  } else {
    if (gctx->field_type.s == nullptr || gctx->p.bn == nullptr || gctx->a.bn == nullptr ||
        gctx->b.bn == nullptr || gctx->order.bn == nullptr || gctx->gen.data == nullptr)
      return nullptr;
    if (!TSRL_PARAM_BLD_push_utf8_string(bld, "field-type", gctx->field_type.s, 0) ||
        !TSRL_PARAM_BLD_push_BN(bld, "p", gctx->p.bn) ||
        !TSRL_PARAM_BLD_push_BN(bld, "a", gctx->a.bn) ||
        !TSRL_PARAM_BLD_push_BN(bld, "b", gctx->b.bn) ||
        !TSRL_PARAM_BLD_push_BN(bld, "order", gctx->order.bn) ||
        (gctx->cofactor.bn != nullptr &&
         !TSRL_PARAM_BLD_push_BN(bld, "cofactor", gctx->cofactor.bn)) ||
        (gctx->seed.data != nullptr &&
         !TSRL_PARAM_BLD_push_octet_string(bld, "seed", gctx->seed.data, gctx->seed.len)) ||
        !TSRL_PARAM_BLD_push_octet_string(bld, "generator", gctx->gen.data, gctx->gen.len))
      return nullptr;
  }
  // The builder took the values by pointer from the context, which outlives this call, so nothing
  // had to be copied for it.
  if ((params = TSRL_PARAM_BLD_to_param(bld)) == nullptr) return nullptr;
  return EC_GROUP_new_from_params(params, gctx->libctx, nullptr);
}

// The template group takes the context's encoding and point format.
bool apply_template_settings(const GenCtx* gctx) {
  if (gctx->encoding.s != nullptr) {
    // A negative id means the name is unknown. Generation then fails instead of quietly keeping
    // the template's own encoding.
    const int flag = tsrl_ec_encoding_name2id(gctx->encoding.s);
    if (flag < 0) return false;
    EC_GROUP_set_asn1_flag(gctx->gen_group, flag);
  }
  if (gctx->pt_format.s != nullptr) {
    const int form = tsrl_ec_pt_format_name2id(gctx->pt_format.s);
    if (form < 0) return false;
    EC_GROUP_set_point_conversion_form(gctx->gen_group, static_cast<point_conversion_form_t>(form));
  }
  return true;
}

// Picks the group for a new key: the template's if there is one, else the one built from the
// parameters, which is made on first use. The context goes on owning whichever was used.
bool assign_group(EC_KEY* key, GenCtx* gctx) {
  if (gctx->gen_group != nullptr) {
    if (!apply_template_settings(gctx)) return false;
  } else if (gctx->built_group == nullptr &&
             (gctx->built_group = group_from_gen_params(gctx)) == nullptr) {
    return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_NO_PARAMETERS_SET);
  }
  const EC_GROUP* group = gctx->gen_group != nullptr ? gctx->gen_group : gctx->built_group;
  return EC_KEY_set_group(key, group) != 0;
}

// Makes the key in steps: group, family check, key pair if selected, then the EC-only settings. A
// selection without a key pair returns a key that holds just the group, which is how bare
// parameters are generated.
void* common_gen(void* genctx, bool sm2) {
  auto* gctx = static_cast<GenCtx*>(genctx);
  if (gctx == nullptr) return nullptr;
  EC_KEY* key = EC_KEY_new_ex(gctx->libctx, nullptr);
  if (key == nullptr) return nullptr;
  // Frees the half-made key on each early return. Only the release at the end disarms it, so a new
  // failure path added in between needs no cleanup of its own.
  auto fail = tsrl::scope_exit([&] { EC_KEY_free(key); });
  if (!assign_group(key, gctx)) return nullptr;
  // The name or template may have been set by the caller, so the SM2 manager checks what it really
  // got before it makes a key on it.
  if (sm2 && !is_sm2_group(EC_KEY_get0_group(key))) return nullptr;
  if ((gctx->selection & kSelKeypair) != 0) {
    // Given input key material, the pair is derived from it, so the same material yields the same
    // key. Without any, or for SM2, the key is random.
    if (!sm2 && gctx->dhkem_ikm.len != 0) {
      if (!tsrl_ec_generate_key_dhkem(key, gctx->dhkem_ikm.data, gctx->dhkem_ikm.len))
        return nullptr;
    } else if (!EC_KEY_generate_key(key)) {
      return nullptr;
    }
  }
  if (!sm2) {
    // -1 leaves the key's cofactor mode alone. Init sets 0, so unless the caller says otherwise
    // the mode is set to 0 explicitly.
    if (gctx->ecdh_mode != -1 && !tsrl_ec_set_ecdh_cofactor_mode(key, gctx->ecdh_mode))
      return nullptr;
    if (gctx->group_check.s != nullptr &&
        !tsrl_ec_set_check_group_type_from_name(key, gctx->group_check.s))
      return nullptr;
  }
  fail.release();
  return key;
}

void* ec_gen(void* genctx, TSRL_CALLBACK*, void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  return common_gen(genctx, false);
}
void* sm2_gen(void* genctx, TSRL_CALLBACK*, void*) { return common_gen(genctx, true); }

}  // namespace

// The zero row ends the table and must stay last. Import and export share one types function
// because their lists are the same.
const TSRL_DISPATCH tsrl_ec_keymgmt_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_NEW, ec_newdata),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_INIT, ec_gen_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, ec_gen_set_template),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, ec_gen_set_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, ec_gen_settable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN, ec_gen),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, ec_gen_cleanup),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_LOAD, ec_load),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_FREE, ec_freedata),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GET_PARAMS, ec_get_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, ec_gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SET_PARAMS, ec_set_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, ec_settable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_GET_PARAMS, ec_gen_get_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_GETTABLE_PARAMS, ec_gen_gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, ec_query_operation_name),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_HAS, ec_has),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_VALIDATE, ec_validate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_MATCH, ec_match),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT, ec_import),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, ec_imexport_types),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT, ec_export),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, ec_imexport_types),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_DUP, ec_dup),
    {0, nullptr},
};

// Reuses the EC functions wherever the curve family makes no difference, such as free, has, match,
// export and dup. Creation, import, load, validation and generation have SM2 versions that set or
// check the curve.
const TSRL_DISPATCH tsrl_sm2_keymgmt_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_NEW, sm2_newdata),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_INIT, sm2_gen_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, ec_gen_set_template),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, ec_gen_set_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, ec_gen_settable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN, sm2_gen),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GEN_CLEANUP, ec_gen_cleanup),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_LOAD, sm2_load),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_FREE, ec_freedata),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GET_PARAMS, sm2_get_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, sm2_gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SET_PARAMS, ec_set_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_SETTABLE_PARAMS, sm2_settable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, sm2_query_operation_name),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_HAS, ec_has),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_VALIDATE, sm2_validate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_MATCH, ec_match),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT, sm2_import),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_IMPORT_TYPES, ec_imexport_types),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT, ec_export),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_EXPORT_TYPES, ec_imexport_types),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYMGMT_DUP, ec_dup),
    {0, nullptr},
};

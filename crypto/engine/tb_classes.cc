// The nine algorithm classes over the shared table operations: four whose engines hand out
// objects per NID through a selector, and five with one method each, registered under NID 1.
#include "internal/bridge.h"
#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "tessrel/err.h"

namespace {

// Keeps one table per algorithm class and records in it which engines serve which NID.
// Registration reads a field of the engine, either a selector that lists its NIDs or a single
// method, and passes the engine with those keys to the shared table code. Selection goes the other
// way, from a key to an engine. The two class templates are bound to their table and engine field
// by member pointers, and a macro turns each class into its public functions. All tables live in
// g_tables.
struct EngineTables {
  ENGINE_TABLE* ciphers;
  ENGINE_TABLE* digests;
  ENGINE_TABLE* pkey_meths;
  ENGINE_TABLE* pkey_asn1_meths;
  ENGINE_TABLE* rsa;
  ENGINE_TABLE* dsa;
  ENGINE_TABLE* dh;
  ENGINE_TABLE* ec;
  ENGINE_TABLE* rand;
  uint32_t table_flags;
};
TSRL_OPENER_STATIC(EngineTables, g_tables, EngineTables{});

// The classes with one method keep it under this one table key.
constexpr int kSingleMethodKey = 1;

// A selector class: the table, the selector field and the object type it hands out.
template <auto Table, auto Field, typename Obj>
struct SelectorClass {
  // Gives the address of the table pointer, not its value, because the shared operations take the
  // slot itself.
  static ENGINE_TABLE** table() { return &((*g_tables).*Table); }
  // Takes no argument, so it can be passed as a plain callback; each instantiation has its own
  // function, which knows its table.
  static void cleanup() { engine_table_cleanup(table()); }
  static int reg(ENGINE* e, int setdefault) {
    if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
    auto sel = e->*Field;
    // An engine without this selector has nothing to register, which counts as success;
    // register_all relies on this when it offers every listed engine to every class.
    if (sel == nullptr) return 1;
    const int* nids = nullptr;
    // The null object pointer asks for the list. For the "tessrel" engine's ciphers this gives n =
    // 2 with NID_RC4 and NID_RC4_40 when both could be built. An empty list or a negative count
    // registers nothing and still returns 1.
    const int n = tsrl::bridge::call(sel, e, static_cast<Obj**>(nullptr), &nids, 0);
    if (n > 0) return engine_table_register(table(), cleanup, e, nids, n, setdefault);
    return 1;
  }
  static ENGINE* select(int nid) {
    return tsrl_engine_table_select(table(), nid, __FILE__, __LINE__);
  }
  // Asks the engine's own selector and never looks in the table, so the engine need not be
  // registered. A missing selector and an unknown NID give the same error, the reason passed by
  // the caller.
  static Obj* get(ENGINE* e, int nid, int reason) {
    if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
    Obj* ret = nullptr;
    auto sel = e->*Field;
    if (sel == nullptr || !tsrl::bridge::call(sel, e, &ret, static_cast<const int**>(nullptr), nid))
      return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, reason);
    return ret;
  }
};

// A class with one method: registered under NID 1 when the engine carries it.
template <auto Table, auto Field>
struct SingleClass {
  static ENGINE_TABLE** table() { return &((*g_tables).*Table); }
  static void cleanup() { engine_table_cleanup(table()); }
  static int reg(ENGINE* e, int setdefault) {
    if (e == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_PASSED_NULL_PARAMETER);
    if (e->*Field == nullptr) return 1;
    // The fixed key is passed as a list of one, so the table code needs no special case for these
    // classes.
    return engine_table_register(table(), cleanup, e, &kSingleMethodKey, 1, setdefault);
  }
  static ENGINE* select() {
    return tsrl_engine_table_select(table(), kSingleMethodKey, __FILE__, __LINE__);
  }
};

// Adds each engine without making it the default. The result is discarded so that one engine's
// failure does not stop the rest.
template <typename C>
void register_all() {
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) (void)C::reg(e, 0);
}

using Ciphers = SelectorClass<&EngineTables::ciphers, &engine_st::ciphers, const EVP_CIPHER>;
using Digests = SelectorClass<&EngineTables::digests, &engine_st::digests, const EVP_MD>;
using PkeyMeths = SelectorClass<&EngineTables::pkey_meths, &engine_st::pkey_meths, EVP_PKEY_METHOD>;
using PkeyAsn1Meths = SelectorClass<&EngineTables::pkey_asn1_meths, &engine_st::pkey_asn1_meths,
                                    EVP_PKEY_ASN1_METHOD>;
using Rsa = SingleClass<&EngineTables::rsa, &engine_st::rsa_meth>;
using Dsa = SingleClass<&EngineTables::dsa, &engine_st::dsa_meth>;
using Dh = SingleClass<&EngineTables::dh, &engine_st::dh_meth>;
using Ec = SingleClass<&EngineTables::ec, &engine_st::ec_meth>;
using Rand = SingleClass<&EngineTables::rand, &engine_st::rand_meth>;

}  // namespace

// Reads the pointer at the moment of the call. ENGINE_pkey_asn1_find_str calls it with the engine
// lock held for reading and walks the table under that lock.
ENGINE_TABLE* engine_pkey_asn1_meths_table() { return *PkeyAsn1Meths::table(); }

extern "C" {

unsigned int ENGINE_get_table_flags(void) { return g_tables->table_flags; }
// Replaces the whole word, shared by all nine classes; to change one bit, read the current flags
// first.
void ENGINE_set_table_flags(unsigned int flags) { g_tables->table_flags = flags; }

// Registering and setting the default differ only in the last argument to reg. The row (Rsa, RSA),
// for example, defines ENGINE_register_RSA, ENGINE_unregister_RSA, ENGINE_register_all_RSA and
// ENGINE_set_default_RSA.
#define TSRL_ENGINE_CLASS(Cls, Name)                                                           \
  int ENGINE_register_##Name(ENGINE* e) { return Cls::reg(e, 0); }                             \
  void ENGINE_unregister_##Name(ENGINE* e) { (void)engine_table_unregister(Cls::table(), e); } \
  void ENGINE_register_all_##Name(void) { register_all<Cls>(); }                               \
  int ENGINE_set_default_##Name(ENGINE* e) { return Cls::reg(e, 1); }

TSRL_ENGINE_CLASS(Ciphers, ciphers)
TSRL_ENGINE_CLASS(Digests, digests)
TSRL_ENGINE_CLASS(PkeyMeths, pkey_meths)
TSRL_ENGINE_CLASS(PkeyAsn1Meths, pkey_asn1_meths)
TSRL_ENGINE_CLASS(Rsa, RSA)
TSRL_ENGINE_CLASS(Dsa, DSA)
TSRL_ENGINE_CLASS(Dh, DH)
TSRL_ENGINE_CLASS(Ec, EC)
TSRL_ENGINE_CLASS(Rand, RAND)

#undef TSRL_ENGINE_CLASS

ENGINE* ENGINE_get_cipher_engine(int nid) { return Ciphers::select(nid); }
ENGINE* ENGINE_get_digest_engine(int nid) { return Digests::select(nid); }
ENGINE* ENGINE_get_pkey_meth_engine(int nid) { return PkeyMeths::select(nid); }
ENGINE* ENGINE_get_pkey_asn1_meth_engine(int nid) { return PkeyAsn1Meths::select(nid); }
// The single-method classes take no NID, since their table has just the one key.
ENGINE* ENGINE_get_default_RSA(void) { return Rsa::select(); }
ENGINE* ENGINE_get_default_DSA(void) { return Dsa::select(); }
ENGINE* ENGINE_get_default_DH(void) { return Dh::select(); }
ENGINE* ENGINE_get_default_EC(void) { return Ec::select(); }
ENGINE* ENGINE_get_default_RAND(void) { return Rand::select(); }

const EVP_CIPHER* ENGINE_get_cipher(ENGINE* e, int nid) {
  return Ciphers::get(e, nid, ENGINE_R_UNIMPLEMENTED_CIPHER);
}
const EVP_MD* ENGINE_get_digest(ENGINE* e, int nid) {
  return Digests::get(e, nid, ENGINE_R_UNIMPLEMENTED_DIGEST);
}
const EVP_PKEY_METHOD* ENGINE_get_pkey_meth(ENGINE* e, int nid) {
  return PkeyMeths::get(e, nid, ENGINE_R_UNIMPLEMENTED_PUBLIC_KEY_METHOD);
}
// Shares its reason code with ENGINE_get_pkey_meth, so the recorded reason alone does not tell
// which lookup failed.
const EVP_PKEY_ASN1_METHOD* ENGINE_get_pkey_asn1_meth(ENGINE* e, int nid) {
  return PkeyAsn1Meths::get(e, nid, ENGINE_R_UNIMPLEMENTED_PUBLIC_KEY_METHOD);
}

}  // extern "C"

// The name registry of the static cipher and digest records: registration under the short and
// long names of a record's NID, the lookups (with the fall-back through the provider name map
// for names only a provider knows), the walks over the registered names, and the clean-up.
#include "internal/asn1_ameth.h"
#include "internal/evp_legacy.h"
#include "internal/evp_pkey.h"
#include "internal/namemap.h"
#include "internal/provider.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"

namespace {

// Maps algorithm names to the static EVP_CIPHER and EVP_MD records held in the OBJ_NAME table,
// where a type constant keeps the two kinds apart. Records go in as character pointers through
// as_data and are cast back on the way out, so the type passed to a lookup must match the cast on
// its result. A lookup by name tries the table first, then the provider name map, with one fetch
// if the map does not know the name. These lookups and the walks first run the initialisation
// stage of their kind.
const char* as_data(const void* record) { return static_cast<const char*>(record); }

// Search state for first_record: found stays null until a visited name has a registry entry of
// this type.
struct FirstRecord {
  int type;
  const void* found;
};

// Cannot stop the name walk, so it ignores the names that follow a hit; the first match in walk
// order wins.
void first_record(const char* name, void* data) {
  auto* f = static_cast<FirstRecord*>(data);
  if (f->found == nullptr) f->found = OBJ_NAME_get(name, f->type);
}

// The static record of a name: a registry entry, else a static record under another name of
// the provider algorithm that knows the name.
const void* get_byname(TSRL_LIB_CTX* libctx, const char* name, int type, uint64_t stage,
                       bool (*fetch_once)(TSRL_LIB_CTX*, const char*)) {
  // Has to come before the registry is read, since this stage is what adds the built-in records; a
  // failed stage ends the lookup.
  if (!TESSREL_init_crypto(stage, nullptr)) return nullptr;
  if (const char* rec = OBJ_NAME_get(name, type)) return rec;
  TSRL_NAMEMAP* namemap = tsrl_namemap_stored(libctx);
  int id = tsrl_namemap_name2num(namemap, name);
  // Allows a single fetch. With id 0, pass 0 fetches and asks the map again; if id is still 0,
  // pass 1 returns null. A name the map already knows skips the loop.
  for (int pass = 0; id == 0; ++pass) {
    if (pass > 0) return nullptr;
    // A fetch teaches the name map the provider's names; its failure is not this call's.
    ERR_set_mark();
    const bool fetched = fetch_once(libctx, name);
    ERR_pop_to_mark();
    (void)fetched;
    id = tsrl_namemap_name2num(namemap, name);
  }
  FirstRecord f{type, nullptr};
  if (!tsrl_namemap_doall_names(namemap, id, first_record, &f)) return nullptr;
  return f.found;
}

// Drops its reference at once, because get_byname ignores the result and goes back to the name
// map.
bool fetch_cipher(TSRL_LIB_CTX* libctx, const char* name) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(libctx, name, nullptr);
  EVP_CIPHER_free(c);
  return c != nullptr;
}

bool fetch_digest(TSRL_LIB_CTX* libctx, const char* name) {
  EVP_MD* md = EVP_MD_fetch(libctx, name, nullptr);
  EVP_MD_free(md);
  return md != nullptr;
}

// Carries the typed callback and its argument through the untyped data pointer of the walk. It
// lives on the stack of the function that starts the walk, so it is valid only until that function
// returns.
template <typename Record>
struct WalkArg {
  void (*fn)(const Record* record, const char* from, const char* to, void* arg);
  void* arg;
};

template <typename Record>
void walk_one(const OBJ_NAME* entry, void* data) {
  auto* w = static_cast<WalkArg<Record>*>(data);
  // The data of an alias is the target's name as text, so the flag must be tested before any cast
  // to a record. The callback gets null, the alias and the target for an alias, or the record, its
  // name and null for a real entry.
  if (entry->alias != 0)
    tsrl::bridge::call(w->fn, static_cast<const Record*>(nullptr), entry->name, entry->data,
                       w->arg);
  else
    tsrl::bridge::call(w->fn, reinterpret_cast<const Record*>(entry->data), entry->name,
                       static_cast<const char*>(nullptr), w->arg);
}

// nid is 0 while no name has matched, the common NID once one has, and -1 after two names
// disagree.
struct NidOfNames {
  int type;
  int nid;
};

void nid_of_name(const char* name, void* data) {
  auto* n = static_cast<NidOfNames*>(data);
  if (n->nid < 0) return;
  const char* rec = OBJ_NAME_get(name, n->type);
  if (rec == nullptr) return;
  const int nid = n->type == OBJ_NAME_TYPE_CIPHER_METH
                      ? reinterpret_cast<const EVP_CIPHER*>(rec)->nid
                      : reinterpret_cast<const EVP_MD*>(rec)->type;
  // Records with NIDs 5, 5 and 9 take nid from 0 to 5, leave it at 5, then turn it to -1, which
  // the check at the top keeps for the names that follow.
  if (n->nid == 0)
    n->nid = nid;
  else if (n->nid != nid)
    n->nid = -1;
}

}  // namespace

const EVP_CIPHER* evp_get_cipherbyname_ex(TSRL_LIB_CTX* libctx, const char* name) {
  return reinterpret_cast<const EVP_CIPHER*>(get_byname(
      libctx, name, OBJ_NAME_TYPE_CIPHER_METH, TESSREL_INIT_ADD_ALL_CIPHERS, fetch_cipher));
}

const EVP_MD* evp_get_digestbyname_ex(TSRL_LIB_CTX* libctx, const char* name) {
  return reinterpret_cast<const EVP_MD*>(
      get_byname(libctx, name, OBJ_NAME_TYPE_MD_METH, TESSREL_INIT_ADD_ALL_DIGESTS, fetch_digest));
}

// Returns the one NID that the static records under these names share, or 0 if none of the names
// has a record. A conflict and a failed name walk both give -1, so a caller cannot tell these two
// apart.
int evp_legacy_nid_of_names(const TSRL_PROVIDER* prov, int name_id, int type) {
  NidOfNames n{type, 0};
  TSRL_NAMEMAP* namemap =
      tsrl_namemap_stored(prov != nullptr ? tsrl_provider_libctx(prov) : nullptr);
  if (!tsrl_namemap_doall_names(namemap, name_id, nid_of_name, &n)) return -1;
  return n.nid;
}

void evp_names_cleanup() {
  tsrl_asn1_ameth_cleanup();
  EVP_PBE_cleanup();
  OBJ_NAME_cleanup(OBJ_NAME_TYPE_KDF_METH);
  OBJ_NAME_cleanup(OBJ_NAME_TYPE_CIPHER_METH);
  OBJ_NAME_cleanup(OBJ_NAME_TYPE_MD_METH);
  OBJ_NAME_cleanup(-1);
  OBJ_sigid_free();
  evp_app_cleanup_int();
}

extern "C" {

// The short name goes in first. If adding the long name then fails, the short one stays
// registered, so a result of 0 does not mean that nothing was added.
int EVP_add_cipher(const EVP_CIPHER* c) {
  if (c == nullptr) return 0;
  if (!OBJ_NAME_add(OBJ_nid2sn(c->nid), OBJ_NAME_TYPE_CIPHER_METH, as_data(c))) return 0;
  return OBJ_NAME_add(OBJ_nid2ln(c->nid), OBJ_NAME_TYPE_CIPHER_METH, as_data(c));
}

int EVP_add_digest(const EVP_MD* md) {
  if (md == nullptr) return 0;
  const char* name = OBJ_nid2sn(md->type);
  if (!OBJ_NAME_add(name, OBJ_NAME_TYPE_MD_METH, as_data(md))) return 0;
  int r = OBJ_NAME_add(OBJ_nid2ln(md->type), OBJ_NAME_TYPE_MD_METH, as_data(md));
  if (r == 0) return 0;
  // Makes the digest reachable under the names of its pkey_type too. These entries store the
  // digest's short name instead of the record. When pkey_type equals type the names would be the
  // digest's own, and the alias would point at itself, so that case is left out.
  if (md->pkey_type != 0 && md->pkey_type != md->type) {
    constexpr int kAlias = OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS;
    r = OBJ_NAME_add(OBJ_nid2sn(md->pkey_type), kAlias, name);
    if (r == 0) return 0;
    r = OBJ_NAME_add(OBJ_nid2ln(md->pkey_type), kAlias, name);
  }
  return r;
}

const EVP_CIPHER* EVP_get_cipherbyname(const char* name) {
  return evp_get_cipherbyname_ex(nullptr, name);
}

const EVP_MD* EVP_get_digestbyname(const char* name) {
  return evp_get_digestbyname_ex(nullptr, name);
}

void EVP_CIPHER_do_all(void (*fn)(const EVP_CIPHER* ciph, const char* from, const char* to,
                                  void* x),
                       void* arg) {
  // A null callback and a failed initialisation both end the call without a visit, and the void
  // return gives the caller no sign of it.
  if (fn == nullptr || !TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr)) return;
  WalkArg<EVP_CIPHER> w{fn, arg};
  OBJ_NAME_do_all(OBJ_NAME_TYPE_CIPHER_METH, walk_one<EVP_CIPHER>, &w);
}

void EVP_CIPHER_do_all_sorted(void (*fn)(const EVP_CIPHER* ciph, const char* from, const char* to,
                                         void* x),
                              void* arg) {
  if (fn == nullptr || !TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr)) return;
  WalkArg<EVP_CIPHER> w{fn, arg};
  OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_CIPHER_METH, walk_one<EVP_CIPHER>, &w);
}

void EVP_MD_do_all(void (*fn)(const EVP_MD* md, const char* from, const char* to, void* x),
                   void* arg) {
  if (fn == nullptr || !TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_DIGESTS, nullptr)) return;
  WalkArg<EVP_MD> w{fn, arg};
  OBJ_NAME_do_all(OBJ_NAME_TYPE_MD_METH, walk_one<EVP_MD>, &w);
}

void EVP_MD_do_all_sorted(void (*fn)(const EVP_MD* md, const char* from, const char* to, void* x),
                          void* arg) {
  if (fn == nullptr || !TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_DIGESTS, nullptr)) return;
  WalkArg<EVP_MD> w{fn, arg};
  OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_MD_METH, walk_one<EVP_MD>, &w);
}

}  // extern "C"

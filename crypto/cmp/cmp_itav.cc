// Info-type-and-value records, the key-spec attributes of certificate request templates and CRL
// status records: their constructors, accessors and checks.
#include <climits>
#include <cstdint>
#include <cstring>

#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Builds, reads and checks the typed records that general messages carry, and works out which CRL
// source a status request should name. Constructors with new0 in their name take their arguments
// over on success only, those with new or new1 copy them, and get0 functions lend out what the
// record still owns. Values that arrive as a generic ANY go through put_value, which has them
// decoded into the member their info type selects, while the typed constructors fill that member
// directly. Typed getters first compare the info type, because it alone tells which member is in
// use. Lists are made on demand by tsrl_cmp_sk_push_creating, which undoes its own list on
// failure.
template <typename T, void (*Free)(T*)>
void free_list(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, tsrl::sk_free_as<T, Free>);
}

template <typename T, T* (*Copy)(const T*), void (*Free)(T*)>
TESSREL_STACK* copy_list(const TESSREL_STACK* sk) {
  // Both functions are needed: Copy makes the new elements, and Free releases those already made
  // if a later copy fails.
  return TESSREL_sk_deep_copy(sk, tsrl::sk_copy_as<T, Copy>, tsrl::sk_free_as<T, Free>);
}

void free_general_names(TESSREL_STACK* names) { free_list<GENERAL_NAME, GENERAL_NAME_free>(names); }

int nid_of(const ASN1_OBJECT* obj) { return obj != nullptr ? OBJ_obj2nid(obj) : NID_undef; }

// A new record of the item with its required object member set to the object of nid: the
// codec's empty object is replaced.
TSRL_CMP_ITAV* itav_of(int nid) {
  TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_new();
  if (itav == nullptr) return nullptr;
  ASN1_OBJECT_free(itav->infoType);
  itav->infoType = OBJ_nid2obj(nid);
  // The record is freed with a null infoType in this case, not with the object released above.
  if (itav->infoType == nullptr) {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  return itav;
}

TSRL_CMP_ATAV* atav_new() { return TSRL_CRMF_ATTRIBUTETYPEANDVALUE_new(); }

TSRL_CMP_ATAV* atav_of(int nid) {
  TSRL_CMP_ATAV* atav = atav_new();
  if (atav == nullptr) return nullptr;
  // As in itav_of, the constructor's own object is released before the member is overwritten.
  ASN1_OBJECT_free(atav->type);
  atav->type = OBJ_nid2obj(nid);
  if (atav->type == nullptr) {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(atav);
    return nullptr;
  }
  return atav;
}

// The checks every typed getter makes: both pointers present and the item of info type nid.
int check_getter(const TSRL_CMP_ITAV* itav, const void* out, int nid) {
  // out comes as an untyped pointer because it is only compared with null. The getters return on 0
  // before writing, so a refused call leaves the caller's output as it was.
  if (itav == nullptr || out == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_NULL_PARAMETER);
  if (nid_of(itav->infoType) != nid)
    return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  return 1;
}

// A non-empty list of general names, and with only_dn exactly one directory name.
bool acceptable_issuer(const GENERAL_NAMES* names, int only_dn) {
  // With only_dn set, a list of one directory name passes, while a DNS name alone or two directory
  // names do not. With only_dn 0, both of those pass as well. An absent or empty list never does.
  const int n = TESSREL_sk_num(names);
  if (n <= 0) return false;
  if (only_dn == 0) return true;
  const auto* gn = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(names, 0));
  return n == 1 && gn != nullptr && gn->type == GEN_DIRNAME;
}

// A list holding name as its one directory name; null when it cannot be built.
GENERAL_NAMES* names_of(const X509_NAME* name) {
  if (name == nullptr) return nullptr;
  GENERAL_NAME* gn = nullptr;
  if (!GENERAL_NAME_set1_X509_NAME(&gn, name)) return nullptr;
  GENERAL_NAMES* names = TESSREL_sk_new_null();
  // When the push fails, gn is not in the list yet, so name and list are freed separately. On
  // success the caller frees the list together with the name.
  if (names == nullptr || TESSREL_sk_push(names, gn) <= 0) {
    GENERAL_NAME_free(gn);
    TESSREL_sk_free(names);
    return nullptr;
  }
  return names;
}

// The codec holds a NULL as this pointer (what ASN1_NULL_new gives); callers hand it over as
// the value of an info type whose value is a NULL.
bool is_codec_null(const ASN1_TYPE* value) { return reinterpret_cast<uintptr_t>(value) == 1; }

// The value decoded as the member its info type selects, in a record of its own: the type and
// the value encoded as an info type and value and read back. Null when the value is not of the
// member's type.
TSRL_CMP_ITAV* decode_as(const ASN1_OBJECT* type, const ASN1_TYPE* value) {
  unsigned char* oid = nullptr;
  unsigned char* val = nullptr;
  auto free_parts = tsrl::scope_exit([&] {
    TSRL_free(oid);
    TSRL_free(val);
  });
  // With a null buffer pointer the encoders allocate the output themselves; free_parts releases
  // both buffers on every path.
  const int oid_len = i2d_ASN1_OBJECT(type, &oid);
  const int val_len = i2d_ASN1_TYPE(value, &val);
  // The subtraction keeps the test itself from overflowing; the sum of both lengths is formed only
  // after it has passed.
  if (oid_len <= 0 || val_len <= 0 || val_len > INT_MAX - oid_len) return nullptr;
  // Adds the sequence header to the content: a type of 10 bytes and a value of 5 give 15 bytes of
  // content and a total of 17.
  const int total = ASN1_object_size(1, oid_len + val_len, V_ASN1_SEQUENCE);
  if (total <= 0) return nullptr;
  tsrl::Owned<unsigned char> der(static_cast<unsigned char*>(TSRL_malloc(total)));
  if (der == nullptr) return nullptr;
  unsigned char* p = der.get();
  // This writes the header and moves p to the content, where the type and then the value are
  // copied in the order the decoder expects.
  ASN1_put_object(&p, 1, oid_len + val_len, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  std::memcpy(p, oid, static_cast<size_t>(oid_len));
  std::memcpy(p + oid_len, val, static_cast<size_t>(val_len));
  const unsigned char* in = der.get();
  TSRL_CMP_ITAV* decoded = d2i_TSRL_CMP_ITAV(nullptr, &in, total);
  // The decoder has to consume all the bytes. A record that ends early is freed and treated like
  // one that did not decode.
  if (decoded != nullptr && in == der.get() + total) return decoded;
  TSRL_CMP_ITAV_free(decoded);
  return nullptr;
}

// Puts type and value in place, the value in the member the info type selects: an ANY as it is
// for a type whose value is any, and for a typed info type only a value of its type, decoded
// into that member (the ANY is freed then). A value of another type is refused with nothing
// changed and nothing taken over.
bool put_value(TSRL_CMP_ITAV* itav, ASN1_OBJECT* type, ASN1_TYPE* value) {
  // Null for a null type as well as for an info type without a typed value; both then take the
  // path that stores the ANY as it is. Neither infoType nor the old value is released in this
  // function, which is why TSRL_CMP_ITAV_create frees the new record's object beforehand.
  const ASN1_ITEM* item = type != nullptr ? tsrl_cmp_itav_value_item(OBJ_obj2nid(type)) : nullptr;
  if (is_codec_null(value)) {
    // Not an ANY: it fits a NULL value only.
    if (item != ASN1_NULL_it()) return TSRL_FAIL(false, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
    // The marker goes straight into the NULL member; there is nothing to encode, decode or free.
    itav->infoType = type;
    itav->infoValue.implicitConfirm = reinterpret_cast<ASN1_NULL*>(value);
    return true;
  }
  // A null value is accepted for typed info types too and means that the item has no value, as in
  // a request that only names what it wants.
  if (item == nullptr || value == nullptr) {
    itav->infoType = type;
    itav->infoValue.other = value;
    return true;
  }
  // A value of another type is the caller's fault, told as such; a decode short of memory says
  // so with the allocation's own reason.
  const uint32_t refusals = tsrl_mem_refusals();
  // The mark separates the decoder's errors from those queued before. Short of memory, the mark is
  // dropped and the errors stay; otherwise they are removed, and a refusal gets the one reason
  // raised below.
  ERR_set_mark();
  TSRL_CMP_ITAV* decoded = decode_as(type, value);
  // The count of refused allocations is compared with the one taken before the decode, so a
  // changed count tells lack of memory from a value of the wrong type.
  if (decoded == nullptr && tsrl_mem_refusals() != refusals) {
    ERR_clear_last_mark();
    return false;
  }
  ERR_pop_to_mark();
  if (decoded == nullptr) return TSRL_FAIL(false, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  itav->infoType = type;
  // Moves the decoded value over. Clearing decoded's pointer keeps the value alive when the rest
  // of that record, with its own copy of the type, is freed.
  itav->infoValue = decoded->infoValue;
  decoded->infoValue.other = nullptr;
  TSRL_CMP_ITAV_free(decoded);
  // The ANY goes only now that its content lives on in the decoded member. On the refusals above
  // it still belongs to the caller.
  ASN1_TYPE_free(value);
  return true;
}

}  // namespace

extern "C" {

TSRL_CMP_ITAV* TSRL_CMP_ITAV_create(ASN1_OBJECT* type, ASN1_TYPE* value) {
  if (type == nullptr) return nullptr;
  TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_new();
  if (itav == nullptr) return nullptr;
  ASN1_OBJECT_free(itav->infoType);
  // If put_value refuses, the record is freed with this null in place, so neither the released
  // object nor the caller's type is touched. Type and value then remain with the caller.
  itav->infoType = nullptr;
  if (!put_value(itav, type, value)) {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  return itav;
}

void TSRL_CMP_ITAV_set0(TSRL_CMP_ITAV* itav, ASN1_OBJECT* type, ASN1_TYPE* value) {
  if (itav == nullptr || put_value(itav, type, value)) return;
  // The call takes both and tells nothing, so what it refuses is freed here; not what the
  // record itself still holds (its own type or value handed back to it).
  if (type != itav->infoType) ASN1_OBJECT_free(type);
  if (!is_codec_null(value) && value != itav->infoValue.other) ASN1_TYPE_free(value);
}

ASN1_OBJECT* TSRL_CMP_ITAV_get0_type(const TSRL_CMP_ITAV* itav) {
  return itav != nullptr ? itav->infoType : nullptr;
}

ASN1_TYPE* TSRL_CMP_ITAV_get0_value(const TSRL_CMP_ITAV* itav) {
  return itav != nullptr ? itav->infoValue.other : nullptr;
}

int TSRL_CMP_ITAV_push0_stack_item(TESSREL_STACK** itav_sk_p, TSRL_CMP_ITAV* itav) {
  if (itav_sk_p == nullptr || itav == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // On 0 the item still belongs to the caller, and a list that did not exist before does not exist
  // afterwards.
  return tsrl_cmp_sk_push_creating(itav_sk_p, itav);
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new0_certProfile(TESSREL_STACK* certProfile) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_certProfile);
  // The list belongs to the record from here on. If no record could be made, the null result
  // leaves it with the caller.
  if (itav != nullptr) itav->infoValue.certProfile = certProfile;
  return itav;
}

int TSRL_CMP_ITAV_get0_certProfile(const TSRL_CMP_ITAV* itav, TESSREL_STACK** out) {
  if (!check_getter(itav, out, NID_id_it_certProfile)) return 0;
  *out = itav->infoValue.certProfile;
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new_caCerts(const TESSREL_STACK* caCerts) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_caCerts);
  // A missing or empty list gives an item without a value, which is the form TSRL_CMP_get1_caCerts
  // sends as its request. The same return passes on a null itav.
  if (itav == nullptr || TESSREL_sk_num(caCerts) <= 0) return itav;
  itav->infoValue.caCerts = copy_list<X509, X509_dup, X509_free>(caCerts);
  if (itav->infoValue.caCerts == nullptr) {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  return itav;
}

int TSRL_CMP_ITAV_get0_caCerts(const TSRL_CMP_ITAV* itav, TESSREL_STACK** out) {
  if (!check_getter(itav, out, NID_id_it_caCerts)) return 0;
  // An empty list is reported as null, so a caller has one case to test for an answer without
  // certificates.
  TESSREL_STACK* certs = itav->infoValue.caCerts;
  *out = TESSREL_sk_num(certs) > 0 ? certs : nullptr;
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new_rootCaCert(const X509* rootCaCert) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_rootCaCert);
  // Without a certificate the item is returned with no value; it is then a request that names no
  // particular root.
  if (itav == nullptr || rootCaCert == nullptr) return itav;
  if ((itav->infoValue.rootCaCert = X509_dup(rootCaCert)) == nullptr) {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  return itav;
}

int TSRL_CMP_ITAV_get0_rootCaCert(const TSRL_CMP_ITAV* itav, X509** out) {
  if (!check_getter(itav, out, NID_id_it_rootCaCert)) return 0;
  *out = itav->infoValue.rootCaCert;
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new_rootCaKeyUpdate(const X509* newWithNew, const X509* newWithOld,
                                                 const X509* oldWithNew) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_rootCaKeyUpdate);
  if (itav == nullptr || newWithNew == nullptr) return itav;
  auto fail = [itav] {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  };
  TSRL_CMP_ROOTCAKEYUPDATE* upd = TSRL_CMP_ROOTCAKEYUPDATE_new();
  if (upd == nullptr) return fail();
  // Attached before it is filled, so freeing itav on a later failure also frees the update and the
  // copies already in it.
  itav->infoValue.rootCaKeyUpdate = upd;
  // The constructor supplies an empty certificate for this required member. It is released first,
  // and the assignment below replaces the pointer even when the copy fails, so nothing is freed
  // twice.
  X509_free(upd->newWithNew);
  if ((upd->newWithNew = X509_dup(newWithNew)) == nullptr) return fail();
  if (newWithOld != nullptr && (upd->newWithOld = X509_dup(newWithOld)) == nullptr) return fail();
  if (oldWithNew != nullptr && (upd->oldWithNew = X509_dup(oldWithNew)) == nullptr) return fail();
  return itav;
}

int TSRL_CMP_ITAV_get0_rootCaKeyUpdate(const TSRL_CMP_ITAV* itav, X509** newWithNew,
                                       X509** newWithOld, X509** oldWithNew) {
  if (!check_getter(itav, newWithNew, NID_id_it_rootCaKeyUpdate)) return 0;
  // An item without a value is a success with null in each output asked for. Of the three, only
  // newWithNew must be given; the other two may be left out.
  const TSRL_CMP_ROOTCAKEYUPDATE* upd = itav->infoValue.rootCaKeyUpdate;
  *newWithNew = upd != nullptr ? upd->newWithNew : nullptr;
  if (newWithOld != nullptr) *newWithOld = upd != nullptr ? upd->newWithOld : nullptr;
  if (oldWithNew != nullptr) *oldWithNew = upd != nullptr ? upd->oldWithNew : nullptr;
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new0_certReqTemplate(TSRL_CRMF_CERTTEMPLATE* certTemplate,
                                                  TSRL_CMP_ATAVS* keySpec) {
  // Key attributes only have a meaning beside a template, so they are refused without one, while
  // leaving out both gives an item without a value.
  if (certTemplate == nullptr && keySpec != nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_certReqTemplate);
  if (itav == nullptr || certTemplate == nullptr) return itav;
  TSRL_CMP_CERTREQTEMPLATE* crt = TSRL_CMP_CERTREQTEMPLATE_new();
  if (crt == nullptr) {
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  // Replaces the constructor's empty template. All allocations are done at this point, so both
  // arguments are taken over together or, on an earlier return, not at all.
  TSRL_CRMF_CERTTEMPLATE_free(crt->certTemplate);
  crt->certTemplate = certTemplate;
  crt->keySpec = keySpec;
  itav->infoValue.certReqTemplate = crt;
  return itav;
}

int TSRL_CMP_ITAV_get1_certReqTemplate(const TSRL_CMP_ITAV* itav,
                                       TSRL_CRMF_CERTTEMPLATE** certTemplate,
                                       TSRL_CMP_ATAVS** keySpec) {
  if (itav == nullptr || certTemplate == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  *certTemplate = nullptr;
  if (keySpec != nullptr) *keySpec = nullptr;
  if (nid_of(itav->infoType) != NID_id_it_certReqTemplate)
    return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  const TSRL_CMP_CERTREQTEMPLATE* crt = itav->infoValue.certReqTemplate;
  // An item without a value is a success, with the outputs left at the nulls set above.
  if (crt == nullptr) return 1;
  if ((*certTemplate = TSRL_CRMF_CERTTEMPLATE_dup(crt->certTemplate)) == nullptr) return 0;
  // Key attributes are checked only when the caller asks for them and the template has some.
  if (keySpec == nullptr || crt->keySpec == nullptr) return 1;

  // Undoes everything handed out so far, so the caller sees either complete results or nulls: an
  // invalid third attribute also removes the template and the two copies made before it.
  auto fail = [&] {
    TSRL_CRMF_CERTTEMPLATE_free(*certTemplate);
    *certTemplate = nullptr;
    free_list<TSRL_CMP_ATAV, TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free>(*keySpec);
    *keySpec = nullptr;
    return 0;
  };
  const int n = TESSREL_sk_num(crt->keySpec);
  if ((*keySpec = TESSREL_sk_new_reserve(nullptr, n)) == nullptr) return fail();
  for (int i = 0; i < n; ++i) {
    const auto* entry = static_cast<const TSRL_CMP_ATAV*>(TESSREL_sk_value(crt->keySpec, i));
    // An entry without a type is reported by its index and refused before the type is looked up.
    if (entry == nullptr || entry->type == nullptr) {
      ERR_raise_data(ERR_LIB_CMP, CMP_R_INVALID_KEYSPEC,
                     "keySpec with index %d in certReqTemplate does not exist", i);
      return fail();
    }
    const int nid = OBJ_obj2nid(entry->type);
    // Only the algorithm and the RSA key length are accepted as attribute types; one other type
    // makes the whole call fail.
    if (nid != NID_id_regCtrl_algId && nid != NID_id_regCtrl_rsaKeyLen) {
      const char* name = OBJ_nid2ln(nid);
      if (name == nullptr) name = OBJ_nid2sn(nid);
      if (name == nullptr) name = "<undef>";
      ERR_raise_data(ERR_LIB_CMP, CMP_R_INVALID_KEYSPEC,
                     "keySpec with index %d in certReqTemplate has invalid type %s", i, name);
      return fail();
    }
    // The copy belongs to the list only after the push, so when that fails it is freed here and
    // the list by fail().
    TSRL_CMP_ATAV* copy = TSRL_CRMF_ATTRIBUTETYPEANDVALUE_dup(entry);
    if (copy == nullptr || TESSREL_sk_push(*keySpec, copy) <= 0) {
      TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(copy);
      return fail();
    }
  }
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new0_crlStatusList(TESSREL_STACK* crlStatusList) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_crlStatusList);
  if (itav != nullptr) itav->infoValue.crlStatusList = crlStatusList;
  return itav;
}

int TSRL_CMP_ITAV_get0_crlStatusList(const TSRL_CMP_ITAV* itav, TESSREL_STACK** out) {
  if (!check_getter(itav, out, NID_id_it_crlStatusList)) return 0;
  *out = itav->infoValue.crlStatusList;
  return 1;
}

TSRL_CMP_ITAV* TSRL_CMP_ITAV_new_crls(const X509_CRL* crl) {
  TSRL_CMP_ITAV* itav = itav_of(NID_id_it_crls);
  if (itav == nullptr || crl == nullptr) return itav;
  X509_CRL* copy = X509_CRL_dup(crl);
  // The item carries a list even for this single CRL. A failed push leaves the copy outside the
  // list, so it is freed on its own, followed by the record.
  if (copy == nullptr || !tsrl_cmp_sk_push_creating(&itav->infoValue.crls, copy)) {
    X509_CRL_free(copy);
    TSRL_CMP_ITAV_free(itav);
    return nullptr;
  }
  return itav;
}

int TSRL_CMP_ITAV_get0_crls(const TSRL_CMP_ITAV* itav, TESSREL_STACK** out) {
  if (!check_getter(itav, out, NID_id_it_crls)) return 0;
  *out = itav->infoValue.crls;
  return 1;
}

TSRL_CMP_ATAV* TSRL_CMP_ATAV_create(ASN1_OBJECT* type, ASN1_TYPE* value) {
  TSRL_CMP_ATAV* atav = atav_new();
  if (atav == nullptr) return nullptr;
  // TSRL_CMP_ATAV_set0 overwrites the members without releasing them, so the constructor's object
  // has to go first. Unlike the info-type records, the value is stored as given, with no check
  // against the type.
  ASN1_OBJECT_free(atav->type);
  TSRL_CMP_ATAV_set0(atav, type, value);
  return atav;
}

void TSRL_CMP_ATAV_set0(TSRL_CMP_ATAV* atav, ASN1_OBJECT* type, ASN1_TYPE* value) {
  if (atav == nullptr) return;
  atav->type = type;
  atav->value.other = value;
}

ASN1_OBJECT* TSRL_CMP_ATAV_get0_type(const TSRL_CMP_ATAV* atav) {
  return atav != nullptr ? atav->type : nullptr;
}

ASN1_TYPE* TSRL_CMP_ATAV_get0_value(const TSRL_CMP_ATAV* atav) {
  return atav != nullptr ? atav->value.other : nullptr;
}

TSRL_CMP_ATAV* TSRL_CMP_ATAV_new_algId(const X509_ALGOR* alg) {
  if (alg == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  TSRL_CMP_ATAV* atav = atav_of(NID_id_regCtrl_algId);
  // The copy is assigned inside the condition, so a failed one leaves null in the record that is
  // then freed.
  if (atav != nullptr && (atav->value.algId = X509_ALGOR_dup(alg)) == nullptr) {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(atav);
    return nullptr;
  }
  return atav;
}

X509_ALGOR* TSRL_CMP_ATAV_get0_algId(const TSRL_CMP_ATAV* atav) {
  if (atav == nullptr || nid_of(atav->type) != NID_id_regCtrl_algId) return nullptr;
  return atav->value.algId;
}

TSRL_CMP_ATAV* TSRL_CMP_ATAV_new_rsaKeyLen(int len) {
  if (len < 1) return TSRL_FAIL(nullptr, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  TSRL_CMP_ATAV* atav = atav_of(NID_id_regCtrl_rsaKeyLen);
  if (atav == nullptr) return nullptr;
  // The integer is attached at once, so freeing atav also covers the case where setting its value
  // fails.
  if ((atav->value.rsaKeyLen = ASN1_INTEGER_new()) == nullptr ||
      !ASN1_INTEGER_set_int64(atav->value.rsaKeyLen, len)) {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(atav);
    return nullptr;
  }
  return atav;
}

int TSRL_CMP_ATAV_get_rsaKeyLen(const TSRL_CMP_ATAV* atav) {
  if (atav == nullptr || nid_of(atav->type) != NID_id_regCtrl_rsaKeyLen) return -1;
  // The reading leaves no error behind: the result says what went wrong.
  ERR_set_mark();
  int64_t len = 0;
  const int ok = ASN1_INTEGER_get_int64(&len, atav->value.rsaKeyLen);
  ERR_pop_to_mark();
  // -1 stands for a wrong type or an integer that cannot be read, -2 for one that was read but is
  // no usable length: 2048 comes back as 2048, while 0 and 2147483648 both give -2.
  if (!ok) return -1;
  return len >= 1 && len <= INT32_MAX ? static_cast<int>(len) : -2;
}

int TSRL_CMP_ATAV_push1(TSRL_CMP_ATAVS** sk_p, const TSRL_CMP_ATAV* atav) {
  if (sk_p == nullptr || atav == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  TSRL_CMP_ATAV* copy = TSRL_CRMF_ATTRIBUTETYPEANDVALUE_dup(atav);
  // The list takes the copy over and the caller keeps atav. After a failed push the copy is still
  // outside the list and is freed here.
  if (copy == nullptr || !tsrl_cmp_sk_push_creating(sk_p, copy)) {
    TSRL_CRMF_ATTRIBUTETYPEANDVALUE_free(copy);
    return 0;
  }
  return 1;
}

TSRL_CMP_CRLSTATUS* TSRL_CMP_CRLSTATUS_new1(const DIST_POINT_NAME* dpn, const GENERAL_NAMES* issuer,
                                            const ASN1_TIME* thisUpdate) {
  // A CRL source is a choice of two, so exactly one of dpn and issuer must be given. Neither and
  // both are refused with different reasons.
  if (dpn == nullptr && issuer == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMP, ERR_R_PASSED_NULL_PARAMETER);
  if (dpn != nullptr && issuer != nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  TSRL_CMP_CRLSTATUS* st = TSRL_CMP_CRLSTATUS_new();
  if (st == nullptr) return nullptr;
  auto fail = [st] {
    TSRL_CMP_CRLSTATUS_free(st);
    return nullptr;
  };
  TSRL_CMP_CRLSOURCE* src = st->source;
  if (dpn != nullptr) {
    // The type is set only after the copy exists, so a failed copy never leaves a source marked as
    // a distribution point without having one.
    if ((src->value.dpn = DIST_POINT_NAME_dup(dpn)) == nullptr) return fail();
    src->type = TSRL_CMP_CRLSOURCE_DPN;
  } else {
    // The issuer names are copied one by one, so the caller's list can be freed right after the
    // call, as TSRL_CMP_CRLSTATUS_create does.
    src->value.issuer = copy_list<GENERAL_NAME, GENERAL_NAME_dup, GENERAL_NAME_free>(issuer);
    if (src->value.issuer == nullptr) return fail();
    src->type = TSRL_CMP_CRLSOURCE_ISSUER;
  }
  if (thisUpdate != nullptr && (st->thisUpdate = ASN1_TIME_dup(thisUpdate)) == nullptr)
    return fail();
  return st;
}

int TSRL_CMP_CRLSTATUS_get0(const TSRL_CMP_CRLSTATUS* crlstatus, DIST_POINT_NAME** dpn,
                            GENERAL_NAMES** issuer, ASN1_TIME** thisUpdate) {
  if (crlstatus == nullptr || dpn == nullptr || issuer == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  const TSRL_CMP_CRLSOURCE* src = crlstatus->source;
  if (src == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  // The source type decides which output is filled, and the other is set to null, so the caller
  // can tell the cases apart by the pointers. Both are lent from the record.
  switch (src->type) {
    case TSRL_CMP_CRLSOURCE_DPN:
      *dpn = src->value.dpn;
      *issuer = nullptr;
      break;
    case TSRL_CMP_CRLSOURCE_ISSUER:
      *dpn = nullptr;
      *issuer = src->value.issuer;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  // This output is optional, and it is null when the status carries no time.
  if (thisUpdate != nullptr) *thisUpdate = crlstatus->thisUpdate;
  return 1;
}

TSRL_CMP_CRLSTATUS* TSRL_CMP_CRLSTATUS_create(const X509_CRL* crl, const X509* cert, int only_DN) {
  if (crl == nullptr && cert == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // Without a CRL there is no last known update, and the status is made without a time.
  const ASN1_TIME* this_update = crl != nullptr ? X509_CRL_get0_lastUpdate(crl) : nullptr;

  // Everything decoded or built on the way; freed on every path.
  CRL_DIST_POINTS* crldps = nullptr;
  ISSUING_DIST_POINT* idp = nullptr;
  AUTHORITY_KEYID* akid = nullptr;
  GENERAL_NAMES* built = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    free_list<DIST_POINT, DIST_POINT_free>(crldps);
    ISSUING_DIST_POINT_free(idp);
    AUTHORITY_KEYID_free(akid);
    free_general_names(built);
  });

  // These two only borrow, from the decoded extensions or from built. They stay valid until
  // cleanup runs, which is after the final call has copied them.
  const DIST_POINT_NAME* dpn = nullptr;
  const GENERAL_NAMES* issuer = nullptr;
  if (cert != nullptr) {
    crldps = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert, NID_crlDistributionPoints, nullptr, nullptr));
    // A distribution point name anywhere in the list wins over an issuer: if the first entry has
    // only a CRLissuer and the second a distpoint, the issuer noted first is dropped and the
    // distpoint used.
    for (int i = 0; i < TESSREL_sk_num(crldps); ++i) {
      const auto* dp = static_cast<const DIST_POINT*>(TESSREL_sk_value(crldps, i));
      if (dp == nullptr) continue;
      if (dp->distpoint != nullptr) {
        dpn = dp->distpoint;
        issuer = nullptr;
        break;
      }
      // Keeps the first acceptable issuer and goes on looking, since a later entry may still have
      // a distribution point name.
      if (issuer == nullptr && acceptable_issuer(dp->CRLissuer, only_DN)) issuer = dp->CRLissuer;
    }
  } else {
    idp = static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl, NID_issuingDistributionPoint, nullptr, nullptr));
    // A CRL is asked for its own distribution point only when no certificate was given.
    if (idp != nullptr) dpn = idp->distpoint;
  }

  // Nothing usable among the certificate's distribution points: the issuer in its authority key
  // identifier comes next, then the certificate's issuer name, for which a list has to be built.
  if (dpn == nullptr && issuer == nullptr && cert != nullptr) {
    akid = static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(cert, NID_authorityKeyIdentifier, nullptr, nullptr));
    if (akid != nullptr && acceptable_issuer(akid->issuer, only_DN))
      issuer = akid->issuer;
    else
      issuer = built = names_of(X509_get_issuer_name(cert));
  }
  // Reached when only a CRL was given and it named no distribution point, or when the certificate
  // gave nothing at all. The same two steps are then tried on the CRL.
  if (dpn == nullptr && issuer == nullptr && crl != nullptr) {
    // Releases the identifier decoded from the certificate before the pointer is reused. Nothing
    // borrows from it here, because issuer is still null.
    AUTHORITY_KEYID_free(akid);
    akid = static_cast<AUTHORITY_KEYID*>(
        X509_CRL_get_ext_d2i(crl, NID_authorityKeyIdentifier, nullptr, nullptr));
    if (akid != nullptr && acceptable_issuer(akid->issuer, only_DN))
      issuer = akid->issuer;
    else
      issuer = built = names_of(X509_CRL_get_issuer(crl));
  }
  if (dpn == nullptr && issuer == nullptr) return nullptr;
  // The copies are made before cleanup releases the originals, so the result does not depend on
  // anything decoded here.
  return TSRL_CMP_CRLSTATUS_new1(dpn, issuer, this_update);
}

}  // extern "C"

int tsrl_cmp_sk_push_creating(TESSREL_STACK** list, void* item) {
  // Only a list made by this call is removed when the push fails; one that was there before is
  // kept with its entries. In both cases the item stays with the caller, who has to free it.
  const bool created = *list == nullptr;
  if (created && (*list = TESSREL_sk_new_null()) == nullptr) return 0;
  if (TESSREL_sk_push(*list, item) > 0) return 1;
  if (created) {
    TESSREL_sk_free(*list);
    *list = nullptr;
  }
  return 0;
}

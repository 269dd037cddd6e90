// The client's general-message queries: CA certificates, a root CA key update, a certificate
// request template and a CRL update, each one genm with one item whose answer is checked before
// it is handed out.
#include <cstdio>
#include <cstring>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Runs one general-message exchange for each query and turns the answer into objects the caller
// owns. Each entry point builds a request item and passes it to get_genm_itav, which consumes it
// whatever happens and returns one item of the expected type for the caller to free. What is
// borrowed from that item is then checked or copied, and results leave with a reference or copy of
// their own, so the item can go. An answer of the right type without a value counts as success
// with a null result. The context's status is tested before anything is sent.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

using tsrl::cmp::free_itavs;

// Sends item (consumed) in a genm and returns the first item of the answer of the expected type,
// or null.
TSRL_CMP_ITAV* get_genm_itav(TSRL_CMP_CTX* ctx, TSRL_CMP_ITAV* item, int expected,
                             const char* desc) {
  if (ctx == nullptr) {
    TSRL_CMP_ITAV_free(item);
    return fail(nullptr, CMP_R_NULL_ARGUMENT);
  }
  // A context whose status is not -1 is refused before anything is sent, so the status read after
  // the exchange belongs to this query.
  if (ctx->status != -1) {
    TSRL_CMP_ITAV_free(item);
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_UNCLEAN_CTX,
                          "client context in unsuitable state; should call CMPclient_reinit() "
                          "before");
  }
  // The push takes the item over only when it succeeds, so a failure frees it here. Afterwards it
  // belongs to the context and must not be freed again.
  if (!TSRL_CMP_CTX_push0_genm_ITAV(ctx, item)) {
    TSRL_CMP_ITAV_free(item);
    return nullptr;
  }
  TESSREL_STACK* items = TSRL_CMP_exec_GENM_ses(ctx);
  if (items == nullptr) {
    // With status -3 no further error is queued here. Otherwise the info type that was asked for
    // is added to what the exchange itself reported.
    if (ctx->status != -3)
      ERR_raise_data(ERR_LIB_CMP, CMP_R_GETTING_GENP, "with infoType %s", desc);
    return nullptr;
  }
  // Frees whatever is still in the list at return. An item shifted out below is no longer covered,
  // which lets the match go to the caller and obliges the loop to free each mismatch itself.
  auto free_items = tsrl::scope_exit([&] { free_itavs(items); });
  const int n = TESSREL_sk_num(items);
  if (n <= 0)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_INVALID_GENP,
                          "response on genm requesting infoType %s does not include suitable "
                          "value",
                          desc);
  if (n > 1)
    tsrl_cmp_log(WARN, ctx,
                 "response on genm contains %d ITAVs; will use the first ITAV with infoType "
                 "id-it-%s",
                 n, desc);
  // For an answer with items of types A, B, B and B expected, A is logged and freed, the first B
  // is returned and the second goes with the list.
  while (TESSREL_sk_num(items) > 0) {
    auto* got = static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_shift(items));
    const ASN1_OBJECT* type = TSRL_CMP_ITAV_get0_type(got);
    if (OBJ_obj2nid(type) == expected) return got;
    // The prefix takes 24 characters and leaves 104 of the 128 bytes for the type's name and its
    // terminator. The closing quote comes from the log format, so a name that is cut short still
    // ends with one.
    char name[128] = "genp contains InfoType '";
    const size_t used = strlen(name);
    if (OBJ_obj2txt(name + used, static_cast<int>(sizeof(name) - used), type, 0) <= 0)
      snprintf(name + used, sizeof(name) - used, "%s", "<unknown>");
    tsrl_cmp_log(WARN, ctx, "%s' while expecting 'id-it-%s'", name, desc);
    TSRL_CMP_ITAV_free(got);
  }
  return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_INVALID_GENP, "could not find any ITAV for %s",
                        desc);
}

// A received CA certificate that fails a check: one line, an error with a trust store and a
// warning without, and the same text queued for a caller that reads the error queue.
void cert_problem(const TSRL_CMP_CTX* ctx, X509* cert, const char* problem) {
  char subject[256] = "";
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
  // The trust store decides only the level of the log line. The verdict does not depend on it:
  // ca_cert_acceptable returns false for the problem either way.
  const bool strict = ctx->trustedStore != nullptr;
  constexpr const char* kText = "certificate from '%s' with subject '%s' %s";
  tsrl_cmp_print_log(strict ? TSRL_CMP_LOG_ERR : TSRL_CMP_LOG_WARNING, ctx, __func__, __FILE__,
                     __LINE__, strict ? "ERR" : "WARN", kText, "genp", subject, problem);
  ERR_raise_data(ERR_LIB_CMP, CMP_R_POTENTIALLY_INVALID_CERTIFICATE, kText, "genp", subject,
                 problem);
}

// Within its validity period at the trust store's verification time, and a CA unless version 1.
bool ca_cert_acceptable(const TSRL_CMP_CTX* ctx, X509* cert) {
  const X509_VERIFY_PARAM* vpm =
      ctx->trustedStore != nullptr ? X509_STORE_get0_param(ctx->trustedStore) : nullptr;
  bool ok = true;
  // Zero means within the period; the sign tells which end was missed. The function goes on after
  // a failure, so a certificate that has expired and is no CA either gets both lines.
  const int when = X509_cmp_timeframe(vpm, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  if (when != 0) {
    cert_problem(ctx, cert, when > 0 ? "has expired" : "not yet valid");
    ok = false;
  }
  const uint32_t flags = X509_get_extension_flags(cert);
  // Version 1 certificates have no extensions and cannot carry the CA mark, so their version flag
  // lets them through.
  if ((flags & EXFLAG_V1) == 0 && (flags & EXFLAG_CA) == 0) {
    cert_problem(ctx, cert, "is not a CA cert");
    ok = false;
  }
  return ok;
}

// A self-signed target is not an error here: its chain is the link certificate and the trust
// anchor that issued that, appended by hand.
int rootca_update_verify_cb(int ok, X509_STORE_CTX* sctx) {
  X509_STORE* store = X509_STORE_CTX_get0_store(sctx);
  // Only the error for a self-signed certificate at depth 0 is handled here. The chain then holds
  // just the target, so target T with link L and anchor A ends as T, L, A, each issued by the
  // next. Returning 1 lets the verification go on with that chain.
  if (ok == 0 && X509_STORE_CTX_get_error_depth(sctx) == 0 &&
      X509_STORE_CTX_get_error(sctx) == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    TESSREL_STACK* chain = X509_STORE_CTX_get0_chain(sctx);
    const TESSREL_STACK* untrusted = X509_STORE_CTX_get0_untrusted(sctx);
    X509* last = X509_STORE_CTX_get0_cert(sctx);
    for (int i = 0; i < TESSREL_sk_num(untrusted); ++i) {
      auto* cert = static_cast<X509*>(TESSREL_sk_value(untrusted, i));
      // The chain releases its certificates itself, so each one put in needs a reference of its
      // own, given back here if the push fails.
      if (!X509_up_ref(cert)) return 0;
      if (!TESSREL_sk_push(chain, cert)) {
        X509_free(cert);
        return 0;
      }
      // The anchor has to be the issuer of the last certificate appended, or of the target itself
      // when there is no link.
      last = cert;
    }
    // This list comes with references of its own, hence the full release. An anchor put in the
    // chain survives it through the extra reference taken below.
    TESSREL_STACK* certs = X509_STORE_get1_all_certs(store);
    auto free_certs =
        tsrl::scope_exit([&] { TESSREL_sk_pop_free(certs, tsrl::sk_free_as<X509, X509_free>); });
    X509_STORE_CTX_check_issued_fn check_issued = X509_STORE_CTX_get_check_issued(sctx);
    for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
      auto* issuer = static_cast<X509*>(TESSREL_sk_value(certs, i));
      if (check_issued(sctx, last, issuer) == 0) continue;
      if (!X509_up_ref(issuer)) return 0;
      if (!TESSREL_sk_push(chain, issuer)) {
        X509_free(issuer);
        return 0;
      }
      return 1;
    }
    return 0;
  }
  // The callback set on the verification context takes the place of the store's own, so other
  // events are passed on to that one by hand. Without one the given verdict stands.
  X509_STORE_CTX_verify_cb store_cb = store != nullptr ? X509_STORE_get_verify_cb(store) : nullptr;
  return store_cb != nullptr ? store_cb(ok, sctx) : ok;
}

// The self-signed target validates with the one link certificate trans, against trusted alone
// when given, else against the context's trust store.
int verify_ss_cert_trans(TSRL_CMP_CTX* ctx, X509* trusted, X509* trans, X509* target,
                         const char* desc) {
  X509_STORE* store = ctx->trustedStore;
  X509_STORE* own = nullptr;
  TESSREL_STACK* untrusted = nullptr;
  // Only the list is freed, not the trans in it, which still belongs to the received item.
  auto free_all = tsrl::scope_exit([&] {
    TESSREL_sk_free(untrusted);
    X509_STORE_free(own);
  });
  // With a given anchor only the verification parameters come from the context's store. Its
  // certificates stay out, so the target can validate through trusted and nothing else.
  if (trusted != nullptr) {
    // Without a context store the new store keeps its own default parameters.
    if ((own = X509_STORE_new()) == nullptr ||
        (ctx->trustedStore != nullptr &&
         !X509_STORE_set1_param(own, X509_STORE_get0_param(ctx->trustedStore))) ||
        !X509_STORE_add_cert(own, trusted))
      return 0;
    store = own;
  }
  if (trans != nullptr &&
      ((untrusted = TESSREL_sk_new_null()) == nullptr || !TESSREL_sk_push(untrusted, trans)))
    return 0;
  if (store == nullptr || target == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_NULL_PARAMETER);
  X509_STORE_CTX* csc = X509_STORE_CTX_new_ex(ctx->libctx, ctx->propq);
  auto free_csc = tsrl::scope_exit([&] { X509_STORE_CTX_free(csc); });
  bool ok = false;
  if (csc != nullptr && X509_STORE_CTX_init(csc, store, target, untrusted)) {
    // This has to follow the init, which installs the store's callback, and precede the
    // verification.
    X509_STORE_CTX_set_verify_cb(csc, rootca_update_verify_cb);
    // The verification can also return a negative value for a failure of its own, so only a
    // positive one counts.
    ok = X509_verify_cert(csc) > 0;
  }
  if (!ok)
    return TSRL_FAIL_DATA(
        0, ERR_LIB_CMP, CMP_R_INVALID_ROOTCAKEYUPDATE,
        "failed to validate %s certificate received in genp %s", desc,
        trusted == nullptr ? "using trust store" : "with given certificate as trust anchor");
  return 1;
}

// *out := cert with a new reference (null stays null) when out is given.
bool hand_out(X509** out, X509* cert) {
  // An output the caller did not ask for counts as done.
  if (out == nullptr) return true;
  *out = nullptr;
  if (cert != nullptr && !X509_up_ref(cert)) return false;
  *out = cert;
  return true;
}

}  // namespace

extern "C" int TSRL_CMP_get1_caCerts(TSRL_CMP_CTX* ctx, TESSREL_STACK** out) {
  if (out == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  *out = nullptr;
  TSRL_CMP_ITAV* req = TSRL_CMP_ITAV_new_caCerts(nullptr);
  if (req == nullptr) return 0;
  TSRL_CMP_ITAV* itav = get_genm_itav(ctx, req, NID_id_it_caCerts, "caCerts");
  if (itav == nullptr) return 0;
  auto free_itav = tsrl::scope_exit([&] { TSRL_CMP_ITAV_free(itav); });
  TESSREL_STACK* certs = nullptr;
  // certs is borrowed from itav, which goes at return, so the list handed out below takes its own
  // references.
  if (!TSRL_CMP_ITAV_get0_caCerts(itav, &certs)) return 0;
  if (certs == nullptr) return 1;
  // Every certificate is checked, so that the log names all that fail.
  bool all_ok = true;
  // The check stands to the left of the &&. With the operands swapped, the first failure would
  // skip the checks of the certificates after it.
  for (int i = 0; i < TESSREL_sk_num(certs); ++i)
    all_ok = ca_cert_acceptable(ctx, static_cast<X509*>(TESSREL_sk_value(certs, i))) && all_ok;
  if (!all_ok) return 0;
  TESSREL_STACK* list = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(certs));
  if (list == nullptr) return 0;
  // A certificate that occurs twice in the answer is entered once, so the list can end shorter
  // than the space reserved. After a failure the list is freed together with the references
  // already taken.
  if (!X509_add_certs(list, certs, X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP)) {
    TESSREL_sk_pop_free(list, tsrl::sk_free_as<X509, X509_free>);
    return 0;
  }
  *out = list;
  return 1;
}

extern "C" int TSRL_CMP_get1_rootCaKeyUpdate(TSRL_CMP_CTX* ctx, const X509* oldWithOld,
                                             X509** newWithNew, X509** newWithOld,
                                             X509** oldWithNew) {
  if (newWithNew == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, ERR_R_PASSED_NULL_PARAMETER);
  *newWithNew = nullptr;
  TSRL_CMP_ITAV* req = TSRL_CMP_ITAV_new_rootCaCert(oldWithOld);
  if (req == nullptr) return 0;
  TSRL_CMP_ITAV* itav = get_genm_itav(ctx, req, NID_id_it_rootCaKeyUpdate, "rootCaKeyUpdate");
  if (itav == nullptr) return 0;
  X509* old_copy = nullptr;
  auto free_all = tsrl::scope_exit([&] {
    TSRL_CMP_ITAV_free(itav);
    X509_free(old_copy);
  });
  X509* nwn = nullptr;
  X509* nwo = nullptr;
  X509* own = nullptr;
  // nwn, nwo and own are borrowed from itav and stay valid until free_all runs.
  if (!TSRL_CMP_ITAV_get0_rootCaKeyUpdate(itav, &nwn, &nwo, &own)) return 0;
  if (nwn == nullptr) return 1;
  // The verification takes non-const certificates, hence the copy. Without oldWithOld it stays
  // null, and the check of newWithNew then rests on the context's trust store.
  if (oldWithOld != nullptr && (old_copy = X509_dup(oldWithOld)) == nullptr) return 0;
  // newWithNew is signed by its own key, so trust has to come through nwo, where the old key
  // vouches for the new one: the chain is nwn, nwo, old root.
  if (!verify_ss_cert_trans(ctx, old_copy, nwo, nwn, "newWithNew")) return 0;
  // The opposite direction: the old root validates through own with the new root as the anchor. It
  // comes second because nwn may serve as an anchor only after passing the check above.
  if (old_copy != nullptr && own != nullptr &&
      !verify_ss_cert_trans(ctx, nwn, own, old_copy, "oldWithOld"))
    return 0;
  if (!hand_out(newWithNew, nwn)) return 0;
  if (!hand_out(newWithOld, nwo) || !hand_out(oldWithNew, own)) {
    for (X509** out : {newWithNew, newWithOld, oldWithNew}) {
      if (out == nullptr) continue;
      X509_free(*out);
      *out = nullptr;
    }
    return 0;
  }
  return 1;
}

extern "C" int TSRL_CMP_get1_certReqTemplate(TSRL_CMP_CTX* ctx,
                                             TSRL_CRMF_CERTTEMPLATE** certTemplate,
                                             TSRL_CMP_ATAVS** keySpec) {
  if (keySpec != nullptr) *keySpec = nullptr;
  if (certTemplate == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  *certTemplate = nullptr;
  TSRL_CMP_ITAV* req = TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_certReqTemplate), nullptr);
  if (req == nullptr) return fail(0, CMP_R_GENERATE_CERTREQTEMPLATE);
  TSRL_CMP_ITAV* itav = get_genm_itav(ctx, req, NID_id_it_certReqTemplate, "certReqTemplate");
  if (itav == nullptr) return 0;
  // The getter hands out copies, so the item can be freed before the result is returned.
  const int ok = TSRL_CMP_ITAV_get1_certReqTemplate(itav, certTemplate, keySpec);
  TSRL_CMP_ITAV_free(itav);
  return ok;
}

extern "C" int TSRL_CMP_get1_crlUpdate(TSRL_CMP_CTX* ctx, const X509* crlcert,
                                       const X509_CRL* last_crl, X509_CRL** crl) {
  if (crl == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  *crl = nullptr;
  // The 1 restricts an issuer found in an extension to a single directory name. The source is
  // looked up in crlcert first when it is given, and the time comes from last_crl, so with crlcert
  // alone the status carries no time.
  TSRL_CMP_CRLSTATUS* status = TSRL_CMP_CRLSTATUS_create(last_crl, crlcert, 1);
  if (status == nullptr) return fail(0, CMP_R_ERROR_CREATING_CRLSTATUS);
  TESSREL_STACK* list = TESSREL_sk_new_reserve(nullptr, 1);
  if (list == nullptr) {
    TSRL_CMP_CRLSTATUS_free(status);
    return fail(0, CMP_R_ERROR_CREATING_CRLSTATUS);
  }
  TESSREL_sk_push(list, status);  // room was reserved
  // Ownership moves outwards: status into list, list into req, req into get_genm_itav. Each
  // failure frees the outermost object still held here, which takes the inner ones along.
  TSRL_CMP_ITAV* req = TSRL_CMP_ITAV_new0_crlStatusList(list);
  if (req == nullptr) {
    TESSREL_sk_pop_free(list, tsrl::sk_free_as<TSRL_CMP_CRLSTATUS, TSRL_CMP_CRLSTATUS_free>);
    return 0;
  }
  TSRL_CMP_ITAV* itav = get_genm_itav(ctx, req, NID_id_it_crls, "crl");
  if (itav == nullptr) return 0;
  auto free_itav = tsrl::scope_exit([&] { TSRL_CMP_ITAV_free(itav); });
  TESSREL_STACK* crls = nullptr;
  if (!TSRL_CMP_ITAV_get0_crls(itav, &crls)) return 0;
  // A missing list is success with a null CRL. A list that is present must hold exactly one entry,
  // so 0 or 2 entries are an error.
  if (crls == nullptr) return 1;
  const int n = TESSREL_sk_num(crls);
  if (n != 1)
    return TSRL_FAIL_DATA(0, ERR_LIB_CMP, CMP_R_INVALID_GENP,
                          "Unexpected number of CRLs in genp: %d", n);
  auto* got = static_cast<X509_CRL*>(TESSREL_sk_value(crls, 0));
  if (!X509_CRL_up_ref(got)) return 0;
  *crl = got;
  return 1;
}

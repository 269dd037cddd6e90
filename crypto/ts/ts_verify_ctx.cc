// The verification context: what a response is checked against and which checks run.
#include <cstring>

#include "crypto/ts/ts_local.h"
#include "internal/mem.h"
#include "tessrel/objects.h"

namespace {

// Overwrites the pointers without freeing them, so whatever they own must be released first.
void zero(TS_VERIFY_CTX* ctx) { *ctx = TS_VERIFY_CTX{}; }

// Copies the expected values out of req, so the context does not depend on it afterwards. ctx must
// arrive empty, because its pointers are overwritten without a free. On false it may be partly
// filled, and the caller has to release it.
bool fill_from_request(TS_REQ* req, TS_VERIFY_CTX* ctx) {
  // The signature is checked by default: a token whose signature was never verified proves
  // nothing.
  ctx->flags = TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_POLICY | TS_VFY_IMPRINT | TS_VFY_NONCE |
               TS_VFY_SIGNER;
  if (req->policy_id != nullptr) {
    if ((ctx->policy = OBJ_dup(req->policy_id)) == nullptr) return false;
  } else {
    // With no policy in the request there is nothing to compare, and leaving the flag set would
    // make verify_token fail every response. The nonce flag is dropped below for the same reason.
    ctx->flags &= ~TS_VFY_POLICY;
  }
  const TS_MSG_IMPRINT* imprint = req->msg_imprint;
  if ((ctx->md_alg = X509_ALGOR_dup(imprint->hash_algo)) == nullptr) return false;
  const int len = ASN1_STRING_length(imprint->hashed_msg);
  // An empty imprint fails the whole conversion, and the test also keeps a negative length out of
  // the cast below.
  if (len <= 0) return false;
  if ((ctx->imprint = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)))) ==
      nullptr)
    return false;
  std::memcpy(ctx->imprint, ASN1_STRING_get0_data(imprint->hashed_msg), static_cast<size_t>(len));
  ctx->imprint_len = static_cast<unsigned>(len);
  if (req->nonce != nullptr) {
    if ((ctx->nonce = ASN1_INTEGER_dup(req->nonce)) == nullptr) return false;
  } else {
    ctx->flags &= ~TS_VFY_NONCE;
  }
  return true;
}

}  // namespace

extern "C" {

// Zeroed memory gives null pointers and no flags, so the new context can go to cleanup straight
// away.
TS_VERIFY_CTX* TS_VERIFY_CTX_new(void) {
  return static_cast<TS_VERIFY_CTX*>(TSRL_zalloc(sizeof(TS_VERIFY_CTX)));
}

// Prepares storage supplied by the caller. Nothing is freed, so a context that already owns
// members needs TS_VERIFY_CTX_cleanup instead.
void TS_VERIFY_CTX_init(TS_VERIFY_CTX* ctx) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  zero(ctx);
}

// The context owns every member released here, including those handed over by the setters. Zeroing
// it at the end lets it be filled again, and a second cleanup finds only null pointers.
void TS_VERIFY_CTX_cleanup(TS_VERIFY_CTX* ctx) {
  if (ctx == nullptr) return;
  X509_STORE_free(ctx->store);
  tsrl::ts::free_certs(ctx->certs);
  ASN1_OBJECT_free(ctx->policy);
  X509_ALGOR_free(ctx->md_alg);
  TSRL_free(ctx->imprint);
  BIO_free_all(ctx->data);
  ASN1_INTEGER_free(ctx->nonce);
  GENERAL_NAME_free(ctx->tsa_name);
  zero(ctx);
}

// Frees the structure as well, so it is meant for contexts from TS_VERIFY_CTX_new and not for ones
// on the stack.
void TS_VERIFY_CTX_free(TS_VERIFY_CTX* ctx) {
  if (ctx == nullptr) return;
  TS_VERIFY_CTX_cleanup(ctx);
  TSRL_free(ctx);
}

// Adds to the flags already set and returns the union: 1 with 4 added gives 5.
// TS_VERIFY_CTX_set_flags replaces them all.
int TS_VERIFY_CTX_add_flags(TS_VERIFY_CTX* ctx, int f) {
  ctx->flags |= static_cast<unsigned>(f);
  return static_cast<int>(ctx->flags);
}

int TS_VERIFY_CTX_set_flags(TS_VERIFY_CTX* ctx, int f) {
  ctx->flags = static_cast<unsigned>(f);
  return f;
}

// Takes ownership of b and frees the chain held before, so b must not be the BIO already in the
// context. The set0 store and certs setters follow the same rule.
int TS_VERIFY_CTX_set0_data(TS_VERIFY_CTX* ctx, BIO* b) {
  BIO_free_all(ctx->data);
  ctx->data = b;
  return 1;
}

int TS_VERIFY_CTX_set0_store(TS_VERIFY_CTX* ctx, X509_STORE* s) {
  X509_STORE_free(ctx->store);
  ctx->store = s;
  return 1;
}

int TS_VERIFY_CTX_set0_certs(TS_VERIFY_CTX* ctx, TESSREL_STACK* certs) {
  tsrl::ts::free_certs(ctx->certs);
  ctx->certs = certs;
  return 1;
}

// Despite the parameter's name, check_imprints compares these as raw bytes, so len is the digest
// length and not a count of hex digits. The buffer becomes the context's and is released with
// TSRL_free, so it must come from the matching allocator.
int TS_VERIFY_CTX_set0_imprint(TS_VERIFY_CTX* ctx, unsigned char* hexstr, long len) {
  TSRL_free(ctx->imprint);
  ctx->imprint = hexstr;
  ctx->imprint_len = static_cast<unsigned>(len);
  return 1;
}

// Unlike TS_VERIFY_CTX_set0_data, this does not free the previous BIO, so a caller replacing one
// must still release it. The new one is freed by cleanup. The store and certs setters below behave
// alike.
BIO* TS_VERIFY_CTX_set_data(TS_VERIFY_CTX* ctx, BIO* b) { return ctx->data = b; }

X509_STORE* TS_VERIFY_CTX_set_store(TS_VERIFY_CTX* ctx, X509_STORE* s) { return ctx->store = s; }

TESSREL_STACK* TS_VERIFY_CTX_set_certs(TS_VERIFY_CTX* ctx, TESSREL_STACK* certs) {
  return ctx->certs = certs;
}

unsigned char* TS_VERIFY_CTX_set_imprint(TS_VERIFY_CTX* ctx, unsigned char* hexstr, long len) {
  TSRL_free(ctx->imprint);
  ctx->imprint = hexstr;
  ctx->imprint_len = static_cast<unsigned>(len);
  return hexstr;
}

// Fills the given context, or a new one if ctx is null. Earlier contents are released first, so
// the store, certificates and extra flags must be set after this call and not before.
TS_VERIFY_CTX* TS_REQ_to_TS_VERIFY_CTX(TS_REQ* req, TS_VERIFY_CTX* ctx) {
  if (req == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  TS_VERIFY_CTX* ret = ctx;
  if (ret != nullptr)
    TS_VERIFY_CTX_cleanup(ret);
  else if ((ret = TS_VERIFY_CTX_new()) == nullptr)
    return nullptr;
  if (!fill_from_request(req, ret)) {
    // A context supplied by the caller is emptied but stays theirs to free; one allocated here is
    // freed completely, since the caller never sees it.
    if (ctx != nullptr)
      TS_VERIFY_CTX_cleanup(ctx);
    else
      TS_VERIFY_CTX_free(ret);
    return nullptr;
  }
  return ret;
}

}  // extern "C"

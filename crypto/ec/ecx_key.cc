// The key object of X25519, X448, Ed25519 and Ed448: raw key bytes, the private part in secure
// memory, a reference count changed only by atomic add.
#include <atomic>
#include <cstring>

#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/object_ids.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

// Raw key length in bytes, the same for the private and the public part. A type outside the four
// gives 0 rather than an error, so a caller that adds a type must add its length here too.
size_t keylen_of_type(ECX_KEY_TYPE type) {
  switch (type) {
    case ECX_KEY_TYPE_X25519:
    case ECX_KEY_TYPE_ED25519:
      return 32;
    case ECX_KEY_TYPE_X448:
      return 56;
    case ECX_KEY_TYPE_ED448:
      return 57;
  }
  return 0;
}

// Clamping of a generated private key (RFC 7748 section 5); Ed25519 and Ed448 seeds stay as
// drawn.
void clamp_generated(ECX_KEY* key) {
  // Two examples for X25519: a drawn k[0] of 0xFF becomes 0xF8, and k[31] becomes 0x7F from 0xFF
  // but 0x40 from 0x00. The top bit has to be cleared before bit 6 is set only by convention; the
  // two masks touch different bits.
  unsigned char* k = key->privkey;
  if (key->type == ECX_KEY_TYPE_X25519) {
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
  } else if (key->type == ECX_KEY_TYPE_X448) {
    k[0] &= 252;
    k[55] |= 128;
  }
}

// Wipes the buffer before giving it back. The pointer is reset because tsrl_ecx_key_fromdata goes
// on using the key object afterwards and takes a null privkey to mean that a buffer must be
// allocated.
void free_privkey(ECX_KEY* key, size_t len) {
  CRYPTO_secure_clear_free(key->privkey, len, __FILE__, __LINE__);
  key->privkey = nullptr;
}

}  // namespace

// Takes an object id, where keylen_of_type takes the key type. An id that is none of the first
// three falls through to 57, so the result does not prove that the id belongs to this family.
size_t tsrl_ecx_keylen_of(int id) {
  return id == NID_X25519 || id == NID_ED25519 ? 32 : id == NID_X448 ? 56 : 57;
}

// Pairs with tsrl_ecx_keylen_of: both treat an unmatched id as Ed448, so length and type agree for
// the same id.
ECX_KEY_TYPE tsrl_ecx_type_of(int id) {
  return id == NID_X25519    ? ECX_KEY_TYPE_X25519
         : id == NID_ED25519 ? ECX_KEY_TYPE_ED25519
         : id == NID_X448    ? ECX_KEY_TYPE_X448
                             : ECX_KEY_TYPE_ED448;
}

// Returns a key with one reference, owned by the caller, and no private buffer. The property query
// is duplicated while libctx is stored as a plain pointer. haspubkey is a promise by the caller:
// the public bytes are still zero here and have to be filled in before the key is used.
ECX_KEY* tsrl_ecx_key_new(TSRL_LIB_CTX* libctx, ECX_KEY_TYPE type, int haspubkey,
                          const char* propq) {
  auto* ret = static_cast<ECX_KEY*>(TSRL_zalloc(sizeof(ECX_KEY)));
  if (ret == nullptr) return nullptr;
  ret->libctx = libctx;
  ret->haspubkey = haspubkey != 0 ? 1 : 0;
  ret->keylen = keylen_of_type(type);
  ret->type = type;
  ret->references = 1;
  if (propq != nullptr) {
    ret->propq = TSRL_strdup(propq);
    if (ret->propq == nullptr) {
      // Nothing but the object itself has been allocated yet, so a plain free is enough.
      TSRL_free(ret);
      return nullptr;
    }
  }
  return ret;
}

void tsrl_ecx_key_free(ECX_KEY* key) {
  if (key == nullptr) return;
  // fetch_sub returns the count before the decrement, hence the extra 1: a count of 2 leaves 1 and
  // the key lives on, a count of 1 leaves 0 and this thread tears it down. Acquire-release
  // ordering makes writes by the other former holders visible before the memory is released.
  const int32_t left =
      std::atomic_ref<int32_t>(key->references).fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left > 0) return;
  TSRL_free(key->propq);
  // Has to come before the object is freed, since both the pointer and the length are read from
  // it.
  free_privkey(key, key->keylen);
  TSRL_free(key);
}

// Relaxed ordering suffices because the caller already holds a reference. The new count must be at
// least 2; a result of 1 or less means the key had no live reference, and is reported as failure.
int tsrl_ecx_key_up_ref(ECX_KEY* key) {
  const int32_t now =
      std::atomic_ref<int32_t>(key->references).fetch_add(1, std::memory_order_relaxed) + 1;
  return now > 1 ? 1 : 0;
}

void tsrl_ecx_key_set0_libctx(ECX_KEY* key, TSRL_LIB_CTX* libctx) { key->libctx = libctx; }

// Overwrites privkey without freeing it, so the key must not have a private buffer yet. The length
// comes from keylen, which must be set first. Null means the allocation failed.
unsigned char* tsrl_ecx_key_allocate_privkey(ECX_KEY* key) {
  key->privkey = static_cast<unsigned char*>(CRYPTO_secure_zalloc(key->keylen, __FILE__, __LINE__));
  return key->privkey;
}

// Fills pubkey from privkey, which must be present. The X25519 and X448 routines give no result to
// check; the Ed25519 and Ed448 ones can fail, and take the key's library context and property
// query. haspubkey is left to the caller.
int tsrl_ecx_public_from_private(ECX_KEY* key) {
  switch (key->type) {
    case ECX_KEY_TYPE_X25519:
      tsrl_x25519_public_from_private(key->pubkey, key->privkey);
      return 1;
    case ECX_KEY_TYPE_X448:
      tsrl_x448_public_from_private(key->pubkey, key->privkey);
      return 1;
    case ECX_KEY_TYPE_ED25519:
      if (tsrl_ed25519_public_from_private(key->libctx, key->pubkey, key->privkey, key->propq) == 0)
        return TSRL_FAIL(0, ERR_LIB_EC, EC_R_FAILED_MAKING_PUBLIC_KEY);
      return 1;
    case ECX_KEY_TYPE_ED448:
      if (tsrl_ed448_public_from_private(key->libctx, key->pubkey, key->privkey, key->propq) == 0)
        return TSRL_FAIL(0, ERR_LIB_EC, EC_R_FAILED_MAKING_PUBLIC_KEY);
      return 1;
  }
  return 1;
}

int tsrl_ecx_compute_key(ECX_KEY* peer, ECX_KEY* priv, size_t keylen, unsigned char* secret,
                         size_t* secretlen, size_t outlen) {
  if (priv == nullptr || priv->privkey == nullptr || peer == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  // The length also selects the algorithm below, so it must be the key length of both keys; that
  // match is the caller's duty.
  if (keylen != X25519_KEYLEN && keylen != X448_KEYLEN)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  // A null secret is a size query: the length is reported and nothing is computed.
  if (secret == nullptr) {
    *secretlen = keylen;
    return 1;
  }
  if (outlen < keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  const int ok = keylen == X25519_KEYLEN ? tsrl_x25519(secret, priv->privkey, peer->pubkey)
                                         : tsrl_x448(secret, priv->privkey, peer->pubkey);
  if (ok == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_DURING_DERIVATION);
  *secretlen = keylen;
  return 1;
}

int tsrl_ecx_key_fromdata(ECX_KEY* ecx, const TSRL_PARAM params[], int include_private) {
  if (ecx == nullptr) return 0;
  const TSRL_PARAM* param_pub_key = TSRL_PARAM_locate_const(params, "pub");
  const TSRL_PARAM* param_priv_key =
      include_private != 0 ? TSRL_PARAM_locate_const(params, "priv") : nullptr;
  // With include_private at 0 a "priv" parameter is not looked up, so parameters holding just a
  // private key end here as if empty.
  if (param_pub_key == nullptr && param_priv_key == nullptr) return 0;

  if (param_priv_key != nullptr) {
    // A new private buffer is secure memory of the key's length; a parameter of another length
    // fails as a wrong length would.
    const bool fresh = ecx->privkey == nullptr;
    // The checks come before the allocation, so a parameter of the wrong type or size costs no
    // secure memory.
    if (fresh) {
      if (param_priv_key->data_type != TSRL_PARAM_OCTET_STRING ||
          param_priv_key->data_size != ecx->keylen)
        return 0;
      if (tsrl_ecx_key_allocate_privkey(ecx) == nullptr) return 0;
    }
    void* buf = ecx->privkey;
    size_t privkeylen = 0;
    if (TSRL_PARAM_get_octet_string(param_priv_key, &buf, ecx->keylen, &privkeylen) == 0) {
      // A buffer made by this call is withdrawn again; one that the key had before stays.
      if (fresh) free_privkey(ecx, ecx->keylen);
      return 0;
    }
    if (privkeylen != ecx->keylen) {
      free_privkey(ecx, ecx->keylen);
      return 0;
    }
  }

  size_t pubkeylen = 0;
  void* pubbuf = ecx->pubkey;
  if (param_pub_key != nullptr) {
    // The limit is the whole array, so a wrong length may still fit: 56 bytes offered to an X25519
    // key are copied, then refused because 56 is not 32.
    if (TSRL_PARAM_get_octet_string(param_pub_key, &pubbuf, sizeof(ecx->pubkey), &pubkeylen) == 0)
      return 0;
    if (pubkeylen != ecx->keylen) return 0;
    // With both parts given, the public key must belong to the private key: a mismatched pair
    // would sign with a public key of another scalar, and two such signatures reveal ours.
    if (param_priv_key != nullptr) {
      unsigned char given[MAX_KEYLEN];
      std::memcpy(given, ecx->pubkey, ecx->keylen);
      if (tsrl_ecx_public_from_private(ecx) == 0 ||
          CRYPTO_memcmp(given, ecx->pubkey, ecx->keylen) != 0) {
        // The recomputation wrote over the given public key, so its bytes are put back before
        // failing.
        std::memcpy(ecx->pubkey, given, ecx->keylen);
        return 0;
      }
    }
  } else if (tsrl_ecx_public_from_private(ecx) == 0) {
    return 0;
  }
  ecx->haspubkey = 1;
  return 1;
}

// Makes an independent key with its own count of 1 and its own buffers. The selection bits decide
// which parts are copied; a part that the source lacks is skipped without an error, so the result
// may hold no key material.
ECX_KEY* tsrl_ecx_key_dup(const ECX_KEY* key, int selection) {
  auto* ret = static_cast<ECX_KEY*>(TSRL_zalloc(sizeof(ECX_KEY)));
  if (ret == nullptr) return nullptr;
  ret->libctx = key->libctx;
  ret->haspubkey = 0;
  ret->keylen = key->keylen;
  ret->type = key->type;
  ret->references = 1;
  if (key->propq != nullptr) {
    ret->propq = TSRL_strdup(key->propq);
    if (ret->propq == nullptr) {
      TSRL_free(ret);
      return nullptr;
    }
  }
  if ((selection & ECX_SELECT_PUBLIC_KEY) != 0 && key->haspubkey != 0) {
    std::memcpy(ret->pubkey, key->pubkey, sizeof(ret->pubkey));
    ret->haspubkey = 1;
  }
  if ((selection & ECX_SELECT_PRIVATE_KEY) != 0 && key->privkey != nullptr) {
    if (tsrl_ecx_key_allocate_privkey(ret) == nullptr) {
      ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
      // The normal release works on the half-built copy, since its count is 1 and it already owns
      // its property query.
      tsrl_ecx_key_free(ret);
      return nullptr;
    }
    std::memcpy(ret->privkey, key->privkey, ret->keylen);
  }
  return ret;
}

// Builds a key from encoded bytes or by generation. For a public or private operation the id may
// be 0 if palg supplies it, and plen must be exactly the key length; for generation palg, p and
// plen are ignored. The caller owns the result.
ECX_KEY* tsrl_ecx_key_op(const X509_ALGOR* palg, const unsigned char* p, int plen, int id,
                         ecx_key_op_t op, TSRL_LIB_CTX* libctx, const char* propq) {
  if (op != KEY_OP_KEYGEN) {
    if (palg != nullptr) {
      int ptype = 0;
      const ASN1_OBJECT* obj = nullptr;
      X509_ALGOR_get0(&obj, &ptype, nullptr, palg);
      // The algorithm identifier must have its parameters absent; even an explicit NULL is
      // refused.
      if (ptype != V_ASN1_UNDEF) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_ENCODING);
      const int algid = OBJ_obj2nid(obj);
      if (id == 0) {
        id = algid;
      } else if (id != algid) {
        return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_ENCODING);
      }
    }
    if (p == nullptr || id == 0 || plen < 0 || static_cast<size_t>(plen) != tsrl_ecx_keylen_of(id))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  }
  // haspubkey is 1 from the start because the paths that return the key fill pubkey first, by copy
  // or by derivation.
  ECX_KEY* key = tsrl_ecx_key_new(libctx, tsrl_ecx_type_of(id), 1, propq);
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (op == KEY_OP_PUBLIC) {
    std::memcpy(key->pubkey, p, static_cast<size_t>(plen));
    return key;
  }
  if (tsrl_ecx_key_allocate_privkey(key) == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_EC_LIB);
    tsrl_ecx_key_free(key);
    return nullptr;
  }
  const size_t len = tsrl_ecx_keylen_of(id);
  if (op == KEY_OP_KEYGEN) {
    if (id != 0) {
      if (RAND_priv_bytes_ex(libctx, key->privkey, len, 0) <= 0) {
        tsrl_ecx_key_free(key);
        return nullptr;
      }
      // Clamping has to precede the derivation of the public key, which reads the stored private
      // bytes.
      clamp_generated(key);
    }
  } else {
    std::memcpy(key->privkey, p, len);
  }
  if (tsrl_ecx_public_from_private(key) == 0) {
    ERR_raise(ERR_LIB_EC, EC_R_FAILED_MAKING_PUBLIC_KEY);
    tsrl_ecx_key_free(key);
    return nullptr;
  }
  return key;
}

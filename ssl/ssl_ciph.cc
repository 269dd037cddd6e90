// Cipher strings: the default order, the rule language with its keywords, and the ordered
// cipher lists (TLS 1.3 suites first) of contexts and connections built from them.
#include <cstring>
#include <memory>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"

namespace {

// Turns cipher rule texts into ordered suite lists and keeps the TLS 1.3 suites in front of them.
// ssl_create_cipher_list links the usable suites of a method into a WorkList, orders them with
// fixed rules and then runs the rule text, where an element becomes a Criteria and a Rule for
// apply_rule. Rules only flip active flags and move or unlink entries, so position is preference
// and the active entries left at the end form the result. The TLS 1.3 setters parse names into a
// separate stack, then rebuild the front of an existing list. A stored list has a companion sorted
// by id that is replaced with it.
enum class Rule { kAdd = 1, kKill, kDel, kOrd, kSpecial, kBump };

// One candidate suite of the working list; entries are only relinked while rules run.
struct CipherOrder {
  const SSL_CIPHER* cipher;
  // An inactive entry keeps a place in the list, so a later rule can still add it.
  bool active;
  CipherOrder* next;
  CipherOrder* prev;
};

// The entries live in the array owned by ssl_create_cipher_list, so nothing here frees them.
struct WorkList {
  CipherOrder* head = nullptr;
  CipherOrder* tail = nullptr;
};

// What an element of a rule text selects; zero criteria match everything.
struct Criteria {
  uint32_t cipher_id = 0;
  // A suite passes a nonzero mask when it shares at least one bit with it: mkey 0x006 accepts both
  // SSL_kDHE and SSL_kECDHE.
  uint32_t mkey = 0, auth = 0, enc = 0, mac = 0;
  int32_t min_tls = 0;
  uint32_t strength = 0;
};

// Also clears the links of curr. The two moves below set only one of them and need the other to be
// null already.
void unlink(WorkList& l, CipherOrder* curr) {
  if (curr == l.head) l.head = curr->next;
  if (curr == l.tail) l.tail = curr->prev;
  if (curr->prev) curr->prev->next = curr->next;
  if (curr->next) curr->next->prev = curr->prev;
  curr->next = curr->prev = nullptr;
}

void move_to_tail(WorkList& l, CipherOrder* curr) {
  if (curr == l.tail) return;
  unlink(l, curr);
  curr->prev = l.tail;
  if (l.tail) l.tail->next = curr;
  l.tail = curr;
  if (!l.head) l.head = curr;
}

void move_to_head(WorkList& l, CipherOrder* curr) {
  if (curr == l.head) return;
  unlink(l, curr);
  curr->next = l.head;
  if (l.head) l.head->prev = curr;
  l.head = curr;
  if (!l.tail) l.tail = curr;
}

bool matches(const SSL_CIPHER* cp, const Criteria& k, int strength_bits) {
  // A strength of 0 or more is the only test and k is ignored; strength_sort relies on this.
  if (strength_bits >= 0) return cp->strength_bits == strength_bits;
  if (k.cipher_id && k.cipher_id != cp->id) return false;
  if (k.mkey && !(k.mkey & cp->algorithm_mkey)) return false;
  if (k.auth && !(k.auth & cp->algorithm_auth)) return false;
  if (k.enc && !(k.enc & cp->algorithm_enc)) return false;
  if (k.mac && !(k.mac & cp->algorithm_mac)) return false;
  // Exact equality, not a lower bound: 0x303 leaves out suites that already start at an older
  // version.
  if (k.min_tls && k.min_tls != cp->min_tls) return false;
  if ((k.strength & SSL_STRONG_MASK) && !(k.strength & SSL_STRONG_MASK & cp->algo_strength))
    return false;
  if ((k.strength & SSL_DEFAULT_MASK) && !(k.strength & SSL_DEFAULT_MASK & cp->algo_strength))
    return false;
  return true;
}

// Runs one rule in place and keeps the relative order of the entries it moves. With A B C
// inactive, adding A and C gives B A C; deleting them again walks backwards, moves C and then A to
// the head, and gives A C B.
void apply_rule(WorkList& l, const Criteria& k, Rule rule, int strength_bits) {
  if (!l.head) return;
  // Delete and bump walk from the tail; every walk ends at the entry that was last when the
  // rule started, so an entry it moves is not visited twice.
  const bool reverse = rule == Rule::kDel || rule == Rule::kBump;
  CipherOrder* next = reverse ? l.tail : l.head;
  CipherOrder* const last = reverse ? l.head : l.tail;
  CipherOrder* curr = nullptr;
  while (curr != last && next) {
    curr = next;
    // The neighbour is read before the rule runs, because moving or unlinking curr rewrites its
    // links.
    next = reverse ? curr->prev : curr->next;
    if (!matches(curr->cipher, k, strength_bits)) continue;
    switch (rule) {
      case Rule::kAdd:
        if (!curr->active) {
          move_to_tail(l, curr);
          curr->active = true;
        }
        break;
      case Rule::kOrd:
        // Reorders only what is already selected; an inactive entry is neither moved nor
        // activated.
        if (curr->active) move_to_tail(l, curr);
        break;
      case Rule::kDel:
        if (curr->active) {
          move_to_head(l, curr);
          curr->active = false;
        }
        break;
      case Rule::kBump:
        if (curr->active) move_to_head(l, curr);
        break;
      case Rule::kKill:
        // An unlinked entry is out of reach of later rules, so a suite killed with '!' cannot be
        // added back further along the text.
        unlink(l, curr);
        curr->active = false;
        break;
      case Rule::kSpecial:
        break;
    }
  }
}

void apply(WorkList& l, Criteria k, Rule rule) { apply_rule(l, k, rule, -1); }

// Orders the active entries by strength bits, strongest first, stable within one strength.
[[nodiscard]] bool strength_sort(WorkList& l) {
  int max_bits = 0;
  for (CipherOrder* c = l.head; c; c = c->next)
    if (c->active && c->cipher->strength_bits > max_bits) max_bits = c->cipher->strength_bits;
  // One counter for each strength from 0 to max_bits, hence the extra slot.
  tsrl::Owned<int> counts(
      static_cast<int*>(TSRL_zalloc(sizeof(int) * (static_cast<size_t>(max_bits) + 1))));
  if (!counts) return false;
  for (CipherOrder* c = l.head; c; c = c->next)
    if (c->active && c->cipher->strength_bits >= 0) ++counts.get()[c->cipher->strength_bits];
  // Each pass sends one strength to the tail, so the strongest must go first. Strengths 128, 256,
  // 128 become 128, 128, 256 after the pass for 256 and 256, 128, 128 after the pass for 128.
  for (int i = max_bits; i >= 0; --i)
    if (counts.get()[i] > 0) apply_rule(l, Criteria{}, Rule::kOrd, i);
  return true;
}

bool item_sep(char c) { return c == ':' || c == ' ' || c == ';' || c == ','; }

bool word_char(char c) {
  return tsrl_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '=';
}

// The word is not terminated at len, so name must also end there: "AES" with length 3 does not
// match "AES128". A null name, such as the stdname of an alias row, matches nothing.
bool same_word(const char* word, size_t len, const char* name) {
  return name && std::strncmp(word, name, len) == 0 && name[len] == '\0';
}

// Combines one keyword into the criteria; false when the intersection leaves nothing.
bool combine(Criteria& k, const SSL_CIPHER* e) {
  // Masks of one kind are intersected, and a kind the keyword leaves at zero adds no limit. 0x006
  // followed by 0x004 leaves 0x004; 0x002 followed by 0x004 leaves nothing, and the element fails.
  for (auto [mine, theirs] : {std::pair{&k.mkey, e->algorithm_mkey},
                              {&k.auth, e->algorithm_auth},
                              {&k.enc, e->algorithm_enc},
                              {&k.mac, e->algorithm_mac}}) {
    if (!theirs) continue;
    if (*mine) {
      *mine &= theirs;
      if (!*mine) return false;
    } else {
      *mine = theirs;
    }
  }
  if (e->algo_strength & SSL_STRONG_MASK) {
    if (k.strength & SSL_STRONG_MASK) {
      // The inverted mask preserves the bits outside the strength group while the low five are
      // narrowed: 0x28 against a keyword with 0x0c stays 0x28.
      k.strength &= (e->algo_strength & SSL_STRONG_MASK) | ~SSL_STRONG_MASK;
      if (!(k.strength & SSL_STRONG_MASK)) return false;
    } else {
      k.strength = e->algo_strength & SSL_STRONG_MASK;
    }
  }
  if (e->algo_strength & SSL_DEFAULT_MASK) {
    if (k.strength & SSL_DEFAULT_MASK) {
      k.strength &= (e->algo_strength & SSL_DEFAULT_MASK) | ~SSL_DEFAULT_MASK;
      if (!(k.strength & SSL_DEFAULT_MASK)) return false;
    } else {
      k.strength |= e->algo_strength & SSL_DEFAULT_MASK;
    }
  }
  // A real suite is pinned by its id. A keyword row has valid 0 and may bring a protocol version
  // instead; two different versions cannot both be met.
  if (e->valid) {
    k.cipher_id = e->id;
  } else if (e->min_tls) {
    if (k.min_tls != 0 && k.min_tls != e->min_tls) return false;
    k.min_tls = e->min_tls;
  }
  return true;
}

// Applies one rule text to the working list: 1, or 0 after a syntax error.
int ssl_cipher_process_rulestr(const char* rule_str, WorkList& l, const SSL_CIPHER* const* ca_list,
                               cert_st* c) {
  int retval = 1;
  const char* p = rule_str;
  // Each turn handles one element: an optional operator picks the rule, kAdd without one, and
  // words joined by '+' then narrow the criteria.
  for (;;) {
    char ch = *p;
    if (ch == '\0') break;
    Rule rule = Rule::kAdd;
    if (ch == '-') {
      rule = Rule::kDel;
      ++p;
    } else if (ch == '+') {
      rule = Rule::kOrd;
      ++p;
    } else if (ch == '!') {
      rule = Rule::kKill;
      ++p;
    } else if (ch == '@') {
      rule = Rule::kSpecial;
      ++p;
    } else if (item_sep(ch)) {
      ++p;
      continue;
    }

    Criteria k;
    bool found = false;
    const char* word = nullptr;
    size_t len = 0;
    for (;;) {
      word = p;
      len = 0;
      while (word_char(*p)) {
        ++p;
        ++len;
      }
      // Also reached when an operator or a joining '+' has no word after it, as in "ALL:!".
      if (len == 0) {
        // Neither a separator, an operator nor a word.
        ERR_raise(ERR_LIB_SSL, SSL_R_INVALID_COMMAND);
        return 0;
      }
      if (rule == Rule::kSpecial) break;
      // A '+' after a word joins the next word to the same element, unlike a leading '+', which
      // selects kOrd. "!A+B" kills only suites that match both A and B.
      const bool multi = *p == '+';
      if (multi) ++p;
      found = false;
      k.cipher_id = 0;
      const SSL_CIPHER* e = nullptr;
      // The array ends with a null pointer, and suites stand before keywords, so a suite wins if
      // both carry the word.
      for (size_t j = 0; ca_list[j]; ++j) {
        if (same_word(word, len, ca_list[j]->name) || same_word(word, len, ca_list[j]->stdname)) {
          e = ca_list[j];
          break;
        }
      }
      if (!e) break;  // an unknown keyword selects nothing
      found = combine(k, e);
      if (!found || !multi) break;
    }

    if (rule == Rule::kSpecial) {
      bool ok = false;
      // The sort covers what is active at this point of the text; suites added by later elements
      // go behind it, unsorted.
      if (len == 8 && std::strncmp(word, "STRENGTH", 8) == 0) {
        ok = strength_sort(l);
      } else if (len == 10 && std::strncmp(word, "SECLEVEL=", 9) == 0) {
        // The prefix has nine characters, so length 10 leaves one digit at index 9. "SECLEVEL=2"
        // gives 2, while "SECLEVEL=10" has length 11 and is rejected.
        const int level = word[9] - '0';
        if (level >= 0 && level <= 5) {
          c->sec_level = level;
          ok = true;
        } else {
          ERR_raise(ERR_LIB_SSL, SSL_R_INVALID_COMMAND);
        }
      } else {
        ERR_raise(ERR_LIB_SSL, SSL_R_INVALID_COMMAND);
      }
      // A bad special word fails the whole text, yet the elements after it are still processed.
      if (!ok) retval = 0;
      // Nothing may follow a special word within its element.
      while (*p != '\0' && !item_sep(*p)) ++p;
    } else if (found) {
      apply_rule(l, k, rule, -1);
    } else {
      while (*p != '\0' && !item_sep(*p)) ++p;
    }
    if (*p == '\0') break;
  }
  return retval;
}

constexpr uint32_t kSuiteB128Only = kCertFlagSuiteB128LosOnly;
constexpr uint32_t kSuiteB192 = kCertFlagSuiteB192Los;
constexpr uint32_t kSuiteB128 = kCertFlagSuiteB128Los;

// A Suite B prefix sets the store's Suite B mode; in that mode the rule text is replaced.
[[nodiscard]] bool check_suiteb_cipher_list(const SSL_METHOD* meth, cert_st* c,
                                            const char** rule_str) {
  uint32_t flags = 0;
  bool comb2 = false;
  // The longer prefixes are tested first, because "SUITEB128" also matches the start of both.
  if (std::strncmp(*rule_str, "SUITEB128ONLY", 13) == 0) {
    flags = kSuiteB128Only;
  } else if (std::strncmp(*rule_str, "SUITEB128C2", 11) == 0) {
    comb2 = true;
    flags = kSuiteB128;
  } else if (std::strncmp(*rule_str, "SUITEB128", 9) == 0) {
    flags = kSuiteB128;
  } else if (std::strncmp(*rule_str, "SUITEB192", 9) == 0) {
    flags = kSuiteB192;
  }
  if (flags) {
    c->cert_flags &= ~kSuiteB128;
    c->cert_flags |= flags;
  } else {
    // Without a prefix, a mode set earlier stays in force, and an ordinary rule text is replaced
    // too.
    flags = c->cert_flags & kSuiteB128;
  }
  if (!flags) return true;
  // The fixed lists below hold only AES-GCM suites, which need TLS 1.2.
  if (!(meth->ssl3_enc->enc_flags & kSslEncFlagTls12Ciphers)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_AT_LEAST_TLS_1_2_NEEDED_IN_SUITEB_MODE);
    return false;
  }
  if (flags == kSuiteB192 || (flags == kSuiteB128 && comb2))
    *rule_str = "ECDHE-ECDSA-AES256-GCM-SHA384";
  else if (flags == kSuiteB128)
    *rule_str = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384";
  else
    *rule_str = "ECDHE-ECDSA-AES128-GCM-SHA256";
  return true;
}

// The order of "ALL" before any rule text: forward secrecy first, then AEAD, then strength.
void default_order(WorkList& l) {
  // The two adds and the delete only arrange positions: the ECDHE suites end inactive at the head,
  // those with ECDSA first. The adds that follow walk from the head, so they meet these first
  // within each cipher class.
  apply(l, {.mkey = SSL_kECDHE, .auth = SSL_aECDSA}, Rule::kAdd);
  apply(l, {.mkey = SSL_kECDHE}, Rule::kAdd);
  apply(l, {.mkey = SSL_kECDHE}, Rule::kDel);
  apply(l, {.enc = SSL_AESGCM}, Rule::kAdd);
  apply(l, {.enc = SSL_CHACHA20}, Rule::kAdd);
  // Takes the two GCM bits out of the AES group, leaving CBC and CCM: 0x3f0c0 ^ 0x3000 = 0x3c0c0.
  apply(l, {.enc = SSL_AES ^ SSL_AESGCM}, Rule::kAdd);
  apply(l, {}, Rule::kAdd);
  // Each of these sends its group behind all others, so a later line means a lower place and RC4
  // ends last. The strength sort that follows preserves this only among equal strengths.
  apply(l, {.mac = SSL_MD5}, Rule::kOrd);
  apply(l, {.auth = SSL_aNULL}, Rule::kOrd);
  apply(l, {.mkey = SSL_kRSA}, Rule::kOrd);
  apply(l, {.mkey = SSL_kPSK}, Rule::kOrd);
  apply(l, {.enc = SSL_RC4}, Rule::kOrd);
}

void default_bumps(WorkList& l) {
  // Each bump lifts its group to the front, so the last one weighs most: ephemeral AEAD suites
  // lead, then other ephemeral ones, then other AEAD ones, then the remaining TLS 1.2 suites.
  apply(l, {.min_tls = 0x303}, Rule::kBump);
  apply(l, {.mac = SSL_AEAD}, Rule::kBump);
  apply(l, {.mkey = SSL_kDHE | SSL_kECDHE}, Rule::kBump);
  apply(l, {.mkey = SSL_kDHE | SSL_kECDHE, .mac = SSL_AEAD}, Rule::kBump);
  // Deselects everything but keeps the order, so a rule text starts with nothing selected and its
  // adds follow this order.
  apply(l, {}, Rule::kDel);
}

// A TLS 1.3 suite is offered only when its cipher and handshake digest are available.
bool tls13_usable(const SSL_CTX* ctx, const SSL_CIPHER* c) {
  // The low byte is a row of the digest table: 0x505 gives row 5, SSL_SHA384. A row with mask 0
  // never counts as disabled.
  const uint32_t md = c->algorithm2 & SSL_HANDSHAKE_MAC_MASK;
  const uint32_t mac_mask = md < kSslDigestNids.size() ? kSslDigestNids[md].mask : 0;
  return (c->algorithm_enc & ctx->disabled_enc_mask) == 0 &&
         (mac_mask & ctx->disabled_mac_mask) == 0;
}

int cipher_ptr_id_cmp(const void* a, const void* b) {
  const uint32_t x = (*static_cast<const SSL_CIPHER* const*>(a))->id;
  const uint32_t y = (*static_cast<const SSL_CIPHER* const*>(b))->id;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// Sorts a copy, because the order of cipherstack is the preference order. The old list is freed
// only once the copy exists, so a failure leaves it in place.
int update_cipher_list_by_id(TESSREL_STACK** cipher_list_by_id, TESSREL_STACK* cipherstack) {
  TESSREL_STACK* by_id = TESSREL_sk_dup(cipherstack);
  if (!by_id) return 0;
  TESSREL_sk_set_cmp_func(by_id, cipher_ptr_id_cmp);
  TESSREL_sk_sort(by_id);
  TESSREL_sk_free(*cipher_list_by_id);
  *cipher_list_by_id = by_id;
  return 1;
}

// The returned stack is the same one stored in *cipher_list, not a second reference to free. c
// must not be null, since the Suite B check reads its flags.
TESSREL_STACK* ssl_create_cipher_list(SSL_CTX* ctx, TESSREL_STACK* tls13_ciphersuites,
                                      TESSREL_STACK** cipher_list,
                                      TESSREL_STACK** cipher_list_by_id, const char* rule_str,
                                      cert_st* c) {
  if (!rule_str || !cipher_list || !cipher_list_by_id) return nullptr;
  if (!check_suiteb_cipher_list(ctx->method, c, &rule_str)) return nullptr;

  const SSL_METHOD* meth = ctx->method;
  const bool dtls = (meth->ssl3_enc->enc_flags & kSslEncFlagDtls) != 0;
  const int num = meth->num_ciphers();
  tsrl::Owned<CipherOrder> co_list(
      static_cast<CipherOrder*>(TSRL_malloc(sizeof(CipherOrder) * static_cast<size_t>(num))));
  // A zero-sized allocation may return null, so that counts as a failure only when there are
  // ciphers.
  if (num > 0 && !co_list) return nullptr;

  // The candidates: every usable suite of the method, in its descending id order.
  WorkList l;
  for (int u = 0; u < num; ++u) {
    const SSL_CIPHER* cp = meth->get_cipher(static_cast<unsigned>(u));
    // Skipped suites leave their array slot unset and unlinked. A minimum version of 0 marks a
    // suite that the protocol family, TLS or DTLS, does not have.
    if (!cp || cp->valid != 1 || (cp->algorithm_mkey & ctx->disabled_mkey_mask) ||
        (cp->algorithm_auth & ctx->disabled_auth_mask) ||
        (cp->algorithm_enc & ctx->disabled_enc_mask) ||
        (cp->algorithm_mac & ctx->disabled_mac_mask) || (dtls ? cp->min_dtls : cp->min_tls) == 0)
      continue;
    CipherOrder* e = &co_list.get()[u];
    *e = CipherOrder{cp, false, nullptr, l.tail};
    if (l.tail) l.tail->next = e;
    l.tail = e;
    if (!l.head) l.head = e;
  }

  default_order(l);
  // Must run between the two: it keeps the default order within one strength, and the bumps then
  // place their groups above strength.
  if (!strength_sort(l)) return nullptr;
  default_bumps(l);

  // The keywords: the suites in list order, then the aliases that still select something.
  const auto aliases = ssl_cipher_aliases();
  tsrl::Owned<const SSL_CIPHER*> ca_list(static_cast<const SSL_CIPHER**>(
      TSRL_malloc(sizeof(SSL_CIPHER*) * (static_cast<size_t>(num) + aliases.size() + 1))));
  if (!ca_list) return nullptr;
  size_t n = 0;
  // Collected before the rule text runs, so the name of a suite killed there still resolves.
  for (CipherOrder* e = l.head; e; e = e->next) ca_list.get()[n++] = e->cipher;
  for (const SSL_CIPHER& a : aliases) {
    // Drops a keyword when all its algorithms of one kind are disabled: mkey 0x002 with 0x102
    // disabled leaves 0. The rule text then treats it as an unknown word.
    if ((a.algorithm_mkey && !(a.algorithm_mkey & ~ctx->disabled_mkey_mask)) ||
        (a.algorithm_auth && !(a.algorithm_auth & ~ctx->disabled_auth_mask)) ||
        (a.algorithm_enc && !(a.algorithm_enc & ~ctx->disabled_enc_mask)) ||
        (a.algorithm_mac && !(a.algorithm_mac & ~ctx->disabled_mac_mask)))
      continue;
    ca_list.get()[n++] = &a;
  }
  ca_list.get()[n] = nullptr;

  int ok = 1;
  const char* rest = rule_str;
  // Expanded only at the start of the text. "DEFAULT:!RC4" runs the default text first and then
  // "!RC4" on the same working list.
  if (std::strncmp(rule_str, "DEFAULT", 7) == 0) {
    ok = ssl_cipher_process_rulestr(TSRL_default_cipher_list(), l, ca_list.get(), c);
    rest += 7;
    if (*rest == ':') ++rest;
  }
  if (ok && *rest != '\0') ok = ssl_cipher_process_rulestr(rest, l, ca_list.get(), c);
  if (!ok) return nullptr;

  TESSREL_STACK* stack = TESSREL_sk_new_null();
  if (!stack) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(tls13_ciphersuites); ++i) {
    auto* sc = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(tls13_ciphersuites, i));
    if (tls13_usable(ctx, sc)) {
      if (!TESSREL_sk_push(stack, sc)) {
        TESSREL_sk_free(stack);
        return nullptr;
      }
    } else {
      // Removes the suite from the caller's own stack. The decrement makes the loop visit the same
      // index again, where the next suite now sits.
      TESSREL_sk_delete(tls13_ciphersuites, i--);
    }
  }
  for (CipherOrder* e = l.head; e; e = e->next) {
    if (e->active && !TESSREL_sk_push(stack, e->cipher)) {
      TESSREL_sk_free(stack);
      return nullptr;
    }
  }
  // The last step that can fail comes before *cipher_list is replaced, so both lists change or
  // neither does.
  if (!update_cipher_list_by_id(cipher_list_by_id, stack)) {
    TESSREL_sk_free(stack);
    return nullptr;
  }
  TESSREL_sk_free(*cipher_list);
  *cipher_list = stack;
  return stack;
}

// The TLS 1.3 suites in front of a copy of the cipher list, in place of the ones it had.
int update_cipher_list(SSL_CTX* ctx, TESSREL_STACK** cipher_list, TESSREL_STACK** cipher_list_by_id,
                       TESSREL_STACK* tls13_ciphersuites) {
  TESSREL_STACK* tmp = TESSREL_sk_dup(*cipher_list);
  if (!tmp) return 0;
  // Stripping stops at the first suite of an older version, which relies on the TLS 1.3 suites
  // standing together at the front.
  while (TESSREL_sk_num(tmp) > 0 &&
         static_cast<const SSL_CIPHER*>(TESSREL_sk_value(tmp, 0))->min_tls == 0x304)
    TESSREL_sk_delete(tmp, 0);
  // Goes backwards because each unshift puts its suite first: for X, Y it inserts Y and then X.
  // Unusable suites are skipped here but stay in tls13_ciphersuites.
  for (int i = TESSREL_sk_num(tls13_ciphersuites) - 1; i >= 0; --i) {
    auto* sc = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(tls13_ciphersuites, i));
    if (tls13_usable(ctx, sc) && !TESSREL_sk_unshift(tmp, sc)) {
      TESSREL_sk_free(tmp);
      return 0;
    }
  }
  if (!update_cipher_list_by_id(cipher_list_by_id, tmp)) {
    TESSREL_sk_free(tmp);
    return 0;
  }
  TESSREL_sk_free(*cipher_list);
  *cipher_list = tmp;
  return 1;
}

namespace {

int ciphersuite_cb(const char* elem, int len, void* arg) {
  auto* list = static_cast<TESSREL_STACK*>(arg);
  // Empty (the split hands no text then), or longer than any standard name: not one.
  constexpr int kMaxName = 80;
  if (len <= 0 || len >= kMaxName) return 1;
  char name[kMaxName];
  // The text comes with a length while the lookup takes a terminated string; the check above
  // leaves room for the terminator.
  std::memcpy(name, elem, static_cast<size_t>(len));
  name[len] = '\0';
  const SSL_CIPHER* c = ssl3_get_cipher_by_std_name(name);
  if (!c) return 1;  // an unknown name is ignored
  if (!TESSREL_sk_push(list, c)) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace

// Builds the new stack aside and swaps it in only on success. Unknown names are skipped, but a
// text that is not empty must yield at least one suite.
int set_ciphersuites(TESSREL_STACK** currciphers, const char* str) {
  TESSREL_STACK* newciphers = TESSREL_sk_new_null();
  if (!newciphers) return 0;
  // An empty text turns the TLS 1.3 suites off.
  if (*str != '\0' && (!CONF_parse_list(str, ':', 1, ciphersuite_cb, newciphers) ||
                       TESSREL_sk_num(newciphers) == 0)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHER_MATCH);
    TESSREL_sk_free(newciphers);
    return 0;
  }
  TESSREL_sk_free(*currciphers);
  *currciphers = newciphers;
  return 1;
}

extern "C" {

const char* TSRL_default_cipher_list(void) { return "ALL:!COMPLEMENTOFDEFAULT:!eNULL"; }

const char* TSRL_default_ciphersuites(void) {
  return "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
}

int SSL_CTX_set_ciphersuites(SSL_CTX* ctx, const char* str) {
  if (ctx == nullptr || str == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  int ret = set_ciphersuites(&ctx->tls13_ciphersuites, str);
  // Without a cipher list only the TLS 1.3 stack changes, as there is no front to rebuild.
  if (ret && ctx->cipher_list)
    ret = update_cipher_list(ctx, &ctx->cipher_list, &ctx->cipher_list_by_id,
                             ctx->tls13_ciphersuites);
  return ret;
}

int SSL_set_ciphersuites(SSL* s, const char* str) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (!sc) return 0;
  int ret = set_ciphersuites(&sc->tls13_ciphersuites, str);
  // A connection without its own list first copies the context's, so the update below leaves the
  // context's list unchanged.
  if (!sc->cipher_list && s->ctx->cipher_list) {
    sc->cipher_list = TESSREL_sk_dup(s->ctx->cipher_list);
    if (!sc->cipher_list) return 0;
  }
  if (ret && sc->cipher_list)
    ret = update_cipher_list(s->ctx, &sc->cipher_list, &sc->cipher_list_by_id,
                             sc->tls13_ciphersuites);
  return ret;
}

}  // extern "C"

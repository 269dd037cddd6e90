// The static IDEA cipher records in ECB, CBC, CFB and OFB over IDEA's own mode routines. IDEA
// decrypts with a schedule of its own: ECB and CBC decryption build it from the encryption one.
#include "internal/evp_legacy.h"
#include "internal/wiped.h"
#include "tessrel/idea.h"

namespace {

using namespace tsrl::evp_legacy;

struct IdeaState {
  IDEA_KEY_SCHEDULE ks;
};

int idea_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  IdeaState* s = state<IdeaState>(ctx);
  if (!decrypt_schedule(ctx, enc)) {
    IDEA_set_encrypt_key(key, &s->ks);
    return 1;
  }
  tsrl::WipedValue<IDEA_KEY_SCHEDULE> tmp;
  IDEA_set_encrypt_key(key, tmp.get());
  IDEA_set_decrypt_key(tmp.get(), &s->ks);
  return 1;
}

// The schedule carries the direction.
void idea_ecb(const unsigned char* in, unsigned char* out, const IDEA_KEY_SCHEDULE* ks, int) {
  IDEA_ecb_encrypt(in, out, ks);
}

constexpr EVP_CIPHER idea(int nid, int block, int iv, unsigned long mode, LegacyCipherDo fn) {
  return evp_with_asn1_iv(evp_static_cipher(nid, block, 16, iv, mode, idea_init_key, fn, nullptr,
                                            sizeof(IdeaState), nullptr));
}

constexpr EVP_CIPHER kIdeaCbc =
    idea(34, 8, 8, EVP_CIPH_CBC_MODE, chunk_cbc<IdeaState, IDEA_cbc_encrypt>);
constexpr EVP_CIPHER kIdeaCfb =
    idea(35, 1, 8, EVP_CIPH_CFB_MODE, chunk_cfb<IdeaState, IDEA_cfb64_encrypt>);
constexpr EVP_CIPHER kIdeaEcb = idea(36, 8, 0, EVP_CIPH_ECB_MODE, chunk_ecb<IdeaState, idea_ecb>);
constexpr EVP_CIPHER kIdeaOfb =
    idea(46, 1, 8, EVP_CIPH_OFB_MODE, chunk_ofb<IdeaState, IDEA_ofb64_encrypt>);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_idea_cbc(void) { return &kIdeaCbc; }
const EVP_CIPHER* EVP_idea_cfb(void) { return &kIdeaCfb; }
const EVP_CIPHER* EVP_idea_ecb(void) { return &kIdeaEcb; }
const EVP_CIPHER* EVP_idea_ofb(void) { return &kIdeaOfb; }
}

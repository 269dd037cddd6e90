// Decoding a SubjectPublicKeyInfo into a key, per second: what chain building does for every
// certificate it looks at. The keys are generated at start-up; each run decodes one key's DER
// with d2i_PUBKEY and frees the key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_opener.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/x509.h"

namespace {

struct Case {
  const char* label;
  const char* type;
  const char* group;  // null: the type's default, "bits" for RSA
  std::vector<unsigned char> der;
};

std::vector<Case> g_cases = {
    {"RSA-2048", "RSA", nullptr, {}},  {"EC P-256", "EC", "P-256", {}},
    {"EC P-384", "EC", "P-384", {}},   {"ED25519", "ED25519", nullptr, {}},
    {"X25519", "X25519", nullptr, {}}, {"DH ffdhe2048", "DH", "ffdhe2048", {}},
};

bool make_spki(Case& c) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, c.type, nullptr);
  EVP_PKEY* pk = nullptr;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (c.group != nullptr)
    params[0] = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(c.group), 0);
  const bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_params(ctx, params) == 1 && EVP_PKEY_keygen(ctx, &pk) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return false;
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(pk, &der);
  EVP_PKEY_free(pk);
  if (len <= 0) return false;
  c.der.assign(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return true;
}

void decode(benchmark::State& state, const Case* c) {
  for (auto _ : state) {
    const unsigned char* p = c->der.data();
    EVP_PKEY* pk = d2i_PUBKEY(nullptr, &p, static_cast<long>(c->der.size()));
    if (pk == nullptr) {
      state.SkipWithError("decoding failed");
      break;
    }
    EVP_PKEY_free(pk);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  for (Case& c : g_cases) {
    if (!make_spki(c)) {
      std::fprintf(stderr, "x509_pubkey_bench: no %s key\n", c.label);
      return 1;
    }
    benchmark::RegisterBenchmark((std::string("d2i_PUBKEY/") + c.label).c_str(), decode, &c);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

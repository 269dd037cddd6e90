// Decoding and encoding a 1.5 KB certificate (made by certtool at start-up) through the items of
// the codec's interop suite, which describe RFC 5280's structures, and as a tree of SEQUENCE OF
// ANY values, per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_items.h"
#include "internal/asn1.h"
#include "support/bench_opener.h"
#include "tessrel/stack.h"

namespace {

using namespace tsrl::test;

// Filled once by make_certificate() before the benchmarks run and read by them afterwards. Its
// size is also the length that a correct re-encoding must have.
std::vector<unsigned char> g_cert;

void decode_items(benchmark::State& state) {
  for (auto _ : state) {
    // ASN1_item_d2i advances the pointer it is given past what it has read, so each pass starts
    // from a fresh copy of the start address.
    const unsigned char* p = g_cert.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(g_cert.size()), Certificate_it());
    if (v == nullptr) {
      state.SkipWithError("decoding failed");
      break;
    }
    ASN1_item_free(v, Certificate_it());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

// Encoding field by field: the kept encoding of the to-be-signed part is marked stale.
void encode_items(benchmark::State& state) {
  const unsigned char* p = g_cert.data();
  auto* c = reinterpret_cast<Certificate*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(g_cert.size()), Certificate_it()));
  if (c == nullptr) {
    state.SkipWithError("decoding failed");
    return;
  }
  c->tbs->enc.modified = 1;
  std::vector<unsigned char> out(g_cert.size());
  for (auto _ : state) {
    // ASN1_item_i2d writes at q and moves it on, so q goes back to the start of out each time. out
    // has exactly the certificate's size, and the returned length must equal it, as DER gives one
    // encoding per value.
    unsigned char* q = out.data();
    if (ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(c), &q, Certificate_it()) !=
        static_cast<int>(g_cert.size())) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Certificate_it());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

// Every constructed element decoded as SEQUENCE/SET OF ANY and the tree encoded again.
size_t any_tree(const unsigned char* der, long len, bool encode) {
  const unsigned char* p = der;
  long clen;
  int tag, xclass;
  // This call reads the header alone, to learn the tag and class. It moves p past the header,
  // which is why p is set back to der before the whole element is decoded.
  const int r = ASN1_get_object(&p, &clen, &tag, &xclass, len);
  // Primitive values and context-tagged elements count as one node and are not descended into.
  if (!(r & V_ASN1_CONSTRUCTED) || xclass != V_ASN1_UNIVERSAL ||
      (tag != V_ASN1_SEQUENCE && tag != V_ASN1_SET))
    return 1;
  const ASN1_ITEM* it = tag == V_ASN1_SET ? ASN1_SET_ANY_it() : ASN1_SEQUENCE_ANY_it();
  p = der;
  auto* sk = reinterpret_cast<TESSREL_STACK*>(ASN1_item_d2i(nullptr, &p, len, it));
  if (sk == nullptr) return 0;
  size_t nodes = 1;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* t = static_cast<ASN1_TYPE*>(TESSREL_sk_value(sk, i));
    // For a SEQUENCE or SET inside an ANY, asn1_string holds the complete encoding with its
    // header, so the recursive call can parse it as an element of its own.
    if (t->type == V_ASN1_SEQUENCE || t->type == V_ASN1_SET)
      nodes += any_tree(t->value.asn1_string->data, t->value.asn1_string->length, encode);
    else
      ++nodes;
  }
  // With a null output pointer the encoder only returns the length, so this compares sizes and not
  // bytes.
  if (encode && ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(sk), nullptr, it) != len) nodes = 0;
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), it);
  return nodes;
}

void any_tree_round_trip(benchmark::State& state) {
  for (auto _ : state) {
    if (any_tree(g_cert.data(), static_cast<long>(g_cert.size()), true) == 0) {
      state.SkipWithError("tree failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

bool make_certificate() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/asn1_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string d = dir;
  std::ofstream(d + "/t.tmpl") << "cn = \"Tessrel Bench\"\norganization = \"Example\"\n"
                                  "country = GR\nexpiration_days = 30\nca\nsigning_key\n"
                                  "cert_signing_key\ncrl_dist_points = \"http://crl.example/a\"\n"
                               <<
      [] {
        // The names bring the certificate up to size: host0 to host9 give 19 characters and host10
        // to host27 give 20, each with a two-byte header, so 10 * 21 + 18 * 22 = 606 bytes.
        std::string names;
        for (int i = 0; i < 28; ++i)
          names += "dns_name = \"host" + std::to_string(i) + ".bench.example\"\n";
        return names;
      }();
  const std::string run = "certtool --generate-privkey --key-type rsa --bits 2048 --outfile " + d +
                          "/k.pem >/dev/null 2>&1 && certtool --generate-self-signed "
                          "--load-privkey " +
                          d + "/k.pem --template " + d + "/t.tmpl --outder --outfile " + d +
                          "/c.der >/dev/null 2>&1";
  // The two commands are joined by &&, so the status is zero only when both the key and the
  // certificate were made.
  const bool ok = std::system(run.c_str()) == 0;
  std::ifstream f(d + "/c.der", std::ios::binary);
  // The file is read before the directory is removed. If certtool wrote nothing, the stream does
  // not open and g_cert ends up empty, which the return value reports as failure.
  g_cert.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + d).c_str());
  return ok && !g_cert.empty();
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  if (!make_certificate()) {
    std::fprintf(stderr, "asn1_bench: certtool (gnutls-bin) could not make the certificate\n");
    return 1;
  }
  std::fprintf(stderr, "certificate: %zu bytes\n", g_cert.size());
  benchmark::RegisterBenchmark("decode/items", decode_items);
  benchmark::RegisterBenchmark("encode/items", encode_items);
  benchmark::RegisterBenchmark("round_trip/any_tree", any_tree_round_trip);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

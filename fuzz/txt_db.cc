// The text database read from outside bytes over a memory BIO. The first byte gives the number
// of fields; the rest is the stream. A database that reads is written back and read again, and
// the second reading must hold the same rows wherever the format can carry them.
#include "tessrel/txt_db.h"

#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

unsigned long field_hash(const void* p) {
  const char* const* row = static_cast<const char* const*>(p);
  unsigned long h = 5381;
  for (const char* c = row[0]; *c != '\0'; ++c) h = h * 33 + static_cast<unsigned char>(*c);
  return h;
}

int field_cmp(const void* a, const void* b) {
  return std::strcmp(static_cast<const char* const*>(a)[0], static_cast<const char* const*>(b)[0]);
}

char** row(TXT_DB* db, int i) { return static_cast<char**>(TESSREL_sk_value(db->data, i)); }

// A field ending in a backslash before a separator, or a first field starting a comment, reads
// back differently: the format has no escape for them.
bool round_trips(TXT_DB* db) {
  for (int i = 0; i < TESSREL_sk_num(db->data); ++i) {
    char** r = row(db, i);
    if (r[0][0] == '#') return false;
    for (int j = 0; j < db->num_fields; ++j) {
      const size_t n = std::strlen(r[j]);
      if (n > 0 && r[j][n - 1] == '\\') return false;
    }
  }
  return true;
}

void check_round_trip(TXT_DB* db) {
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return;
  if (TXT_DB_write(out, db) >= 0 && round_trips(db)) {
    TXT_DB* again = TXT_DB_read(out, db->num_fields);
    if (again == nullptr) tsrl::fuzz::fail("written database does not read back");
    if (TESSREL_sk_num(again->data) != TESSREL_sk_num(db->data))
      tsrl::fuzz::fail("row count changed across write and read");
    for (int i = 0; i < TESSREL_sk_num(db->data); ++i)
      for (int j = 0; j < db->num_fields; ++j)
        if (std::strcmp(row(db, i)[j], row(again, i)[j]) != 0)
          tsrl::fuzz::fail("field changed across write and read");
    TXT_DB_free(again);
  }
  BIO_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  const int num = data[0] % 9;  // 0 is refused
  BIO* in = BIO_new_mem_buf(data + 1, static_cast<int>(size - 1));
  if (in == nullptr) return 0;
  TXT_DB* db = TXT_DB_read(in, num);
  BIO_free(in);
  if (db != nullptr) {
    check_round_trip(db);
    if (TXT_DB_create_index(db, 0, nullptr, field_hash, field_cmp) &&
        TESSREL_sk_num(db->data) > 0) {
      char** first = row(db, 0);
      if (TXT_DB_get_by_index(db, 0, first) == nullptr) tsrl::fuzz::fail("indexed row not found");
    }
    TXT_DB_free(db);
  }
  ERR_clear_error();
  return 0;
}

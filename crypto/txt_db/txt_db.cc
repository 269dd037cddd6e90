// The text database: rows of num_fields texts, one row per line of a tab-separated stream (a
// tab inside a field is written with a backslash before it), with optional hash indexes.
#include "tessrel/txt_db.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"

namespace {

using Row = char**;

// Lines are read in steps of this many bytes.
constexpr size_t kBufSize = 512;

Row row_at(const TXT_DB* db, int i) { return static_cast<Row>(TESSREL_sk_value(db->data, i)); }

bool accepted(int (*qual)(char**), Row row) {
  return qual == nullptr || tsrl::bridge::call(qual, row) != 0;
}

// Frees a row and the fields it owns: every field of a row handed in; for a row read from a
// stream, only fields that a caller has put outside the row's own block.
void free_row(int num_fields, Row row) {
  const char* end = row[num_fields];
  const auto lo = reinterpret_cast<uintptr_t>(row);
  const auto hi = reinterpret_cast<uintptr_t>(end);
  for (int n = 0; n < num_fields; ++n) {
    const auto f = reinterpret_cast<uintptr_t>(row[n]);
    if (end == nullptr || f < lo || f >= hi) TSRL_free(row[n]);
  }
  TSRL_free(row);
}

// Releases everything a database holds; works on one that is only partly built.
void free_db(TXT_DB* db) {
  if (db->index != nullptr) {
    for (int i = db->num_fields - 1; i >= 0; --i) TESSREL_LH_free(db->index[i]);
    TSRL_free(db->index);
  }
  TSRL_free(db->qual);
  if (db->data != nullptr) {
    for (int i = TESSREL_sk_num(db->data) - 1; i >= 0; --i) free_row(db->num_fields, row_at(db, i));
    TESSREL_sk_free(db->data);
  }
  TSRL_free(db);
}

// Splits one line (n characters, NUL-terminated, newline removed) into a row block: num + 1
// pointers followed by the field texts. Null when the line does not hold exactly num fields or
// the block cannot be allocated.
Row parse_row(const char* line, size_t n, int num) {
  const size_t add = (static_cast<size_t>(num) + 1) * sizeof(char*);
  auto* block = static_cast<char*>(TSRL_malloc(add + n + 1));
  if (block == nullptr) return nullptr;
  auto* row = reinterpret_cast<Row>(block);
  char* p = block + add;
  int fields = 0;
  row[fields++] = p;
  const char* f = line;
  bool escaped = false;
  while (*f != '\0') {
    if (*f == '\t') {
      if (escaped) {
        --p;  // the backslash only marked the tab as part of the field
      } else {
        *p++ = '\0';
        ++f;
        if (fields >= num) break;
        row[fields++] = p;
        continue;
      }
    }
    escaped = *f == '\\';
    *p++ = *f++;
  }
  *p++ = '\0';
  if (fields != num || *f != '\0') {
    TSRL_free(block);
    return nullptr;
  }
  row[num] = p;
  return row;
}

}  // namespace

extern "C" {

TXT_DB* TXT_DB_read(BIO* in, int num) {
  if (in == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // A table without fields cannot hold a row.
  if (num < 1) return nullptr;
  BUF_MEM* buf = BUF_MEM_new();
  size_t size = kBufSize;
  if (buf == nullptr || BUF_MEM_grow(buf, size) == 0) {
    BUF_MEM_free(buf);
    return nullptr;
  }
  auto* db = static_cast<TXT_DB*>(TSRL_zalloc(sizeof(TXT_DB)));
  if (db == nullptr) {
    BUF_MEM_free(buf);
    return nullptr;
  }
  db->num_fields = num;
  db->data = TESSREL_sk_new_null();
  db->index = static_cast<TESSREL_LHASH**>(TSRL_zalloc(sizeof(TESSREL_LHASH*) * num));
  db->qual = static_cast<int (**)(char**)>(TSRL_zalloc(sizeof(int (*)(char**)) * num));
  bool ok = db->data != nullptr && db->index != nullptr && db->qual != nullptr;

  size_t offset = 0;
  bool in_comment = false;
  while (ok) {
    // A read that continues a line needs room beyond what the line already holds.
    if (offset != 0) {
      size += kBufSize;
      if (BUF_MEM_grow_clean(buf, size) == 0) {
        ok = false;
        break;
      }
    }
    char* at = buf->data + offset;
    *at = '\0';
    const size_t room = size - offset;
    BIO_gets(in, at, room > INT_MAX ? INT_MAX : static_cast<int>(room));
    if (*at == '\0') break;  // end of input; a last line without a newline is dropped
    const size_t got = std::strlen(at);
    const bool complete = at[got - 1] == '\n';
    // A comment ends at its newline, however many reads it takes.
    if (in_comment || (offset == 0 && at[0] == '#')) {
      in_comment = !complete;
      continue;
    }
    offset += got;
    if (!complete) continue;
    buf->data[offset - 1] = '\0';
    Row row = parse_row(buf->data, offset - 1, num);
    offset = 0;
    if (row == nullptr) {
      ok = false;
    } else if (TESSREL_sk_push(db->data, row) == 0) {
      TSRL_free(row);
      ok = false;
    }
  }
  BUF_MEM_free(buf);
  if (!ok) {
    free_db(db);
    return nullptr;
  }
  return db;
}

long TXT_DB_write(BIO* out, TXT_DB* db) {
  if (db == nullptr) return TSRL_FAIL(-1, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  const int nn = db->num_fields;
  if (nn < 1) return -1;
  BUF_MEM* buf = BUF_MEM_new();
  if (buf == nullptr) return -1;
  long tot = 0;
  const int n = TESSREL_sk_num(db->data);
  for (int i = 0; i < n; ++i) {
    Row pp = row_at(db, i);
    size_t l = 0;
    for (int j = 0; j < nn; ++j)
      if (pp[j] != nullptr) l += std::strlen(pp[j]);
    // Every character may need a backslash, and every field a separator.
    if (BUF_MEM_grow_clean(buf, l * 2 + static_cast<size_t>(nn)) == 0) {
      tot = -1;
      break;
    }
    char* p = buf->data;
    for (int j = 0; j < nn; ++j) {
      if (pp[j] != nullptr)
        for (const char* f = pp[j]; *f != '\0'; ++f) {
          if (*f == '\t') *p++ = '\\';
          *p++ = *f;
        }
      *p++ = '\t';
    }
    p[-1] = '\n';
    const size_t len = static_cast<size_t>(p - buf->data);
    if (len > INT_MAX ||
        BIO_write(out, buf->data, static_cast<int>(len)) != static_cast<int>(len)) {
      tot = -1;
      break;
    }
    tot += static_cast<long>(len);
  }
  BUF_MEM_free(buf);
  return tot;
}

int TXT_DB_create_index(TXT_DB* db, int field, int (*qual)(char**), TESSREL_LH_HASHFUNC hash,
                        TESSREL_LH_COMPFUNC cmp) {
  if (db == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (field < 0 || field >= db->num_fields) {
    db->error = DB_ERROR_INDEX_OUT_OF_RANGE;
    return 0;
  }
  TESSREL_LHASH* idx = TESSREL_LH_new(hash, cmp);
  if (idx == nullptr) {
    db->error = DB_ERROR_MALLOC;
    return 0;
  }
  const int n = TESSREL_sk_num(db->data);
  for (int i = 0; i < n; ++i) {
    Row r = row_at(db, i);
    if (!accepted(qual, r)) continue;
    if (void* k = TESSREL_LH_insert(idx, r); k != nullptr) {
      db->error = DB_ERROR_INDEX_CLASH;
      db->clash_a = -1;
      for (int j = 0; j < n; ++j)
        if (row_at(db, j) == k) {
          db->clash_a = j;
          break;
        }
      db->clash_b = i;
      TESSREL_LH_free(idx);
      return 0;
    }
    if (TESSREL_LH_retrieve(idx, r) == nullptr) {
      db->error = DB_ERROR_MALLOC;
      TESSREL_LH_free(idx);
      return 0;
    }
  }
  TESSREL_LH_free(db->index[field]);
  db->index[field] = idx;
  db->qual[field] = qual;
  db->error = DB_ERROR_OK;
  return 1;
}

char** TXT_DB_get_by_index(TXT_DB* db, int idx, char** value) {
  if (db == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (idx < 0 || idx >= db->num_fields) {
    db->error = DB_ERROR_INDEX_OUT_OF_RANGE;
    return nullptr;
  }
  TESSREL_LHASH* lh = db->index[idx];
  if (lh == nullptr) {
    db->error = DB_ERROR_NO_INDEX;
    return nullptr;
  }
  auto* ret = static_cast<Row>(TESSREL_LH_retrieve(lh, value));
  db->error = DB_ERROR_OK;
  return ret;
}

int TXT_DB_insert(TXT_DB* db, char** row) {
  if (db == nullptr || row == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  const int nf = db->num_fields;
  for (int i = 0; i < nf; ++i) {
    if (db->index[i] == nullptr || !accepted(db->qual[i], row)) continue;
    if (void* r = TESSREL_LH_retrieve(db->index[i], row); r != nullptr) {
      db->error = DB_ERROR_INDEX_CLASH;
      db->clash_a = i;
      db->clash_row = static_cast<Row>(r);
      return 0;
    }
  }
  int done = 0;
  bool ok = true;
  for (; done < nf; ++done) {
    if (db->index[done] == nullptr || !accepted(db->qual[done], row)) continue;
    TESSREL_LH_insert(db->index[done], row);
    if (TESSREL_LH_retrieve(db->index[done], row) == nullptr) {
      ok = false;
      break;
    }
  }
  if (ok && TESSREL_sk_push(db->data, row) != 0) {
    db->error = DB_ERROR_OK;
    return 1;
  }
  // Take the row out of the indexes it already went into (all of them when the push failed).
  db->error = DB_ERROR_MALLOC;
  while (done-- > 0) {
    if (db->index[done] == nullptr || !accepted(db->qual[done], row)) continue;
    TESSREL_LH_delete(db->index[done], row);
  }
  return 0;
}

void TXT_DB_free(TXT_DB* db) {
  if (db != nullptr) free_db(db);
}

}  // extern "C"

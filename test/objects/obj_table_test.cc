// The object table: the named rows, lookups, the indexes, run-time additions.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/asn1.h"
#include "internal/err.h"
#include "internal/objects.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// The reason of an error code (the macro reads its argument more than once).
int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

using ObjTable = OpenerTest;

// With no_name 1 the result is the dotted identifier, with 0 the long name where the object has
// one. A failed conversion returns a marker that matches no expected text, instead of reading buf.
std::string txt(const ASN1_OBJECT* o, int no_name) {
  char buf[256];
  const int n = OBJ_obj2txt(buf, sizeof(buf), o, no_name);
  return n < 0 ? "<error>" : std::string(buf);
}

TEST_F(ObjTable, TheNamedRowsExactly) {
  struct Row {
    int nid;
    const char* sn;
    const char* ln;
    const char* oid;
  };
  const Row rows[] = {
      {6, "rsaEncryption", "rsaEncryption", "1.2.840.113549.1.1.1"},
      {10, "PBE-MD5-DES", "pbeWithMD5AndDES-CBC", "1.2.840.113549.1.5.3"},
      {13, "CN", "commonName", "2.5.4.3"},
      {19, "RSA", "rsa", "2.5.8.1.1"},
      {37, "RC2-CBC", "rc2-cbc", "1.2.840.113549.3.2"},
      {64, "SHA1", "sha1", "1.3.14.3.2.26"},
      {65, "RSA-SHA1", "sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},
      {69, "PBKDF2", "PBKDF2", "1.2.840.113549.1.5.12"},
      {79, "nsCertSequence", "Netscape Certificate Sequence", "2.16.840.1.113730.2.5"},
      {113, "DSA-SHA1", "dsaWithSHA1", "1.2.840.10040.4.3"},
      {116, "DSA", "dsaEncryption", "1.2.840.10040.4.1"},
      {161, "PBES2", "PBES2", "1.2.840.113549.1.5.13"},
      {163, "hmacWithSHA1", "hmacWithSHA1", "1.2.840.113549.2.7"},
      {408, "id-ecPublicKey", "id-ecPublicKey", "1.2.840.10045.2.1"},
      {668, "RSA-SHA256", "sha256WithRSAEncryption", "1.2.840.113549.1.1.11"},
      {794, "ecdsa-with-SHA256", "ecdsa-with-SHA256", "1.2.840.10045.4.3.2"},
      {799, "hmacWithSHA256", "hmacWithSHA256", "1.2.840.113549.2.9"},
      {911, "MGF1", "mgf1", "1.2.840.113549.1.1.8"},
      {912, "RSASSA-PSS", "rsassaPss", "1.2.840.113549.1.1.10"},
      {973, "id-scrypt", "scrypt", "1.3.6.1.4.1.11591.4.11"},
      {1172, "SM2", "sm2", "1.2.156.10197.1.301"},
      {1204, "SM2-SM3", "SM2-with-SM3", "1.2.156.10197.1.501"},
  };
  // Each row is checked in all directions: NID to names and OID, then both names and the OID text
  // back to the NID or object.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nid);
    const ASN1_OBJECT* o = OBJ_nid2obj(r.nid);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(OBJ_nid2sn(r.nid), r.sn);
    EXPECT_STREQ(OBJ_nid2ln(r.nid), r.ln);
    EXPECT_EQ(txt(o, 1), r.oid);
    // Objects of the table carry no flags, unlike the dynamic ones in LookupEdges, which the
    // caller frees.
    EXPECT_EQ(o->flags, 0);
    EXPECT_EQ(OBJ_sn2nid(r.sn), r.nid);
    EXPECT_EQ(OBJ_ln2nid(r.ln), r.nid);
    // Pointer equality: a known OID yields the table's own object, so there is nothing to free.
    EXPECT_EQ(OBJ_txt2obj(r.oid, 1), o);
    EXPECT_EQ(OBJ_txt2nid(r.sn), r.nid);
  }
}

// Every row of the data file: names both ways, OID text to DER to text, and the DER back to
// the row through the content index.
TEST_F(ObjTable, EveryRowOfTheDataFile) {
  std::ifstream in(TESSREL_SOURCE_DIR "/crypto/objects/objects.txt");
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0, with_oid = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    // Splitting with getline yields no field after a trailing tab, so a line whose last column is
    // empty gives four fields and fails the size check.
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    ASSERT_EQ(f.size(), 5u) << line;
    const int nid = std::stoi(f[0]);
    // NIDs must run from 0 without gaps or repeats in file order. Unused rows count too, because
    // the counter moves before they are skipped.
    ASSERT_EQ(nid, rows++);
    SCOPED_TRACE(line);
    if (f[4] == "unused") {
      // Empties the error queue first, so that the code read below belongs to this lookup.
      ERR_clear_error();
      EXPECT_EQ(OBJ_nid2obj(nid), nullptr);
      EXPECT_EQ(reason_of(ERR_get_error()), OBJ_R_UNKNOWN_NID);
      continue;
    }
    const ASN1_OBJECT* o = OBJ_nid2obj(nid);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->nid, nid);
    EXPECT_EQ(f[1], o->sn);
    EXPECT_EQ(f[2], o->ln);
    // Rows named "NULL" hold that text, not a null pointer. Several rows share it, so a lookup by
    // that name could not identify one of them.
    if (f[1] != "NULL") {
      EXPECT_EQ(OBJ_sn2nid(f[1].c_str()), nid);
      EXPECT_EQ(OBJ_ln2nid(f[2].c_str()), nid);
    }
    // A dash marks a row without an identifier: its object has no content bytes, and the OID
    // checks do not apply.
    if (f[3] == "-") {
      EXPECT_EQ(o->length, 0);
      EXPECT_EQ(o->data, nullptr);
      continue;
    }
    ++with_oid;
    EXPECT_EQ(txt(o, 1), f[3]);
    EXPECT_EQ(txt(o, 0), f[2]);
    // back is not freed, as it should be a row of the table; the flags check below confirms that.
    ASN1_OBJECT* back = OBJ_txt2obj(f[3].c_str(), 1);
    ASSERT_NE(back, nullptr);
    // Two arcs are registered under two names each (1.3 "org" and "identified-organization",
    // 0.9.2342.19200300.100.1.1 "uid" and "UID"): either row may answer for them.
    EXPECT_EQ(OBJ_cmp(back, o), 0);
    const bool shared = nid == 379 || nid == 676 || nid == 102 || nid == 458;
    if (!shared) {
      EXPECT_EQ(back->nid, nid);
    }
    EXPECT_EQ(back->flags, 0);
  }
  // 1324 rows mean NIDs 0 to 1323, so the first object created at run time gets 1324. Changing the
  // data file means changing these totals and the NIDs expected in the creation test.
  EXPECT_EQ(rows, 1324);
  EXPECT_EQ(with_oid, 1174);
  ERR_clear_error();
}

TEST_F(ObjTable, LookupEdges) {
  const ASN1_OBJECT* undef = OBJ_nid2obj(0);
  ASSERT_NE(undef, nullptr);
  EXPECT_STREQ(undef->sn, "UNDEF");
  EXPECT_STREQ(undef->ln, "undefined");
  // 118 is a hole inside the table, 1324 lies just past its end and -1 before its start.
  for (int n : {118, 1324, -1}) {
    ERR_clear_error();
    EXPECT_EQ(OBJ_nid2obj(n), nullptr) << n;
    EXPECT_EQ(reason_of(ERR_get_error()), OBJ_R_UNKNOWN_NID);
    EXPECT_EQ(OBJ_nid2sn(n), nullptr);
  }
  ERR_clear_error();
  EXPECT_EQ(OBJ_sn2nid("CN"), 13);
  EXPECT_EQ(OBJ_ln2nid("commonName"), 13);
  // Short and long names are separate indexes, and the next line shows that case matters here,
  // unlike in the name registry's default compare.
  EXPECT_EQ(OBJ_sn2nid("commonName"), 0);
  EXPECT_EQ(OBJ_sn2nid("cn"), 0);
  EXPECT_EQ(OBJ_txt2obj("rsaEncryption", 0), OBJ_nid2obj(6));
  // With no_name 1 the text has to be a dotted identifier, so a valid name is refused.
  EXPECT_EQ(OBJ_txt2obj("rsaEncryption", 1), nullptr);
  ERR_clear_error();
  EXPECT_EQ(OBJ_txt2obj("noSuchObjectName", 0), nullptr);
  EXPECT_EQ(reason_of(ERR_get_error()), OBJ_R_UNKNOWN_OBJECT_NAME);
  // A well-formed OID that is not in the table still gives an object: a dynamic one with NID 0,
  // which the caller must free.
  ASN1_OBJECT* unknown = OBJ_txt2obj("1.2.3.4", 0);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(OBJ_obj2nid(unknown), 0);
  EXPECT_NE(unknown->flags & ASN1_OBJECT_FLAG_DYNAMIC, 0);
  ASN1_OBJECT* copy = OBJ_dup(unknown);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, unknown);
  // The mask tests for bits 1, 4 and 8 together and ignores the others.
  EXPECT_EQ(copy->flags & 0x0D, 0x0D);
  EXPECT_EQ(OBJ_cmp(copy, unknown), 0);
  // Objects of different length compare by length: commonName has 3 content bytes and
  // rsaEncryption 9, which gives -6.
  EXPECT_EQ(OBJ_cmp(OBJ_nid2obj(13), OBJ_nid2obj(6)), 3 - 9);
  // Duplicating a table object returns the same pointer, so this result needs no free.
  EXPECT_EQ(OBJ_dup(OBJ_nid2obj(13)), OBJ_nid2obj(13));
  ASN1_OBJECT_free(copy);
  ASN1_OBJECT_free(unknown);
  EXPECT_EQ(OBJ_length(OBJ_nid2obj(6)), 9u);
  EXPECT_EQ(OBJ_length(nullptr), 0u);
  EXPECT_EQ(OBJ_get0_data(nullptr), nullptr);
  EXPECT_EQ(OBJ_txt2nid("junk name"), 0);
  ERR_clear_error();

  // Created with NID 0 but with the content bytes of rsaEncryption: OBJ_obj2nid has to find 6
  // through the bytes. The cast is there because the parameter is not const.
  ASN1_OBJECT* made =
      ASN1_OBJECT_create(0, const_cast<unsigned char*>(OBJ_get0_data(OBJ_nid2obj(6))), 9, "x", "y");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->flags, 0x0D);
  EXPECT_EQ(OBJ_obj2nid(made), 6);
  ASN1_OBJECT_free(made);
}

TEST_F(ObjTable, BinarySearchOptions) {
  const int v[] = {1, 3, 3, 3, 7};
  // The array must already be sorted by this compare. Subtraction cannot overflow with values this
  // small.
  auto cmp = [](const void* a, const void* b) {
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
  };
  const int three = 3, four = 4;
  // The value 3 sits at indexes 1, 2 and 3, and the option demands the first of them, not
  // whichever the halving meets.
  EXPECT_EQ(OBJ_bsearch_ex(&three, v, 5, sizeof(int), cmp, OBJ_BSEARCH_FIRST_VALUE_ON_MATCH),
            &v[1]);
  EXPECT_EQ(OBJ_bsearch(&four, v, 5, sizeof(int), cmp), nullptr);
  // Without a match the option returns some element near the place where the search ended; the
  // test does not fix which one.
  EXPECT_NE(OBJ_bsearch_ex(&four, v, 5, sizeof(int), cmp, OBJ_BSEARCH_VALUE_ON_NOMATCH), nullptr);
}

TEST_F(ObjTable, CreateFindsByOidAndNamesAndRefusesDuplicates) {
  const int nid = OBJ_create("1.2.3.4", "tsrlTestObj", "Tessrel test object");
  EXPECT_EQ(nid, 1324);
  EXPECT_EQ(OBJ_create("1.2.3.5", "tsrlTestObj2", "Tessrel test object 2"), 1325);
  EXPECT_EQ(OBJ_txt2nid("1.2.3.4"), nid);
  EXPECT_EQ(OBJ_txt2nid("tsrlTestObj"), nid);
  EXPECT_EQ(OBJ_txt2nid("Tessrel test object"), nid);
  const ASN1_OBJECT* o = OBJ_nid2obj(nid);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->sn, "tsrlTestObj");
  EXPECT_EQ(o->flags, 0);
  EXPECT_EQ(txt(o, 0), "Tessrel test object");
  EXPECT_EQ(txt(o, 1), "1.2.3.4");
  // Tag 06, length 3, then the content: the first two arcs share a byte, 1 * 40 + 2 = 42 = 0x2A,
  // followed by 3 and 4.
  const unsigned char der[] = {0x06, 0x03, 0x2A, 0x03, 0x04};
  // Decoding moves the pointer forward, so it gets a variable of its own. The result must be the
  // created object itself, found by its content.
  const unsigned char* p = der;
  EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, sizeof(der)), o);

  struct Bad {
    const char *oid, *sn, *ln;
    int lib, reason;
  };
  // In order: an OID created above, an OID of the table, a short name of the table, a long name
  // created above, no arguments at all, and an OID whose first arc exceeds 2. A taken name reports
  // the same reason as a taken OID, and the last row's error comes from the ASN1 library.
  const Bad bad[] = {
      {"1.2.3.4", "other1", "other one", ERR_LIB_OBJ, OBJ_R_OID_EXISTS},
      {"1.2.840.113549.1.1.1", "other2", nullptr, ERR_LIB_OBJ, OBJ_R_OID_EXISTS},
      {"1.2.3.9", "CN", nullptr, ERR_LIB_OBJ, OBJ_R_OID_EXISTS},
      {"1.2.3.9", nullptr, "Tessrel test object", ERR_LIB_OBJ, OBJ_R_OID_EXISTS},
      {nullptr, nullptr, nullptr, ERR_LIB_OBJ, ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT)},
      {"9.9", "other3", nullptr, ERR_LIB_ASN1, ASN1_R_FIRST_NUM_TOO_LARGE},
  };
  for (const Bad& b : bad) {
    ERR_clear_error();
    EXPECT_EQ(OBJ_create(b.oid, b.sn, b.ln), 0) << (b.oid ? b.oid : "null");
    // Fetching the code removes it from the queue, so it is kept for both the library and the
    // reason check.
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(e), b.lib);
    EXPECT_EQ(ERR_GET_REASON(e), b.reason);
  }
  // A failed creation uses no NID of the sequence for good.
  const int names_only = OBJ_create(nullptr, "tsrlNoOid", "Tessrel object without OID");
  // Asks for a NID above 1325, not for exactly 1326, so it does not depend on how failed attempts
  // affect the numbering.
  ASSERT_GT(names_only, 1325);
  EXPECT_EQ(OBJ_sn2nid("tsrlNoOid"), names_only);
  EXPECT_EQ(OBJ_ln2nid("Tessrel object without OID"), names_only);
  ASSERT_NE(OBJ_nid2obj(names_only), nullptr);
  EXPECT_EQ(OBJ_nid2obj(names_only)->length, 0);
  EXPECT_EQ(OBJ_new_nid(0), names_only + 1);
}

TEST_F(ObjTable, AddObjectSupersedesAnEntryWithTheSameKey) {
  ASN1_OBJECT* o = OBJ_txt2obj("1.2.3.77", 1);
  ASSERT_NE(o, nullptr);
  o->nid = OBJ_new_nid(1);
  // The name is a literal borrowed by o, so it is taken out again before o is freed.
  o->sn = "tsrlAdded";
  const int first = OBJ_add_object(o);
  EXPECT_EQ(first, o->nid);
  // o changes after it was added, while the first entry must stay reachable under its old NID.
  // That relies on the table keeping an object of its own.
  o->nid = OBJ_new_nid(1);
  const int second = OBJ_add_object(o);
  // Both the OID and the short name now lead to the newer entry.
  EXPECT_EQ(OBJ_txt2nid("1.2.3.77"), second);
  EXPECT_EQ(OBJ_sn2nid("tsrlAdded"), second);
  ASSERT_NE(OBJ_nid2obj(first), nullptr);  // still reachable by its NID
  o->sn = nullptr;
  ASN1_OBJECT_free(o);
}

std::string write_temp(const std::string& content) {
  // mkstemp overwrites the X characters in place, so this has to be a writable array. The file
  // stays on disk until the caller removes it.
  char name[] = "/tmp/tsrl_objXXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fwrite(content.data(), 1, content.size(), f);
  // Closing the stream also closes the descriptor that fdopen took over.
  fclose(f);
  return name;
}

TEST_F(ObjTable, CreateObjectsFromAStream) {
  // The long name keeps its inner blanks; the last line has no newline and keeps its last
  // character; a line that starts with a hash sign stops the reading.
  const std::string text =
      "1.2.3.4.100 tsrlFileA A long name with blanks\n"
      "1.2.3.4.101   tsrlFileB\tB\n"
      "1.2.3.4.102 tsrlFileC Last line without newline";
  BIO* b = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  ASSERT_NE(b, nullptr);
  // The result is the number of objects created.
  EXPECT_EQ(OBJ_create_objects(b), 3);
  BIO_free(b);
  // If the short name were missing, its NID would be 0 and the long name "undefined", so this
  // checks both lookups.
  EXPECT_STREQ(OBJ_nid2ln(OBJ_sn2nid("tsrlFileA")), "A long name with blanks");
  EXPECT_STREQ(OBJ_nid2ln(OBJ_sn2nid("tsrlFileB")), "B");
  EXPECT_STREQ(OBJ_nid2ln(OBJ_sn2nid("tsrlFileC")), "Last line without newline");
  EXPECT_EQ(OBJ_txt2nid("1.2.3.4.102"), OBJ_sn2nid("tsrlFileC"));

  const std::string path = write_temp(
      "1.2.3.4.200 tsrlFileD Object from a file\n# comment stops\n1.2.3.4.201 tsrlFileE E\n");
  // The file BIO is not part of the library yet: the file's bytes go through a memory BIO.
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string file_text((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
  BIO* f = BIO_new_mem_buf(file_text.data(), static_cast<int>(file_text.size()));
  ASSERT_NE(f, nullptr);
  // The hash line ends the reading after one object, so tsrlFileE is never created.
  EXPECT_EQ(OBJ_create_objects(f), 1);
  BIO_free(f);
  std::remove(path.c_str());
  EXPECT_STREQ(OBJ_nid2ln(OBJ_sn2nid("tsrlFileD")), "Object from a file");
  EXPECT_EQ(OBJ_sn2nid("tsrlFileE"), 0);

  // A line may consist of an OID alone; the object is then found by that OID.
  const std::string only_oid = "1.2.3.4.300\nshortNameFirst 1.2.3\n";
  BIO* c = BIO_new_mem_buf(only_oid.data(), static_cast<int>(only_oid.size()));
  EXPECT_EQ(OBJ_create_objects(c), 1);  // the line that starts with a letter stops
  BIO_free(c);
  EXPECT_NE(OBJ_txt2nid("1.2.3.4.300"), 0);
  ERR_clear_error();
}

TEST_F(ObjTable, ConcurrentCreationsAndLookupsGiveDistinctNids) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes its own 50 slots without a lock or a reallocation:
  // thread 2 at i = 7 creates 1.2.3.5.2.7 and stores its NID at index 107.
  std::vector<int> nids(kThreads * kEach);
  std::byte* block = opener().data();
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      frame::DataBaseGuard guard(block);
      for (int i = 0; i < kEach; ++i) {
        const std::string oid = "1.2.3.5." + std::to_string(t) + "." + std::to_string(i);
        const std::string sn = "tsrlConc" + std::to_string(t) + "_" + std::to_string(i);
        nids[t * kEach + i] = OBJ_create(oid.c_str(), sn.c_str(), nullptr);
        // Looks up a built-in name while other threads add objects.
        EXPECT_EQ(OBJ_sn2nid("CN"), 13);
        EXPECT_EQ(OBJ_txt2nid(oid.c_str()), nids[t * kEach + i]);
      }
      TESSREL_thread_stop();  // the task's error queue goes with it
    });
  }
  for (auto& th : threads) th.join();
  std::sort(nids.begin(), nids.end());
  // Sorting brings equal NIDs next to each other, so finding no equal neighbours proves all 200
  // distinct.
  EXPECT_EQ(std::adjacent_find(nids.begin(), nids.end()), nids.end());
  // A failed creation returns 0, which would sort to the front; a smallest value above 1323 shows
  // that none failed.
  EXPECT_GT(nids.front(), 1323);
}

TEST_F(ObjTable, ReasonTexts) {
  EXPECT_EQ(tsrl_err_load_OBJ_strings(), 1);
  // The reason codes are written as plain numbers, so renumbering a reason fails here even if its
  // name stays the same.
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, 101)), "unknown nid");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, 102)), "oid exists");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_OBJ, 0, 103)), "unknown object name");
  EXPECT_EQ(tsrl_err_load_ASN1_strings(), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_ASN1, 0, 216)), "invalid object encoding");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_ASN1, 0, 123)), "header too long");
}

}  // namespace
}  // namespace tsrl::test

// Reading S/MIME messages: multipart/signed laid out as a mail client writes it around a
// `gpgsm --sign` signature (RFC 1847, RFC 5751 section 3.5), the single-body form, the line-end
// modes of the splitter, malformed messages, each with its error and nothing left behind, and
// messages a reader could split more than one way.
#include <cstring>
#include <string>
#include <vector>

#include "ambiguous_messages.h"
#include "internal/mime.h"
#include "smime_test_util.h"
#include "split_source.h"
#include "support/opener_fixture.h"
#include "support/smime_item.h"
#include "tessrel/asn1.h"
#include "tessrel/cms.h"
#include "tessrel/pkcs7.h"

namespace tsrl::test {
namespace {

using SmimeRead = OpenerTest;

// A signed mail as a client writes it with gpgsm's detached signature.
std::string gpgsm_style(const std::string& boundary_param = "boundary=\"=-=-=AbCdE\"",
                        const std::string& close = "--=-=-=AbCdE--") {
  return "Content-Type: multipart/signed; micalg=sha-256;\n"
         "\tprotocol=\"application/pkcs7-signature\"; " +
         boundary_param +
         "\n"
         "MIME-Version: 1.0\n"
         "\n"
         "This is a preamble.\n"
         "--=-=-=AbCdE\n"
         "Content-Type: text/plain; charset=us-ascii\n"
         "Content-Disposition: inline\n"
         "\n"
         "Hello,\n"
         "a signed message.\n"
         "\n"
         "--=-=-=AbCdE\n" +
         sig_part() + close + "\nAn epilogue.\n";
}

const std::string kClearText =
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "Content-Disposition: inline\r\n"
    "\r\n"
    "Hello,\r\n"
    "a signed message.\r\n";

struct Read {
  Digested* value = nullptr;
  std::string content;
  bool has_content = false;
};

Read read(const std::string& msg, int flags = 0, bool want_content = true) {
  BIO* in = mem_in(msg);
  BIO* cont = nullptr;
  ERR_clear_error();
  Read r;
  r.value = reinterpret_cast<Digested*>(SMIME_read_ASN1_ex(
      in, flags, want_content ? &cont : nullptr, Digested_it(), nullptr, nullptr, nullptr));
  if (cont != nullptr) {
    r.has_content = true;
    r.content = drain_text(cont);
    BIO_free(cont);
  }
  BIO_free(in);
  return r;
}

std::string content_of(const Digested* d) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(d->content)),
                     static_cast<size_t>(ASN1_STRING_length(d->content)));
}

void free_value(Read& r) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(r.value), Digested_it());
  r.value = nullptr;
}

TEST_F(SmimeRead, SignedMessageWithLfOrCrLfLineEnds) {
  for (const std::string& msg : {gpgsm_style(), crlf(gpgsm_style())}) {
    Read r = read(msg);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(content_of(r.value), "abc");
    ASSERT_TRUE(r.has_content);
    EXPECT_EQ(r.content, kClearText);  // canonical CR LF, the last line end is the boundary's
    free_value(r);
  }
}

// A message that arrives in pieces reads the same, wherever a line or a boundary is cut.
TEST_F(SmimeRead, InputSplitAtEveryByte) {
  const std::string msg = crlf(gpgsm_style());
  for (size_t split = 0; split <= msg.size(); ++split) {
    SCOPED_TRACE(split);
    SplitSource src(msg, split);
    BIO* cont = nullptr;
    auto* value = reinterpret_cast<Digested*>(SMIME_read_ASN1(src.bio(), &cont, Digested_it()));
    ASSERT_NE(value, nullptr);
    ASSERT_NE(cont, nullptr);
    EXPECT_EQ(drain_text(cont), kClearText);
    EXPECT_EQ(content_of(value), "abc");
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Digested_it());
    BIO_free(cont);
  }
}

TEST_F(SmimeRead, WithoutAContentOutputThePartsAreFreed) {
  Read r = read(gpgsm_style(), 0, false);
  ASSERT_NE(r.value, nullptr);
  EXPECT_FALSE(r.has_content);
  free_value(r);
}

TEST_F(SmimeRead, BoundaryParameterInUpperCase) {
  Read r = read(gpgsm_style("BOUNDARY=\"=-=-=AbCdE\""));
  ASSERT_NE(r.value, nullptr);
  EXPECT_EQ(r.content, kClearText);
  free_value(r);
}

TEST_F(SmimeRead, SplitterLineEndModes) {
  const std::string body = "line 1\r\nline 2\nline 3\r\n";
  const std::string msg = "--b\n" + body + "\n--b\nsecond\n--b--\n";
  struct Mode {
    int flags;
    std::string first, second;
  };
  const Mode modes[] = {
      {0, "line 1\r\nline 2\r\nline 3\r\n", "second"},
      // Only the final line feed is a line end; the rest is data, rejoined with a line feed.
      {SMIME_BINARY, "line 1\r\nline 2\nline 3\r\n", "second"},
      // Only CR LF is a line end; a lone line feed stays as data.
      {SMIME_BINARY | SMIME_CRLFEOL, "line 1\r\nline 2\nline 3\r\n\n", "second\n"},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.flags);
    BIO* in = mem_in(msg);
    mime::Parts* parts = mime::multi_split(in, m.flags, "b");
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(sk_num(parts), 2);
    EXPECT_EQ(drain_text(sk_value(parts, 0)), m.first);
    EXPECT_EQ(drain_text(sk_value(parts, 1)), m.second);
    mime::parts_free(parts);
    BIO_free(in);
  }
}

TEST_F(SmimeRead, SingleBody) {
  for (const char* type : {"application/pkcs7-mime", "Application/X-PKCS7-MIME"}) {
    SCOPED_TRACE(type);
    const std::string msg = std::string(
                                "MIME-Version: 1.0\nContent-Disposition: attachment; "
                                "filename=\"smime.p7m\"\nContent-Type: ") +
                            type +
                            "; smime-type=signed-data; name=\"smime.p7m\"\n"
                            "Content-Transfer-Encoding: base64\n\n" +
                            kSigB64 + "\n";
    Read r = read(msg);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(content_of(r.value), "abc");
    EXPECT_FALSE(r.has_content);
    free_value(r);
  }
}

struct Bad {
  const char* what;
  std::string msg;
  int reason;
  std::string data;
};

TEST_F(SmimeRead, MalformedMessagesFailWithTheirReason) {
  const std::string three_parts = "Content-Type: multipart/signed; boundary=b\n\n--b\none\n--b\n" +
                                  sig_part() + "--b\nthree\n--b--\n";
  const std::string one_part =
      "Content-Type: multipart/signed; boundary=b\n\n--b\n" + sig_part() + "--b--\n";
  const std::string signed_head = "Content-Type: multipart/signed; boundary=b\n\n--b\nx\n--b\n";
  const Bad cases[] = {
      {"no content type", "MIME-Version: 1.0\n\nbody\n", ASN1_R_NO_CONTENT_TYPE, ""},
      {"empty content type", "Content-Type:\n\nbody\n", ASN1_R_NO_CONTENT_TYPE, ""},
      {"not S/MIME", "Content-Type: Text/HTML\n\n<p>\n", ASN1_R_INVALID_MIME_TYPE,
       "type: text/html"},
      {"no boundary", "Content-Type: multipart/signed; protocol=x\n\n--b\n",
       ASN1_R_NO_MULTIPART_BOUNDARY, ""},
      {"empty boundary", "Content-Type: multipart/signed; boundary=\"\"\n\n--b\n",
       ASN1_R_NO_MULTIPART_BOUNDARY, ""},
      {"boundary lines of another case", gpgsm_style("boundary=\"=-=-=abcde\"", "--=-=-=abcde--"),
       ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"no closing boundary", gpgsm_style("boundary=\"=-=-=AbCdE\"", ""),
       ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"three parts", three_parts, ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"one part", one_part, ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"signature without content type", signed_head + "X: y\n\nAAAA\n--b--\n",
       ASN1_R_NO_SIG_CONTENT_TYPE, ""},
      {"signature of another type", signed_head + sig_part("application/pgp-signature") + "--b--\n",
       ASN1_R_SIG_INVALID_MIME_TYPE, "type: application/pgp-signature"},
      {"signature not DER",
       signed_head + sig_part("application/pkcs7-signature", "AAAA") + "--b--\n",
       ASN1_R_ASN1_SIG_PARSE_ERROR, ""},
      {"single body not DER", "Content-Type: application/pkcs7-mime\n\nbm90IGRlcg==\n",
       ASN1_R_ASN1_PARSE_ERROR, ""},
      {"empty input", "", ASN1_R_NO_CONTENT_TYPE, ""},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = read(c.msg);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_FALSE(r.has_content);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_ASN1);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_EQ(last_data(), c.data);
    free_value(r);
  }
}

// Level k of a message signed 1,000 times over: its first part is level k + 1.
std::string nested(int depth, bool closed) {
  std::string inner = "Content-Type: text/plain\n\ninnermost\n";
  for (int k = depth - 1; k >= 0; --k) {
    const std::string b = "L" + std::to_string(k) + "x";
    inner =
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
        "boundary=\"" +
        b + "\"\n\n--" + b + "\n" + inner + "\n--" + b + "\n" + sig_part() +
        (closed || k != depth - 1 ? "--" + b + "--\n" : "");
  }
  return inner;
}

// The reader does not recurse: each level is one call, whatever the depth, and an unclosed level
// fails cleanly at its turn.
TEST_F(SmimeRead, ThousandNestedSignedLevels) {
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed);
    std::string msg = nested(1000, closed);
    int levels = 0;
    for (;;) {
      Read r = read(msg);
      if (r.value == nullptr) {
        if (closed) {
          EXPECT_EQ(last_reason(), ASN1_R_INVALID_MIME_TYPE);  // the text/plain at the bottom
          EXPECT_EQ(last_data(), "type: text/plain");
        } else {
          EXPECT_EQ(last_reason(), ASN1_R_NO_MULTIPART_BODY_FAILURE);
        }
        break;
      }
      ++levels;
      EXPECT_EQ(content_of(r.value), "abc");
      free_value(r);
      msg = r.content;
    }
    EXPECT_EQ(levels, closed ? 1000 : 999);
  }
}

// Nested multipart/mixed below a signed message is content: it is handed over as it is.
TEST_F(SmimeRead, ThousandNestedMixedPartsInsideTheContent) {
  std::string inner = "Content-Type: text/plain\r\n\r\nleaf\r\n";
  for (int k = 999; k >= 0; --k) {
    const std::string b = "M" + std::to_string(k) + "y";
    inner = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + inner +
            "\r\n--" + b + "--\r\n";
  }
  const std::string msg = "Content-Type: multipart/signed; boundary=S\n\n--S\n" + inner +
                          "\n--S\n" + sig_part() + "--S--\n";
  Read r = read(msg);
  ASSERT_NE(r.value, nullptr);
  EXPECT_EQ(r.content, inner);
  free_value(r);
  // Read as a message itself, the mixed top level is no S/MIME type.
  r = read(inner);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(last_reason(), ASN1_R_INVALID_MIME_TYPE);
  EXPECT_EQ(last_data(), "type: multipart/mixed");
}

// Each message is read as RFC 2046 section 5.1.1 splits it, or refused where readers could
// split it differently; the same wherever the source cuts it into pieces.
TEST_F(SmimeRead, MessagesReadersCouldSplitTwoWays) {
  for (const Ambiguous& c : ambiguous_messages()) {
    for (size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}, size_t{100}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << chunk);
      SplitSource src(c.msg, 0, chunk);
      BIO* cont = nullptr;
      ERR_clear_error();
      auto* value = reinterpret_cast<Digested*>(SMIME_read_ASN1(src.bio(), &cont, Digested_it()));
      if (c.reason != 0) {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(cont, nullptr);
        EXPECT_EQ(last_reason(), c.reason);
      } else {
        EXPECT_NE(value, nullptr);
        EXPECT_EQ(cont == nullptr ? "<no content>" : drain_text(cont), c.content);
      }
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Digested_it());
      BIO_free(cont);
    }
  }
}

// Bad base64 text in a body is refused however the source hands the body out, also where the
// value is complete before the bad text; sound text is read in every piece size.
TEST_F(SmimeRead, BadBase64RefusedInEveryPieceSize) {
  const std::string head =
      "Content-Type: application/pkcs7-mime; smime-type=signed-data\n"
      "Content-Transfer-Encoding: base64\n\n";
  const std::string signed_head = "Content-Type: multipart/signed; boundary=b\n\n--b\nx\n--b\n";
  const struct {
    const char* what;
    std::string msg;
    int reason;  // 0: read
  } cases[] = {
      {"sound", head + kSigB64 + "\n", 0},
      {"sound, an armour line after it", head + kSigB64 + "\n-----END-----\n", 0},
      {"two characters outside the alphabet", head + "MBIGCSqG!!Sb3DQEHBaAFBANhYmM=\n",
       ASN1_R_ASN1_PARSE_ERROR},
      {"two characters after the padding", head + kSigB64 + "\nAB\n", ASN1_R_ASN1_PARSE_ERROR},
      {"a signature with text after its padding",
       signed_head + sig_part("application/pkcs7-signature", std::string(kSigB64) + "x!") +
           "--b--\n",
       ASN1_R_ASN1_SIG_PARSE_ERROR},
      // A damaged first line is bad text, not a line to pass over for the sound one after it.
      {"a first line with a fault at its end", head + "QUJD!\n" + kSigB64 + "\n",
       ASN1_R_ASN1_PARSE_ERROR},
      {"a first line outside the alphabet", head + "!!!!\n" + kSigB64 + "\n",
       ASN1_R_ASN1_PARSE_ERROR},
      {"a signature whose first line has data after its padding",
       signed_head + sig_part("application/pkcs7-signature", "QQ==x\n" + std::string(kSigB64)) +
           "--b--\n",
       ASN1_R_ASN1_SIG_PARSE_ERROR},
      // Only an armour line ends the text; any other line that begins with "-" is bad text.
      {"a hyphen line after the padding", head + kSigB64 + "\n-junk\n", ASN1_R_ASN1_PARSE_ERROR},
      {"a signature with a hyphen line after its padding",
       signed_head + sig_part("application/pkcs7-signature", std::string(kSigB64) + "\n-junk") +
           "--b--\n",
       ASN1_R_ASN1_SIG_PARSE_ERROR},
  };
  for (const auto& c : cases) {
    for (size_t chunk = 1; chunk <= c.msg.size() + 1; ++chunk) {
      SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << chunk);
      SplitSource src(c.msg, 0, chunk);
      ERR_clear_error();
      auto* value = reinterpret_cast<Digested*>(SMIME_read_ASN1(src.bio(), nullptr, Digested_it()));
      if (c.reason == 0) {
        EXPECT_EQ(value == nullptr ? "<none>" : content_of(value), "abc");
      } else {
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(last_reason(), c.reason);
      }
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), Digested_it());
    }
  }
}

// The PKCS#7 and CMS readers over the same bodies, with and without a value of the caller's to
// decode into: a message whose text is bad is refused, and where the value was complete before
// the fault the caller's pointer is cleared, not left on the freed value for the caller to free
// again. The value is a ContentInfo of type id-data holding "abc" (RFC 5652 section 3).
TEST_F(SmimeRead, TypedReadersRefuseBadTextAroundTheValue) {
  const unsigned char der[] = {0x30, 0x12, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                               0x01, 0x07, 0x01, 0xa0, 0x05, 0x04, 0x03, 0x61, 0x62, 0x63};
  const std::string b64 = "MBIGCSqGSIb3DQEHAaAFBANhYmM=";
  struct Reader {
    const char* name;
    ASN1_VALUE* (*fresh)();
    ASN1_VALUE* (*read)(BIO*, ASN1_VALUE**);  // the plain reader for a null object pointer
    const ASN1_ITEM* it;
  };
  const Reader readers[] = {
      {"PKCS#7", [] { return reinterpret_cast<ASN1_VALUE*>(PKCS7_new()); },
       [](BIO* in, ASN1_VALUE** x) {
         return reinterpret_cast<ASN1_VALUE*>(
             x == nullptr ? SMIME_read_PKCS7(in, nullptr)
                          : SMIME_read_PKCS7_ex(in, nullptr, reinterpret_cast<PKCS7**>(x)));
       },
       PKCS7_it()},
      {"CMS", [] { return reinterpret_cast<ASN1_VALUE*>(CMS_ContentInfo_new()); },
       [](BIO* in, ASN1_VALUE** x) {
         return reinterpret_cast<ASN1_VALUE*>(
             x == nullptr
                 ? SMIME_read_CMS(in, nullptr)
                 : SMIME_read_CMS_ex(in, 0, nullptr, reinterpret_cast<CMS_ContentInfo**>(x)));
       },
       CMS_ContentInfo_it()},
  };
  const struct {
    std::string body;
    bool sound;
    bool value_first;  // the value is complete before the fault
  } bodies[] = {
      {b64, true, false},
      {b64 + "\n-----END PKCS7-----", true, false},
      {"QUJD!\n" + b64, false, false},
      {"!!!!\n" + b64, false, false},
      {"QQ==x\n" + b64, false, false},
      {b64 + "\n-junk", false, true},
      {b64 + "\n!!!", false, true},
  };
  for (const auto& b : bodies) {
    const std::string forms[] = {
        "Content-Type: application/pkcs7-mime; smime-type=signed-data\n"
        "Content-Transfer-Encoding: base64\n\n" +
            b.body + "\n",
        "Content-Type: multipart/signed; boundary=b\n\n--b\nx\n--b\n" +
            sig_part("application/pkcs7-signature", b.body) + "--b--\n",
    };
    for (const std::string& msg : forms) {
      for (const Reader& r : readers) {
        for (bool with_object : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << r.name << (with_object ? " into a value" : "") << ", " << msg);
          ASN1_VALUE* obj = with_object ? r.fresh() : nullptr;
          BIO* in = mem_in(msg);
          ASN1_VALUE* value = r.read(in, with_object ? &obj : nullptr);
          BIO_free(in);
          if (b.sound) {
            ASSERT_NE(value, nullptr);
            if (with_object) {
              EXPECT_EQ(value, obj);
            }
            unsigned char out[sizeof der];
            unsigned char* p = out;
            ASSERT_EQ(ASN1_item_i2d(value, nullptr, r.it), static_cast<int>(sizeof der));
            ASSERT_EQ(ASN1_item_i2d(value, &p, r.it), static_cast<int>(sizeof der));
            EXPECT_EQ(std::memcmp(out, der, sizeof der), 0);
            if (!with_object) ASN1_item_free(value, r.it);
          } else {
            EXPECT_EQ(value, nullptr);
            if (b.value_first) {
              EXPECT_EQ(obj, nullptr);
            }
          }
          ERR_clear_error();
          ASN1_item_free(obj, r.it);  // under the address sanitizer: freed once only
        }
      }
    }
  }
}

TEST_F(SmimeRead, TextPlainBody) {
  const std::string msg = "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\nline 2\r\n";
  BIO* in = mem_in(msg);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(SMIME_text(in, out), 1);
  EXPECT_EQ(drain_text(out), "body\r\nline 2\r\n");
  BIO_free(in);
  BIO_free(out);

  const struct {
    std::string msg;
    int reason;
    std::string data;
  } bad[] = {
      {"Content-Type: text/html\n\n<p>\n", ASN1_R_INVALID_MIME_TYPE, "type: text/html"},
      {"Subject: x\n\nbody\n", ASN1_R_MIME_NO_CONTENT_TYPE, ""},
  };
  for (const auto& c : bad) {
    in = mem_in(c.msg);
    out = BIO_new(BIO_s_mem());
    ERR_clear_error();
    EXPECT_EQ(SMIME_text(in, out), 0);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_EQ(last_data(), c.data);
    EXPECT_EQ(drain_text(out), "");
    BIO_free(in);
    BIO_free(out);
  }
}

}  // namespace
}  // namespace tsrl::test

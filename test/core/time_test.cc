// Calendar-time utilities against Python's datetime over many random dates, plus the edge
// cases at the ends of the supported years.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/seed.h"
#include "tessrel/o_time.h"

namespace tsrl::test {
namespace {

// Reads one query per line and answers each on one line.
constexpr const char* kOracle = R"PY(
import sys, datetime
epoch = datetime.datetime(1970, 1, 1)
for line in sys.stdin:
    f = line.split()
    kind, n = f[0], list(map(int, f[1:]))
    if kind == 'adj':
        try:
            r = datetime.datetime(*n[:6]) + datetime.timedelta(days=n[6], seconds=n[7])
            ok = 1900 <= r.year <= 9999
        except OverflowError:
            ok = False
        print('ok %d %d %d %d %d %d' % (r.year, r.month, r.day, r.hour, r.minute, r.second)
              if ok else 'fail')
    elif kind == 'diff':
        d = datetime.datetime(*n[6:12]) - datetime.datetime(*n[:6])
        total = d.days * 86400 + d.seconds
        days = abs(total) // 86400 * (1 if total >= 0 else -1)
        print('ok %d %d' % (days, total - days * 86400))
    elif kind == 'gm':
        r = epoch + datetime.timedelta(seconds=n[0])
        print('ok %d %d %d %d %d %d %d %d' % (r.year, r.month, r.day, r.hour, r.minute, r.second,
              (r.weekday() + 1) % 7, r.timetuple().tm_yday - 1))
)PY";

// Runs the oracle over the queries; empty when python3 is not there.
std::vector<std::string> ask_python(const std::vector<std::string>& queries) {
  // The arrays must be writable, since mkstemp replaces the six X characters in place. From then
  // on the arrays hold the real file names.
  char script[] = "/tmp/tessrel_time_oracle_XXXXXX";
  char input[] = "/tmp/tessrel_time_input_XXXXXX";
  const int sfd = mkstemp(script);
  const int ifd = mkstemp(input);
  if (sfd < 0 || ifd < 0) return {};
  // mkstemp is wanted here for the unique names it creates. The descriptors are closed at once
  // because both files are written through streams opened by name.
  close(sfd);
  close(ifd);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 reads it. The block that follows does the same for the queries.
  std::ofstream(script) << kOracle;
  {
    std::ofstream in(input);
    for (const auto& q : queries) in << q << "\n";
  }
  // The shell's own complaint about a missing python3 goes to /dev/null as well, so that case
  // shows up as an empty answer list and not as noise in the log.
  const std::string cmd = std::string("python3 ") + script + " < " + input + " 2>/dev/null";
  std::vector<std::string> answers;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      // The newline is cut so that an answer can be compared directly with the text the tests
      // build.
      if (!s.empty() && s.back() == '\n') s.pop_back();
      answers.push_back(s);
    }
    pclose(p);
  }
  std::remove(script);
  std::remove(input);
  return answers;
}

// Takes the year and month as people write them and applies the struct's offsets: 2024, 3 becomes
// tm_year 124, tm_mon 2. Nothing is range-checked, and the edge cases rely on that to pass years
// such as -4800. The weekday and day of the year stay zero.
std::tm make_tm(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// The inverse of make_tm, in the same field order and spacing as the oracle's "ok" lines, so
// results can be compared as plain strings. The weekday and day of the year are left out; the
// gmtime check appends them itself.
std::string show(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The Gregorian rule applied to all years, which is also how Python's datetime counts: 2000 is a
// leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month runs from 1 to 12 and is not checked; it indexes the table directly.
int days_in(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

using tsrl::test::test_seed;

// Holds the full year and a month from 1, unlike std::tm. make_tm converts it for the library, and
// fields writes it out for Python.
struct Date {
  int y, mo, d, h, mi, s;
};

// Both year bounds are included. The day is drawn after the year and month because its range
// depends on them, so 29 February comes up only in leap years. Each draw is a statement of its
// own, which fixes the order of the draws and lets a seed reproduce the same dates.
Date random_date(std::mt19937_64& rng, int y_lo, int y_hi) {
  Date r{};
  r.y = y_lo + static_cast<int>(rng() % static_cast<uint64_t>(y_hi - y_lo + 1));
  r.mo = 1 + static_cast<int>(rng() % 12);
  r.d = 1 + static_cast<int>(rng() % static_cast<uint64_t>(days_in(r.y, r.mo)));
  r.h = static_cast<int>(rng() % 24);
  r.mi = static_cast<int>(rng() % 60);
  r.s = static_cast<int>(rng() % 60);
  return r;
}

// The order matches the arguments of Python's datetime constructor, which the oracle fills from
// slices of six numbers.
std::string fields(const Date& d) {
  std::ostringstream o;
  o << d.y << " " << d.mo << " " << d.d << " " << d.h << " " << d.mi << " " << d.s;
  return o.str();
}

// All queries are built first and answered by one python3 process; the library is then checked in
// the same order. Only the position links an answer to its query, so the three checking loops must
// run in the order the queries were added: adjustments, differences, stamps.
TEST(CalendarTime, AgreesWithPythonDatetime) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with TESSREL_TEST_SEED)");
  std::mt19937_64 rng(seed);

  struct Adj {
    Date from;
    int days;
    long secs;
  };
  std::vector<Adj> adjs;
  for (int i = 0; i < 3000; ++i) {
    Adj a{random_date(rng, 1, 9999), 0, 0};
    switch (i % 4) {
      case 0:  // small moves
        // The modulus is twice the limit plus one, so both ends are reachable: 801 values shifted
        // by 400 give -400 to 400.
        a.days = static_cast<int>(rng() % 801) - 400;
        a.secs = static_cast<long>(rng() % 200001) - 100000;
        break;
      case 1:  // across centuries
        // Two million days are about 5,475 years, so many of these results leave the years 1900 to
        // 9999 and the expected answer is "fail".
        a.days = static_cast<int>(rng() % 4000001) - 2000000;
        a.secs = static_cast<long>(rng() % 2000000001) - 1000000000;
        break;
      case 2:  // near the ends of the supported years
        // Within this case i % 8 is either 2 or 6, so the starts alternate between 1899 to 1901
        // and 9998 to 9999. Moves of up to 800 days then land on both sides of the limit. The
        // starts stop at 9999 because Python's datetime has no later year.
        a.from = random_date(rng, i % 8 == 2 ? 1899 : 9998, i % 8 == 2 ? 1901 : 9999);
        a.days = static_cast<int>(rng() % 1601) - 800;
        a.secs = static_cast<long>(rng() % 172801) - 86400;
        break;
      default:  // seconds only, many days' worth
        // Up to ten billion seconds either way, which is 115,740 days or about 317 years, so the
        // carry from seconds into days is large.
        a.secs = static_cast<long>(rng() % 20000000001) - 10000000000;
        break;
    }
    adjs.push_back(a);
  }
  std::vector<std::pair<Date, Date>> diffs;
  for (int i = 0; i < 3000; ++i) {
    const Date a = random_date(rng, 1, 9999);
    // Odd rounds pair two unrelated dates. Even rounds keep the second within the same or the next
    // year, so short distances in both directions occur too; the minimum keeps that next year at
    // 9999 or below.
    const Date b =
        i % 2 ? random_date(rng, 1, 9999) : random_date(rng, a.y, std::min(a.y + 1, 9999));
    diffs.emplace_back(a, b);
  }
  // Stamps over the years 1 to 9999, as far as the build's time_t reaches.
  const long long lo = std::max<long long>(-62135596800LL, std::numeric_limits<std::time_t>::min());
  // With a 32-bit time_t this clamps to 2147483647, so the cast to time_t further down cannot
  // change a stamp.
  const long long hi = std::min<long long>(253402300799LL, std::numeric_limits<std::time_t>::max());
  std::vector<long long> stamps;
  for (int i = 0; i < 3000; ++i)
    stamps.push_back(lo + static_cast<long long>(rng() % static_cast<uint64_t>(hi - lo + 1)));
  // Fixed points that random draws would hardly hit: the epoch and the second before it, a leap
  // day, both ends of the range, and values at and just past the 32-bit limits. Those outside this
  // build's range are dropped.
  for (const long long t : {0LL, -1LL, 951782400LL, 253402300799LL, -62135596800LL, 2147483647LL,
                            2147483648LL, -2147483648LL})
    if (t >= lo && t <= hi) stamps.push_back(t);

  std::vector<std::string> queries;
  for (const auto& a : adjs)
    queries.push_back("adj " + fields(a.from) + " " + std::to_string(a.days) + " " +
                      std::to_string(a.secs));
  for (const auto& [a, b] : diffs) queries.push_back("diff " + fields(a) + " " + fields(b));
  for (const long long t : stamps) queries.push_back("gm " + std::to_string(t));

  const std::vector<std::string> answers = ask_python(queries);
  // Fewer or more answers than queries cannot be matched up by position, so the comparison is
  // skipped as a whole.
  if (answers.size() != queries.size()) GTEST_SKIP() << "python3 is not available as an oracle";

  size_t q = 0;
  int failures = 0;
  // Records a mismatch and returns true from the 21st on. The callers test it after && and return
  // then, so a broken function gives a readable number of reports, not thousands.
  auto fail = [&](const std::string& what) {
    ADD_FAILURE() << what;
    return ++failures > 20;
  };
  for (const auto& a : adjs) {
    const std::string& want = answers[q];
    std::tm t = make_tm(a.from.y, a.from.mo, a.from.d, a.from.h, a.from.mi, a.from.s);
    const std::tm before = t;
    const int ok = TESSREL_gmtime_adj(&t, a.days, a.secs);
    const std::string got = ok ? "ok " + show(t) : "fail";
    if (got != want && fail(queries[q] + ": got " + got + ", python " + want)) return;
    // A rejected adjustment must leave the caller's time as it was, hence the copy taken before
    // the call.
    if (!ok && show(t) != show(before) && fail(queries[q] + ": a failure changed the time")) return;
    ++q;
  }
  for (const auto& [a, b] : diffs) {
    const std::tm from = make_tm(a.y, a.mo, a.d, a.h, a.mi, a.s);
    const std::tm to = make_tm(b.y, b.mo, b.d, b.h, b.mi, b.s);
    int days = 0, secs = 0;
    // Days and seconds carry the same sign here, while Python's timedelta keeps its seconds
    // non-negative, so the oracle converts. For a distance of -129600 seconds it prints -1 and
    // -43200, not -2 and 43200.
    const int ok = TESSREL_gmtime_diff(&days, &secs, &from, &to);
    const std::string got = ok ? "ok " + std::to_string(days) + " " + std::to_string(secs) : "fail";
    if (got != answers[q] && fail(queries[q] + ": got " + got + ", python " + answers[q])) return;
    ++q;
  }
  for (const long long stamp : stamps) {
    const std::time_t t = static_cast<std::time_t>(stamp);
    std::tm r{};
    std::string got = "fail";
    // The call must return the very pointer it was given. Otherwise got stays "fail", which the
    // oracle never prints for this kind of query, so the comparison reports it.
    if (TESSREL_gmtime(&t, &r) == &r)
      got = "ok " + show(r) + " " + std::to_string(r.tm_wday) + " " + std::to_string(r.tm_yday);
    if (got != answers[q] && fail(queries[q] + ": got " + got + ", python " + answers[q])) return;
    ++q;
  }
}

TEST(CalendarTime, EdgeCases) {
  // The last supported second: one more fails and leaves the time alone, while a move of zero
  // succeeds, so the limit itself is included.
  std::tm t = make_tm(9999, 12, 31, 23, 59, 59);
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 0, 1), 0);
  EXPECT_EQ(show(t), "9999 12 31 23 59 59");
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 0, 0), 1);
  EXPECT_EQ(show(t), "9999 12 31 23 59 59");

  t = make_tm(2024, 3, 1, 12, 0, 0);
  EXPECT_EQ(TESSREL_gmtime_adj(&t, -1, 0), 1);
  EXPECT_EQ(show(t), "2024 2 29 12 0 0");

  t = make_tm(1900, 1, 1, 0, 0, 0);
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 0, -1), 0);
  EXPECT_EQ(show(t), "1900 1 1 0 0 0");

  // Seconds and days in opposite directions.
  t = make_tm(2000, 1, 1, 0, 0, 0);
  // One day forward and one second back is a net 86399 seconds, so the date stays and the clock
  // reads 23:59:59.
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 1, -1), 1);
  EXPECT_EQ(show(t), "2000 1 1 23 59 59");

  // A start before the supported years is fine when the result is inside them.
  t = make_tm(1850, 6, 1, 0, 0, 0);
  // These 21900 days are sixty years without their 14 leap days, so the result is 18 May 1910,
  // inside the supported years.
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 365 * 60, 0), 1);
  EXPECT_EQ(t.tm_year + 1900, 1910);

  // Julian day numbers below zero fail.
  t = make_tm(-4800, 1, 1, 0, 0, 0);
  EXPECT_EQ(TESSREL_gmtime_adj(&t, 0, 0), 0);

  const std::tm day1 = make_tm(2024, 5, 1, 10, 0, 0);
  const std::tm day3 = make_tm(2024, 5, 3, 9, 0, 0);
  int days = 0, secs = 0;
  // The distance is 47 hours: one day and 23 hours, or 82800 seconds. Swapping the arguments
  // negates both parts.
  EXPECT_EQ(TESSREL_gmtime_diff(&days, &secs, &day1, &day3), 1);
  EXPECT_EQ(days, 1);
  EXPECT_EQ(secs, 82800);
  EXPECT_EQ(TESSREL_gmtime_diff(&days, &secs, &day3, &day1), 1);
  EXPECT_EQ(days, -1);
  EXPECT_EQ(secs, -82800);
  // Either output may be null when the caller does not want it.
  EXPECT_EQ(TESSREL_gmtime_diff(nullptr, nullptr, &day3, &day1), 1);
  EXPECT_EQ(TESSREL_gmtime_diff(&days, nullptr, &day1, &day1), 1);
  EXPECT_EQ(days, 0);

  // Field values out of the usual ranges are arithmetic, not errors.
  std::tm odd = make_tm(2024, 1, 1, 0, 0, 0);
  // 32 January is carried over into 1 February.
  odd.tm_mday = 32;
  EXPECT_EQ(TESSREL_gmtime_adj(&odd, 0, 0), 1);
  EXPECT_EQ(show(odd), "2024 2 1 0 0 0");

  // Days that do not fit the result fail instead of wrapping.
  std::tm far = make_tm(2000, 1, 1, 0, 0, 0);
  // A year of 2147478747 is hundreds of billions of days away, far beyond an int. The margin below
  // the int maximum keeps the sum of tm_year and 1900 from overflowing by itself.
  far.tm_year = 2147483647 - 1900 - 4900;
  EXPECT_EQ(TESSREL_gmtime_diff(&days, &secs, &day1, &far), 0);

  const std::time_t stamp = 951782400;  // 2000-02-29 00:00:00 UTC
  std::tm r{};
  ASSERT_EQ(TESSREL_gmtime(&stamp, &r), &r);
  EXPECT_EQ(show(r), "2000 2 29 0 0 0");
  // A null on either side gives null back, and the result struct is not needed for that.
  EXPECT_EQ(TESSREL_gmtime(nullptr, &r), nullptr);
  EXPECT_EQ(TESSREL_gmtime(&stamp, nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test

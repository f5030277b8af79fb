// The host's small text readers (0/320 integers, 0/303 hexadecimal pairs), the status report 0/132, and
// the two things every module record carries for the web client: the trace-line writer and the
// default memory pool.
#include <cstring>
#include <string>

#include "unit/host/service_host.h"

namespace {

// Checks the host's small readers against tables of good and bad text, then the reported status,
// the trace-line writer and the default pool. The readers take bytes in the session's encoding, so
// one test restarts the host as EBCDIC and feeds the same kind of input again. SetUp starts a
// default session for each test, and the host record it yields is the way into each service.
class Numbers : public ServiceHost {
 protected:
  void SetUp() override { start(); }
};

TEST_F(Numbers, ReadIntegerTable) {
  // The consumed count includes leading blanks, signs and commas but not trailing blanks: "  42 "
  // gives 4 and "-1,250" gives 6. A refused text gives 0 for both the value and the count.
  struct Case {
    const char* name;
    std::string text;
    uint32_t mode;
    uint32_t want;
    int32_t value;
    uint32_t consumed;
  };
  const uint32_t P = INTEGER_READ_PLAIN, G = INTEGER_READ_GROUPED;
  // Plain mode takes digits with blanks around them; grouped mode adds a sign and commas. Once a
  // comma is used, the first group has one to three digits and each later one exactly three, so
  // "1,25" and "1250,000" fail while "1250" passes. Too large a number has its own status, apart
  // from malformed text.
  const Case cases[] = {
      {"port", "8080", P, 0, 8080, 4},
      {"leading zeros", "007", P, 0, 7, 3},
      {"blanks around", "  42 ", P, 0, 42, 4},
      {"largest", "2147483647", P, 0, 2147483647, 10},
      {"many leading zeros", "00000000000000000000001", P, 0, 1, 23},
      {"one too large", "2147483648", P, ZEB_INTEGER_OVERFLOW, 0, 0},
      {"far too large", "99999999999999999999999", P, ZEB_INTEGER_OVERFLOW, 0, 0},
      {"sign refused in plain", "+80", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"minus refused in plain", "-1", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"grouping refused in plain", "1,250", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"empty", "", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"blanks only", "   ", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"letter after digits", "80a", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"letter", "x", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"inner blank", "1 2", P, ZEB_INVALID_NUMERIC, 0, 0},
      {"signed", "-1,250", G, 0, -1250, 6},
      {"plus", "+17", G, 0, 17, 3},
      {"sign alone", "-", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"two signs", "--1", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"groups", "2,147,483,647", G, 0, 2147483647, 13},
      {"smallest", "-2,147,483,648", G, 0, INT32_MIN, 14},
      {"below the smallest", "-2147483649", G, ZEB_INTEGER_OVERFLOW, 0, 0},
      {"above the largest grouped", "2,147,483,648", G, ZEB_INTEGER_OVERFLOW, 0, 0},
      {"ungrouped in grouped mode", "1250", G, 0, 1250, 4},
      {"short group", "1,25", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"long group", "1,2500", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"long first group", "1250,000", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"leading comma", ",250", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"trailing comma", "250,", G, ZEB_INVALID_NUMERIC, 0, 0},
      {"double comma", "1,,250", G, ZEB_INVALID_NUMERIC, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither start value is 0, so the zeros expected after a refusal must be written by the
    // service.
    int32_t value = 12345;
    uint32_t scratch = 999;
    uint32_t status = hostCall<0, 320>(record, c.text.data(), static_cast<uint32_t>(c.text.size()), c.mode,
                                       &scratch, &value);
    EXPECT_EQ(status, c.want) << zebStatusSentence(status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(scratch, c.consumed);
  }
  int32_t value = 0;
  // Mode 2 is neither of the two modes. The next call passes the same null count pointer and
  // succeeds, so the mode alone is refused here.
  EXPECT_EQ((hostCall<0, 320>(record, "5", 1u, 2u, static_cast<uint32_t*>(nullptr), &value)), ZEB_BAD_ARGUMENT);
  EXPECT_EQ((hostCall<0, 320>(record, "5", 1u, G, static_cast<uint32_t*>(nullptr), &value)), 0u);
  EXPECT_EQ(value, 5);
}

TEST_F(Numbers, HexPairTable) {
  struct Case {
    const char* pair;
    uint32_t want;
    uint8_t byte;
  };
  // Two bytes without a terminator, the first a NUL: the reader must take exactly two bytes and
  // not treat the text as a C string. The trace below gives the length 2 for the same reason.
  static const char nulPair[] = {'\0', '1'};
  const Case cases[] = {
      {"00", 0, 0x00}, {"4a", 0, 0x4A}, {"4A", 0, 0x4A}, {"fF", 0, 0xFF}, {"9z", ZEB_NOT_HEX, 0xEE},
      {"g0", ZEB_NOT_HEX, 0xEE}, {" 1", ZEB_NOT_HEX, 0xEE}, {"+1", ZEB_NOT_HEX, 0xEE},
      {nulPair, ZEB_NOT_HEX, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pair, 2));
    // A refused pair leaves the byte as it was, so 0xEE is the expected value in those rows. The
    // integer reader differs: it writes 0.
    uint8_t byte = 0xEE;
    EXPECT_EQ((hostCall<0, 303>(record, c.pair, &byte)), c.want);
    EXPECT_EQ(byte, c.byte);
  }
}

// In an EBCDIC session the digits are EBCDIC bytes: the port and the escape of an EBCDIC URL read the same.
TEST_F(Numbers, ReadersTakeTheSessionEncoding) {
  // SetUp has already started a session, and a process can have only one host, so it must stop
  // before the EBCDIC one starts.
  stop();
  start(2, "IBM037");
  int32_t value = 0;
  // F4 F4 F3 are the EBCDIC digits 4, 4 and 3.
  EXPECT_EQ((hostCall<0, 320>(record, "\xF4\xF4\xF3", 3u, INTEGER_READ_PLAIN, static_cast<uint32_t*>(nullptr), &value)),
            0u);
  EXPECT_EQ(value, 443);
  EXPECT_EQ((hostCall<0, 320>(record, "443", 3u, INTEGER_READ_PLAIN, static_cast<uint32_t*>(nullptr), &value)),
            ZEB_INVALID_NUMERIC)
      << "ASCII digits are other characters in EBCDIC";
  // In this code page 60 is the minus sign and 6B the comma, so the bytes read "-1,250".
  EXPECT_EQ((hostCall<0, 320>(record, "\x60\xF1\x6B\xF2\xF5\xF0", 6u, INTEGER_READ_GROUPED,
                             static_cast<uint32_t*>(nullptr), &value)),
            0u);
  EXPECT_EQ(value, -1250);
  uint8_t byte = 0;
  EXPECT_EQ((hostCall<0, 303>(record, "\xF4\xC1", &byte)), 0u);   // "4A"
  EXPECT_EQ(byte, 0x4A);
  EXPECT_EQ((hostCall<0, 303>(record, "4A", &byte)), ZEB_NOT_HEX);
}

TEST_F(Numbers, ReportedStatusIsTheRecordedMessage) {
  EXPECT_EQ((hostCall<0, 132>(record, ZEB_NOT_HEX)), 0u);
  // Both start at 9, so the zeros below show that a reported status is recorded with kind 0 and no
  // arguments.
  uint32_t kind = 9, count = 9;
  EXPECT_EQ(zebLastMessage(host, &kind, &count), ZEB_NOT_HEX);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Numbers, TraceLinesReachTheTraceSinkMarkedByDirection) {
  ASSERT_NE(record->traceLine, nullptr);
  EXPECT_EQ(record->traceLine(7, TRACE_GROUP_WEB, TRACE_LINE_SENT, 14, 14, "GET / HTTP/1.1"), 0u);
  // The length is 15, which ends after "OK", so "junk" must not reach the sink: the text is taken
  // by length, not up to a terminator.
  EXPECT_EQ(record->traceLine(7, TRACE_GROUP_WEB, TRACE_LINE_RECEIVED, 15, 15, "HTTP/1.1 200 OKjunk"), 0u);
  // 245 is neither sent nor received, so the line is marked with "*". The empty line after it
  // still arrives, as the bare mark.
  EXPECT_EQ(record->traceLine(7, TRACE_GROUP_WEB, 245, 6, 6, "noname"), 0u);
  EXPECT_EQ(record->traceLine(7, TRACE_GROUP_WEB, TRACE_LINE_SENT, 0, 0, ""), 0u);
  const std::vector<std::string> want = {"> GET / HTTP/1.1", "< HTTP/1.1 200 OK", "* noname", "> "};
  EXPECT_EQ(traced, want);
}

// Every module's record points to the one default pool, which lives as long as the host.
TEST_F(Numbers, DefaultPoolIsSharedAndUsable) {
  MemoryPool* pool = record->defaultPool;
  ASSERT_NE(pool, nullptr);
  ZebModule* other = nullptr;
  // A second module is loaded so that its own record can be compared with the first one's.
  ASSERT_EQ(zebLoadModule(host, "ZEBDTDTD", &other), 0u);
  EXPECT_EQ(zebModuleHostRecord(other)->defaultPool, pool);
  void* block = pool->allocate(pool, 100, POOL_ZERO);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[99], 0u);
  // The release passes the size that was allocated, since the pool's release takes it from the
  // caller.
  EXPECT_EQ(pool->release(pool, block, 100, 0), 0u);
}

}  // namespace

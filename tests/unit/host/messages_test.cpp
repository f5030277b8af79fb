// Service 0/144 records messages for the embedding program; 0/140 swaps the error-reporting mode.
#include <gtest/gtest.h>

#include <string>

#include "support/test_host.h"

namespace {

// Sends messages through service 0/144 and reads back what the host kept: the code, kind and
// argument count through zebLastMessage, and a readable text through zebStatusMessage. Each test
// makes its own host, so no recorded message or mode carries over.
TEST(Messages, RecordsTheCodeAndArgumentsAndAnswersZero) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  std::string longText(200, 'x');
  MessageArg args[] = {{MSG_NUMBER, 0, nullptr, 404}, {MSG_TEXT, 4, "DAV\n", 0},
                       {MSG_TEXT, static_cast<uint32_t>(longText.size()), longText.data(), 0}};
  EXPECT_EQ((hostCall<0, 144>(record, 0x801498F2u, 1u, 3u, static_cast<const MessageArg*>(args))), 0u);
  uint32_t kind = 0, count = 0;
  EXPECT_EQ(zebLastMessage(host.host(), &kind, &count), 0x801498F2u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(count, 3u);
  char text[512];
  zebStatusMessage(host.host(), 0x801498F2u, text, sizeof text);
  std::string message = text;
  // The newline byte is written as \x0A, and the text of 200 characters is cut to 96 with "..."
  // after it.
  EXPECT_NE(message.find("404, \"DAV\\x0A\", \"" + std::string(96, 'x') + "...\""), std::string::npos) << message;
  // Another status shows only its sentence.
  zebStatusMessage(host.host(), ZEB_NO_MEMORY, text, sizeof text);
  EXPECT_EQ(std::string(text), zebStatusSentence(ZEB_NO_MEMORY));
  // Truncation keeps the terminator.
  char tiny[5];
  // Five bytes hold four characters and the terminator, hence the comparison with the first four.
  zebStatusMessage(host.host(), ZEB_NO_MEMORY, tiny, sizeof tiny);
  EXPECT_EQ(std::string(tiny), std::string(zebStatusSentence(ZEB_NO_MEMORY)).substr(0, 4));
}

TEST(Messages, TheTestHookMakesTheServiceAnswerAStatus) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  // The chosen answer stays in force until it is set back to 0.
  zebSetMessageResult(host.host(), 0x801498F2u);
  EXPECT_EQ((hostCall<0, 144>(record, 0x801498F2u, 1u, 0u, static_cast<const MessageArg*>(nullptr))), 0x801498F2u);
  zebSetMessageResult(host.host(), 0);
  EXPECT_EQ((hostCall<0, 144>(record, 0x801498F2u, 1u, 0u, static_cast<const MessageArg*>(nullptr))), 0u);
}

TEST(Messages, ErrorModeAnswersThePreviousMode) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  EXPECT_EQ((hostCall<0, 140>(record, 1u)), 0u);
  // Answers 1, the mode set by the call before, not the 0 passed here.
  EXPECT_EQ((hostCall<0, 140>(record, 0u)), 1u);
}

}  // namespace

// The zeb tool end to end: help, version (text and JSON), usage errors and exit codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

struct ToolRun {
  int exitStatus;
  std::string out;
};

ToolRun zeb(const std::string& arguments) {
  const char* dir = std::getenv("ZEB_BIN_DIR");
  std::string command = std::string(dir != nullptr ? dir : ".") + "/zeb " + arguments + " 2>&1";
  ToolRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  int status = pclose(pipe);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Tool, VersionPrintsFourModulesFromTheirImageBlocks) {
  ToolRun run = zeb("version");
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  for (const char* name : {"zebpxml", "zebhttpu", "zebcmutl", "zebdtdtd"}) {
    std::regex row(std::string("\\n") + name + R"( +8\.00 +\d\.\d\d\.\d\dM\dP\d{6} +[A-Z][a-z]{2} \d\d \d{4}\n)");
    EXPECT_TRUE(std::regex_search(run.out, row)) << name << " in:\n" << run.out;
  }
}

TEST(Tool, VersionAsJson) {
  ToolRun run = zeb("version --json");
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  auto doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_EQ(doc[0]["module"], "zebpxml");
  for (const auto& m : doc) {
    EXPECT_EQ(m["release"], "8.00");
    EXPECT_EQ(m["build"].get<std::string>().size(), 16u);
    EXPECT_EQ(m["date"].get<std::string>().size(), 11u);
  }
}

TEST(Tool, HelpAndUsageErrors) {
  struct Case {
    const char* arguments;
    int exitStatus;
    const char* contains;
  } cases[] = {
      {"--help", 0, "version"},
      {"version --help", 0, "--json"},
      {"", 2, "A subcommand is required"},
      {"nosuchcommand", 2, "zeb: unknown command 'nosuchcommand'"},
      {"version --bogus", 2, "zeb: The following argument was not expected: --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
    EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
  }
}

TEST(Tool, AMissingModuleIsReportedWithItsStatus) {
  ToolRun run = zeb("version");
  ASSERT_EQ(run.exitStatus, 0);
  const char* saved = std::getenv("ZEB_MODULE_PATH");
  std::string restore = saved != nullptr ? saved : "";
  setenv("ZEB_MODULE_PATH", "/nonexistent", 1);
  run = zeb("version");
  setenv("ZEB_MODULE_PATH", restore.c_str(), 1);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("zeb: loading module zebpxml: The module was not found on the module path. (status 0x80000810)"),
            std::string::npos)
      << run.out;
}

}  // namespace

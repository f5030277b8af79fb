// `zeb version`: loads every module through the host and prints what its image information block says.
#include <nlohmann/json.hpp>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "tool_common.h"
#include "zeb/module.h"

namespace {

// Load names, in the order they are printed.
constexpr const char* moduleNames[] = {"ZEBPXML ", "ZEBHTTPU", "ZEBCMUTL", "ZEBDTDTD"};

// Copies up to the first NUL or the full size, whichever comes first, so a field that fills its
// array without a terminator is not read past its end. Trailing blanks are kept.
std::string field(const char* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

struct ModuleVersion {
  std::string name, release, buildId, buildDate, file;
};

// A module that fails to load is reported and skipped; the others are still printed, and the
// failure is kept for the exit status.
int runVersion(bool json) {
  ToolHost host;
  if (host.status() != 0) return reportFailure(nullptr, "creating the host", host.status());
  std::vector<ModuleVersion> rows;
  int exitStatus = EXIT_OK;
  for (const char* name : moduleNames) {
    ZebModule* module = nullptr;
    uint32_t status = zebLoadModule(host.get(), name, &module);
    if (status != 0) {
      // The load name is padded with blanks to eight characters; the message shows "ZEBPXML " as
      // "zebpxml".
      std::string trimmed(name);
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      for (char& c : trimmed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      exitStatus = reportFailure(host.get(), "loading module " + trimmed, status);
      continue;
    }
    const ModuleImageInfo* image = zebModuleImage(module);
    const ModuleDescriptor* descriptor = *image->descriptorWord;
    ModuleVersion row;
    row.name = field(descriptor->name, sizeof descriptor->name);
    while (!row.name.empty() && row.name.back() == ' ') row.name.pop_back();
    row.release = field(image->release, sizeof image->release);
    row.buildId = field(image->buildId, sizeof image->buildId);
    row.buildDate = field(image->buildDate, sizeof image->buildDate);
    // The host joins its search directory and the name as they stand ("bin/../lib/../modules/..."): print the
    // file's own path.
    char resolved[PATH_MAX];
    const char* file = zebModuleFile(module);
    // If realpath fails, the path is printed as the host gave it. Either way the text is copied
    // into the row, because resolved lasts only for this pass of the loop.
    row.file = realpath(file, resolved) != nullptr ? resolved : file;
    rows.push_back(row);
    // Comes last because image, descriptor and file were obtained from the module; the row holds
    // its own copies of their text by now.
    zebUnloadModule(module);
  }
  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows) {
      out.push_back({{"module", r.name}, {"release", r.release}, {"build", r.buildId}, {"date", r.buildDate},
                     {"file", r.file}});
    }
    // Only a failed write changes the status here, so an earlier load failure survives a
    // successful print. With no rows the output is an empty array.
    if (writeStandardOutput(out.dump(2) + "\n") != EXIT_OK) exitStatus = EXIT_FAILED;
  } else {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "%-9s %-8s %-17s %s\n", "module", "release", "build", "date");
    text += line;
    // The table leaves out the file path, which appears only in the JSON form.
    for (const auto& r : rows) {
      std::snprintf(line, sizeof line, "%-9s %-8s %-17s %s\n", r.name.c_str(), r.release.c_str(), r.buildId.c_str(),
                    r.buildDate.c_str());
      text += line;
    }
    if (writeStandardOutput(text) != EXIT_OK) exitStatus = EXIT_FAILED;
  }
  return exitStatus;
}

}  // namespace

void addVersionCommand(CLI::App& app, CommandAction& action) {
  auto* cmd = app.add_subcommand("version", "Print every module's name, release, build identifier and build date");
  auto json = std::make_shared<bool>(false);
  cmd->add_flag("--json", *json, "Print the versions as a JSON array");
  // The shared flag is captured by value, so it is still there when the stored action runs after
  // parsing.
  cmd->callback([&action, json] { action = [json] { return runVersion(*json); }; });
}

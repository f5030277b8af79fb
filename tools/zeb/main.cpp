// zeb: the command-line tool. `zeb <area> <command>`; every command has --help.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_common.h"

// Puts together the command tree, its help footers and the run of the chosen command. The areas
// register first, all given the one action slot; only then can the footers be set, since they are
// built from the names of the registered commands. Descriptors are guarded before anything else,
// and standard output is finished last, so that its failure can still change the exit status.
int main(int argc, char** argv) {
  guardStandardStreams();
  CLI::App app{"zeb: the XML parser, web client and metadata utilities modules, from the command line.\n"
               "Settings: ZEB_MODULE_PATH (module directories), ZEB_ENCODING (session encoding),\n"
               "ZEB_TIMEOUT (socket wait in seconds), ZEB_PASSWORD (the password of dav's --user), TMPDIR.",
               "zeb"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "zeb " ZEB_VERSION);
  const std::string exitStatus = "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
  app.footer(exitStatus + "Every command has its own --help (for example 'zeb xml check --help').");
  CommandAction action;
  addVersionCommand(app, action);
  addTextCommands(app, action);
  addXmlCommands(app, action);
  addUrlCommands(app, action);
  addDavCommands(app, action);
  addMetaCommands(app, action);
  // Each area's help points to one of its own commands' help, and each command's to its area's.
  const struct {
    const char* area;
    const char* example;
  } examples[] = {{"text", "convert"}, {"xml", "check"}, {"url", "parse"}, {"dav", "get"}, {"meta", "xml2list"}};
  // This filter makes get_subcommands list what is registered; without one CLI11 lists what was
  // parsed, which is nothing yet.
  auto all = [](CLI::App*) { return true; };
  for (CLI::App* area : app.get_subcommands(all)) {
    const std::string name = area->get_name();
    std::vector<CLI::App*> commands = area->get_subcommands(all);
    if (commands.empty()) {
      area->footer(exitStatus + "The other commands: 'zeb --help'.");
      continue;
    }
    // An area not in the table shows its first command; front() is valid because an empty list was
    // handled above.
    std::string example = commands.front()->get_name();
    for (const auto& e : examples) {
      if (name == e.area) example = e.example;
    }
    area->footer(exitStatus + "Every " + name + " command has its own --help (for example 'zeb " + name + " " +
                 example + " --help').");
    for (CLI::App* command : commands) {
      command->footer(exitStatus + "The other " + name + " commands: 'zeb " + name + " --help'.");
    }
  }
  return finishStandardOutput(runCommandLine(app, action, argc, argv));
}

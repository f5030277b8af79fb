// zeb: the command-line tool. `zeb <area> <command>`; every command has --help.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "tool_common.h"

int main(int argc, char** argv) {
  guardStandardStreams();
  CLI::App app{"zeb: the XML parser, web client and metadata utilities modules, from the command line.\n"
               "Settings: ZEB_MODULE_PATH (module directories), ZEB_ENCODING (session encoding),\n"
               "ZEB_TIMEOUT (socket wait in seconds), TMPDIR.",
               "zeb"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "zeb " ZEB_VERSION);
  app.footer("Exit status: 0 success, 1 the operation failed, 2 usage error.\n"
             "Every command has its own --help (for example 'zeb xml check --help').");
  CommandAction action;
  addVersionCommand(app, action);
  addTextCommands(app, action);
  addXmlCommands(app, action);
  addUrlCommands(app, action);
  addDavCommands(app, action);
  addMetaCommands(app, action);
  return finishStandardOutput(runCommandLine(app, action, argc, argv));
}

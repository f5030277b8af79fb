// zeb: the command-line tool. `zeb <area> <command>`; every command has --help.
#include <CLI/CLI.hpp>

#include "tools/zeb/commands.h"
#include "tools/zeb/tool_common.h"

int main(int argc, char** argv) {
  CLI::App app{"zeb: the XML parser, web client and metadata utilities modules, from the command line.\n"
               "Settings: ZEB_MODULE_PATH (module directories), ZEB_ENCODING (session encoding),\n"
               "ZEB_TIMEOUT (socket wait in seconds), TMPDIR."};
  app.require_subcommand(1);
  CommandAction action;
  addVersionCommand(app, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }
  return action ? action() : EXIT_USAGE;
}

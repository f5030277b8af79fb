// zeb: the command-line tool. `zeb <area> <command>`; every command has --help.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/zeb/commands.h"
#include "tools/zeb/tool_common.h"

int main(int argc, char** argv) {
  CLI::App app{"zeb: the XML parser, web client and metadata utilities modules, from the command line.\n"
               "Settings: ZEB_MODULE_PATH (module directories), ZEB_ENCODING (session encoding),\n"
               "ZEB_TIMEOUT (socket wait in seconds), TMPDIR."};
  app.require_subcommand(1);
  CommandAction action;
  addVersionCommand(app, action);
  addTextCommands(app, action);
  addXmlCommands(app, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      if (argc > 1 && sub->get_name() == argv[1]) known = true;
    }
    if (argc > 1 && argv[1][0] != '-' && !known) {
      std::fprintf(stderr, "zeb: unknown command '%s'\nRun 'zeb --help' for the commands.\n", argv[1]);
    } else {
      std::fprintf(stderr, "zeb: %s\nRun 'zeb --help' for more information.\n", e.what());
    }
    return EXIT_USAGE;
  }
  return action ? action() : EXIT_USAGE;
}

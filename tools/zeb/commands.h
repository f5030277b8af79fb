// The tool's command areas: each adds its subcommands to the application and runs the one chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

// A command's action, run after parsing; returns the exit status.
using CommandAction = std::function<int()>;

void addVersionCommand(CLI::App& app, CommandAction& action);
void addTextCommands(CLI::App& app, CommandAction& action);
void addXmlCommands(CLI::App& app, CommandAction& action);
void addUrlCommands(CLI::App& app, CommandAction& action);
void addDavCommands(CLI::App& app, CommandAction& action);
void addMetaCommands(CLI::App& app, CommandAction& action);

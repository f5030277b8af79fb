// Loading the parser module by its name from another module: loadParserModule and unloadParserModule.
// Owns the two routines in each copy (ZEB_COPY: httpu in the web client, cmutl in the metadata utilities).
// What the caller does with the factory (its parsers, their callbacks) is the caller's.
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/xml.h"

// The module name the host loads the parser module by: eight characters, blank-padded.
inline constexpr char PARSER_MODULE_NAME[9] = "ZEBPXML ";

// loadParserModule (host, parent value, module out, factory out): loads the parser module through host
// services 0/85 (with the caller's parent value) and 0/81 and calls its entry, createParserFactory. The entry
// is given back (1/6) once it has been called: the factory is all the caller keeps besides the module. On
// failure nothing stays loaded (the release and the unload run in the host's clean-up error mode, 0/140) and
// both outs are null; the status is the host's or the entry's.
using LoadParserModuleFn = uint32_t(HostRecord* host, void* parent, ModuleHandle** moduleOut,
                                    ParserFactory** factoryOut) noexcept;
// unloadParserModule (host, module, factory): releases the factory (which destroys the parsers still made
// from it) and unloads the module. Null arguments are skipped; the first failure is returned, everything is
// released all the same.
using UnloadParserModuleFn = uint32_t(HostRecord* host, ModuleHandle* module, ParserFactory* factory) noexcept;

namespace httpu {
LoadParserModuleFn loadParserModule;
UnloadParserModuleFn unloadParserModule;
}  // namespace httpu
namespace cmutl {
LoadParserModuleFn loadParserModule;
UnloadParserModuleFn unloadParserModule;
}  // namespace cmutl
#if defined(ZEB_COPY)
using ZEB_COPY::loadParserModule;
using ZEB_COPY::unloadParserModule;
#endif

/* The embedding API of libzebhost: create the host, load modules by name, get their entries, read statuses.
 * Owns: the C-linkage surface that the tool, tests and embedding programs use. One host per process,
 * because a module's data preamble is process-wide. The diagnostics at the end serve tests and the tool. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZebHost ZebHost;
typedef struct ZebModule ZebModule;
struct HostRecord;
struct ModuleImageInfo;

/* A sink receives text without a terminator; `context` is ZebHostOptions::sinkContext. */
typedef void (*ZebSink)(void* context, const char* text, size_t length);

typedef struct ZebHostOptions {
  const char* modulePath;      /* ':'-separated directories; null: ZEB_MODULE_PATH, else the default */
  const char* sessionEncoding; /* number or name; null: ZEB_ENCODING, else 62 (Windows-1252) */
  ZebSink printSink;           /* null: standard output; else one call per printed line, in UTF-8, without line end */
  ZebSink traceSink;           /* null: standard error */
  void* sinkContext;
  uint32_t ioTimeoutSeconds;   /* 0: ZEB_TIMEOUT, else 120 */
  const char* tempDirectory;   /* null: TMPDIR, else /tmp */
  int poolDebug;               /* 1: every block its own allocation; 0: ZEB_POOL_DEBUG decides */
} ZebHostOptions;

/* Creation fails with 0x80000814 while another host lives in the process. */
uint32_t zebHostCreate(const ZebHostOptions* options, ZebHost** hostOut);
/* Unmaps every module and frees every pool and node the host still holds. */
void zebHostDestroy(ZebHost* host);

/* `name` is the 8-character module name, blank-padded or not, any case ("ZEBPXML", "zebpxml "). */
uint32_t zebLoadModule(ZebHost* host, const char* name, ZebModule** moduleOut);
uint32_t zebModuleEntry(ZebModule* module, void (**entryOut)(void));
const struct ModuleImageInfo* zebModuleImage(ZebModule* module);
const char* zebModuleFile(ZebModule* module);
uint32_t zebUnloadModule(ZebModule* module);

/* Registers a module linked into the program itself: loading `name` then calls `mainRoutine` instead of
 * opening a file. For tests that reach a module's internal routines directly. */
uint32_t zebRegisterBuiltinModule(ZebHost* host, const char* name,
                                  const struct ModuleImageInfo* (*mainRoutine)(struct HostRecord*, uint32_t));

/* Assigns the host file reference `reference` (up to 8 characters, any case) to the file at `path`
 * (NUL-terminated; null: a new empty temporary file of mode 0600), as service 0/224 does for modules.
 * A non-zero `recordLength` becomes the file's own record length and the piece length of every open
 * of the reference, whatever the opener asks for. Replaces an earlier assignment of the name. */
uint32_t zebAssignFile(ZebHost* host, const char* reference, const char* path, uint32_t recordLength);
/* Forgets a reference (service 0/228); 0x80000821 when it is not assigned. */
uint32_t zebReleaseFile(ZebHost* host, const char* reference);

/* The sentence for a status ("Out of memory."), or a generic one for an unknown code. Never null. */
const char* zebStatusSentence(uint32_t status);
/* The symbolic name ("ZEB_NO_MEMORY"), or null for an unknown code. */
const char* zebStatusName(uint32_t status);
/* The full message of a status as the tool prints it: sentence, then the arguments recorded for it by
 * service 0/144 when the last recorded message carries that code. Returns the length written (truncated
 * to capacity - 1, always NUL-terminated when capacity > 0). */
size_t zebStatusMessage(ZebHost* host, uint32_t status, char* buffer, size_t capacity);

/* The host's session encoding number. */
uint32_t zebSessionEncoding(ZebHost* host);

/* ---- diagnostics ---- */

typedef struct ZebMemoryStats {
  uint64_t pools;          /* live pools */
  uint64_t blocks;         /* live blocks in all pools */
  uint64_t bytes;          /* live bytes in all pools (as requested) */
  uint64_t allocations;    /* allocation points passed since the host was created (pools, blocks, resizes, nodes) */
} ZebMemoryStats;
void zebMemoryStats(ZebHost* host, ZebMemoryStats* out);

/* Makes the n-th allocation point from now fail (1 = the next); 0 disarms. Counts every pool creation,
 * block allocation, growing resize, lock-node creation, file reference assignment and file open the
 * host performs for modules. */
void zebFailAllocation(ZebHost* host, uint64_t n);

typedef struct ZebModuleStats {
  uint32_t loads;          /* loads that found the module not loaded (reference count 0 -> 1) */
  uint32_t unloads;        /* releases of the last reference */
  uint32_t references;     /* current reference count */
  uint32_t mainCalls;      /* calls of mcn_main */
} ZebModuleStats;
/* 0x80000810 when the module was never loaded. */
uint32_t zebModuleStats(ZebHost* host, const char* name, ZebModuleStats* out);

/* Service 0/144: the last message recorded (code, kind, argument count); 0 when none. */
uint32_t zebLastMessage(ZebHost* host, uint32_t* kind, uint32_t* count);
/* Makes service 0/144 answer `status` instead of 0 (0 restores the default). */
void zebSetMessageResult(ZebHost* host, uint32_t status);

/* The host record the host made for a loaded module (tests inspect the anchor through it). */
struct HostRecord* zebModuleHostRecord(ZebModule* module);

/* Service 0/71 registry: the table registered under a number, or null. */
void* zebRegisteredTable(ZebHost* host, uint32_t moduleNumber);

#ifdef __cplusplus
}
#endif

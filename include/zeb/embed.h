/* The embedding API of libzebhost: create the host, load modules by name, get their entries, read statuses,
 * list and convert text encodings.
 * Owns: the C-linkage surface that the tool, tests and embedding programs use. One host per process,
 * because a module's data preamble is process-wide. The diagnostics at the end serve tests and the tool. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zeb/config.h"

/* ZEB_API marks what libzebhost exports. The library is built with hidden visibility and
 * ZEB_BUILDING_HOST, so these declarations are all that leaves it; for a program using it the mark is empty. */
#if defined(ZEB_BUILDING_HOST) && defined(__GNUC__)
#define ZEB_API __attribute__((visibility("default")))
#else
#define ZEB_API
#endif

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
ZEB_STATIC_ASSERT(offsetof(ZebHostOptions, sessionEncoding) == 8 && offsetof(ZebHostOptions, printSink) == 16);
ZEB_STATIC_ASSERT(offsetof(ZebHostOptions, traceSink) == 24 && offsetof(ZebHostOptions, sinkContext) == 32);
ZEB_STATIC_ASSERT(offsetof(ZebHostOptions, ioTimeoutSeconds) == 40 && offsetof(ZebHostOptions, tempDirectory) == 48);
ZEB_STATIC_ASSERT(offsetof(ZebHostOptions, poolDebug) == 56 && sizeof(ZebHostOptions) == 64);

/* Creation fails with ZEB_HOST_EXISTS while another host lives in the process. */
ZEB_API uint32_t zebHostCreate(const ZebHostOptions* options, ZebHost** hostOut);
/* Unmaps every module and frees every pool and node the host still holds. */
ZEB_API void zebHostDestroy(ZebHost* host);

/* `name` is the 8-character module name, blank-padded or not, any case ("ZEBPXML", "zebpxml "). */
ZEB_API uint32_t zebLoadModule(ZebHost* host, const char* name, ZebModule** moduleOut);
ZEB_API uint32_t zebModuleEntry(ZebModule* module, void (**entryOut)(void));
ZEB_API const struct ModuleImageInfo* zebModuleImage(ZebModule* module);
ZEB_API const char* zebModuleFile(ZebModule* module);
ZEB_API uint32_t zebUnloadModule(ZebModule* module);

/* Registers a module linked into the program itself: loading `name` then calls `mainRoutine` instead of
 * opening a file. For tests that reach a module's internal routines directly. */
ZEB_API uint32_t zebRegisterBuiltinModule(ZebHost* host, const char* name,
                                          const struct ModuleImageInfo* (*mainRoutine)(struct HostRecord*, uint32_t));

/* Assigns the host file reference `reference` (up to 8 characters, any case) to the file at `path`
 * (NUL-terminated; null: a new empty temporary file of mode 0600), as service 0/224 does for modules.
 * A non-zero `recordLength` becomes the file's own record length and the piece length of every open
 * of the reference, whatever the opener asks for. Replaces an earlier assignment of the name. */
ZEB_API uint32_t zebAssignFile(ZebHost* host, const char* reference, const char* path, uint32_t recordLength);
/* Forgets a reference (service 0/228); ZEB_FILE_NOT_ASSIGNED when it is not assigned. */
ZEB_API uint32_t zebReleaseFile(ZebHost* host, const char* reference);

/* The sentence for a status ("Out of memory."), or a generic one for an unknown code. Never null. */
ZEB_API const char* zebStatusSentence(uint32_t status);
/* The symbolic name ("ZEB_NO_MEMORY"), or null for an unknown code. */
ZEB_API const char* zebStatusName(uint32_t status);
/* The full message of a status as the tool prints it: sentence, then the arguments recorded for it by
 * service 0/144 when the last recorded message carries that code. Returns the length written (truncated
 * to capacity - 1, always NUL-terminated when capacity > 0). */
ZEB_API size_t zebStatusMessage(ZebHost* host, uint32_t status, char* buffer, size_t capacity);

/* The host's session encoding number. */
ZEB_API uint32_t zebSessionEncoding(ZebHost* host);

/* ---- text encodings: the host's registry and its conversion; constant data, no host needed ---- */

/* How the host reads and writes an encoding (ZebEncodingInfo::family). */
enum {
  ZEB_ENC_FAMILY_UTF8 = 0,
  ZEB_ENC_FAMILY_UTF16LE = 1,
  ZEB_ENC_FAMILY_UTF16BE = 2,
  ZEB_ENC_FAMILY_UCS4LE = 3,
  ZEB_ENC_FAMILY_UCS4BE = 4,
  ZEB_ENC_FAMILY_ASCII_PAGE = 5,    /* single-byte code page whose low half is (almost) ASCII */
  ZEB_ENC_FAMILY_EBCDIC_PAGE = 6,   /* single-byte EBCDIC code page */
  ZEB_ENC_FAMILY_UNSETTLED = 7      /* a known number without a settled character mapping */
};

/* One registry entry. Every string is a look-up name of its number (case-insensitive, unique across the
 * whole registry) and lives as long as the process. */
typedef struct ZebEncodingInfo {
  uint32_t number;
  uint32_t family;             /* ZEB_ENC_FAMILY_* */
  uint32_t baseNumber;         /* line-end variant: the EBCDIC number it swaps bytes 0x15/0x25 of; else 0 */
  const char* shortName;       /* form 2: at most 11 characters */
  const char* longName;        /* form 3: at most 31 characters */
  const char* standardName;    /* form 6: at most 31 characters, the IANA name where one exists; may be null */
  const char* aliases;         /* further look-up names separated by single blanks; may be empty, never null */
} ZebEncodingInfo;
ZEB_STATIC_ASSERT(offsetof(ZebEncodingInfo, family) == 4 && offsetof(ZebEncodingInfo, baseNumber) == 8);
ZEB_STATIC_ASSERT(offsetof(ZebEncodingInfo, shortName) == 16 && offsetof(ZebEncodingInfo, longName) == 24);
ZEB_STATIC_ASSERT(offsetof(ZebEncodingInfo, standardName) == 32 && offsetof(ZebEncodingInfo, aliases) == 40);
ZEB_STATIC_ASSERT(sizeof(ZebEncodingInfo) == 48);

/* The number of registry entries; zebEncodingAt(0 .. count - 1) walks them in ascending order of number. */
ZEB_API size_t zebEncodingCount(void);
/* The entry at `index`, or null when index >= zebEncodingCount(). */
ZEB_API const ZebEncodingInfo* zebEncodingAt(size_t index);
/* The entry of an encoding number, or null when the number is unknown. */
ZEB_API const ZebEncodingInfo* zebEncodingOf(uint32_t number);
/* The number of a name (NUL-terminated; any form or alias, any case, surrounding blanks ignored);
 * 0, which is no encoding number, when the name is unknown or null. Digits are read as a name, not as a
 * number: "437" is an alias of 41. */
ZEB_API uint32_t zebEncodingNumber(const char* name);

/* Converts `sourceLength` bytes of `source` in `sourceEncoding` into `target` in `targetEncoding`, as
 * service 0/333 does for modules; nothing is ever replaced or dropped.
 *  - *targetLength is the capacity of `target` on entry; on success the bytes written, and *needed (when
 *    `needed` is not null) the same number.
 *  - The whole source is always looked at. When the result does not fit: ZEB_TARGET_TOO_SMALL, with the
 *    full needed length in *targetLength and *needed; nothing is written beyond the capacity.
 *    (null, capacity 0) asks for the length.
 *  - ZEB_MALFORMED_INPUT (bad UTF-8, cut or unpaired UTF-16, bad UCS-4) and ZEB_NO_MAPPING (a byte with no
 *    character, or a character the target lacks): *failedAt (when not null) is the byte offset in the
 *    source of the character that could not be converted, or of the cut unit at its end; other outcomes
 *    leave *failedAt unchanged.
 *  - ZEB_UNKNOWN_ENCODING_NUMBER, ZEB_UNSUPPORTED (a known number the host cannot convert yet),
 *    ZEB_NO_MEMORY (the result needs more than 32 bits of length), ZEB_BAD_ARGUMENT (a missing pointer).
 * On failures other than ZEB_TARGET_TOO_SMALL, *targetLength and *needed are left unchanged. */
ZEB_API uint32_t zebConvertText(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                                uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed,
                                uint32_t* failedAt);

/* ---- diagnostics ---- */

typedef struct ZebMemoryStats {
  uint64_t pools;          /* live pools */
  uint64_t blocks;         /* live blocks in all pools */
  uint64_t bytes;          /* live bytes in all pools (as requested) */
  uint64_t allocations;    /* allocation points passed since the host was created (pools, blocks, resizes, nodes) */
} ZebMemoryStats;
ZEB_STATIC_ASSERT(offsetof(ZebMemoryStats, blocks) == 8 && offsetof(ZebMemoryStats, bytes) == 16);
ZEB_STATIC_ASSERT(offsetof(ZebMemoryStats, allocations) == 24 && sizeof(ZebMemoryStats) == 32);
ZEB_API void zebMemoryStats(ZebHost* host, ZebMemoryStats* out);

/* Makes the n-th allocation point from now fail (1 = the next); 0 disarms. Counts every pool creation,
 * block allocation, growing resize, lock-node creation, file reference assignment and file open the
 * host performs for modules. */
ZEB_API void zebFailAllocation(ZebHost* host, uint64_t n);

typedef struct ZebModuleStats {
  uint32_t loads;          /* loads that found the module not loaded (reference count 0 -> 1) */
  uint32_t unloads;        /* releases of the last reference */
  uint32_t references;     /* current reference count */
  uint32_t mainCalls;      /* calls of mcn_main */
} ZebModuleStats;
ZEB_STATIC_ASSERT(offsetof(ZebModuleStats, unloads) == 4 && offsetof(ZebModuleStats, references) == 8);
ZEB_STATIC_ASSERT(offsetof(ZebModuleStats, mainCalls) == 12 && sizeof(ZebModuleStats) == 16);
/* ZEB_MODULE_NOT_FOUND when the module was never loaded. */
ZEB_API uint32_t zebModuleStats(ZebHost* host, const char* name, ZebModuleStats* out);

/* Service 0/144: the last message recorded (code, kind, argument count); 0 when none. */
ZEB_API uint32_t zebLastMessage(ZebHost* host, uint32_t* kind, uint32_t* count);
/* Argument `index` (from 0) of that last message, as service 0/144 was given it: a text's bytes whole and
 * unquoted, a number in decimal. Returns its length (written truncated to capacity - 1, NUL-terminated when
 * capacity > 0); 0 with an empty text when there is no such argument or a message recorded since by another
 * service replaced 0/144's. */
ZEB_API size_t zebLastMessageArgument(ZebHost* host, uint32_t index, char* buffer, size_t capacity);
/* Makes service 0/144 answer `status` instead of 0 (0 restores the default). */
ZEB_API void zebSetMessageResult(ZebHost* host, uint32_t status);

/* The host record the host made for a loaded module (tests inspect the anchor through it). */
ZEB_API struct HostRecord* zebModuleHostRecord(ZebModule* module);

/* Service 0/71 registry: the table registered under a number, or null. */
ZEB_API void* zebRegisteredTable(ZebHost* host, uint32_t moduleNumber);

/* ---- item lists, host-language lists and their JSON forms (records in zeb/items.h, zeb/language.h) ---- */
struct ItemList;
struct HostContext;
struct LanguageContext;
struct MetadataObject;

/* The host context modules see as HostRecord::hostContext (allocator, task, missing value). */
ZEB_API struct HostContext* zebHostContext(ZebHost* host);
/* The language context to hand to the metadata entries that exchange host-language lists. */
ZEB_API struct LanguageContext* zebLanguageContext(ZebHost* host);
/* A new empty item list from the task's list factory; ZEB_NO_MEMORY. */
ZEB_API uint32_t zebCreateItemList(ZebHost* host, struct ItemList** listOut);
/* Destroys a list with every list nested in it (each once); null is ignored. */
ZEB_API uint32_t zebDestroyItemList(struct ItemList* list);
/* The class names of the task's metadata classes: names[n] for class n >= 0, negativeNames[-n] for
 * n < 0 (entry 0 unused); copied. Each at most 32 characters. Replaces the earlier tables. */
ZEB_API uint32_t zebSetClassNames(ZebHost* host, const char* const* names, size_t count,
                                  const char* const* negativeNames, size_t negativeCount);
/* A new metadata object of a class, not wrapped; released through its ops or at the host's end. */
ZEB_API uint32_t zebCreateMetadataObject(ZebHost* host, int32_t classNumber, struct MetadataObject** objectOut);

/* JSON forms (UTF-8 text; the lists hold session text). A host-language list is an array of items
 * {"name": ..., one of "N", "C", "L", "P", "O"}; an item list an array of {"name", "type", "value"}; a
 * list met again on its own path is {"cycle": k}, the list k levels up. The host writes the text with
 * malloc: free it with zebFreeText. A text that is not such a form is ZEB_BAD_ARGUMENT, with the reason
 * recorded for zebStatusMessage; a text or name the session encoding cannot hold is its conversion status.
 * Nothing is left behind by a failing read. */
ZEB_API uint32_t zebHostListToJson(ZebHost* host, uint32_t listNumber, char** jsonOut, size_t* lengthOut);
ZEB_API uint32_t zebHostListFromJson(ZebHost* host, const char* json, size_t length, uint32_t* listNumberOut);
ZEB_API uint32_t zebItemListToJson(ZebHost* host, struct ItemList* list, char** jsonOut, size_t* lengthOut);
ZEB_API uint32_t zebItemListFromJson(ZebHost* host, const char* json, size_t length, struct ItemList** listOut);
ZEB_API void zebFreeText(char* text);

#ifdef __cplusplus
}
#endif

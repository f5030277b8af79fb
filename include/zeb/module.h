// The records every module shows the host: the image information block, the descriptor and the data preamble.
// Owns: their 64-bit layouts and the constants they carry. The frame (frame/module_frame.h) fills them;
// the host (host/modules.cpp) and `zeb version` read them.
#pragma once

#include "zeb/config.h"

typedef struct HostRecord HostRecord;
typedef struct ModuleDescriptor ModuleDescriptor;
typedef struct ModulePreamble ModulePreamble;
typedef struct ModuleImageInfo ModuleImageInfo;

#define IMAGE_TAG "ZEB_Image_Information="
#define IMAGE_MAGIC 0xB0BDEBEDu
#define IMAGE_WORD 8u
#define MODULE_RELEASE "8.00"

// The routine a descriptor names. Its real argument list differs per module; callers cast it.
typedef void (*InstanceCreateFn)(void);

struct ModuleDescriptor {
  uint16_t zero0;             // 0
  uint16_t allOnes;           // 0xFFFF
  uint32_t word4;             // 0x400
  uint32_t word8;             // 0x400
  char name[8];               // lower case, blank-padded ("zebpxml ")
  uint32_t zero20;            // 0
  InstanceCreateFn create;    // the instance-creation routine
  uint32_t word32;            // 1
  uint32_t word36;            // 0x25D3
  uint32_t moduleValue;       // differs per module
  uint32_t word44;            // 0xF
};
ZEB_STATIC_ASSERT(offsetof(ModuleDescriptor, name) == 12);
ZEB_STATIC_ASSERT(offsetof(ModuleDescriptor, create) == 24);
ZEB_STATIC_ASSERT(offsetof(ModuleDescriptor, moduleValue) == 40);
ZEB_STATIC_ASSERT(sizeof(ModuleDescriptor) == 48);

// The module's writable data begins with this record. The module itself reads only `value` and `host`.
struct ModulePreamble {
  uint32_t value;                               // the value given to mcn_main
  HostRecord* host;                             // the host record given to mcn_main
  uint32_t (*stackProbe)(uint32_t bytes);       // extends the stack one 4096-byte page at a time
  uint32_t hostWords[2];                        // copied from the host at entry
  uint16_t fpControl[4];                        // floating-point control words for the host
  const ModuleDescriptor* descriptor;
  const char* notice;
};
ZEB_STATIC_ASSERT(offsetof(ModulePreamble, host) == 8 && offsetof(ModulePreamble, stackProbe) == 16);
ZEB_STATIC_ASSERT(offsetof(ModulePreamble, hostWords) == 24 && offsetof(ModulePreamble, fpControl) == 32);
ZEB_STATIC_ASSERT(offsetof(ModulePreamble, descriptor) == 40 && offsetof(ModulePreamble, notice) == 48);
ZEB_STATIC_ASSERT(sizeof(ModulePreamble) == 56);

struct ModuleImageInfo {
  char tag[24];                                  // "ZEB_Image_Information=", NUL-padded
  uint32_t magic;                                // 0xB0BDEBED
  uint32_t word28;                               // 8
  char release[6];                               // "8.00"
  char buildId[20];                              // "8.00.00M0P122226": release.patch, M + maintenance, P + MMDDYY
  char buildDate[26];                            // "Dec 22 2026"
  uint32_t padding;                              // 0
  const ModuleDescriptor* const* descriptorWord; // the preamble word that holds the descriptor pointer
  const char* notice;                            // the notice text
  char level[8];                                 // "001", NUL-padded
};
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, magic) == 24);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, release) == 32);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, buildId) == 38);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, buildDate) == 58);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, padding) == 84);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, descriptorWord) == 88);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, notice) == 96);
ZEB_STATIC_ASSERT(offsetof(ModuleImageInfo, level) == 104);
ZEB_STATIC_ASSERT(sizeof(ModuleImageInfo) == 112);

// The one exported symbol of every module.
typedef const ModuleImageInfo* (*ModuleMainFn)(HostRecord* host, uint32_t value);

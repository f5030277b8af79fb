// The frame every module shares: data preamble, image information block, descriptor and the entry routine.
// Owns: ModuleFrame<M>, which a module instantiates with a traits record M giving its descriptor name,
// per-module value, creation routine and notice. The exported mcn_main of each .so is one line in the
// module's entry file (see ZEB_EXPORT_MODULE_MAIN), so tests can link several modules into one program.
#pragma once

#include <cstdint>
#include <cstring>

#include "zeb/host.h"
#include "zeb/module.h"
#include "zeb_build_info.h"

uint32_t probeStack(uint32_t bytes) noexcept;

namespace frame_detail {
// Copies a literal into a fixed field at compile time, NUL-padding the rest.
template <size_t N>
struct Field {
  char bytes[N];
  constexpr Field(const char* text) : bytes{} {
    for (size_t i = 0; i < N && text[i] != '\0'; ++i) bytes[i] = text[i];
  }
};
template <size_t N>
constexpr void copyField(char (&to)[N], const char* text) {
  for (size_t i = 0; i < N; ++i) to[i] = 0;
  for (size_t i = 0; i < N && text[i] != '\0'; ++i) to[i] = text[i];
}
constexpr ModuleImageInfo makeImage(const ModuleDescriptor* const* descriptorWord, const char* notice) {
  ModuleImageInfo image{};
  copyField(image.tag, IMAGE_TAG);
  image.magic = IMAGE_MAGIC;
  image.word28 = IMAGE_WORD;
  copyField(image.release, MODULE_RELEASE);
  copyField(image.buildId, ZEB_BUILD_ID);
  copyField(image.buildDate, ZEB_BUILD_DATE);
  image.padding = 0;
  image.descriptorWord = descriptorWord;
  image.notice = notice;
  copyField(image.level, "001");
  return image;
}
constexpr ModuleDescriptor makeDescriptor(const char (&name)[9], InstanceCreateFn create, uint32_t moduleValue) {
  ModuleDescriptor d{};
  d.zero0 = 0;
  d.allOnes = 0xFFFF;
  d.word4 = 0x400;
  d.word8 = 0x400;
  for (int i = 0; i < 8; ++i) d.name[i] = name[i];
  d.zero20 = 0;
  d.create = create;
  d.word32 = 1;
  d.word36 = 0x25D3;
  d.moduleValue = moduleValue;
  d.word44 = 0xF;
  return d;
}
}  // namespace frame_detail

// M provides: static constexpr char name[9] (lower case, blank-padded), static constexpr uint32_t value,
// static constexpr const char* notice, and static void* create() giving the creation routine's address.
template <class M>
struct ModuleFrame {
  static inline const ModuleDescriptor descriptor =
      frame_detail::makeDescriptor(M::name, reinterpret_cast<InstanceCreateFn>(M::create), M::value);
  static inline ModulePreamble preamble{0, nullptr, &probeStack, {0, 0}, {0x037F, 0x037F, 0x1F80, 0}, &descriptor, M::notice};
  static inline const ModuleImageInfo image = frame_detail::makeImage(&preamble.descriptor, M::notice);

  // mcn_main: store both arguments, copy the two published words, return the block. Never fails.
  static const ModuleImageInfo* entry(HostRecord* host, uint32_t value) noexcept {
    preamble.value = value;
    preamble.host = host;
    if (host != nullptr) {
      for (int i = 0; i < 2; ++i) {
        preamble.hostWords[i] = host->publishedWords[i] != nullptr ? *host->publishedWords[i] : 0;
      }
    }
    return &image;
  }
  static HostRecord* host() noexcept { return preamble.host; }
};


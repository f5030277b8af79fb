// Escaping text in the session encoding for XML output, with the sets and replacements the shared state
// holds converted: escapeText (parser operation slot 0), escapeAttributeValue and escapeCharacterData.
// Owns: EscapeAllocator and its table, the three routines in both module copies, copyHost. The constants
// themselves are shared_state's; the metadata utilities' XML writer is the caller of the last two.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared_state.h"

struct EscapeAllocator;

// The caller's table; escaping calls slot 0 only. The caller releases the block it receives through its
// own table, with the length it was given.
struct EscapeAllocatorOps {
  // 0: (allocator, size, 0) -> a block of `size` bytes, or null when out of memory.
  void* (*allocate)(EscapeAllocator* allocator, uint32_t size, uint32_t flags);
};
static_assert(offsetof(EscapeAllocatorOps, allocate) == 0);

// A caller's allocator object: its first word points to its table of routines; the rest is the caller's.
struct EscapeAllocator {
  const EscapeAllocatorOps* ops;
};

// escapeText (parser, text, length, destination or null, out length): escapes the text set ("><&]" and
// CR). With a null destination only the output length is computed; otherwise the destination, sized by a
// first call, receives the escaped text (the text itself when nothing needs escaping). The parser is not
// used: the constants come from this module's anchor slot, which holds them whenever a parser exists.
// 0; ZEB_NO_MEMORY when the output would not fit 32 bits (nothing written); PX_NOT_LIVE when the module has no
// shared state (there is no parser); ZEB_BAD_ARGUMENT when the out length is missing or the text is null.
using EscapeTextFn = uint32_t(XmlParser* parser, const char* text, uint32_t length, char* destination,
                              uint32_t* lengthOut) noexcept;

// escapeAttributeValue (allocator, text, length, quote, out text, out length, copy flag): escapes the
// quotation-mark set when `quote` is the session encoding's quotation mark, the apostrophe set otherwise;
// both sets hold "><&", their quote, TAB, LF and CR. When something is escaped, or when the copy flag is
// set, *textOut is a fresh block of exactly *lengthOut bytes from the allocator (an empty text allocates
// nothing and gives null); otherwise *textOut is null and *lengthOut the input length, and the caller
// keeps using its input. Creates the module's constants on first use. 0; ZEB_NO_MEMORY when the allocator
// fails or the output would not fit 32 bits (*textOut null, no allocation made); a status of creating
// the constants unchanged; ZEB_BAD_ARGUMENT for a missing out argument, text or needed allocator.
using EscapeAttributeValueFn = uint32_t(EscapeAllocator* allocator, const char* text, uint32_t length, char quote,
                                        char** textOut, uint32_t* lengthOut, uint32_t copyFlag) noexcept;

// escapeCharacterData (allocator, end-only flag, text, length, out text, out length, copy flag): with the
// end-only flag 0 escapes the text set like escapeText; otherwise replaces only the '>' of every "]]>" by
// "&gt;" (in "]]]>" the last three characters match), so that the text can go into a CDATA section or be
// read back unchanged. Results, allocation and statuses as for escapeAttributeValue.
using EscapeCharacterDataFn = uint32_t(EscapeAllocator* allocator, uint32_t endOnly, const char* text,
                                       uint32_t length, char** textOut, uint32_t* lengthOut,
                                       uint32_t copyFlag) noexcept;

// copyHost: the host record of the module this copy is compiled into (each module defines its own, in
// xml/engine/copy_host.cpp and metadata/copy_host.cpp); null before the module's entry ran.
using CopyHostFn = HostRecord*() noexcept;

// One copy per module, in the namespaces shared_state.h explains.
namespace pxml {
EscapeTextFn escapeText;
EscapeAttributeValueFn escapeAttributeValue;
EscapeCharacterDataFn escapeCharacterData;
CopyHostFn copyHost;
}  // namespace pxml
namespace cmutl {
EscapeTextFn escapeText;
EscapeAttributeValueFn escapeAttributeValue;
EscapeCharacterDataFn escapeCharacterData;
CopyHostFn copyHost;
}  // namespace cmutl
#if defined(ZEB_COPY)
using ZEB_COPY::escapeAttributeValue;
using ZEB_COPY::escapeCharacterData;
using ZEB_COPY::escapeText;
#endif

// Text conversion between host encoding numbers, and a read-only view of the host's encoding registry.
// Owns: convertText (behind service 0/333 and zebConvertText) and EncodingInfo. The registry data,
// the code-page tables and the name services 21/6 and 21/7 live in host/encodings.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeb/embed.h"

namespace zebhost {

// How the host reads and writes an encoding: the families of the embedding API, under the host's names.
constexpr uint32_t ENC_FAMILY_UTF8 = ZEB_ENC_FAMILY_UTF8;
constexpr uint32_t ENC_FAMILY_UTF16LE = ZEB_ENC_FAMILY_UTF16LE;
constexpr uint32_t ENC_FAMILY_UTF16BE = ZEB_ENC_FAMILY_UTF16BE;
constexpr uint32_t ENC_FAMILY_UCS4LE = ZEB_ENC_FAMILY_UCS4LE;
constexpr uint32_t ENC_FAMILY_UCS4BE = ZEB_ENC_FAMILY_UCS4BE;
constexpr uint32_t ENC_FAMILY_ASCII_PAGE = ZEB_ENC_FAMILY_ASCII_PAGE;
constexpr uint32_t ENC_FAMILY_EBCDIC_PAGE = ZEB_ENC_FAMILY_EBCDIC_PAGE;
constexpr uint32_t ENC_FAMILY_UNSETTLED = ZEB_ENC_FAMILY_UNSETTLED;

// One registry entry: the record the embedding API hands out, so zebEncodingAt returns the registry itself.
using EncodingInfo = ZebEncodingInfo;

// Every entry, in ascending order of number.
const EncodingInfo* encodingRegistry(size_t* count);
// The entry of a number, or null when the number is unknown.
const EncodingInfo* encodingInfoOf(uint32_t number);

// Converts `sourceLength` bytes of `source` in `sourceEncoding` into `target` in `targetEncoding`.
//  - *targetLength is the capacity of `target` on entry; on success it is the number of bytes written,
//    and *needed (when `needed` is not null) is the same number.
//  - The whole source is always looked at. When it does not fit: ZEB_TARGET_TOO_SMALL, and the full
//    needed length in *targetLength and *needed; what `target` then holds is unspecified, but nothing
//    is ever written beyond the capacity. (null, capacity 0) asks for the length.
//  - ZEB_MALFORMED_INPUT: bad UTF-8, UTF-16 of odd length or with an unpaired surrogate, UCS-4 whose
//    length is not a multiple of 4 or with a value that is no Unicode scalar value.
//  - ZEB_NO_MAPPING: a source byte that decodes to no character, or a character the target lacks;
//    nothing is ever replaced or dropped.
//  - ZEB_UNKNOWN_ENCODING_NUMBER for a number outside the registry; ZEB_UNSUPPORTED for a known number
//    the host cannot yet convert (EBCDIC pages, unsettled numbers); ZEB_NO_MEMORY when the needed length
//    does not fit 32 bits; ZEB_BAD_ARGUMENT for a missing pointer.
// Identical source and target numbers copy the bytes; UTF forms are validated first.
// On failures other than ZEB_TARGET_TOO_SMALL, *targetLength and *needed are left unchanged.
uint32_t convertText(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                     uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed);

// As convertText; on ZEB_MALFORMED_INPUT or ZEB_NO_MAPPING, *failedAt (when not null) is the byte offset in
// the source of the character that could not be converted (for a source whose length is not a whole number
// of units: the offset of the cut unit at its end). Other outcomes leave *failedAt unchanged.
uint32_t convertTextAt(const void* source, uint32_t sourceLength, uint32_t sourceEncoding, void* target,
                       uint32_t* targetLength, uint32_t targetEncoding, uint32_t* needed, uint32_t* failedAt);

}  // namespace zebhost

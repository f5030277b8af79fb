// What the URL sources share and nobody else reads: the literal table's layout, the text writer of the
// serializers, and the decoding and encoding of components.
// Owns: UrlLiterals, UrlWriter, the component classes and the helpers of web/url_parse.cpp, url_format.cpp
// and url_resolve.cpp. Callers of the URL routines see web/url.h only.
#pragma once

#include <cstdint>

#include "web/url.h"

constexpr uint16_t URL_NO_BYTE = 0x100;   // UrlLiterals::session: the session encoding cannot spell it
constexpr uint8_t URL_NOT_ASCII = 0x80;   // UrlLiterals::literal: the byte stands for no ASCII character

struct UrlLiterals {
  HostRecord* host;          // every host call of the URL routines goes through it
  MemoryPool* pool;          // the table's own pool (freeUrlLiterals)
  uint16_t session[128];     // the session byte of each ASCII character, or URL_NO_BYTE
  uint8_t literal[256];      // the ASCII character each session byte stands for, or URL_NOT_ASCII
};

// The session byte of an ASCII character; URL_NO_BYTE never equals a byte.
inline uint16_t urlByte(const UrlLiterals* l, char c) noexcept { return l->session[static_cast<uint8_t>(c) & 0x7F]; }
inline bool urlIs(const UrlLiterals* l, char byte, char c) noexcept {
  return static_cast<uint8_t>(byte) == urlByte(l, c);
}
// The ASCII character a session byte stands for (URL_NOT_ASCII for any other).
inline uint8_t urlChar(const UrlLiterals* l, char byte) noexcept { return l->literal[static_cast<uint8_t>(byte)]; }

// Position of the first `c` in text[from, length), or length.
uint32_t urlFind(const UrlLiterals* l, const char* text, uint32_t from, uint32_t length, char c) noexcept;
// Whether text[0, length) spells the ASCII word without regard to case.
bool urlWordIs(const UrlLiterals* l, const char* text, uint32_t length, const char* word) noexcept;

// Reports `code` through host service 0/144 with one text argument (cut to a message's length) and answers
// the host's status or, when it builds none, `code`.
uint32_t urlFailText(const UrlLiterals* l, uint32_t code, uint32_t kind, const char* text, uint32_t length) noexcept;
uint32_t urlFailNumber(const UrlLiterals* l, uint32_t code, uint32_t kind, int64_t number) noexcept;

// A NUL-terminated copy of text[0, length) from `pool` into *out; length 0 leaves it absent.
uint32_t urlCopy(MemoryPool* pool, const char* text, uint32_t length, UrlText* out) noexcept;
// The percent-decoded copy of text[0, length) into *out (absent when empty). Each '%' takes the two
// characters after it as a hexadecimal pair (host service 0/303).
uint32_t urlDecode(const UrlLiterals* l, MemoryPool* pool, const char* text, uint32_t length, UrlText* out) noexcept;
void urlFreeText(MemoryPool* pool, UrlText* text) noexcept;

// A new zeroed record of `kind` with room for `extensionCount` ldap extensions (at least one), its header
// filled in.
uint32_t urlAllocate(MemoryPool* pool, uint32_t kind, uint32_t extensionCount, ParsedUrl** urlOut) noexcept;

// The host part of an authority: the localhost rule, the look-up of the local machine's name, decoding, the
// refusal of control characters, and the address look-up into the header. `localhostFlag` is null for ldap
// (no flag, and an empty host stays empty).
uint32_t urlTakeHost(const UrlLiterals* l, MemoryPool* pool, const char* text, uint32_t length, uint32_t* localhostFlag,
                     UrlText* hostOut, ParsedUrl* url) noexcept;

// ---------------------------------------------------------------------------------------------
// The serializers' writer: the same composition runs twice, first counting (`buffer` null), then writing
// into a buffer of exactly the counted length. Lengths are counted in 64 bits.

struct UrlWriter {
  const UrlLiterals* literals;
  char* buffer;        // null while counting
  uint64_t length;     // bytes composed so far
  uint32_t status;     // the first failure; later writes are ignored
};

// Component classes: the characters each component writes as escapes beyond the always-escaped ones
// (bytes that stand for controls, blank, DEL, non-ASCII characters, and '%' itself).
constexpr const char* URL_ESCAPE_NONE = "";
constexpr const char* URL_ESCAPE_FILE_HOST = "/";
constexpr const char* URL_ESCAPE_FTP_USER = "@:/";     // the authority ends at the first "/"
constexpr const char* URL_ESCAPE_FTP_PASSWORD = "@/";
constexpr const char* URL_ESCAPE_FTP_HOST = "@/:";
constexpr const char* URL_ESCAPE_FTP_PATH = ";";
constexpr const char* URL_ESCAPE_HOST = "/:";          // http and ldap hosts
constexpr const char* URL_ESCAPE_HTTP_PATH = "?#";     // path and fragment
constexpr const char* URL_ESCAPE_HTTP_QUERY = "#";     // so that a query before a fragment reads back
constexpr const char* URL_ESCAPE_LDAP_PART = "?";      // distinguished name, attributes, filter
constexpr const char* URL_ESCAPE_LDAP_TYPE = "!=,";
constexpr const char* URL_ESCAPE_LDAP_VALUE = ",";

// Writes the ASCII literal in the session encoding.
void urlPutLiteral(UrlWriter* w, const char* literal) noexcept;
// Writes bytes unchanged.
void urlPutRaw(UrlWriter* w, const char* text, uint32_t length) noexcept;
// Writes the component percent-encoded with the given extra characters.
void urlPutEncoded(UrlWriter* w, const UrlText& text, const char* extra) noexcept;
// Writes a port in decimal; a port outside 1 .. 65535 fails with WEB_URL_BAD_PORT.
void urlPutPort(UrlWriter* w, uint32_t port) noexcept;

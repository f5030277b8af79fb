// Name/value lists of the web client: the characters their grammar and the WebDAV texts are spelled with in the
// session encoding, the text reader (parseNameValueText) and writer (writeNameValueText), node making and freeing.
// Owns DavCharacters, the list modes and the routines of web/namevalue.cpp. The node records are zeb/web.h's;
// the lists' uses are web/dav_bodies.cpp's (requests) and web/multistatus.cpp's (answers).
#pragma once

#include <cstdint>

#include "zeb/host.h"
#include "zeb/web.h"

// parseNameValueText modes
constexpr uint32_t NAME_VALUE_PARSED = 0;   // the value grammar: a word, a quoted string or a bracketed list
constexpr uint32_t NAME_VALUE_RAW = 1;      // everything after the name's end is one unquoted value

// DavCharacters::classOf bits
constexpr uint8_t CH_BLANK = 0x01;    // blank, tab, CR, LF
constexpr uint8_t CH_QUOTE = 0x02;    // '"' and '\''
constexpr uint8_t CH_OPEN = 0x04;     // '(', '[', '{'
constexpr uint8_t CH_CLOSE = 0x08;    // ')', ']', '}'
constexpr uint8_t CH_COMMA = 0x10;
constexpr uint8_t CH_EQUALS = 0x20;
constexpr uint8_t CH_DIGIT = 0x40;

// The ASCII characters as one session encoding spells them, made once per operation: each a single byte there,
// or absent (a session encoding without a single byte for a character cannot write it, and never reads it).
struct DavCharacters {
  uint32_t encoding;          // the session encoding these bytes are of
  uint8_t fromAscii[128];     // ASCII character -> its byte; 0 when the encoding has none
  uint8_t toAscii[256];       // byte -> the ASCII character it is; 0 for any other byte
  uint8_t classOf[256];       // CH_* bits of each byte
  uint8_t closeOf[256];       // for an opening bracket its closing one, else 0
};

// Fills `out` for `encoding` (a host encoding number; 0 = the host's current session encoding) with one
// conversion of the printable ASCII range through host service 0/333. 0 or the host's status.
uint32_t loadDavCharacters(HostRecord* host, uint32_t encoding, DavCharacters* out) noexcept;
// The characters of an ASCII-compatible encoding without asking the host (the literal encoding's).
void asciiDavCharacters(DavCharacters* out) noexcept;
// The byte of ASCII character `c` (0 when the encoding has none).
inline char davByte(const DavCharacters* chars, char c) noexcept {
  return static_cast<char>(chars->fromAscii[static_cast<uint8_t>(c) & 0x7F]);
}

// Parses `*length` bytes of `text` into nodes appended, in text order, to the end of *list. Items are separated
// by blanks; an item is a name (up to a blank or '='), optionally followed by '=' and a value (see web/namevalue.cpp
// for the grammar of each mode). Every node is checked whole before it is stored. On failure the nodes made by
// this call are freed, *list is as it was, and *length is the offset where parsing stopped. Statuses:
// WEB_LIST_* (0x80149802..0x80149805 carry the offending character through host service 0/144, whose own
// status wins when it gives one), ZEB_NO_MEMORY. `chars` null: the characters of asciiDavCharacters.
uint32_t parseNameValueText(NameValueNode** list, const char* text, uint32_t* length, uint32_t mode,
                            MemoryPool* pool, const DavCharacters* chars = nullptr) noexcept;
// The same, appending at *tail (the `next` field of the last node, or the list head when it is empty), which it
// moves to the new last node's `next`: the form for lists that grow one item at a time.
uint32_t appendNameValueText(NameValueNode*** tail, const char* text, uint32_t* length, uint32_t mode,
                             MemoryPool* pool, const DavCharacters* chars) noexcept;

// Writes the node as text that parseNameValueText reads back into the same node: the name, then for a node with
// values '=' and the value (a bracketed list of its values separated by ',', each in its quote character when it
// has one). buffer null or capacity too small: nothing written (ZEB_TARGET_TOO_SMALL when a buffer was given),
// *lengthOut the length needed. ZEB_BAD_ARGUMENT for a value that no text spells (a quoted value holding its
// own quote, an unquoted one holding a separator of its form).
uint32_t writeNameValueText(const NameValueNode* node, char* buffer, uint32_t capacity, uint32_t* lengthOut,
                            const DavCharacters* chars = nullptr) noexcept;

// Frees every node of the list with its name and its values.
void freeNameValueList(NameValueNode* list, MemoryPool* pool) noexcept;
// A zero-filled node with room for `valueCount` values (one at least) and a copy of the name; valueCount set.
uint32_t makeNameValueNode(MemoryPool* pool, const char* name, uint32_t nameLength, uint32_t valueCount,
                           NameValueNode** nodeOut) noexcept;
// Stores a copy of the text as value `index` of a node made with room for it.
uint32_t setNameValue(MemoryPool* pool, NameValueNode* node, uint32_t index, const char* text, uint32_t length,
                      uint32_t quote) noexcept;
// A NUL-terminated copy of `length` bytes in a pool block of length + 1; freed with freeTextCopy.
uint32_t copyTextBlock(MemoryPool* pool, const char* text, uint32_t length, char** out) noexcept;
inline void freeTextCopy(MemoryPool* pool, const char* text, uint32_t length) noexcept {
  if (text != nullptr) pool->release(pool, const_cast<char*>(text), length + 1, 0);
}
// The nodes of a list.
uint64_t countNameValueNodes(const NameValueNode* list) noexcept;

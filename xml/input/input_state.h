// One input of a parse (the document, or an input pushed on top of it) and the stack that holds them.
// Owns: InputState, NextCharFn, AppendCharFn, pushInput, popInput. The decoding routines that work on an
// InputState are in xml/input/reader.h; the keyword matcher's use of its fields is the tokenizer's.
#pragma once

#include <cstdint>

struct XmlParser;
struct InputSource;

// Delivers the next character of the parser's current input and its class word (xml/input/reader.h).
using NextCharFn = uint32_t (*)(XmlParser* parser, uint32_t* ch, uint32_t* charClass);
// Appends one character to the parser's text buffer in the internal text form (xml/input/reader.h).
using AppendCharFn = uint32_t (*)(XmlParser* parser, uint32_t ch);

constexpr uint32_t INPUT_PUSHBACK_CAPACITY = 50;   // initial entries; the stack doubles when full
constexpr uint32_t INPUT_KEYWORD_CAPACITY = 50;    // initial entries of the keyword character buffer
constexpr uint32_t TRIE_ROOT = 1;                  // the keyword matcher at rest

// Allocated zero-filled from the shared pool by pushInput; every buffer it points to is its own and is
// freed by popInput with the size recorded beside it.
struct InputState {
  InputState* previous;            // the next-older input; null for the document itself
  uint32_t encoding;               // host encoding number; 0 = not known yet (detection pending)
  uint32_t encodingKnown;          // 1 once detection chose it; only then may the declaration switch it
  InputSource* source;             // the caller's pull-input object, if any
  uint32_t line;                   // line of the next character, from 1
  uint32_t column;                 // column of the next character, from 1
  uint32_t lineEndColumn;          // column the last LF delivered stood at, for giving it back; 0 = not known
  uint32_t final;                  // 1 when the current chunk is the last one
  uint32_t started;                // 1 once the first chunk (even an empty one) arrived
  uint32_t markChecked;            // 1 once a fixed encoding's first bytes were looked at for a byte-order mark
  uint8_t detectBytes[4];          // bytes held back while detection has fewer than four
  uint32_t detectCount;            // bytes in detectBytes (0..4)
  char* encodingName;              // the detected encoding's name for the declaration event (internal form)
  uint32_t encodingNameLength;     // bytes, also the allocated size
  char* declaredEncoding;          // the scanner's copy of the declared encoding name, as written
  uint32_t declaredEncodingLength; // bytes, also the allocated size
  NextCharFn nextChar;             // the reader of `encoding`; null until selectReader
  AppendCharFn appendChar;         // taken over from the input below by pushInput
  const uint16_t* codePage;        // decoding table of a single-byte encoding
  uint32_t partialValue;           // bits so far of a character cut by the end of a chunk
  uint32_t partialCount;           // bytes of it consumed; 0 = none
  uint32_t utf8Length;             // trailing-byte count of the UTF-8 sequence being read
  const uint8_t* data;             // the current chunk: next byte (the caller's memory, never kept)
  uint32_t remaining;              //   and bytes left
  uint32_t afterCR;                // 1 when the last character decoded from the bytes was a CR
  uint32_t* pushback;              // characters given back, read last-in first-out
  uint32_t pushbackCount;
  uint32_t pushbackCapacity;       // entries allocated
  // The keyword matcher (xml/engine/tokenizer.cpp). Between tokens it is at rest (root, no tail, count 0,
  // token 0, sawNonBlank 0); it holds a partial keyword only after a nextToken that answered end of data.
  uint32_t* keywordChars;          // code points consumed for the token in progress (kept after it, for unread)
  uint32_t keywordCount;
  uint32_t keywordCapacity;        // entries allocated
  uint32_t trieState;              // TRIE_ROOT at rest
  uint32_t tailIndex;              // position in the trie's tail table; 0 = not in a tail
  uint32_t token;                  // code of the trie node reached so far (0 = only a prefix)
  uint32_t sawNonBlank;            // 1 when a consumed character was not white space
  uint32_t tokenLength;            // characters consumed by the last token returned
  uint32_t lastToken;              // code of the last token returned; 0 once it was given back
};

// Puts a fresh input on top of the parser's stack: position 1/1, empty pushback stack of 50 entries,
// keyword buffer of 50 entries, matcher at rest, encoding 0, and the appendChar of the input below.
// 0 or ZEB_NO_MEMORY; nothing is left allocated on failure.
uint32_t pushInput(XmlParser* parser) noexcept;
// Unlinks the top input and frees it with every buffer it owns. 0 (also with no input) or the pool's status.
uint32_t popInput(XmlParser* parser) noexcept;

// Chunks into the current input: the first-chunk work, encoding detection and the switch to a declared
// encoding.
// Owns: feedChunk, detectEncoding, switchEncoding, keepEncodingName. The readers they install are reader.cpp's.
#include <cstring>

#include "common/codepages.h"
#include "common/shared_state.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/scan_text.h"
#include "xml/input/reader.h"

namespace {

constexpr uint32_t NAME_BUFFER_SIZE = 32;   // the host's names of forms 3 and 6 fit in 31 characters
constexpr char SESSION_NAME[] = "U_SESSION_CE";
constexpr uint32_t SESSION_NAME_LENGTH = sizeof(SESSION_NAME) - 1;

// One row of detection: the first `length` bytes select `encoding`. A row either consumes a byte-order
// mark (`markLength` bytes, never delivered) or names the characters its bytes decode to, which are given
// back when the bytes had been held back (the bytes themselves are then gone).
struct DetectRow {
  uint8_t bytes[4];
  uint32_t length;
  uint32_t encoding;
  uint32_t markLength;
  uint8_t decoded[4];
  uint32_t decodedCount;
};

// First match wins; no match means the session encoding.
constexpr DetectRow DETECT_ROWS[] = {
    {{0x3C, 0x00, 0x00, 0x00}, 4, ENC_UCS4LE, 0, {'<'}, 1},
    {{0x00, 0x00, 0x00, 0x3C}, 4, ENC_UCS4BE, 0, {'<'}, 1},
    // UCS-4 marks before the UTF-16 ones: FF FE 00 00 would otherwise read as a UTF-16 mark and a NUL.
    {{0xFF, 0xFE, 0x00, 0x00}, 4, ENC_UCS4LE, 4, {}, 0},
    {{0x00, 0x00, 0xFE, 0xFF}, 4, ENC_UCS4BE, 4, {}, 0},
    {{0xFF, 0xFE}, 2, ENC_UTF16LE, 2, {}, 0},
    {{0x3C, 0x00, 0x3F, 0x00}, 4, ENC_UTF16LE, 0, {'<', '?'}, 2},
    {{0xFE, 0xFF}, 2, ENC_UTF16BE, 2, {}, 0},
    {{0x00, 0x3C, 0x00, 0x3F}, 4, ENC_UTF16BE, 0, {'<', '?'}, 2},
    {{0x4C, 0x6F, 0xA7, 0x94}, 4, ENC_EBCDIC_1047, 0, {'<', '?', 'x', 'm'}, 4},
    {{0x3C, 0x3F, 0x78, 0x6D}, 4, ENC_UTF8, 0, {'<', '?', 'x', 'm'}, 4},
    // The UTF-8 byte-order mark, which many editors write before the declaration.
    {{0xEF, 0xBB, 0xBF}, 3, ENC_UTF8, 3, {}, 0},
};

// The first row whose bytes the `count` first bytes begin with (fewer than four only at the end of the input).
const DetectRow* matchRow(const uint8_t* first, uint32_t count) noexcept {
  for (const DetectRow& row : DETECT_ROWS) {
    if (row.length <= count && std::memcmp(row.bytes, first, row.length) == 0) return &row;
  }
  return nullptr;
}

// A byte-order mark in an input whose encoding the caller fixed: a signature, skipped, and its byte order is
// the one read (a caller that names "UTF-16" gets the host's big-endian number, and the file may well be
// little-endian). Marks of another family are not looked for: the caller's family stands.
struct MarkRow {
  uint32_t fixed;      // the caller's encoding
  uint8_t bytes[4];
  uint32_t length;
  uint32_t encoding;   // what the mark says
};
constexpr MarkRow MARK_ROWS[] = {
    {ENC_UTF8, {0xEF, 0xBB, 0xBF}, 3, ENC_UTF8},
    {ENC_UTF16LE, {0xFF, 0xFE}, 2, ENC_UTF16LE},
    {ENC_UTF16LE, {0xFE, 0xFF}, 2, ENC_UTF16BE},
    {ENC_UTF16BE, {0xFF, 0xFE}, 2, ENC_UTF16LE},
    {ENC_UTF16BE, {0xFE, 0xFF}, 2, ENC_UTF16BE},
    {ENC_UCS4LE, {0xFF, 0xFE, 0x00, 0x00}, 4, ENC_UCS4LE},
    {ENC_UCS4LE, {0x00, 0x00, 0xFE, 0xFF}, 4, ENC_UCS4BE},
    {ENC_UCS4BE, {0xFF, 0xFE, 0x00, 0x00}, 4, ENC_UCS4LE},
    {ENC_UCS4BE, {0x00, 0x00, 0xFE, 0xFF}, 4, ENC_UCS4BE},
};

// Whether a mark for `s`'s encoding starts with the held bytes followed by `next` (none: the held bytes
// alone), and the mark that the held bytes complete, if any.
bool markGoesOn(const InputState* s, const uint8_t* next, const MarkRow** complete) noexcept {
  uint32_t held = s->detectCount;
  bool any = false;
  *complete = nullptr;
  for (const MarkRow& row : MARK_ROWS) {
    if (row.fixed != s->encoding || row.length < held + (next != nullptr ? 1 : 0)) continue;
    if (std::memcmp(row.bytes, s->detectBytes, held) != 0) continue;
    if (next != nullptr && row.bytes[held] != *next) continue;
    any = true;
    if (next == nullptr && row.length == held) *complete = &row;
  }
  return any;
}

// Looks at the first bytes of an input with a fixed encoding for a mark, holding them in detectBytes across
// chunks while they could still begin one. A byte that no mark goes on with is not taken, so what stays held
// when there is no mark is a mark's beginning: at most the start of one character, which feedChunk's
// decodeHeldBytes leaves partial for the chunk to complete. 0 once decided (the mark consumed and its
// encoding set) or while nothing has arrived; ZEB_END_OF_DATA while the bytes held could begin a mark.
uint32_t checkFixedMark(InputState* s) noexcept {
  for (;;) {
    const MarkRow* complete = nullptr;
    if (!markGoesOn(s, nullptr, &complete)) break;   // no mark for this encoding
    if (complete != nullptr) {
      s->encoding = complete->encoding;
      s->detectCount = 0;
      break;
    }
    if (s->remaining == 0) {
      // An empty chunk decides nothing and holds nothing: the reader finds nothing to read, and the next chunk
      // is looked at again.
      if (s->final == 0) return s->detectCount != 0 ? ZEB_END_OF_DATA : 0;
      break;   // the input ends inside what would have been a mark: its bytes are read as they are
    }
    if (!markGoesOn(s, s->data, &complete)) break;
    s->detectBytes[s->detectCount++] = *s->data;
    ++s->data;
    --s->remaining;
  }
  s->markChecked = 1;
  return 0;
}

// The bytes held back by detection after the encoding was chosen (a byte-order mark removed) are decoded
// now, while the chunk waits, and given back so that they are read first and in order. The position is
// restored afterwards, so that reading them again counts exactly as reading them from the bytes would; a
// character cut by the end of the held bytes stays partial and is completed from the chunk. Relies on the
// pushback stack being empty, which it is: nothing is read before detection ends. A character that is not
// allowed is given back like the others, and so are bytes that are no character, as PUSHBACK_MALFORMED, so
// that either error comes when the reader reaches it, after the characters before it and before those after it,
// as when read from the chunk.
uint32_t decodeHeldBytes(XmlParser* parser, InputState* s) noexcept {
  const uint8_t* data = s->data;
  uint32_t remaining = s->remaining;
  uint32_t final = s->final;
  uint32_t line = s->line;
  uint32_t column = s->column;
  uint8_t held[4];
  std::memcpy(held, s->detectBytes, sizeof(held));
  s->data = held;
  s->remaining = s->detectCount;
  s->final = 0;
  s->detectCount = 0;
  uint32_t kept[4];
  uint32_t keptCount = 0;
  uint32_t status = 0;
  while (keptCount < 4) {
    uint32_t ch = 0;
    uint32_t charClass = 0;
    status = s->nextChar(parser, &ch, &charClass);
    // A character that is not allowed is kept like the others: given back, it is classified and refused
    // again when it is reached, after the characters before it, as it would be when read from the chunk.
    // Bytes that are no character are kept as their mark: each such failure consumes at least its lead byte,
    // so four entries still hold everything four bytes decode to.
    if (status == ZEB_CHARACTER_NOT_ALLOWED) status = 0;
    if (status == PX_MALFORMED_INPUT) {
      status = 0;
      ch = PUSHBACK_MALFORMED;
    }
    if (status != 0) break;
    kept[keptCount++] = ch;
  }
  s->data = data;
  s->remaining = remaining;
  s->final = final;
  if (status != 0 && !isEndOfData(status)) return status;
  while (keptCount > 0) {
    status = pushBackChar(parser, kept[--keptCount]);
    if (status != 0) return status;
  }
  s->line = line;
  s->column = column;
  return 0;
}

// The document's first event: the name of the encoding known before detection (the caller's, or none).
uint32_t reportStartDocument(XmlParser* parser, InputState* s) noexcept {
  StartDocumentFn callback = callbackAs<DOC_START_DOCUMENT>(parser->documentCallbacks);
  if (s->previous != nullptr || callback == nullptr) return 0;
  char name[NAME_BUFFER_SIZE];
  uint32_t length = NAME_BUFFER_SIZE;
  uint32_t status = hostCall<21, 7>(pxmlHost(), s->encoding, ENC_FORM_STANDARD, name, &length);
  const char* text = name;
  if (status != 0) {
    if (s->encoding != parser->shared->sessionEncoding) return status;
    text = SESSION_NAME;
    length = SESSION_NAME_LENGTH;
  }
  return stopByCallback(parser, callback(parser->userData, text, length));
}

// A copy of `text` (the host's literal encoding) in the parser's internal text form, from the shared pool.
uint32_t copyHostName(XmlParser* parser, const char* text, uint32_t length, char** copyOut,
                      uint32_t* copyLengthOut) noexcept {
  *copyOut = nullptr;
  *copyLengthOut = 0;
  if (length == 0) return 0;
  HostRecord* host = pxmlHost();
  MemoryPool* pool = parser->shared->pool;
  uint32_t size = length;
  bool wide = (parser->flags & PARSE_WIDE_TEXT) != 0;
  if (wide) {
    uint32_t probe = 0;
    uint32_t needed = 0;
    uint32_t status =
        hostCall<0, 333>(host, static_cast<const void*>(text), length, ENC_WINDOWS_1252, static_cast<void*>(nullptr),
                         &probe, ENC_UTF16BE, &needed);
    if (status != 0 && !statusIs(status, ZEB_TARGET_TOO_SMALL)) return status;
    size = needed;
    if (size == 0) return 0;
  }
  auto* copy = static_cast<char*>(pool->allocate(pool, size, 0));
  if (copy == nullptr) return ZEB_NO_MEMORY;
  if (wide) {
    uint32_t written = size;
    uint32_t status = hostCall<0, 333>(host, static_cast<const void*>(text), length, ENC_WINDOWS_1252,
                                       static_cast<void*>(copy), &written, ENC_UTF16BE, static_cast<uint32_t*>(nullptr));
    if (status != 0) {
      pool->release(pool, copy, size, 0);
      return status;
    }
  } else {
    std::memcpy(copy, text, length);
  }
  *copyOut = copy;
  *copyLengthOut = size;
  return 0;
}

}  // namespace

uint32_t keepEncodingName(XmlParser* parser, InputState* s) noexcept {
  HostRecord* host = pxmlHost();
  char name[NAME_BUFFER_SIZE];
  uint32_t length = NAME_BUFFER_SIZE;
  uint32_t status = hostCall<21, 7>(host, s->encoding, ENC_FORM_STANDARD, name, &length);
  if (status != 0) {
    length = NAME_BUFFER_SIZE;
    status = hostCall<21, 7>(host, s->encoding, ENC_FORM_LONG, name, &length);
    if (status != 0) return status;
  }
  char* copy = nullptr;
  uint32_t copyLength = 0;
  status = copyHostName(parser, name, length, &copy, &copyLength);
  if (status != 0) return status;
  if (s->encodingName != nullptr) {
    MemoryPool* pool = parser->shared->pool;
    pool->release(pool, s->encodingName, s->encodingNameLength, 0);
  }
  s->encodingName = copy;
  s->encodingNameLength = copyLength;
  return 0;
}

namespace {

// The host's number for a declared name held in the internal text form. With PARSE_WIDE_TEXT the name is
// converted to the host's literal encoding into a temporary block first.
uint32_t lookUpDeclaredName(XmlParser* parser, const char* name, uint32_t length, uint32_t* numberOut) noexcept {
  HostRecord* host = pxmlHost();
  if ((parser->flags & PARSE_WIDE_TEXT) == 0) return hostCall<21, 6>(host, ENC_FORM_ANY, name, length, numberOut);
  uint32_t probe = 0;
  uint32_t needed = 0;
  uint32_t status = hostCall<0, 333>(host, static_cast<const void*>(name), length, ENC_UTF16BE,
                                     static_cast<void*>(nullptr), &probe, ENC_WINDOWS_1252, &needed);
  if (status != 0 && !statusIs(status, ZEB_TARGET_TOO_SMALL)) return status;
  if (needed == 0) return hostCall<21, 6>(host, ENC_FORM_ANY, static_cast<const char*>(nullptr), 0u, numberOut);
  MemoryPool* pool = parser->shared->pool;
  auto* narrow = static_cast<char*>(pool->allocate(pool, needed, 0));
  if (narrow == nullptr) return ZEB_NO_MEMORY;
  uint32_t written = needed;
  status = hostCall<0, 333>(host, static_cast<const void*>(name), length, ENC_UTF16BE, static_cast<void*>(narrow),
                            &written, ENC_WINDOWS_1252, static_cast<uint32_t*>(nullptr));
  if (status == 0) status = hostCall<21, 6>(host, ENC_FORM_ANY, static_cast<const char*>(narrow), written, numberOut);
  pool->release(pool, narrow, needed, 0);
  return status;
}

// The byte-order families: a name of the same family as the detected encoding cannot change its byte
// order, which the first bytes fixed (names such as "UTF-16", "UCS-4" or "ISO-10646-UCS-2" fix none and
// the host maps them to its big-endian number; an explicit order that contradicts the bytes would only
// garble every character that follows).
enum class Family { UTF16, UCS4, OTHER };
Family familyOf(uint32_t number) noexcept {
  if (number == ENC_UTF16LE || number == ENC_UTF16BE) return Family::UTF16;
  if (number == ENC_UCS4LE || number == ENC_UCS4BE) return Family::UCS4;
  return Family::OTHER;
}

constexpr uint32_t DECLARED_NAME_BYTES = 96;   // bytes of a declared name a message carries

// What the first bytes showed, as the contradiction's message names it.
const char* familyWord(Family family) noexcept {
  return family == Family::UTF16 ? "UTF-16" : family == Family::UCS4 ? "UCS-4" : "8-bit";
}

// PX_ENCODING_CONTRADICTED: the declaration names an encoding of another width than the bytes it is written in
// (the bytes were read as 8-bit and the name says UTF-16, or the reverse); switching would garble everything
// after it. The message carries the name as written, in ASCII (an encoding name is ASCII, fitsEncodingName),
// and the family the bytes show (host service 0/144, kind PX_MESSAGE_ENCODING_FAMILY; the host's status when it
// builds one). The fault is placed at the name's first character: the reader stands after its closing quote.
uint32_t refuseContradiction(XmlParser* parser, const char* name, uint32_t length, Family bytes) noexcept {
  const InputState* s = parser->input;
  bool wide = (parser->flags & PARSE_WIDE_TEXT) != 0;
  uint32_t characters = wide ? length / 2 : length;
  if (s->column > characters + 1) {
    parser->errorLine = s->line;
    parser->errorColumn = s->column - characters - 1;
  }
  const uint16_t* page =
      wide || parser->byteTable == nullptr ? nullptr : decodingTableOf(parser->shared->sessionEncoding);
  char written[DECLARED_NAME_BYTES];
  uint32_t count = 0;
  for (uint32_t i = 0; i < characters && count < DECLARED_NAME_BYTES; ++i) {
    uint32_t ch = 0;
    if (wide) {
      ch = (static_cast<uint32_t>(static_cast<uint8_t>(name[2 * i])) << 8) | static_cast<uint8_t>(name[2 * i + 1]);
    } else {
      ch = static_cast<uint8_t>(name[i]);
      if (page != nullptr) ch = page[ch];
    }
    written[count++] = ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  const char* word = familyWord(bytes);
  const MessageArg args[2] = {{MSG_TEXT, count, written, 0},
                              {MSG_TEXT, static_cast<uint32_t>(std::strlen(word)), word, 0}};
  uint32_t status = hostCall<0, 144>(pxmlHost(), PX_ENCODING_CONTRADICTED, PX_MESSAGE_ENCODING_FAMILY, 2u,
                                     static_cast<const MessageArg*>(args));
  return status != 0 ? status : PX_ENCODING_CONTRADICTED;
}

// Detection of a whole input of one to three bytes, all held in detectBytes: a row short enough (a byte-order
// mark) chooses, its mark consumed, else the session encoding; feedChunk decodes what stays held.
uint32_t detectShortInput(XmlParser* parser, InputState* s) noexcept {
  const DetectRow* row = matchRow(s->detectBytes, s->detectCount);
  if (row == nullptr) {
    s->encoding = parser->shared->sessionEncoding;
    return 0;
  }
  s->encoding = row->encoding;
  // Only rows with a mark are shorter than four bytes.
  s->detectCount -= row->markLength;
  std::memmove(s->detectBytes, s->detectBytes + row->markLength, s->detectCount);
  return 0;
}

}  // namespace

uint32_t detectEncoding(XmlParser* parser) noexcept {
  InputState* s = parser->input;
  uint32_t held = s->detectCount;
  if (uint64_t{held} + s->remaining < 4) {
    if (s->remaining != 0) std::memcpy(s->detectBytes + held, s->data, s->remaining);
    s->detectCount = held + s->remaining;
    s->data += s->remaining;
    s->remaining = 0;
    // The final chunk decides with what there is ("<a>" is a document too, cut short); only an input without a
    // single byte is never decoded.
    if (s->final == 0 || s->detectCount == 0) return ZEB_END_OF_DATA;
    return detectShortInput(parser, s);
  }
  uint8_t first[4];
  if (held != 0) {
    // The held prefix is completed from the chunk; those bytes now live in detectBytes only.
    uint32_t taken = 4 - held;
    std::memcpy(s->detectBytes + held, s->data, taken);
    s->data += taken;
    s->remaining -= taken;
    s->detectCount = 4;
    std::memcpy(first, s->detectBytes, 4);
  } else {
    std::memcpy(first, s->data, 4);
  }
  const DetectRow* row = matchRow(first, 4);
  if (row == nullptr) {
    s->encoding = parser->shared->sessionEncoding;   // held bytes, if any, are decoded by feedChunk
    return 0;
  }
  s->encoding = row->encoding;
  if (row->markLength != 0) {
    if (held != 0) {
      s->detectCount = 4 - row->markLength;
      std::memmove(s->detectBytes, s->detectBytes + row->markLength, s->detectCount);
    } else {
      s->data += row->markLength;
      s->remaining -= row->markLength;
    }
    return 0;
  }
  if (held == 0) return 0;   // the reader decodes the bytes from the chunk
  s->detectCount = 0;
  s->column += row->decodedCount;   // the pushes below move it back to where it stands now
  for (uint32_t i = row->decodedCount; i > 0; --i) {
    uint32_t status = pushBackChar(parser, row->decoded[i - 1]);
    if (status != 0) return status;
  }
  return 0;
}

uint32_t feedChunk(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t final) noexcept {
  InputState* s = parser->input;
  bool due = s->encoding == 0 || s->nextChar == nullptr;
  if (s->started == 0) {
    // An input's first chunk is known by its flag, so a first chunk of (null, 0) is a first chunk like any.
    s->started = 1;
    s->line = 1;
    s->column = 1;
    due = true;
    uint32_t status = reportStartDocument(parser, s);
    if (status != 0) return status;
  }
  s->data = data;
  s->remaining = data != nullptr ? length : 0;
  s->final = final != 0 ? 1 : 0;
  if (s->encoding != 0 && s->encodingKnown == 0 && s->markChecked == 0) {
    uint32_t before = s->encoding;
    uint32_t status = checkFixedMark(s);
    if (status != 0) return status;
    if (s->encoding != before) due = true;
  }
  if (due) {
    if (s->encoding == 0) {
      uint32_t status = detectEncoding(parser);
      if (status != 0) return status;
      s->encodingKnown = 1;
    }
    uint32_t status = selectReader(parser);
    if (status != 0) return status;
  }
  if (s->detectCount != 0) return decodeHeldBytes(parser, s);
  return 0;
}

uint32_t switchEncoding(XmlParser* parser, const char* name, uint32_t length) noexcept {
  InputState* s = parser->input;
  if (s->encodingKnown == 0) return 0;   // the caller fixed the encoding: the declaration is not looked at
  uint32_t status = 0;
  if (parser->documentCallbacks[DOC_XML_DECL] != nullptr) {
    status = keepEncodingName(parser, s);
    if (status != 0) return status;
  }
  uint32_t number = 0;
  status = lookUpDeclaredName(parser, name, length, &number);
  if (status != 0) return status;
  if (number == s->encoding) return 0;
  Family family = familyOf(number);
  Family detected = familyOf(s->encoding);
  if (family != detected) return refuseContradiction(parser, name, length, detected);
  if (family != Family::OTHER) return 0;
  uint32_t previous = s->encoding;
  NextCharFn previousReader = s->nextChar;
  const uint16_t* previousPage = s->codePage;
  s->encoding = number;
  status = selectReader(parser);
  if (status != 0) {
    s->encoding = previous;
    s->nextChar = previousReader;
    s->codePage = previousPage;
    return status;
  }
  // Every reader leaves a character complete when it delivers one, so no partial state is carried over.
  s->partialCount = 0;
  s->partialValue = 0;
  s->utf8Length = 0;
  return 0;
}

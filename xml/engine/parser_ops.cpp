// The parser operations that run the caller's callbacks: push parse, the pull loop over an input source, and
// checkNames. Owns: pushParse, parseFromSource, checkNames and the re-entry guard they share.
//
// Each of them marks the parser busy while it runs, so that a callback that turns to its own parser may ask
// the queries but cannot parse, reset or check it underneath the running operation; a destroy asked for
// meanwhile is done as the operation returns, never while its frames are still on the stack.
#include <cstring>

#include "common/shared_state.h"
#include "xml/engine/names.h"
#include "xml/engine/parser.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/engine/scanner.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/host.h"

namespace {

constexpr uint32_t MESSAGE_TEXT_LIMIT = 96;   // bytes of an entry quoted in a checkNames message
constexpr uint32_t CHECK_MESSAGE_KIND = 3;    // 0/144 kind: entry length, bytes quoted, the quoted text
constexpr uint32_t NAME_TERMINATOR = ' ';     // ends the name of every checkNames entry
constexpr uint32_t ERROR_MODE_CLEAN_UP = 1;   // 0/140 mode while a source is closed after an error

// The end of a guarded operation: the guard is lifted, and a destroy asked for meanwhile is done now.
uint32_t finishOperation(XmlParser* parser, uint32_t status) noexcept {
  parser->busy = 0;
  if (parser->destroyPending != 0) destroyNow(parser);
  return status;
}

InputState* documentInput(XmlParser* parser) noexcept {
  InputState* s = parser->input;
  while (s != nullptr && s->previous != nullptr) s = s->previous;
  return s;
}

// The reader's or a source's end of data: low part ZEB_END_OF_DATA and no error bit.
bool endOfData(uint32_t status) noexcept { return isEndOfData(status) && !isError(status); }

// Whether the scanner's result ends the pull loop: anything but its own request for more input.
bool parseEnded(const XmlParser* parser, uint32_t status) noexcept {
  return !endOfData(status) || parser->stopped != 0 || parser->callbackStatus != 0;
}

// A failed check: the host's status carrying the entry (never quoting more bytes than the entry has, at most
// MESSAGE_TEXT_LIMIT), or `code` when the host builds none.
uint32_t failedCheck(const ListEntry* entry, uint32_t code) noexcept {
  uint32_t length = entry->text != nullptr ? entry->length : 0;
  uint32_t quoted = length < MESSAGE_TEXT_LIMIT ? length : MESSAGE_TEXT_LIMIT;
  const MessageArg args[3] = {{MSG_NUMBER, 0, nullptr, length},
                              {MSG_NUMBER, 0, nullptr, quoted},
                              {MSG_TEXT, quoted, entry->text, 0}};
  uint32_t status = hostCall<0, 144>(pxmlHost(), code, CHECK_MESSAGE_KIND, 3u, static_cast<const MessageArg*>(args));
  return status != 0 ? status : code;
}

// Reads the entry as exactly one name. The entry's bytes are the chunk; when the name runs to their end the
// parser gives back its own terminator, so the name never depends on what follows the entry in the caller's
// memory, and the characters of the entry are read by the input's reader as they would be in a document.
// 0 with the name's parts where readName left them in the text buffer (read them before anything else writes
// it), or: `failed` set (not a single name), or the status of feeding or of the pool.
uint32_t readEntryName(XmlParser* parser, const ListEntry* entry, const char** local, uint32_t* localLength,
                       const char** prefix, uint32_t* prefixLength, bool* failed) noexcept {
  static constexpr uint8_t NO_BYTES[1] = {0};
  *failed = false;
  const uint8_t* bytes = entry->text != nullptr ? reinterpret_cast<const uint8_t*>(entry->text) : NO_BYTES;
  uint32_t length = entry->text != nullptr ? entry->length : 0;
  uint32_t status = feedChunk(parser, bytes, length, 0);
  if (status != 0) return status;
  InputState* s = parser->input;
  status = readName(parser, local, localLength, prefix, prefixLength);
  if (status == 0) {
    // The name ended before the entry did.
    *prefix = *local = nullptr;
    *failed = true;
  } else if (endOfData(status) && s->partialCount == 0) {
    status = pushBackChar(parser, NAME_TERMINATOR);
    if (status == 0) status = readName(parser, local, localLength, prefix, prefixLength);
    if (status == 0) {
      uint32_t ch = 0;
      uint32_t charClass = 0;
      status = s->nextChar(parser, &ch, &charClass);   // the terminator itself
      if (status != 0) *prefix = *local = nullptr;
    } else if (!statusIs(status, ZEB_NO_MEMORY)) {
      *failed = true;
    }
  } else if (!statusIs(status, ZEB_NO_MEMORY)) {
    *failed = true;   // a character that cannot start or continue a name, or one cut by the entry's end
  }
  if (*failed || status != 0) {
    parser->textLength = 0;
    parser->colonOffset = 0;
    if (*failed) status = 0;
  }
  return status;
}

uint32_t checkDeclared(XmlParser* parser, const ListEntry* entry) noexcept {
  const char* local = nullptr;
  const char* prefix = nullptr;
  uint32_t localLength = 0;
  uint32_t prefixLength = 0;
  bool failed = false;
  uint32_t status = readEntryName(parser, entry, &local, &localLength, &prefix, &prefixLength, &failed);
  if (status != 0) return status;
  if (!failed && (prefix != nullptr || local == nullptr)) failed = true;
  // Bound to no namespace: it only reserves the prefix. A prefix bound anywhere (xml included) is refused.
  // The binding copies the name out of the text buffer.
  if (!failed) status = declarePrefix(parser, local, localLength, nullptr, 0, nullptr);
  return failed ? failedCheck(entry, PX_CHECK_DECLARED) : status;
}

uint32_t checkUsed(XmlParser* parser, const ListEntry* entry) noexcept {
  const char* local = nullptr;
  const char* prefix = nullptr;
  uint32_t localLength = 0;
  uint32_t prefixLength = 0;
  bool failed = false;
  uint32_t status = readEntryName(parser, entry, &local, &localLength, &prefix, &prefixLength, &failed);
  if (status != 0) return status;
  if (!failed && local == nullptr) failed = true;   // "p:" has no local part
  if (!failed) {
    const char* name = nullptr;
    uint32_t nameLength = 0;
    status = resolvePrefix(parser, prefix, prefixLength, &name, &nameLength);
    if (statusIs(status, PX_PREFIX_UNBOUND)) failed = true;
  }
  return failed ? failedCheck(entry, PX_CHECK_USED) : status;
}

// Closes the source after a failed pull with the host's error mode set for clean-up, then restores it.
void closeAfterError(InputSource* source) noexcept {
  HostRecord* host = pxmlHost();
  uint32_t previous = hostCall<0, 140>(host, ERROR_MODE_CLEAN_UP);
  source->ops->close(source);
  hostCall<0, 140>(host, previous);
}

}  // namespace

uint32_t pushParse(XmlParser* parser, const uint8_t* data, uint32_t length, uint32_t isFinal) noexcept {
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->busy != 0) return PARSER_BUSY;
  if (parser->stopped != 0) return parser->stoppedStatus;
  parser->busy = 1;
  return finishOperation(parser, parseChunk(parser, data, length, isFinal));
}

uint32_t parseFromSource(XmlParser* parser, const uint8_t*, uint32_t, uint32_t) noexcept {
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->busy != 0) return PARSER_BUSY;
  if (parser->stopped != 0) return parser->stoppedStatus;
  InputState* document = documentInput(parser);
  InputSource* source = document != nullptr ? document->source : nullptr;
  if (source == nullptr) return ZEB_BAD_ARGUMENT;
  parser->busy = 1;
  uint32_t encoding = document->encoding;
  uint32_t status = source->ops->open(source, 0, 0, 0, 0, &encoding);
  if (status != 0) return finishOperation(parser, status);
  document->encoding = encoding;
  uint32_t final = 0;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (final == 0) {
      status = source->ops->read(source, &data, &length);
      if (status != 0) {
        if (!endOfData(status)) break;   // a read error ends the parse with that error
        data = nullptr;
        length = 0;
        final = 1;
      }
    }
    status = parseChunk(parser, data, length, final);
    // A final chunk always ends the parse; a destroy asked for by a callback ends it after this chunk.
    if (parseEnded(parser, status) || final != 0 || parser->destroyPending != 0) break;
  }
  if (status == 0) {
    status = source->ops->close(source);
  } else {
    closeAfterError(source);
  }
  return finishOperation(parser, status);
}

uint32_t checkNames(XmlParser* parser, const ListEntry* declared, const ListEntry* used) noexcept {
  if (parser == nullptr) return PX_NOT_LIVE;
  if (parser->busy != 0) return PARSER_BUSY;
  // A parser whose reset failed (or whose parse failed) is refused the way parse refuses it.
  if (parser->stopped != 0 && parser->stoppedStatus != 0) return parser->stoppedStatus;
  InputState* s = parser->input;
  if (s == nullptr) return ZEB_BAD_ARGUMENT;
  parser->busy = 1;
  // The entries are the caller's texts: read in the session encoding unless the caller named one, and never
  // through detection or the look for a byte-order mark, which would hold back short entries.
  if (s->encoding == 0) s->encoding = parser->shared->sessionEncoding;
  s->markChecked = 1;
  uint32_t status = 0;
  for (const ListEntry* e = declared; e != nullptr && status == 0; e = e->next) status = checkDeclared(parser, e);
  for (const ListEntry* e = used; e != nullptr && status == 0; e = e->next) status = checkUsed(parser, e);
  return finishOperation(parser, status);
}

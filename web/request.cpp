// Request composition: the session's OutputBuffer, the writing primitives with their conversion to the wire
// encoding and their trace lines, the request line, the common header block and Basic credentials.
// Owns: writeText, writeLine, writeValue, writeLiteral, writeRequestLine, writeNumberLine, writeCommonHeaders,
// encodeBase64, traceLine. Each operation's own header lines are written by the operation (web/operations.cpp,
// web/upload.cpp); sending is web/response.cpp's.
#include <cstring>

#include "frame/grow.h"
#include "frame/text.h"
#include "web/session.h"

namespace {

// Makes room for `extra` more bytes. The request buffer holds Base64 credentials, so it is never moved by a
// plain resize (which would leave the old block unwiped in the pool): a new block is taken, the bytes
// copied, the old block wiped and given back.
uint32_t ensureOutput(ClientSession* s, uint64_t extra) noexcept {
  OutputBuffer& out = s->output;
  uint64_t needed = uint64_t{out.length} + extra;
  // The sum is taken in 64 bits, so a large `extra` cannot wrap round and pass as already fitting.
  if (needed <= out.capacity) return 0;
  uint32_t grown = 0;
  uint32_t status = grownCapacity(out.capacity, needed, OUTPUT_MINIMUM, 1, &grown);
  if (status != 0) return status;
  MemoryPool* pool = sessionPool(s);
  auto* fresh = static_cast<char*>(pool->allocate(pool, grown, 0));
  if (fresh == nullptr) return ZEB_NO_MEMORY;
  if (out.buffer != nullptr) {
    if (out.length > 0) std::memcpy(fresh, out.buffer, out.length);
    // The whole capacity is wiped, not just `length`: bytes of an earlier, longer content can lie
    // beyond the current end.
    wipeMemory(out.buffer, out.capacity);
    pool->release(pool, out.buffer, out.capacity, 0);
  }
  // The fields change only once the new block is filled, so a failed call leaves the buffer as it
  // was. A successful call may move it, so a pointer into the buffer must be taken after this
  // call, not before.
  out.buffer = fresh;
  out.capacity = grown;
  return 0;
}

// Does no bounds check: the caller must have had ensureOutput succeed for at least `length` bytes
// just before.
void appendRaw(ClientSession* s, const void* data, uint32_t length) noexcept {
  std::memcpy(s->output.buffer + s->output.length, data, length);
  s->output.length += length;
}

// Collects the pieces of one header line until flushTrace hands them over together. A plain
// growBuffer is enough here, because the Base64 credentials go to the request through appendRaw
// and never pass this way.
uint32_t appendTrace(ClientSession* s, const char* text, uint32_t length) noexcept {
  OutputBuffer& out = s->output;
  uint32_t status = growBuffer(sessionHost(s), sessionPool(s), reinterpret_cast<void**>(&out.trace),
                               &out.traceCapacity, uint64_t{out.traceLength} + length, OUTPUT_MINIMUM);
  if (status != 0) return status;
  std::memcpy(out.trace + out.traceLength, text, length);
  out.traceLength += length;
  return 0;
}

void flushTrace(ClientSession* s) noexcept {
  traceLine(s, TRACE_LINE_SENT, s->output.trace, s->output.traceLength);
  // Only the length is reset; the block and its capacity serve the next line.
  s->output.traceLength = 0;
}

bool isAscii(const char* text, uint32_t length) noexcept {
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
  return true;
}

// Converts text into the free end of the request buffer, growing it when the host reports a longer result.
uint32_t convertInto(ClientSession* s, const char* text, uint32_t length, uint32_t sourceEncoding) noexcept {
  // UTF-8 and the literal encoding spell ASCII alike: no conversion needed.
  if (sourceEncoding == ENC_WIRE || ((sourceEncoding == ENC_WINDOWS_1252) && isAscii(text, length))) {
    // These bytes are already what the wire needs, so they are copied one for one and `length` is
    // the exact room.
    uint32_t status = ensureOutput(s, length);
    if (status != 0) return status;
    appendRaw(s, text, length);
    return 0;
  }
  // The first guess is one output byte for each input byte. A character can take more in the wire
  // encoding, so the host may ask for more: with 5 bytes free and 7 needed, the second pass makes
  // room for 7 and converts again from the start.
  uint64_t room = length;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint32_t status = ensureOutput(s, room);
    if (status != 0) return status;
    // Read after ensureOutput, which may have changed the capacity. The host is offered all the
    // free room, often more than `room`, which makes a second pass rarer.
    uint32_t free = s->output.capacity - s->output.length;
    uint32_t written = free;
    uint32_t needed = 0;
    status = hostCall<0, 333>(sessionHost(s), static_cast<const void*>(text), length, sourceEncoding,
                              static_cast<void*>(s->output.buffer + s->output.length), &written, ENC_WIRE, &needed);
    if (status == 0) {
      // The length moves only on success, so the output of a failed conversion stays beyond the
      // end and the next write covers it.
      s->output.length += written;
      return 0;
    }
    // A retry makes sense only when the host asks for more than it was just given; any other
    // failure goes straight to the caller.
    if (!statusIs(status, ZEB_TARGET_TOO_SMALL) || needed <= free) return status;
    room = needed;
  }
  return ZEB_TARGET_TOO_SMALL;
}

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "Authorization: Basic " and the Base64 form of user ":" password in the wire encoding. The joined text,
// its wire form and the Base64 text are wiped before they go back to the host's default pool; the trace
// shows the header name only.
uint32_t writeAuthorization(ClientSession* s) noexcept {
  HostRecord* host = sessionHost(s);
  MemoryPool* scratch = host->defaultPool != nullptr ? host->defaultPool : sessionPool(s);
  uint64_t joinedLength = uint64_t{s->userLength} + 1 + s->passwordLength;
  // Keeps the joined length within 32 bits for the casts below, with headroom for the growth by
  // conversion and Base64.
  if (joinedLength > UINT32_MAX / 8) return ZEB_NO_MEMORY;
  auto* joined = static_cast<char*>(scratch->allocate(scratch, static_cast<uint32_t>(joinedLength), 0));
  if (joined == nullptr) return ZEB_NO_MEMORY;
  std::memcpy(joined, s->user, s->userLength);
  // The separator is spelled in the session encoding because user, colon and password are
  // converted to the wire encoding as one text.
  joined[s->userLength] = sessionByte(':');
  if (s->passwordLength > 0) std::memcpy(joined + s->userLength + 1, s->password, s->passwordLength);
  uint32_t n = static_cast<uint32_t>(joinedLength);

  uint32_t wireCapacity = n;
  char* wire = nullptr;
  uint32_t wireLength = 0;
  uint32_t status = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    wire = static_cast<char*>(scratch->allocate(scratch, wireCapacity, 0));
    if (wire == nullptr) {
      status = ZEB_NO_MEMORY;
      break;
    }
    wireLength = wireCapacity;
    uint32_t needed = 0;
    status = hostCall<0, 333>(host, static_cast<const void*>(joined), n, sessionEncoding(), static_cast<void*>(wire),
                              &wireLength, ENC_WIRE, &needed);
    if (status == 0) break;
    wipeMemory(wire, wireCapacity);
    scratch->release(scratch, wire, wireCapacity, 0);
    // With `wire` cleared, a failed attempt leaves nothing to free after the loop; on success
    // `wireCapacity` is still the size of the block held.
    wire = nullptr;
    if (!statusIs(status, ZEB_TARGET_TOO_SMALL) || needed <= wireCapacity) break;
    wireCapacity = needed;
  }
  // Wiped before the status is looked at, so the failure paths of the loop pass through here too.
  wipeMemory(joined, n);
  scratch->release(scratch, joined, n, 0);
  if (status != 0) return status;

  uint64_t encodedCapacity = (uint64_t{wireLength} + 2) / 3 * 4;
  auto* encoded = static_cast<char*>(scratch->allocate(scratch, static_cast<uint32_t>(encodedCapacity), 0));
  if (encoded == nullptr) status = ZEB_NO_MEMORY;
  uint32_t encodedLength = 0;
  if (status == 0)
    status = encodeBase64(reinterpret_cast<const uint8_t*>(wire), wireLength, encoded,
                          static_cast<uint32_t>(encodedCapacity), &encodedLength);
  // Runs even when the Base64 block could not be had or the encoding failed; the steps below are
  // then skipped by `status`.
  wipeMemory(wire, wireCapacity);
  scratch->release(scratch, wire, wireCapacity, 0);
  if (status == 0) status = writeLiteral(s, "Authorization: Basic ");
  if (status == 0) status = ensureOutput(s, encodedLength);
  if (status == 0) appendRaw(s, encoded, encodedLength);   // into the request only, never into the trace copy
  if (encoded != nullptr) {
    wipeMemory(encoded, encodedCapacity);
    scratch->release(scratch, encoded, static_cast<uint32_t>(encodedCapacity), 0);
  }
  // Ends the header line and flushes its trace, which at this point holds just the header name and
  // scheme.
  if (status == 0) status = writeLine(s, nullptr, 0, ENC_LITERAL);
  return status;
}

}  // namespace

void traceLine(const ClientSession* s, uint32_t message, const char* text, uint32_t length) noexcept {
  HostRecord* host = sessionHost(s);
  if (s->trace == 0 || host == nullptr || host->traceLine == nullptr) return;
  host->traceLine(callerWord(s), TRACE_GROUP_WEB, message, length, length, text);
}

// Traces the text as given, before conversion, then appends its wire form to the request. Empty
// text returns at once, so `flush` has no effect with it.
uint32_t writeText(ClientSession* s, uint32_t flush, const char* text, uint32_t length,
                   uint32_t sourceEncoding) noexcept {
  if (length == 0) return 0;
  if (s->trace != 0) {
    uint32_t status = appendTrace(s, text, length);
    if (status != 0) return status;
    if (flush != 0) flushTrace(s);
  }
  return convertInto(s, text, length, sourceEncoding);
}

// With length 0 it just ends the line that earlier writes began, or writes an empty line if none
// is open. The trace gets the line without its CR LF.
uint32_t writeLine(ClientSession* s, const char* text, uint32_t length, uint32_t sourceEncoding) noexcept {
  uint32_t status = writeText(s, 0, text, length, sourceEncoding);
  if (status == 0) status = ensureOutput(s, 2);
  if (status != 0) return status;
  appendRaw(s, "\r\n", 2);
  if (s->trace != 0) flushTrace(s);
  return 0;
}

// For text from outside the program, such as a destination or lock token. A CR or LF in it would
// end the header early and let the rest pass as further headers, so such a value is refused.
uint32_t writeValue(ClientSession* s, const char* text, uint32_t length) noexcept {
  uint32_t start = s->output.length;
  uint32_t traceStart = s->output.traceLength;
  uint32_t status = writeText(s, 0, text, length, sessionEncoding());
  if (status != 0) return status;
  // The check reads the converted bytes, since the session encoding may spell these characters
  // differently.
  for (uint32_t i = start; i < s->output.length; ++i) {
    char c = s->output.buffer[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      // Request and trace both go back to where the value began; the header name written before it
      // stays.
      s->output.length = start;
      s->output.traceLength = traceStart;
      return WEB_HEADER_TEXT_CONTROL;
    }
  }
  return 0;
}

uint32_t writeLiteral(ClientSession* s, const char* literal) noexcept {
  return writeText(s, 0, literal, static_cast<uint32_t>(std::strlen(literal)), ENC_LITERAL);
}

uint32_t writeLiteralLine(ClientSession* s, const char* literal) noexcept {
  return writeLine(s, literal, static_cast<uint32_t>(std::strlen(literal)), ENC_LITERAL);
}

// `method` carries its own trailing blank. A null `target` stands for the session's current one,
// which is how a request repeated after followRedirect picks up the new URL.
uint32_t writeRequestLine(ClientSession* s, const char* method, const char* target, uint32_t targetLength) noexcept {
  uint32_t status = writeLiteral(s, method);
  if (target == nullptr) {
    target = s->requestTarget;
    targetLength = s->requestTargetLength;
  }
  if (status == 0) status = writeText(s, 0, target, targetLength, sessionEncoding());
  if (status == 0) status = writeLiteralLine(s, " HTTP/1.1");
  return status;
}

// `name` is written as it stands, so it must include the colon and blank.
uint32_t writeNumberLine(ClientSession* s, const char* name, uint64_t value) noexcept {
  char digits[32];
  uint32_t length = 0;
  uint32_t status = formatLength(value, digits, sizeof digits, nullptr, &length);
  if (status == 0) status = writeLiteral(s, name);
  if (status == 0) status = writeLine(s, digits, length, ENC_LITERAL);
  return status;
}

// "If: <absolute URL> (<token>)": the held token whole, as the server issued it (servers issue tokens of every
// form and length: opaquelocktoken:, urn:uuid:, bare numbers), tagged with the resource it was taken on. The URL
// is the absolute form without its fragment, which never belongs to a resource name.
static uint32_t writeIfHeader(ClientSession* s) noexcept {
  HostRecord* host = sessionHost(s);
  MemoryPool* scratch = host->defaultPool != nullptr ? host->defaultPool : sessionPool(s);
  char* url = nullptr;
  uint32_t urlLength = 0;
  uint32_t status = formatUrlProxyTarget(sessionLiterals(s), scratch, s->target, &url, &urlLength);
  if (status != 0) return status;
  status = writeLiteral(s, "If: <");
  if (status == 0) status = writeValue(s, url, urlLength);
  if (status == 0) status = writeLiteral(s, "> (<");
  if (status == 0) status = writeValue(s, s->lockToken, s->lockTokenLength);
  if (status == 0) status = writeLiteralLine(s, ">)");
  // The block is given back with one byte more than the text length, so `urlLength` must stay
  // unchanged until here.
  scratch->release(scratch, url, urlLength + 1, 0);
  return status;
}

// Must come last among the header writers: its final empty line closes the header block, so an
// operation's own lines, such as Destination in copyResource, go before it.
uint32_t writeCommonHeaders(ClientSession* s, uint32_t kind) noexcept {
  const HttpUrl& target = s->target->http;
  uint32_t status = writeLiteral(s, "Host: ");
  if (status == 0) status = writeValue(s, target.host.text, target.host.length);
  // The default port is left out; any other follows the host, as in "Host: name:8080".
  if (status == 0 && target.port != URL_PORT_HTTP) {
    char digits[8];
    uint32_t length = 0;
    status = formatDecimal(target.port, digits, 5, nullptr, &length);
    if (status == 0) status = writeLiteral(s, ":");
    if (status == 0) status = writeText(s, 0, digits, length, ENC_LITERAL);
  }
  if (status == 0) status = writeLine(s, nullptr, 0, ENC_LITERAL);
  if (status == 0) status = writeLiteralLine(s, "Accept: */*");
  if (status == 0) status = writeLiteralLine(s, "Accept-Charset: iso-8859-1,*,utf-8");
  if (status == 0) status = writeLiteralLine(s, "Accept-Encoding: identity");
  if (status == 0) status = writeLiteralLine(s, "Accept-Language: en");
  if (status == 0 && s->user != nullptr) status = writeAuthorization(s);
  if (status == 0) status = writeLiteralLine(s, "User-Agent: ZEB/zebhttp");
  // HTTP/1.0 knows neither chunked bodies nor 100-continue. Until a server's version is known it
  // is taken to be newer.
  bool http10 = s->httpVersionKnown != 0 && s->serverMajor == 1 && s->serverMinor == 0;
  if (status == 0 && (kind == REQUEST_POST || kind == REQUEST_PUT) && !http10) {
    status = writeLiteralLine(s, "Expect: 100-continue ");
    if (status == 0) status = writeLiteralLine(s, "Transfer-Encoding: chunked");
  }
  // A held token goes with the other request kinds; the lock operations are left out here.
  if (status == 0 && s->lockToken != nullptr && kind != REQUEST_LOCK && kind != REQUEST_LOCK_REFRESH &&
      kind != REQUEST_UNLOCK)
    status = writeIfHeader(s);
  if (status == 0) status = writeLine(s, nullptr, 0, ENC_LITERAL);
  return status;
}

uint32_t encodeBase64(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                      uint32_t* lengthOut) noexcept {
  constexpr uint32_t FAILED = 0xFFFFFFFFu;   // -1
  // Each started group of 3 bytes takes 4 characters: 4 input bytes give (4 + 2) / 3 * 4 = 8. No
  // terminating NUL is written or counted.
  uint64_t needed = (uint64_t{inputLength} + 2) / 3 * 4;
  if ((input == nullptr && inputLength > 0) || output == nullptr || lengthOut == nullptr || capacity < needed)
    return FAILED;
  uint32_t o = 0;
  uint32_t i = 0;
  for (; i + 3 <= inputLength; i += 3) {
    uint32_t group = (uint32_t{input[i]} << 16) | (uint32_t{input[i + 1]} << 8) | input[i + 2];
    output[o++] = BASE64_ALPHABET[(group >> 18) & 63];
    output[o++] = BASE64_ALPHABET[(group >> 12) & 63];
    output[o++] = BASE64_ALPHABET[(group >> 6) & 63];
    output[o++] = BASE64_ALPHABET[group & 63];
  }
  uint32_t left = inputLength - i;
  if (left > 0) {
    // The missing low bytes count as zero and '=' fills the group up to 4. One byte 0x4D gives
    // indexes 19 and 16, so "TQ=="; the two bytes 0x4D 0x61 give 19, 22 and 4, so "TWE=".
    uint32_t group = uint32_t{input[i]} << 16;
    if (left == 2) group |= uint32_t{input[i + 1]} << 8;
    output[o++] = BASE64_ALPHABET[(group >> 18) & 63];
    output[o++] = BASE64_ALPHABET[(group >> 12) & 63];
    output[o++] = left == 2 ? BASE64_ALPHABET[(group >> 6) & 63] : '=';
    output[o++] = '=';
  }
  *lengthOut = o;
  return 0;
}

// Creating the parser module's shared state: its pool, the session encoding and the converted constants.
// Compiled into both modules, each copy in its module's namespace (see shared_state.h).
#include "common/shared_state.h"

namespace {

struct Literal {
  const char* text;
  uint32_t length;
};

// ORDER SESSION_CONSTANTS
// The characters of each escape set pair up, in this order, with the replacements of escape.cpp
// (ORDER ESCAPE_SETS); every set begins with '>'.
constexpr Literal sessionLiterals[SESSION_CONSTANT_COUNT] = {
    {"xml", 3},   {"http://www.w3.org/XML/1998/namespace", 36},
    {"xmlns", 5}, {"1.0", 3},
    {"no", 2},    {"yes", 3},
    {"><&'\t\n\r", 7},  {"><&\"\t\n\r", 7},
    {"]", 1},     {"><&]\r", 5},
    {"&amp;", 5}, {"&apos;", 6},
    {"&#x5d;", 6}, {"&gt;", 4},
    {"&lt;", 4},  {"&quot;", 6},
    {"&#9;", 4},  {"&#10;", 5},
    {"&#13;", 5},
};
constexpr uint32_t WIDE_ENCODING = ENC_UTF16BE;   // one byte order for all 16-bit text of the parser

// Allocates exactly the byte length the constant has in `encoding` and converts it from the literal
// encoding into it.
uint32_t convertConstant(HostRecord* host, MemoryPool* pool, const Literal& literal, uint32_t bytes, uint32_t encoding,
                         CountedText* out) noexcept {
  auto* buffer = static_cast<char*>(pool->allocate(pool, bytes, POOL_ZERO));
  if (buffer == nullptr) return ZEB_NO_MEMORY;
  uint32_t length = bytes;
  uint32_t status =
      hostCall<0, 333>(host, literal.text, literal.length, ENC_WINDOWS_1252, buffer, &length, encoding, nullptr);
  if (status != 0) return status;
  out->text = buffer;
  out->length = length;
  return 0;
}

uint32_t fillState(HostRecord* host, SharedParserState* state) noexcept {
  // The session encoding as the host names it, then the number of that name: the number the parser
  // compares input encodings with.
  char name[12];
  uint32_t nameLength = sizeof name;
  uint32_t current = host->sessionEncoding != nullptr ? *host->sessionEncoding : ENC_WINDOWS_1252;
  uint32_t status = hostCall<21, 7>(host, current, ENC_FORM_SHORT, name, &nameLength);
  if (status != 0) return status;
  uint32_t number = 0;
  status = hostCall<21, 6>(host, ENC_FORM_SHORT, static_cast<const char*>(name), nameLength, &number);
  if (status != 0) return status;
  state->sessionEncoding = number;

  // Every literal is ASCII: in a UTF-8 session each converts to bytes of its own length, the UTF-8 that the
  // parser's text in that session is compared with.
  for (uint32_t i = 0; i < SESSION_CONSTANT_COUNT; ++i) {
    status = convertConstant(host, state->pool, sessionLiterals[i], sessionLiterals[i].length, number, &state->session[i]);
    if (status != 0) return status;
  }
  for (uint32_t i = 0; i < WIDE_CONSTANT_COUNT; ++i) {
    status = convertConstant(host, state->pool, sessionLiterals[i], 2 * sessionLiterals[i].length, WIDE_ENCODING,
                             &state->wide[i]);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

namespace ZEB_COPY {

uint32_t createSharedState(HostRecord* host, SharedParserState** stateOut) noexcept {
  *stateOut = nullptr;
  MemoryPool* pool = nullptr;
  uint32_t status = hostCall<0, 118>(host, &pool, nullptr, POOL_GRANULE, 0u, host->memoryParent);
  if (status != 0) return status;
  auto* state = static_cast<SharedParserState*>(pool->allocate(pool, sizeof(SharedParserState), POOL_ZERO));
  if (state == nullptr) {
    hostCall<0, 113>(host, pool);
    return ZEB_NO_MEMORY;
  }
  state->parentPool = host->memoryParent;
  state->pool = pool;
  status = fillState(host, state);
  if (status != 0) {
    hostCall<0, 113>(host, pool);   // frees the record and every constant with it
    return status;
  }
  *stateOut = state;
  return 0;
}

void destroySharedState(HostRecord* host, SharedParserState* state) noexcept {
  if (state != nullptr) hostCall<0, 113>(host, state->pool);
}

}  // namespace ZEB_COPY

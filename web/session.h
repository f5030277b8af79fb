// The web client's session: the ClientSession record with its output buffer, receive side, response state
// and body handler chain, the module's private instance record, and the routines the transport files share.
// Owns: WebInstance, ClientSession, OutputBuffer, BodyHandler, ChunkedDecoder and the declarations of
// web/session.cpp (sessions and the connection), web/request.cpp (composition), web/response.cpp (reading),
// web/upload.cpp and web/operations.cpp. URLs are web/url.h's; callers see include/zeb/web.h only.
#pragma once

#include <cstdint>

#include "web/url.h"
#include "web/web_frame.h"
#include "zeb/host.h"
#include "zeb/web.h"

constexpr uint32_t ENC_LITERAL = ENC_WINDOWS_1252;   // the module's own texts: method and header names
constexpr uint32_t ENC_WIRE = ENC_UTF8;              // everything in a request head

constexpr uint32_t RECEIVE_BUFFER_SIZE = 8192;       // one per session, allocated at its first response
// A large body is received into a buffer of its own, big enough that the host reads it straight from the
// system (no copy through its read-ahead) and the consumer gets few, large pieces. Made when a body with at
// least BODY_BUFFER_MINIMUM bytes to come (or of unknown length) is first read; kept until the session closes.
constexpr uint32_t BODY_BUFFER_SIZE = 256 * 1024;
constexpr uint64_t BODY_BUFFER_MINIMUM = 64 * 1024;
constexpr uint32_t OUTPUT_MINIMUM = 1024;            // the least a request or trace buffer grows to
// A server cannot make the client hold more than these: a header line (kept whole in the carry buffer
// across receives), a chunk gathered whole before it is handed on (a larger one goes on in pieces as it
// arrives), and the bytes of an unwanted body read off to keep the connection (a longer one closes it).
constexpr uint32_t HEADER_LINE_LIMIT = 65536;
constexpr uint32_t CHUNK_WHOLE_LIMIT = 65536;
constexpr uint64_t DRAIN_LIMIT = 65536;

constexpr uint32_t RETRY_SLEEP_MS = 500;             // before the one repetition of an unanswered request
constexpr uint32_t EXPECT_WAIT_MS = 1000;            // the most an upload waits for "100 Continue"
constexpr uint32_t UPLOAD_PIECE = 65536;             // what a body source is asked for at a time
constexpr uint32_t SPOOL_BLOCK = 0x8000;             // spool storage block: one spool read at a time

// The instance as the module keeps it: the public record first, so that the caller's pointer is also this.
struct WebInstance {
  ClientInstance instance;
  UrlLiterals* urlLiterals;       // the URL syntax in the session encoding (web/url.h)
  ClientSession* openSessions;    // every session not yet closed: destroyInstance closes them
};
inline WebInstance* webInstance(ClientInstance* instance) noexcept { return reinterpret_cast<WebInstance*>(instance); }

// The request being composed and its trace copy (the literal and session texts as written, one line).
struct OutputBuffer {
  ClientInstance* owner;    // its pool serves all growth
  char* buffer;             // wire bytes of the request head
  uint32_t capacity;
  uint32_t length;
  char* trace;              // the current line for the trace, in its source encodings
  uint32_t traceCapacity;
  uint32_t traceLength;
};

// BodyHandler::kind
constexpr uint32_t BODY_CONSUMER = 1;   // the caller's ReceiveCallback (GET, TRACE)
constexpr uint32_t BODY_SOURCE = 2;     // the caller's SourceCallback (POST, PUT)
constexpr uint32_t BODY_CHUNKED = 3;    // a chunked decoder (a ChunkedDecoder)

// One link of the chain that consumes a response body or supplies a request body.
struct BodyHandler {
  BodyHandler* next;
  ReceiveCallback receive;   // (user context, session, data, length, last); null: the bytes are dropped
  SourceCallback source;
  void* userContext;
  uint8_t* spare;            // a buffer of the link's own
  uint32_t spareSize;
  uint32_t trace;
  uint32_t kind;             // BODY_*
  uint32_t pooled;           // 1: allocated from the instance pool and freed with the chain; 0: the caller's
};

// ChunkedDecoder::state: what the next byte is.
constexpr uint32_t CHUNK_SIZE = 0;        // a hexadecimal digit of the size, or the end of the digits -> 1
constexpr uint32_t CHUNK_SIZE_LINE = 1;   // the rest of the size line up to its LF -> 2, or 4 after size 0
constexpr uint32_t CHUNK_DATA = 2;        // chunk bytes -> 3 when the chunk is complete
constexpr uint32_t CHUNK_DATA_END = 3;    // CR, then LF after the data -> 0
constexpr uint32_t CHUNK_TRAILER = 4;     // trailer lines up to the empty one -> 5
constexpr uint32_t CHUNK_DONE = 5;        // the body is complete; any further byte is not body

struct ChunkedDecoder {
  BodyHandler handler;      // first: the handler's user context is the decoder itself
  ClientSession* session;
  uint8_t* chunk;           // a small chunk gathered whole across receives
  uint32_t chunkCapacity;
  uint32_t chunkLength;     // bytes gathered
  uint64_t chunkSize;       // the size the line announced
  uint64_t remaining;       // of the size being read (state 0), of the chunk data (2), of CR LF (3)
  uint64_t totalDecoded;
  uint32_t state;           // CHUNK_*
  uint32_t digits;          // hexadecimal digits read on the size line
};

// What a response says, cleared before every request (ensureConnection).
struct ResponseState {
  uint32_t statusLineParsed;
  uint32_t headersComplete;
  uint32_t status;              // three digits
  uint32_t major, minor;        // this response's HTTP version
  uint32_t allow;               // ALLOW_* bits
  uint32_t dav;                 // the DAV compliance value (kept, not used)
  char* charset;                // texts as received, NUL-terminated copies from the pool
  uint32_t charsetLength;
  uint32_t charsetEncoding;
  char* location;
  uint32_t locationLength;
  char* lockToken;              // the Lock-Token header as received, angle brackets included
  uint32_t lockTokenLength;
  char* contentType;
  uint32_t contentTypeLength;
  uint32_t contentLengthKnown;
  uint32_t bodyComplete;
  uint32_t closeAfterResponse;  // Connection or Proxy-Connection: close, an HTTP/1.0 answer, bytes past the body
  uint32_t keepAlive;           // Connection: keep-alive (an HTTP/1.0 answer then keeps the connection)
  uint64_t contentLength;
  uint64_t bodyDelivered;       // bytes of the body taken from the connection
};

struct ClientSession {
  ClientInstance* owner;
  OutputBuffer output;
  uint32_t trace;               // non-zero: every line sent and received goes to the trace writer
  int32_t redirectCount;        // 0 between operations
  uint32_t options;
  ParsedUrl* target;
  ParsedUrl* proxy;             // null: none
  char* user;                   // NUL-terminated copies; the password is wiped before it is freed
  uint32_t userLength;
  char* password;
  uint32_t passwordLength;
  char* requestTarget;          // path form, or absolute form without fragment through a proxy
  uint32_t requestTargetLength;
  SocketHandle socket;          // null: none
  IoEvent event;
  uint8_t* receive;             // RECEIVE_BUFFER_SIZE bytes once allocated
  uint32_t receiveSize;
  uint32_t receiveHeld;         // bytes held from receive[0]
  uint32_t lastReceive;
  char* carry;                  // a header line cut by the end of a receive
  uint32_t carryCapacity;
  uint32_t carryLength;
  ResponseState response;
  BodyHandler* chain;
  char* lockToken;              // held lock token (a pool block of length + 1), sent in If headers
  uint32_t lockTokenLength;
  void* parser;                 // the WebDAV reader's parser, made at first need
  void* multistatus;
  // The module's own bookkeeping after the fields above.
  ClientSession* nextOpen;      // the instance's list of open sessions
  ClientSession* previousOpen;
  uint32_t httpVersionKnown;    // the first response's version is the server's, kept for the session
  uint32_t serverMajor, serverMinor;
  uint32_t requestKind;         // RequestKind of the request in flight
  uint32_t closeConnection;     // close before the next request
  uint32_t exchangeClean;       // 1: the last response was read to its end and nothing stray followed
  uint32_t discardBody;         // 1: the caller's consumer is skipped (a body read off and dropped)
  uint64_t responseBytes;       // bytes received since the request was sent: 0 permits the retry
  uint8_t* bodyBuffer;          // BODY_BUFFER_SIZE bytes once a large body came; null before
};

// ---------------------------------------------------------------------------------------------
// session.cpp

uint32_t openSession(ClientInstance* instance, const SessionParams* params, ClientSession** sessionOut) noexcept;
uint32_t closeSession(ClientSession* session) noexcept;
// Clears the previous answer and makes sure a socket is connected; keep = 1 only connects.
uint32_t ensureConnection(ClientSession* session, uint32_t keep) noexcept;
// For the retry of an unanswered request: closes and reconnects, keeping the composed request and the chain.
uint32_t reconnectKeepingRequest(ClientSession* session) noexcept;
// Frees the pooled links of the chain and empties it.
void releaseChain(ClientSession* session) noexcept;
// Frees the chunked decoders at the front of the chain (those an answer's headers pushed).
void dropDecoders(ClientSession* session) noexcept;
// Forgets and wipes the user name and password: no later request of the session carries Authorization.
void dropCredentials(ClientSession* session) noexcept;
// Makes the request target again from the target URL (after a redirect).
uint32_t buildRequestTarget(ClientSession* session) noexcept;

inline HostRecord* sessionHost(const ClientSession*) noexcept { return webHost(); }
inline MemoryPool* sessionPool(const ClientSession* session) noexcept { return session->owner->pool; }
inline const UrlLiterals* sessionLiterals(const ClientSession* session) noexcept {
  return webInstance(session->owner)->urlLiterals;
}
inline uint32_t sessionEncoding() noexcept {
  HostRecord* host = webHost();
  return host != nullptr && host->sessionEncoding != nullptr ? *host->sessionEncoding : ENC_WINDOWS_1252;
}
// The caller value as the host's socket, spool and trace services take it: pointer-sized, unchanged.
inline uintptr_t callerWord(const ClientSession* session) noexcept {
  return reinterpret_cast<uintptr_t>(session->owner->callerValue);
}

// The byte of an ASCII character in the session encoding; `c` itself when that encoding has no single byte
// for it.
char sessionByte(char c) noexcept;
// Overwrites memory that held credentials so that a later allocation cannot read them.
void wipeMemory(void* block, uint64_t length) noexcept;
// A status with arguments through host service 0/144, or `code` when the host builds none.
uint32_t webFailNumber(uint32_t code, uint32_t kind, int64_t number) noexcept;
uint32_t webFailNumbers(uint32_t code, uint32_t kind, int64_t first, int64_t second) noexcept;
uint32_t webFailTexts(uint32_t code, uint32_t kind, const char* first, uint32_t firstLength, const char* second,
                      uint32_t secondLength) noexcept;
// The failure of a response status of 300 or more (0/144 kind 1 with the status).
uint32_t serverStatusFailure(const ClientSession* session) noexcept;

// ---------------------------------------------------------------------------------------------
// request.cpp

uint32_t writeText(ClientSession* session, uint32_t flush, const char* text, uint32_t length,
                   uint32_t sourceEncoding) noexcept;
uint32_t writeLine(ClientSession* session, const char* text, uint32_t length, uint32_t sourceEncoding) noexcept;
// A caller's text (session encoding) inside a header line: refused with WEB_HEADER_TEXT_CONTROL, before
// anything is written, when its wire form holds CR, LF or NUL.
uint32_t writeValue(ClientSession* session, const char* text, uint32_t length) noexcept;
// Literal text (ASCII) of the module.
uint32_t writeLiteral(ClientSession* session, const char* literal) noexcept;
uint32_t writeLiteralLine(ClientSession* session, const char* literal) noexcept;
// "<method> <request target> HTTP/1.1"; `method` ends with its blank. `target` overrides the session's.
uint32_t writeRequestLine(ClientSession* session, const char* method, const char* target,
                          uint32_t targetLength) noexcept;
// "<name><decimal value>" as one line.
uint32_t writeNumberLine(ClientSession* session, const char* name, uint64_t value) noexcept;
uint32_t writeCommonHeaders(ClientSession* session, uint32_t kind) noexcept;
// Standard Base64 of input[0, n) into output; 0, or -1 (as a status word) for a null argument or a
// capacity below 4 * ceil(n / 3).
uint32_t encodeBase64(const uint8_t* input, uint32_t inputLength, char* output, uint32_t capacity,
                      uint32_t* lengthOut) noexcept;
// One line to the host's trace writer (message TRACE_LINE_SENT, TRACE_LINE_RECEIVED, 243 or 245).
void traceLine(const ClientSession* session, uint32_t message, const char* text, uint32_t length) noexcept;

// ---------------------------------------------------------------------------------------------
// response.cpp

// readResponseHead flags
constexpr uint32_t HEAD_STOP_AT_INTERIM = 1;   // a 1xx answer is returned (the upload's wait for 100)

// Sends the composed request and reads the response head; retry 1 allows the one repetition after a
// connection that was lost before any byte of the answer came.
uint32_t exchangeRequest(ClientSession* session, uint32_t retry) noexcept;
uint32_t readResponseHead(ClientSession* session, uint32_t flags) noexcept;
// parseHeaderLines modes
constexpr uint32_t LINES_HEAD = 0;
constexpr uint32_t LINES_TRAILER = 1;
uint32_t parseHeaderLines(ClientSession* session, const uint8_t* data, uint32_t* remaining, uint32_t mode) noexcept;
// Delivers the body to the chain head, framed by chunking, Content-Length or the end of the connection.
uint32_t readResponseBody(ClientSession* session) noexcept;
// After a response whose body the operation does not want: read it off (up to DRAIN_LIMIT) or mark the
// connection for closing, so that it never becomes the next operation's response.
void finishResponse(ClientSession* session) noexcept;
// Whether the response has a body at all (not for HEAD, 1xx, 204, 304).
bool responseHasBody(const ClientSession* session) noexcept;
// The chunked decoder as a chain link (pushed in front of the chain by the Transfer-Encoding header).
uint32_t pushChunkedDecoder(ClientSession* session) noexcept;
void clearHeadState(ClientSession* session) noexcept;

// ---------------------------------------------------------------------------------------------
// upload.cpp and operations.cpp: the operation slots

uint32_t sendResource(ClientSession* session, uint32_t kind, const char* contentType, int32_t contentTypeLength,
                      const char* charset, uint32_t charsetLength, uint64_t contentLength, SourceCallback source,
                      void* userContext) noexcept;
uint32_t getResource(ClientSession* session, uint32_t kind, ReceiveCallback receive, void* userContext) noexcept;
uint32_t simpleRequest(ClientSession* session, uint32_t kind, uint32_t* statusOut, DavResponse** resultsOut) noexcept;
uint32_t copyResource(ClientSession* session, uint32_t kind, uint32_t overwrite, uint32_t depth,
                      const char* destination, uint32_t destinationLength, uint32_t* statusOut,
                      DavResponse** resultsOut) noexcept;
uint32_t queryOptions(ClientSession* session, uint32_t* statusOut, uint32_t* allowOut) noexcept;
uint32_t lockResource(ClientSession*, uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t*, uint32_t*,
                      DavResponse**) noexcept;
uint32_t findProperties(ClientSession*, uint32_t, uint32_t, NameValueNode*, NameValueNode*, uint32_t*,
                        DavResponse**) noexcept;
uint32_t patchProperties(ClientSession*, uint32_t, NameValueNode*, NameValueNode*, NameValueNode*, uint32_t*,
                         DavResponse**) noexcept;
uint32_t refreshLock(ClientSession*, uint32_t*, uint32_t*, DavResponse**) noexcept;
uint32_t unlockResource(ClientSession*, uint32_t*, DavResponse**) noexcept;
// The redirect rule for a 3xx answer to GET or HEAD: 0 when the new target is set and the operation is to
// run again.
uint32_t followRedirect(ClientSession* session) noexcept;

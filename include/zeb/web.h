// The web client's records that cross to its callers: ClientInstance with its operation table, SessionParams.
// The request operations (slots 3..12) get their typed argument lists with the request issue; until then
// they are declared with the session only and answer 0x8000080B.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeb/xml.h"

struct MemoryPool;
struct ModuleHandle;
struct ClientInstance;
struct ClientSession;

struct SessionParams {
  const char* url;
  uint32_t urlLength;
  const char* proxyUrl;      // null: no proxy
  uint32_t proxyUrlLength;
  const char* user;          // optional: enables Basic authorization
  uint32_t userLength;
  const char* password;
  uint32_t passwordLength;
  uint32_t trace;            // non-zero: every line sent and received goes to the trace sink
  ClientSession* base;       // optional: resolves a relative URL
  uint32_t options;          // bit 31: expand namespace entries whose prefix ends in '*'
};

using RequestOperation = uint32_t (*)(ClientSession*, ...);

struct ClientInstance {
  uint32_t (*destroyInstance)(ClientInstance*);                                          // 0
  uint32_t (*closeSession)(ClientSession*);                                              // 1
  uint32_t (*openSession)(ClientInstance*, const SessionParams*, ClientSession** out);   // 2
  RequestOperation lockResource;                                                         // 3
  RequestOperation queryOptions;                                                         // 4
  RequestOperation getResource;                                                          // 5
  RequestOperation simpleRequest;                                                        // 6
  RequestOperation copyResource;                                                         // 7
  RequestOperation sendResource;                                                         // 8
  RequestOperation findProperties;                                                       // 9
  RequestOperation patchProperties;                                                      // 10
  RequestOperation refreshLock;                                                          // 11
  RequestOperation unlockResource;                                                       // 12
  void* callerValue;            // given to the creation routine; passed to the host with every trace line,
                                // socket, spool and module load
  MemoryPool* pool;             // every session, buffer and result of the instance comes from it
  int32_t redirectLimit;        // 10
  ModuleHandle* parserModule;   // empty until the first multistatus body
  ParserFactory* parserFactory; // empty until then
  ParserCallback eventTable[DOCUMENT_CALLBACK_COUNT];
  ParserOptions parserOptions;  // template for each session's parser
};
static_assert(offsetof(ClientInstance, unlockResource) == 12 * sizeof(void*));
static_assert(offsetof(ClientInstance, callerValue) == 13 * sizeof(void*));

// The web client's instance-creation routine (named in its descriptor).
using CreateClientInstanceFn = uint32_t (*)(void* callerValue, ClientInstance** instanceOut);

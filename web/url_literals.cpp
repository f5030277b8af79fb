// The URL literal table: the ASCII syntax characters converted once into the session encoding, and back.
// Owns: createUrlLiterals, freeUrlLiterals. The instance keeps its table (web/instance.cpp).
#include "web/url_internal.h"

uint32_t createUrlLiterals(HostRecord* host, MemoryPool* pool, UrlLiterals** tableOut) noexcept {
  if (tableOut == nullptr || pool == nullptr) return ZEB_BAD_ARGUMENT;
  *tableOut = nullptr;
  auto* table = static_cast<UrlLiterals*>(pool->allocate(pool, sizeof(UrlLiterals), POOL_ZERO));
  if (table == nullptr) return ZEB_NO_MEMORY;
  table->host = host;
  table->pool = pool;
  for (uint32_t b = 0; b < 256; ++b) table->literal[b] = URL_NOT_ASCII;
  uint32_t encoding = host != nullptr && host->sessionEncoding != nullptr ? *host->sessionEncoding : ENC_WINDOWS_1252;
  // One character at a time: a character the session encoding lacks must not spoil the others.
  for (uint32_t c = 0; c < 128; ++c) {
    table->session[c] = URL_NO_BYTE;
    const char source = static_cast<char>(c);
    char target[4] = {};
    uint32_t targetLength = sizeof target;
    uint32_t status = hostCall<0, 333>(host, static_cast<const void*>(&source), 1u, ENC_WINDOWS_1252,
                                       static_cast<void*>(target), &targetLength, encoding, nullptr);
    if (status == ZEB_NO_MEMORY) {
      pool->release(pool, table, sizeof(UrlLiterals), 0);
      return status;
    }
    if (status != 0 || targetLength != 1) continue;
    auto byte = static_cast<uint8_t>(target[0]);
    if (table->literal[byte] != URL_NOT_ASCII) continue;   // a second character on the same byte stays unspellable
    table->session[c] = byte;
    table->literal[byte] = static_cast<uint8_t>(c);
  }
  *tableOut = table;
  return 0;
}

void freeUrlLiterals(UrlLiterals* table) noexcept {
  if (table == nullptr) return;
  table->pool->release(table->pool, table, sizeof(UrlLiterals), 0);
}

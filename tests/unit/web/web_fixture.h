// Test support for the web client's transport tests: a host with the module built in, an instance, sessions
// on scripted servers, body collectors and sources, and the check that every test leaves the memory as it
// found it. Owns WebTest and its helpers; the scripted server is tests/support/scripted_server.h's.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "web/session.h"
#include "web/url.h"
#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/web.h"

// What a ReceiveCallback saw.
struct Received {
  std::string bytes;
  std::vector<uint32_t> pieces;   // the length of every call, the final one included
  int lastCalls = 0;
  uint32_t answer = 0;            // what the callback answers (non-zero stops the transfer)
};

inline uint32_t collect(void* context, ClientSession*, const uint8_t* data, uint32_t length, uint32_t last) {
  auto* r = static_cast<Received*>(context);
  EXPECT_EQ(r->lastCalls, 0) << "a call after the last one";
  if (length > 0) r->bytes.append(reinterpret_cast<const char*>(data), length);
  r->pieces.push_back(length);
  if (last != 0) ++r->lastCalls;
  return r->answer;
}

// A SourceCallback over a string, `piece` bytes at most per call (and never more than asked).
struct Source {
  std::string body;
  size_t piece = 4096;
  size_t at = 0;
  int calls = 0;
  uint32_t failWith = 0;      // answered once the body is used up instead of the end (0: the end)
};

inline uint32_t supply(void* context, ClientSession*, const uint8_t** data, uint32_t* length) {
  auto* s = static_cast<Source*>(context);
  ++s->calls;
  size_t left = s->body.size() - s->at;
  if (left == 0) {
    *length = 0;
    return s->failWith != 0 ? s->failWith : ZEB_END_OF_DATA;
  }
  size_t n = left < s->piece ? left : s->piece;
  if (n > *length) n = *length;
  *data = reinterpret_cast<const uint8_t*>(s->body.data() + s->at);
  *length = static_cast<uint32_t>(n);
  s->at += n;
  return 0;
}

class WebTest : public ::testing::Test {
 protected:
  explicit WebTest(const char* sessionEncoding = nullptr) : encoding_(sessionEncoding) {}

  void SetUp() override {
    ZebHostOptions options{};
    options.poolDebug = 1;
    options.traceSink = &WebTest::traceSink;
    options.sinkContext = this;
    options.ioTimeoutSeconds = 5;   // no test waits longer for a silent peer
    options.sessionEncoding = encoding_;
    ASSERT_EQ(zebHostCreate(&options, &host_), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebhttpu", &webMain), 0u);
    ZebModule* module = nullptr;
    ASSERT_EQ(zebLoadModule(host_, "ZEBHTTPU", &module), 0u);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
    create_ = reinterpret_cast<CreateClientInstanceFn>(entry);
    before_ = memory();
    ASSERT_EQ(create_(&callerValue_, &instance_), 0u);
  }

  void TearDown() override {
    if (instance_ != nullptr) {
      EXPECT_EQ(instance_->destroyInstance(instance_), 0u);
      ZebMemoryStats now = memory();
      EXPECT_EQ(now.pools, before_.pools) << "pools left behind";
      EXPECT_EQ(now.blocks, before_.blocks) << "blocks left behind";
      EXPECT_EQ(now.bytes, before_.bytes) << "bytes left behind";
    }
    if (host_ != nullptr) zebHostDestroy(host_);
  }

  ZebMemoryStats memory() const {
    ZebMemoryStats stats{};
    zebMemoryStats(host_, &stats);
    return stats;
  }

  // Opens a session; null (with the status in *statusOut) when that fails.
  ClientSession* open(const std::string& url, const char* user = nullptr, const char* password = nullptr,
                      const std::string& proxy = "", uint32_t* statusOut = nullptr) {
    SessionParams params{};
    params.url = url.data();
    params.urlLength = static_cast<uint32_t>(url.size());
    if (!proxy.empty()) {
      params.proxyUrl = proxy.data();
      params.proxyUrlLength = static_cast<uint32_t>(proxy.size());
    }
    if (user != nullptr) {
      params.user = user;
      params.userLength = static_cast<uint32_t>(std::strlen(user));
      params.password = password;
      params.passwordLength = password != nullptr ? static_cast<uint32_t>(std::strlen(password)) : 0;
    }
    params.trace = 1;
    ClientSession* session = reinterpret_cast<ClientSession*>(1);
    uint32_t status = instance_->openSession(instance_, &params, &session);
    if (statusOut != nullptr) *statusOut = status;
    if (status != 0) {
      EXPECT_EQ(session, nullptr);
      return nullptr;
    }
    return session;
  }

  // Points an open session at another URL of the same server, keeping its connection: the case files'
  // second operation on one connection.
  void retarget(ClientSession* session, const std::string& url) {
    ParsedUrl* next = nullptr;
    ASSERT_EQ(parseUrl(sessionLiterals(session), session->owner->pool, url.data(), static_cast<uint32_t>(url.size()),
                       &next),
              0u);
    freeUrl(session->target);
    session->target = next;
    ASSERT_EQ(buildRequestTarget(session), 0u);
  }

  uint32_t get(ClientSession* session, Received* received, uint32_t kind = REQUEST_GET) {
    return instance_->getResource(session, kind, &collect, received);
  }

  uint32_t put(ClientSession* session, Source* source, uint64_t length = 0, const char* type = "text/plain") {
    return instance_->sendResource(session, REQUEST_PUT, type, type != nullptr ? -1 : 0, nullptr, 0, length, &supply,
                                   source);
  }

  std::string traceText() const {
    std::string all;
    for (const std::string& line : trace_) all += line + "\n";
    return all;
  }

  static void traceSink(void* context, const char* text, size_t length) {
    static_cast<WebTest*>(context)->trace_.emplace_back(text, length);
  }

  const char* encoding_;
  ZebHost* host_ = nullptr;
  CreateClientInstanceFn create_ = nullptr;
  ClientInstance* instance_ = nullptr;
  int callerValue_ = 0;
  ZebMemoryStats before_{};
  std::vector<std::string> trace_;
};

// The common header lines of a request in case-file form (one line each), ending with the empty line:
// `extra` before User-Agent (Authorization), `after` after it (Expect and chunking).
inline std::string common(const std::string& extra = "", const std::string& host = "127.0.0.1:{port}",
                          const std::string& after = "") {
  return "Host: " + host +
         "\nAccept: */*\nAccept-Charset: iso-8859-1,*,utf-8\nAccept-Encoding: identity\nAccept-Language: en\n" +
         extra + "User-Agent: ZEB/zebhttp\n" + after + "\n";
}

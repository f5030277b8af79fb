// Test support for the WebDAV building blocks: a host with the web client, the parser module and the tracker
// service built in, an instance with one session (connected to a listener that never answers), feeding a body to the WebDAV reader at any
// chunk size, a canonical dump of the results, name/value lists from texts, and the check that each test leaves
// the memory as it found it. Owns DavTest and its helpers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/tracker/tracker_frame.h"
#include "web/dav_bodies.h"
#include "web/multistatus.h"
#include "web/namevalue.h"
#include "web/session.h"
#include "web/web_frame.h"
#include "xml/engine/pxml_frame.h"
#include "zeb/embed.h"
#include "zeb/web.h"

#ifndef ZEB_DAV_FIXTURES
#define ZEB_DAV_FIXTURES "tests/fixtures/dav"
#endif

inline std::string davFixture(const std::string& name) {
  std::ifstream in(std::string(ZEB_DAV_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "fixture " << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A node as the dump shows it: name, then '=' and the values, each in its quote, a list in its brackets.
inline std::string dumpNode(const NameValueNode* n) {
  std::string out(n->name, n->nameLength);
  if (n->valueCount == 0) return out;
  out += '=';
  if (n->bracket != 0) out += static_cast<char>(n->bracket);
  for (uint32_t i = 0; i < n->valueCount; ++i) {
    if (i > 0) out += ',';
    std::string q = n->values[i].quote != 0 ? std::string(1, static_cast<char>(n->values[i].quote)) : "";
    out += q + std::string(n->values[i].text, n->values[i].length) + q;
  }
  if (n->bracket == '(') out += ')';
  if (n->bracket == '[') out += ']';
  if (n->bracket == '{') out += '}';
  return out;
}

inline std::string dumpList(const NameValueNode* list) {
  std::string out;
  for (; list != nullptr; list = list->next) out += (out.empty() ? "" : " ") + dumpNode(list);
  return out;
}

inline std::string dumpLock(const DavLock* l) {
  std::string out = l->exclusive != 0 ? "exclusive" : "shared";
  if (l->write != 0) out += " write";
  out += " depth=" + std::to_string(l->depth);
  if (l->ownerHref != nullptr) out += " owner=" + std::string(l->ownerHref, l->ownerHrefLength);
  out += " timeout=" + (l->timeoutSeconds == DAV_TIMEOUT_INFINITE ? std::string("infinite")
                                                                  : std::to_string(l->timeoutSeconds));
  if (l->lockToken != nullptr) out += " token=" + std::string(l->lockToken, l->lockTokenLength);
  return out;
}

// One line per response: href, status, then what it holds.
inline std::string dumpResults(const DavResponse* r) {
  std::string out;
  for (; r != nullptr; r = r->next) {
    out += (r->href != nullptr ? std::string(r->href, r->hrefLength) : std::string("-")) + " " +
           std::to_string(r->status);
    if (r->collection != 0) out += " collection";
    if (r->contentLengthKnown != 0) out += " length=" + std::to_string(r->contentLength);
    if (r->contentType != nullptr) out += " type=" + std::string(r->contentType, r->contentTypeLength);
    if (r->davProperties != nullptr) out += " dav{" + dumpList(r->davProperties) + "}";
    if (r->otherProperties != nullptr) out += " other{" + dumpList(r->otherProperties) + "}";
    if (r->failedProperties != nullptr) out += " failed{" + dumpList(r->failedProperties) + "}";
    for (const DavLock* l = r->locks; l != nullptr; l = l->next) out += " lock{" + dumpLock(l) + "}";
    out += "\n";
  }
  return out;
}

class DavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // openSession connects: a listener that never accepts takes the connection into its backlog.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 64), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    ZebHostOptions options{};
    options.poolDebug = 1;
    ASSERT_EQ(zebHostCreate(&options, &host_), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebhttpu", &webMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebpxml", &pxmlMain), 0u);
    ASSERT_EQ(zebRegisterBuiltinModule(host_, "zebdtdtd", &dtdtdMain), 0u);
    ZebModule* module = nullptr;
    ASSERT_EQ(zebLoadModule(host_, "ZEBHTTPU", &module), 0u);
    void (*entry)(void) = nullptr;
    ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
    create_ = reinterpret_cast<CreateClientInstanceFn>(entry);
    // A first instance binds a parser and goes again, so that the baseline holds what the parser module and
    // the tracker service keep for their life once loaded.
    openAll();
    ASSERT_EQ(bindParser(session_, 0), 0u);
    closeAll();
    before_ = memory();
    openAll();
  }

  void TearDown() override {
    freeLists();
    closeAll();
    ZebMemoryStats now = memory();
    EXPECT_EQ(now.pools, before_.pools) << "pools left behind";
    EXPECT_EQ(now.blocks, before_.blocks) << "blocks left behind";
    EXPECT_EQ(now.bytes, before_.bytes) << "bytes left behind";
    if (host_ != nullptr) zebHostDestroy(host_);
    if (listener_ >= 0) close(listener_);
  }

  void openAll() {
    ASSERT_EQ(create_(&callerValue_, &instance_), 0u);
    SessionParams params{};
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/dav/";
    params.url = url.data();
    params.urlLength = static_cast<uint32_t>(url.size());
    params.options = options_;
    ASSERT_EQ(instance_->openSession(instance_, &params, &session_), 0u);
  }

  // A fresh instance and session with other session options.
  void reopen(uint32_t options) {
    freeLists();
    closeAll();
    options_ = options;
    openAll();
  }

  // The hooks the transport is to call (web/multistatus.h), called here as well: twice is harmless.
  void closeAll() {
    if (session_ != nullptr) {
      releaseMultistatus(session_);
      releaseChain(session_);
      instance_->closeSession(session_);
      session_ = nullptr;
    }
    if (instance_ != nullptr) {
      EXPECT_EQ(releaseParserBinding(instance_), 0u);
      EXPECT_EQ(instance_->destroyInstance(instance_), 0u);
      instance_ = nullptr;
    }
  }

  ZebMemoryStats memory() const {
    ZebMemoryStats stats{};
    zebMemoryStats(host_, &stats);
    return stats;
  }
  MemoryPool* pool() const { return instance_->pool; }
  MultistatusState* state() const { return static_cast<MultistatusState*>(session_->multistatus); }

  // Feeds `body` to the reader in pieces of `chunk` bytes (0: whole). The first failure of the pieces or of
  // finishing; the session status in *sessionStatus.
  uint32_t read(const std::string& body, size_t chunk = 0, uint32_t kind = REQUEST_PROPFIND,
                NameValueNode* namespaces = nullptr, uint32_t* sessionStatus = nullptr) {
    clearMultistatus(session_);
    uint32_t status = prepareMultistatus(session_, namespaces, kind);
    if (status != 0) return status;
    size_t piece = chunk == 0 ? (body.empty() ? 1 : body.size()) : chunk;
    for (size_t at = 0; status == 0 && at < body.size(); at += piece) {
      size_t n = std::min(piece, body.size() - at);
      status = feedParser(session_, session_, reinterpret_cast<const uint8_t*>(body.data() + at),
                          static_cast<uint32_t>(n), 0);
    }
    if (status == 0) status = feedParser(session_, session_, nullptr, 0, 1);
    releaseChain(session_);
    uint32_t finished = finishMultistatus(session_, sessionStatus);
    return status != 0 ? status : finished;
  }

  std::string results() const { return dumpResults(state()->results); }

  // A list from a name/value text (parsed mode); the test frees it with freeList.
  NameValueNode* list(const std::string& text, uint32_t mode = NAME_VALUE_PARSED) {
    NameValueNode* head = nullptr;
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(parseNameValueText(&head, text.data(), &length, mode, pool()), 0u) << text;
    lists_.push_back(head);
    return head;
  }
  void freeLists() {
    for (NameValueNode* l : lists_) freeNameValueList(l, pool());
    lists_.clear();
  }

  // The request buffer's bytes from `from` on.
  std::string output(uint32_t from = 0) const {
    return std::string(session_->output.buffer + from, session_->output.length - from);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  ZebHost* host_ = nullptr;
  CreateClientInstanceFn create_ = nullptr;
  ClientInstance* instance_ = nullptr;
  ClientSession* session_ = nullptr;
  int callerValue_ = 0;
  uint32_t options_ = 0;
  ZebMemoryStats before_{};
  std::vector<NameValueNode*> lists_;
};

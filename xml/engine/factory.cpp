// The parser module's instance creation and release: createParserFactory, releaseFactory, destroyFactory.
// Owns: the lifecycle of the shared state in the anchor slot, the module's load of itself and the factory
// tracker. Everything here runs under the anchor lock; the lock is never held while parsers run.
#include "xml/engine/factory.h"

#include "common/shared_state.h"
#include "frame/anchor_lock.h"
#include "xml/engine/parser.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/event_printer.h"
#include "xml/input/tracker.h"

namespace {

ModuleAnchor* anchorOf(HostRecord* host) noexcept { return host != nullptr ? host->moduleAnchor : nullptr; }

SharedParserState* sharedState(HostRecord* host) noexcept {
  ModuleAnchor* anchor = anchorOf(host);
  return anchor != nullptr ? static_cast<SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire))
                           : nullptr;
}

// Factory slot 1: the diagnostic event printer (xml/input/event_printer.h).
uint32_t printEventsSlot(ParserFactory* factory, const PrintRequest* request) noexcept {
  return printEvents(factory, request);
}

// Factory slot 2: a parser registered in this factory, once the factory is found live (xml/engine/parser.h).
uint32_t createParser(ParserFactory* factory, const ParserOptions* options, XmlParser** parserOut) noexcept {
  if (parserOut != nullptr) *parserOut = nullptr;
  SharedParserState* state = sharedState(pxmlHost());
  if (factory == nullptr || state == nullptr || state->factoryTracker == nullptr ||
      state->factoryTracker->ops->findItem(state->factoryTracker, 0, 0, factory) == nullptr) {
    return PX_NOT_LIVE;
  }
  if (parserOut == nullptr) return ZEB_BAD_ARGUMENT;
  return newParser(state, factory, options, parserOut);
}

// The parser tracker's clean-up routine: the tracker has already unlinked the record, so the parser is
// freed without being removed from the tracker again.
uint32_t destroyTrackedParser(TrackerRecord* record) noexcept {
  SharedParserState* state = sharedState(pxmlHost());
  if (state == nullptr || record == nullptr || record->resource == nullptr) return 0;
  return freeParserRecord(state->pool, static_cast<XmlParser*>(record->resource));
}

// The factory tracker's clean-up routine: destroys the factory's parser tracker (which destroys every parser
// still registered in it) and frees the factory record.
uint32_t destroyFactory(TrackerRecord* record) noexcept {
  SharedParserState* state = sharedState(pxmlHost());
  auto* factory = record != nullptr ? static_cast<ParserFactory*>(record->resource) : nullptr;
  if (state == nullptr || factory == nullptr) return 0;
  if (factory->parserTracker != nullptr) dtdTrakDestroy(factory->parserTracker);
  factory->parserTracker = nullptr;
  return state->pool->release(state->pool, factory, sizeof(ParserFactory), 0);
}

uint32_t releaseFactory(ParserFactory* factory) noexcept;

void fillTemplates(SharedParserState* state) noexcept {
  if (state->factoryTemplate[0] == nullptr) {
    state->factoryTemplate[0] = reinterpret_cast<void*>(&releaseFactory);
    state->factoryTemplate[1] = reinterpret_cast<void*>(&printEventsSlot);
    state->factoryTemplate[2] = reinterpret_cast<void*>(&createParser);
  }
  if (state->destroyParserFn == nullptr) state->destroyParserFn = &destroyTrackedParser;
  if (state->parserTemplate.destroy == nullptr) fillParserTemplate(state);
}

// Step 3 of creation: the self-load, the factory tracker and the templates, once per shared state.
uint32_t completeState(HostRecord* host, SharedParserState* state) noexcept {
  uint32_t status = 0;
  if (state->selfHandle == nullptr) {
    status = hostCall<0, 85>(host, &state->selfHandle, PXML_LOAD_NAME, LOAD_FLAGS, 1u, 0u, host->loadContext);
    if (status != 0) return status;
  }
  if (state->factoryTracker == nullptr) {
    Tracker* tracker = nullptr;
    status = dtdTrakCreate(TRK_FINDBYADDRESS, 0, 0, 1, 1, &tracker);
    if (status != 0) return status;
    status = dtdTrakInstallCallback(tracker, 0, &destroyFactory);
    if (status != 0) {
      dtdTrakDestroy(tracker);
      return status;
    }
    state->factoryTracker = tracker;
  }
  fillTemplates(state);
  state->initialized = 1;
  return 0;
}

// Step 4: a new factory, registered in the factory tracker; nothing left behind on failure.
uint32_t newFactory(SharedParserState* state, ParserFactory** out) noexcept {
  auto* factory = static_cast<ParserFactory*>(state->pool->allocate(state->pool, sizeof(ParserFactory), POOL_ZERO));
  if (factory == nullptr) return ZEB_NO_MEMORY;
  factory->releaseFactory = reinterpret_cast<decltype(factory->releaseFactory)>(state->factoryTemplate[0]);
  factory->printEvents = reinterpret_cast<decltype(factory->printEvents)>(state->factoryTemplate[1]);
  factory->createParser = reinterpret_cast<decltype(factory->createParser)>(state->factoryTemplate[2]);
  uint32_t status = dtdTrakCreate(TRK_FINDBYADDRESS, 0, 0, 1, 1, &factory->parserTracker);
  if (status == 0) status = dtdTrakInstallCallback(factory->parserTracker, 0, state->destroyParserFn);
  if (status == 0 &&
      state->factoryTracker->ops->insertItem(state->factoryTracker, 0, 0, factory, 0, nullptr) == nullptr) {
    status = ZEB_NO_MEMORY;
  }
  if (status != 0) {
    if (factory->parserTracker != nullptr) dtdTrakDestroy(factory->parserTracker);
    state->pool->release(state->pool, factory, sizeof(ParserFactory), 0);
    return status;
  }
  *out = factory;
  return 0;
}

// Undoes a shared state created in the same call: tracker, self-reference, pool; the slot ends empty.
// Returns the self handle to unload once the lock is released.
ModuleHandle* discardState(HostRecord* host, SharedParserState* state) noexcept {
  host->moduleAnchor->sharedState.store(nullptr, std::memory_order_release);
  if (state->factoryTracker != nullptr) dtdTrakDestroy(state->factoryTracker);
  ModuleHandle* self = state->selfHandle;
  destroySharedState(host, state);
  return self;
}

uint32_t releaseFactory(ParserFactory* factory) noexcept {
  HostRecord* host = pxmlHost();
  ModuleAnchor* anchor = anchorOf(host);
  if (anchor == nullptr) return PX_NOT_LIVE;
  uint32_t status = takeAnchorLock(host, &anchor->anchorLock);
  if (status != 0) return status;
  auto* state = static_cast<SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire));
  // A factory that is not live (released twice, never made) must not touch another caller's state.
  if (factory == nullptr || state == nullptr || state->factoryTracker == nullptr ||
      state->factoryTracker->ops->findItem(state->factoryTracker, 0, 0, factory) == nullptr) {
    releaseAnchorLock(host, &anchor->anchorLock);
    return PX_NOT_LIVE;
  }
  // Releasing frees every parser of the factory: not while one of them is inside an operation (a callback of
  // its own parse releasing the factory), which would go on with freed state.
  Tracker* parsers = factory->parserTracker;
  for (TrackerRecord* r = parsers->ops->nextItem(parsers, nullptr); r != nullptr;
       r = parsers->ops->nextItem(parsers, r)) {
    if (static_cast<XmlParser*>(r->resource)->busy != 0) {
      releaseAnchorLock(host, &anchor->anchorLock);
      return PARSER_BUSY;
    }
  }
  status = state->factoryTracker->ops->removeItem(state->factoryTracker, 0, 0, factory);   // runs destroyFactory
  ModuleHandle* self = nullptr;
  if (--state->factoryCount == 0) self = discardState(host, state);
  releaseAnchorLock(host, &anchor->anchorLock);
  // Last step: the module may be running on its own last reference.
  if (self != nullptr) hostCall<0, 78>(host, self, 0u);
  return status;
}

}  // namespace

uint32_t createParserFactory(ParserFactory** factoryOut) noexcept {
  if (factoryOut == nullptr) return ZEB_BAD_ARGUMENT;
  *factoryOut = nullptr;
  HostRecord* host = pxmlHost();
  ModuleAnchor* anchor = anchorOf(host);
  if (anchor == nullptr) return ZEB_UNSUPPORTED;
  uint32_t status = takeAnchorLock(host, &anchor->anchorLock);
  if (status != 0) return status;

  auto* state = static_cast<SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire));
  bool createdNow = false;
  if (state == nullptr) {
    status = createSharedState(host, &state);
    if (status == 0) {
      anchor->sharedState.store(state, std::memory_order_release);
      createdNow = true;
    }
  }
  if (status == 0 && state->initialized == 0) status = completeState(host, state);
  ParserFactory* factory = nullptr;
  if (status == 0) status = newFactory(state, &factory);
  ModuleHandle* self = nullptr;
  if (status == 0) {
    ++state->factoryCount;
    *factoryOut = factory;
  } else if (createdNow) {
    self = discardState(host, state);
  }
  releaseAnchorLock(host, &anchor->anchorLock);
  if (self != nullptr) hostCall<0, 78>(host, self, 0u);
  return status;
}

// Escaping text for XML output: escapeText, escapeAttributeValue, escapeCharacterData, and the creation of
// the constants they need on first use. Compiled into both modules, each copy in its module's namespace
// (see shared_state.h); the copy reaches its own module's anchor through copyHost.
#include "common/escape.h"

#include <atomic>
#include <cstring>

#include "frame/anchor_lock.h"

namespace {

// ORDER ESCAPE_SETS: replacement k stands for character k of its set in shared_state.cpp's literals.
constexpr uint32_t MAX_SET_SIZE = 7;
constexpr SessionConstant aposReplacements[] = {SC_GT, SC_LT, SC_AMP, SC_APOS, SC_TAB_REF, SC_LF_REF, SC_CR_REF};
constexpr SessionConstant quotReplacements[] = {SC_GT, SC_LT, SC_AMP, SC_QUOT, SC_TAB_REF, SC_LF_REF, SC_CR_REF};
constexpr SessionConstant textReplacements[] = {SC_GT, SC_LT, SC_AMP, SC_BRACKET_REF, SC_CR_REF};
constexpr uint32_t QUOTE_POSITION = 3;   // the quote character is the fourth of an attribute set
constexpr uint32_t GT_POSITION = 0;      // every set begins with '>'
static_assert(sizeof aposReplacements / sizeof aposReplacements[0] <= MAX_SET_SIZE);
static_assert(sizeof quotReplacements / sizeof quotReplacements[0] <= MAX_SET_SIZE);
static_assert(sizeof textReplacements / sizeof textReplacements[0] <= MAX_SET_SIZE);

constexpr uint64_t MAX_OUTPUT = 0xFFFFFFFFu;

// A set prepared for one call, from the converted set characters, so the comparison is one of bytes in the
// session encoding: for each byte, 0 (copied as it is) or 1 + the index of its replacement, and how many
// bytes its replacement adds. Every replacement is longer than one byte (the shortest, "&gt;", has four), so
// a text needs escaping exactly when its escaped length exceeds its length.
struct EscapeSet {
  uint8_t slotOf[256];
  uint8_t growthOf[256];
  const CountedText* replacement[MAX_SET_SIZE];
};

template <size_t N>
void prepareSet(const SharedParserState* state, SessionConstant set, const SessionConstant (&replacements)[N],
                EscapeSet* out) noexcept {
  std::memset(out->slotOf, 0, sizeof out->slotOf);
  std::memset(out->growthOf, 0, sizeof out->growthOf);
  const CountedText& characters = state->session[set];
  uint32_t count = characters.length < N ? characters.length : static_cast<uint32_t>(N);
  // Backwards, so that should two set characters convert to one byte the first one wins.
  for (uint32_t k = count; k-- > 0;) {
    auto byte = static_cast<uint8_t>(characters.text[k]);
    out->replacement[k] = &state->session[replacements[k]];
    out->slotOf[byte] = static_cast<uint8_t>(k + 1);
    out->growthOf[byte] = static_cast<uint8_t>(out->replacement[k]->length - 1u);
  }
}

// The escaped length in 64 bits, so that no input can make it wrap.
uint64_t escapedLength(const EscapeSet& set, const char* text, uint32_t length) noexcept {
  uint64_t total = length;
  for (uint32_t i = 0; i < length; ++i) total += set.growthOf[static_cast<uint8_t>(text[i])];
  return total;
}

// Copies the text into `out` stretch by stretch, each escaped character replaced; `out` holds exactly the
// length escapedLength gave.
void writeEscaped(const EscapeSet& set, const char* text, uint32_t length, char* out) noexcept {
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t slot = set.slotOf[static_cast<uint8_t>(text[i])];
    if (slot == 0) continue;
    std::memcpy(out, text + start, i - start);
    out += i - start;
    const CountedText* replacement = set.replacement[slot - 1];
    std::memcpy(out, replacement->text, replacement->length);
    out += replacement->length;
    start = i + 1;
  }
  std::memcpy(out, text + start, length - start);
}

// Whether the '>' at `i` ends a "]]>"; `bracket` and `gt` are the converted characters.
bool endsSectionClose(const char* text, uint32_t i, char bracket, char gt) noexcept {
  return text[i] == gt && i >= 2 && text[i - 1] == bracket && text[i - 2] == bracket;
}

// End-only escaping: the output length (three more per "]]>") and, when `out` is given, the text with
// the '>' of each "]]>" written as "&gt;".
uint64_t escapeSectionCloses(const SharedParserState* state, const char* text, uint32_t length, char* out) noexcept {
  char bracket = state->session[SC_BRACKET].text[0];
  char gt = state->session[SC_TEXT_SET].text[GT_POSITION];
  const CountedText& replacement = state->session[SC_GT];
  uint64_t total = length;
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (!endsSectionClose(text, i, bracket, gt)) continue;
    total += replacement.length - 1u;
    if (out == nullptr) continue;
    std::memcpy(out, text + start, i - start);
    out += i - start;
    std::memcpy(out, replacement.text, replacement.length);
    out += replacement.length;
    start = i + 1;
  }
  if (out != nullptr) std::memcpy(out, text + start, length - start);
  return total;
}

// A fresh block of `length` bytes from the caller's allocator; an empty text needs none.
uint32_t allocateOutput(EscapeAllocator* allocator, uint64_t length, char** out) noexcept {
  *out = nullptr;
  if (length > MAX_OUTPUT) return ZEB_NO_MEMORY;
  if (length == 0) return 0;
  if (allocator == nullptr || allocator->ops == nullptr || allocator->ops->allocate == nullptr) {
    return ZEB_BAD_ARGUMENT;
  }
  *out = static_cast<char*>(allocator->ops->allocate(allocator, static_cast<uint32_t>(length), 0));
  return *out != nullptr ? 0 : ZEB_NO_MEMORY;
}

bool argumentsValid(const char* text, uint32_t length, char** textOut, uint32_t* lengthOut) noexcept {
  if (textOut != nullptr) *textOut = nullptr;
  if (lengthOut != nullptr) *lengthOut = 0;
  return textOut != nullptr && lengthOut != nullptr && (text != nullptr || length == 0);
}

}  // namespace

namespace ZEB_COPY {

namespace {

// The module's constants, created on first use. The fast path reads the anchor slot and the record's
// escapeUserCounted flag without the lock: once the flag is set the record has a user that is never
// released, so it stays for the life of the module. Otherwise, under the anchor lock: create the record
// unless another thread did meanwhile, and count this module's escaping as one user of it, once. In the
// parser module that user is one of factoryCount, so releaseFactory never reaches its last release (and
// never frees the constants) once escaping has used them; the module then also keeps its load of itself.
// In the metadata module nothing else uses the record. In the parser module a record that only factories
// hold is freed by their last release: a caller must not release that module's last factory on one thread
// while escaping through the module for the first time on another.
uint32_t moduleConstants(const SharedParserState** stateOut) noexcept {
  *stateOut = nullptr;
  HostRecord* host = copyHost();
  ModuleAnchor* anchor = host != nullptr ? host->moduleAnchor : nullptr;
  if (anchor == nullptr) return ZEB_UNSUPPORTED;
  auto* state = static_cast<SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire));
  if (state != nullptr && std::atomic_ref<uint32_t>(state->escapeUserCounted).load(std::memory_order_acquire) != 0) {
    *stateOut = state;
    return 0;
  }
  uint32_t status = takeAnchorLock(host, &anchor->anchorLock);
  if (status != 0) return status;
  state = static_cast<SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire));
  if (state == nullptr) {
    status = createSharedState(host, &state);
    if (status == 0) anchor->sharedState.store(state, std::memory_order_release);
  }
  if (status == 0 && state->escapeUserCounted == 0) {
    ++state->factoryCount;   // never counted down: the constants stay while the module lives
    std::atomic_ref<uint32_t>(state->escapeUserCounted).store(1, std::memory_order_release);
  }
  releaseAnchorLock(host, &anchor->anchorLock);
  if (status == 0) *stateOut = state;
  return status;
}

// Hands out the text unchanged: a fresh copy with the copy flag, else null and the caller keeps its input.
uint32_t unchanged(EscapeAllocator* allocator, const char* text, uint32_t length, char** textOut,
                   uint32_t* lengthOut, uint32_t copyFlag) noexcept {
  if (copyFlag != 0) {
    uint32_t status = allocateOutput(allocator, length, textOut);
    if (status != 0) return status;
    if (length != 0) std::memcpy(*textOut, text, length);
  }
  *lengthOut = length;
  return 0;
}

uint32_t escapeAgainst(EscapeAllocator* allocator, const EscapeSet& set, const char* text, uint32_t length,
                       char** textOut, uint32_t* lengthOut, uint32_t copyFlag) noexcept {
  uint64_t total = escapedLength(set, text, length);
  if (total == length) return unchanged(allocator, text, length, textOut, lengthOut, copyFlag);
  uint32_t status = allocateOutput(allocator, total, textOut);
  if (status != 0) return status;
  writeEscaped(set, text, length, *textOut);
  *lengthOut = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace

uint32_t escapeText(XmlParser*, const char* text, uint32_t length, char* destination, uint32_t* lengthOut) noexcept {
  if (lengthOut == nullptr) return ZEB_BAD_ARGUMENT;
  *lengthOut = 0;
  if (text == nullptr && length != 0) return ZEB_BAD_ARGUMENT;
  // A parser exists, so its factory keeps the record in the slot for as long as this call runs.
  HostRecord* host = copyHost();
  ModuleAnchor* anchor = host != nullptr ? host->moduleAnchor : nullptr;
  const auto* state = anchor != nullptr
                          ? static_cast<const SharedParserState*>(anchor->sharedState.load(std::memory_order_acquire))
                          : nullptr;
  if (state == nullptr) return PX_NOT_LIVE;
  EscapeSet set;
  prepareSet(state, SC_TEXT_SET, textReplacements, &set);
  uint64_t total = escapedLength(set, text, length);
  if (total > MAX_OUTPUT) return ZEB_NO_MEMORY;
  if (destination != nullptr) {
    if (total != length) {
      writeEscaped(set, text, length, destination);
    } else if (length != 0) {
      std::memcpy(destination, text, length);
    }
  }
  *lengthOut = static_cast<uint32_t>(total);
  return 0;
}

uint32_t escapeAttributeValue(EscapeAllocator* allocator, const char* text, uint32_t length, char quote,
                              char** textOut, uint32_t* lengthOut, uint32_t copyFlag) noexcept {
  if (!argumentsValid(text, length, textOut, lengthOut)) return ZEB_BAD_ARGUMENT;
  const SharedParserState* state = nullptr;
  uint32_t status = moduleConstants(&state);
  if (status != 0) return status;
  EscapeSet set;
  if (quote == state->session[SC_QUOT_SET].text[QUOTE_POSITION]) {
    prepareSet(state, SC_QUOT_SET, quotReplacements, &set);
  } else {
    prepareSet(state, SC_APOS_SET, aposReplacements, &set);
  }
  return escapeAgainst(allocator, set, text, length, textOut, lengthOut, copyFlag);
}

uint32_t escapeCharacterData(EscapeAllocator* allocator, uint32_t endOnly, const char* text, uint32_t length,
                             char** textOut, uint32_t* lengthOut, uint32_t copyFlag) noexcept {
  if (!argumentsValid(text, length, textOut, lengthOut)) return ZEB_BAD_ARGUMENT;
  const SharedParserState* state = nullptr;
  uint32_t status = moduleConstants(&state);
  if (status != 0) return status;
  if (endOnly == 0) {
    EscapeSet set;
    prepareSet(state, SC_TEXT_SET, textReplacements, &set);
    return escapeAgainst(allocator, set, text, length, textOut, lengthOut, copyFlag);
  }
  uint64_t total = escapeSectionCloses(state, text, length, nullptr);
  if (total == length) return unchanged(allocator, text, length, textOut, lengthOut, copyFlag);
  status = allocateOutput(allocator, total, textOut);
  if (status != 0) return status;
  escapeSectionCloses(state, text, length, *textOut);
  *lengthOut = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace ZEB_COPY

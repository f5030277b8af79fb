// The WebDAV reader: the session's parser over the parser module, the multistatus and lock document callbacks
// and the records they build; the per-session WebDAV state's life. Contracts in web/multistatus.h.
//
// Rules the callbacks apply beyond the element names (each mends what a plain reading of the names got wrong):
//   - an element counts by its parent: a property is a child of prop (or of a group element in prop); an href
//     is the lock token directly inside locktoken, the owner directly inside owner, the response's own directly
//     inside response, and nothing elsewhere (lockroot, error and property values hold hrefs too); a status is
//     the propstat's directly inside propstat and the response's directly inside response; lock fields count
//     only inside activelock;
//   - a response's status is the largest it holds, a 424 giving way to any other; a response without any status
//     leaves the session status alone, so that it never reads as success;
//   - the properties of every successful propstat are kept, not only the last one's;
//   - a timeout "Infinite" is DAV_TIMEOUT_INFINITE; an empty getcontentlength or getcontenttype (a 404 propstat
//     lists them empty) is ignored; content lengths are 64-bit;
//   - a value of another namespace that begins with a quote or bracket but is not exactly one value of the list
//     grammar is kept whole as one raw value;
//   - a response displaced by another, or left open by a failed parse, is freed, as are property lists no
//     propstat claimed.
#include "web/multistatus.h"

#include <cstring>

#include "common/parser_loader.h"
#include "frame/grow.h"
#include "frame/text.h"
#include "web/dav_keywords.h"
#include "web/web_frame.h"

namespace {

constexpr uint32_t DAV_PARSE_FLAGS = PARSE_NAMESPACES | PARSE_NUL_AS_SPACE | PARSE_BOUNDED_MEMORY;
constexpr uint32_t KEYWORD_LONGEST = 24;   // no DAV keyword is longer; longer names are not looked up

// Every record, text and buffer of the reader comes from this one session pool, and its release
// calls want the block's size, so lengths and capacities must stay those the blocks were made
// with.
MemoryPool* poolOf(const MultistatusState* st) noexcept { return sessionPool(st->session); }

// The parser handle itself points at the operation table, so the untyped pointer kept in the
// session can be read as ParserOps without a lookup.
const ParserOps* opsOf(void* parser) noexcept { return static_cast<const ParserOps*>(parser); }

// ---- records

void freeLock(DavLock* lock, MemoryPool* pool) noexcept {
  // The length goes with the pointer. copyInto changes the two together, and a text that was not
  // set is still null with length 0 from the zeroed allocation.
  freeTextCopy(pool, lock->ownerHref, lock->ownerHrefLength);
  freeTextCopy(pool, lock->lockToken, lock->lockTokenLength);
  pool->release(pool, lock, sizeof(DavLock), 0);
}

// Takes a null list as empty. The next pointer is read before the lock is freed, because it lies
// in the block being released.
void freeLocks(DavLock* lock, MemoryPool* pool) noexcept {
  while (lock != nullptr) {
    DavLock* next = lock->next;
    freeLock(lock, pool);
    lock = next;
  }
}

// Frees what the response owns. `namespaces` is left out on purpose: it points at the declaration
// list that the state or the caller owns and that all the results share.
void freeResponse(DavResponse* r, MemoryPool* pool) noexcept {
  freeTextCopy(pool, r->href, r->hrefLength);
  freeTextCopy(pool, r->contentType, r->contentTypeLength);
  freeNameValueList(r->davProperties, pool);
  freeNameValueList(r->otherProperties, pool);
  freeNameValueList(r->failedProperties, pool);
  freeLocks(r->locks, pool);
  pool->release(pool, r, sizeof(DavResponse), 0);
}

// Adds first and compares afterwards, so exactly recordLimit records pass and the next one gives
// WEB_DAV_LIMIT. Responses and locks are hung on the state before they are counted, so the cleanup
// finds them; properties and declarations are counted before linking and freed by their maker on
// failure.
uint32_t countRecord(MultistatusState* st, uint64_t n = 1) noexcept {
  st->records += n;
  return st->records > st->recordLimit ? WEB_DAV_LIMIT : 0;
}

// The tails may point into nodes freed here, so they must go back to the heads; the next property
// would otherwise be written into released memory.
void freePending(MultistatusState* st) noexcept {
  MemoryPool* pool = poolOf(st);
  freeNameValueList(st->pendingDav, pool);
  freeNameValueList(st->pendingOther, pool);
  st->pendingDav = st->pendingOther = nullptr;
  st->pendingDavTail = &st->pendingDav;
  st->pendingOtherTail = &st->pendingOther;
}

// Appends `list` (with its last `next` at *listTail) to the list whose last `next` is at **tail.
void splice(NameValueNode** head, NameValueNode* list) noexcept {
  // Walks to the first null link and writes the list there. An empty head works the same way, and
  // appending a null list changes nothing.
  NameValueNode** at = head;
  while (*at != nullptr) at = &(*at)->next;
  *at = list;
}

// ---- texts in the session encoding

bool isBlank(const MultistatusState* st, char c) noexcept {
  // The class table is indexed by the byte in the session encoding. The cast to unsigned keeps
  // bytes above 127 from becoming negative indexes.
  return (st->chars.classOf[static_cast<uint8_t>(c)] & CH_BLANK) != 0;
}

// Narrows the view without touching the text. A text of blanks ends with length 0, and each loop
// tests the length before it reads a character, so empty input is not read at all.
void trim(const MultistatusState* st, const char** text, uint32_t* length) noexcept {
  while (*length > 0 && isBlank(st, (*text)[0])) ++*text, --*length;
  while (*length > 0 && isBlank(st, (*text)[*length - 1])) --*length;
}

// Digits and letters are compared as ASCII codes through this table, which lets the tests below
// hold for any session encoding.
uint32_t asciiOf(const MultistatusState* st, char c) noexcept { return st->chars.toAscii[static_cast<uint8_t>(c)]; }

// `text` is in the session encoding and `ascii` is a literal, so just the first goes through the
// table; both are then folded to lower case. The lengths are compared first, which keeps the loop
// inside both texts.
bool equalsAsciiFolded(const MultistatusState* st, const char* text, uint32_t length, const char* ascii) noexcept {
  uint32_t n = static_cast<uint32_t>(std::strlen(ascii));
  if (n != length) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = asciiOf(st, text[i]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    uint32_t w = static_cast<uint8_t>(ascii[i]);
    if (w >= 'A' && w <= 'Z') w += 'a' - 'A';
    if (c != w) return false;
  }
  return true;
}

// Decimal digits from `at`: 0, ZEB_FORMAT_FAILED without a digit, ZEB_NUMBER_TOO_LARGE past 64 bits.
uint32_t readDigits(const MultistatusState* st, const char* text, uint32_t length, uint64_t* valueOut,
                    uint32_t* endOut) noexcept {
  uint64_t value = 0;
  uint32_t i = 0;
  for (; i < length; ++i) {
    uint32_t c = asciiOf(st, text[i]);
    if (c < '0' || c > '9') break;
    uint64_t digit = c - '0';
    // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far, a
    // 5 still fits and gives the largest 64-bit value, while a 6 lowers the bound to ...160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return ZEB_NUMBER_TOO_LARGE;
    value = value * 10 + digit;
  }
  if (i == 0) return ZEB_FORMAT_FAILED;
  *valueOut = value;
  // Reading stops at the first character that is no digit, and that is not an error here. A caller
  // that wants the whole text to be a number compares this end with its length.
  if (endOut != nullptr) *endOut = i;
  return 0;
}

// "HTTP/1.1 423 Locked": the three digits after the first blank; 0 when they are not there.
uint32_t statusOfText(const MultistatusState* st, const char* text, uint32_t length) noexcept {
  // In "HTTP/1.1 423 Locked" the first loop stops at 8 and the second at 9, and three digits
  // follow, giving 423. Without a blank the index reaches the length, no digit is found and the
  // result is 0.
  uint32_t i = 0;
  while (i < length && !isBlank(st, text[i])) ++i;
  while (i < length && isBlank(st, text[i])) ++i;
  uint64_t value = 0;
  uint32_t end = 0;
  if (readDigits(st, text + i, length - i, &value, &end) != 0 || end != 3) return 0;
  return static_cast<uint32_t>(value);
}

// A status seen in a response joins its status: the largest wins, and a 424 gives way to any other.
uint32_t mergeStatus(uint32_t current, uint32_t seen) noexcept {
  // 0 stands for no status on either side. 424 then 403 gives 403, 403 then 424 stays 403, and 200
  // then 424 stays 200, so the order of the propstats does not matter.
  if (seen == 0) return current;
  if (current == 0 || current == 424) return seen;
  if (seen == 424) return current;
  return seen > current ? seen : current;
}

// One trailing slash is ignored on each side, so "urn:x/" equals "urn:x" but "urn:x//" does not.
// The rest is compared byte for byte, in the session encoding.
bool sameNamespace(const MultistatusState* st, const char* a, uint32_t aLength, const char* b,
                   uint32_t bLength) noexcept {
  char slash = davByte(&st->chars, '/');
  if (aLength > 0 && a[aLength - 1] == slash) --aLength;
  if (bLength > 0 && b[bLength - 1] == slash) --bLength;
  return textEqual(a, aLength, b, bLength);
}

// The new copy is made before the old one is freed, so a failed allocation leaves the earlier
// value whole. When an element comes twice, the later text replaces the earlier one.
uint32_t copyInto(MultistatusState* st, const char* text, uint32_t length, const char** out,
                  uint32_t* lengthOut) noexcept {
  char* copy = nullptr;
  uint32_t status = copyTextBlock(poolOf(st), text, length, &copy);
  if (status != 0) return status;
  freeTextCopy(poolOf(st), *out, *lengthOut);
  *out = copy;
  *lengthOut = length;
  return 0;
}

// ---- properties

uint32_t ensurePropertyText(MultistatusState* st, uint64_t needed) noexcept {
  // propertyText is a scratch buffer used again for each property. It may move when it grows, so
  // its address must be fetched after this call, as addProperty does.
  if (needed <= st->propertyCapacity) return 0;
  return growBuffer(sessionHost(st->session), poolOf(st), reinterpret_cast<void**>(&st->propertyText),
                    &st->propertyCapacity, needed + 20, PROPERTY_TEXT_INITIAL);
}

// Reads name[=value] into one node appended at *tail. Parsed mode that does not give exactly one node falls
// back to the raw value.
uint32_t addProperty(MultistatusState* st, NameValueNode*** tail, const char* prefix, uint32_t prefixLength,
                     const char* local, uint32_t localLength, const char* value, uint32_t valueLength,
                     uint32_t mode) noexcept {
  // The separators count only when their part exists: prefix "ns1", name "color" and value "red"
  // give 3+1+5+1+3 = 13 for "ns1:color=red". The sum is 64-bit because three 32-bit lengths can
  // exceed 32 bits.
  uint64_t n = uint64_t{prefixLength} + (prefixLength > 0 ? 1 : 0) + localLength + (valueLength > 0 ? 1 : 0) +
               valueLength;
  // This bound makes the later narrowing of n to 32 bits lossless; a property beyond it is
  // reported as out of memory.
  if (n > UINT32_MAX - 64) return ZEB_NO_MEMORY;
  uint32_t status = ensurePropertyText(st, n);
  if (status != 0) return status;
  char* out = st->propertyText;
  if (prefixLength > 0) {
    std::memcpy(out, prefix, prefixLength);
    out += prefixLength;
    *out++ = davByte(&st->chars, ':');
  }
  std::memcpy(out, local, localLength);
  out += localLength;
  if (valueLength > 0) {
    *out++ = davByte(&st->chars, '=');
    std::memcpy(out, value, valueLength);
  }
  MemoryPool* pool = poolOf(st);
  // The node is built on a list of its own, so a parse that fails or gives several nodes can be
  // thrown away without disturbing the properties already pending.
  NameValueNode* fresh = nullptr;
  NameValueNode** freshTail = &fresh;
  uint32_t length = static_cast<uint32_t>(n);
  // Without a value no '=' was written, so there is nothing to parse and raw mode is used whatever
  // the caller asked for.
  status = appendNameValueText(&freshTail, st->propertyText, &length, valueLength > 0 ? mode : NAME_VALUE_RAW, pool,
                               &st->chars);
  // An error, no node, or more than one node all mean that the value is not a single value of the
  // list grammar. Out of memory is excluded, since that says nothing about the text and must reach
  // the caller.
  if (mode == NAME_VALUE_PARSED && valueLength > 0 && !statusIs(status, ZEB_NO_MEMORY) &&
      (status != 0 || fresh == nullptr || fresh->next != nullptr)) {
    freeNameValueList(fresh, pool);
    fresh = nullptr;
    freshTail = &fresh;
    // The length was handed over by address, so it is set again before the second reading.
    length = static_cast<uint32_t>(n);
    status = appendNameValueText(&freshTail, st->propertyText, &length, NAME_VALUE_RAW, pool, &st->chars);
  }
  if (status == 0) status = countRecord(st);
  // Nothing has been linked yet, so freeing the private list undoes the whole property, also when
  // the record limit was what failed.
  if (status != 0) {
    freeNameValueList(fresh, pool);
    return status;
  }
  **tail = fresh;
  *tail = freshTail;
  return 0;
}

// The prefix of a namespace name: a declaration's, the group's, or a new "ns<N>" declaration. *ignore when the
// caller's own declarations do not name it.
uint32_t prefixOf(MultistatusState* st, const char* ns, uint32_t nsLength, const char** prefixOut,
                  uint32_t* prefixLengthOut, bool* ignore) noexcept {
  *ignore = false;
  *prefixOut = nullptr;
  *prefixLengthOut = 0;
  // A name in no namespace needs no prefix. `ignore` stays false, so such a property is kept under
  // its local name alone.
  if (nsLength == 0) return 0;
  // The open group's mapping comes before the declarations, but just for direct children of the
  // group element. They get the numbered group name as prefix, which tells apart the properties of
  // repeated groups.
  if (st->groupMapping != nullptr && st->groupDepth != 0 && st->depth == st->groupDepth + 1 &&
      sameNamespace(st, ns, nsLength, st->groupMapping->values[0].text, st->groupMapping->values[0].length)) {
    *prefixOut = st->groupMapping->name;
    *prefixLengthOut = st->groupMapping->nameLength;
    return 0;
  }
  for (NameValueNode* d = st->declarations; d != nullptr; d = d->next) {
    if (d->valueCount > 0 && sameNamespace(st, ns, nsLength, d->values[0].text, d->values[0].length)) {
      *prefixOut = d->name;
      *prefixLengthOut = d->nameLength;
      return 0;
    }
  }
  // With declarations from the caller, an unknown namespace is not given a made-up prefix:
  // otherProperty sees the flag and drops the property without an error.
  if (st->callerNamespaces != 0) {
    *ignore = true;
    return 0;
  }
  char name[24];
  // Letters and digits are turned into the session encoding here, since the finished name is
  // stored beside texts that arrive in that encoding.
  name[0] = davByte(&st->chars, 'n');
  name[1] = davByte(&st->chars, 's');
  char digits[10];
  for (uint32_t i = 0; i < 10; ++i) digits[i] = davByte(&st->chars, static_cast<char>('0' + i));
  uint32_t digitCount = 0;
  uint32_t status = formatDecimal(st->prefixCounter, name + 2, sizeof name - 2, digits, &digitCount);
  if (status != 0) return status;
  NameValueNode* node = nullptr;
  status = makeNameValueNode(poolOf(st), name, 2 + digitCount, 1, &node);
  if (status != 0) return status;
  // The namespace name is stored with a quote character that does not clash with it: a name
  // holding a double quote gets the single one.
  uint32_t quote = std::memchr(ns, davByte(&st->chars, '"'), nsLength) != nullptr
                       ? static_cast<uint8_t>(davByte(&st->chars, '\''))
                       : static_cast<uint8_t>(davByte(&st->chars, '"'));
  status = setNameValue(poolOf(st), node, 0, ns, nsLength, quote);
  if (status == 0) status = countRecord(st);
  if (status != 0) {
    // The value count is set to what was really filled, so the list's release covers the namespace
    // text if it was copied and skips the slot if it was not.
    node->valueCount = node->values[0].text != nullptr ? 1 : 0;
    freeNameValueList(node, poolOf(st));
    return status;
  }
  // The counter moves after success, so a failed attempt uses up no number. It starts at 0, making
  // the first prefix "ns0", and goes back there in clearMultistatus, together with the
  // declarations.
  ++st->prefixCounter;
  *st->declarationsTail = node;
  st->declarationsTail = &node->next;
  *prefixOut = node->name;
  *prefixLengthOut = node->nameLength;
  return 0;
}

// An exact comparison, without the tolerance for a trailing slash that sameNamespace has.
bool isVendor(const MultistatusState* st, const char* ns, uint32_t nsLength) noexcept {
  return textEqual(ns, nsLength, st->vendorName, sizeof st->vendorName);
}

// Picks the prefix and how the value is read, then leaves the node in the pending list: the status
// that decides its final list may follow the properties in the document.
uint32_t otherProperty(MultistatusState* st, const char* ns, uint32_t nsLength, const char* local,
                       uint32_t localLength, const char* value, uint32_t valueLength) noexcept {
  const char* prefix = nullptr;
  uint32_t prefixLength = 0;
  bool ignore = false;
  uint32_t status = prefixOf(st, ns, nsLength, &prefix, &prefixLength, &ignore);
  if (status != 0 || ignore) return status;
  uint32_t mode = NAME_VALUE_RAW;
  uint8_t first = valueLength > 0 ? st->chars.classOf[static_cast<uint8_t>(value[0])] : 0;
  if (isVendor(st, ns, nsLength)) {
    // A quoted vendor value loses its outer characters and stays raw: "abc" in quotes, length 5,
    // is passed on as the inner 3 characters. Other vendor values are read with the list grammar.
    if ((first & CH_QUOTE) != 0 && valueLength >= 2) {
      ++value;
      valueLength -= 2;
    } else {
      mode = NAME_VALUE_PARSED;
    }
  } else if ((first & (CH_QUOTE | CH_OPEN)) != 0) {
    // For other namespaces an opening quote or bracket is the sign to try the grammar. Plain text
    // such as a,b is stored as it came.
    mode = NAME_VALUE_PARSED;
  }
  return addProperty(st, &st->pendingOtherTail, prefix, prefixLength, local, localLength, value, valueLength, mode);
}

// ---- element ends by keyword

uint32_t endPropstat(MultistatusState* st) noexcept {
  // Moves the pending properties to the response by the status of their propstat. They had to wait
  // until now because the status element usually comes after prop.
  DavResponse* r = st->current;
  uint32_t p = st->propstatStatus;
  // Cleared once it is taken: the same field next collects a status directly inside the response,
  // and endResponse would otherwise merge this one a second time.
  st->propstatStatus = 0;
  // A propstat outside any response has no owner for its properties, so they are freed and the
  // parse goes on.
  if (r == nullptr) {
    freePending(st);
    return 0;
  }
  // Must be read before the splices, since joining the earlier failed properties to the pending
  // list would make it look filled.
  bool any = st->pendingDav != nullptr || st->pendingOther != nullptr;
  // A propstat without a readable status has 0 and lands here as well: its properties are kept,
  // while mergeStatus ignores the 0 and leaves the response's status as it was.
  if (p < 300) {
    splice(&r->davProperties, st->pendingDav);
    splice(&r->otherProperties, st->pendingOther);
  } else {
    // Chains this propstat's DAV properties, then its others, then those that failed earlier, so
    // the newest failures stand first.
    splice(&st->pendingOther, r->failedProperties);
    splice(&st->pendingDav, st->pendingOther);
    r->failedProperties = st->pendingDav;
    if (!any) p = 0;   // a failed propstat without properties says nothing about the response
  }
  // The nodes belong to the response now. The heads are dropped without freeing, and the tails
  // return to them for the next propstat.
  st->pendingDav = st->pendingOther = nullptr;
  st->pendingDavTail = &st->pendingDav;
  st->pendingOtherTail = &st->pendingOther;
  r->status = mergeStatus(r->status, p);
  return 0;
}

// Closes the open response and hands it to the result list, which owns it from here on; `current`
// is cleared so that no cleanup frees it twice.
void endResponse(MultistatusState* st) noexcept {
  DavResponse* r = st->current;
  freePending(st);   // properties outside any propstat belong to none
  if (r == nullptr) return;
  // By now the field holds a status that stood directly in the response, or 0, because endPropstat
  // clears the ones it used.
  r->status = mergeStatus(r->status, st->propstatStatus);
  st->propstatStatus = 0;
  uint32_t& session = st->sessionStatus;
  // Keeps the smaller status, so 404 followed by 200 leaves 200. A held 424 also gives way to a
  // later status of 300 or more, such as 507. A response without a status changes nothing.
  if (r->status != 0 && (r->status < session || (session == 424 && r->status >= 300))) session = r->status;
  // Borrowed, not copied. The list can still be empty here and get its first node from a later
  // response, so finishMultistatus sets the pointer again in every result.
  r->namespaces = st->declarations;
  if (st->resultsLast != nullptr) st->resultsLast->next = r;
  else st->results = r;
  st->resultsLast = r;
  st->current = nullptr;
}

// For a PROPPATCH the responses that ended with 200 are removed, leaving the failures and those
// without a status. The last pointer is rebuilt on the way because the old last result may be
// among the freed. The session status is not touched.
void endMultistatus(MultistatusState* st) noexcept {
  if (st->requestKind != REQUEST_PROPPATCH) return;
  DavResponse** at = &st->results;
  st->resultsLast = nullptr;
  while (*at != nullptr) {
    DavResponse* r = *at;
    if (r->status == 200) {
      *at = r->next;
      freeResponse(r, poolOf(st));
    } else {
      st->resultsLast = r;
      at = &r->next;
    }
  }
}

uint32_t lockTimeout(MultistatusState* st, const char* text, uint32_t length) noexcept {
  trim(st, &text, &length);
  if (equalsAsciiFolded(st, text, length, "Infinite")) {
    st->currentLock->timeoutSeconds = DAV_TIMEOUT_INFINITE;
    return 0;
  }
  // In "Second-3600" the dash is at 6, so the digits are read from 7 and give 3600. Without a dash
  // the start is the end of the text, no digit is found and ZEB_FORMAT_FAILED goes back to the
  // parser.
  const void* dash = std::memchr(text, davByte(&st->chars, '-'), length);
  uint32_t at = dash != nullptr ? static_cast<uint32_t>(static_cast<const char*>(dash) - text) + 1 : length;
  uint64_t value = 0;
  uint32_t status = readDigits(st, text + at, length - at, &value, nullptr);
  // A number beyond 64 bits is taken as the largest one instead of failing the document.
  if (statusIs(status, ZEB_NUMBER_TOO_LARGE)) value = UINT64_MAX, status = 0;
  if (status != 0) return status;
  // Finite times stop one below DAV_TIMEOUT_INFINITE, so that value in a lock means that the
  // server really said "Infinite".
  st->currentLock->timeoutSeconds = value >= DAV_TIMEOUT_INFINITE ? DAV_TIMEOUT_INFINITE - 1 : static_cast<uint32_t>(value);
  return 0;
}

// Applies one closed DAV element to the open lock, propstat or response. It relies on onDavEnd
// lowering the depth afterwards: here `depth` is still that of the closing element and depth - 1
// that of its parent.
uint32_t endDavElement(MultistatusState* st, uint32_t keyword, const char* local, uint32_t localLength,
                       const char* t, uint32_t tLength) noexcept {
  uint32_t d = st->depth;
  uint32_t parent = d - 1;
  // currentLock can outlive its element when there is no response to take it, so the open depth is
  // tested too; a stray lock field after the end would otherwise change a finished lock.
  DavLock* lock = st->activelockDepth != 0 ? st->currentLock : nullptr;
  DavResponse* r = st->current;
  const char* trimmed = t;
  uint32_t trimmedLength = tLength;
  trim(st, &trimmed, &trimmedLength);
  bool inProp = st->propDepth != 0 && parent == st->propDepth;
  switch (keyword) {
    case DAV_WRITE:
      if (lock != nullptr) lock->write = 1;
      return 0;
    case DAV_TIMEOUT:
      return lock != nullptr ? lockTimeout(st, t, tLength) : 0;
    case DAV_STATUS:
      // Both kinds of status share one field: endPropstat uses up the first kind and endResponse
      // the second. An unreadable line stores 0, which counts as no status.
      if ((st->propstatDepth != 0 && parent == st->propstatDepth) ||
          (st->responseDepth != 0 && parent == st->responseDepth))
        st->propstatStatus = statusOfText(st, trimmed, trimmedLength);
      return 0;
    case DAV_SHARED:
    case DAV_EXCLUSIVE:
      if (lock != nullptr) lock->exclusive = keyword == DAV_EXCLUSIVE ? 1 : 0;
      return 0;
    case DAV_DEPTH:
      if (lock != nullptr) {
        // One character is depth 0 if it is '0' and depth 1 otherwise. Longer text such as
        // "infinity", and also an empty element, gives the infinite depth.
        lock->depth = trimmedLength == 1 ? (asciiOf(st, trimmed[0]) == '0' ? DAV_DEPTH_ZERO : DAV_DEPTH_ONE)
                                         : DAV_DEPTH_INFINITY;
      }
      return 0;
    case DAV_HREF:
      if (lock != nullptr && st->locktokenDepth != 0 && parent == st->locktokenDepth)
        return copyInto(st, trimmed, trimmedLength, &lock->lockToken, &lock->lockTokenLength);
      if (lock != nullptr && st->ownerDepth != 0 && parent == st->ownerDepth)
        return copyInto(st, trimmed, trimmedLength, &lock->ownerHref, &lock->ownerHrefLength);
      // The first href of a response stays and later ones are ignored, unlike the lock token and
      // the owner, where a later one replaces the earlier.
      if (r != nullptr && st->responseDepth != 0 && parent == st->responseDepth && r->href == nullptr)
        return copyInto(st, trimmed, trimmedLength, &r->href, &r->hrefLength);
      return 0;
    case DAV_GETCONTENTTYPE:
      if (r != nullptr && inProp && trimmedLength > 0)
        return copyInto(st, trimmed, trimmedLength, &r->contentType, &r->contentTypeLength);
      return 0;
    case DAV_GETCONTENTLENGTH:
      if (r != nullptr && inProp && trimmedLength > 0) {
        uint64_t value = 0;
        uint32_t end = 0;
        uint32_t status = readDigits(st, trimmed, trimmedLength, &value, &end);
        // The whole trimmed text must be the number: for "12a" the digits end at 2 of 3, which is
        // a format error. The length is marked as known after both tests have passed.
        if (status == 0 && end != trimmedLength) status = ZEB_FORMAT_FAILED;
        if (status != 0) return status;
        r->contentLength = value;
        r->contentLengthKnown = 1;
      }
      return 0;
    case DAV_COLLECTION:
      // No parent is tested, because the element stands inside resourcetype and so one level
      // deeper than inProp covers.
      if (r != nullptr) r->collection = 1;
      return 0;
    case DAV_ACTIVELOCK:
      // The depth tells the element that opened the lock from one of the same name nested in it,
      // whose end must not close the lock.
      if (d == st->activelockDepth) {
        st->activelockDepth = st->locktokenDepth = st->ownerDepth = 0;
        // The lock goes to the front of the response's list, so the list runs against document
        // order. Without a response, as in the answer to a lock request, it stays in currentLock.
        if (r != nullptr && st->currentLock != nullptr) {
          st->currentLock->next = r->locks;
          r->locks = st->currentLock;
          st->currentLock = nullptr;
        }
      }
      return 0;
    case DAV_OWNER:
      if (d == st->ownerDepth) st->ownerDepth = 0;
      return 0;
    case DAV_LOCKTOKEN:
      if (d == st->locktokenDepth) st->locktokenDepth = 0;
      return 0;
    case DAV_PROPSTAT:
      if (d != st->propstatDepth) return 0;
      st->propstatDepth = 0;
      return endPropstat(st);
    case DAV_PROP:
      if (d == st->propDepth) st->propDepth = 0;
      return 0;
    case DAV_RESPONSE:
      if (d != st->responseDepth) return 0;
      st->responseDepth = 0;
      endResponse(st);
      return 0;
    case DAV_MULTISTATUS:
      endMultistatus(st);
      return 0;
    // These elements just hold others. They are named here so that the default case does not store
    // them as properties when they stand directly in prop.
    case DAV_SUPPORTEDLOCK:
    case DAV_RESOURCETYPE:
    case DAV_LOCKTYPE:
    case DAV_LOCKSCOPE:
    case DAV_LOCKENTRY:
    case DAV_LOCKDISCOVERY:
    case DAV_LOCKROOT:
      return 0;
    default:
      // Other DAV elements directly in prop, such as displayname, are kept without a prefix and
      // with their text untrimmed.
      if (!inProp) return 0;
      return addProperty(st, &st->pendingDavTail, nullptr, 0, local, localLength, t, tLength, NAME_VALUE_RAW);
  }
}

// The length test guards the fixed buffer as well as saving a lookup. The name is turned into
// ASCII first, because the keywords are looked up in that form.
uint32_t keywordOf(const MultistatusState* st, const char* local, uint32_t localLength) noexcept {
  if (localLength > KEYWORD_LONGEST) return DAV_NOT_KEYWORD;
  uint8_t ascii[KEYWORD_LONGEST];
  for (uint32_t i = 0; i < localLength; ++i) ascii[i] = st->chars.toAscii[static_cast<uint8_t>(local[i])];
  return davKeyword(ascii, localLength);
}

bool isDav(const MultistatusState* st, const char* ns, uint32_t nsLength) noexcept {
  return textEqual(ns, nsLength, st->davName, sizeof st->davName);
}

// A group element of a wildcard namespace entry: its local name is the entry's element and its namespace that
// of the declaration of the entry's prefix.
uint32_t startGroup(MultistatusState* st, const char* ns, uint32_t nsLength, const char* local,
                    uint32_t localLength) noexcept {
  // A group entry holds a prefix in value 0 and an element name in value 1; entries with fewer
  // values cannot match. The prefix leads to a plain declaration, whose namespace must match the
  // element's as well.
  for (NameValueNode* g = st->groups; g != nullptr; g = g->next) {
    if (g->valueCount < 2 || !textEqual(local, localLength, g->values[1].text, g->values[1].length)) continue;
    for (NameValueNode* d = st->plainDeclarations; d != nullptr; d = d->next) {
      if (d->valueCount == 0 || !textEqual(d->name, d->nameLength, g->values[0].text, g->values[0].length)) continue;
      if (!sameNamespace(st, ns, nsLength, d->values[0].text, d->values[0].length)) continue;
      // Counted up before use, so elements matching an entry named "g" become g1, g2 and so on
      // within one answer; prepareMultistatus sets the counter back to 0.
      ++g->counter;
      char name[64];
      // Names up to 52 bytes leave 12 of the 64 for the number, of which formatDecimal may use 11.
      if (g->nameLength > sizeof name - 12) return ZEB_NO_MEMORY;
      std::memcpy(name, g->name, g->nameLength);
      char digits[10];
      for (uint32_t i = 0; i < 10; ++i) digits[i] = davByte(&st->chars, static_cast<char>('0' + i));
      uint32_t n = 0;
      uint32_t status = formatDecimal(g->counter, name + g->nameLength, 11, digits, &n);
      MemoryPool* pool = poolOf(st);
      NameValueNode* mapping = nullptr;
      if (status == 0) status = makeNameValueNode(pool, name, g->nameLength + n, 2, &mapping);
      if (status == 0) {
        // The count starts at 0 and rises as each slot is filled, so the release after a failure
        // covers just the texts that exist. Value 0 is the namespace that prefixOf compares with.
        mapping->valueCount = 0;
        status = setNameValue(pool, mapping, 0, ns, nsLength, 0);
        if (status == 0) mapping->valueCount = 1;
        if (status == 0) status = setNameValue(pool, mapping, 1, local, localLength, 0);
        if (status == 0) mapping->valueCount = 2;
      }
      if (status != 0) {
        freeNameValueList(mapping, pool);
        return status;
      }
      // The former mapping can go, since addProperty copied its name into the properties and none
      // of them points to it.
      freeNameValueList(st->groupMapping, pool);
      st->groupMapping = mapping;
      st->groupDepth = st->depth;
      return 0;
    }
  }
  // No entry matched, which is no error: onDavEnd will treat the element as an ordinary property.
  return 0;
}

}  // namespace

// ---- callbacks

uint32_t onDavText(void* userData, const char* text, uint32_t length, uint32_t) noexcept {
  // The parser may deliver one text in several pieces, so they are joined here until the next tag.
  // The sum is 64-bit, so it cannot wrap past the limit test.
  auto* st = static_cast<MultistatusState*>(userData);
  uint64_t needed = uint64_t{st->textLength} + length;
  if (needed > st->textLimit) return WEB_DAV_LIMIT;
  uint32_t status = growBuffer(sessionHost(st->session), poolOf(st), reinterpret_cast<void**>(&st->text),
                               &st->textCapacity, needed, 256);
  if (status != 0) return status;
  std::memcpy(st->text + st->textLength, text, length);
  st->textLength += length;
  return 0;
}

uint32_t onDavStart(void* userData, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                    uint32_t isEmpty, uint32_t isRoot, uint32_t, uint32_t, AttributeRecord**) noexcept {
  auto* st = static_cast<MultistatusState*>(userData);
  // Each start and each end empties the text, so an end callback sees just what followed the last
  // tag before it, not the blanks between outer elements.
  st->textLength = 0;
  // Raised before anything is recorded: the root has depth 1, which leaves 0 free to mean "not
  // open" in all the depth fields.
  ++st->depth;
  uint32_t status = 0;
  MemoryPool* pool = poolOf(st);
  if (isDav(st, ns, nsLength)) {
    switch (keywordOf(st, local, localLength)) {
      case DAV_RESPONSE: {
        if (st->current != nullptr) {   // a response inside a response: the outer one is given up
          freeResponse(st->current, pool);
          st->current = nullptr;
        }
        freePending(st);
        auto* r = static_cast<DavResponse*>(pool->allocate(pool, sizeof(DavResponse), POOL_ZERO));
        if (r == nullptr) return ZEB_NO_MEMORY;
        // Hung on the state before countRecord can fail, so that finishMultistatus or
        // clearMultistatus frees it.
        st->current = r;
        st->responseDepth = st->depth;
        // An abandoned outer response may have left these open, and their depths would make the
        // new response's own propstat and prop look nested.
        st->propstatDepth = st->propDepth = 0;
        st->propstatStatus = 0;
        status = countRecord(st);
        break;
      }
      case DAV_PROPSTAT:
        // The outermost propstat holds the depth; one nested inside it is not recorded, and its
        // end is ignored because the depths differ.
        if (st->propstatDepth == 0) {
          st->propstatDepth = st->depth;
          st->propstatStatus = 0;
        }
        break;
      case DAV_PROP:
        if (st->propDepth == 0) st->propDepth = st->depth;
        break;
      case DAV_OWNER:
        if (st->activelockDepth != 0 && st->ownerDepth == 0) st->ownerDepth = st->depth;
        break;
      case DAV_LOCKTOKEN:
        if (st->activelockDepth != 0 && st->locktokenDepth == 0) st->locktokenDepth = st->depth;
        break;
      case DAV_ACTIVELOCK: {
        if (st->activelockDepth != 0) break;   // nested: the open one goes on
        // An ended lock that no response took moves to answerLocks here, so currentLock holds the
        // last lock of such an answer and the list the ones before it, newest first.
        if (st->currentLock != nullptr) {      // an earlier lock of a lock answer
          st->currentLock->next = st->answerLocks;
          st->answerLocks = st->currentLock;
          st->currentLock = nullptr;
        }
        auto* lock = static_cast<DavLock*>(pool->allocate(pool, sizeof(DavLock), POOL_ZERO));
        if (lock == nullptr) return ZEB_NO_MEMORY;
        st->currentLock = lock;
        st->activelockDepth = st->depth;
        status = countRecord(st);
        break;
      }
      default:
        break;
    }
  } else if (st->groups != nullptr && st->propDepth != 0 && st->depth == st->propDepth + 1) {
    // Tried just for direct children of prop. An element that turns out to be a group is not
    // stored as a property itself; its children are.
    status = startGroup(st, ns, nsLength, local, localLength);
  }
  // An empty element gets its end handled at once, which closes the depths it just opened and
  // brings `depth` back down.
  if (status == 0 && isEmpty != 0) status = onDavEnd(userData, ns, nsLength, local, localLength, isRoot);
  return status;
}

uint32_t onDavEnd(void* userData, const char* ns, uint32_t nsLength, const char* local, uint32_t localLength,
                  uint32_t) noexcept {
  auto* st = static_cast<MultistatusState*>(userData);
  const char* t = st->text;
  uint32_t tLength = st->textLength;
  uint32_t status = 0;
  if (isDav(st, ns, nsLength)) {
    status = endDavElement(st, keywordOf(st, local, localLength), local, localLength, t, tLength);
  } else if (st->groupDepth != 0 && st->depth == st->groupDepth) {
    // The closing group drops its mapping, so a later element at the same depth is no longer given
    // that prefix.
    freeNameValueList(st->groupMapping, poolOf(st));
    st->groupMapping = nullptr;
    st->groupDepth = 0;
  } else if (st->propDepth != 0 && (st->depth == st->propDepth + 1 ||
                                    (st->groupDepth != 0 && st->depth == st->groupDepth + 1))) {
    // Reached for a child of prop or of the open group. Elements deeper than that are passed over,
    // and so is their text.
    status = otherProperty(st, ns, nsLength, local, localLength, t, tLength);
  }
  // Done last and also on failure, because the handlers above still need the text and the depth of
  // the closing element.
  st->textLength = 0;
  if (st->depth > 0) --st->depth;
  return status;
}

// ---- state, binding, feeding

uint32_t multistatusState(ClientSession* s, MultistatusState** stateOut) noexcept {
  // One state serves the session for its whole life: it is made at first need and then reused, so
  // its text buffers and settings carry over from answer to answer.
  if (s->multistatus != nullptr) {
    *stateOut = static_cast<MultistatusState*>(s->multistatus);
    return 0;
  }
  MemoryPool* pool = sessionPool(s);
  auto* st = static_cast<MultistatusState*>(pool->allocate(pool, sizeof(MultistatusState), POOL_ZERO));
  if (st == nullptr) return ZEB_NO_MEMORY;
  st->session = s;
  // The tails point into the state itself, so the record must not be moved or copied to another
  // address.
  st->declarationsTail = &st->declarations;
  st->pendingDavTail = &st->pendingDav;
  st->pendingOtherTail = &st->pendingOther;
  st->sessionStatus = NO_STATUS_YET;
  st->recordLimit = DAV_RECORD_LIMIT;
  st->textLimit = DAV_TEXT_LIMIT;
  // Gives the tables a usable content from the start; prepareMultistatus loads the host's tables
  // over them.
  asciiDavCharacters(&st->chars);
  s->multistatus = st;
  *stateOut = st;
  return 0;
}

// Returns the state to empty between answers but keeps the two text buffers and the parser for
// reuse. After this call, result pointers handed out earlier are dead.
void clearMultistatus(ClientSession* s) noexcept {
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  if (st == nullptr) return;
  MemoryPool* pool = sessionPool(s);
  while (st->results != nullptr) {
    DavResponse* next = st->results->next;
    freeResponse(st->results, pool);
    st->results = next;
  }
  st->resultsLast = nullptr;
  if (st->current != nullptr) freeResponse(st->current, pool);
  st->current = nullptr;
  if (st->currentLock != nullptr) freeLock(st->currentLock, pool);
  st->currentLock = nullptr;
  freeLocks(st->answerLocks, pool);
  st->answerLocks = nullptr;
  freePending(st);
  // A caller's declarations are not ours to free. After an expansion the list is
  // plainDeclarations, which is released below, so freeing it here too would release it twice.
  if (st->callerNamespaces == 0) freeNameValueList(st->declarations, pool);
  st->declarations = nullptr;
  st->declarationsTail = &st->declarations;
  st->callerNamespaces = 0;
  st->prefixCounter = 0;
  freeNameValueList(st->groupMapping, pool);
  st->groupMapping = nullptr;
  freeNameValueList(st->groups, pool);
  st->groups = nullptr;
  freeNameValueList(st->plainDeclarations, pool);
  st->plainDeclarations = nullptr;
  st->expanded = 0;
  st->depth = st->responseDepth = st->propstatDepth = st->propDepth = 0;
  st->activelockDepth = st->locktokenDepth = st->ownerDepth = st->groupDepth = 0;
  st->propstatStatus = 0;
  st->sessionStatus = NO_STATUS_YET;
  st->parseStatus = 0;
  st->textLength = 0;
  st->records = 0;
}

// The parser goes first, even without a state: it was given the state as its user data and must
// not outlive it. The buffers are released by capacity, not by the length of the text in them.
void releaseMultistatus(ClientSession* s) noexcept {
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  if (s->parser != nullptr) {
    opsOf(s->parser)->destroy(static_cast<XmlParser*>(s->parser));
    s->parser = nullptr;
  }
  if (st == nullptr) return;
  clearMultistatus(s);
  MemoryPool* pool = sessionPool(s);
  if (st->text != nullptr) pool->release(pool, st->text, st->textCapacity, 0);
  if (st->propertyText != nullptr) pool->release(pool, st->propertyText, st->propertyCapacity, 0);
  pool->release(pool, st, sizeof(MultistatusState), 0);
  s->multistatus = nullptr;
}

// Clearing the pointers lets a later bindParser load the module afresh. Parsers made by the
// factory must be gone by then, because their operations lie in the module.
uint32_t releaseParserBinding(ClientInstance* instance) noexcept {
  if (instance == nullptr) return 0;
  uint32_t status = unloadParserModule(webHost(), instance->parserModule, instance->parserFactory);
  instance->parserModule = nullptr;
  instance->parserFactory = nullptr;
  return status;
}

uint32_t bindParser(ClientSession* s, uint32_t reset) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = multistatusState(s, &st);
  if (status != 0) return status;
  ClientInstance* in = s->owner;
  // The module, the event table and the base options are set up once per instance and shared by
  // its sessions; what differs between sessions is added to a copy below.
  if (in->parserFactory == nullptr) {
    status = loadParserModule(webHost(), in->callerValue, &in->parserModule, &in->parserFactory);
    if (status != 0) return status;
    std::memset(in->eventTable, 0, sizeof in->eventTable);
    setCallback<DOC_START_ELEMENT>(in->eventTable, &onDavStart);
    setCallback<DOC_END_ELEMENT>(in->eventTable, &onDavEnd);
    setCallback<DOC_CHARACTERS>(in->eventTable, &onDavText);
    in->parserOptions = ParserOptions{};
    in->parserOptions.flags = DAV_PARSE_FLAGS;
    in->parserOptions.documentCallbacks = in->eventTable;
  }
  ParserOptions options = in->parserOptions;
  options.userData = st;
  options.inputEncoding = st->inputEncoding;
  if (s->parser == nullptr) {
    XmlParser* parser = nullptr;
    status = in->parserFactory->createParser(in->parserFactory, &options, &parser);
    if (status != 0) return status;
    s->parser = parser;
    // A new parser already has these options, so it needs no reset.
    return 0;
  }
  if (reset == 0) return 0;
  // The options are passed again because the encoding can differ from one answer to the next.
  return opsOf(s->parser)->reset(static_cast<XmlParser*>(s->parser), &options);
}

// Readies the state for one answer and hangs the parser on the body chain. The character tables
// must be loaded before the names are converted, and the encoding must be known before bindParser
// hands it to the parser.
uint32_t prepareMultistatus(ClientSession* s, NameValueNode* callerNamespaces, uint32_t requestKind) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = multistatusState(s, &st);
  if (status != 0) return status;
  HostRecord* host = sessionHost(s);
  status = loadDavCharacters(host, 0, &st->chars);
  if (status != 0) return status;
  const char dav[] = "DAV:";
  // Stored in the session encoding, so isDav and isVendor can compare bytes without converting
  // each element's namespace.
  for (uint32_t i = 0; i < sizeof st->davName; ++i) st->davName[i] = davByte(&st->chars, dav[i]);
  for (uint32_t i = 0; i < sizeof st->vendorName; ++i) st->vendorName[i] = davByte(&st->chars, VENDOR_NAMESPACE[i]);
  st->inputEncoding = 0;
  const ResponseState& r = s->response;
  if (r.charset != nullptr && r.charsetLength > 0) {
    uint32_t number = 0;
    // A charset name that the host does not know leaves the encoding at 0 and does not fail the
    // answer.
    if (hostCall<21, 6>(host, ENC_FORM_ANY, static_cast<const char*>(r.charset), r.charsetLength, &number) == 0)
      st->inputEncoding = number;
  }
  status = bindParser(s, 1);
  if (status != 0) return status;
  MemoryPool* pool = sessionPool(s);
  if (st->propertyText == nullptr) {
    st->propertyText = static_cast<char*>(pool->allocate(pool, PROPERTY_TEXT_INITIAL, 0));
    if (st->propertyText == nullptr) return ZEB_NO_MEMORY;
    st->propertyCapacity = PROPERTY_TEXT_INITIAL;
  }
  auto* link = static_cast<BodyHandler*>(pool->allocate(pool, sizeof(BodyHandler), POOL_ZERO));
  if (link == nullptr) return ZEB_NO_MEMORY;
  // The link goes to the end of the chain, behind the handlers already there, and carries the
  // session, from which feedParser finds the state and the parser.
  link->receive = &feedParser;
  link->userContext = s;
  link->trace = s->trace;
  link->kind = BODY_CONSUMER;
  link->pooled = 1;
  BodyHandler** at = &s->chain;
  while (*at != nullptr) at = &(*at)->next;
  *at = link;
  st->requestKind = requestKind;
  if (callerNamespaces != nullptr) {
    // The reader's own list is freed before it is replaced, while a list from an earlier caller is
    // just let go. After an expansion the plain declarations take the place of the caller's list.
    if (st->callerNamespaces == 0) freeNameValueList(st->declarations, pool);
    st->declarations = st->expanded != 0 ? st->plainDeclarations : callerNamespaces;
    st->callerNamespaces = 1;
  }
  // The head may have changed, so the tail is found again by walking; a new declaration would
  // otherwise be added to the former list.
  st->declarationsTail = &st->declarations;
  while (*st->declarationsTail != nullptr) st->declarationsTail = &(*st->declarationsTail)->next;
  for (NameValueNode* g = st->groups; g != nullptr; g = g->next) g->counter = 0;
  st->sessionStatus = NO_STATUS_YET;
  st->parseStatus = 0;
  st->records = 0;
  st->depth = 0;
  st->textLength = 0;
  return 0;
}

// Passes body pieces to the parser and remembers the first failure, which finishMultistatus
// reports once the transfer is over.
uint32_t feedParser(void* userContext, ClientSession*, const uint8_t* data, uint32_t length, uint32_t last) noexcept {
  auto* s = static_cast<ClientSession*>(userContext);
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  if (st == nullptr || s->parser == nullptr) return ZEB_BAD_ARGUMENT;
  // After a failed parse the rest of the body is taken and dropped, so the answer is still read to
  // its end.
  if (st->parseStatus != 0) return 0;
  // An empty piece has nothing to parse unless it is the last one, which must still reach the
  // parser to end the document.
  if (length == 0 && last == 0) return 0;
  uint32_t status = opsOf(s->parser)->parse(static_cast<XmlParser*>(s->parser), data, length, last != 0 ? 1 : 0);
  // Running out of data before the last piece just means that more is to come. On the last piece
  // the same status means a cut-off document and is kept as the failure.
  if (isEndOfData(status) && last == 0) return 0;
  if (status == 0) return 0;
  st->parseStatus = status;
  // Out of memory and the limits end the transfer: a body that makes the client hold too much is not read on.
  if (statusIs(status, ZEB_NO_MEMORY) || statusIs(status, WEB_DAV_LIMIT)) return status;
  return 0;
}

uint32_t finishMultistatus(ClientSession* s, uint32_t* sessionStatusOut) noexcept {
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  // Written before the early return, so the caller gets NO_STATUS_YET even when the session has no
  // state.
  if (sessionStatusOut != nullptr) *sessionStatusOut = st != nullptr ? st->sessionStatus : NO_STATUS_YET;
  if (st == nullptr) return 0;
  MemoryPool* pool = sessionPool(s);
  if (st->current != nullptr) {
    freeResponse(st->current, pool);
    st->current = nullptr;
  }
  freePending(st);
  freeNameValueList(st->groupMapping, pool);
  st->groupMapping = nullptr;
  // Declarations may have been added after a response was closed, so all the results are pointed
  // at the final list here.
  for (DavResponse* r = st->results; r != nullptr; r = r->next) r->namespaces = st->declarations;
  return st->parseStatus;
}

// ---- hrefs

namespace {

// The next character of an href as an ASCII code (or its own byte when it is none), a percent escape
// decoded to the byte it names; -1 at the end.
int nextHrefByte(const DavCharacters* chars, const char* text, uint32_t length, uint32_t* at) noexcept {
  if (*at >= length) return -1;
  auto hex = [chars](char h) -> int {
    uint8_t a = chars->toAscii[static_cast<uint8_t>(h)];
    if (a >= '0' && a <= '9') return a - '0';
    if (a >= 'a' && a <= 'f') return a - 'a' + 10;
    if (a >= 'A' && a <= 'F') return a - 'A' + 10;
    return -1;
  };
  uint8_t c = static_cast<uint8_t>(text[*at]);
  // An escape needs two hex digits after the sign: "%41" gives 65, the same as a plain A. A
  // cut-off or malformed one, such as "%4" or "%zz", is taken as an ordinary percent sign.
  if (chars->toAscii[c] == '%' && *at + 2 < length) {
    int high = hex(text[*at + 1]);
    int low = hex(text[*at + 2]);
    if (high >= 0 && low >= 0) {
      *at += 3;
      return high * 16 + low;
    }
  }
  ++*at;
  // A byte without an ASCII counterpart has 0 in the table and stands for itself, so it is not
  // confused with other such bytes.
  return chars->toAscii[c] != 0 ? chars->toAscii[c] : c;
}

// Where the path of an href starts: after "scheme://authority" when it has them.
uint32_t pathStart(const DavCharacters* chars, const char* text, uint32_t length) noexcept {
  for (uint32_t i = 0; i + 2 < length; ++i) {
    uint8_t a = chars->toAscii[static_cast<uint8_t>(text[i])];
    if (a == '/') return 0;
    if (a == ':' && chars->toAscii[static_cast<uint8_t>(text[i + 1])] == '/' &&
        chars->toAscii[static_cast<uint8_t>(text[i + 2])] == '/') {
      for (uint32_t k = i + 3; k < length; ++k)
        if (chars->toAscii[static_cast<uint8_t>(text[k])] == '/') return k;
      return length;
    }
  }
  return 0;
}

}  // namespace

// Compares just the paths, since one side may carry scheme and host while the other does not.
// Escapes are decoded as the texts are walked, so "/a%20b" equals "/a b" without a copy; the case
// of letters counts.
bool hrefsMatch(const DavCharacters* chars, const char* a, uint32_t aLength, const char* b, uint32_t bLength) noexcept {
  uint32_t i = pathStart(chars, a, aLength);
  uint32_t k = pathStart(chars, b, bLength);
  for (;;) {
    int x = nextHrefByte(chars, a, aLength, &i);
    int y = nextHrefByte(chars, b, bLength, &k);
    if (x == y) {
      if (x < 0) return true;
      continue;
    }
    // One trailing '/' more on either side.
    if (x < 0 && y == '/') return nextHrefByte(chars, b, bLength, &k) < 0;
    // The extra slash must be the last character: "/a/" matches "/a", but "/a//" and "/a/b" do
    // not. An empty path matches "/" in the same way.
    if (y < 0 && x == '/') return nextHrefByte(chars, a, aLength, &i) < 0;
    return false;
  }
}

// The XML request bodies of LOCK, PROPFIND and PROPPATCH (contracts and the text rules in web/dav_bodies.h).
// Owns the prefix choice, the wildcard expansion, the name check, the value escaping and the three writers.
#include "web/dav_bodies.h"

#include <cstring>

#include "frame/grow.h"
#include "frame/text.h"
#include "web/web_frame.h"

namespace {

// Tested in expandWildcardNamespaces: with the bit clear the caller's declarations are used as
// they stand, and a name ending in '*' gets no special treatment.
constexpr uint32_t OPTION_WILDCARD_NAMESPACES = 0x80000000u;   // SessionParams::options bit 31
const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The text must be NUL-terminated, since strlen supplies the length. The writers pass flush = 1
// only with the last piece of a document and leave it 0 before that, so a new closing piece has to
// take the flag over from the old one.
uint32_t literal(ClientSession* s, const char* text, uint32_t flush = 0) noexcept {
  return writeText(s, flush, text, static_cast<uint32_t>(std::strlen(text)), ENC_LITERAL);
}
// For names, values and single characters in the session encoding. The length is explicit, so the
// text needs no terminator and callers can pass the address of one char.
uint32_t own(ClientSession* s, const char* text, uint32_t length) noexcept {
  return writeText(s, 0, text, length, sessionEncoding());
}

// Reports the code with the offending text and returns what the host service answers, or the code
// itself when there is no host or the service answers 0. Callers stop on a nonzero status, so for
// a nonzero code this result must not become 0. The text may be unterminated; its length travels
// in the argument and is cut to 200.
uint32_t failText(uint32_t code, const char* text, uint32_t length) noexcept {
  constexpr uint32_t MESSAGE_TEXT_LIMIT = 200;
  MessageArg arg{MSG_TEXT, length < MESSAGE_TEXT_LIMIT ? length : MESSAGE_TEXT_LIMIT, text, 0};
  HostRecord* host = webHost();
  uint32_t status = host != nullptr ? hostCall<0, 144>(host, code, 1u, 1u, &arg) : 0;
  return status != 0 ? status : code;
}

// The state with the session encoding's characters loaded for this request.
uint32_t stateFor(ClientSession* s, MultistatusState** stateOut) noexcept {
  uint32_t status = multistatusState(s, stateOut);
  if (status == 0) status = loadDavCharacters(sessionHost(s), 0, &(*stateOut)->chars);
  return status;
}

// An exact, case-sensitive comparison. Each character goes through davByte first because the value
// is in the session encoding while the literal here is not.
bool isDavName(const DavCharacters* chars, const NameValue& value) noexcept {
  const char dav[] = "DAV:";
  if (value.length != 4) return false;
  for (uint32_t i = 0; i < 4; ++i)
    if (value.text[i] != davByte(chars, dav[i])) return false;
  return true;
}

// Whether a group entry's stem, decimal digits and ':' begin the name; *number and the local name out.
bool groupMember(const DavCharacters* chars, const NameValueNode* group, const NameValueNode* property,
                 uint64_t* number, const char** local, uint32_t* localLength) noexcept {
  const char* name = property->name;
  uint32_t length = property->nameLength;
  // Strictly longer than the stem, because digits and a colon still have to follow it.
  if (length <= group->nameLength || std::memcmp(name, group->name, group->nameLength) != 0) return false;
  uint32_t i = group->nameLength;
  uint64_t value = 0;
  uint32_t digits = 0;
  // With the stem "P", the name "P12:size" gives number 12 and the local name "size". Leading
  // zeros do not count: "P01:a" and "P1:b" both give 1 and so belong to the same group element.
  for (; i < length && (chars->classOf[static_cast<uint8_t>(name[i])] & CH_DIGIT) != 0; ++i, ++digits) {
    // Tested before the multiplication: a value of at most UINT32_MAX times ten plus a digit fits
    // in 64 bits, so the number cannot wrap round and match another group's.
    if (value > UINT32_MAX) return false;
    value = value * 10 + (chars->toAscii[static_cast<uint8_t>(name[i])] - '0');
  }
  // Turns away "P:size", which has no digits, and "P12", which has no colon. The outs are set only
  // after this test, so a failed match leaves the caller's values alone.
  if (digits == 0 || i >= length || name[i] != davByte(chars, ':')) return false;
  *number = value;
  *local = name + i + 1;
  *localLength = length - i - 1;
  return true;
}

// The first matching entry wins, and st->groups is in reverse order of the caller's list. With the
// stems "P" and "P1" the name "P12:a" fits both, as number 12 or as number 2, and the entry the
// caller listed later decides. When nothing matches the outs keep their values, which is why
// callers preset number to 0.
const NameValueNode* groupOf(const MultistatusState* st, const NameValueNode* property, uint64_t* number,
                             const char** local, uint32_t* localLength) noexcept {
  // A group needs both values, the prefix and the element name, because writeProperties reads
  // values[0] and values[1] unchecked.
  for (const NameValueNode* g = st->groups; g != nullptr; g = g->next)
    if (g->valueCount >= 2 && groupMember(&st->chars, g, property, number, local, localLength)) return g;
  return nullptr;
}

// " xmlns:" prefix '="' name '"' for each declaration but P's; refused whole before anything is written when a
// namespace name holds what an attribute value cannot carry.
uint32_t writeDeclarations(ClientSession* s, const DavCharacters* chars, const NameValueNode* declarations,
                           const DavPrefix& p) noexcept {
  // The three characters are converted once to the session encoding, so the scan compares bytes in
  // the encoding of the namespace names.
  const char refused[] = {davByte(chars, '"'), davByte(chars, '<'), davByte(chars, '&')};
  // The whole list is checked before the first declaration goes out. The start of the root that
  // writeRoot has already written is taken back by composeBody, which restores the output length
  // on any failure.
  for (const NameValueNode* d = declarations; d != nullptr; d = d->next) {
    if (d->valueCount == 0) continue;
    for (char c : refused)
      if (c != 0 && std::memchr(d->values[0].text, c, d->values[0].length) != nullptr)
        return failText(WEB_NAMESPACE_NAME, d->values[0].text, d->values[0].length);
  }
  uint32_t status = 0;
  for (const NameValueNode* d = declarations; d != nullptr && status == 0; d = d->next) {
    // writeRoot has already bound this prefix to DAV:. Writing it again would put the same
    // attribute twice on one element, which is not well-formed XML.
    if (textEqual(d->name, d->nameLength, p.text, p.length)) continue;
    status = literal(s, " xmlns:");
    if (status == 0) status = own(s, d->name, d->nameLength);
    if (status == 0) status = literal(s, "=\"");
    if (status == 0 && d->valueCount > 0) status = own(s, d->values[0].text, d->values[0].length);
    if (status == 0) status = literal(s, "\"");
  }
  return status;
}

// Writes the text escaped, through the state's property buffer.
uint32_t writeEscaped(ClientSession* s, MultistatusState* st, const char* text, uint32_t length) noexcept {
  // Empty text needs no parser and no buffer; the element simply stays without content.
  if (length == 0) return 0;
  uint32_t needed = 0;
  // The first call, with a null output, only measures. The buffer is then grown to that size and
  // the second call fills it.
  uint32_t status = escapeValue(s, text, length, nullptr, &needed);
  if (status == 0)
    status = growBuffer(sessionHost(s), sessionPool(s), reinterpret_cast<void**>(&st->propertyText),
                        &st->propertyCapacity, needed, PROPERTY_TEXT_INITIAL);
  // Goes in as the room available and comes back as the length to write. propertyText is shared
  // with checkPropertyNames and overwritten on each use, so the text passed in must not lie in it.
  uint32_t written = needed;
  if (status == 0) status = escapeValue(s, text, length, st->propertyText, &written);
  if (status == 0) status = own(s, st->propertyText, written);
  return status;
}

// Rebuilds a value list as text: the opening bracket, the values separated by bare commas and each
// in its own quotes, then the closing bracket. Two values a and b, quoted with '"' under a bracket
// '(' that closeOf pairs with ')', come out as ("a","b"). A bracket or quote of 0 means none. Only
// the value text itself goes through writeEscaped.
uint32_t writeValue(ClientSession* s, MultistatusState* st, const NameValueNode* node) noexcept {
  uint32_t status = 0;
  char bracket = static_cast<char>(node->bracket);
  if (bracket != 0) status = own(s, &bracket, 1);
  for (uint32_t i = 0; i < node->valueCount && status == 0; ++i) {
    const NameValue& v = node->values[i];
    char quote = static_cast<char>(v.quote);
    if (i > 0) status = literal(s, ",");
    if (status == 0 && quote != 0) status = own(s, &quote, 1);
    if (status == 0) status = writeEscaped(s, st, v.text, v.length);
    if (status == 0 && quote != 0) status = own(s, &quote, 1);
  }
  if (status == 0 && bracket != 0) {
    // The node stores only the opening character; the table loaded by stateFor supplies its
    // partner in the same encoding.
    char closing = static_cast<char>(st->chars.closeOf[static_cast<uint8_t>(bracket)]);
    status = own(s, &closing, 1);
  }
  return status;
}

// The colon is converted with davByte because all three parts go out through own, which takes the
// session encoding.
uint32_t writeQualified(ClientSession* s, const MultistatusState* st, const NameValue* prefix, const char* local,
                        uint32_t localLength) noexcept {
  uint32_t status = own(s, prefix->text, prefix->length);
  char colon = davByte(&st->chars, ':');
  if (status == 0) status = own(s, &colon, 1);
  if (status == 0) status = own(s, local, localLength);
  return status;
}

// The property elements from `list` up to `end`, group members enclosed in their group elements.
uint32_t writeProperties(ClientSession* s, MultistatusState* st, const NameValueNode* list, bool values,
                         const NameValueNode* end = nullptr) noexcept {
  // The group element now open, with its number. Only neighbours share an element: with "P"
  // standing for x:item, the list P1:a, P1:b, P2:a gives one x:item holding x:a and x:b, then a
  // second one holding x:a. A P1 member after P2 would open a third.
  const NameValueNode* openGroup = nullptr;
  uint64_t openNumber = 0;
  uint32_t status = 0;
  // Does nothing when no group is open, so it can be called at each change of group and once more
  // at the end.
  auto closeGroup = [&]() -> uint32_t {
    if (openGroup == nullptr) return 0;
    uint32_t result = literal(s, "</");
    if (result == 0) result = writeQualified(s, st, &openGroup->values[0], openGroup->values[1].text,
                                              openGroup->values[1].length);
    if (result == 0) result = literal(s, ">");
    openGroup = nullptr;
    return result;
  };
  for (const NameValueNode* p = list; p != end && status == 0; p = p->next) {
    uint64_t number = 0;
    const char* local = nullptr;
    uint32_t localLength = 0;
    const NameValueNode* group = groupOf(st, p, &number, &local, &localLength);
    // Both parts must agree, since P1 and P2 have the same entry but are separate elements. A
    // property outside any group has a null group and number 0, which closes whatever was open
    // before it.
    if (group != openGroup || number != openNumber) {
      status = closeGroup();
      if (status == 0 && group != nullptr) {
        status = literal(s, "<");
        if (status == 0) status = writeQualified(s, st, &group->values[0], group->values[1].text, group->values[1].length);
        if (status == 0) status = literal(s, ">");
        openGroup = group;
        openNumber = number;
      }
    }
    // The same name is needed for the start and the end tag. A group member gets the group's
    // prefix and its own local name, so the numbered prefix never reaches the body; other names go
    // out as the caller gave them.
    auto name = [&]() -> uint32_t {
      return group != nullptr ? writeQualified(s, st, &group->values[0], local, localLength)
                              : own(s, p->name, p->nameLength);
    };
    if (status == 0) status = literal(s, "<");
    if (status == 0) status = name();
    // PROPFIND and the remove list pass values = false, so values in their nodes are ignored. A
    // property to set that has no value becomes an empty element.
    if (values && p->valueCount > 0) {
      if (status == 0) status = literal(s, ">");
      if (status == 0) status = writeValue(s, st, p);
      if (status == 0) status = literal(s, "</");
      if (status == 0) status = name();
      if (status == 0) status = literal(s, ">");
    } else if (status == 0) {
      status = literal(s, "/>");
    }
  }
  // The last group has no following property to close it.
  if (status == 0) status = closeGroup();
  return status;
}

// The end of the unit that starts at `p`: one property, or a run of members of one numbered group.
const NameValueNode* unitEnd(const MultistatusState* st, const NameValueNode* p) noexcept {
  uint64_t number = 0, next = 0;
  const char* local = nullptr;
  uint32_t localLength = 0;
  // Must split the list by the same group and number test as writeProperties. Otherwise a prop
  // element could hold two group elements, or one group could be torn across two. For P1:a, P1:b,
  // P2:a the first unit ends at P2:a.
  const NameValueNode* group = groupOf(st, p, &number, &local, &localLength);
  // The result lies at least one node beyond p, which is what moves the loop in writeProppatchBody
  // forward.
  const NameValueNode* q = p->next;
  if (group == nullptr) return q;
  while (q != nullptr && groupOf(st, q, &next, &local, &localLength) == group && next == number) q = q->next;
  return q;
}

// `local` carries its own colon, as in ":prop", and `open` and `close` are the literal text on
// either side, so one routine serves start tags, end tags and the beginning of the root.
uint32_t writeDavTag(ClientSession* s, const DavPrefix& p, const char* open, const char* local,
                     const char* close, uint32_t flush = 0) noexcept {
  uint32_t status = literal(s, open);
  if (status == 0) status = own(s, p.text, p.length);
  if (status == 0) status = literal(s, local);
  if (status == 0) status = literal(s, close, flush);
  return status;
}

// The start of a PROPFIND or PROPPATCH document up to the root's '>'.
uint32_t writeRoot(ClientSession* s, const DavCharacters* chars, const NameValueNode* declarations,
                   const DavPrefix& p, const char* root) noexcept {
  uint32_t status = literal(s, XML_DECLARATION);
  // Ends in " xmlns:" rather than '>', so that the prefix and its DAV: binding follow as the first
  // attribute; for prefix A this gives A:propfind xmlns:A="DAV:".
  if (status == 0) status = writeDavTag(s, p, "<", root, " xmlns:");
  if (status == 0) status = own(s, p.text, p.length);
  if (status == 0) status = literal(s, "=\"DAV:\"");
  if (status == 0) status = writeDeclarations(s, chars, declarations, p);
  if (status == 0) status = literal(s, ">");
  return status;
}

}  // namespace

uint32_t chooseDavPrefix(const DavCharacters* chars, const NameValueNode* declarations, DavPrefix* prefixOut,
                         uint64_t* declarationsSize) noexcept {
  static const char* const words[] = {"DAV", "dav"};
  // k runs through 54 candidates: 0 to 25 are "A" to "Z", 26 to 51 "a" to "z", 52 is "DAV" and 53
  // "dav".
  for (uint32_t k = 0; k < 26 * 2 + 2; ++k) {
    DavPrefix candidate{};
    if (k < 52) {
      auto capital = static_cast<uint8_t>('A' + k % 26);
      candidate.own[0] = davByte(chars, static_cast<char>(k < 26 ? capital : lowerCase(capital)));
      candidate.length = 1;
    } else {
      const char* word = words[k - 52];
      for (uint32_t i = 0; i < 3; ++i) candidate.own[i] = davByte(chars, word[i]);
      candidate.length = 3;
    }
    candidate.text = candidate.own;
    bool rejected = false;
    for (const NameValueNode* d = declarations; d != nullptr && !rejected; d = d->next) {
      // The comparison uses the candidate as it stands now, which may already be a prefix taken
      // from the list. If the caller binds A to DAV:, candidate "A" is rejected here, then
      // candidate "B" meets that entry and turns into "A".
      if (textEqual(d->name, d->nameLength, candidate.text, candidate.length)) {
        rejected = true;
      } else if (d->valueCount > 0 && isDavName(chars, d->values[0])) {
        // The caller's own prefix is used, so DAV: is not bound a second time under a new name.
        // With several prefixes bound to DAV:, the last one in the list is kept.
        candidate.text = d->name;
        candidate.length = d->nameLength;
      }
    }
    if (rejected) continue;
    if (declarationsSize != nullptr) {
      uint64_t size = 0;
      for (const NameValueNode* d = declarations; d != nullptr; d = d->next) {
        if (textEqual(d->name, d->nameLength, candidate.text, candidate.length)) continue;
        // 7 for " xmlns:" and 3 for the '="' and '"' round the value: prefix x with "urn:x" counts
        // 7 + 1 + 3 + 5 = 16. Must stay in step with writeDeclarations, which skips the same
        // prefix.
        size += 7 + d->nameLength + 3 + (d->valueCount > 0 ? d->values[0].length : 0);
      }
      *declarationsSize = size;
    }
    *prefixOut = candidate;
    // The copied pointer still aims at the loop's local candidate, which is about to go out of
    // scope. A prefix taken from a declaration keeps pointing into that list instead, so the list
    // must outlive the DavPrefix.
    if (prefixOut->text == candidate.own) prefixOut->text = prefixOut->own;
    return 0;
  }
  return ZEB_UNSUPPORTED;
}

// Has to run before checkPropertyNames and the writers, which read its results from the state:
// groups through groupOf, the plain list through bodyDeclarations. New lists are built aside and
// stored only when complete, so a failure leaves the state with no expansion rather than half of
// one.
uint32_t expandWildcardNamespaces(ClientSession* s, NameValueNode* namespaces) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = stateFor(s, &st);
  if (status != 0) return status;
  MemoryPool* pool = sessionPool(s);
  freeNameValueList(st->groups, pool);
  freeNameValueList(st->plainDeclarations, pool);
  // Cleared before the early return below, so a request without wildcards does not pick up the
  // lists of the previous one.
  st->groups = st->plainDeclarations = nullptr;
  st->expanded = 0;
  if ((s->options & OPTION_WILDCARD_NAMESPACES) == 0 || namespaces == nullptr) return 0;
  char star = davByte(&st->chars, '*');
  char colon = davByte(&st->chars, ':');
  NameValueNode* groups = nullptr;
  NameValueNode* plain = nullptr;
  NameValueNode** plainTail = &plain;
  for (const NameValueNode* e = namespaces; e != nullptr && status == 0; e = e->next) {
    if (e->valueCount != 1) {
      status = failText(WEB_NAMESPACE_ENTRY, e->name, e->nameLength);
      break;
    }
    const NameValue& v = e->values[0];
    NameValueNode* node = nullptr;
    if (e->nameLength > 0 && e->name[e->nameLength - 1] == star) {
      // The search starts at the second character, so a value with nothing before the colon finds
      // no prefix and is refused below. For "x:item" the colon is at offset 1, giving the prefix
      // "x" and the element "item".
      const void* at = v.length > 1 ? std::memchr(v.text + 1, colon, v.length - 1) : nullptr;
      uint32_t pLength = at != nullptr ? static_cast<uint32_t>(static_cast<const char*>(at) - v.text) : 0;
      bool listed = false;
      // The group's prefix must itself be an entry of the list, since the body writes it on
      // elements and needs its declaration.
      for (const NameValueNode* o = namespaces; o != nullptr && pLength > 0 && !listed; o = o->next)
        listed = textEqual(o->name, o->nameLength, v.text, pLength);
      if (!listed) {
        status = failText(WEB_NAMESPACE_GROUP, v.text, v.length);
        break;
      }
      // The '*' is dropped from the name, leaving the bare stem that groupMember compares.
      status = makeNameValueNode(pool, e->name, e->nameLength - 1, 2, &node);
      if (status == 0) {
        // The count rises only as each value is set, so a node abandoned halfway does not claim
        // values it lacks when the list is freed below.
        node->valueCount = 0;
        status = setNameValue(pool, node, 0, v.text, pLength, 0);
        if (status == 0) node->valueCount = 1;
        if (status == 0) status = setNameValue(pool, node, 1, v.text + pLength + 1, v.length - pLength - 1, 0);
        if (status == 0) node->valueCount = 2;
        node->counter = e->counter;
        // Put at the front, which reverses the caller's order; groupOf searches in this reversed
        // order.
        node->next = groups;
        groups = node;
      }
    } else {
      status = makeNameValueNode(pool, e->name, e->nameLength, 1, &node);
      if (status == 0) {
        node->valueCount = 0;
        *plainTail = node;
        // Appended at the tail to keep the caller's order in the body. The node is linked before
        // its value is set, so a failure there still leaves it on the list that is freed.
        plainTail = &node->next;
        status = setNameValue(pool, node, 0, v.text, v.length, v.quote);
        if (status == 0) node->valueCount = 1;
      }
    }
  }
  if (status != 0) {
    freeNameValueList(groups, pool);
    freeNameValueList(plain, pool);
    return status;
  }
  st->groups = groups;
  st->plainDeclarations = plain;
  st->expanded = 1;
  return 0;
}

// The expanded flag decides, not whether the plain list is null. Without a state, or without an
// expansion, the caller's list is returned unchanged.
const NameValueNode* bodyDeclarations(ClientSession* s, const NameValueNode* namespaces) noexcept {
  auto* st = static_cast<MultistatusState*>(s->multistatus);
  return st != nullptr && st->expanded != 0 ? st->plainDeclarations : namespaces;
}

// Relies on expandWildcardNamespaces having run for this request, because the groups and the
// declarations come from its results.
uint32_t checkPropertyNames(ClientSession* s, const NameValueNode* namespaces,
                            const NameValueNode* properties) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = stateFor(s, &st);
  if (status != 0) return status;
  // Recorded before the parser is bound, because the names handed to checkNames are in the session
  // encoding.
  st->inputEncoding = sessionEncoding();
  status = bindParser(s, 1);
  if (status != 0) return status;
  MemoryPool* pool = sessionPool(s);
  const NameValueNode* declared = bodyDeclarations(s, namespaces);
  // Group members are checked as the p:local the body writes.
  NameValueNode* rewritten = nullptr;
  NameValueNode** tail = &rewritten;
  // Without groups the caller's list goes to the parser directly and nothing is copied.
  if (st->groups != nullptr) {
    for (const NameValueNode* p = properties; p != nullptr && status == 0; p = p->next) {
      uint64_t number = 0;
      const char* local = p->name;
      uint32_t localLength = p->nameLength;
      const NameValueNode* g = groupOf(st, p, &number, &local, &localLength);
      NameValueNode* node = nullptr;
      if (g == nullptr) {
        // Names outside any group are copied too, so that the rewritten list can stand in for the
        // whole of the caller's. Zero values, because only names are checked.
        status = makeNameValueNode(pool, p->name, p->nameLength, 0, &node);
      } else {
        // Summed in 64 bits so that two long lengths cannot wrap: prefix "x" and local name "size"
        // need 1 + 1 + 4 = 6 bytes.
        uint64_t n = uint64_t{g->values[0].length} + 1 + localLength;
        if (n > UINT32_MAX - 1) return ZEB_NO_MEMORY;
        status = growBuffer(sessionHost(s), pool, reinterpret_cast<void**>(&st->propertyText), &st->propertyCapacity,
                            n, PROPERTY_TEXT_INITIAL);
        if (status == 0) {
          std::memcpy(st->propertyText, g->values[0].text, g->values[0].length);
          st->propertyText[g->values[0].length] = davByte(&st->chars, ':');
          std::memcpy(st->propertyText + g->values[0].length + 1, local, localLength);
          status = makeNameValueNode(pool, st->propertyText, static_cast<uint32_t>(n), 0, &node);
        }
      }
      if (status == 0) {
        *tail = node;
        tail = &node->next;
      }
    }
    properties = rewritten;
  }
  if (status == 0) {
    // The same pointer is read as the table of parser functions and passed to them as the parser
    // object.
    auto* parser = static_cast<XmlParser*>(s->parser);
    status = static_cast<const ParserOps*>(s->parser)->checkNames(parser, reinterpret_cast<const ListEntry*>(declared),
                                                                   reinterpret_cast<const ListEntry*>(properties));
  }
  freeNameValueList(rewritten, pool);
  return status;
}

// Callers use it twice: with a null `out` for the size, then with a buffer of that size and
// *lengthOut set to it. The parser is bound on each call, so no earlier step has to do it.
uint32_t escapeValue(ClientSession* s, const char* value, uint32_t length, char* out, uint32_t* lengthOut) noexcept {
  uint32_t status = bindParser(s, 0);
  if (status != 0) return status;
  auto* parser = static_cast<XmlParser*>(s->parser);
  return static_cast<const ParserOps*>(s->parser)->escapeText(parser, value, length, out, lengthOut);
}

// The prefix d is fixed because this body carries no declarations of the caller's that could clash
// with it. Only exclusive == 1 asks for an exclusive lock, any other value for a shared one. A
// null ownerHref leaves the owner element out, while a non-null one of length 0 writes it with an
// empty href.
uint32_t writeLockBody(ClientSession* s, uint32_t exclusive, uint32_t write, const char* ownerHref,
                       uint32_t ownerHrefLength) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = stateFor(s, &st);
  if (status == 0) status = literal(s, XML_DECLARATION);
  if (status == 0) status = literal(s, "<d:lockinfo xmlns:d=\"DAV:\">");
  if (status == 0)
    status = literal(s, exclusive == 1 ? "<d:lockscope><d:exclusive/></d:lockscope>"
                                       : "<d:lockscope><d:shared/></d:lockscope>");
  if (status == 0 && write != 0) status = literal(s, "<d:locktype><d:write/></d:locktype>");
  if (status == 0 && ownerHref != nullptr) {
    status = literal(s, "<d:owner><d:href>");
    if (status == 0) status = writeEscaped(s, st, ownerHref, ownerHrefLength);
    if (status == 0) status = literal(s, "</d:href></d:owner>");
  }
  if (status == 0) status = literal(s, "</d:lockinfo>", 1);
  return status;
}

uint32_t writePropfindBody(ClientSession* s, uint32_t namesOnly, const NameValueNode* namespaces,
                           const NameValueNode* properties) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = stateFor(s, &st);
  if (status != 0) return status;
  // No caller's names appear in this form, so the namespaces are left out and the fixed prefix d
  // cannot collide with one of them.
  if (properties == nullptr) {
    status = literal(s, XML_DECLARATION);
    if (status == 0) status = literal(s, "<d:propfind xmlns:d=\"DAV:\">   ");
    if (status == 0) status = literal(s, namesOnly != 0 ? "<d:propname/>" : "<d:allprop/>");
    if (status == 0) status = literal(s, "</d:propfind>", 1);
    return status;
  }
  const NameValueNode* declarations = bodyDeclarations(s, namespaces);
  DavPrefix p{};
  // From here on the caller's prefixes share the document, so the DAV: prefix has to be one they
  // leave free or have bound to DAV: themselves.
  status = chooseDavPrefix(&st->chars, declarations, &p, nullptr);
  if (status == 0) status = writeRoot(s, &st->chars, declarations, p, ":propfind");
  if (status == 0) status = writeDavTag(s, p, "<", ":prop", ">");
  // Names only: a PROPFIND asks for properties, so values in the list are not sent.
  if (status == 0) status = writeProperties(s, st, properties, false);
  if (status == 0) status = writeDavTag(s, p, "</", ":prop", ">");
  if (status == 0) status = writeDavTag(s, p, "</", ":propfind", ">", 1);
  return status;
}

uint32_t writeProppatchBody(ClientSession* s, const NameValueNode* namespaces, const NameValueNode* setList,
                            const NameValueNode* removeList) noexcept {
  MultistatusState* st = nullptr;
  uint32_t status = stateFor(s, &st);
  if (status != 0) return status;
  const NameValueNode* declarations = bodyDeclarations(s, namespaces);
  DavPrefix p{};
  status = chooseDavPrefix(&st->chars, declarations, &p, nullptr);
  if (status == 0) status = writeRoot(s, &st->chars, declarations, p, ":propertyupdate");
  // One property (or one group) per set or remove element: a server that applies only the first child of
  // each prop element then still applies them all, and every server reads the form alike.
  for (int pass = 0; pass < 2 && status == 0; ++pass) {
    const NameValueNode* list = pass == 0 ? setList : removeList;
    const char* element = pass == 0 ? ":set" : ":remove";
    for (const NameValueNode* q = list; q != nullptr && status == 0;) {
      // A set list of x:a, P1:b, P1:c makes two set elements, one for x:a and one for the whole
      // group P1. `end` bounds writeProperties, which would otherwise run on to the end of the
      // list.
      const NameValueNode* end = unitEnd(st, q);
      status = writeDavTag(s, p, "<", element, ">");
      if (status == 0) status = writeDavTag(s, p, "<", ":prop", ">");
      if (status == 0) status = writeProperties(s, st, q, pass == 0, end);
      if (status == 0) status = writeDavTag(s, p, "</", ":prop", ">");
      if (status == 0) status = writeDavTag(s, p, "</", element, ">");
      q = end;
    }
  }
  if (status == 0) status = writeDavTag(s, p, "</", ":propertyupdate", ">", 1);
  return status;
}

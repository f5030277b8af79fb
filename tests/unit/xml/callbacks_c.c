/* A C caller of the parser's callback contract: zeb/xml.h compiled as C11 (this file is built with
 * -std=c11 -pedantic-errors), its tables filled through ZEB_TO_CALLBACK and read back through
 * ZEB_CALLBACK_AS. parser_test.cpp runs a document through a parser made with these tables. */
#include "unit/xml/callbacks_c.h"

#include <string.h>

/* Counts parse events into the CEventCounts passed as userData, and shows that C function pointers
   survive storage as ParserCallback entries. fillCTables clears both tables and installs four
   callbacks; each adds to the shared counters and returns 0, except that an element named "stop"
   is answered with C_STOP_STATUS. cTablesRoundTrip needs tables that were filled first, since it
   turns two entries back and compares their addresses. */
static uint32_t onStart(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                        const char* localName, uint32_t localNameLength, uint32_t isEmpty, uint32_t isRoot,
                        uint32_t attributeCount, uint32_t attributeCount2, AttributeRecord** attributes) {
  CEventCounts* counts = (CEventCounts*)userData;
  (void)namespaceName;
  (void)isEmpty;
  (void)attributeCount2;
  counts->starts++;
  /* The flag is added, not tested, so roots is a true count only while the caller passes exactly 0
     or 1; cdataRuns relies on the same. */
  counts->roots += isRoot;
  counts->attributes += attributeCount;
  counts->nameBytes += localNameLength + namespaceNameLength;
  /* The guard keeps attributes[0] unread for an element without attributes. Only the first value
     counts: a one-byte name, no namespace and a first value of two bytes add 1 + 0 + 2 = 3. */
  if (attributeCount > 0) counts->nameBytes += attributes[0]->valueLength;
  /* Testing the length first means memcmp reads four bytes only when the name has them, and no
     terminator is relied on. */
  return localNameLength == 4 && memcmp(localName, "stop", 4) == 0 ? C_STOP_STATUS : 0;
}

static uint32_t onEnd(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                      const char* localName, uint32_t localNameLength, uint32_t isRoot) {
  CEventCounts* counts = (CEventCounts*)userData;
  (void)namespaceName;
  (void)namespaceNameLength;
  (void)localName;
  (void)localNameLength;
  (void)isRoot;
  counts->ends++;
  return 0;
}

static uint32_t onText(void* userData, const char* text, uint32_t length, uint32_t isCdata) {
  CEventCounts* counts = (CEventCounts*)userData;
  (void)text;
  counts->textBytes += length;
  counts->cdataRuns += isCdata;
  return 0;
}

static uint32_t onPrologComment(void* userData, const char* text, uint32_t length) {
  CEventCounts* counts = (CEventCounts*)userData;
  (void)text;
  (void)length;
  counts->prologComments++;
  return 0;
}

void fillCTables(ParserCallback* document, ParserCallback* prolog) {
  /* The parameters are pointers, so the size comes from the entry count; the caller must supply
     arrays of that length. */
  memset(document, 0, DOCUMENT_CALLBACK_COUNT * sizeof document[0]);
  memset(prolog, 0, PROLOG_CALLBACK_COUNT * sizeof prolog[0]);
  document[DOC_START_ELEMENT] = ZEB_TO_CALLBACK(StartElementFn, &onStart);
  document[DOC_END_ELEMENT] = ZEB_TO_CALLBACK(EndElementFn, &onEnd);
  document[DOC_CHARACTERS] = ZEB_TO_CALLBACK(CharactersFn, &onText);
  prolog[PROLOG_COMMENT] = ZEB_TO_CALLBACK(CommentFn, &onPrologComment);
}

int cTablesRoundTrip(const ParserCallback* document, const ParserCallback* prolog) {
  return ZEB_CALLBACK_AS(StartElementFn, document[DOC_START_ELEMENT]) == &onStart &&
         ZEB_CALLBACK_AS(CommentFn, prolog[PROLOG_COMMENT]) == &onPrologComment;
}

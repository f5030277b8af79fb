/* The C side of parser_test's check that the callback contract serves C callers (callbacks_c.c). */
#pragma once

#include "zeb/xml.h"

#ifdef __cplusplus
extern "C" {
#endif

#define C_STOP_STATUS 0x20000077u /* what onStartElement answers for an element named "stop" */

typedef struct CEventCounts {
  uint32_t starts, ends, roots, attributes, nameBytes, textBytes, cdataRuns, prologComments;
} CEventCounts;

/* Fills both tables (every other entry null) with the C callbacks, which count into a CEventCounts. */
void fillCTables(ParserCallback* document, ParserCallback* prolog);
/* 1 when the entries turn back into the routines they were made from. */
int cTablesRoundTrip(const ParserCallback* document, const ParserCallback* prolog);

#ifdef __cplusplus
}
#endif

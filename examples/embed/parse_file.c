/* An embedding program in C: parses the XML file named on its command line with the parser module, in
 * pieces, and prints how many elements it holds, or where and why the document is not well formed.
 * It uses the public headers and libzebhost only; the host finds the module by itself. */
#include <stdio.h>

#include "zeb/embed.h"
#include "zeb/status.h"
#include "zeb/xml.h"

typedef struct Count {
  unsigned long elements;   /* start tags seen */
  unsigned long open;       /* elements started and not yet ended */
} Count;

static uint32_t onStartElement(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                               const char* localName, uint32_t localNameLength, uint32_t isEmpty, uint32_t isRoot,
                               uint32_t attributeCount, uint32_t attributeCount2, AttributeRecord** attributes) {
  Count* count = (Count*)userData;
  (void)namespaceName, (void)namespaceNameLength, (void)localName, (void)localNameLength, (void)isRoot;
  (void)attributeCount, (void)attributeCount2, (void)attributes;
  count->elements++;
  if (!isEmpty) count->open++;   /* "<a/>" gets no end-element call */
  return 0;
}

static uint32_t onEndElement(void* userData, const char* namespaceName, uint32_t namespaceNameLength,
                             const char* localName, uint32_t localNameLength, uint32_t isRoot) {
  (void)namespaceName, (void)namespaceNameLength, (void)localName, (void)localNameLength, (void)isRoot;
  ((Count*)userData)->open--;
  return 0;
}

/* A parser begins with its table of operations. */
static const ParserOps* ops(XmlParser* parser) { return (const ParserOps*)(void*)parser; }

/* Feeds the file in pieces, then the final empty one; 0 when the whole document parsed. */
static uint32_t parseFile(XmlParser* parser, FILE* file) {
  unsigned char piece[4096];
  uint32_t status = ZEB_END_OF_DATA;
  size_t length;
  while (isEndOfData(status) && (length = fread(piece, 1, sizeof piece, file)) > 0)
    status = ops(parser)->parse(parser, piece, (uint32_t)length, 0);
  if (isEndOfData(status)) status = ops(parser)->parse(parser, NULL, 0, 1);
  return status;
}

int main(int argc, char** argv) {
  ZebHost* host = NULL;
  ZebModule* module = NULL;
  void (*entry)(void) = NULL;
  ParserFactory* factory = NULL;
  XmlParser* parser = NULL;
  ParserCallback document[DOCUMENT_CALLBACK_COUNT] = {0};
  ParserOptions options = {0};
  Count count = {0, 0};
  char where[64] = "";
  char message[512];
  uint32_t status;
  FILE* file;

  if (argc != 2) return fprintf(stderr, "usage: %s FILE\n", argv[0]), 2;
  if ((file = fopen(argv[1], "rb")) == NULL) return perror(argv[1]), 1;

  /* No options: the module path, session encoding and the rest come from the environment or defaults. */
  if ((status = zebHostCreate(NULL, &host)) != 0) goto done;
  if ((status = zebLoadModule(host, "ZEBPXML", &module)) != 0) goto done;
  if ((status = zebModuleEntry(module, &entry)) != 0) goto done;
  if ((status = ((CreateParserFactoryFn)entry)(&factory)) != 0) goto done;

  document[DOC_START_ELEMENT] = ZEB_TO_CALLBACK(StartElementFn, &onStartElement);
  document[DOC_END_ELEMENT] = ZEB_TO_CALLBACK(EndElementFn, &onEndElement);
  options.userData = &count;
  options.flags = PARSE_NAMESPACES;
  options.documentCallbacks = document;   /* copied: the table need not outlive the call */
  if ((status = factory->createParser(factory, &options, &parser)) != 0) goto done;

  status = parseFile(parser, file);
  snprintf(where, sizeof where, "%u:%u: ", ops(parser)->getLine(parser), ops(parser)->getColumn(parser));
  /* The parser leaves it to the caller whether a document may end early; a well-formed one has ended
   * its document element. */
  if (status == 0 && (count.elements == 0 || count.open != 0)) status = ZEB_END_OF_DATA;

done:
  if (status == 0) {
    printf("%lu elements\n", count.elements);
  } else if (isEndOfData(status)) {
    fprintf(stderr, "%s: %s%s (status 0x%08X)\n", argv[1], where,
            count.elements == 0 ? "The document has no document element." : "The document ends inside an element.",
            (unsigned)status);
  } else {
    zebStatusMessage(host, status, message, sizeof message);
    fprintf(stderr, "%s: %s%s (status 0x%08X)\n", argv[1], where, message, (unsigned)status);
  }
  if (parser != NULL) ops(parser)->destroy(parser);
  if (factory != NULL) factory->releaseFactory(factory);
  if (module != NULL) zebUnloadModule(module);
  if (host != NULL) zebHostDestroy(host);
  fclose(file);
  return status == 0 ? 0 : 1;
}

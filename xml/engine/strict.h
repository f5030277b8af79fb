// Strict checking (PARSE_STRICT): the refusals that judge a document as XML 1.0 and Namespaces in XML 1.0 do,
// where the default parse passes over the fault. Owns: isStrict, lookForSpace, beginsMarkup, isFirstDeclaration,
// checkUniqueAttributes, checkDeclaration, checkDocumentEnded. Where each check runs (which step of which
// construct) is the scanner's and the tree's; the option bit and the list of refusals are zeb/xml.h's.
#pragma once

#include <cstdint>

#include "xml/engine/keyword_trie.h"
#include "xml/engine/parser_record.h"

struct TokenFrame;
struct ElementRecord;

inline bool isStrict(const XmlParser* parser) noexcept { return (parser->flags & PARSE_STRICT) != 0; }

// Values of TokenFrame::charValue in the frames that use lookForSpace (start tag, XML declaration, processing
// instruction: none of them reads a character reference in its own frame).
constexpr uint32_t SPACE_UNSEEN = 0;    // the place has not been looked at yet
constexpr uint32_t SPACE_SEEN = 1;      // white space came first
constexpr uint32_t SPACE_MISSING = 2;   // something else came first

// At a place where white space may be required: the first call reads the next character, gives it back and
// records in frame->charValue whether it is white space. `*ch` and `*charClass` are that character when this
// call recorded it, else 0 (the place was looked at before the chunk ended), so a construct resumed after its
// white space never judges again. The caller sets charValue to SPACE_UNSEEN when it leaves the place. 0 or the
// reader's status (end of data: call again with the next chunk).
uint32_t lookForSpace(XmlParser* parser, TokenFrame* frame, uint32_t* ch, uint32_t* charClass) noexcept;

// Whether a token begins with '<': the keywords beginning with '<' are the codes from "<?xml" to "<" (the codes
// number the keywords in descending order, xml/engine/keyword_trie.h). Before the document element any other
// token is text.
constexpr bool beginsMarkup(uint32_t token) noexcept { return token >= TOKEN_XML_DECL && token <= TOKEN_START_TAG; }

// With "<?xml" read and known to be the declaration: whether it is the first thing of the document (a
// byte-order mark aside), so nothing, not even white space or a first declaration, came before it.
bool isFirstDeclaration(const XmlParser* parser) noexcept;

// The pending element's attributes are pairwise distinct: by qualified name (`expanded` false: prefix and local
// name, or the whole name without namespaces), PX_ATTRIBUTE_REPEATED; or, after resolution, by local name and
// namespace name among the attributes that have one (`expanded` true), PX_EXPANDED_ATTRIBUTE_REPEATED. Linear
// in the number of attributes: a start tag of 100 000 attributes is checked through an index from the shared
// pool, freed before the return. 0, the refusal, or ZEB_NO_MEMORY. A refusal stands at the name of the later of
// the two attributes: when the tree knows where it begins, parser->errorLine and errorColumn are set to it.
uint32_t checkUniqueAttributes(XmlParser* parser, const ElementRecord* element, bool expanded) noexcept;

// A namespace declaration (an empty prefix: the default namespace) before it is bound, in the internal text
// form: PX_XML_BINDING_RESERVED when the prefix xml gets another name or another prefix the xml namespace name;
// PX_XMLNS_BINDING_RESERVED when the prefix is xmlns or the name the xmlns namespace name; PX_NAMESPACE_UNDECLARED
// for a prefix with an empty name. Else 0.
uint32_t checkDeclaration(const XmlParser* parser, const char* prefix, uint32_t prefixLength, const char* name,
                          uint32_t nameLength) noexcept;

// At the final end of the document input: PX_DOCUMENT_UNFINISHED when an element is still open,
// PX_NO_DOCUMENT_ELEMENT when none began, else 0.
uint32_t checkDocumentEnded(const XmlParser* parser) noexcept;

// Status words of the whole system: every code with its name and its sentence, and the one comparison helper.
// Owns: the code list (never renumbered, append only), statusIs/isEndOfData and the parser's message kinds.
// The host's catalogue (host/messages.cpp) and the tool read the sentences from here; nothing else spells a
// code as a number.
#pragma once

#include "zeb/config.h"

// A status word is 32 bits: 0 is success, bit 31 set is an error. Codes are compared after masking
// with STATUS_MASK, so bits 22..30 (which the host may set to carry extra meaning) never decide.
#define STATUS_MASK 0x803FFFFFu

// X(name, value, sentence). Grouped by owner, each group in ascending order of value: ZEB_ for the
// host and for codes every part shares, PX_ for the parser module, WEB_ for the web client, META_ for
// the metadata utilities. A sentence is one sentence ending with '.', printed after
// "zeb: <what failed>: ". Values are unique as words; only
// WEB_URL_PERCENT_NOT_HEX equals another entry (WEB_URL_PERCENT_CUT) under the mask, because it is that
// code with bit 30 set after the host has reported its own status, so a lookup that must tell them
// apart compares the whole word first.
// ORDER STATUS_LIST: tests/unit/host/status_test.cpp walks this list.
#define ZEB_STATUS_LIST(X)                                                                              \
  /* success and end of data */                                                                         \
  X(ZEB_OK, 0x00000000u, "The operation succeeded.")                                                    \
  X(ZEB_END_OF_DATA, 0x00000801u, "End of data: the input is used up, or there is no such item.")       \
  X(ZEB_END_OF_LIST, 0x0003C322u, "End of list: there is no further item, or the list is empty.")       \
  /* host */                                                                                            \
  X(ZEB_NO_MEMORY, 0x80000803u, "Out of memory, or a size too large to allocate.")                      \
  X(ZEB_UNSUPPORTED, 0x8000080Bu,                                                                       \
    "The request is not supported (such as a document type declaration or an entity other than the "    \
    "five predefined ones).")                                                                           \
  X(ZEB_MODULE_NOT_FOUND, 0x80000810u, "The module was not found on the module path.")                  \
  X(ZEB_MODULE_INVALID, 0x80000811u, "The file is not a valid module: no entry or image block.")        \
  X(ZEB_NOT_LOCK_OWNER, 0x80000812u, "The lock is not held by the calling thread.")                     \
  X(ZEB_BAD_ARGUMENT, 0x80000813u, "An argument is missing or out of range.")                           \
  X(ZEB_HOST_EXISTS, 0x80000814u, "A host already exists in this process.")                             \
  X(ZEB_NOT_REGISTERED, 0x80000815u, "Nothing is registered under that module number.")                 \
  X(ZEB_ALREADY_REGISTERED, 0x80000816u, "A table is already registered under that module number.")     \
  X(ZEB_FILE_NOT_FOUND, 0x80000820u, "The file does not exist.")                                        \
  X(ZEB_FILE_NOT_ASSIGNED, 0x80000821u, "No file is assigned to that file reference.")                  \
  X(ZEB_FILE_BAD_HANDLE, 0x80000822u, "The file handle is not open: never opened, or already closed.")  \
  X(ZEB_FILE_ACCESS_DENIED, 0x80000823u, "Permission to open the file in that way is denied.")          \
  X(ZEB_FILE_IO_ERROR, 0x80000824u,                                                                     \
    "The file could not be opened, read or written (it is a directory, the disk is full, or the "       \
    "device failed).")                                                                                  \
  X(ZEB_FILE_WRONG_DIRECTION, 0x80000825u,                                                              \
    "The file is open for the other direction: an input file cannot be written, nor an output file "    \
    "read.")                                                                                            \
  X(ZEB_FILE_UNKNOWN_DEVICE, 0x80000826u, "The device is not one the host knows; files live on DISK.")  \
  X(ZEB_FILE_NAMES_EXHAUSTED, 0x80000827u, "Every generated file reference name is in use.")            \
  X(ZEB_SPOOL_BAD_HANDLE, 0x80000828u,                                                                  \
    "The spool handle is not open: never created, or already deleted.")                                 \
  X(ZEB_INVALID_NUMERIC, 0x80002006u, "The text is not valid numeric data.")                            \
  X(ZEB_FORMAT_FAILED, 0x8000200Au, "The text holds no digit, or the value cannot be formatted.")       \
  X(ZEB_NUMBER_TOO_WIDE, 0x8000200Du, "The number has more digits than its field allows.")              \
  X(ZEB_NUMBER_SIGNED, 0x8000200Eu, "The number has a sign, which is not allowed here.")                \
  X(ZEB_NUMBER_TOO_LARGE, 0x8000200Fu, "The number is larger than 4294967295.")                         \
  X(ZEB_TARGET_TOO_SMALL, 0x80002011u,                                                                  \
    "The target buffer is too small; the needed length is reported.")                                   \
  X(ZEB_UNKNOWN_ENCODING_NAME, 0x80002012u, "The encoding name is not known.")                          \
  X(ZEB_UNKNOWN_ENCODING_NUMBER, 0x80002013u, "The encoding number is not known.")                      \
  X(ZEB_NO_MAPPING, 0x80002014u, "A character has no mapping in the target encoding.")                  \
  X(ZEB_MALFORMED_INPUT, 0x80002015u, "The input is not valid in its encoding.")                        \
  X(ZEB_NO_ENCODING_NAME, 0x80002016u, "The encoding has no name of that form.")                        \
  X(ZEB_NOT_HEX, 0x80002017u, "The two characters are not both hexadecimal digits.")                    \
  X(ZEB_INTEGER_OVERFLOW, 0x80002018u, "The number does not fit into a 32-bit integer.")                \
  X(ZEB_CHARACTER_NOT_ALLOWED, 0x80002025u, "The input holds a character that XML does not allow.")     \
  /* sockets and host names */                                                                          \
  X(ZEB_HOST_NOT_FOUND, 0x80005B71u, "The host name is not known to the name service.")                 \
  X(ZEB_NAME_SERVICE_FAILED, 0x80005B72u,                                                               \
    "The name service could not be reached or failed; the host name may resolve later.")                \
  X(ZEB_ADDRESS_INVALID, 0x80005B73u, "The text is not a numeric IPv4 or IPv6 address.")                \
  X(ZEB_CONNECTION_REFUSED, 0x80005B74u,                                                                \
    "The host refused the connection: nothing listens on that port.")                                   \
  X(ZEB_HOST_UNREACHABLE, 0x80005B75u, "The host or its network cannot be reached.")                    \
  X(ZEB_CONNECT_TIMEOUT, 0x80005B76u, "The connection could not be made within the I/O timeout.")       \
  X(ZEB_IO_TIMEOUT, 0x80005B77u, "The peer did not answer or take data within the time allowed.")       \
  X(ZEB_SOCKET_BAD_HANDLE, 0x80005B78u,                                                                 \
    "The socket or event handle is not open: never made, or already closed.")                           \
  X(ZEB_SOCKET_NOT_CONNECTED, 0x80005B79u, "The socket is not connected, or is connected already.")     \
  /* sockets: the ways a peer drops a connection */                                                     \
  X(ZEB_CONNECTION_RESET, 0x80005B7Au, "The peer reset the connection.")                                \
  X(ZEB_CONNECTION_LOST, 0x80005B7Bu, "The peer closed or reset the connection.")                       \
  X(ZEB_SEND_INTERRUPTED, 0x80005B7Cu,                                                                  \
    "The peer answered before it took the whole request; its answer can be received.")                  \
  X(ZEB_SOCKET_FAILED, 0x80005B7Du,                                                                     \
    "The system refused a socket operation for a reason without a status of its own.")                  \
  X(ZEB_CONNECTION_CLOSED, 0x80005B7Eu, "The peer closed the connection.")                              \
  X(ZEB_CONNECTION_ABORTED, 0x80005B7Fu,                                                                \
    "The network dropped the connection (the peer stopped answering).")                                 \
  /* parser module */                                                                                   \
  X(PX_NO_READER, 0x801498FDu, "The input encoding has no reader.")                                     \
  X(PX_CHECK_USED, 0x801498FEu, "A used name is not a bound qualified name.")                           \
  X(PX_CHECK_DECLARED, 0x801498FFu, "A declared name is not a single unprefixed name.")                 \
  X(PX_NOT_LIVE, 0x80149900u, "The factory or parser is null, or the factory is not live.")             \
  X(PX_UNREAD_MISMATCH, 0x80149901u,                                                                    \
    "Internal error: the token to give back is not the last token read.")                               \
  X(PX_VERSION_NOT_1_0, 0x80149902u, "The version in the XML declaration is not \"1.0\".")              \
  X(PX_PREFIX_REDECLARED, 0x80149903u,                                                                  \
    "A prefix is declared twice on one element, or a declared name is already bound.")                  \
  X(PX_CDATA_UNTERMINATED, 0x80149904u, "The input ended inside a CDATA section.")                      \
  X(PX_COMMENT_UNTERMINATED, 0x80149905u, "The input ended inside a comment.")                          \
  X(PX_MALFORMED_INPUT, 0x80149906u,                                                                    \
    "The input holds bytes that are no character of its encoding (a malformed UTF-8 sequence, a value " \
    "above U+10FFFF, or a character cut by the end of the input).")                                     \
  X(PX_PI_UNTERMINATED, 0x80149907u, "The input ended inside a processing instruction.")                \
  X(PX_QUOTE_EXPECTED, 0x80149908u,                                                                     \
    "A quote was expected, or the closing quote differs from the opening one.")                         \
  X(PX_TAG_END_EXPECTED, 0x80149909u, "'>' expected, or the input ended inside a tag.")                 \
  X(PX_MARKUP_AFTER_ROOT, 0x8014990Au,                                                                  \
    "Markup other than a comment or processing instruction follows the document element.")              \
  X(PX_QNAME_MALFORMED, 0x8014990Bu,                                                                    \
    "With namespaces, a name has more than one colon, or an empty prefix or local part.")               \
  X(PX_NOT_IN_SESSION_ENCODING, 0x8014990Cu,                                                            \
    "A character of the document has no form in the session encoding.")                                 \
  X(PX_NAME_UNTERMINATED, 0x8014990Du, "The input ended inside a name.")                                \
  X(PX_EQUALS_EXPECTED, 0x8014990Eu, "'=' expected.")                                                   \
  X(PX_DECL_END_EXPECTED, 0x8014990Fu, "'?>' expected at the end of the XML declaration.")              \
  X(PX_PI_MALFORMED, 0x80149911u,                                                                       \
    "The processing instruction is malformed, or the input ended in its target.")                       \
  X(PX_DECL_UNEXPECTED_WORD, 0x80149913u,                                                               \
    "Unexpected word in the XML declaration: version comes first, then encoding and standalone, in "    \
    "this order.")                                                                                      \
  X(PX_STANDALONE_VALUE, 0x80149914u,                                                                   \
    "The standalone value in the XML declaration is neither \"yes\" nor \"no\".")                       \
  X(PX_LT_IN_ATTRIBUTE, 0x80149915u, "'<' inside an attribute value.")                                  \
  X(PX_CDATA_END_IN_TEXT, 0x80149916u, "']]>' inside character data.")                                  \
  X(PX_ENTITY_REF_MALFORMED, 0x80149917u, "Malformed entity reference.")                                \
  X(PX_DOUBLE_HYPHEN_IN_COMMENT, 0x80149918u, "'--' inside a comment.")                                 \
  X(PX_NAME_EXPECTED, 0x80149919u, "A name was expected, but the character cannot start a name.")       \
  X(PX_CHAR_REF_MALFORMED, 0x8014991Au, "Malformed character reference.")                               \
  X(PX_PREFIX_UNBOUND, 0x8014991Bu, "A prefix is not bound to a namespace.")                            \
  X(PX_XML_DECL_MISPLACED, 0x8014991Cu,                                                                 \
    "An XML declaration stands inside or after the document element.")                                  \
  X(PX_MARKUP_MALFORMED, 0x8014991Eu,                                                                   \
    "Malformed markup start (for example a comment opener that lacks its second hyphen).")              \
  X(PX_PI_TARGET_PREFIX, 0x8014991Fu, "A processing-instruction target has a prefix.")                  \
  X(PX_END_TAG_MISMATCH, 0x80149921u,                                                                   \
    "The end tag does not match the open element, or no element is open.")                              \
  /* parser module, strict mode (PARSE_STRICT) */                                                       \
  X(PX_ATTRIBUTE_REPEATED, 0x80149922u, "An attribute name appears twice in one start tag.")            \
  X(PX_ATTRIBUTE_SPACE_MISSING, 0x80149923u,                                                            \
    "An attribute follows the value of the one before it without white space.")                         \
  X(PX_DECL_SPACE_MISSING, 0x80149924u,                                                                 \
    "The XML declaration lacks the white space before 'encoding' or 'standalone'.")                     \
  X(PX_PI_SPACE_MISSING, 0x80149925u,                                                                   \
    "A processing instruction's data follows its target without white space.")                          \
  X(PX_XML_DECL_NOT_FIRST, 0x80149926u,                                                                 \
    "An XML declaration stands after the start of the document (after other markup or white space, "    \
    "or a second time).")                                                                               \
  X(PX_TEXT_BEFORE_ROOT, 0x80149927u,                                                                   \
    "Text, a reference or a CDATA section stands before the document element.")                         \
  X(PX_NAMESPACE_UNDECLARED, 0x80149928u,                                                               \
    "A prefix is declared with an empty namespace name, which only the default namespace may have.")    \
  X(PX_XML_BINDING_RESERVED, 0x80149929u,                                                               \
    "The prefix xml is bound to another namespace name, or another prefix or the default namespace "    \
    "to the xml namespace name.")                                                                       \
  X(PX_XMLNS_BINDING_RESERVED, 0x8014992Au,                                                             \
    "The prefix xmlns is declared, or a prefix or the default namespace is bound to the xmlns "         \
    "namespace name.")                                                                                  \
  X(PX_EXPANDED_ATTRIBUTE_REPEATED, 0x8014992Bu,                                                        \
    "Two attributes of one start tag have the same local name and namespace name.")                     \
  X(PX_DOCUMENT_UNFINISHED, 0x8014992Cu, "The input ended inside the document element.")                \
  X(PX_NO_DOCUMENT_ELEMENT, 0x8014992Du, "The input ended before the document element.")                \
  X(PX_ENCODING_CONTRADICTED, 0x8014992Eu,                                                              \
    "The declared encoding contradicts the encoding family the first bytes show.")                     \
  /* web client */                                                                                      \
  X(WEB_LIST_NO_VALUE, 0x80149801u, "A bracketed list holds no value.")                                 \
  X(WEB_LIST_NESTED_BRACKET, 0x80149802u, "A bracket is opened inside a bracketed list.")               \
  X(WEB_LIST_BRACKET_MISMATCH, 0x80149803u,                                                             \
    "The closing bracket of a list is missing or does not match.")                                      \
  X(WEB_LIST_QUOTE_OPEN, 0x80149804u, "A quote is not closed.")                                         \
  X(WEB_LIST_STRAY_SEPARATOR, 0x80149805u,                                                              \
    "A closing bracket or a comma stands outside a bracketed list.")                                    \
  X(WEB_LIST_VALUE_MISSING, 0x80149806u,                                                                \
    "'=' has nothing after it, or a bracket is followed only by blanks.")                               \
  X(WEB_URL_TOO_SHORT, 0x801498A4u,                                                                     \
    "The URL is too short for its scheme, or a component starts with its own separator.")               \
  X(WEB_URL_NO_HOST_SLASH, 0x801498A5u,                                                                 \
    "A file URL has no '/' after its host, or a file record has no host.")                              \
  X(WEB_URL_PERCENT_CUT, 0x801498A6u, "A '%' in the URL is not followed by two characters.")            \
  X(WEB_URL_SCHEME_CHARACTER, 0x801498A7u,                                                              \
    "The URL scheme holds a character other than a letter, a digit, '+', '.' or '-'.")                  \
  X(WEB_URL_NO_SCHEME, 0x801498A8u, "The URL has no scheme.")                                           \
  X(WEB_URL_NO_PATH, 0x801498A9u, "A file URL has no path, or a message-queue record has no text.")     \
  X(WEB_URL_LDAP_SCOPE, 0x801498AAu, "The ldap scope is not base, one or sub.")                         \
  X(WEB_URL_FTP_TYPE, 0x801498ABu, "The ftp transfer type is not A, D or I.")                           \
  X(WEB_URL_FTP_USER, 0x801498ACu, "The ftp user part starts with ':'.")                                \
  X(WEB_URL_UNKNOWN_SCHEME, 0x801498ADu, "The URL scheme or record kind is not known.")                 \
  X(WEB_URL_NO_SLASHES, 0x801498AEu, "The URL scheme is not followed by '://'.")                        \
  X(WEB_URL_HOST_CHARACTER, 0x801498AFu, "The URL's host holds a control character.")                   \
  X(WEB_URL_BAD_PORT, 0x801498B0u, "The URL's port is not a number from 1 to 65535.")                   \
  X(WEB_URL_NOT_HTTP, 0x801498B1u, "The URL is not an http URL; only http URLs can be connected to.")   \
  X(WEB_SERVER_STATUS, 0x801498F2u, "The server answered with status 300 or higher.")                   \
  X(WEB_CHUNK_SIZE_BAD, 0x801498F3u,                                                                    \
    "A chunk-size line holds no hexadecimal digit, or its size does not fit 64 bits.")                  \
  X(WEB_CHUNK_END_MISSING, 0x801498F4u, "The CR LF after chunk data is missing.")                       \
  X(WEB_HEADER_VALUE, 0x801498F5u,                                                                      \
    "A Content-Length, DAV or transfer-coding value is not acceptable.")                                \
  X(WEB_HEADER_LINE_TOO_LONG, 0x801498F6u, "A response header line is longer than 65536 bytes.")        \
  X(WEB_CHUNKED_NOT_LAST, 0x801498F7u,                                                                  \
    "'chunked' is not the last transfer coding, or is given twice.")                                    \
  X(WEB_HEADER_NO_MEMORY, 0x801498F8u,                                                                  \
    "Out of memory for a copy of the Content-Type, charset or Location.")                               \
  X(WEB_REDIRECT_LIMIT, 0x801498F9u, "The redirect limit was reached.")                                 \
  X(WEB_STATUS_LINE_TOO_LONG, 0x801498FAu,                                                              \
    "The status line does not fit into the 8192-byte receive buffer.")                                  \
  X(WEB_STATUS_LINE_BAD, 0x801498FBu,                                                                   \
    "The status line is not 'HTTP/', a version and a three-digit status.")                              \
  X(WEB_HEADER_TEXT_CONTROL, 0x801498FCu,                                                               \
    "A text for the request head holds a carriage return, a line feed or a NUL byte.")                  \
  X(WEB_NAMESPACE_ENTRY, 0x80149943u, "A namespace entry does not have exactly one value.")             \
  X(WEB_NAMESPACE_GROUP, 0x80149944u,                                                                   \
    "The value of a wildcard namespace entry does not begin with the prefix of a listed entry and "     \
    "':'.")                                                                                             \
  X(WEB_UPLOAD_LENGTH, 0x80149945u,                                                                     \
    "The body source delivered more or fewer bytes than the announced content length.")                 \
  X(WEB_NAMESPACE_NAME, 0x80149946u,                                                                    \
    "A namespace name holds '\"', '<' or '&', which a namespace URI never holds unescaped.")             \
  X(WEB_DAV_LIMIT, 0x80149947u,                                                                         \
    "The WebDAV answer holds more records, or a longer text, than the client keeps for one body.")      \
  X(WEB_NO_LOCK_TOKEN, 0x80149948u,                                                                     \
    "The session holds no lock token to send, or the server's lock answer held none.")                 \
  X(WEB_URL_PERCENT_NOT_HEX, 0xC01498A6u,                                                               \
    "A '%' in the URL is followed by two characters that are not hexadecimal.")                         \
  /* metadata utilities */                                                                              \
  X(META_NOT_CARRIED, 0x00000001u,                                                                      \
    "A list item has a type that the output shaping cannot carry, or the host cannot read a date, "     \
    "time or date-time text.")                                                                          \
  X(META_UNKNOWN_ITEM_TYPE, 0x8003C57Au, "A list item has a type that the XML writer does not know.")   \
  X(META_NOT_NUMERIC, 0x8003C59Eu, "An attribute value is not a valid number.")                         \
  X(META_NO_SUCH_LIST, 0x8003C5DDu, "The host-language list to read does not exist.")                   \
  X(META_NO_CLASS_NAME, 0x8003C69Fu,                                                                    \
    "The metadata object's class number has no host-language class name.")                              \
  X(META_NO_TARGET, 0x8003C6A0u, "No target list, list number or text address was given.")              \
  X(META_BAD_NAME, 0x8003C6A1u,                                                                         \
    "A list item's name cannot be written as an XML element or attribute name.")                        \
  X(META_DUPLICATE_ATTRIBUTE, 0x8003C6A2u,                                                              \
    "Two items of one element would be written as attributes of the same name.")                        \
  X(META_TOO_DEEP, 0x8003C6A3u, "The lists are nested more than 10000 deep, or a list holds itself.")   \
  X(META_NOT_AN_OBJECT, 0x8003C6A4u,                                                                    \
    "A host-language object's C_OBJECT variable holds no metadata object.")                             \
  X(META_NUMBER_CHARACTER, 0x8003C6A5u, "The text holds a character that cannot be part of a number.")  \
  X(META_KIND_NOT_PARSED, 0x8003C6A6u, "Values of this kind cannot be parsed.")                         \
  X(META_NO_SOURCE, 0x8003C6A7u, "No source list was given.")                                           \
  X(META_NO_TEXT_FORM, 0x8003C6A8u, "The item's type has no text form.")

// Named constants, one per entry of the list. In C they are `static const` objects, made from the same list:
// usable wherever a value is, but not as case labels (C has no typed constant above INT_MAX); C code
// compares with statusIs.
#ifdef __cplusplus
#define ZEB_STATUS_CONSTANT(name, value, sentence) constexpr uint32_t name = value;
#else
// The macro parameter `sentence` is dropped here, so a constant carries only the number; the text
// stays reachable through the list itself. The semicolon belongs to the macro because the list
// puts nothing between its entries, neither comma nor semicolon. `static` gives each C source file
// that includes this header its own private set of constants, so two such files link without a
// clash of names. The type is uint32_t, so a value such as 0x80000803 stays unsigned and compares
// directly with a returned status word, with no sign conversion.
#define ZEB_STATUS_CONSTANT(name, value, sentence) static const uint32_t name = value;
#endif
// This one line defines the constant for every entry: X(ZEB_NO_MEMORY, 0x80000803u, ...) becomes a
// uint32_t named ZEB_NO_MEMORY. A name used twice in the list therefore stops the build in C++,
// but a value used twice does not, so a new value has to be checked by hand. The list macro stays
// defined after the helper is removed, and another file can expand it with its own X to get names
// or sentences. Inside the list, each line but the last needs its backslash, and notes must be
// block comments, since a // comment would swallow the lines joined after it.
ZEB_STATUS_LIST(ZEB_STATUS_CONSTANT)
#undef ZEB_STATUS_CONSTANT

#ifdef __cplusplus
// The one comparison of statuses: equal under the mask.
constexpr bool statusIs(uint32_t status, uint32_t code) noexcept {
  // Both sides are masked, so the order of the arguments does not matter and `code` may itself
  // carry extra bits. Example: WEB_URL_PERCENT_NOT_HEX is 0xC01498A6, and the mask turns it into
  // 0x801498A6, so this returns true against WEB_URL_PERCENT_CUT. Code that has to tell these two
  // apart must compare with == before it calls this. Bit 31 survives the mask, so an error never
  // equals a success or end code with the same low bits: 0x80000801 does not match ZEB_END_OF_DATA
  // here, although isEndOfData accepts it.
  return (status & STATUS_MASK) == (code & STATUS_MASK);
}

// End of data: the low 22 bits are 0x801 (loops end on it without failure).
constexpr bool isEndOfData(uint32_t status) noexcept { return (status & 0x3FFFFFu) == 0x801u; }

// Only bit 31 decides, so bits 22..30 need no masking first: 0xC01498A6 is an error just as
// 0x801498A6 is. False does not mean that the operation succeeded. ZEB_END_OF_DATA (0x801),
// ZEB_END_OF_LIST (0x3C322) and META_NOT_CARRIED (1) all have bit 31 clear and give false, so a
// caller that needs plain success has to test for ZEB_OK. The test can also overlap with
// isEndOfData: for 0x80000801 both are true, so a loop that treats the end as normal must ask
// isEndOfData first.
constexpr bool isError(uint32_t status) noexcept { return (status & 0x80000000u) != 0; }
#else
// The same three tests for C (non-zero for true).
static inline int statusIs(uint32_t status, uint32_t code) {
  // This must stay the same expression as the C++ version above, or C and C++ parts of the program
  // would disagree about one status. The result is exactly 1 or 0, as == yields in C. Example with
  // a word the host has marked: 0x80400803 has bit 22 set, the mask gives 0x80000803, and the word
  // matches ZEB_NO_MEMORY, while a plain == would miss it. The same holds for success: 0x00400000
  // is masked to 0 and matches ZEB_OK, though the word itself is not zero.
  return (status & STATUS_MASK) == (code & STATUS_MASK);
}
// The mask 0x3FFFFF is narrower than STATUS_MASK: it drops bit 31 as well as bits 22..30, so
// 0x00000801 and 0x80000801 both count as the end. All 22 low bits must agree, not just the last
// digits: WEB_LIST_NO_VALUE, 0x80149801, leaves 0x149801 and is not taken for the end.
// ZEB_END_OF_LIST leaves 0x3C322 and gives 0 too, so a loop over a source that ends with that code
// needs its own statusIs test, or it will not see its end.
static inline int isEndOfData(uint32_t status) { return (status & 0x3FFFFFu) == 0x801u; }
// The comparison with 0 turns the masked bit into 1 or 0. Returning the bit itself would convert
// 0x80000000 to int, a value above INT_MAX where int has 32 bits, and C leaves that result to the
// implementation. As in C++, a zero result covers more than ZEB_OK: META_NOT_CARRIED is 0x00000001
// and passes as no error, although its sentence reports an item that could not be handled. Code
// that cares about that case has to compare for it by name.
static inline int isError(uint32_t status) { return (status & 0x80000000u) != 0; }
#endif

/* Kinds of the messages the parser records through service 0/144 beside a code whose sentence is general,
 * so that a program can name the actual fault (the host's message catalogue stays one sentence per code):
 *  - PX_MESSAGE_UNDEFINED_ENTITY with ZEB_UNSUPPORTED: one text, the entity's name in UTF-8 (at most 96 bytes);
 *  - PX_MESSAGE_DOCTYPE with ZEB_UNSUPPORTED: no argument, a document type declaration was refused;
 *  - PX_MESSAGE_ENCODING_FAMILY with PX_ENCODING_CONTRADICTED: two texts, the declared name as written
 *    (UTF-8, at most 96 bytes) and the family the bytes show ("8-bit", "UTF-16" or "UCS-4").
 * The parser's other kinds (3: a checkNames entry, 4: a character the session encoding lacks) are described
 * with their codes' callers. */
#define PX_MESSAGE_UNDEFINED_ENTITY 5u
// This kind and PX_MESSAGE_UNDEFINED_ENTITY come with the same status, ZEB_UNSUPPORTED, so the
// status alone cannot tell a refused document type declaration from an unknown entity; the kind
// decides. A reader of the message must look at the kind before it touches the texts, because
// their count depends on it: one for 5, none for 6, two for 7. Kinds are numbers of their own,
// separate from status words, and must not go to statusIs or isError: 6 has bit 31 clear and would
// read as no error.
#define PX_MESSAGE_DOCTYPE 6u
// The order of the two texts carries the meaning: the first is what the document claims, the
// second is what its bytes show. If a declaration names UTF-8 in input whose first bytes show
// UTF-16, the texts are "UTF-8" and then "UTF-16"; a reader that swaps them reports the
// contradiction backwards. The kinds are macros rather than entries of the status list, so unlike
// the status constants they also work as case labels in C. Numbers 3 to 7 are in use by the
// parser, so a further kind needs a number outside that range.
#define PX_MESSAGE_ENCODING_FAMILY 7u

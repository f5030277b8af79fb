// The entries appended to the instance for callers outside the module (the tool first): URLs as flat
// ParsedUrlView records, parsed and serialized by the URL routines of web/url.h, and the view of a session's
// last response.
// Owns: webParseUrl, webFormatUrl, webReleaseUrl, webDescribeResponse (filled in by web/instance.cpp).
#include "web/session.h"
#include "web/url.h"

// Translates between the heap records of the URL parser and the flat views that callers hold, and
// exposes a session's response fields. webParseUrl gathers the parsed record, both serialized
// forms and the extension array in one ViewRecord; the view's texts point into it and `internal`
// keeps it alive until webReleaseUrl frees it. webFormatUrl goes the other way: it builds a
// temporary record that borrows the view's texts, serializes it and copies the result to the
// caller's buffer. webDescribeResponse allocates nothing and hands out pointers into the session.
uint32_t webParseUrl(ClientInstance* instance, const char* text, uint32_t length, ParsedUrlView* out) noexcept;
uint32_t webFormatUrl(ClientInstance* instance, const ParsedUrlView* url, uint32_t form, char* buffer,
                      uint32_t capacity, uint32_t* lengthOut) noexcept;
uint32_t webReleaseUrl(ClientInstance* instance, ParsedUrlView* url) noexcept;
uint32_t webDescribeResponse(ClientSession* session, ResponseView* out) noexcept;

namespace {

// What a view's `internal` points at: the parsed record, its two forms and the extension views.
struct ViewRecord {
  ParsedUrl* url;
  char* absolute;
  // Lengths leave out the closing NUL; the blocks are one byte longer, which freeRecord adds back
  // on release.
  uint32_t absoluteLength;
  char* path;
  uint32_t pathLength;
  // Null unless the URL is an LDAP one with at least one extension; the size is kept beside it
  // because the pool wants it on release.
  LdapExtensionView* extensions;
  uint32_t extensionBytes;
};

WebText viewText(const UrlText& t) noexcept { return WebText{t.text, t.length}; }

// A view's text as a record text. The serializers only read, so the caller's bytes are borrowed as they are.
UrlText recordText(const WebText& t) noexcept {
  // Null with a stale length and a pointer with length 0 both become the same empty text.
  if (t.text == nullptr || t.length == 0) return UrlText{nullptr, 0};
  // A record built from such texts must not go to freeUrl, since the memory belongs to the caller;
  // webFormatUrl releases just the record's own block.
  return UrlText{const_cast<char*>(t.text), t.length};
}

// Writes only the fields that the kind has, so `out` must be zeroed beforehand for the others to
// read as empty.
void fillView(const ParsedUrl* url, ParsedUrlView* out) noexcept {
  out->kind = url->kind;
  switch (url->kind) {
    case URL_FILE:
      out->localhost = url->file.localhost;
      out->host = viewText(url->file.host);
      out->path = viewText(url->file.path);
      break;
    case URL_FTP:
      out->user = viewText(url->ftp.user);
      out->password = viewText(url->ftp.password);
      out->localhost = url->ftp.localhost;
      out->host = viewText(url->ftp.host);
      out->port = url->ftp.port;
      out->path = viewText(url->ftp.path);
      // The cast to an unsigned byte keeps a negative char from widening into a large number,
      // which webFormatUrl would then refuse as above 0xFF.
      out->transferType = static_cast<uint8_t>(url->ftp.transferType);
      break;
    case URL_HTTP:
      out->localhost = url->http.localhost;
      out->host = viewText(url->http.host);
      out->port = url->http.port;
      out->path = viewText(url->http.path);
      out->fragment = viewText(url->http.fragment);
      out->query = viewText(url->http.query);
      break;
    case URL_LDAP:
      out->host = viewText(url->ldap.host);
      out->port = url->ldap.port;
      out->distinguishedName = viewText(url->ldap.distinguishedName);
      out->attributes = viewText(url->ldap.attributes);
      out->scope = url->ldap.scope;
      out->filter = viewText(url->ldap.filter);
      break;
    default:
      out->text = viewText(url->queue.text);
      break;
  }
  const HostAddress& address = urlHeader(url)->address;
  out->addressFamily = address.family;
  for (uint32_t i = 0; i < sizeof out->address; ++i) out->address[i] = address.bytes[i];
}

// Also takes a half-built record: each block is released only if its pointer was set. The record
// goes last because it holds the sizes of the others.
void freeRecord(MemoryPool* pool, ViewRecord* record) noexcept {
  if (record->absolute != nullptr) pool->release(pool, record->absolute, record->absoluteLength + 1, 0);
  if (record->path != nullptr) pool->release(pool, record->path, record->pathLength + 1, 0);
  if (record->extensions != nullptr) pool->release(pool, record->extensions, record->extensionBytes, 0);
  freeUrl(record->url);
  pool->release(pool, record, sizeof(ViewRecord), 0);
}

// Clears `internal` without freeing it, so a record still attached has to be released first.
void zeroView(ParsedUrlView* view) noexcept {
  auto* bytes = reinterpret_cast<unsigned char*>(view);
  for (size_t i = 0; i < sizeof(ParsedUrlView); ++i) bytes[i] = 0;
}

}  // namespace

// `out` is overwritten unread, so a view that still holds a record must pass through webReleaseUrl
// before it is used again. On failure the view stays zeroed and owns nothing.
uint32_t webParseUrl(ClientInstance* instance, const char* text, uint32_t length, ParsedUrlView* out) noexcept {
  if (out == nullptr) return ZEB_BAD_ARGUMENT;
  zeroView(out);
  if (instance == nullptr) return ZEB_BAD_ARGUMENT;
  MemoryPool* pool = instance->pool;
  const UrlLiterals* literals = instanceUrlLiterals(instance);
  // Zeroed so that freeRecord finds null pointers for the steps that a failure kept from running.
  auto* record = static_cast<ViewRecord*>(pool->allocate(pool, sizeof(ViewRecord), POOL_ZERO));
  if (record == nullptr) return ZEB_NO_MEMORY;
  uint32_t status = parseUrl(literals, pool, text, length, &record->url);
  if (status == 0) status = formatUrlAbsolute(literals, pool, record->url, &record->absolute, &record->absoluteLength);
  if (status == 0) status = formatUrlPath(literals, pool, record->url, &record->path, &record->pathLength);
  if (status == 0 && record->url->kind == URL_LDAP && record->url->ldap.extensionCount != 0) {
    // Multiplied in 64 bits because the pool takes a 32-bit size; a wrapped product would give a
    // block too small for the loop that fills it.
    const uint64_t bytes = uint64_t{record->url->ldap.extensionCount} * sizeof(LdapExtensionView);
    if (bytes > UINT32_MAX) {
      status = ZEB_NO_MEMORY;
    } else {
      record->extensions = static_cast<LdapExtensionView*>(pool->allocate(pool, static_cast<uint32_t>(bytes), 0));
      if (record->extensions == nullptr) status = ZEB_NO_MEMORY;
      record->extensionBytes = static_cast<uint32_t>(bytes);
    }
  }
  if (status != 0) {
    freeRecord(pool, record);
    return status;
  }
  // The view is filled only after the last step that can fail, so callers don't see pointers into
  // a freed record.
  fillView(record->url, out);
  if (record->extensions != nullptr) {
    for (uint32_t i = 0; i < record->url->ldap.extensionCount; ++i) {
      const LdapExtension* e = ldapExtension(record->url, i);
      record->extensions[i] = LdapExtensionView{e->critical, viewText(e->type), viewText(e->value)};
    }
    out->extensions = record->extensions;
    out->extensionCount = record->url->ldap.extensionCount;
  }
  out->absolute = WebText{record->absolute, record->absoluteLength};
  out->requestPath = WebText{record->path, record->pathLength};
  // Ownership passes to the view here. A plain copy of the view shares the record, so only one of
  // the copies may be released.
  out->internal = record;
  return 0;
}

// Needs the instance that parsed the URL, since the blocks go back to that instance's pool. A
// zeroed or already released view has a null `internal` and just yields 0.
uint32_t webReleaseUrl(ClientInstance* instance, ParsedUrlView* url) noexcept {
  if (instance == nullptr || url == nullptr) return ZEB_BAD_ARGUMENT;
  if (url->internal != nullptr) freeRecord(instance->pool, static_cast<ViewRecord*>(url->internal));
  zeroView(url);
  return 0;
}

// To learn the size, pass a null buffer with capacity 0: the answer is ZEB_TARGET_TOO_SMALL with
// the length in `lengthOut`. The second call then needs a capacity of that length plus 1.
uint32_t webFormatUrl(ClientInstance* instance, const ParsedUrlView* view, uint32_t form, char* buffer,
                      uint32_t capacity, uint32_t* lengthOut) noexcept {
  // Cleared before the checks, so a failure other than a too small buffer leaves the length at 0.
  if (lengthOut != nullptr) *lengthOut = 0;
  if (instance == nullptr || view == nullptr || lengthOut == nullptr || (buffer == nullptr && capacity != 0) ||
      (form != URL_FORM_ABSOLUTE && form != URL_FORM_PATH) || view->kind > PARSED_URL_MSMQ) {
    return ZEB_BAD_ARGUMENT;
  }
  MemoryPool* pool = instance->pool;
  const UrlLiterals* literals = instanceUrlLiterals(instance);
  // A record on loan: the fields borrow the view's texts; the ldap extensions lie one after another from
  // the record's first, so the record is allocated with room for all of them.
  const uint32_t extensions = view->kind == PARSED_URL_LDAP ? view->extensionCount : 0;
  // A count without an array would make the copy loop below read through null.
  if (extensions != 0 && view->extensions == nullptr) return ZEB_BAD_ARGUMENT;
  // ParsedUrl already has room for one extension: 3 extensions add space for 2, while 0 and 1 add
  // none. The conditional keeps 0 - 1 from wrapping.
  const uint64_t size = sizeof(ParsedUrl) + uint64_t{extensions > 0 ? extensions - 1 : 0} * sizeof(LdapExtension);
  if (size > UINT32_MAX) return ZEB_NO_MEMORY;
  auto* url = static_cast<ParsedUrl*>(pool->allocate(pool, static_cast<uint32_t>(size), POOL_ZERO));
  if (url == nullptr) return ZEB_NO_MEMORY;
  url->kind = view->kind;
  switch (view->kind) {
    case PARSED_URL_FILE:
      url->file = FileUrl{view->localhost, recordText(view->host), recordText(view->path)};
      break;
    case PARSED_URL_FTP:
      // Port 0 in a view means that none was given and becomes the scheme's default, here and for
      // HTTP and LDAP below.
      url->ftp = FtpUrl{recordText(view->user),
                        recordText(view->password),
                        view->localhost,
                        recordText(view->host),
                        view->port != 0 ? view->port : URL_PORT_FTP,
                        recordText(view->path),
                        static_cast<char>(view->transferType)};
      break;
    case PARSED_URL_HTTP:
      url->http =
          HttpUrl{view->localhost,        recordText(view->host),     view->port != 0 ? view->port : URL_PORT_HTTP,
                  recordText(view->path), recordText(view->fragment), recordText(view->query)};
      break;
    case PARSED_URL_LDAP:
      url->ldap.host = recordText(view->host);
      url->ldap.port = view->port != 0 ? view->port : URL_PORT_LDAP;
      url->ldap.distinguishedName = recordText(view->distinguishedName);
      url->ldap.attributes = recordText(view->attributes);
      url->ldap.scope = view->scope;
      url->ldap.filter = recordText(view->filter);
      url->ldap.extensionCount = extensions;
      for (uint32_t i = 0; i < extensions; ++i) {
        const LdapExtensionView& e = view->extensions[i];
        *ldapExtension(url, i) = LdapExtension{e.critical, recordText(e.type), recordText(e.value)};
      }
      break;
    default:
      url->queue.text = recordText(view->text);
      break;
  }
  uint32_t status = 0;
  if (view->kind == PARSED_URL_LDAP && view->scope > LDAP_SCOPE_SUB) status = WEB_URL_LDAP_SCOPE;
  // Tested on the view because the record's char has already lost the upper bits: 0x141 would have
  // become 0x41 and looked like a valid type.
  if (view->kind == PARSED_URL_FTP && view->transferType > 0xFF) status = WEB_URL_FTP_TYPE;
  char* text = nullptr;
  uint32_t length = 0;
  if (status == 0) {
    status = form == URL_FORM_ABSOLUTE ? formatUrlAbsolute(literals, pool, url, &text, &length)
                                       : formatUrlPath(literals, pool, url, &text, &length);
  }
  // Released before the status is looked at, so the failing paths free it too. Only the block goes
  // back; the texts in it are the caller's.
  pool->release(pool, url, static_cast<uint32_t>(size), 0);
  if (status != 0) return status;
  *lengthOut = length;
  // Equality fails as well because the NUL needs a byte: a length of 10 fits a capacity of 11, not
  // 10. The buffer is then left untouched, but `lengthOut` already holds the length.
  if (length >= capacity) {
    status = ZEB_TARGET_TOO_SMALL;
  } else {
    for (uint32_t i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[length] = '\0';
  }
  pool->release(pool, text, length + 1, 0);
  return status;
}

// The texts are borrowed from the session's response state, so they are good only as long as the
// session keeps them.
uint32_t webDescribeResponse(ClientSession* session, ResponseView* out) noexcept {
  if (session == nullptr || out == nullptr) return ZEB_BAD_ARGUMENT;
  const ResponseState& r = session->response;
  *out = ResponseView{};
  // Reads 0 until a status line has been parsed, so a leftover number is not reported as this
  // response's status.
  out->status = r.statusLineParsed != 0 ? r.status : 0;
  out->contentLengthKnown = r.contentLengthKnown;
  out->contentLength = r.contentLength;
  // The length is forced to 0 when there is no text, so a caller may rely on the length alone;
  // charset and location follow the same rule.
  out->contentType = WebText{r.contentType, r.contentType != nullptr ? r.contentTypeLength : 0};
  out->charset = WebText{r.charset, r.charset != nullptr ? r.charsetLength : 0};
  out->location = WebText{r.location, r.location != nullptr ? r.locationLength : 0};
  out->allow = r.allow;
  out->httpMajor = r.major;
  out->httpMinor = r.minor;
  return 0;
}

// The URL serializers: the absolute form, the path form and the proxy form of a record, and origin comparison.
// Owns: formatUrlAbsolute, formatUrlPath, formatUrlProxyTarget, urlSameOrigin. Each form is composed twice
// by one routine, first counting and then writing into an allocation of exactly that length.
#include "web/url_internal.h"

namespace {

// Chosen by each public entry point and handed through format and compose, but only composeHttp
// looks at it, so file, ftp, ldap and queue records come out the same in all three forms.
enum class Form {
  ABSOLUTE,   // everything
  PATH,       // http: from the path's '/' on, without the fragment
  PROXY,      // the absolute form without the fragment
};

// A record without a path or a usable host sets the writer's status and writes nothing; format
// sees that status after the counting pass, before it allocates.
void composeFile(UrlWriter* w, const FileUrl& file) noexcept {
  if (file.path.length == 0) {
    w->status = WEB_URL_NO_PATH;
    return;
  }
  if (file.localhost == 0 && file.host.length == 0) {
    w->status = WEB_URL_NO_HOST_SLASH;
    return;
  }
  urlPutLiteral(w, "file://");
  // The flag wins over the host field, which then holds the local machine's name: the text says
  // "localhost" and stays independent of the machine.
  if (file.localhost != 0) {
    urlPutLiteral(w, "localhost");
  } else {
    urlPutEncoded(w, file.host, URL_ESCAPE_FILE_HOST);
  }
  // Always written: a host's own '/' is escaped, so the path could not be told from it otherwise.
  urlPutLiteral(w, "/");
  urlPutEncoded(w, file.path, URL_ESCAPE_NONE);
}

void composeFtp(UrlWriter* w, const FtpUrl& ftp) noexcept {
  urlPutLiteral(w, "ftp://");
  // The password hangs on the user: with an empty user neither it nor the "@" is written.
  if (ftp.user.length != 0) {
    urlPutEncoded(w, ftp.user, URL_ESCAPE_FTP_USER);
    if (ftp.password.length != 0) {
      urlPutLiteral(w, ":");
      urlPutEncoded(w, ftp.password, URL_ESCAPE_FTP_PASSWORD);
    }
    urlPutLiteral(w, "@");
  }
  urlPutEncoded(w, ftp.host, URL_ESCAPE_FTP_HOST);
  if (ftp.port != URL_PORT_FTP) {
    urlPutLiteral(w, ":");
    urlPutPort(w, ftp.port);
  }
  if (ftp.path.length != 0 || ftp.transferType != 0) {
    urlPutLiteral(w, "/");
    urlPutEncoded(w, ftp.path, URL_ESCAPE_FTP_PATH);
  }
  if (ftp.transferType != 0) {
    urlPutLiteral(w, ";type=");
    // The type is already a byte of the session encoding, so it goes out raw and not through the
    // literal table.
    urlPutRaw(w, &ftp.transferType, 1);
  }
}

void composeHttp(UrlWriter* w, const HttpUrl& http, Form form) noexcept {
  const bool fragment = form == Form::ABSOLUTE && http.fragment.length != 0;
  if (form != Form::PATH) {
    urlPutLiteral(w, "http://");
    urlPutEncoded(w, http.host, URL_ESCAPE_HOST);
    if (http.port != URL_PORT_HTTP) {
      urlPutLiteral(w, ":");
      urlPutPort(w, http.port);
    }
  }
  if (form == Form::PATH || http.path.length != 0 || fragment || http.query.length != 0) {
    urlPutLiteral(w, "/");
    urlPutEncoded(w, http.path, URL_ESCAPE_HTTP_PATH);
  }
  if (fragment) {
    urlPutLiteral(w, "#");
    urlPutEncoded(w, http.fragment, URL_ESCAPE_HTTP_PATH);
  }
  if (http.query.length != 0) {
    urlPutLiteral(w, "?");
    urlPutEncoded(w, http.query, URL_ESCAPE_HTTP_QUERY);
  }
}

// Takes the whole record, not the LdapUrl, because ldapExtension finds the extensions from it;
// they may run past the record's end, so a copy of the struct would lose them.
void composeLdap(UrlWriter* w, const ParsedUrl* url) noexcept {
  const LdapUrl& ldap = url->ldap;
  urlPutLiteral(w, "ldap://");
  urlPutEncoded(w, ldap.host, URL_ESCAPE_HOST);
  if (ldap.port != URL_PORT_LDAP) {
    urlPutLiteral(w, ":");
    urlPutPort(w, ldap.port);
  }
  // The components are positional: each is written with the separators before it as far as a later one needs.
  uint32_t last = 0;
  if (ldap.distinguishedName.length != 0) last = 1;
  if (ldap.attributes.length != 0) last = 2;
  if (ldap.scope != LDAP_SCOPE_BASE) last = 3;
  if (ldap.filter.length != 0) last = 4;
  if (ldap.extensionCount != 0) last = 5;
  if (last >= 1 || ldap.host.length == 0) {   // "ldap:///" must not shrink to a bare "ldap://"
    urlPutLiteral(w, "/");
    urlPutEncoded(w, ldap.distinguishedName, URL_ESCAPE_LDAP_PART);
  }
  if (last >= 2) {
    urlPutLiteral(w, "?");
    urlPutEncoded(w, ldap.attributes, URL_ESCAPE_LDAP_PART);
  }
  if (last >= 3) {
    urlPutLiteral(w, "?");
    // The base scope is the default and is written as an empty component; a filter after it still
    // finds its place by the "?" count.
    if (ldap.scope == LDAP_SCOPE_ONE) urlPutLiteral(w, "one");
    if (ldap.scope == LDAP_SCOPE_SUB) urlPutLiteral(w, "sub");
  }
  if (last >= 4) {
    urlPutLiteral(w, "?");
    urlPutEncoded(w, ldap.filter, URL_ESCAPE_LDAP_PART);
  }
  if (last >= 5) {
    urlPutLiteral(w, "?");
    for (uint32_t i = 0; i < ldap.extensionCount; ++i) {
      // A critical "a" and a plain "b" with value "c" give "!a,b=c"; an empty value drops the "="
      // too.
      const LdapExtension* extension = ldapExtension(url, i);
      if (i != 0) urlPutLiteral(w, ",");
      if (extension->critical != 0) urlPutLiteral(w, "!");
      urlPutEncoded(w, extension->type, URL_ESCAPE_LDAP_TYPE);
      if (extension->value.length != 0) {
        urlPutLiteral(w, "=");
        urlPutEncoded(w, extension->value, URL_ESCAPE_LDAP_VALUE);
      }
    }
  }
}

// The queue text was never decoded by the parser, so it is copied raw; encoding it here would
// change it on the next parse.
void composeQueue(UrlWriter* w, const char* scheme, const QueueUrl& queue) noexcept {
  if (queue.text.length == 0) {
    w->status = WEB_URL_NO_PATH;
    return;
  }
  urlPutLiteral(w, scheme);
  urlPutLiteral(w, "://");
  urlPutRaw(w, queue.text.text, queue.text.length);
}

// Runs once to count and once to write, so its output may depend only on the record and the form.
void compose(UrlWriter* w, const ParsedUrl* url, Form form) noexcept {
  switch (url->kind) {
    case URL_FILE: composeFile(w, url->file); break;
    case URL_FTP: composeFtp(w, url->ftp); break;
    case URL_HTTP: composeHttp(w, url->http, form); break;
    case URL_LDAP: composeLdap(w, url); break;
    case URL_MQSERIES: composeQueue(w, "mqseries", url->queue); break;
    case URL_MQSERIES_C: composeQueue(w, "mqseries-c", url->queue); break;
    case URL_MSMQ: composeQueue(w, "msmq", url->queue); break;
    default: w->status = urlFailNumber(w->literals, WEB_URL_UNKNOWN_SCHEME, 2, 9); break;
  }
}

uint32_t format(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, Form form, char** textOut,
                uint32_t* lengthOut) noexcept {
  // Cleared before the arguments are checked, so a caller that ignores the status finds null and 0
  // after any failure.
  if (textOut != nullptr) *textOut = nullptr;
  if (lengthOut != nullptr) *lengthOut = 0;
  if (literals == nullptr || pool == nullptr || url == nullptr || textOut == nullptr || lengthOut == nullptr) {
    return ZEB_BAD_ARGUMENT;
  }
  // Without a buffer the writer only adds up the length.
  UrlWriter counter{literals, nullptr, 0, 0};
  compose(&counter, url, form);
  if (counter.status != 0) return counter.status;
  // One byte more is needed for the NUL; at UINT32_MAX, length + 1 would wrap to 0 and the
  // allocation would be far too small.
  if (counter.length >= UINT32_MAX) return ZEB_NO_MEMORY;
  const auto length = static_cast<uint32_t>(counter.length);
  auto* text = static_cast<char*>(pool->allocate(pool, length + 1, 0));
  if (text == nullptr) return ZEB_NO_MEMORY;
  UrlWriter writer{literals, text, 0, 0};
  compose(&writer, url, form);
  text[length] = '\0';
  *textOut = text;
  *lengthOut = length;
  return 0;
}

// Compares the decoded hosts byte by byte, ignoring the case of ASCII letters only.
bool hostsEqual(const UrlLiterals* l, const UrlText& a, const UrlText& b) noexcept {
  if (a.length != b.length) return false;
  for (uint32_t i = 0; i < a.length; ++i) {
    uint8_t x = urlChar(l, a.text[i]), y = urlChar(l, b.text[i]);
    // Bytes that stand for no ASCII character have no known case, so they must match exactly.
    if (x == URL_NOT_ASCII || y == URL_NOT_ASCII) {
      if (a.text[i] != b.text[i]) return false;
      continue;
    }
    // x and y are ASCII codes from the literal table, not session bytes, so the range test also
    // holds for EBCDIC, where the letters are not contiguous. 'E' (69) becomes 69 - 65 + 97 = 101,
    // 'e'.
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

uint32_t formatUrlAbsolute(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                           uint32_t* lengthOut) noexcept {
  return format(literals, pool, url, Form::ABSOLUTE, textOut, lengthOut);
}

uint32_t formatUrlPath(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                       uint32_t* lengthOut) noexcept {
  return format(literals, pool, url, Form::PATH, textOut, lengthOut);
}

uint32_t formatUrlProxyTarget(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* url, char** textOut,
                              uint32_t* lengthOut) noexcept {
  return format(literals, pool, url, Form::PROXY, textOut, lengthOut);
}

bool urlSameOrigin(const UrlLiterals* literals, const ParsedUrl* a, const ParsedUrl* b) noexcept {
  if (a == nullptr || b == nullptr || a->kind != URL_HTTP || b->kind != URL_HTTP) return false;
  return a->http.port == b->http.port && hostsEqual(literals, a->http.host, b->http.host);
}

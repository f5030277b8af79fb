// Fuzzes the web client's URL parser: arbitrary bytes are parsed; every accepted URL is formatted in its
// absolute form, which must parse again into the same record, and its path and proxy forms must format. The
// input also runs as a relative reference against a fixed http target, whose result must format. No pool block
// may be left once the records and texts are freed. Owns the fuzzer's host and its record comparison.
//
// The name look-ups are replaced in a copy of the module's host record (no input waits for a name service).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "web/url.h"
#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"

namespace {

// Prints the reason, then traps, so the fuzzing engine sees a crash and keeps the input that
// caused it.
[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "url_fuzz: %s %s\n", what, detail.c_str());
  __builtin_trap();
}

// Answers without touching the address argument. One function fills both look-up entries, 13 and
// 20.
uint32_t stubResolve(HostRecord*, uint32_t, uint32_t, const char*, uint32_t, HostAddress*) { return ZEB_HOST_NOT_FOUND; }
// Reports 8 characters for "fuzzhost" and writes no terminating NUL, so a capacity of exactly 8 is
// enough and a caller must go by the length.
uint32_t stubLocalName(HostRecord*, uint32_t, uint32_t, char* buffer, uint32_t capacity, uint32_t* length) {
  static const char name[] = "fuzzhost";
  if (capacity < sizeof name - 1) return ZEB_TARGET_TOO_SMALL;
  std::memcpy(buffer, name, sizeof name - 1);
  *length = sizeof name - 1;
  return 0;
}

// The members point into each other: the stub's table is the storage of vectors, and its entry 443
// is the storage of names. Once wired, neither vector may be resized and the object may not be
// copied, or the stub would keep pointers to the old storage.
struct Fixture {
  ZebHost* host = nullptr;
  HostRecord stub{};
  std::vector<HostVector> vectors;
  std::vector<void (*)()> names;
  MemoryPool* pool = nullptr;
  UrlLiterals* literals = nullptr;
  ParsedUrl* base = nullptr;
};

// Builds the fixture on the first call and hands out the same one afterwards. It is never freed,
// so its pool, literals and base record stay allocated across inputs.
Fixture* fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    ZebHostOptions options{};
    options.poolDebug = 1;
    if (zebHostCreate(&options, &f->host) != 0) fail("host creation");
    if (zebRegisterBuiltinModule(f->host, "zebhttpu", &webMain) != 0) fail("register zebhttpu");
    ZebModule* module = nullptr;
    if (zebLoadModule(f->host, "ZEBHTTPU", &module) != 0) fail("load zebhttpu");
    HostRecord* real = zebModuleHostRecord(module);
    f->stub = *real;
    f->vectors.assign(real->vectors, real->vectors + HOST_VECTOR_COUNT);
    const HostVector& sockets = real->vectors[443];
    f->names.assign(sockets.entries, sockets.entries + sockets.count);
    // The highest entry replaced below is 20, so the table needs at least 21 entries even if the
    // host supplies fewer.
    if (f->names.size() < 21) f->names.resize(21);
    f->names[13] = reinterpret_cast<void (*)()>(&stubResolve);
    f->names[20] = reinterpret_cast<void (*)()>(&stubResolve);
    f->names[19] = reinterpret_cast<void (*)()>(&stubLocalName);
    // Must follow the resize, which can move the storage and change the count recorded here.
    f->vectors[443] = HostVector{static_cast<uint32_t>(f->names.size()), f->names.data()};
    f->stub.vectors = f->vectors.data();
    // The pool comes from the real record, while the literals are created with the stub. The parse
    // calls take the literals and the pool but no host record.
    if (hostCall<0, 118>(real, &f->pool, nullptr, POOL_GRANULE, 0u, nullptr) != 0) fail("pool");
    if (createUrlLiterals(&f->stub, f->pool, &f->literals) != 0) fail("literals");
    static const char base[] = "http://base.example:8080/a/b/c?x=1#f";
    if (parseUrl(f->literals, f->pool, base, sizeof base - 1, &f->base) != 0) fail("base");
    return f;
  }();
  return f;
}

// Appends one field as name, equals sign, text and a closing bar, after checking that a null
// pointer and a zero length go together. With folding, a host "Ab" becomes " host=ab|", so hosts
// that differ only in ASCII case compare equal.
void addText(std::string& out, const char* name, const UrlText& t, bool folded = false) {
  if ((t.text == nullptr) != (t.length == 0)) fail("absent text with a length, or an empty present one", name);
  if (t.text != nullptr && t.text[t.length] != '\0') fail("text not NUL-terminated", name);
  out += ' ';
  out += name;
  out += '=';
  for (uint32_t i = 0; i < t.length; ++i) {
    char c = t.text[i];
    if (folded && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  out += '|';
}

// Every field but the localhost flag (a formatted local host is the machine's name, parsed without the flag).
std::string describe(const ParsedUrl* url) {
  std::string out = std::to_string(url->kind);
  switch (url->kind) {
    case URL_FILE:
      addText(out, "host", url->file.host, true);
      addText(out, "path", url->file.path);
      break;
    case URL_FTP:
      addText(out, "user", url->ftp.user);
      addText(out, "password", url->ftp.password);
      addText(out, "host", url->ftp.host, true);
      out += " port=" + std::to_string(url->ftp.port);
      addText(out, "path", url->ftp.path);
      // The cast makes the character print as a number, with no negative values.
      out += " type=" + std::to_string(static_cast<unsigned char>(url->ftp.transferType));
      break;
    case URL_HTTP:
      addText(out, "host", url->http.host, true);
      out += " port=" + std::to_string(url->http.port);
      addText(out, "path", url->http.path);
      addText(out, "fragment", url->http.fragment);
      addText(out, "query", url->http.query);
      break;
    case URL_LDAP:
      addText(out, "host", url->ldap.host, true);
      out += " port=" + std::to_string(url->ldap.port) + " scope=" + std::to_string(url->ldap.scope);
      addText(out, "dn", url->ldap.distinguishedName);
      addText(out, "attributes", url->ldap.attributes);
      addText(out, "filter", url->ldap.filter);
      for (uint32_t i = 0; i < url->ldap.extensionCount; ++i) {
        const LdapExtension* e = ldapExtension(url, i);
        // Marks a critical extension, so two records that differ only in that flag get different
        // descriptions.
        out += e->critical != 0 ? " !" : " ";
        addText(out, "type", e->type);
        addText(out, "value", e->value);
      }
      break;
    default:
      addText(out, "text", url->queue.text);
      break;
  }
  return out;
}

using FormatFn = uint32_t (*)(const UrlLiterals*, MemoryPool*, const ParsedUrl*, char**, uint32_t*);

// Runs one formatter and copies its text into a string before giving the block back. The release
// size is length + 1 because the block also holds the terminator.
std::string formatted(Fixture* f, const ParsedUrl* url, FormatFn form, const char* what) {
  char* text = nullptr;
  uint32_t length = 0;
  const uint32_t status = form(f->literals, f->pool, url, &text, &length);
  if (status != 0) fail("a parsed record does not format:", what + (" " + describe(url)));
  if (text[length] != '\0') fail("formatted text not NUL-terminated", what);
  std::string out(text, length);
  f->pool->release(f->pool, text, length + 1, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fixture* f = fixture();
  // Taken after fixture(), so what the fixture allocates on the first input counts in both
  // snapshots and not as a leak.
  ZebMemoryStats before{};
  zebMemoryStats(f->host, &before);
  const auto* text = reinterpret_cast<const char*>(data);
  const auto length = static_cast<uint32_t>(size);

  // Starts as a non-null dummy, so a failing parse passes the next check only if it actually
  // stores null.
  ParsedUrl* url = reinterpret_cast<ParsedUrl*>(1);
  uint32_t status = parseUrl(f->literals, f->pool, text, length, &url);
  if (status != 0 && url != nullptr) fail("a failed parse hands out a record");
  if (status == 0) {
    const std::string absolute = formatted(f, url, &formatUrlAbsolute, "absolute");
    formatted(f, url, &formatUrlPath, "path");
    formatted(f, url, &formatUrlProxyTarget, "proxy");
    ParsedUrl* again = nullptr;
    status = parseUrl(f->literals, f->pool, absolute.data(), static_cast<uint32_t>(absolute.size()), &again);
    if (status != 0) fail("the absolute form does not parse again:", absolute);
    if (describe(again) != describe(url)) fail("round trip changed the record:", describe(url) + " / " + describe(again));
    // Stricter than comparing descriptions, which fold the host's case: the second text must match
    // the first byte for byte.
    if (formatted(f, again, &formatUrlAbsolute, "again") != absolute) fail("the absolute form is not stable:", absolute);
    freeUrl(again);
    freeUrl(url);
  }

  ParsedUrl* resolved = nullptr;
  // Runs whether or not the input parsed as a full URL, since a text such as "../d" can be a
  // reference. The base record is shared by all inputs and is not freed here.
  status = resolveUrlReference(f->literals, f->pool, f->base, text, length, &resolved);
  if (status == 0) {
    formatted(f, resolved, &formatUrlPath, "resolved path");
    freeUrl(resolved);
  } else if (resolved != nullptr) {
    fail("a failed resolution hands out a record");
  }

  // By now each record and text made for this input has been released, so block and byte counts
  // must equal the first snapshot.
  ZebMemoryStats after{};
  zebMemoryStats(f->host, &after);
  if (after.blocks != before.blocks || after.bytes != before.bytes) fail("pool blocks left behind");
  return 0;
}

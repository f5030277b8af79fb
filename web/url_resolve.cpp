// Resolving a relative reference (a redirect's Location) against the current http target.
// Owns: resolveUrlReference. The merge works on the path as it goes on the wire (the reference's own escapes
// are decoded once, after the merge); the result is built as a record directly, so that a reference such as
// "?q" on the root path needs no text that the parser would refuse.
#include "web/url_internal.h"

namespace {

// A reference with a scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool hasScheme(const UrlLiterals* l, const char* text, uint32_t length) noexcept {
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = urlChar(l, text[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if (i == 0) return false;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') continue;
    return c == ':';
  }
  return false;
}

struct Buffer {
  MemoryPool* pool;
  char* text = nullptr;
  uint32_t size = 0;
  ~Buffer() {
    if (text != nullptr) pool->release(pool, text, size, 0);
  }
  uint32_t allocate(uint64_t bytes) noexcept {
    if (bytes == 0) bytes = 1;
    if (bytes >= UINT32_MAX) return ZEB_NO_MEMORY;
    text = static_cast<char*>(pool->allocate(pool, static_cast<uint32_t>(bytes), 0));
    if (text == nullptr) return ZEB_NO_MEMORY;
    size = static_cast<uint32_t>(bytes);
    return 0;
  }
};

// Removes "." and ".." segments from in[0, length) (which it may overwrite) into out; answers out's length.
// The steps are those of the generic URI syntax, one loop, no recursion.
uint32_t removeDots(const UrlLiterals* l, char* in, uint32_t length, char* out) noexcept {
  auto is = [&](uint32_t at, char c) { return urlIs(l, in[at], c); };
  uint32_t i = 0, o = 0;
  auto popSegment = [&]() {
    while (o > 0 && !urlIs(l, out[o - 1], '/')) --o;
    if (o > 0) --o;
  };
  while (i < length) {
    const uint32_t rest = length - i;
    if (rest >= 3 && is(i, '.') && is(i + 1, '.') && is(i + 2, '/')) {
      i += 3;
    } else if (rest >= 2 && is(i, '.') && is(i + 1, '/')) {
      i += 2;
    } else if (rest >= 3 && is(i, '/') && is(i + 1, '.') && is(i + 2, '/')) {
      i += 2;
    } else if (rest == 2 && is(i, '/') && is(i + 1, '.')) {
      i += 1;
      in[i] = in[i - 1];   // "/." at the end becomes "/"
    } else if (rest >= 4 && is(i, '/') && is(i + 1, '.') && is(i + 2, '.') && is(i + 3, '/')) {
      i += 3;
      popSegment();
    } else if (rest == 3 && is(i, '/') && is(i + 1, '.') && is(i + 2, '.')) {
      i += 2;
      in[i] = in[i - 2];   // "/.." at the end becomes "/" after the last segment went
      popSegment();
    } else if ((rest == 1 && is(i, '.')) || (rest == 2 && is(i, '.') && is(i + 1, '.'))) {
      i = length;
    } else {
      const uint32_t start = i;
      if (is(i, '/')) ++i;
      while (i < length && !is(i, '/')) ++i;
      for (uint32_t k = start; k < i; ++k) out[o++] = in[k];
    }
  }
  return o;
}

uint32_t resolveNetworkPath(const UrlLiterals* l, MemoryPool* pool, const char* reference, uint32_t length,
                            ParsedUrl** urlOut) noexcept {
  Buffer joined{pool};
  uint32_t status = joined.allocate(uint64_t{length} + 5);
  if (status != 0) return status;
  UrlWriter w{l, joined.text, 0, 0};
  urlPutLiteral(&w, "http:");
  urlPutRaw(&w, reference, length);
  if (w.status != 0) return w.status;
  return parseUrl(l, pool, joined.text, static_cast<uint32_t>(w.length), urlOut);
}

// The base's path as it is written on the wire, with its leading '/', into `out`.
uint32_t encodedBasePath(const UrlLiterals* l, const HttpUrl& base, Buffer* out, uint32_t* lengthOut) noexcept {
  UrlWriter counter{l, nullptr, 0, 0};
  urlPutLiteral(&counter, "/");
  urlPutEncoded(&counter, base.path, URL_ESCAPE_HTTP_PATH);
  if (counter.status != 0) return counter.status;
  const uint32_t status = out->allocate(counter.length);
  if (status != 0) return status;
  UrlWriter writer{l, out->text, 0, 0};
  urlPutLiteral(&writer, "/");
  urlPutEncoded(&writer, base.path, URL_ESCAPE_HTTP_PATH);
  *lengthOut = static_cast<uint32_t>(writer.length);
  return writer.status;
}

}  // namespace

uint32_t resolveUrlReference(const UrlLiterals* literals, MemoryPool* pool, const ParsedUrl* base,
                             const char* reference, uint32_t referenceLength, ParsedUrl** urlOut) noexcept {
  if (urlOut == nullptr) return ZEB_BAD_ARGUMENT;
  *urlOut = nullptr;
  const UrlLiterals* l = literals;
  if (l == nullptr || pool == nullptr || (reference == nullptr && referenceLength != 0)) return ZEB_BAD_ARGUMENT;
  if (hasScheme(l, reference, referenceLength)) return parseUrl(l, pool, reference, referenceLength, urlOut);
  if (base == nullptr || base->kind != URL_HTTP) return WEB_URL_NOT_HTTP;
  const char* ref = reference;
  const uint32_t n = referenceLength;
  if (n >= 2 && urlIs(l, ref[0], '/') && urlIs(l, ref[1], '/')) return resolveNetworkPath(l, pool, ref, n, urlOut);

  // reference = path ["?" query] ["#" fragment]
  const uint32_t hash = urlFind(l, ref, 0, n, '#');
  const uint32_t question = urlFind(l, ref, 0, hash, '?');
  const uint32_t pathLength = question;
  const bool hasQuery = question < hash;

  Buffer basePath{pool};
  uint32_t basePathLength = 0;
  uint32_t status = encodedBasePath(l, base->http, &basePath, &basePathLength);
  if (status != 0) return status;
  Buffer merged{pool};
  Buffer cleaned{pool};
  const char* path = basePath.text;
  uint32_t mergedLength = basePathLength;
  if (pathLength != 0) {
    // "/x" replaces the base's path; "x" replaces its last segment.
    uint32_t keep = 0;
    if (!urlIs(l, ref[0], '/')) {
      keep = basePathLength;
      while (keep > 0 && !urlIs(l, basePath.text[keep - 1], '/')) --keep;
    }
    status = merged.allocate(uint64_t{keep} + pathLength);
    if (status == 0) status = cleaned.allocate(uint64_t{keep} + pathLength);
    if (status != 0) return status;
    for (uint32_t i = 0; i < keep; ++i) merged.text[i] = basePath.text[i];
    for (uint32_t i = 0; i < pathLength; ++i) merged.text[keep + i] = ref[i];
    mergedLength = removeDots(l, merged.text, keep + pathLength, cleaned.text);
    path = cleaned.text;
  }
  // Stored without the '/' that ends the authority.
  if (mergedLength != 0 && urlIs(l, path[0], '/')) {
    ++path;
    --mergedLength;
  }

  ParsedUrl* url = nullptr;
  status = urlAllocate(pool, URL_HTTP, 0, &url);
  if (status != 0) return status;
  urlHeader(url)->address = urlHeader(base)->address;
  url->http.localhost = base->http.localhost;
  url->http.port = base->http.port;
  status = urlCopy(pool, base->http.host.text, base->http.host.length, &url->http.host);
  if (status == 0) status = urlDecode(l, pool, path, mergedLength, &url->http.path);
  if (status == 0 && hasQuery) {
    status = urlDecode(l, pool, ref + question + 1, hash - question - 1, &url->http.query);
  } else if (status == 0 && pathLength == 0) {
    status = urlCopy(pool, base->http.query.text, base->http.query.length, &url->http.query);
  }
  if (status == 0 && hash < n) status = urlDecode(l, pool, ref + hash + 1, n - hash - 1, &url->http.fragment);
  if (status != 0) {
    freeUrl(url);
    return status;
  }
  *urlOut = url;
  return 0;
}

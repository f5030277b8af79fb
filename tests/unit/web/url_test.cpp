// The web client's URLs: every scheme's edge cases as one table, each accepted URL formatted and parsed again,
// the same table in an EBCDIC session, the request-target forms, the resolver of relative references, the
// instance's literal table, and out-of-memory sweeps of parsing and formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/oom_sweep.h"
#include "support/test_host.h"
#include "web/url.h"
#include "web/web_frame.h"
#include "zeb/embed.h"
#include "zeb/status.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A host whose name look-ups answer at once: the address services are replaced in a copy of the module's host
// record, so that no test waits for a name service. 443/20 knows the one address "10.0.0.1".

uint32_t stubResolve(HostRecord*, uint32_t, uint32_t, const char*, uint32_t, HostAddress*) { return ZEB_HOST_NOT_FOUND; }

// Tests the length before comparing, so a shorter text is never read beyond its end. The address
// is written on success only; other texts leave it untouched and fail, as a host name does.
uint32_t stubNumeric(HostRecord*, uint32_t, uint32_t, const char* text, uint32_t length, HostAddress* out) {
  if (length != 8 || std::memcmp(text, "10.0.0.1", 8) != 0) return ZEB_ADDRESS_INVALID;
  *out = HostAddress{HOST_ADDRESS_IPV4, {10, 0, 0, 1}};
  return 0;
}

// Sets up what the URL functions need: a host in the chosen session encoding, the loaded module, a
// memory pool and a literal table. Tests write their URLs in the literal encoding and this class
// converts both ways, so one table of expectations serves every session encoding. Parsing and
// formatting go through the literal table, which was built on the stubbed host record; real()
// gives the record without stubs.
class UrlHost {
 public:
  // The order matters. The module must be registered before it can be loaded, the loaded record is
  // the source of the copies, and the stubs must be in place before the literal table is created
  // over stub_. The pool and the machine's name are fetched through the real record.
  explicit UrlHost(const char* sessionEncoding = nullptr) : host_(true, sessionEncoding) {
    EXPECT_EQ(zebRegisterBuiltinModule(host_.host(), "zebhttpu", &webMain), 0u);
    real_ = host_.load("ZEBHTTPU", &module_);
    // A flat copy that still shares the vector table with the real record. That table is therefore
    // copied as well, and so is the entry list of vector 443; otherwise the stubs would be written
    // into the host's own tables.
    stub_ = *real_;
    vectors_.assign(real_->vectors, real_->vectors + HOST_VECTOR_COUNT);
    const HostVector& names = real_->vectors[443];
    entries443_.assign(names.entries, names.entries + names.count);
    // Index 20 is the highest entry replaced, so at least 21 must exist. Entries added here are
    // null.
    entries443_.resize(names.count > 21 ? names.count : 21);
    entries443_[13] = reinterpret_cast<void (*)()>(&stubResolve);
    entries443_[20] = reinterpret_cast<void (*)()>(&stubNumeric);
    // Stores the address of the entry list, so entries443_ must not be resized after this line.
    // The same holds for vectors_ once stub_ points to it.
    vectors_[443] = HostVector{static_cast<uint32_t>(entries443_.size()), entries443_.data()};
    stub_.vectors = vectors_.data();
    EXPECT_EQ((hostCall<0, 118>(real_, &pool_, nullptr, POOL_GRANULE, 0u, nullptr)), 0u);
    // Given the stubbed record, not the real one: this is what makes later parses use the stubs.
    EXPECT_EQ(createUrlLiterals(&stub_, pool_, &literals_), 0u);
    char name[128];
    uint32_t length = 0;
    EXPECT_EQ((hostCall<443, 19>(real_, static_cast<char*>(name), 128u, &length)), 0u);
    // Kept in the literal encoding, the form in which describe() compares it with the texts of a
    // record.
    localName_ = fromSession(name, length);
  }
  // The literal table was created in the pool, so it is released before the pool ends.
  ~UrlHost() {
    freeUrlLiterals(literals_);
    if (pool_ != nullptr) hostCall<0, 113>(real_, pool_);
  }

  // Text of the literal encoding in the session encoding, and back (bytes that do not convert as \xNN).
  std::string toSession(const std::string& text) const { return convert(text, ENC_WINDOWS_1252, session()); }
  // Converts one byte at a time, so a byte that fails affects itself alone. The escape shows the
  // original session byte, not the converted one: in a code page 037 session the byte C1 comes out
  // as A, but 25 converts to a control character and comes out as \x25.
  std::string fromSession(const char* text, uint32_t length) const {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
      std::string c = convert(std::string(1, text[i]), session(), ENC_WINDOWS_1252);
      auto byte = static_cast<unsigned char>(c.empty() ? 0 : c[0]);
      // A backslash is escaped too, which keeps a real one apart from the start of an escape. A
      // failed conversion gives an empty string and falls into the other branch.
      if (c.size() == 1 && byte >= 0x20 && byte < 0x7F && byte != '\\') {
        out += c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
        out += escaped;
      }
    }
    return out;
  }
  uint32_t session() const { return zebSessionEncoding(host_.host()); }

  // Converts the text and parses it with the stubbed literal table. On success the caller owns the
  // record and ends it with freeUrl.
  ParsedUrl* parse(const std::string& literalText, uint32_t* status) {
    std::string text = toSession(literalText);
    // Deliberately not null, so the check below proves that a failed parse cleared the pointer
    // itself.
    ParsedUrl* url = reinterpret_cast<ParsedUrl*>(1);
    *status = parseUrl(literals_, pool_, text.data(), static_cast<uint32_t>(text.size()), &url);
    if (*status != 0) {
      EXPECT_EQ(url, nullptr) << "a failed parse hands out no record";
    }
    return url;
  }
  // A form of the record as literal text; the status when it fails.
  std::string format(const ParsedUrl* url,
                     uint32_t (*form)(const UrlLiterals*, MemoryPool*, const ParsedUrl*, char**, uint32_t*),
                     uint32_t* status) {
    // Any of the three serializers can be passed in, as they share one signature. The text they
    // return belongs to the pool and is given back here once it has been copied.
    char* text = nullptr;
    uint32_t length = 0;
    *status = form(literals_, pool_, url, &text, &length);
    if (*status != 0) return {};
    EXPECT_EQ(text[length], '\0');
    std::string out = fromSession(text, length);
    // The terminator is part of the block but not of the length, hence one byte more.
    pool_->release(pool_, text, length + 1, 0);
    return out;
  }

  // Every field of the record, texts in the literal encoding, the local machine's name as <local>.
  std::string describe(const ParsedUrl* url, bool withFlag = true) const {
    // Indexed by the record's kind, so the names must stay in the order of the kind values. A kind
    // of 7 or more becomes a question mark.
    static const char* const kinds[] = {"file", "ftp", "http", "ldap", "mqseries", "mqseries-c", "msmq"};
    std::string out = url->kind < 7 ? kinds[url->kind] : "?";
    // Also checks the rule for texts in a record: an absent one is a null pointer with length 0, a
    // present one is not empty and ends in a zero byte. The port, scope and type fields are
    // numbers or single characters and go other ways.
    auto text = [&](const char* name, const UrlText& t) {
      if (t.text == nullptr) {
        EXPECT_EQ(t.length, 0u) << name;
        return;
      }
      EXPECT_NE(t.length, 0u) << name << ": an empty text is absent";
      EXPECT_EQ(t.text[t.length], '\0') << name;
      std::string value = fromSession(t.text, t.length);
      // The table cannot know the name of the machine it runs on. The comparison is made for each
      // text, not for hosts alone.
      if (value == localName_) value = "<local>";
      out += std::string(" ") + name + "=" + value;
    };
    auto number = [&](const char* name, uint32_t value) { out += std::string(" ") + name + "=" + std::to_string(value); };
    // Left out on request, because a record parsed from a formatted URL carries the machine's name
    // without the flag.
    auto flag = [&](uint32_t value) {
      if (withFlag && value != 0) out += " local";
    };
    // The order of the parts is that of the record strings in the table, so a change here means
    // changing the table too. For http the fragment stands before the query, as in the absolute
    // form.
    switch (url->kind) {
      case URL_FILE:
        flag(url->file.localhost);
        text("host", url->file.host);
        text("path", url->file.path);
        break;
      case URL_FTP:
        text("user", url->ftp.user);
        text("password", url->ftp.password);
        flag(url->ftp.localhost);
        text("host", url->ftp.host);
        number("port", url->ftp.port);
        text("path", url->ftp.path);
        // A single character in the session encoding, not a terminated text, hence the explicit
        // length of 1.
        if (url->ftp.transferType != 0) out += " type=" + fromSession(&url->ftp.transferType, 1);
        break;
      case URL_HTTP:
        flag(url->http.localhost);
        text("host", url->http.host);
        number("port", url->http.port);
        text("path", url->http.path);
        text("fragment", url->http.fragment);
        text("query", url->http.query);
        break;
      case URL_LDAP:
        text("host", url->ldap.host);
        number("port", url->ldap.port);
        text("dn", url->ldap.distinguishedName);
        text("attributes", url->ldap.attributes);
        if (url->ldap.scope != 0) number("scope", url->ldap.scope);
        text("filter", url->ldap.filter);
        // The extensions are not a field of the record but are fetched by index. A critical one,
        // written with an exclamation mark in the URL, is marked the same way here.
        for (uint32_t i = 0; i < url->ldap.extensionCount; ++i) {
          const LdapExtension* e = ldapExtension(url, i);
          out += e->critical != 0 ? " ext!" : " ext";
          text("type", e->type);
          text("value", e->value);
        }
        break;
      // The three message-queue kinds share one form, an undecoded text.
      default:
        text("text", url->queue.text);
        break;
    }
    return out;
  }

  ZebHost* host() const { return host_.host(); }
  // For a test that wants a literal table with the host's own look-ups.
  HostRecord* real() const { return real_; }
  MemoryPool* pool() const { return pool_; }
  const UrlLiterals* literals() const { return literals_; }

 private:
  // Converts through the host's own service. A failure gives an empty string, which fromSession
  // turns into an escape for the byte.
  std::string convert(const std::string& text, uint32_t from, uint32_t to) const {
    if (text.empty()) return {};
    // Leaves room for four bytes per input byte. The length passed in is this capacity, and the
    // service replaces it with the number of bytes written.
    std::string out(text.size() * 4, '\0');
    uint32_t length = static_cast<uint32_t>(out.size());
    uint32_t status = hostCall<0, 333>(real_, static_cast<const void*>(text.data()), static_cast<uint32_t>(text.size()),
                                       from, static_cast<void*>(out.data()), &length, to, nullptr);
    if (status != 0) return {};
    out.resize(length);
    return out;
  }

  // Declared first, so it is destroyed last, after the members that hold pointers obtained from
  // it.
  TestHost host_;
  ZebModule* module_ = nullptr;
  HostRecord* real_ = nullptr;
  // The literal table was created over this record, so it has to live as long as literals_.
  HostRecord stub_{};
  std::vector<HostVector> vectors_;
  std::vector<void (*)()> entries443_;
  MemoryPool* pool_ = nullptr;
  UrlLiterals* literals_ = nullptr;
  std::string localName_;
};

// ---------------------------------------------------------------------------------------------
// The table

struct Case {
  const char* name;
  const char* input;
  uint32_t want;           // status of the parse
  const char* record;      // describe() of the record
  const char* absolute;    // the absolute form; null: the input itself
};

const Case CASES[] = {
    // file
    {"file with host localhost", "file://localhost/etc/hosts", 0, "file local host=<local> path=etc/hosts", nullptr},
    {"file with localhost's l escaped", "file://%6cocalhost/a%2Eb", 0, "file local host=<local> path=a.b",
     "file://localhost/a.b"},
    {"file with an empty host", "file:///tmp/x", 0, "file local host=<local> path=tmp/x", "file://localhost/tmp/x"},
    {"file with a host", "file://srv/share/f", 0, "file host=srv path=share/f", nullptr},
    {"file host with an escaped slash", "file://a%2Fb/p", 0, "file host=a/b path=p", "file://a%2Fb/p"},
    {"bare file", "file", WEB_URL_NO_SCHEME, nullptr, nullptr},
    {"file:// too short", "file://", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"apostrophe in the scheme", "fi'le://h/p", WEB_URL_SCHEME_CHARACTER, nullptr, nullptr},
    {"file without a slash after the host", "file://host", WEB_URL_NO_HOST_SLASH, nullptr, nullptr},
    {"file without a path", "file://host/", WEB_URL_NO_PATH, nullptr, nullptr},
    {"escape that is not hexadecimal", "file:///a%2gb", WEB_URL_PERCENT_NOT_HEX, nullptr, nullptr},
    {"escape cut at the end", "file:///a%1", WEB_URL_PERCENT_CUT, nullptr, nullptr},
    {"unknown scheme with nothing after the colon", "foo:", WEB_URL_UNKNOWN_SCHEME, nullptr, nullptr},
    {"unknown scheme", "gopher://h/", WEB_URL_UNKNOWN_SCHEME, nullptr, nullptr},
    {"no colon", "no scheme here", WEB_URL_NO_SCHEME, nullptr, nullptr},
    {"colon first", "://h/", WEB_URL_NO_SCHEME, nullptr, nullptr},
    {"one slash after the scheme", "http:/h/p", WEB_URL_NO_SLASHES, nullptr, nullptr},
    // ftp
    {"ftp host only", "ftp://h", 0, "ftp host=h port=21", nullptr},
    {"ftp port 36", "ftp://h:36/p", 0, "ftp host=h port=36 path=p", nullptr},
    {"ftp at sign without user", "ftp://@h/p", 0, "ftp host=h port=21 path=p", "ftp://h/p"},
    {"ftp user with an empty password", "ftp://u:@h/p", 0, "ftp user=u host=h port=21 path=p", "ftp://u@h/p"},
    {"ftp user only", "ftp://u@h", 0, "ftp user=u host=h port=21", nullptr},
    // A "/" in a user or password is written escaped: the authority ends at the first one.
    {"ftp slash in user and password", "ftp://a%2Fb:p%2Fq@h/x", 0, "ftp user=a/b password=p/q host=h port=21 path=x",
     nullptr},
    {"ftp user and password", "ftp://u:p%40ss:x@h/p", 0, "ftp user=u password=p@ss:x host=h port=21 path=p",
     "ftp://u:p%40ss:x@h/p"},
    {"ftp empty host, escaped slash, type a", "ftp:///%2fetc;type=a", 0,
     "ftp local host=<local> port=21 path=/etc type=A", nullptr},
    {"ftp type i", "ftp://h/f;type=i", 0, "ftp host=h port=21 path=f type=I", "ftp://h/f;type=I"},
    {"ftp type d", "ftp://h/f;type=d", 0, "ftp host=h port=21 path=f type=D", "ftp://h/f;type=D"},
    {"ftp type e", "ftp://h/f;type=e", WEB_URL_FTP_TYPE, nullptr, nullptr},
    {"ftp type cut", "ftp://h/f;type=", WEB_URL_FTP_TYPE, nullptr, nullptr},
    {"ftp type without a path", "ftp://h/;type=a", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"ftp user part starting with a colon", "ftp://:pw@h/", WEB_URL_FTP_USER, nullptr, nullptr},
    {"ftp:/ too short", "ftp://", WEB_URL_TOO_SHORT, nullptr, nullptr},
    // http
    {"http host", "http://h", 0, "http host=h port=80", nullptr},
    {"http host and slash", "http://h/", 0, "http host=h port=80", "http://h"},
    {"http scheme and host in capitals", "HTTP://Host.Example/P", 0, "http host=Host.Example port=80 path=P",
     "http://Host.Example/P"},
    {"http path with a tilde", "http://h/~user/x", 0, "http host=h port=80 path=~user/x", nullptr},
    {"http port 81", "http://h:81/p", 0, "http host=h port=81 path=p", nullptr},
    {"http empty port", "http://h:/p", 0, "http host=h port=80 path=p", "http://h/p"},
    {"http port 0 is the default", "http://h:0/p", 0, "http host=h port=80 path=p", "http://h/p"},
    {"http port 65535", "http://h:65535/", 0, "http host=h port=65535", "http://h:65535"},
    {"http query", "http://h/p?a=1&b", 0, "http host=h port=80 path=p query=a=1&b", nullptr},
    {"http fragment", "http://h/p#top", 0, "http host=h port=80 path=p fragment=top", nullptr},
    {"http fragment then query", "http://h/p#top?q", 0, "http host=h port=80 path=p fragment=top query=q", nullptr},
    {"http query then fragment (the usual order)", "http://h/p?q#top", 0,
     "http host=h port=80 path=p fragment=top query=q", "http://h/p#top?q"},
    {"http query holding a '#' after a fragment", "http://h/p#f?a#b", 0, "http host=h port=80 path=p fragment=f query=a#b",
     "http://h/p#f?a%23b"},
    {"http empty fragment and query", "http://h/p#", 0, "http host=h port=80 path=p", "http://h/p"},
    {"http localhost", "http://LocalHost:8080/a", 0, "http local host=<local> port=8080 path=a", nullptr},
    {"http escaped percent stays escaped", "http://h/x%2541", 0, "http host=h port=80 path=x%41", nullptr},
    {"http blank and non-ASCII escaped", "http://h/a b\xE9", 0, "http host=h port=80 path=a b\\xE9",
     "http://h/a%20b%E9"},
    {"http '#' right after the slash", "http://h/#f", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"http '?' right after the slash", "http://h/?q", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"http '?' right after '#'", "http://h/p#?q", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"http host with CR LF", "http://h%0D%0AX-Evil:1/", WEB_URL_HOST_CHARACTER, nullptr, nullptr},
    {"http host with NUL", "http://h%00/", WEB_URL_HOST_CHARACTER, nullptr, nullptr},
    {"http port 65536", "http://h:65536/", WEB_URL_BAD_PORT, nullptr, nullptr},
    {"http port far too large", "http://h:99999999999/", WEB_URL_BAD_PORT, nullptr, nullptr},
    {"http port not a number", "http://h:8o/", WEB_URL_BAD_PORT, nullptr, nullptr},
    {"http port with a sign", "http://h:+80/", WEB_URL_BAD_PORT, nullptr, nullptr},
    // ldap
    {"ldap empty host with only a slash", "ldap:///", 0, "ldap port=389", nullptr},
    {"ldap host without slash", "ldap://h", 0, "ldap host=h port=389", nullptr},
    {"ldap host with slash", "ldap://h/", 0, "ldap host=h port=389", "ldap://h"},
    {"ldap empty host with port", "ldap://:8001", 0, "ldap port=8001", "ldap://:8001/"},
    {"ldap host and port", "ldap://h:8001", 0, "ldap host=h port=8001", nullptr},
    {"ldap host, port and slash", "ldap://h:8001/", 0, "ldap host=h port=8001", "ldap://h:8001"},
    {"ldap dn with an escaped blank", "ldap://h/o=a%20b", 0, "ldap host=h port=389 dn=o=a b", nullptr},
    {"ldap attributes", "ldap://h/o=x?cn,mail", 0, "ldap host=h port=389 dn=o=x attributes=cn,mail", nullptr},
    {"ldap scope sub", "ldap://h/o=x??sub", 0, "ldap host=h port=389 dn=o=x scope=2", nullptr},
    {"ldap scope one and filter", "ldap://h/o=x??ONE?(cn=a)", 0, "ldap host=h port=389 dn=o=x scope=1 filter=(cn=a)",
     "ldap://h/o=x??one?(cn=a)"},
    {"ldap scope base, filter, extension with an escaped comma", "ldap://h/o=x??base?(cn=a)?e=a%2Cb", 0,
     "ldap host=h port=389 dn=o=x filter=(cn=a) ext type=e value=a,b", "ldap://h/o=x??" "?(cn=a)?e=a%2Cb"},
    {"ldap critical extension", "ldap://h/o=x??base?(cn=a)?!e=a%2Cb", 0,
     "ldap host=h port=389 dn=o=x filter=(cn=a) ext! type=e value=a,b", "ldap://h/o=x??" "?(cn=a)?!e=a%2Cb"},
    {"ldap two extensions, blanks around '='", "ldap://h/o=x????e=1, f = 2", 0,
     "ldap host=h port=389 dn=o=x ext type=e value=1 ext type=f value= 2", "ldap://h/o=x????e=1,f=%202"},
    {"ldap extensions without values", "ldap://h/o=x????x,!y,", 0,
     "ldap host=h port=389 dn=o=x ext type=x ext! type=y", "ldap://h/o=x????x,!y"},
    {"ldap bad scope", "ldap://h/o=x??wide", WEB_URL_LDAP_SCOPE, nullptr, nullptr},
    {"ldap localhost gets the local name, no flag", "ldap://localhost/", 0, "ldap host=<local> port=389", nullptr},
    // message queues
    {"mqseries", "mqseries://.", 0, "mqseries text=.", nullptr},
    {"mqseries-c", "mqseries-c://.", 0, "mqseries-c text=.", nullptr},
    {"msmq", "msmq://.", 0, "msmq text=.", nullptr},
    {"msmq text is not decoded", "MSMQ://q%41/x", 0, "msmq text=q%41/x", "msmq://q%41/x"},
    {"mqseries empty", "mqseries://", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"mqseries-c empty", "mqseries-c://", WEB_URL_TOO_SHORT, nullptr, nullptr},
    {"msmq empty", "msmq://", WEB_URL_TOO_SHORT, nullptr, nullptr},
};

// Parses each case; an accepted one is formatted, and its absolute form parses into the same record (the
// localhost flag aside: a formatted local host is the machine's name).
void runTable(UrlHost& h, bool plainOnly) {
  for (const Case& c : CASES) {
    // Null means that the input is already in the form the serializer writes.
    const std::string absolute = c.absolute != nullptr ? c.absolute : c.input;
    // An escape names a byte of the session encoding, so these rows hold for the default session
    // alone. In code page 037, "%6c" is the percent sign and not the letter l, and "localhost"
    // would not be recognised.
    if (plainOnly && (std::strchr(c.input, '%') != nullptr || absolute.find('%') != std::string::npos ||
                      std::strchr(c.input, '\xE9') != nullptr)) {
      continue;
    }
    SCOPED_TRACE(testing::Message() << c.name << ": " << c.input);
    uint32_t status = 0;
    ParsedUrl* url = h.parse(c.input, &status);
    EXPECT_EQ(status, c.want) << zebStatusName(status);
    // A refused URL has nothing to format; parse() has already checked that no record came back.
    if (url == nullptr) continue;
    EXPECT_EQ(h.describe(url), c.record);
    std::string formatted = h.format(url, &formatUrlAbsolute, &status);
    ASSERT_EQ(status, 0u) << zebStatusName(status);
    // Except for file, which writes "localhost", a local host is formatted as the machine's name,
    // so the text differs from one machine to the next. Those rows rely on the second parse below.
    if (h.describe(url).find("<local>") == std::string::npos || url->kind == URL_FILE) {
      EXPECT_EQ(formatted, absolute);
    }
    ParsedUrl* again = h.parse(formatted, &status);
    ASSERT_EQ(status, 0u) << formatted << ": " << zebStatusName(status);
    EXPECT_EQ(h.describe(again, false), h.describe(url, false)) << formatted;
    freeUrl(again);
    freeUrl(url);
  }
}

TEST(UrlTable, ParsesFormatsAndParsesAgain) {
  UrlHost h;
  ZebMemoryStats before{};
  // Taken once the host is set up, so its pool and literal table belong to the baseline and the
  // difference comes from the table's records alone.
  zebMemoryStats(h.host(), &before);
  runTable(h, false);
  ZebMemoryStats after{};
  zebMemoryStats(h.host(), &after);
  EXPECT_EQ(after.blocks, before.blocks) << "a record or a failed parse left blocks behind";
}

// The same URLs in an EBCDIC session: every syntax character is recognised and written in code page 037.
TEST(UrlTable, EbcdicSessionParsesAndFormatsTheSame) {
  UrlHost h("cp037");
  // Makes sure that the session really is EBCDIC. Without this, a host that ignored the encoding
  // would pass the whole table unnoticed.
  ASSERT_EQ(h.toSession("http://"), "\x88\xA3\xA3\x97\x7A\x61\x61");
  runTable(h, true);
  // Escapes name bytes of the session encoding: "%C1" is the EBCDIC letter A, written back as itself.
  uint32_t status = 0;
  // The other escape, %25, is a percent sign in ASCII but a control character in code page 037. So
  // describe() shows it as \x25, and the serializer has to escape it again.
  ParsedUrl* url = h.parse("http://h/%C1%25", &status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(h.describe(url), "http host=h port=80 path=A\\x25");
  EXPECT_EQ(h.format(url, &formatUrlAbsolute, &status), "http://h/A%25");
  freeUrl(url);
}

// ---------------------------------------------------------------------------------------------
// The request targets and the failures of formatting

TEST(UrlForms, PathFormAndProxyTargetNeverCarryTheFragment) {
  // The path form is the request target sent to the server itself, the proxy form the one sent to
  // a proxy. An empty path becomes "/" in the first and stays absent in the second. An escaped
  // question mark or number sign in the path stays escaped, or it would start a query or a
  // fragment. For ftp both forms give the whole URL.
  UrlHost h;
  struct FormCase {
    const char* input;
    const char* path;
    const char* proxy;
  };
  const FormCase cases[] = {
      {"http://h", "/", "http://h"},
      {"http://h:8080/a/b?x=1#frag", "/a/b?x=1", "http://h:8080/a/b?x=1"},
      {"http://h/a#frag", "/a", "http://h/a"},
      {"http://h/a%3Fb%23c?q", "/a%3Fb%23c?q", "http://h/a%3Fb%23c?q"},
      {"ftp://h/f;type=a", "ftp://h/f;type=A", "ftp://h/f;type=A"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.input);
    uint32_t status = 0;
    ParsedUrl* url = h.parse(c.input, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(h.format(url, &formatUrlPath, &status), c.path);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(h.format(url, &formatUrlProxyTarget, &status), c.proxy);
    EXPECT_EQ(status, 0u);
    freeUrl(url);
  }
}

// Records a caller filled in: what the serializers refuse.
TEST(UrlForms, RecordsThatCannotBeFormatted) {
  UrlHost h;
  // The record's texts are plain pointers, so these arrays have to outlive the copies of the
  // record stored in cases.
  char host[] = "h";
  char path[] = "p";
  struct Bad {
    const char* name;
    ParsedUrl url;
    uint32_t want;
  };
  std::vector<Bad> cases;
  // One record is changed step by step and copied into each case, so later changes do not reach
  // the cases already stored.
  ParsedUrl url{};
  url.kind = URL_FILE;
  url.file.host = {host, 1};
  cases.push_back({"file without path", url, WEB_URL_NO_PATH});
  // Clears the host before the path is set, so that this case lacks only the host.
  url.file = {};
  url.file.path = {path, 1};
  cases.push_back({"file without host or flag", url, WEB_URL_NO_HOST_SLASH});
  url = {};
  url.kind = URL_HTTP;
  url.http.host = {host, 1};
  // One above the largest port.
  url.http.port = 65536;
  cases.push_back({"http port above 65535", url, WEB_URL_BAD_PORT});
  // The parser turns port 0 of a URL into the default, 80. A record that still holds 0 did not
  // come from the parser and is refused.
  url.http.port = 0;
  cases.push_back({"http port 0", url, WEB_URL_BAD_PORT});
  url = {};
  url.kind = URL_MSMQ;
  cases.push_back({"message queue without text", url, WEB_URL_NO_PATH});
  // The rest of the record stays as it was for the message queue; the kind alone decides.
  url.kind = 9;
  cases.push_back({"unknown kind", url, WEB_URL_UNKNOWN_SCHEME});
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    // Values other than null and 0, so the checks below show that a failure resets both outputs.
    char* text = reinterpret_cast<char*>(1);
    uint32_t length = 7;
    EXPECT_EQ(formatUrlAbsolute(h.literals(), h.pool(), &c.url, &text, &length), c.want);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

// The failures that carry a message say what they quote; a status the host builds is returned instead.
TEST(UrlMessages, FailuresQuoteTheOffendingPart) {
  UrlHost h;
  struct MessageCase {
    const char* input;
    uint32_t want;
    // The message kind that zebLastMessage must report for this failure.
    uint32_t kind;
  };
  const MessageCase cases[] = {
      {"ht!tp://h/", WEB_URL_SCHEME_CHARACTER, 1},
      {"gopher://h/", WEB_URL_UNKNOWN_SCHEME, 2},
      {"http:/", WEB_URL_TOO_SHORT, 1},
      {"http://h/%4", WEB_URL_PERCENT_CUT, 2},
      {"ldap://h/x??all", WEB_URL_LDAP_SCOPE, 2},
      {"ftp://h/f;type=x", WEB_URL_FTP_TYPE, 2},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.input);
    uint32_t status = 0;
    // The returned record is not needed: each input is refused, and parse() checks that the
    // pointer is null.
    h.parse(c.input, &status);
    EXPECT_EQ(status, c.want);
    uint32_t kind = 0, count = 0;
    EXPECT_EQ(zebLastMessage(h.host(), &kind, &count), c.want);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(count, 1u);
  }
  // From here on the host answers a message with a status of its own. The parser has to return
  // that one in place of WEB_URL_UNKNOWN_SCHEME, which the same URL gave above.
  zebSetMessageResult(h.host(), 0x80001234u);
  uint32_t status = 0;
  h.parse("gopher://h/", &status);
  EXPECT_EQ(status, 0x80001234u);
  zebSetMessageResult(h.host(), 0);
}

// Without the stub, the host's own look-ups fill the address: a numeric host needs no name service.
TEST(UrlHostAddress, NumericHostIsResolvedIntoTheHeader) {
  UrlHost h;
  uint32_t status = 0;
  // The address is not part of describe() and is read from the record's header. This one is
  // answered by stubNumeric.
  ParsedUrl* url = h.parse("http://10.0.0.1:81/", &status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(urlHeader(url)->address.family, HOST_ADDRESS_IPV4);
  EXPECT_EQ(urlHeader(url)->address.bytes[0], 10);
  freeUrl(url);
  // Both stubs refuse this name, so the record is accepted with family 0, meaning that no address
  // was found.
  url = h.parse("http://unknown.invalid/", &status);
  ASSERT_EQ(status, 0u) << "a failed look-up is ignored";
  EXPECT_EQ(urlHeader(url)->address.family, 0u);
  freeUrl(url);

  UrlLiterals* real = nullptr;
  // A second literal table over the unstubbed record. The parse takes its look-ups from the table
  // it is given, so this is enough to reach the host's own services.
  ASSERT_EQ(createUrlLiterals(h.real(), h.pool(), &real), 0u);
  ParsedUrl* loopback = nullptr;
  // The length, 17, is that of the text without its terminator: 7 for the scheme and slashes, 9
  // for the address, 1 for the slash.
  ASSERT_EQ(parseUrl(real, h.pool(), "http://127.0.0.1/", 17, &loopback), 0u);
  EXPECT_EQ(urlHeader(loopback)->address.family, HOST_ADDRESS_IPV4);
  EXPECT_EQ(urlHeader(loopback)->address.bytes[0], 127);
  EXPECT_EQ(urlHeader(loopback)->address.bytes[3], 1);
  freeUrl(loopback);
  freeUrlLiterals(real);
}

// Path and query do not count. The first pair matches because the parser has already filled in
// port 80 for the URL that names none, so the two ports compare equal.
TEST(UrlOrigin, SameHostWithoutRegardToCaseAndSamePort) {
  UrlHost h;
  struct OriginCase {
    const char* a;
    const char* b;
    bool same;
  };
  const OriginCase cases[] = {
      {"http://Host/a", "http://host:80/b?q", true},
      {"http://host/a", "http://host:8080/a", false},
      {"http://host/a", "http://other/a", false},
      {"http://host/a", "ftp://host/a", false},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    uint32_t status = 0;
    ParsedUrl* a = h.parse(c.a, &status);
    ParsedUrl* b = h.parse(c.b, &status);
    // Both parses write the same status variable, so the pointers are checked instead.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(urlSameOrigin(h.literals(), a, b), c.same);
    freeUrl(a);
    freeUrl(b);
  }
}

// ---------------------------------------------------------------------------------------------
// Relative references

TEST(UrlResolve, ReferencesResolveAgainstTheTarget) {
  // A relative path replaces what follows the last slash of the base path: "../x" against a/b/c
  // first drops c, then b, and gives a/x. Steps above the root stop there. The base's fragment is
  // never inherited, and its query is kept only by a reference with neither path nor query, such
  // as "#g". Dots are resolved before escapes are decoded: in "x%2Fy/../z" the escaped slash is
  // part of one segment, which goes as a whole and leaves a/b/z, not a/b/x/z.
  UrlHost h;
  struct ResolveCase {
    const char* reference;
    uint32_t want;
    const char* absolute;
  };
  // Has a port, a path of three segments, a query and a fragment, so each expected result shows
  // which of them were taken over.
  const char* base = "http://h:8080/a/b/c?x=1#f";
  const ResolveCase cases[] = {
      {"/x", 0, "http://h:8080/x"},
      {"x", 0, "http://h:8080/a/b/x"},
      {"x/", 0, "http://h:8080/a/b/x/"},
      {"./x", 0, "http://h:8080/a/b/x"},
      {"../x", 0, "http://h:8080/a/x"},
      {"../../../../x", 0, "http://h:8080/x"},
      {"/a/./b/../y/.", 0, "http://h:8080/a/y/"},
      {"..", 0, "http://h:8080/a/"},
      {"//other/x?q", 0, "http://other/x?q"},
      {"?q=2", 0, "http://h:8080/a/b/c?q=2"},
      {"#g", 0, "http://h:8080/a/b/c#g?x=1"},
      {"", 0, "http://h:8080/a/b/c?x=1"},
      {"y?q#g", 0, "http://h:8080/a/b/y#g?q"},
      {"http://elsewhere/z", 0, "http://elsewhere/z"},
      {"ftp://files/z", 0, "ftp://files/z"},
      {"x%2Fy/../z", 0, "http://h:8080/a/b/z"},
      {"/x%2", WEB_URL_PERCENT_CUT, nullptr},
  };
  uint32_t status = 0;
  ParsedUrl* target = h.parse(base, &status);
  ASSERT_EQ(status, 0u);
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string reference = h.toSession(c.reference);
    // Not null, so that a refused reference must clear it, as in parse().
    ParsedUrl* url = reinterpret_cast<ParsedUrl*>(1);
    status = resolveUrlReference(h.literals(), h.pool(), target, reference.data(),
                                 static_cast<uint32_t>(reference.size()), &url);
    EXPECT_EQ(status, c.want) << zebStatusName(status);
    if (status != 0) {
      EXPECT_EQ(url, nullptr);
      continue;
    }
    EXPECT_EQ(h.format(url, &formatUrlAbsolute, &status), c.absolute);
    freeUrl(url);
  }
  // The root path takes a query alone, which the parser would refuse as text.
  ParsedUrl* url = nullptr;
  ParsedUrl* root = h.parse("http://h/", &status);
  ASSERT_EQ(resolveUrlReference(h.literals(), h.pool(), root, "?q", 2, &url), 0u);
  EXPECT_EQ(h.format(url, &formatUrlPath, &status), "/?q");
  freeUrl(url);
  freeUrl(root);
  // Only an http target resolves relative references.
  ParsedUrl* ftp = h.parse("ftp://h/a", &status);
  // The variable still holds the address of the record freed above, so the null check proves that
  // the refusal resets it.
  EXPECT_EQ(resolveUrlReference(h.literals(), h.pool(), ftp, "b", 1, &url), WEB_URL_NOT_HTTP);
  EXPECT_EQ(url, nullptr);
  freeUrl(ftp);
  freeUrl(target);
}

// ---------------------------------------------------------------------------------------------
// The instance's table and out of memory

TEST(UrlLiteralTable, InstanceBuildsItInItsSessionEncoding) {
  // Goes the way of a real client: the module is loaded, its entry creates an instance, and the
  // instance's own literal table is used instead of the one UrlHost built.
  UrlHost h("cp037");
  ZebModule* module = nullptr;
  // The module was registered under this name by UrlHost, which loaded it once already. This load
  // is paired with the unload at the end.
  ASSERT_EQ(zebLoadModule(h.host(), "ZEBHTTPU", &module), 0u);
  void (*entry)(void) = nullptr;
  ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
  ClientInstance* instance = nullptr;
  // The entry comes back as an untyped function pointer and has to be cast to its real signature
  // before the call.
  ASSERT_EQ(reinterpret_cast<CreateClientInstanceFn>(entry)(nullptr, &instance), 0u);
  const UrlLiterals* literals = instanceUrlLiterals(instance);
  ASSERT_NE(literals, nullptr);
  // A numeric host, because this table was not built over the stubs and a name could make the test
  // wait for a name service.
  const std::string text = h.toSession("http://10.0.0.1/p%41");
  ParsedUrl* url = nullptr;
  ASSERT_EQ(parseUrl(literals, instance->pool, text.data(), static_cast<uint32_t>(text.size()), &url), 0u);
  EXPECT_EQ(url->kind, URL_HTTP);
  // In code page 037 the byte 41 is not the letter A and not printable ASCII, so it is shown as an
  // escape and written back as %41 below.
  EXPECT_EQ(h.fromSession(url->http.path.text, url->http.path.length), "p\\x41");
  char* path = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(formatUrlPath(literals, instance->pool, url, &path, &length), 0u);
  EXPECT_EQ(std::string(path, length), h.toSession("/p%41"));
  // The text came from the instance's pool and must go back to that pool, not to the one UrlHost
  // holds.
  instance->pool->release(instance->pool, path, length + 1, 0);
  freeUrl(url);
  // Path and record come from the instance's pool, so they are released before it is destroyed.
  // The module is unloaded last, since the instance's code lives in it.
  EXPECT_EQ(instance->destroyInstance(instance), 0u);
  zebUnloadModule(module);
}

// Sweeps three operations for each URL: parsing, formatting and, for http, resolving. The inputs
// carry many optional parts, such as a user, a password, a type and several extensions, so that a
// failure can strike after part of a record has been built.
TEST(UrlMemory, ParseFormatAndResolveOutOfMemory) {
  UrlHost h;
  const std::string inputs[] = {
      "http://u.example:81/a/b#frag?q=1",
      "ftp://user:pw@h/dir/f;type=i",
      "ldap://h/o=x?cn?sub?(cn=a)?!e=1,f=2,g=3",
      "file:///tmp/x",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ParsedUrl* url = nullptr;
    OomSweep parse;
    parse.run = [&] {
      return parseUrl(h.literals(), h.pool(), input.data(), static_cast<uint32_t>(input.size()), &url);
    };
    // A parse that runs out of memory must not hand out a half-built record.
    parse.checkLeft = [&](uint32_t) { EXPECT_EQ(url, nullptr); };
    // The sweep repeats run, so the pointer is cleared after the record is freed. Otherwise a
    // later failing run would be checked against a stale address, or free it twice.
    parse.cleanup = [&] {
      freeUrl(url);
      url = nullptr;
    };
    sweepOutOfMemory([&] { return h.host(); }, parse);

    // Parsed once more outside the sweep: the record now serves as fixed input for formatting and
    // resolving, whose runs must leave it usable.
    ASSERT_EQ(parseUrl(h.literals(), h.pool(), input.data(), static_cast<uint32_t>(input.size()), &url), 0u);
    char* text = nullptr;
    uint32_t length = 0;
    OomSweep format;
    format.run = [&] { return formatUrlAbsolute(h.literals(), h.pool(), url, &text, &length); };
    format.cleanup = [&] {
      // A failed run leaves no text to release. The length is valid only together with the text,
      // so both are used here before the pointer is cleared.
      if (text != nullptr) h.pool()->release(h.pool(), text, length + 1, 0);
      text = nullptr;
    };
    sweepOutOfMemory([&] { return h.host(); }, format);

    ParsedUrl* resolved = nullptr;
    OomSweep resolve;
    // The reference has a step up, a dot segment, a query and a fragment, so that resolving passes
    // through its different branches. Its length is 12.
    resolve.run = [&] { return resolveUrlReference(h.literals(), h.pool(), url, "../x/./y?z#w", 12, &resolved); };
    resolve.cleanup = [&] {
      freeUrl(resolved);
      resolved = nullptr;
    };
    // Other kinds of target are refused with WEB_URL_NOT_HTTP before there is anything to sweep.
    if (url->kind == URL_HTTP) sweepOutOfMemory([&] { return h.host(); }, resolve);
    freeUrl(url);
    url = nullptr;
  }
}

}  // namespace

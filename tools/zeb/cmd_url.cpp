// `zeb url parse` and `zeb url format`: the web client's URL parser and serializer from the command line.
// Arguments are UTF-8 and go to the module in the session encoding; what comes back is shown as UTF-8.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_common.h"
#include "web_client.h"
#include "zeb/status.h"

namespace {

// The position of a name is its kind number: toJson indexes the table with url.kind, and runFormat
// searches it to find the number to store there. The order therefore has to agree with the
// PARSED_URL_* values. A new kind also needs the loop bound 7 in runFormat and the --scheme list
// to grow.
const char* const KIND_NAMES[] = {"file", "ftp", "http", "ldap", "mqseries", "mqseries-c", "msmq"};
// Indexed by the scope number in the same way; the 3 in toJson's range test and in runFormat's
// loop is the length of this table.
const char* const SCOPE_NAMES[] = {"base", "one", "sub"};

// Gives dotted decimal for family 4, eight hexadecimal groups for family 6 and an empty string for
// anything else, which toJson turns into null. Runs of zero groups are not shortened, so the IPv6
// loopback address prints as 0:0:0:0:0:0:0:1.
std::string addressText(const ParsedUrlView& url) {
  char text[64];
  const uint8_t* a = url.address;
  if (url.addressFamily == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
  }
  if (url.addressFamily == 6) {
    std::string out;
    for (int i = 0; i < 16; i += 2) {
      // Two bytes make one group, high byte first and without leading zeros: 0x20 0x01 prints as
      // 2001, and 0x00 0x01 as 1.
      std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":", (a[i] << 8) | a[i + 1]);
      out += text;
    }
    return out;
  }
  return {};
}

// The fields of the URL's kind, in the order the record has them: name, then the text (absent: null).
nlohmann::ordered_json toJson(const WebClient& client, const ParsedUrlView& url) {
  // A null pointer means the field is absent and becomes JSON null. The length is not looked at,
  // so a present but empty text is still converted and stays distinct from an absent one.
  auto text = [&](const WebText& t) -> nlohmann::ordered_json {
    if (t.text == nullptr) return nullptr;
    return client.fromSession(t);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = KIND_NAMES[url.kind];
  switch (url.kind) {
    case PARSED_URL_FILE:
      out["localhost"] = url.localhost != 0;
      out["host"] = text(url.host);
      out["path"] = text(url.path);
      break;
    case PARSED_URL_FTP:
      out["user"] = text(url.user);
      out["password"] = text(url.password);
      out["localhost"] = url.localhost != 0;
      out["host"] = text(url.host);
      out["port"] = url.port;
      out["path"] = text(url.path);
      // Zero means no transfer type was given. Otherwise it is one character in the session
      // encoding, converted as a text of length 1 like the other fields.
      if (url.transferType != 0) {
        char type = static_cast<char>(url.transferType);
        out["transferType"] = client.fromSession(&type, 1);
      } else {
        out["transferType"] = nullptr;
      }
      break;
    case PARSED_URL_HTTP:
      out["localhost"] = url.localhost != 0;
      out["host"] = text(url.host);
      out["port"] = url.port;
      out["path"] = text(url.path);
      out["query"] = text(url.query);
      out["fragment"] = text(url.fragment);
      break;
    case PARSED_URL_LDAP: {
      out["host"] = text(url.host);
      out["port"] = url.port;
      out["distinguishedName"] = text(url.distinguishedName);
      out["attributes"] = text(url.attributes);
      // The range test keeps a scope number of 3 or more from reading past the table; it is shown
      // as "?".
      out["scope"] = url.scope < 3 ? SCOPE_NAMES[url.scope] : "?";
      out["filter"] = text(url.filter);
      nlohmann::ordered_json extensions = nlohmann::ordered_json::array();
      for (uint32_t i = 0; i < url.extensionCount; ++i) {
        const LdapExtensionView& e = url.extensions[i];
        extensions.push_back({{"critical", e.critical != 0}, {"type", text(e.type)}, {"value", text(e.value)}});
      }
      out["extensions"] = extensions;
      break;
    }
    // The kinds without a case of their own, mqseries, mqseries-c and msmq, carry a single
    // uninterpreted text.
    default:
      out["text"] = text(url.text);
      break;
  }
  std::string address = addressText(url);
  out["address"] = address.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(address);
  out["absolute"] = text(url.absolute);
  out["requestPath"] = text(url.requestPath);
  return out;
}

// Converts the argument to the session encoding, has the module parse it, and copies the result
// into one JSON object. Both output styles are produced from that object, so they show the same
// fields in the same order.
int runParse(const std::string& input, bool json) {
  WebClient client(ZebHostOptions{});
  if (int rc = client.start(); rc != EXIT_OK) return rc;
  std::string session;
  uint32_t status = 0;
  if (!client.toSession(input, &session, &status)) {
    return reportFailure(client.host(), "parsing " + input + ": the URL does not convert to the session encoding",
                         status);
  }
  ParsedUrlView url{};
  status = client.instance()->parseUrl(client.instance(), session.data(), static_cast<uint32_t>(session.size()), &url);
  if (status != 0) return reportFailure(client.host(), "parsing " + input, status);
  // toJson reads through the pointers in url, so it has to run before releaseUrl; after the
  // release only the copies in fields are used.
  nlohmann::ordered_json fields = toJson(client, url);
  client.instance()->releaseUrl(client.instance(), &url);
  std::string text;
  if (json) {
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
    // handler would make dump throw.
    text = fields.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& [name, value] : fields.items()) {
      std::string shown;
      if (value.is_null()) {
        shown = "-";
      } else if (value.is_string()) {
        shown = value.get<std::string>();
      } else if (name == "extensions") {
        // Extensions are joined by commas, with "!" before a critical one: a critical x with value
        // 1 followed by a plain y without a value shows as "!x=1,y".
        for (const auto& e : value) {
          if (!shown.empty()) shown += ",";
          if (e["critical"].get<bool>()) shown += "!";
          shown += e["type"].is_null() ? "" : e["type"].get<std::string>();
          if (!e["value"].is_null()) shown += "=" + e["value"].get<std::string>();
        }
        if (shown.empty()) shown = "-";
      } else {
        // Only numbers and booleans get here, such as the port or localhost; strings were taken
        // with get above because dump would put quotes around them.
        shown = value.dump();
      }
      char label[32];
      // The longest name, distinguishedName, takes 18 characters with its colon, so a width of 19
      // leaves at least one blank before the value.
      std::snprintf(label, sizeof label, "%-19s", (name + ":").c_str());
      text += label + shown + "\n";
    }
  }
  CheckedOutput out(stdout, "standard output");
  out.print(text);
  return out.finish();
}

// An empty string stands for an option that was not given, since runFormat passes it on as a null
// text. Port 0 means the same, as the --port check starts at 1.
struct FormatOptions {
  std::string kind = "http";
  std::string form = "absolute";
  std::string user, host, path, query, fragment, dn, attributes, scope = "base", filter, text, transferType;
  std::vector<std::string> extensions;
  uint32_t port = 0;
  bool localhost = false;
};

// Builds a ParsedUrlView whose texts point into strings held by this function, then has the module
// write it out. Every option is converted whatever the kind, so one that does not convert fails
// the command even if the scheme has no use for it.
int runFormat(const FormatOptions& o) {
  WebClient client(ZebHostOptions{});
  if (int rc = client.start(); rc != EXIT_OK) return rc;
  // The search would stop at 7 if no name matched; the --scheme check and the default "http" keep
  // the result inside the table.
  uint32_t kind = 0;
  while (kind < 7 && o.kind != KIND_NAMES[kind]) ++kind;
  // Every text goes to the module in the session encoding; the view borrows these strings.
  std::vector<std::unique_ptr<std::string>> held;
  // These record the first conversion failure only. It is tested once, after all fields are built
  // and before the module sees the view.
  uint32_t status = 0;
  std::string failed;
  // Each string sits behind a unique_ptr so that its characters stay put when held grows. Strings
  // stored directly in the vector would move on reallocation, and a short one keeps its characters
  // inside the object, leaving earlier WebText pointers dangling.
  auto field = [&](const std::string& utf8, const char* name) -> WebText {
    if (utf8.empty()) return WebText{nullptr, 0};
    auto converted = std::make_unique<std::string>();
    uint32_t s = 0;
    if (!client.toSession(utf8, converted.get(), &s) && status == 0) {
      status = s;
      failed = name;
    }
    held.push_back(std::move(converted));
    return WebText{held.back()->c_str(), static_cast<uint32_t>(held.back()->size())};
  };
  ParsedUrlView url{};
  url.kind = kind;
  url.localhost = o.localhost ? 1 : 0;
  url.port = o.port;
  url.user = field(o.user, "--user");
  url.host = field(o.host, "--host");
  url.path = field(o.path, "--path");
  url.query = field(o.query, "--query");
  url.fragment = field(o.fragment, "--fragment");
  url.distinguishedName = field(o.dn, "--dn");
  url.attributes = field(o.attributes, "--attributes");
  url.filter = field(o.filter, "--filter");
  url.text = field(o.text, "--text");
  for (uint32_t i = 0; i < 3; ++i) {
    if (o.scope == SCOPE_NAMES[i]) url.scope = i;
  }
  if (!o.transferType.empty()) {
    WebText t = field(o.transferType, "--type");
    // The cast to uint8_t prevents sign extension where char is signed: byte 0xC1 stays 193
    // instead of becoming negative. Any length other than 1 gives 0x100, one more than a byte can
    // hold.
    url.transferType = t.length == 1 ? static_cast<uint8_t>(t.text[0]) : 0x100;
  }
  std::vector<LdapExtensionView> extensions;
  for (const std::string& item : o.extensions) {
    LdapExtensionView e{};
    std::string rest = item;
    if (!rest.empty() && rest[0] == '!') {
      e.critical = 1;
      rest.erase(0, 1);
    }
    // Only the first "=" separates, so "!x=a=b" is a critical x with value "a=b". Without "=",
    // substr takes the whole rest as the type and the value stays null; "x=" also ends up with a
    // null value, because field maps empty to null.
    size_t equals = rest.find('=');
    e.type = field(rest.substr(0, equals), "--extension");
    if (equals != std::string::npos) e.value = field(rest.substr(equals + 1), "--extension");
    extensions.push_back(e);
  }
  // Taken only after the loop, since push_back may move the array.
  url.extensions = extensions.data();
  url.extensionCount = static_cast<uint32_t>(extensions.size());
  if (status != 0) {
    return reportFailure(client.host(), "formatting the URL: " + failed + " does not convert to the session encoding",
                         status);
  }
  const uint32_t form = o.form == "path" ? URL_FORM_PATH : URL_FORM_ABSOLUTE;
  // 256 bytes is a first guess. If it is too small, the length reported by the first call sizes
  // the one retry: 300 gives a buffer of 301. The sum is done in 64 bits so that the largest
  // 32-bit length does not wrap to 0.
  std::vector<char> buffer(256);
  uint32_t length = 0;
  status = client.instance()->formatUrl(client.instance(), &url, form, buffer.data(),
                                        static_cast<uint32_t>(buffer.size()), &length);
  if (status == ZEB_TARGET_TOO_SMALL) {
    buffer.resize(uint64_t{length} + 1);
    status = client.instance()->formatUrl(client.instance(), &url, form, buffer.data(),
                                          static_cast<uint32_t>(buffer.size()), &length);
  }
  if (status != 0) return reportFailure(client.host(), "formatting the URL", status);
  CheckedOutput out(stdout, "standard output");
  out.print(client.fromSession(buffer.data(), length) + "\n");
  return out.finish();
}

}  // namespace

// Parsing only stores the chosen command in action; the caller runs it later. The option values
// live in shared pointers captured by the callbacks, so they outlast this function. action is
// captured by reference and must still exist when the command line is parsed.
void addUrlCommands(CLI::App& app, CommandAction& action) {
  auto* url = app.add_subcommand("url", "URLs: parse one into its fields, or write one from fields");
  url->require_subcommand(1);

  auto* parse = url->add_subcommand("parse", "Parse a URL and print every field, its absolute form and its path form");
  auto input = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  parse->add_option("URL", *input, "The URL (file, ftp, http, ldap, mqseries, mqseries-c, msmq)")->required();
  parse->add_flag("--json", *json, "Print the fields as a JSON object (absent fields are null)");
  parse->callback([&action, input, json] { action = [input, json] { return runParse(*input, *json); }; });

  auto* format = url->add_subcommand("format", "Write a URL from its fields, every component percent-encoded");
  auto o = std::make_shared<FormatOptions>();
  format->add_option("--scheme", o->kind, "file, ftp, http (default), ldap, mqseries, mqseries-c or msmq")
      ->check(CLI::IsMember({"file", "ftp", "http", "ldap", "mqseries", "mqseries-c", "msmq"}));
  format->add_option("--form", o->form, "absolute (default) or path (the request target of an http URL)")
      ->check(CLI::IsMember({"absolute", "path"}));
  format->add_option("--host", o->host, "Host name (decoded text)");
  format->add_option("--port", o->port, "Port, 1 to 65535 (default: the scheme's)")->check(CLI::Range(1, 65535));
  format->add_flag("--localhost", o->localhost, "file, ftp, http: the local machine (written as localhost)");
  format->add_option("--path", o->path, "Path without the leading '/' (decoded text)");
  format->add_option("--query", o->query, "http: the query without '?'");
  format->add_option("--fragment", o->fragment, "http: the fragment without '#'");
  format->add_option("--user", o->user, "ftp: the user name");
  format->add_option("--type", o->transferType, "ftp: the transfer type A, D or I")
      ->check(CLI::IsMember({"A", "D", "I"}));
  format->add_option("--dn", o->dn, "ldap: the distinguished name");
  format->add_option("--attributes", o->attributes, "ldap: the attribute list");
  format->add_option("--scope", o->scope, "ldap: base (default), one or sub")
      ->check(CLI::IsMember({"base", "one", "sub"}));
  format->add_option("--filter", o->filter, "ldap: the filter");
  format->add_option("--extension", o->extensions, "ldap: an extension [!]TYPE[=VALUE]; repeat for more");
  format->add_option("--text", o->text, "mqseries, mqseries-c, msmq: the text after '<scheme>://'");
  format->callback([&action, o] { action = [o] { return runFormat(*o); }; });
}

// The request bodies: the DAV prefix choice, the fixed and composed documents byte for byte (the wire form is
// UTF-8), escaping of values and owner hrefs, the refusal of namespace names an attribute cannot carry,
// wildcard namespace groups, and the parser's check of the names.
#include "unit/web/dav_fixture.h"

namespace {

using DavBodiesTest = DavTest;

// Each document expected below starts with this, and the root element follows with no line break
// between them.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST_F(DavBodiesTest, ChooseDavPrefix) {
  std::string allCapitals, allSmall;
  // Each entry brings its own leading blank, so the two texts and further declarations can simply
  // be joined into one list.
  for (char c = 'A'; c <= 'Z'; ++c) allCapitals += std::string(" ") + c + "=urn:x";
  for (char c = 'a'; c <= 'z'; ++c) allSmall += std::string(" ") + c + "=urn:x";
  // The cases walk the order of choice. A prefix already bound to DAV: is reused, as D or dav
  // here. Otherwise the first free one is taken from A to Z, then a to z, then DAV, then dav: with
  // A bound to urn:a the choice is B. When all of these are bound to other names the call fails
  // with ZEB_UNSUPPORTED.
  struct Case {
    std::string declarations;
    uint32_t want;
    std::string prefix;
  } cases[] = {
      {"", 0, "A"},
      {"A=urn:a", 0, "B"},
      {"D=DAV:", 0, "D"},
      {"A=urn:a dav=DAV:", 0, "dav"},
      {allCapitals, 0, "a"},
      {allCapitals + allSmall, 0, "DAV"},
      {allCapitals + allSmall + " DAV=urn:y", 0, "dav"},
      {allCapitals + allSmall + " DAV=urn:y dav=urn:z", ZEB_UNSUPPORTED, ""},
  };
  DavCharacters chars;
  asciiDavCharacters(&chars);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declarations);
    NameValueNode* ns = c.declarations.empty() ? nullptr : list(c.declarations);
    DavPrefix p{};
    EXPECT_EQ(chooseDavPrefix(&chars, ns, &p, nullptr), c.want);
    if (c.want == 0) {
      // The text is read by its length; after a refusal the prefix is not looked at.
      EXPECT_EQ(std::string(p.text, p.length), c.prefix);
    }
    freeLists();
  }
}

TEST_F(DavBodiesTest, Documents) {
  struct Case {
    const char* name;
    // Deferred so that a case builds its lists only when its turn comes. Built in the table, the
    // lists of later cases would be freed by the freeLists that ends the first one.
    std::function<uint32_t()> write;
    std::string want;
  };
  auto nv = [this](const char* text) { return text != nullptr ? list(text) : nullptr; };
  // Bodies that need no caller names use the fixed prefix d. A property list or a PROPPATCH brings
  // in the chosen prefix instead: B where the caller holds A, D where the caller bound it to DAV:,
  // and A where nothing stands in the way.
  Case cases[] = {
      {"allprop", [&] { return writePropfindBody(session_, 0, nullptr, nullptr); },
       DECL + "<d:propfind xmlns:d=\"DAV:\">   <d:allprop/></d:propfind>"},
      {"propname", [&] { return writePropfindBody(session_, 1, nullptr, nullptr); },
       DECL + "<d:propfind xmlns:d=\"DAV:\">   <d:propname/></d:propfind>"},
      {"a property list wins over names only",
       [&] { return writePropfindBody(session_, 1, nv("A=urn:x-davlab:"), nv("A:color")); },
       DECL + "<B:propfind xmlns:B=\"DAV:\" xmlns:A=\"urn:x-davlab:\"><B:prop><A:color/></B:prop></B:propfind>"},
      {"the caller's DAV prefix is declared once",
       [&] { return writePropfindBody(session_, 0, nv("D=DAV: Z=urn:z"), nv("D:getetag Z:x")); },
       DECL + "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop><D:getetag/><Z:x/></D:prop></D:propfind>"},
      {"proppatch: a bracketed quoted pair, an escaped value, one property per set or remove",
       [&] {
         // Brackets and quotes belong to the value and reach the element text unchanged, while the
         // characters < > & are escaped. Z:e has no value and becomes an empty element.
         return writeProppatchBody(session_, nv("Z=urn:z"), nv("Z:color=(\"a\",\"b\") Z:note=\"<x&y>\" Z:e"),
                                   nv("Z:old Z:older"));
       },
       DECL + "<A:propertyupdate xmlns:A=\"DAV:\" xmlns:Z=\"urn:z\">"
              "<A:set><A:prop><Z:color>(\"a\",\"b\")</Z:color></A:prop></A:set>"
              "<A:set><A:prop><Z:note>\"&lt;x&amp;y&gt;\"</Z:note></A:prop></A:set>"
              "<A:set><A:prop><Z:e/></A:prop></A:set>"
              "<A:remove><A:prop><Z:old/></A:prop></A:remove>"
              "<A:remove><A:prop><Z:older/></A:prop></A:remove></A:propertyupdate>"},
      {"proppatch without lists", [&] { return writeProppatchBody(session_, nullptr, nullptr, nullptr); },
       DECL + "<A:propertyupdate xmlns:A=\"DAV:\"></A:propertyupdate>"},
      {"lock: exclusive write with an escaped owner",
       [&] { return writeLockBody(session_, 1, 1, "mailto:a<b>", 11); },
       DECL + "<d:lockinfo xmlns:d=\"DAV:\"><d:lockscope><d:exclusive/></d:lockscope>"
              "<d:locktype><d:write/></d:locktype><d:owner><d:href>mailto:a&lt;b&gt;</d:href></d:owner></d:lockinfo>"},
      {"lock: shared, no write, no owner", [&] { return writeLockBody(session_, 0, 0, nullptr, 0); },
       DECL + "<d:lockinfo xmlns:d=\"DAV:\"><d:lockscope><d:shared/></d:lockscope></d:lockinfo>"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // output() returns the buffer from its start up to this length, so resetting it limits the
    // comparison to the document of this case.
    session_->output.length = 0;
    session_->output.traceLength = 0;
    EXPECT_EQ(c.write(), 0u);
    EXPECT_EQ(output(), c.want);
    freeLists();
  }
}

// A value in the session encoding reaches the wire as UTF-8.
TEST_F(DavBodiesTest, ValuesAreTranscoded) {
  session_->output.length = 0;
  // The single byte fc must come out as the two bytes c3 bc, U+00FC in UTF-8. A hex escape
  // swallows any hex digits after it, so a letter such as e placed right behind it would change
  // the byte.
  ASSERT_EQ(writeProppatchBody(session_, list("Z=urn:z"), list("Z:n=\"\xfc\""), nullptr), 0u);
  EXPECT_NE(output().find("<Z:n>\"\xc3\xbc\"</Z:n>"), std::string::npos) << output();
}

TEST_F(DavBodiesTest, NamespaceNamesAnAttributeCannotCarryAreRefused) {
  // The first name is in single quotes so that it can hold a double quote, which would end the
  // attribute early; < and & are not allowed bare in an attribute value.
  const char* names[] = {"P='urn:\"x'", "P=\"urn:<x\"", "P=\"urn:a&b\""};
  for (const char* ns : names) {
    SCOPED_TRACE(ns);
    session_->output.length = 0;
    EXPECT_EQ(writePropfindBody(session_, 0, list(ns), list("P:x")), WEB_NAMESPACE_NAME);
    // Only the declaration is looked for, so the test does not demand an empty buffer after a
    // refusal.
    EXPECT_EQ(output().find("xmlns:P"), std::string::npos) << "nothing of the declaration is written";
    freeLists();
  }
}

TEST_F(DavBodiesTest, WildcardGroups) {
  // This option bit turns the expansion on. It has to come before any list is made, because reopen
  // frees the lists and destroys the instance whose pool holds them.
  reopen(0x80000000u);
  NameValueNode* ns = list("Z=urn:z g*=Z:group");
  ASSERT_EQ(expandWildcardNamespaces(session_, ns), 0u);
  session_->output.length = 0;
  // g1 and g2 both match g*, and each prefix gets a Z:group element of its own: g1:a and g1:b
  // share the first, g2:c opens the second. Inside, the names take the group's prefix Z, and Z:d
  // stays outside. The wildcard itself is not declared in the body.
  ASSERT_EQ(writePropfindBody(session_, 0, ns, list("g1:a g1:b g2:c Z:d")), 0u);
  EXPECT_EQ(output(), DECL + "<A:propfind xmlns:A=\"DAV:\" xmlns:Z=\"urn:z\"><A:prop><Z:group><Z:a/><Z:b/></Z:group>"
                             "<Z:group><Z:c/></Z:group><Z:d/></A:prop></A:propfind>");
  // g1 passes although no entry declares it by that name, because the wildcard covers it.
  EXPECT_EQ(checkPropertyNames(session_, ns, list("g1:a Z:d")), 0u);

  // A group name fails when its prefix is undeclared (Q) or empty. An entry fails when it has no
  // value, or a bracketed list in place of one name, even with no wildcard present.
  struct Case {
    const char* namespaces;
    uint32_t want;
  } failures[] = {{"Z=urn:z g*=Q:group", WEB_NAMESPACE_GROUP}, {"Z=urn:z g*=:group", WEB_NAMESPACE_GROUP},
                  {"Z g*=Z:e", WEB_NAMESPACE_ENTRY}, {"Z=(a b)", WEB_NAMESPACE_ENTRY}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.namespaces);
    EXPECT_EQ(expandWildcardNamespaces(session_, list(c.namespaces)), c.want);
    // The successful expansion above ran in this same session, so null here also shows that a
    // failure leaves none of its state behind.
    EXPECT_EQ(state()->groups, nullptr);
    EXPECT_EQ(state()->plainDeclarations, nullptr);
  }
}

TEST_F(DavBodiesTest, WithoutTheOptionNothingExpands) {
  NameValueNode* ns = list("Z=urn:z g*=Z:group");
  ASSERT_EQ(expandWildcardNamespaces(session_, ns), 0u);
  // The same pointer is expected, not an equal copy: the caller's list is used as it stands,
  // wildcard entry included.
  EXPECT_EQ(bodyDeclarations(session_, ns), ns);
}

TEST_F(DavBodiesTest, CheckPropertyNames) {
  // The first two cases differ only in the declaration of D, so even the DAV prefix must be
  // declared by the caller to be used. In the third the declared prefix itself contains a colon,
  // which is reported as a fault of the declaration, not of the property.
  struct Case {
    const char* namespaces;
    const char* properties;
    uint32_t want;
  } cases[] = {
      {"Z=urn:z", "Z:color D:x", PX_CHECK_USED},
      {"Z=urn:z D=DAV:", "Z:color D:x", 0},
      {"Z:y=urn:z", "Z:color", PX_CHECK_DECLARED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.namespaces) + " / " + c.properties);
    EXPECT_EQ(checkPropertyNames(session_, list(c.namespaces), list(c.properties)), c.want);
    freeLists();
  }
}

}  // namespace

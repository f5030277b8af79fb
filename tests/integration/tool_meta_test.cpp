// `zeb meta` end to end: documents to item lists and host-language lists and back to XML, the catalogue
// commands, value texts, the name order, and the errors and help of every command.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tool_run.h"

namespace {

// Standard output, then standard error when `withErrors` (else standard error is kept apart).
ToolRun zeb(const std::string& arguments, bool withErrors = true) {
  // The command line goes through a shell, which lets a caller pass redirections such as "- <
  // FILE" inside the arguments. Paths are spliced in without quoting, so they must hold no spaces
  // or characters the shell interprets.
  return runShell(zebBinary() + " " + arguments, withErrors);
}

// Many expectations below are tied to this file's content and order: 16 entries in its list,
// NumRows at index 3, a WColumn at index 7 and a Note at index 10. A change to the fixture has to
// be carried into those numbers.
const std::string SAMPLE = std::string(META_FIXTURES) + "/sample.xml";

// The content is written in binary mode, byte for byte. The process id keeps test processes
// running side by side apart, but within one process a second call with the same name overwrites
// the first file. The caller removes the file.
std::string tempFile(const std::string& name, const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/zeb_tool_meta_" + std::to_string(getpid()) + "_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ToolMeta, XmlToListPrintsTheTreeTypedByTheCatalogueWhenAsked) {
  ToolRun plain = zeb("meta xml2list " + SAMPLE, false);
  ASSERT_EQ(plain.exitStatus, 0) << plain.out;
  // The inner find stops at the first line break and the outer one starts just after it, so the
  // cut falls at the second break: the first two lines are compared, without the final newline.
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n', plain.out.find('\n') + 1)),
            "WTable: list of 16\n  Id: text \"A5TJ0001.BA000001\"");
  // The line break and the indentation are part of each expected text. Two spaces place an item
  // directly in the document element and four place it one list deeper, so a right value at the
  // wrong depth fails.
  EXPECT_TRUE(contains(plain.out, "\n  NumRows: text \"52318\"\n")) << plain.out;
  EXPECT_TRUE(contains(plain.out, "\n  Desc: text \"Customers & their accounts\"\n")) << plain.out;
  EXPECT_TRUE(contains(plain.out, "\n    0TAGVAL: text \"Family name, then given names\"\n")) << plain.out;

  ToolRun typed = zeb("meta xml2list --typed " + SAMPLE, false);
  ASSERT_EQ(typed.exitStatus, 0) << typed.out;
  // Each line is matched from break to break, so "integer 8" cannot pass for "integer 80". The
  // date-time comes out as seconds since 1970-01-01: 1797947311 is 20809 whole days and 49711
  // seconds, which is 2026-12-22 at 13:48:31. Name shows that a text stays a text under the
  // catalogue.
  for (const char* line : {"\n  NumRows: long 52318\n", "\n  MetadataCreated: number 1797947311\n",
                           "\n    Length: integer 8\n", "\n    Cardinality: number 52318\n",
                           "\n    Unique: integer 1\n", "\n    Name: text \"CUSTOMER ID\"\n"}) {
    EXPECT_TRUE(contains(typed.out, line)) << line << " in:\n" << typed.out;
  }

  // Standard input reads the same; the JSON form is the item list's.
  ToolRun json = zeb("meta xml2list --typed --json - < " + SAMPLE, false);
  ASSERT_EQ(json.exitStatus, 0) << json.out;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["name"], "WTable");
  EXPECT_EQ(doc[0]["type"], "list");
  // The whole object is compared, so an additional key in the entry fails as well as a wrong value
  // or type.
  EXPECT_EQ(doc[0]["value"][3], (nlohmann::json{{"name", "NumRows"}, {"type", "long"}, {"value", 52318}}));
}

// xml2list -> toxml -> xml2list gives the same list, typed or not. A typed list needs --catalogue: without it
// the date-times are written as their numbers, which the typed reading refuses as date-time texts.
TEST(ToolMeta, RoundTripThroughXmlKeepsTheList) {
  // The read options serve both xml2list runs and the write options both toxml runs. The last two
  // fields give the date-time attribute expected in the written XML, and whether reading that XML
  // again succeeds with the same list.
  struct Case {
    const char* read;
    const char* write;
    const char* created;
    bool same;
  } cases[] = {
      {"", "", "MetadataCreated=\"2026-12-22T13:48:31\"", true},
      {"--typed", "--catalogue", "MetadataCreated=\"2026-12-22T13:48:31\"", true},
      {"--typed", "", "MetadataCreated=\"1797947311\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.read) + " " + c.write);
    ToolRun first = zeb(std::string("meta xml2list --json ") + c.read + " " + SAMPLE, false);
    ASSERT_EQ(first.exitStatus, 0) << first.out;
    // The JSON output is stored unchanged and becomes the input of toxml, so the printed form must
    // also be a readable one. The empty second file only provides a path for -o to fill.
    std::string list = tempFile("first.json", first.out), xml = tempFile("back.xml", "");
    ToolRun back = zeb(std::string("meta toxml ") + c.write + " -o " + xml + " " + list);
    ASSERT_EQ(back.exitStatus, 0) << back.out;
    // The same conversion runs again without -o so that its text can be inspected directly; the
    // file from the run above is kept for reading back.
    ToolRun written = zeb("meta toxml " + std::string(c.write) + " " + list, false);
    EXPECT_TRUE(contains(written.out, c.created)) << written.out;
    EXPECT_EQ(written.out.substr(0, 7), "<WTable");
    // A successful run keeps standard error apart, because its output must equal the first list
    // byte for byte. The failing run merges the two streams, so that the status can be looked for
    // in the output.
    ToolRun second = zeb(std::string("meta xml2list --json ") + c.read + " " + xml, c.same ? false : true);
    if (c.same) {
      EXPECT_EQ(second.exitStatus, 0) << second.out;
      EXPECT_EQ(second.out, first.out);
    } else {
      EXPECT_EQ(second.exitStatus, 1);
      EXPECT_TRUE(contains(second.out, "(status 0x00000001)")) << second.out;
    }
    std::remove(list.c_str());
    std::remove(xml.c_str());
  }
}

TEST(ToolMeta, StoreNormalisesIntoAHostListThatToxmlWritesUnderUnnamed) {
  ToolRun stored = zeb("meta store " + SAMPLE, false);
  ASSERT_EQ(stored.exitStatus, 0) << stored.out;
  // The top level holds the document element's items directly, with no entry for WTable itself.
  // Its name is therefore lost here, which is why toxml has to call the element UNNAMED below.
  auto doc = nlohmann::json::parse(stored.out);
  // The document element's items, normalised: Length is a number by its name, the rest stay texts; an
  // element with attributes and text keeps only its attributes.
  EXPECT_EQ(doc[0], (nlohmann::json{{"name", "Id"}, {"C", "A5TJ0001.BA000001"}}));
  EXPECT_EQ(doc[7]["name"], "WColumn");
  EXPECT_EQ(doc[7]["L"][2], (nlohmann::json{{"name", "Length"}, {"N", 8}}));
  EXPECT_EQ(doc[10]["L"].size(), 2u);   // Note: Id and Name, its text gone

  std::string hostList = tempFile("stored.json", stored.out);
  ToolRun xml = zeb("meta toxml " + hostList, false);
  ASSERT_EQ(xml.exitStatus, 0) << xml.out;
  // Fifty characters reach one letter into the third attribute's name, so this pins the element
  // name and the order and values of the first two attributes, and leaves the rest open.
  EXPECT_EQ(xml.out.substr(0, 50), "<UNNAMED Id=\"A5TJ0001.BA000001\" Name=\"Customers\" D");
  EXPECT_TRUE(contains(xml.out, "<Note Id=\"A5TJ0001.BD000001\" Name=\"Origin\"/></UNNAMED>\n")) << xml.out;
  std::remove(hostList.c_str());

  struct Case {
    const char* options;
    const char* xml;
  } cases[] = {
      {"", "<UNNAMED NAME=\"AGE\" LENGTH=\"8\"/>\n"},
      {"--elements", "<UNNAMED><NAME>AGE</NAME><LENGTH>8</LENGTH></UNNAMED>\n"},
  };
  // One list serves both shapes: entries become attributes by default and child elements with
  // --elements. The number 8 is written as the same digits either way.
  std::string small = tempFile("small.json", R"([{"name":"NAME","C":"AGE"},{"name":"LENGTH","N":8}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ToolRun run = zeb(std::string("meta toxml ") + c.options + " " + small, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, c.xml);
  }
  std::remove(small.c_str());
}

TEST(ToolMeta, TypeDescribesSupertypesAndAttributes) {
  ToolRun text = zeb("meta type WTable", false);
  ASSERT_EQ(text.exitStatus, 0) << text.out;
  // The chain runs from the nearest supertype up to Root.
  EXPECT_TRUE(contains(text.out, "\nsupertypes: ColumnSet > DataFile > Root\n")) << text.out;
  EXPECT_TRUE(contains(text.out, "\nsubtypes: Join, PhysicalTable, WorkTable\n")) << text.out;
  EXPECT_TRUE(contains(text.out, "\nattributes (40):\n")) << text.out;

  ToolRun json = zeb("meta type wcolumn --json", false);   // letters in any case
  ASSERT_EQ(json.exitStatus, 0) << json.out;
  auto doc = nlohmann::json::parse(json.out);
  // The answer carries the catalogue's spelling, not the lower-case one given on the command line.
  EXPECT_EQ(doc["name"], "WColumn");
  EXPECT_EQ(doc["supertypes"], (nlohmann::json{"AbstractColumn", "Root"}));
  // The count includes inherited attributes: the rows below find Name and MetadataCreated declared
  // in Root, next to WColumn's own Table and Length.
  ASSERT_EQ(doc["attributes"].size(), 46u);
  struct Want {
    const char* name;
    const char* kind;
    int length;
    const char* partner;
    const char* declaredIn;
  } wants[] = {
      {"Name", "text", 60, "", "Root"},
      {"Table", "reference", 0, "ColumnList", "WColumn"},
      {"MetadataCreated", "datetime", 0, "", "Root"},
      {"Length", "integer", 0, "", "WColumn"},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    // The pointer refers into doc, so doc must stay unmodified while it is used. It stays null
    // when no attribute has the wanted name, and the assertion after the search ends the test
    // before it is dereferenced.
    const nlohmann::json* found = nullptr;
    for (const auto& a : doc["attributes"]) {
      if (a["name"] == w.name) found = &a;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["kind"], w.kind);
    EXPECT_EQ((*found)["length"], w.length);
    EXPECT_EQ((*found)["partner"], w.partner);
    EXPECT_EQ((*found)["declaredIn"], w.declaredIn);
  }

  ToolRun types = zeb("meta types --json", false);
  ASSERT_EQ(types.exitStatus, 0) << types.out;
  auto all = nlohmann::json::parse(types.out);
  ASSERT_EQ(all.size(), 112u);
  EXPECT_EQ(all[0]["name"], "AbstractColumn");
  // This pair tells the orders apart: without regard to case, 'p' comes before 'T', whereas plain
  // byte order would put the capital 'T' first and AT ahead of ApplicationTree.
  EXPECT_EQ(all[2]["name"], "ApplicationTree");   // the module's order: letters without regard to case
  EXPECT_EQ(all[3]["name"], "AT");
  size_t roots = 0;
  // A type without a supertype has null there, so the sum counts the tops of the hierarchy.
  for (const auto& t : all) roots += t["supertype"].is_null() ? 1 : 0;
  EXPECT_EQ(roots, 3u);
  ToolRun table = zeb("meta types", false);
  // The space after the name keeps a longer name that begins with WTable from matching.
  EXPECT_TRUE(contains(table.out, "\nWTable ")) << table.out;
}

// A kind is given by name, in any case, or by number, as 32 is for dates. The word "missing"
// formats as an empty line, or as null in JSON. Without a kind, parse chooses one from the text:
// 42 is a long, while 4.2 and 1.5E3 are numbers. A comma may group digits, and the "--" before
// -1,250 ends the options so that the minus sign does not start one.
TEST(ToolMeta, FormatAndParseValueTexts) {
  struct Case {
    const char* arguments;
    const char* out;
  } cases[] = {
      {"format --kind datetime 1797947311", "2026-12-22T13:48:31\n"},
      {"format -k 32 0", "1970-01-01\n"},
      {"format -k time 3661", "01:01:01\n"},
      {"format -k integer -2147483648", "-2147483648\n"},
      {"format -k long missing", "\n"},
      {"format -k number 8.5", "8.5\n"},
      {"format -k number missing --json", "{\"kind\":\"number\",\"kindCode\":16,\"text\":null}\n"},
      {"parse 42", "long 42\n"},
      {"parse 4.2", "number 4.2\n"},
      {"parse 1.5E3", "number 1500\n"},
      {"parse -- -1,250", "long -1250\n"},
      {"parse --kind DateTime 2026-12-22T13:48:31", "datetime 1797947311\n"},
      {"parse -k short 7 --json", "{\"kind\":\"short\",\"kindCode\":2,\"value\":7}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(std::string("meta ") + c.arguments, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(ToolMeta, SortUsesTheModulesNameOrder) {
  // The names compare as if in capitals: in "alpha" and "a_" the second characters are 'L' (0x4C)
  // and '_' (0x5F), so alpha comes first, although a small 'l' (0x6C) would sort after the
  // underscore. B precedes Beta because it is a prefix of it.
  ToolRun run = zeb("meta sort Zeta alpha Beta a_ B", false);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, "alpha\na_\nB\nBeta\nZeta\n");   // 'L' sorts before '_', letters without regard to case
  run = zeb("meta sort --json b A", false);
  EXPECT_EQ(run.out, "[\"A\",\"b\"]\n");
  // The names b and B count as duplicates, since case is disregarded. The message is checked in
  // two parts around the quoted name, which leaves open which of the two spellings it shows.
  run = zeb("meta sort --check-duplicates b a B");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(contains(run.out, "zeb: sorting the names: '")) << run.out;
  EXPECT_TRUE(contains(run.out, "' occurs more than once")) << run.out;
}

TEST(ToolMeta, FailuresAndUsageErrors) {
  std::string itemList = tempFile("items.json", R"([{"name":"a","type":"list","value":[]}])");
  // Written out unchecked, this name would close its own tag and open a second element, so toxml
  // must refuse it instead of producing different markup.
  std::string injected = tempFile("injected.json", R"([{"name":"a/><b","type":"list","value":[]}])");
  // The two names differ only in a space against an underscore. The pair is refused with a status
  // of its own, distinct from the one for a name that cannot be written.
  std::string twice = tempFile("twice.json", R"([{"name":"a","type":"list","value":[)"
                                             R"({"name":"x y","type":"text","value":"1"},)"
                                             R"({"name":"x_y","type":"text","value":"2"}]}])");
  std::string badJson = tempFile("bad.json", "[{");
  std::string notAList = tempFile("notalist.json", R"([{"name":"a","C":1}])");
  std::string empty = tempFile("empty.json", "[]");
  // The value is wrong only for the catalogue's numeric type of NumRows, so the row that uses this
  // file needs --typed.
  std::string badNumber = tempFile("badnumber.xml", "<WTable NumRows=\"x\"/>");
  std::string unfinished = tempFile("unfinished.xml", "<a><b></b>");
  std::string mismatch = tempFile("mismatch.xml", "<a><b></a>");
  struct Case {
    // A string rather than a pointer, because rows join a command and a temporary path; a pointer
    // into such a joined text would dangle once the row is built.
    std::string arguments;
    // Status 2 stands for arguments the command refuses and 1 for an operation that fails. The
    // same kind can give either: format rejects "text" as a usage error, while parse accepts the
    // argument and then fails with a status.
    int exitStatus;
    const char* contains;
  } cases[] = {
      {"meta type NoSuchType", 1, "zeb: type 'NoSuchType': the catalogue has no such type (see 'zeb meta types') (status 0x80000813)"},
      {"meta format --kind bogus 1", 2, "zeb: meta format: unknown kind 'bogus'"},
      {"meta format --kind text 1", 2, "values of kind text have no formatted text"},
      {"meta format --kind integer 1.5", 2, "'1.5' is not a 32-bit integer or 'missing'"},
      {"meta parse --kind bogus 1", 2, "unknown kind 'bogus'"},
      {"meta parse 4x", 1, "zeb: parsing '4x': The text holds a character that cannot be part of a number: \"4x\" (status 0x8003C6A5)"},
      {"meta parse --kind text x", 1, "(status 0x8003C6A6)"},
      {"meta parse --kind date soon", 1, "the host cannot read the text as date (status 0x00000001)"},
      {"meta toxml " + badJson, 1, "not a host-language list: An argument is missing or out of range: [json.exception.parse_error"},
      {"meta toxml " + notAList, 1, "a \"C\" value is not a text (status 0x80000813)"},
      {"meta toxml " + empty, 1, "the list is empty (status 0x0003C322)"},
      {"meta toxml " + injected, 1, "cannot be written as an XML element or attribute name (status 0x8003C6A1)"},
      {"meta toxml " + twice, 1, "(status 0x8003C6A2)"},
      {"meta toxml --elements " + itemList, 2, "--elements shapes host-language lists"},
      {"meta toxml /nonexistent.json", 1, "zeb: reading /nonexistent.json: No such file or directory (status 0x80000820)"},
      {"meta xml2list /nonexistent.xml", 1, "zeb: reading /nonexistent.xml: No such file or directory (status 0x80000820)"},
      {"meta xml2list --typed " + badNumber, 1, "\"NumRows\", \"WTable\", \"Not a valid numeric value\" (status 0x8003C59E)"},
      {"meta xml2list " + unfinished, 1, "the text ends before its document element is closed, or holds none (status 0x8014992C)"},
      {"meta store " + mismatch, 1, "(status 0x80149921)"},
      {"meta xml2list", 2, "FILE is required"},
      {"meta nosuch", 2, "zeb: meta: unknown command 'nosuch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = zeb(c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
    EXPECT_TRUE(contains(run.out, c.contains)) << run.out;
  }
  // Every file made at the top of this test has to be listed here. The loop above uses only EXPECT
  // checks, which carry on after a failed row, so a wrong message does not skip the removal.
  for (const std::string& f : {itemList, injected, twice, badJson, notAList, empty, badNumber, unfinished, mismatch}) {
    std::remove(f.c_str());
  }
}

// The document is held whole: beyond the bound the command says so instead of running out of memory.
TEST(ToolMeta, RefusesADocumentAboveItsBound) {
  // The device never ends and has no size to ask for, so the bound has to act while reading. Zero
  // bytes are not XML either, yet the size is what must be reported.
  ToolRun run = zeb("meta xml2list - < /dev/zero");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(contains(run.out, "zeb: reading standard input: the input is larger than 256 MiB, the most this command "
                                "holds in memory (status 0x80000803)"))
      << run.out;
}

TEST(ToolMeta, EveryCommandHasHelp) {
  // Each row pairs a command with a word its own help must contain, so a command that merely
  // printed the general help would be noticed where that word is missing from it.
  struct Case {
    const char* command;
    const char* mentions;
  } cases[] = {
      {"meta", "xml2list"},      {"meta xml2list", "--typed"}, {"meta store", "host-language list"},
      {"meta toxml", "--catalogue"}, {"meta type", "--json"},  {"meta types", "name order"},
      {"meta format", "--kind"},  {"meta parse", "guess"},    {"meta sort", "--check-duplicates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ToolRun run = zeb(std::string(c.command) + " --help");
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_TRUE(contains(run.out, c.mentions)) << run.out;
  }
}

}  // namespace

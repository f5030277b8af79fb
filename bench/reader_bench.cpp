// Decode rate of the parser module's character readers (UTF-8, UTF-16, single-byte), which also classify
// every character and count lines and columns, beside glibc's iconv decoding the same bytes into UCS-4.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/shared_state.h"
#include "host/tracker/tracker_frame.h"
#include "xml/engine/parser_record.h"
#include "xml/engine/pxml_frame.h"
#include "xml/input/input_state.h"
#include "xml/input/reader.h"
#include "zeb/embed.h"

namespace {

// A count of characters, 2,097,152, not of bytes. With the shares drawn in sample() that is about
// 1.12 bytes a character in UTF-8 and 2.02 in UTF-16.
constexpr size_t CHARACTERS = 2 << 20;

// Mixed text as documents carry it: mostly ASCII letters and blanks with line ends, some Latin-1
// letters, CJK and an emoji now and then (Latin-only for the single-byte page).
std::vector<uint8_t> sample(uint32_t encoding, bool latinOnly) {
  // The fixed seed makes every call with the same arguments return the same bytes, so both
  // benchmarks of an encoding decode identical input.
  std::mt19937 random(42);
  std::vector<uint8_t> ucs4;
  for (size_t i = 0; i < CHARACTERS; ++i) {
    // r picks the class by percent: below 80 a letter, 80 to 90 a blank, 91 a line end, 92 to 96
    // Latin-1, 97 and 98 CJK, 99 an emoji. With latinOnly everything from 92 up stays in 0xE0 to
    // 0xFE.
    uint32_t r = random() % 100, c;
    if (r < 80) c = 'a' + random() % 26;
    else if (r < 91) c = ' ';
    else if (r < 92) c = '\n';
    else if (r < 97 || latinOnly) c = 0xE0 + random() % 0x1F;
    else if (r < 99) c = 0x4E00 + random() % 0x5000;
    else c = 0x1F600 + random() % 0x40;
    // Highest byte first, as ENC_UCS4BE expects: 'a' becomes 00 00 00 61.
    for (int k = 3; k >= 0; --k) ucs4.push_back(static_cast<uint8_t>(c >> (8 * k)));
  }
  // Four bytes a character is enough room for each of the target encodings used here. length goes
  // in as the capacity and comes back as the bytes written, to which the buffer is then cut.
  std::vector<uint8_t> out(ucs4.size());
  uint32_t length = static_cast<uint32_t>(out.size());
  zebConvertText(ucs4.data(), static_cast<uint32_t>(ucs4.size()), ENC_UCS4BE, out.data(), &length, encoding,
                 nullptr, nullptr);
  out.resize(length);
  return out;
}

// A host with the parser module built in and a parser record made by hand, as the parser's initialisation
// leaves it for its document input.
struct ReaderSetup {
  ZebHost* host = nullptr;
  ParserFactory* factory = nullptr;
  SharedParserState* state = nullptr;
  XmlParser* parser = nullptr;

  explicit ReaderSetup(uint32_t encoding) {
    ZebHostOptions options{};
    zebHostCreate(&options, &host);
    zebRegisterBuiltinModule(host, "zebpxml", &pxmlMain);
    zebRegisterBuiltinModule(host, "zebdtdtd", &dtdtdMain);
    ZebModule* module = nullptr;
    zebLoadModule(host, "ZEBPXML", &module);
    void (*entry)(void) = nullptr;
    zebModuleEntry(module, &entry);
    reinterpret_cast<CreateParserFactoryFn>(entry)(&factory);
    state = static_cast<SharedParserState*>(zebModuleHostRecord(module)->moduleAnchor->sharedState.load());
    parser = static_cast<XmlParser*>(state->pool->allocate(state->pool, sizeof(XmlParser), POOL_ZERO));
    parser->shared = state;
    pushInput(parser);
    // Has to follow pushInput: until then the parser has no input to hold the encoding.
    parser->input->encoding = encoding;
    selectAppendChar(parser);
  }
  // Tears down in reverse: the inputs go while the factory and host still exist, then the factory,
  // and the host last.
  ~ReaderSetup() {
    while (parser->input != nullptr) popInput(parser);
    factory->releaseFactory(factory);
    zebHostDestroy(host);
  }
};

struct Input {
  // number and iconvName must mean the same encoding, because iconv decodes bytes that sample()
  // produced from number.
  uint32_t number;
  const char* iconvName;
  bool latinOnly;
};
constexpr Input UTF8{ENC_UTF8, "UTF-8", false}, UTF16{ENC_UTF16LE, "UTF-16LE", false},
    LATIN1{29, "ISO-8859-1", true};

void moduleReader(benchmark::State& state, Input input) {
  std::vector<uint8_t> bytes = sample(input.number, input.latinOnly);
  ReaderSetup setup(input.number);
  XmlParser* p = setup.parser;
  uint64_t characters = 0;
  for (auto _ : state) {
    if (feedChunk(p, bytes.data(), static_cast<uint32_t>(bytes.size()), 0) != 0) state.SkipWithError("feed");
    uint32_t ch = 0, charClass = 0, status;
    // Any non-zero status ends the loop, so the check after it has to tell the normal end of the
    // chunk from a decoding error.
    while ((status = p->input->nextChar(p, &ch, &charClass)) == 0) {
      ++characters;
    }
    if (!isEndOfData(status)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(ch);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // kIsRate divides the count by the elapsed time. This figure compares across encodings, while
  // bytes per second favours UTF-16, which spends nearly twice the bytes on the same text.
  state.counters["chars"] = benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate);
}

void iconvDecode(benchmark::State& state, Input input) {
  std::vector<uint8_t> bytes = sample(input.number, input.latinOnly);
  // The worst case is a single-byte page, where each input byte grows to four, so iconv does not
  // run out of room.
  std::vector<uint8_t> target(bytes.size() * 4 + 16);
  iconv_t cd = iconv_open("UCS-4BE", input.iconvName);
  for (auto _ : state) {
    // iconv moves both pointers and lowers both counts as it goes, so all four are set afresh for
    // each pass.
    char* in = reinterpret_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* out = reinterpret_cast<char*>(target.data());
    size_t outLeft = target.size();
    // A call without buffers puts the descriptor back into its initial state, so no pass depends
    // on the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) state.SkipWithError("iconv");
    benchmark::DoNotOptimize(target.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(moduleReader, utf8, UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, utf8, UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(moduleReader, utf16le, UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, utf16le, UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(moduleReader, latin1, LATIN1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, latin1, LATIN1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

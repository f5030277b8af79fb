// Decoding rates beside glibc's iconv on the same input in the same run: the host's text conversion
// (service 0/333) from UTF-8, UTF-16 and a single-byte page into UCS-4.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zeb/embed.h"

namespace {

// Halved in sampleText into a count of characters, 2 097 152, so the encoded size depends on the
// encoding: 2 MiB in the single-byte page, 8 MiB in UCS-4.
constexpr size_t INPUT_BYTES = 4 << 20;

// Mixed text: mostly ASCII with Latin-1 letters, some CJK and an emoji, as documents carry it.
std::u32string sampleText() {
  // The fixed seed makes every call return the same text, so the host and iconv decode identical
  // bytes.
  std::mt19937 random(42);
  std::u32string text;
  while (text.size() < INPUT_BYTES / 2) {
    // r is a percentage: 0-79 gives a letter, 80-91 a space, 92-96 U+00E0 to U+00FE, 97-98 U+4E00
    // to U+9DFF, and 99 U+1F600 to U+1F63F.
    uint32_t r = random() % 100;
    if (r < 80) text.push_back(U'a' + random() % 26);
    else if (r < 92) text.push_back(U' ');
    else if (r < 97) text.push_back(0xE0 + random() % 0x1F);
    else if (r < 99) text.push_back(0x4E00 + random() % 0x5000);
    else text.push_back(0x1F600 + random() % 0x40);
  }
  return text;
}

// Writes the sample as big-endian UCS-4, then has the host convert that into the wanted encoding.
std::vector<uint8_t> encoded(uint32_t encoding, bool latinOnly) {
  std::u32string text = sampleText();
  if (latinOnly) {
    // Replacing rather than dropping what a single byte can't hold keeps the character count equal
    // for all inputs.
    for (auto& c : text) {
      if (c > 0xFF) c = U'x';
    }
  }
  std::vector<uint8_t> source(text.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    // Most significant byte first: U+1F600 becomes 00 01 F6 00.
    source[4 * i] = static_cast<uint8_t>(text[i] >> 24);
    source[4 * i + 1] = static_cast<uint8_t>(text[i] >> 16);
    source[4 * i + 2] = static_cast<uint8_t>(text[i] >> 8);
    source[4 * i + 3] = static_cast<uint8_t>(text[i]);
  }
  std::vector<uint8_t> out(source.size());
  // Goes in as the capacity and comes back as the bytes written, to which out is then cut.
  uint32_t length = static_cast<uint32_t>(out.size());
  zebConvertText(source.data(), static_cast<uint32_t>(source.size()), 27, out.data(), &length, encoding, nullptr,
                 nullptr);
  out.resize(length);
  return out;
}

// Ties the host's number for an encoding to iconv's name for it, so both benchmarks read the same
// source.
struct Input {
  uint32_t number;
  const char* iconvName;
  bool latinOnly;
};
constexpr Input UTF8{20, "UTF-8", false}, UTF16{24, "UTF-16LE", false}, LATIN1{29, "ISO-8859-1", true};

void hostDecode(benchmark::State& state, Input input) {
  std::vector<uint8_t> source = encoded(input.number, input.latinOnly);
  // A source byte yields at most one character, thus four bytes of UCS-4; the single-byte page
  // needs exactly that factor.
  std::vector<uint8_t> target(source.size() * 4 + 16);
  for (auto _ : state) {
    // Set anew each time, since the conversion replaces the capacity with the length written.
    uint32_t length = static_cast<uint32_t>(target.size());
    uint32_t status = zebConvertText(source.data(), static_cast<uint32_t>(source.size()), input.number,
                                     target.data(), &length, 27, nullptr, nullptr);
    if (status != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(target.data());
  }
  // Counts encoded source bytes, not the UCS-4 produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void iconvDecode(benchmark::State& state, Input input) {
  std::vector<uint8_t> source = encoded(input.number, input.latinOnly);
  std::vector<uint8_t> target(source.size() * 4 + 16);
  iconv_t cd = iconv_open("UCS-4BE", input.iconvName);
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so each iteration starts them afresh.
    char* in = reinterpret_cast<char*>(source.data());
    size_t inLeft = source.size();
    char* out = reinterpret_cast<char*>(target.data());
    size_t outLeft = target.size();
    // Null buffers return the descriptor to its initial state before the next pass.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(target.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

BENCHMARK_CAPTURE(hostDecode, utf8, UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, utf8, UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, utf16le, UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, utf16le, UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostDecode, latin1, LATIN1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(iconvDecode, latin1, LATIN1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

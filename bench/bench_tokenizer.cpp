// Throughput of text analysis on a large generated English-like text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "norvu_ir/text/tokenizer.h"

namespace {

// A fixed seed gives both benchmarks and every run the same text. The loop stops once `bytes` is
// reached, so it can overshoot by one word and separator. The longest of these is
// "structure-preserving" plus ". ", 22 bytes, which fits in the 32 reserved.
std::string generated_text(std::size_t bytes) {
  static const char* const kWords[] = {
      "Category", "theory",   "is",   "a",        "general", "of",       "the", "structure-preserving",
      "maps",     "BFS",      "O(V",  "+",        "E).",     "functors", "and", "monads",
      "lambda",   "calculus", "2024", "caf\u00e9"};
  std::mt19937_64 rng(42);
  std::string text;
  text.reserve(bytes + 32);
  while (text.size() < bytes) {
    text += kWords[rng() % std::size(kWords)];
    // About one separator in twelve is ". ", which puts sentence punctuation between words.
    text += (rng() % 12 == 0) ? ". " : " ";
  }
  return text;
}

void BM_PreprocessText(benchmark::State& state) {
  const std::string text = generated_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(norvu_ir::text::preprocess_text(text));
  // Throughput is reported in input bytes per second, so the 1 MiB and 16 MiB cases can be
  // compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PreprocessText)->Arg(1 << 20)->Arg(16 << 20);

void BM_ForEachTerm(benchmark::State& state) {
  const std::string text = generated_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t terms = 0;
    // This only counts the terms and builds no result, which separates the cost of scanning from
    // that of collecting terms.
    norvu_ir::text::for_each_term(text, [&](std::string_view) { ++terms; });
    benchmark::DoNotOptimize(terms);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ForEachTerm)->Arg(16 << 20);

}  // namespace

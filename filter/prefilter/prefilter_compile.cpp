#include "filter/prefilter/prefilter_compile.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/processors.h"
#include "filter/prefilter/prefilter_literal.h"

namespace ivl {

// A part of plain literals (the bulk of a long list, as a rule) goes through Hyperscan's literal
// compiler, which skips parsing expressions: about a quarter faster. A part with anything else
// keeps the one expression compiler, so that a subject is still scanned once per part.
void CompilePart(TPrefilterPart& part) {
  constexpr unsigned kLiteralFlags = HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH;
  while (!part.expressions.empty()) {
    std::vector<std::string> literals;
    for (const std::string& e : part.expressions) {
      std::optional<std::string> literal = LiteralBytes(e);
      if (!literal) break;
      literals.push_back(std::move(*literal));
    }
    const bool literal = literals.size() == part.expressions.size();
    std::vector<const char*> texts;
    std::vector<size_t> lengths;
    for (const std::string& e : literal ? literals : part.expressions) {
      texts.push_back(e.c_str());
      lengths.push_back(e.size());
    }
    const std::vector<unsigned> flags(part.expressions.size(),
                                      literal ? kLiteralFlags : kPrefilterFlags);
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const auto count = static_cast<unsigned>(texts.size());
    const hs_error_t rc =
        literal ? hs_compile_lit_multi(texts.data(), flags.data(), part.ids.data(), lengths.data(),
                                       count, HS_MODE_BLOCK, nullptr, &db, &error)
                : hs_compile_multi(texts.data(), flags.data(), part.ids.data(), count,
                                   HS_MODE_BLOCK, nullptr, &db, &error);
    if (rc == HS_SUCCESS) {
      part.db.reset(db);
      return;
    }
    const int bad = error != nullptr ? error->expression : -1;
    hs_free_compile_error(error);
    if (bad < 0 || static_cast<size_t>(bad) >= part.expressions.size()) break;
    part.expressions.erase(part.expressions.begin() + bad);
    part.ids.erase(part.ids.begin() + bad);
  }
  // Not one expression's fault: this part is left to PCRE2 alone.
  part.expressions.clear();
  part.ids.clear();
}

// Threads that take turns on one processor are slower than one thread (each grows its own heap),
// so no more than the processors; on one thread when no other can be started.
void CompileParts(std::vector<TPrefilterPart>& parts) {
  if (parts.empty()) return;
  std::atomic<size_t> next{0};
  const auto work = [&parts, &next] {
    for (size_t i; (i = next.fetch_add(1)) < parts.size();) CompilePart(parts[i]);
  };
  const size_t helpers = std::min(parts.size(), UsableProcessors()) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

}  // namespace ivl

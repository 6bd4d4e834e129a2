/*
 * Wraps libmodsecurity as a benchmark Engine and turns a site's filter settings into ModSecurity
 * rule text. The constructor loads and times the rules. Prepare keeps the corpus, and each Check
 * runs one request through a fresh transaction, stopping at the first phase that intervenes.
 * ModSecRulesFor writes the allowed-method rule first, then the keyword and SQL-injection pattern
 * rules, with ids counting up from 1000.
 */
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

// The library's own headers lean on these being declared first.
#include <fmt/format.h>
#include <modsecurity/intervention.h>
#include <modsecurity/modsecurity.h>
#include <modsecurity/rules_set.h>
#include <modsecurity/transaction.h>

#include "bench/filter/engines.h"
#include "core/config/halm_config.h"

namespace ivl::bench {
namespace {

using modsecurity::ModSecurity;
using modsecurity::ModSecurityIntervention;
using modsecurity::RulesSet;
using modsecurity::Transaction;

// Log callback that discards every message the library hands it.
void IgnoreLog(void*, const void*) {}

class ModSecEngine final : public Engine {
 public:
  ModSecEngine(const std::string& rules, const std::vector<std::string>& files, bool withBody)
      : withBody_(withBody) {
    // The timed span covers msc_init and every rule load: first the text rules, then each file in
    // order. The first failure throws, quoting the library's error or "?" when it gives none.
    const auto start = std::chrono::steady_clock::now();
    modsec_ = modsecurity::msc_init();
    modsecurity::msc_set_connector_info(modsec_, "ironveil-bench");
    modsecurity::msc_set_log_cb(modsec_, IgnoreLog);
    rules_ = modsecurity::msc_create_rules_set();
    const char* error = nullptr;
    if (modsecurity::msc_rules_add(rules_, rules.c_str(), &error) < 0) {
      throw std::runtime_error(fmt::format("modsecurity rules: {}", error ? error : "?"));
    }
    for (const std::string& file : files) {
      if (modsecurity::msc_rules_add_file(rules_, file.c_str(), &error) < 0) {
        throw std::runtime_error(fmt::format("modsecurity {}: {}", file, error ? error : "?"));
      }
    }
    startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  double StartSeconds() const override { return startSeconds_; }
  ~ModSecEngine() override {
    modsecurity::msc_rules_cleanup(rules_);
    modsecurity::msc_cleanup(modsec_);
  }

  // Only the address is kept, so the corpus must outlive every later Check.
  void Prepare(const std::vector<BenchRequest>& corpus) override { corpus_ = &corpus; }

  // Index must be below the corpus size; it is not checked. Phases run as URI, then headers, then
  // the body only when withBody_ is set. Each phase is followed by an intervention query, and a
  // block skips every later phase. The transaction is freed on every path.
  bool Check(size_t index) override {
    const BenchRequest& r = (*corpus_)[index];
    Transaction* t = modsecurity::msc_new_transaction(modsec_, rules_, nullptr);
    // The same fixed client and server endpoints are used for every request.
    modsecurity::msc_process_connection(t, "192.0.2.7", 40000, "10.0.0.1", 80);
    bool blocked = false;
    modsecurity::msc_process_uri(t, r.url.c_str(), r.method.c_str(), "1.1");
    blocked = Intervened(t);
    if (!blocked) {
      for (const auto& [name, value] : r.headers) {
        modsecurity::msc_add_n_request_header(
            t, reinterpret_cast<const unsigned char*>(name.data()), name.size(),
            reinterpret_cast<const unsigned char*>(value.data()), value.size());
      }
      modsecurity::msc_process_request_headers(t);
      blocked = Intervened(t);
    }
    if (!blocked && withBody_) {
      modsecurity::msc_process_request_body(t);
      blocked = Intervened(t);
    }
    modsecurity::msc_transaction_cleanup(t);
    return blocked;
  }

 private:
  // The zero-initialised struct leaves url and log null. Whatever the library stores in them is
  // freed after each query. A nonzero return means a disruptive action fired.
  static bool Intervened(Transaction* t) {
    ModSecurityIntervention it{};
    it.status = 200;
    const bool disrupted = modsecurity::msc_intervention(t, &it) != 0;
    std::free(it.url);
    std::free(it.log);
    return disrupted;
  }

  bool withBody_;
  ModSecurity* modsec_ = nullptr;
  RulesSet* rules_ = nullptr;
  const std::vector<BenchRequest>* corpus_ = nullptr;
  double startSeconds_ = 0;
};

// Each enabled filter yields up to three rules, one per part it checks, and each rule takes the
// next id. Because id is shared by reference, numbering carries on across lists. Example: after
// the method rule (1000), a filter with URL and Headers set gets 1001 and 1002.
void AddPatternRules(std::string& out, const TPatternFilters& list, int& id) {
  constexpr const char* kAction = "phase:1,deny,status:404,log";
  for (const TPatternFilter& f : list.Items()) {
    if (!f.Enabled) continue;
    // REQUEST_FILENAME is the path decoded once; QUERY_STRING is raw, so it is decoded here
    // ("+" to blank, invalid escapes kept), as the filter decodes it.
    if (f.URL)
      out += fmt::format("SecRule REQUEST_FILENAME \"@rx (?i){}\" \"id:{},{},t:none\"\n", f.Name(),
                         id++, kAction);
    if (f.QueryString)
      out += fmt::format("SecRule QUERY_STRING \"@rx (?i){}\" \"id:{},{},t:none,t:urlDecode\"\n",
                         f.Name(), id++, kAction);
    if (f.Headers)
      out += fmt::format(
          "SecRule REQUEST_HEADERS_NAMES|REQUEST_HEADERS \"@rx (?i){}\" \"id:{},{},t:none\"\n",
          f.Name(), id++, kAction);
  }
}

}  // namespace

std::unique_ptr<Engine> MakeModSecEngine(const std::string& rules,
                                         const std::vector<std::string>& files, bool withBody) {
  return std::make_unique<ModSecEngine>(rules, files, withBody);
}

std::string ModSecRulesFor(const TSiteSecure& site) {
  std::string out =
      "SecRuleEngine On\nSecRequestBodyAccess Off\nSecResponseBodyAccess Off\nSecAuditEngine Off\n";
  // Allowed: some entry has the name and none of that name is disabled.
  std::string allowed;
  // A name is allowed only if some entry is enabled and no entry with the same NameKey is
  // disabled. Example: GET enabled, POST enabled, GET disabled gives "POST". An empty list makes
  // the pattern "^(?:)$", so every non-empty method is denied.
  for (const THTTPMethod& m : site.HTTPMethods.Items()) {
    bool forbidden = false;
    for (const THTTPMethod& other : site.HTTPMethods.Items())
      forbidden |= !other.Enabled && other.NameKey() == m.NameKey();
    if (m.Enabled && !forbidden) allowed += (allowed.empty() ? "" : "|") + m.Name();
  }
  int id = 1000;
  out += fmt::format(
      "SecRule REQUEST_METHOD \"!@rx (?i)^(?:{})$\" \"id:{},phase:1,deny,status:404,log,t:none\"\n",
      allowed, id++);
  AddPatternRules(out, site.KeywordFilters, id);
  AddPatternRules(out, site.SqlinjectionFilters, id);
  return out;
}

}  // namespace ivl::bench

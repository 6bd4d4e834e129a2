// Test fixture: a metabase of the test's own with three sites, the console's model over it, a
// runtime folder, the configuration semaphore and "config.dat" in a temporary folder, and a
// resolver that knows only loopback names (no test may ask a real name server).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/ansi_text.h"
#include "console/app/config/config_environment.h"
#include "console/app/config/site_rows.h"
#include "console/iis/create_iis_object.h"
#include "console/iis/metabase_fixture.h"
#include "platform/ipc/test_support.h"

namespace ivl {

class ConfigFixture : public MetabaseFixture {
 protected:
  void SetUp() override {
    MetabaseFixture::SetUp();
    semaphore_ = NamedSemaphore::Create("ivl test config file semaphore");
    ASSERT_TRUE(semaphore_);
    WriteSites(
        Site("1", "localhost", VDir("ROOT", "/srv/one")) +
        Site("2", "Shop Front", VDir("ROOT", "/srv/two")) +
        Site("3", "127.0.0.1", Filters("CV_VORNEX", "CV_VORNEX") + VDir("ROOT", "/srv/three")));
    CreateIISObjct(servers_, kWinSrv2003);
  }
  void TearDown() override {
    servers_.reset();
    semaphore_.reset();
    MetabaseFixture::TearDown();
  }

  ConfigEnvironment Environment() {
    ConfigEnvironment env;
    env.webServers = servers_.get();
    env.allSitesSecure = &config_;
    env.configSemaphore = semaphore_.get();
    env.configFileName = dir_.File("config.dat");
    env.windowsVersion = kWinSrv2003;
    env.resolveHost = [](std::string_view host) -> std::string {
      return AnsiLowerCase(host) == "localhost" || host == "127.0.0.1" ? "127.0.0.1" : "";
    };
    env.restartWebService = [this] {
      ++restarts_;
      if (hostPid_ != 0) ++hostPid_;  // a new host
      return true;
    };
    env.readHostReport = [this] { return FakeHostReport(); };
    return env;
  }

  // The web host as the fake restart leaves it: it loaded every filter the site lists name,
  // except for the sites of hostProblems_, which answer 503 for that reason. None while hostPid_
  // is 0 (not running).
  HostFilterReport FakeHostReport() const {
    HostFilterReport report;
    if (hostPid_ == 0) return report;
    report.hostPid = hostPid_;
    report.workers = report.workersReported = 1;
    for (const SiteListRow& site : ListSites(servers_.get())) {
      if (auto it = hostProblems_.find(site.siteId); it != hostProblems_.end()) {
        report.unavailable[site.siteId] = it->second;
      } else {
        report.ready[site.siteId] = site.filterInstalled ? std::vector<std::string>{"CV_VORNEX"}
                                                         : std::vector<std::string>{};
      }
    }
    return report;
  }

  std::unique_ptr<TAllSitesSecure> Saved() const {
    auto back = std::make_unique<TAllSitesSecure>();
    back->LoadFromFile(dir_.File("config.dat"));
    return back;
  }

  testing::TempRuntimeDir runtime_;
  std::unique_ptr<NamedSemaphore> semaphore_;
  std::unique_ptr<TWebServers> servers_;
  TAllSitesSecure config_;
  int restarts_ = 0;
  pid_t hostPid_ = 100;
  std::map<std::string, std::string> hostProblems_;
};

}  // namespace ivl

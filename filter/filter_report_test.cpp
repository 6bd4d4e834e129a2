// What a detected attack leaves behind, through the exports: the exact record bytes, the alert,
// the block page, a full segment, an abandoned mutex, the trace, and many threads at once.
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/ipc/pipe_client.h"
#include "filter/block_page.h"
#include "filter/filter_test_harness.h"
#include "platform/ipc/message_socket.h"
#include "tests/support/per_test_runtime_dir.h"

namespace ivl::test {
namespace {

// The record with its time field replaced by "TIME" (after checking its form).
std::string WithoutTime(const std::string& record) {
  // SplitFields cuts the record at " |<D>| ", and the join below puts the same separator back.
  // Field 2 must match the form, where each 'd' is a digit and every other character is literal.
  std::vector<std::string> fields = SplitFields(record);
  // With too few fields the record is returned unchanged, so the caller's comparison fails and
  // shows the raw text.
  if (fields.size() < 3) return record;
  const std::string_view form = "dddd-dd-dd dd:dd:dd";
  bool matches = fields[2].size() == form.size();
  // The size check comes first, so the indexing stays in range. The loop stops at the first
  // mismatch.
  for (size_t i = 0; matches && i < form.size(); ++i) {
    matches = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(fields[2][i])) != 0
                             : form[i] == fields[2][i];
  }
  EXPECT_TRUE(matches) << fields[2];
  fields[2] = "TIME";
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? " |<D>| " : "") + fields[i];
  return out;
}

// The ASSERT inside Start returns only from Start, so a test that calls it keeps running after a
// failed start unless it checks again.
class FilterReport : public ::testing::Test {
 protected:
  void Start(LoadedFilter& filter, uint8_t filterType = ftProtect) {
    TAllSitesSecure root;
    root.SetDefaults();
    AddDefaultSite(root, "1", filterType);
    filter.WriteConfig(root);
    ASSERT_EQ(filter.Start(), kTrue);
  }
};

TEST_F(FilterReport, RecordBytes) {
  LoadedFilter filter;
  Start(filter);
  // The method PUT is refused by the default site. The leading and trailing blanks and the tab in
  // the server variables must be trimmed in the record's server, port and address fields.
  auto request = FakeFilterRequest::Make("PUT", "/index.htm");
  request->serverVars["SERVER_NAME"] = "  www.example.test ";
  request->serverVars["SERVER_PORT"] = " 8080";
  request->serverVars["REMOTE_ADDR"] = " 192.0.2.7\t";
  filter.Preproc(*request);
  const std::string data = ReadSegment();
  ASSERT_TRUE(data.ends_with("\r\n"));
  // The first CRLF must be the last one, so the record is exactly one line.
  EXPECT_EQ(data.find("\r\n"), data.size() - 2);
  EXPECT_EQ(WithoutTime(data.substr(0, data.size() - 2)),
            "www.example.test |<D>| 8080 |<D>| TIME |<D>| 192.0.2.7 |<D>| HTTP Method |<D>| "
            "Forbidden HTTP method \"PUT\" |<D>| C05");
}

// Only the third request is blocked, so there is one record. Its server and port come from the
// second request, the first one with a non-blank name, not from the blocked one.
TEST_F(FilterReport, OriginIsTheFirstCheckedRequest) {
  LoadedFilter filter;
  Start(filter);
  auto first = FakeFilterRequest::Make("GET", "/");
  first->serverVars["SERVER_NAME"] = "  ";  // empty after trimming: not taken
  first->serverVars.erase("SERVER_PORT");
  filter.Preproc(*first);
  auto second = FakeFilterRequest::Make("GET", "/");
  second->serverVars["SERVER_NAME"] = "first.example";
  second->serverVars["SERVER_PORT"] = "81";
  filter.Preproc(*second);
  auto third = FakeFilterRequest::Make("PUT", "/");
  third->serverVars["SERVER_NAME"] = "other.example";
  third->serverVars["SERVER_PORT"] = "82";
  filter.Preproc(*third);
  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  const auto fields = SplitFields(records[0]);
  EXPECT_EQ(fields[0], "first.example");
  EXPECT_EQ(fields[1], "81");
}

// "cmd.exe" triggers the keyword check. The detail is a 35-byte prefix plus the 3009-byte query
// plus a quote, 3045 bytes, cut to its first 2048 bytes, so the closing quote is lost.
TEST_F(FilterReport, DetailIsCutTo2048Bytes) {
  LoadedFilter filter;
  Start(filter);
  const std::string query = "x=cmd.exe" + std::string(3000, 'a');
  auto request = FakeFilterRequest::Make("GET", "/p?" + query);
  filter.Preproc(*request);
  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  const std::string full = "Keyword found in the query string \"" + query + "\"";
  EXPECT_EQ(SplitFields(records[0])[5], full.substr(0, 2048));
}

// %0D, %0A and %09 become three blanks, 0xFF one blank and the overlong pair two blanks. The valid
// pair is kept, and the record's only CR is the one in its final CRLF.
TEST_F(FilterReport, ControlBytesBecomeBlanks) {
  LoadedFilter filter;
  Start(filter);
  // CR LF TAB, a stray 0xFF, an overlong form and a valid two-byte character.
  auto request = FakeFilterRequest::Make("GET", "/p?a%0D%0A%09b%FFc%C0%AFd%C3%A9=cmd.exe");
  filter.Preproc(*request);
  const std::string data = ReadSegment();
  ASSERT_TRUE(data.ends_with("\r\n"));
  EXPECT_EQ(data.find('\r'), data.size() - 2);
  const auto fields = SplitFields(data.substr(0, data.size() - 2));
  EXPECT_EQ(fields[5], "Keyword found in the query string \"a   b c  d\xC3\xA9=cmd.exe\"");
}

// With kChineseMap as the language map, the type and detail fields must hold the multibyte texts
// uncut, while the code stays C05.
TEST_F(FilterReport, ChineseTextsStayWhole) {
  LoadedFilter filter;
  WriteFile(filter.Dir().File("Language/LangMapISAPI.xml"), kChineseMap);
  Start(filter);
  auto request = FakeFilterRequest::Make("PUT", "/");
  filter.Preproc(*request);
  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  const auto fields = SplitFields(records[0]);
  EXPECT_EQ(fields[4], "HTTP 方法");
  EXPECT_EQ(fields[5], "禁止的 HTTP 方法 \"PUT\"");
  EXPECT_EQ(fields[6], "C05");
}

// A language file with only the method text leaves the type field empty. The detail is that text
// plus the quoted method, and the code becomes C01 instead of C05.
TEST_F(FilterReport, EmptyTypeTextsGiveTheFirstCode) {
  LoadedFilter filter;
  WriteFile(filter.Dir().File("Language/English.xml"),
            "<Language><CV_VORNEX><LID_ForbitMethod>No</LID_ForbitMethod></CV_VORNEX></Language>");
  Start(filter);
  auto request = FakeFilterRequest::Make("PUT", "/");
  filter.Preproc(*request);
  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  const auto fields = SplitFields(records[0]);
  EXPECT_EQ(fields[4], "");
  EXPECT_EQ(fields[5], "No \"PUT\"");
  EXPECT_EQ(fields[6], "C01");
}

// A block is one write of the status line, two further CRLFs, the page file's bytes unchanged and
// a final CRLF.
TEST_F(FilterReport, BlockPageIsTheFile) {
  LoadedFilter filter;
  Start(filter);
  WriteFile(filter.Dir().File("Tavrel.html"), "<p>blocked</p>\n");
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(request->writeCalls, 1);
  EXPECT_EQ(request->written, "HTTP/1.1 404\r\n\r\n\r\n<p>blocked</p>\n\r\n");
}

// The page is kept between blocks, but every block answers with the file as it is then: changed
// in place (to the same size, within a tick of the file system's clock too), replaced, removed.
TEST_F(FilterReport, BlockPageFollowsTheFile) {
  LoadedFilter filter;
  Start(filter);
  const fs::path page = filter.Dir().path() / "Tavrel.html";
  const std::string fallback(kFallbackBlockResponse);
  const auto block = [&] {
    auto request = FakeFilterRequest::Make("PUT", "/");
    EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);
    EXPECT_EQ(request->writeCalls, 1);
    return request->written;
  };
  // Builds the block answer the filter is expected to write for a page body.
  const auto response = [](const std::string& body) {
    return "HTTP/1.1 404\r\n\r\n\r\n" + body + "\r\n";
  };
  WriteFile(page.string(), "<p>first</p>");
  // Old enough to be kept: a change now cannot share its time stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(block(), response("<p>first</p>"));
  EXPECT_EQ(block(), response("<p>first</p>"));

  struct Step {
    const char* name;
    std::function<void()> change;
    std::string expected;
  };
  // The steps run in order, and each starts from what the previous one left. "Back" first removes
  // the empty folder that "FolderInItsPlace" made, so reordering changes what is checked.
  const Step steps[] = {
      {"SameSizeInPlace", [&] { WriteFile(page.string(), "<p>other</p>"); },
       response("<p>other</p>")},
      {"SameSizeAgainAtOnce", [&] { WriteFile(page.string(), "<p>third</p>"); },
       response("<p>third</p>")},
      {"OtherSize", [&] { WriteFile(page.string(), "<p>longer page</p>"); },
       response("<p>longer page</p>")},
      {"Replaced",
       [&] {
         WriteFile(filter.Dir().File("new.html"), "<p>new</p>");
         // The rename puts a different file at the same path, with new content but the same name.
         fs::rename(filter.Dir().path() / "new.html", page);
       },
       response("<p>new</p>")},
      {"Removed", [&] { fs::remove(page); }, fallback},
      {"FolderInItsPlace", [&] { fs::create_directory(page); }, fallback},
      {"Back",
       [&] {
         fs::remove(page);
         WriteFile(page.string(), "<p>back</p>");
       },
       response("<p>back</p>")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(block(), step.expected);
  }
}

TEST_F(FilterReport, BlockPageFallbackWithoutTheFile) {
  // With blockPage off, no page file exists. The URL map notification blocks this request, and the
  // answer wraps the fallback bytes in the same status line and CRLFs.
  LoadedFilter filter(LoadedFilter::Options{.blockPage = false});
  Start(filter);
  auto request = FakeFilterRequest::Make("GET", "/", "/outside");
  EXPECT_EQ(filter.UrlMap(*request), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(request->writeCalls, 1);
  EXPECT_EQ(request->written,
            "HTTP/1.1 404\r\n\r\n\r\n"
            "\xC0\xC9\xAE\xD7\xB6\x7D\xB1\xD2\xBF\xF9\xBB\x7E\xC4\xB5\xA5\xDC\x2E"
            "\r\n");
}

// A folder named like the page opens but is no page: the request is still blocked, with the
// fallback.
TEST_F(FilterReport, BlockPageFolderGivesTheFallback) {
  LoadedFilter filter(LoadedFilter::Options{.blockPage = false});
  // The folder exists before Start, so the filter's page lookup finds a directory, not a file,
  // from the first block on.
  fs::create_directory(filter.Dir().path() / "Tavrel.html");
  Start(filter);
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(request->writeCalls, 1);
  EXPECT_EQ(request->written,
            "HTTP/1.1 404\r\n\r\n\r\n"
            "\xC0\xC9\xAE\xD7\xB6\x7D\xB1\xD2\xBF\xF9\xBB\x7E\xC4\xB5\xA5\xDC\x2E"
            "\r\n");
}

// Receives one alert on the console's channel, or "" after a time-out.
std::string ReceiveAlert(MessageListener& listener) {
  // Waits up to 5000 for one connection and reads once into 128 bytes. A closed connection, zero
  // or a negative count gives "".
  MessageConnection connection = listener.Accept(5000);
  if (!connection.IsOpen()) return {};
  char buffer[128];
  const int32_t n = connection.Receive(buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The listener must be up before the request, since the alert is sent while the request is
// checked. The alert carries the keyword code C04, and the record is still written.
TEST_F(FilterReport, AlertGoesToTheConsole) {
  LoadedFilter filter;
  Start(filter);
  MessageListener listener;
  ASSERT_TRUE(listener.Listen(kPopupPipeName, 16));
  auto request = FakeFilterRequest::Make("GET", "/p?x=cmd.exe");
  filter.Preproc(*request);
  EXPECT_EQ(ReceiveAlert(listener), "MSNPOPUP C04 ");
  EXPECT_EQ(ReadRecords().size(), 1u);
}

TEST_F(FilterReport, FullSegmentDropsTheRecordButNotTheAlert) {
  LoadedFilter filter;
  Start(filter);
  {
    // Grows the segment to 10 bytes under capacity and seeks to its end, so no record fits.
    // BeginAccess must succeed before the change, and EndAccess releases it.
    TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
    ASSERT_EQ(stream.BeginAccess(1000), wrSignaled);
    stream.SetSize(kIronveilMapFileCapacity - 10);
    stream.Seek(0, 2);
    stream.EndAccess();
  }
  MessageListener listener;
  ASSERT_TRUE(listener.Listen(kPopupPipeName, 16));
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(ReceiveAlert(listener), "MSNPOPUP C05 ");
  // The segment keeps its size, since the record is dropped whole, not cut to fit.
  EXPECT_EQ(ReadSegment().size(), static_cast<size_t>(kIronveilMapFileCapacity - 10));
  TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
  EXPECT_EQ(stream.LostRecords().Full, 1u) << "counted for the service to log";
}

TEST_F(FilterReport, AbandonedMutexIsWrittenAndReleased) {
  LoadedFilter filter;
  Start(filter);
  // The child takes the map stream's mutex and exits holding it. Exit code 0 proves it got the
  // mutex, so the parent's reports meet an abandoned mutex.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TMutex mutex(MapStreamMutexName(kIronveilMapFileName));
    ::_exit(mutex.Wait(1000) == wrSignaled ? 0 : 1);  // ends while owning it
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  for (int i = 0; i < 2; ++i) {
    auto request = FakeFilterRequest::Make("PUT", "/");
    filter.Preproc(*request);
  }
  EXPECT_EQ(ReadRecords().size(), 2u);  // the second report found the mutex free again
}

// For each thread, t + i over 150 consecutive i hits every residue mod 10 exactly 15 times. The 8
// threads then send 120 keyword hits, 120 SQL hits and 960 allowed requests.
TEST_F(FilterReport, ManyThreadsAtOnce) {
  LoadedFilter filter;
  Start(filter);
  constexpr int kThreads = 8;
  constexpr int kRequests = 150;
  std::vector<std::thread> threads;
  std::atomic<int> wrongVerdicts{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const int kind = (t + i) % 10;
        std::unique_ptr<FakeFilterRequest> request;
        if (kind == 0) {
          request = FakeFilterRequest::Make("GET", "/q?x=cmd.exe&t=" + std::to_string(t));
        } else if (kind == 1) {
          request = FakeFilterRequest::Make("GET", "/q?id=1+union+select+" + std::to_string(i));
        } else {
          // GET and POST alternate, and the default site lets both through.
          request = FakeFilterRequest::Make(i % 2 ? "GET" : "POST",
                                            "/page/" + std::to_string(i) + "?a=b");
        }
        const DWORD expected = kind <= 1 ? SF_STATUS_REQ_FINISHED : SF_STATUS_REQ_NEXT_NOTIFICATION;
        if (filter.Preproc(*request) != expected) ++wrongVerdicts;
        // The URL map notification must never block here, whatever the first notification decided.
        if (filter.UrlMap(*request) != SF_STATUS_REQ_NEXT_NOTIFICATION) ++wrongVerdicts;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongVerdicts.load(), 0);

  const auto records = ReadRecords();
  // 1200 requests over 5 gives 240 records, one per blocked request. Every record must still split
  // into exactly 7 fields, so concurrent writes did not mix their bytes.
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRequests / 5));
  int keywords = 0, sql = 0;
  for (const std::string& record : records) {
    const auto fields = SplitFields(record);
    ASSERT_EQ(fields.size(), 7u) << record;
    keywords += fields[6] == "C04";
    sql += fields[6] == "C07";
  }
  EXPECT_EQ(keywords, kThreads * kRequests / 10);
  EXPECT_EQ(sql, kThreads * kRequests / 10);
}

TEST_F(FilterReport, TraceLines) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  // Two sites share the same uncompilable pattern, which is what the check at the end relies on.
  AddDefaultSite(root).KeywordFilters.Add("bad(").Enabled = true;
  AddDefaultSite(root, "2").KeywordFilters.Add("bad(").Enabled = true;
  filter.WriteConfig(root);
  const std::string trace = filter.Dir().File("trace.txt");
  ::setenv("IVL_TRACE", trace.c_str(), 1);
  const BOOL started = filter.Start();  // this load reads IVL_TRACE now, and only now
  ::unsetenv("IVL_TRACE");
  ASSERT_EQ(started, kTrue);

  auto request = FakeFilterRequest::Make("PUT", "/");
  // Removing SCRIPT_NAME makes that lookup fail, which writes the "GetServerVar(SCRIPT_NAME)Fail:"
  // line.
  request->serverVars.erase("SCRIPT_NAME");
  filter.Preproc(*request);
  auto empty = FakeFilterRequest::Make("GET", "/");
  empty->reportedSize["METHOD"] = 1;  // only the terminating NUL: no second call
  filter.Preproc(*empty);
  EXPECT_EQ(empty->headerCalls["METHOD"], 1);
  // Terminate runs before the trace is read, so its own lines are already there.
  filter.Terminate();

  const std::string text = ReadFile(trace);
  const std::string dir = filter.Dir().path().string() + "/";
  // Each line may be anywhere in the trace, in any order. Lines that end without a newline are
  // prefixes whose remainder varies.
  for (const std::string& line : {
           std::string("GetFilterVersion has been called\n"),
           "ModulePath=" + dir + "\n",
           "Convert ModulePath=" + dir + "\n",
           "LoadLangMap: " + dir + "Language/LangMapISAPI.xml\n",
           "LoadLangFile: " + dir + "Language/English.xml\n",
           std::string("GetServerVar(SCRIPT_NAME)Fail:"),
           std::string("Instance_ID=1\n"),
           std::string("g_WebSiteName=www.example.test,Length=16\n"),
           std::string("g_WebSitePort=80\n"),
           std::string("HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event\n"),
           std::string("\r\n====== FilterPreprocHeader has been called ======\n"),
           std::string("====== AllowMethod has been called ======\n"),
           std::string("AllowMethod: Secure.HTTPMethods[2].Name=PUT\n"),
           std::string("====== End AllowMethod ======\n"),
           std::string("AddToReport has been called\n"),
           std::string("FilterCode=C05\n"),
           std::string("Before Call MSN Popup\n"),
           std::string("Create File:\\\\.\\pipe\\msn_popup_pipe\n"),
           std::string("hPipe=-1\n"),
           std::string("Create Pipe Fail:msn_popup_pipe\n"),
           std::string("CreatePipeFail: Error Code = 2 : "),
           std::string("After Call MSN Popup\n"),
           std::string("Shared MMP BeginAccess\n"),
           std::string("Shared MMP EndAccess\n"),
           std::string("ASiteSecure.FilterType = ftProtect\n"),
           std::string("Method is Empty\n"),
           std::string("TerminateFilter has been called\n"),
           std::string("End of TerminateFilter\n"),
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The unusable pattern is traced once, though two sites use it.
  const size_t first = text.find("bad(");
  ASSERT_NE(first, std::string::npos);
  // The search for a second full compile-failure line starts just past the first "bad(", so a
  // second one would show the pattern was compiled again for site "2".
  EXPECT_EQ(text.find("RegEx Compile Fail:bad(", first + 1), std::string::npos);
  EXPECT_NE(text.find("RegEx Compile Fail:bad(,Error in regex at offset"), std::string::npos);
}

}  // namespace
}  // namespace ivl::test

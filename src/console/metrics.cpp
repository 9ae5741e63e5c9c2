/*
 * Turns the server's running totals and present figures into one block of monitoring text. A small
 * writer collects the lines in a single string: a metric's help and type lines go in first, then
 * its samples, one for each label value where the metric is split by kind, forum or rule. The
 * figures are read from the state during the call and the writer lives only as long as the call,
 * so nothing is remembered from one reading to the next.
 */
#include "console/metrics.h"

#include <cinttypes>
#include <cstdio>
#include <map>

#include "base/text.h"
#include "chat/moderation.h"

namespace pvx {

namespace {

class Writer {
 public:
  // Declares a metric: its help line and type.
  void Declare(const char* name, const char* type, const char* help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  // The labels go in as given, with their quotes already in place and nothing escaped here. A name
  // x, the value 3 and the label forum="2" give the line x{forum="2"} 3; without labels the braces
  // are left out.
  void Sample(const char* name, double value, const std::string& labels = {}) {
    char figure[40];
    // Seventeen significant digits let a double be read back exactly, and a whole count below 2^53
    // prints with all its digits. The longest result, with sign, point and exponent, is 24
    // characters, so 40 hold it with its end mark.
    std::snprintf(figure, sizeof figure, "%.17g", value);
    text_.append(name);
    if (!labels.empty()) text_.append("{").append(labels).append("}");
    text_.append(" ").append(figure).append("\n");
  }
  void One(const char* name, const char* type, const char* help, double value) {
    Declare(name, type, help);
    Sample(name, value);
  }
  // Moves the text out, so this must be the writer's last call.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string MetricsText(State& st) {
  Writer w;
  w.Declare("palaverix_requests_total", "counter", "Visitors' requests since start-up, by kind.");
  const std::pair<const char*, int64_t> kinds[] = {
      {"banned", st.Requests.banned}, {"page", st.Requests.page},   {"script", st.Requests.script},
      {"login", st.Requests.login},   {"change", st.Requests.change}, {"forum", st.Requests.forum},
      {"wait", st.Requests.wait},     {"other", st.Requests.other}};
  for (const auto& [kind, count] : kinds) {
    w.Sample("palaverix_requests_total", double(count), std::string("kind=\"") + kind + "\"");
  }
  w.One("palaverix_connections_total", "counter", "Connections accepted since start-up.",
        double(st.TotalConnections));
  w.One("palaverix_response_seconds_total", "counter", "Seconds the responses took in all since start-up.",
        st.TotalResponseMs / 1000.0);
  w.One("palaverix_sent_bytes_total", "counter", "Bytes the responses carried since start-up.", st.TotalBytesSent);
  w.One("palaverix_visitors_entered_total", "counter", "Visitors who entered since start-up.",
        double(st.TotalVisitors));
  w.One("palaverix_visitor_seconds_total", "counter", "Seconds the visitors who left stayed in all.",
        double(st.TotalVisitorSeconds));

  // One snapshot serves both the total and the counts by forum, so the two agree within a reading.
  const std::vector<OnlineVisitor> online = OnlineVisitors(st);
  w.One("palaverix_visitors", "gauge", "Visitors logged in now.", double(online.size()));
  // Visitors still choosing a forum have a negative index. They are counted here but get no sample
  // below: with 5 online and 2 of them choosing, the forum samples add up to 3.
  std::map<int, int> inForum;
  for (const OnlineVisitor& v : online) ++inForum[v.forum];
  w.Declare("palaverix_forum_visitors", "gauge", "Visitors logged in now, by forum index.");
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    // The map's operator[] makes a 0 for a forum nobody is in, so an empty forum still has its
    // sample.
    w.Sample("palaverix_forum_visitors", double(inForum[int(f)]), "forum=\"" + std::to_string(f) + "\"");
  }
  w.Declare("palaverix_forum_messages", "gauge", "Messages stored now, by forum index.");
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    w.Sample("palaverix_forum_messages", ReadNumber(st.ForumMessages.Count(int(f))),
             "forum=\"" + std::to_string(f) + "\"");
  }

  w.Declare("palaverix_refusals_total", "counter", "Messages refused since start-up, by rule.");
  const std::pair<const char*, int64_t> rules[] = {{"too_fast", st.Refused.tooFast},
                                                   {"repeat", st.Refused.repeats},
                                                   {"word", st.Refused.words},
                                                   {"links", st.Refused.links},
                                                   {"too_long", st.Refused.tooLong}};
  for (const auto& [rule, count] : rules) {
    w.Sample("palaverix_refusals_total", double(count), std::string("rule=\"") + rule + "\"");
  }

  w.One("palaverix_pool_sockets_busy", "gauge", "Serving sockets holding a connection now.", double(st.InUse));
  w.One("palaverix_pool_requests_waiting", "gauge", "Connection requests waiting for a serving socket now.",
        double(st.WaitingRequests.size()));
  w.One("palaverix_pending_bytes", "gauge", "Bytes of pages not yet handed to the system now.",
        double(st.TCPIP->PendingBytes()));
  w.One("palaverix_waits_held", "gauge", "Waiting requests of chat pages held now.", double(st.Waits.held.size()));
  return w.Take();
}

}  // namespace pvx

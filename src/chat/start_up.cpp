#include "chat/start_up.h"

#include <string>

#include "chat/change_sink.h"
#include "net/pool.h"
#include "core/ban_file.h"
#include "core/initialize.h"
#include "core/io_threads.h"
#include "core/language.h"
#include "core/limits.h"
#include "core/page_keys.h"
#include "core/settings_file.h"
#include "core/test_timings.h"
#include "base/text.h"
#include "core/word_list_file.h"

namespace pvx {

void StartUp(State& st) {
  LetEventsRun(st);
  st.live.ForumsList = {"Main Forum"};
  st.SocketCount = 50;
  st.MaxForums = 100;
  st.MaxUsersPerForum = 100;
  LoadLanguage(st);
  LoadWordList(st);
  LoadBanFile(st);
  LoadSettings(st);
  CheckTemplateDirectory(st);
  st.WaitRoom = MaxWaitingListens(st);
  InitializeServer(st);
  st.TotalConnections = 0;
  st.ServerStartTime = st.host->Now();
  st.IntervalStart = st.ServerStartTime;
  st.TotalVisitors = 0;
  st.TotalVisitorSeconds = 0;
  st.CurrentVisitors = 0;
  st.TCPIP->UseIoThreads(IoThreadCount(st));
  st.TCPIP->SetMaxPendingBytes(MaxPendingBytes(st));
  st.TCPIP->SetTimeLimits(WriteLimitMs(st.live), StalledReaderMs(st.live));
  st.TCPIP->Create(st.SocketCount + st.WaitRoom);
  for (int i = 1; i <= st.SocketCount; ++i) st.TCPIP->SetLocalPort(i, 10000 + i);
  st.TCPIP->SetLocalPort(0, int(RoundEven(ReadLeadingDecimal(st.live.PortNumber))));
  const std::string address = TrimSpaces(st.live.BindAddress);
  st.TCPIP->SetListenAddress(address);
  std::string error;
  if (!st.TCPIP->Listen(&error)) {
    const std::string where = address.empty() ? std::string() : "address " + address + ", ";
    throw ListenError("Error 10048 - " + error + " (" + where + "port " + TrimSpaces(st.live.PortNumber) + ")");
  }
  st.host->SettingsChanged();
}

void RestartServer(State& st) {
  // A restart chosen again while one waits for its listener is the same one.
  if (st.Restarting) return;
  struct Under {
    State& st;
    explicit Under(State& s) : st(s) { st.Restarting = true; }
    ~Under() { st.Restarting = false; }
  } under(st);
  st.TCPIP->Close(0);
  LetEventsRun(st);
  // With I/O threads the listener is closed only once each thread has
  // reported letting it go: a wait that runs the event loop even when the
  // restart came inside a handler's yield, which lets no events run.
  while (st.TCPIP->State(0) != kClosed) st.host->WaitForEvents();
  // Every waiting "Listen" is answered before its connection closes.
  if (st.WaitHooks.answerAll) st.WaitHooks.answerAll(st);
  for (int i = 1, n = SocketElements(st); i <= n; ++i) KillConnection(st, i);
  // Every visitor of the tables about to be emptied is told, at his next
  // request, to log in again.
  for (int slot = 1; slot <= st.UserTable.LastVisitorSlot(st.UserSlotCount); ++slot) {
    st.Former.Note(st.UserTable.at(kUniqueId, slot), GoneWhy::kRestarted, st.host->TickMs());
  }
  // The logs are opened afresh by their next lines.
  st.TransactionLog.Close();
  st.VisitorLog.Close();
  LoadLanguage(st);
  LoadWordList(st);
  LoadBanFile(st);
  InitializeServer(st);
  if (st.Changes) st.Changes->TablesRebuilt(st);
  std::string error;
  if (!st.TCPIP->Listen(&error)) {
    const std::string address = TrimSpaces(st.live.BindAddress);
    const std::string where = address.empty() ? std::string() : "address " + address + ", ";
    throw ListenError("Error 10048 - " + error + " (" + where + "port " + std::to_string(st.TCPIP->LocalPort(0)) + ")");
  }
}

void ReopenLogsAndReread(State& st) {
  st.TransactionLog.Close();
  st.VisitorLog.Close();
  LoadWordList(st);
  LoadBanFile(st);
  st.host->SettingsChanged();
}

}  // namespace pvx

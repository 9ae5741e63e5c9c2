// The statistics' tables, on top of the socket pool's (net/pool_state.h):
// the figures counted since start-up and in the current interval, the
// labels they are shown in, and the logs kept open between lines.
// Functions of stats/ take a StatsState, so they cannot reach chat's
// tables above.
#pragma once

#include <cstdint>
#include <string>

#include "base/datetime.h"
#include "base/files.h"
#include "net/pool_state.h"
#include "stats/samples.h"

namespace pvx {

// The thirteen statistics label texts; each reads "X" until first written.
struct StatisticsLabels {
  std::string TotalConnectionCounter = "X";
  std::string ConnectionsPer = "X";
  std::string AvgResponseCounter = "X";
  std::string TotalVisitorsCounter = "X";
  std::string TotalVisitorsTimeCounter = "X";
  std::string CurrentVisitorCounter = "X";
  std::string PeakVisitorCount = "X";
  std::string MegTransmittedCounter = "X";
  std::string BandWidthCounter = "X";
  std::string InstantConnectionsPerHourCounter = "X";
  std::string InstantBytesTransmitted = "X";
  std::string InstantBandwidthUsed = "X";
  std::string PeakBandwidthUsed = "X";
};

// Log lines that could not be written (the disk full, a file that cannot
// be opened): counted, and told now and then (stats/logs.h).
struct LogFailures {
  int64_t total = 0;   // since start
  int64_t untold = 0;  // since the last telling
  std::string last;    // the file and why, of the latest
  bool told = false;   // told once at least
  uint32_t toldAtMs = 0;
};

// The visitors' requests since start-up, by kind, as the dispatch told
// them apart (a restart keeps them).
struct RequestCounts {
  int64_t banned = 0;   // from a banned address, whatever it asked
  int64_t page = 0;     // a GET of a page or file
  int64_t script = 0;   // a GET of the chat page's script
  int64_t login = 0;    // POST /USERLOGIN.X
  int64_t change = 0;   // POST /SWITCHFORUM.X
  int64_t forum = 0;    // POST /FORUM.X
  int64_t wait = 0;     // POST /palaverix/wait
  int64_t other = 0;    // any other
};

struct StatsState : PoolState {
  using PoolState::PoolState;

  // Counted by the floors above: the bytes the responses carried, the
  // visitors who entered, the seconds they stayed, those in now. The pool
  // counts the connections (PoolState::TotalConnections).
  double TotalBytesSent = 0;
  int64_t IntervalBytesSent = 0;
  int32_t TotalVisitors = 0;
  int64_t TotalVisitorSeconds = 0;
  int32_t CurrentVisitors = 0;
  RequestCounts Requests;
  // Messages the forums took since start-up (visitors', the operator's and
  // the entrance lines alike).
  int64_t MessagesStored = 0;
  DateTime ServerStartTime;
  DateTime IntervalStart;

  // The figures as the window and the statistics page show them.
  StatisticsLabels labels;
  // The last day's figures minute by minute, for the console's charts;
  // taken by the sweep, kept over a restart of the tables.
  MinuteSamples Samples;

  // The transaction log and the visitor log, kept open between lines.
  AppendFile TransactionLog, VisitorLog;
  LogFailures LogFailed;
};

}  // namespace pvx

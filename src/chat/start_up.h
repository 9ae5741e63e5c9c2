// Start-up and restart of the server: the tables (InitializeServer) and the
// socket pool opened or closed around them.
#pragma once

#include "chat/state.h"
#include "core/initialize.h"

namespace pvx {

// The start-up sequence; st.host and st.TCPIP must be set. Throws
// FatalError when the listener cannot listen.
void StartUp(State& st);

// "Restart Server": closes every connection, reloads the language texts and
// initialises anew; counters, the start time and the port stay.
void RestartServer(State& st);

// On a hang-up signal (logrotate, a closed terminal): the logs are closed,
// to be opened afresh by their next lines, and the word list and the ban
// file are read again; nothing else changes and the server goes on.
void ReopenLogsAndReread(State& st);

}  // namespace pvx

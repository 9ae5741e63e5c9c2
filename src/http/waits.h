// The waiting "Listen" of a chat page's script, POST "/palaverix/wait":
// held until something is new for its visitor (a message he may see, a
// change of his forum's participants, his time-out or removal, a restart)
// or until WaitSeconds= pass, then answered with only what is new.
//
// A held request waits outside the pool of serving sockets
// (net/pool.h HoldOutsidePool), in State::Waits: at most one per visitor
// (a second answers the first) and at most MaxWaitingListens= (past it the
// oldest is answered). Its connection still counts against its address.
// Everything here runs on the engine's thread.
//
// The answer is a small document the script reads:
//   <DIV ID="palaverix-wait" DATA-STATE="new|none|replaced|off"
//        DATA-LAST="n"><TABLE>rows</TABLE>[participants]</DIV>
// the rows as the chat page writes them, newest first, taken from the
// rows the forum's pages share (built once per message, whatever the
// number of visitors waiting); the participants table and the recipient
// list only when they changed. "off": this server holds no waits. A
// visitor who is gone gets the page a "Listen" would get.
#pragma once

#include <string>

#include "chat/answer.h"
#include "chat/request.h"
#include "chat/state.h"

namespace pvx {

// POST "/palaverix/wait", its body filtered: held (Answer::Hold), or
// answered at once.
Answer WaitRequest(State& st, const Request& request);

// Four times a second: answers the waits whose time is up, whose visitor
// is gone or whose forum's participants changed; keeps the waiting
// visitors in.
void WaitTick(State& st);

// The forum's messages changed: each of its waits with something new for
// its visitor is answered.
void WakeForumWaits(State& st, int forum);

// Answers every wait "nothing new" (at a restart, before the connections
// close).
void AnswerEveryWait(State& st);

}  // namespace pvx

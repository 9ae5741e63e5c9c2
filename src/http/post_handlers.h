// The handlers of the three POST paths: "/USERLOGIN.X", "/SWITCHFORUM.X"
// and "/FORUM.X" (the forum request handler: every chat page and forum
// entry). They are the one place where the chat engine's answers are sent.
// Each runs on the one Qt thread, from request dispatch, and lets events
// run; nothing is done with the socket once its answer is sent.
#pragma once

#include <string>
#include <string_view>

#include "chat/switch_forums.h"
#include "chat/state.h"

namespace pvx {

// POST "/USERLOGIN.X" on serving socket `index`: UserLogin's answer.
void UserLoginRequest(State& st, const std::string& body, int index);

// POST "/SWITCHFORUM.X", unless the connection has been closed meanwhile:
// SwitchForums' refusal, then RequestHandler with the body it composed.
void SwitchForumRequest(State& st, const std::string& body, int index);

// Sends the page of a switch's refusal, if any; returns the body for
// RequestHandler.
std::string AnswerSwitch(State& st, const SwitchResult& result, int index);

// Answers a chat-page body (already filtered) on serving socket `index`.
// `arrived` is the same body as it arrived, before the filter, when there
// is one: the forum password is read from it.
void RequestHandler(State& st, const std::string& BHead, int index, std::string_view arrived = {});

// The page that turns a timed-out or unknown visitor away.
std::string TimedOutPage(State& st, int index);

// The page that answers a request of a visitor gone (the UniqueID is kept
// in State::Former): it says why, with the link to log in again.
std::string FormerVisitorPage(State& st, GoneWhy why, int index);

// The page that answers an entry into a forum that filled meanwhile.
std::string ForumFullPage(State& st, int index);

// The page that refuses a wrong forum password.
std::string PasswordRefusedPage(State& st, int index);

// Notes a request on `index` whose UniqueID no visitor holds; false when
// its address has sent too many of them lately and is to get no answer.
bool AllowUnknownId(State& st, int index);

}  // namespace pvx

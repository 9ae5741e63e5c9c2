// The chat's answers to the requests of its pages: "/FORUM.X" (the forum
// request handler: every chat page and forum entry) and "/SWITCHFORUM.X".
// Each runs on the engine's thread, from request dispatch, and may let
// events run; it returns what to answer and sends nothing.
#pragma once

#include <string>
#include <string_view>

#include "chat/answer.h"
#include "chat/request.h"
#include "chat/state.h"
#include "chat/switch_forums.h"

namespace pvx {

// POST "/SWITCHFORUM.X": the refusal of SwitchForums, or RequestHandler's
// answer to the body it composed.
Answer SwitchForumRequest(State& st, const Request& request);

// The answer to a switch's refusal (a page, or a close for an address that
// keeps guessing); none when it was not refused.
Answer AnswerSwitch(State& st, const SwitchResult& result, const Request& request);

// Answers a chat-page body `BHead` (already filtered) of `request`.
// `arrived` is the same body as it arrived, before the filter, when there
// is one: the forum password is read from it. Building the message window
// lets events run: what it holds is checked again afterwards.
Answer RequestHandler(State& st, const std::string& BHead, const Request& request, std::string_view arrived = {});

// The page that turns a timed-out or unknown visitor away.
std::string TimedOutPage(State& st, const Request& request);

// The page that answers a request of a visitor gone (the UniqueID is kept
// in State::Former): it says why, with the link to log in again.
std::string FormerVisitorPage(State& st, GoneWhy why, const Request& request);

// The page that answers an entry into a forum that filled meanwhile.
std::string ForumFullPage(State& st, const Request& request);

// The page that refuses a wrong forum password.
std::string PasswordRefusedPage(State& st, const Request& request);

// Notes a request whose UniqueID no visitor holds; false when its address
// has sent too many of them lately and is to get no answer.
bool AllowUnknownId(State& st, const Request& request);

}  // namespace pvx

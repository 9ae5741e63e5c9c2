// Login: the visitor's record and the forum-choice page.
#pragma once

#include <string>

#include "chat/answer.h"
#include "chat/request.h"
#include "chat/state.h"

namespace pvx {

// One UniqueID character, drawn from the system's cryptographic source.
char RandomIdChar();

// The forum-choice page of the visitor `uniqueId`: a row for each forum of
// the list, with its entry code ("X" and the forum's number in four digits;
// once a forum was deleted, with the count of deletions and ":" between).
std::string ForumChoicePage(const State& st, const std::string& uniqueId);

// Answers the login form of `request` (its filtered body, its browser and
// address): the forum-choice page, a refusal, or nothing after an error.
// Lets events run.
Answer UserLogin(State& st, const Request& request);

}  // namespace pvx

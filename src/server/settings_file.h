// The settings file "Palaverix.INI" in the working directory.
#pragma once

#include <string>
#include <string_view>

#include "server/state.h"

namespace pvx {

inline constexpr const char* kSettingsFileName = "Palaverix.INI";
// "SocketCount=" is held to 1..kMaxSocketCount.
inline constexpr int kMaxSocketCount = 1000;

void LoadSettings(State& st);
// Replaces the file atomically; false (after telling the operator) when it
// could not be written, the old file then stays whole.
bool SaveSettings(State& st);

// Rebuilds ChatBoxInput from UseChatBox.
void BuildChatBoxInput(State& st);

// The chat page's message box as UseChatBox makes it, holding `escaped`:
// text already escaped for an attribute value and for a TEXTAREA (every
// "&", "<", ">" and double quote as a character reference).
std::string ChatBoxHolding(const State& st, std::string_view escaped);

}  // namespace pvx

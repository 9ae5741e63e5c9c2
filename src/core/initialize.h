// InitializeCore: the engine's own tables, the templates and the prebuilt
// texts.
#pragma once

#include <stdexcept>
#include <string>

#include "core/state.h"

namespace pvx {

// A failure of start-up, initialisation or restart: the program shows it
// and ends.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The listener cannot listen on the port and address of the settings (a
// port out of range, taken, or not permitted; an address the host lacks):
// a fault of the settings or of the host that another try does not mend.
struct ListenError : FatalError {
  using FatalError::FatalError;
};

// The template directory ("HTMLPath=") is no directory the server can read
// or holds no login page: a fault of the settings, refused at start.
struct TemplatesError : FatalError {
  using FatalError::FatalError;
};

// Throws TemplatesError when the header directory cannot serve the pages,
// in the words of its settings key's row (base/settings_keys.h).
void CheckTemplateDirectory(const CoreState& st);

// Sizes and fills the engine's own tables (those of CoreState), reads the
// templates, builds the prebuilt texts. Templates are looked up in
// HeaderDir as this file system holds it. A template that cannot be read
// ends the start (FatalError); at a restart, it and a directory that lost
// its login page keep the templates read before, and the operator is told. The floors above size their
// own tables beside it: InitializeServer (chat/state.h) does all of them.
void InitializeCore(CoreState& st);

// Rebuilds what the forum list is written into: the "Change Forum" list
// of the chat pages, and the header of forum `forum` with its name in it
// (from the header as read, ForumTemplates field 0). For a change of the
// list while the server runs.
void BuildForumSelectForm(CoreState& st);
void NameForumHeader(CoreState& st, int forum);

// The path of template file `name` in the header directory `headerDir`
// ("\" separators), found whatever the letter case of its name; empty when
// there is no such file.
std::string FindTemplateFile(const std::string& headerDir,
                             const std::string& name);

}  // namespace pvx

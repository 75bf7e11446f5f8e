// vexctl's own notes of an install, which the system records nowhere: the
// product text, the override folder and the overrides given. They are keys
// of vexctl's own ("vexctl." and a name) in the payload's Master subdomain,
// queued as overrides of the install itself: they are written in the
// install's own transaction, and every removal of the payload takes them
// with its subdomain. The system never reads them.
#ifndef VEXCTL_INSTALL_NOTES_H
#define VEXCTL_INSTALL_NOTES_H

#include <string>
#include <vector>

#include "commands.h"
#include "store.h"

namespace vexctl {

constexpr char kNoteProductText[] = "vexctl.ProductText";
constexpr char kNoteOverrideDir[] = "vexctl.OverrideDir";
constexpr char kNoteOverrides[] = "vexctl.Overrides";

// True for a key of vexctl's own.
bool IsNoteKey(const std::string& key);

// One key an override of the install wrote.
struct NotedOverride {
    PCDDatabase database;
    Subdomain subdomain;
    std::string key;
};

// What a payload's Master subdomain notes; null where nothing is noted.
struct InstallNotes {
    const std::string* productText = nullptr;
    const std::string* overrideDir = nullptr;
    std::vector<NotedOverride> overrides;
};

// The overrides that write this install's notes (overrideDir absolute).
std::vector<OverrideKey> NoteOverrides(const InstallOptions& options, const std::string& overrideDir);

// The notes among a payload's Master keys (null: none); pointers into keys.
InstallNotes ReadNotes(const KeyValues* keys);

}  // namespace vexctl

#endif  // VEXCTL_INSTALL_NOTES_H

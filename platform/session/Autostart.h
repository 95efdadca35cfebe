// Start at log-on, per user: an XDG autostart entry in the user's own autostart folder
// (~/.config/autostart) that starts the given program, or hides the machine's entry of the same
// name for this user.
//
// The machine-wide entry (/etc/xdg/autostart/<name>.desktop) belongs to the package: it is a
// conffile, and every user's session runs what it names. The meter never writes it, not even
// when it runs as root: a user's choice is the user's own entry, which the XDG autostart rules
// let override the machine's by name ("Hidden=true" turns it off for that user).
//
// Failing to write is not an error of the meter: both calls report it by their result and the
// caller may ignore it. $VLM_AUTOSTART_DIR redirects the folder (tests).
#pragma once

#include <string>

namespace vlm::platform {

// $VLM_AUTOSTART_DIR when set and not empty; else "autostart" in the user's configuration
// folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config, where ~ is $HOME when
// that folder belongs to this process's user and the user's home from the password database
// otherwise (root run through sudo -E keeps another user's $HOME).
std::string AutostartFolder();

// Writes (or rewrites) `<AutostartFolder()>/<name>.desktop` so that it runs `program`; the file is
// replaced as a whole, never written through a link. False when it could not be written.
bool RegisterAutostart(const std::string& name, const std::string& program);
// Turns starting at log-on off for this user: the user's entry is replaced by one with
// "Hidden=true", which also hides the machine's entry of the same name. False when it could not
// be written.
bool UnregisterAutostart(const std::string& name);

}  // namespace vlm::platform

// What reaches a terminal: texts from files and the store (payload codes,
// product names, tag titles, values, file names) may hold escape sequences
// that retitle the window, clear the screen or write the clipboard. vexctl's
// text output shows every control byte as an escape instead.
#ifndef VEXCTL_TERMINAL_TEXT_H
#define VEXCTL_TERMINAL_TEXT_H

#include <string>

namespace vexctl {

// The text with control bytes (C0, DEL, and C1 written as UTF-8) shown as
// "\xHH" escapes, line ends included: one value stays on one line.
std::string Printable(const std::string& text);

// From now on, standard error, and standard output unless it carries JSON
// (which escapes its own texts), pass line ends through and show every
// other control byte as "\xHH".
void EscapeControlBytes(bool standardOutput);

}  // namespace vexctl

#endif  // VEXCTL_TERMINAL_TEXT_H

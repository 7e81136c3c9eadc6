// The program that opens a file, as the desktop decides it: the file's type from the shared
// MIME database, that type's default application from the desktop's choices (xdg-mime, which
// reads mimeapps.list the way every freedesktop desktop does), and that application's command
// line from its desktop entry. Paths are native (UTF-8); nothing goes through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The argument vector that opens path with its default application: the desktop entry's Exec
// line with its field codes expanded (%f, %F, %u, %U name the file; %i, %c, %k as the
// freedesktop.org desktop-entry format defines them; the deprecated ones are dropped), then the
// extra arguments. Codes inside a double-quoted argument are left as written, as the format
// forbids them there; every value put in place of a code stays within its one argument. An
// executable file is its own program. Falls back to xdg-open with the path (the extra arguments
// cannot be passed on then); empty when not even xdg-open exists. nullopt when the run is asked
// to end before the desktop has answered: the question is given up (its helper is ended with
// everything it started, or not started), and nothing may be opened, not even by xdg-open.
std::optional<std::vector<std::string>> PlatformOpenCommandFor(const std::string& path,
                                                               const std::vector<std::string>& extra);

// The full path of the program that would open path (the first word of the command above,
// found on PATH); empty when none; nullopt when the question was given up as above.
std::optional<std::string> PlatformProgramFor(const std::string& path);

// Splits a parameters text into arguments as a command line is read: blanks separate, double
// quotes group (a quote inside is written \"), nothing else is special.
std::vector<std::string> PlatformSplitParameters(const std::string& text);

// What the tool's driver needs from the system that differs between Linux
// and Windows: the command line, the console's line ends and opening files.
// The rest of the tool is the same code everywhere.
#ifndef BREVEX_PLATFORM_H_
#define BREVEX_PLATFORM_H_

#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// One command-line argument: its text as UTF-8, for the console and for
// comparing names, and the same name in the file system's own form, for
// opening it.
struct Argument {
  std::string text;
  std::filesystem::path path;
};

// An argument built from UTF-8 text, such as the default target name.
Argument argumentFromText(const std::string& text);

#ifdef _WIN32
// The command line as Windows passes it, in UTF-16 (from wmain).
std::vector<Argument> commandLineArguments(int argc, wchar_t** argv);
#else
// The command line as given: names pass byte for byte.
std::vector<Argument> commandLineArguments(int argc, char** argv);
#endif

// A path as UTF-8 text with "/" between its parts, for the console and for
// names written into files.
std::string pathText(const std::filesystem::path& path);

// Makes the standard streams pass their bytes unchanged, so that every
// console line ends in a single LF and a source or result through them is
// the same bytes on every system.
void useBinaryConsole();

// Fills a closed standard stream with a file that takes no writes: a file
// the run opens must never become its console, and writing to a closed
// console must still fail.
void keepStandardStreamsTaken();

// True when the standard stream `stream` (0, 1 or 2) was closed when the run
// began: the file that keepStandardStreamsTaken put there stands for none.
bool standardStreamWasClosed(int stream);

// Opens a file with a binary fopen mode ("rb", "w+b"); null on failure.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// What tells one existing file from another, whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file `path` names, links followed; false when there
// is none (no such file, or the system cannot say).
bool fileIdentity(const std::filesystem::path& path, FileIdentity& identity);

#endif  // BREVEX_PLATFORM_H_

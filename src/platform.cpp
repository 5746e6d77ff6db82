// Linux and Windows versions of the driver's system calls. On Windows the
// command line arrives in UTF-16: names are opened in that form, so that any
// name reaches the file system intact, and echoed as UTF-8.
#include "platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#else
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#ifdef _WIN32

namespace {

// UTF-16 to UTF-8. A lone surrogate, which no UTF-8 can hold, becomes U+FFFD.
std::string toUtf8(const wchar_t* wide) {
  int wideLength = static_cast<int>(std::wcslen(wide));
  if (wideLength == 0) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0,
                                   nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, text.data(), length,
                      nullptr, nullptr);
  return text;
}

// UTF-8 to UTF-16, for names the tool itself supplies.
std::wstring toWide(const std::string& text) {
  if (text.empty()) return {};
  int textLength = static_cast<int>(text.size());
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), textLength, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), textLength, wide.data(),
                      length);
  return wide;
}

}  // namespace

Argument argumentFromText(const std::string& text) {
  return {text, std::filesystem::path(toWide(text))};
}

std::vector<Argument> commandLineArguments(int argc, wchar_t** argv) {
  std::vector<Argument> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back({toUtf8(argv[i]), std::filesystem::path(argv[i])});
  }
  return arguments;
}

std::string pathText(const std::filesystem::path& path) {
  return toUtf8(path.generic_wstring().c_str());
}

void useBinaryConsole() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// Windows hands new files handles, not the lowest free number.
void keepStandardStreamsTaken() {}

bool standardStreamWasClosed(int) { return false; }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // The modes are plain ASCII, so widening them byte by byte is exact.
  std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

bool fileIdentity(const std::filesystem::path& path, FileIdentity& identity) {
  HANDLE handle = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity.device = information.dwVolumeSerialNumber;
  identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return true;
}

#else

Argument argumentFromText(const std::string& text) {
  return {text, std::filesystem::path(text)};
}

std::vector<Argument> commandLineArguments(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argumentFromText(argv[i]));
  return arguments;
}

std::string pathText(const std::filesystem::path& path) {
  return path.generic_string();
}

void useBinaryConsole() {}

namespace {
bool closedStreams[3] = {};
}  // namespace

void keepStandardStreamsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    // open takes the lowest free number: the closed stream's own.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      closedStreams[fd] = true;
      open("/dev/null", O_RDONLY);
    }
  }
}

bool standardStreamWasClosed(int stream) { return closedStreams[stream]; }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool fileIdentity(const std::filesystem::path& path, FileIdentity& identity) {
  struct stat information {};
  if (stat(path.c_str(), &information) != 0) return false;
  identity.device = static_cast<std::uint64_t>(information.st_dev);
  identity.file = static_cast<std::uint64_t>(information.st_ino);
  return true;
}

#endif

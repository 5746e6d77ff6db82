// The command line: the plain invocations of old (a source and a target, or
// only a source) and the options that begin with "-".
#ifndef BREVEX_OPTIONS_H_
#define BREVEX_OPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

// Whether, and how, a source map is written.
enum class SourceMapForm { None, File, Inline };

// How the health check is printed.
enum class ReportForm { Text, Json };

// A name given as an option's value: its text, and the argument that holds
// it whole (-o FILE), if any, which keeps its file-system form intact.
struct OptionValue {
  std::string text;
  int argument = -1;
  bool given = false;
};

// What the command line asks for. The plain names are indexes into the
// arguments, so that each keeps both its text and its file-system form.
struct Options {
  bool help = false;       // -h, --help, or no argument at all
  bool bannerHelp = false;  // no argument: the help of old, after the banner
  bool version = false;    // -V, --version
  bool quiet = false;      // -q, --quiet
  bool anyOption = false;  // some argument was taken as an option
  std::vector<std::size_t> files;  // the plain arguments, in order
  OptionValue output;              // -o FILE
  OptionValue outdir;              // --outdir DIR
  OptionValue outbase;             // --outbase DIR
  SourceMapForm sourceMap = SourceMapForm::None;
  ReportForm report = ReportForm::Text;
};

// A command line that cannot be run: the one line that says why.
struct UsageError {
  std::string message;  // empty when the command line is sound
};

// Reads the arguments after the program's name (`arguments[0]` is that
// name). A fault is returned in `error`, with `options` as far as it got.
Options parseOptions(const std::vector<std::string>& arguments,
                     UsageError& error);

// The text "-" that stands for standard input or standard output.
bool isStandardStream(const std::string& name);

// The full usage printed by --help: what the tool does, every option and
// the exit statuses, each line ended by LF.
std::string usageText();

#endif  // BREVEX_OPTIONS_H_

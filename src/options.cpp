/*
 * Turns the program's arguments into an Options record plus at most one usage message.
 * parseOptions walks the list once: words that begin with "-" go to takeOption, which may advance
 * the shared index over a value, and the rest are kept as indexes in `files`. The walk stops at
 * the first fault, so checkCombination, which judges how options and files go together, runs only
 * after every argument was read. Throughout, an empty message in UsageError means success.
 */
#include "options.h"

#include <string_view>

namespace {

constexpr std::string_view kHint = " (see 'brevex --help')";

// The value of an option: after "=" in the same argument, or the next
// argument. Not `given` when there is none or it is empty.
OptionValue takeValue(const std::vector<std::string>& arguments,
                      std::size_t& index, std::string_view attached,
                      bool hasAttached) {
  OptionValue value;
  // An attached value wins even when it is empty: "--outdir=" leaves `given` false and does not
  // reach for the next argument.
  if (hasAttached) {
    value.text = std::string(attached);
  } else if (index + 1 < arguments.size()) {
    // This is the caller's loop index, so the value is not read again as a file: for "-o out.js
    // a.js" it goes from 1 to 2 and the loop resumes at 3. The value may itself begin with "-",
    // which is what lets "-o -" work.
    ++index;
    value.text = arguments[index];
    // Set only here. An attached value keeps -1, because its argument also holds the option's
    // name.
    value.argument = static_cast<int>(index);
  }
  value.given = !value.text.empty();
  return value;
}

// The one-line message for a fault, with the hint.
UsageError usage(const std::string& message) {
  return {"brevex: " + message + std::string(kHint)};
}

// Reads one argument that begins with "-" (and is not "-" itself).
// `index` moves past a value taken from the next argument.
UsageError takeOption(const std::vector<std::string>& arguments,
                      std::size_t& index, Options& options) {
  const std::string& word = arguments[index];
  // Set before the word is recognised; checkCombination uses it to decide whether more than two
  // files are a fault.
  options.anyOption = true;
  if (word == "-h" || word == "--help") {
    options.help = true;
    return {};
  }
  if (word == "-V" || word == "--version") {
    options.version = true;
    return {};
  }
  if (word == "-q" || word == "--quiet") {
    options.quiet = true;
    return {};
  }
  if (word == "--source-map") {
    // Its value only ever follows "=": "--source-map inline" would take
    // "inline" for the source and the source for the target.
    if (index + 1 < arguments.size() && arguments[index + 1] == "inline")
      return usage("'--source-map inline' names a file 'inline'; write "
                   "'--source-map=inline' (or './inline' for the file)");
    options.sourceMap = SourceMapForm::File;
    return {};
  }
  if (word.starts_with("--source-map=")) {
    // 13 is the length of "--source-map=". The view points into `arguments`, so it stays valid for
    // the message below.
    const std::string_view value = std::string_view(word).substr(13);
    if (value != "inline")
      return usage("invalid value '" + std::string(value) +
                   "' for '--source-map' (only 'inline')");
    options.sourceMap = SourceMapForm::Inline;
    return {};
  }
  // Options that take a value.
  const std::size_t equals = word.find('=');
  const bool isLong = word.starts_with("--");
  // Only long options split, and at the first "=": "--outdir=a=b" gives the value "a=b", while
  // "-o=x" stays whole and is reported as unknown. Without "=", `equals` is npos and the whole
  // word is the name.
  const std::string name = isLong ? word.substr(0, equals) : word;
  const bool hasAttached = isLong && equals != std::string::npos;
  // The view is cut from `word`, not from a temporary string, so it is still valid when takeValue
  // copies it.
  const std::string_view attached =
      hasAttached ? std::string_view(word).substr(equals + 1) : std::string_view();
  // Null past the check below means "--report", the one valued option stored as an enum instead of
  // text.
  OptionValue* slot = nullptr;
  if (name == "-o") slot = &options.output;
  if (name == "--outdir") slot = &options.outdir;
  if (name == "--outbase") slot = &options.outbase;
  if (slot == nullptr && name != "--report")
    return usage("unknown option '" + word + "'");
  // Called only once the name is known, so an unknown option never consumes the argument after it.
  const OptionValue value = takeValue(arguments, index, attached, hasAttached);
  if (!value.given) return usage("option '" + name + "' needs an argument");
  if (slot != nullptr) {
    // A second value would silently take the place of the first.
    if (slot->given) return usage("option '" + name + "' is given twice");
    *slot = value;
    return {};
  }
  // Unlike the options with a slot, a repeated "--report" is accepted and the last one holds.
  if (value.text == "json") {
    options.report = ReportForm::Json;
  } else if (value.text == "text") {
    options.report = ReportForm::Text;
  } else {
    return usage("invalid value '" + value.text + "' for '--report' (json or text)");
  }
  return {};
}

// Faults of a command line whose every argument was read.
UsageError checkCombination(const std::vector<std::string>& arguments,
                            const Options& options) {
  // Help or version needs no source, so the combination rules are skipped; faults found while
  // reading the arguments still come first.
  if (options.help || options.version) return {};
  const std::size_t count = options.files.size();
  if (count == 0) return usage("no source file given");
  if (options.outdir.given) {
    if (options.output.given) return usage("'-o' cannot be used with '--outdir'");
    for (std::size_t file : options.files)
      if (isStandardStream(arguments[file]))
        return usage("'-' cannot be used with '--outdir'");
    // Leaving here exempts "--outdir" runs from the limits on the number of files below.
    return {};
  }
  if (options.outbase.given) return usage("'--outbase' needs '--outdir'");
  // With no option at all, three or more names raise no fault here. A bare "--" counts as an
  // option.
  if (options.anyOption && count > 2)
    return usage("more than one source given; use '--outdir DIR' for several");
  if (options.output.given && count > 1)
    return usage("the target is named twice: by '-o' and by a second file");
  // With "-o" exactly one file is left at this point, so only that name matters. Otherwise the
  // second file is the target, and a lone source does not go to standard output.
  const bool toStandardOutput =
      options.output.given ? isStandardStream(options.output.text)
                           : count == 2 && isStandardStream(arguments[options.files[1]]);
  if (toStandardOutput && options.sourceMap == SourceMapForm::File)
    return usage("a result on standard output takes '--source-map=inline' only");
  return {};
}

}  // namespace

// The match is exact, so "./-" is an ordinary file name.
bool isStandardStream(const std::string& name) { return name == "-"; }

Options parseOptions(const std::vector<std::string>& arguments,
                     UsageError& error) {
  Options options;
  // Clears whatever the caller's object held, since an empty message is the sign of success.
  error = {};
  if (arguments.size() < 2) {
    options.help = true;
    options.bannerHelp = true;
    return options;
  }
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (!optionsEnded && word == "--") {
      optionsEnded = true;
      options.anyOption = true;
      continue;
    }
    // The size test sends "-" and an empty argument to the files; after "--", even "-q" is a file
    // name.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      options.files.push_back(i);
      continue;
    }
    error = takeOption(arguments, i, options);
    // The options read before the fault are returned with it.
    if (!error.message.empty()) return options;
  }
  error = checkCombination(arguments, options);
  return options;
}

std::string usageText() {
  // The text starts right after the opening parenthesis, so no blank line is printed first. A
  // closing parenthesis followed directly by a double quote would end the literal early. The
  // option rules stated here are enforced in takeOption and checkCombination, so a change to one
  // needs the other.
  return R"(Usage: brevex [OPTION]... SOURCE [TARGET]
       brevex [OPTION]... --outdir DIR SOURCE...
Makes JavaScript files smaller, line by line, then prints a short health
check of what it wrote. It drops blank lines, comments (a block comment
closed inside a line of code stays) and console.log(...) calls that stand as
whole statements, trims every line of code (string and template contents
stay byte for byte), squeezes the first " && " of an "if" line, merges runs
of one-line const (or let) declarations and of lone "}" lines, and shortens
canvas colours ("#ffffff" to "#fff", "#ff0000" to "red"). It never renames
anything and never writes over its source.

The target is TARGET, or the file named by -o, or compiled.js. A SOURCE of
"-" is standard input; a TARGET of "-" is standard output, and every console
line then goes to standard error. Name a file that begins with "-" as
./-name, or put it after "--". A long option's value may follow "=", as in
--outdir=DIR; -o and - cannot be used with --outdir.

Options:
  -o FILE               write the result to FILE ("-": standard output)
  --outdir DIR          minify each SOURCE into DIR under its own name, one
                        report each; DIR is created if missing
  --outbase DIR         with --outdir: keep the sources' paths relative to
                        DIR (default: the lowest folder holding them all)
  --source-map          also write TARGET.map (source map revision 3) and
                        end the target with a //# sourceMappingURL= line
                        naming it
  --source-map=inline   put the source map in the target, as a data URL
                        (the only form when the target is standard output)
  --report=json         print the health check as JSON, for a program to
                        read, instead of the text report; no banner or
                        progress lines (on standard error when the result
                        goes to standard output)
  --report=text         the text report (the default)
  -q, --quiet           print no banner, progress lines or text report;
                        failures (and a JSON report) are still printed
  -h, --help            print this help and exit
  -V, --version         print "brevex VERSION" and exit
  --                    end the options: every later argument is a file

Each failure prints its line (such as "Error opening input file!") and, on
standard error, the file and the system's reason.

Exit status:
  0  every target was written (health check findings do not count), or
     the help or version was printed
  1  a source could not be read or a target written, a source and its
     target (or map) are one file, standard input comes from the target,
     a source lies outside --outbase, two sources have one target,
     memory ran out, or the console failed
  2  the command line was wrong (an unknown option, a missing or bad value,
     options that do not go together, no source); no file was touched
)";
}

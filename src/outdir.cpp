#include "outdir.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The current folder, empty if the system cannot say.
fs::path currentFolder() {
  std::error_code error;
  return fs::current_path(error);
}

}  // namespace

fs::path absoluteName(const fs::path& path) {
  // The run never changes folder: the system is asked once, not for every
  // name of a thousand-file run.
  static const fs::path kFolder = currentFolder();
  fs::path full = path.is_absolute() ? path : kFolder / path;
  full = full.lexically_normal();
  // "src/" names the folder "src": drop the empty name after its slash.
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  return full;
}

fs::path commonBase(const std::vector<fs::path>& sources) {
  fs::path base;
  bool first = true;
  for (const fs::path& source : sources) {
    const fs::path folder = absoluteName(source).parent_path();
    if (first) {
      base = folder;
      first = false;
      continue;
    }
    // The leading parts both folders share.
    fs::path shared;
    auto a = base.begin();
    auto b = folder.begin();
    for (; a != base.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
    base = shared;
  }
  return base;
}

fs::path pathBelow(const fs::path& source, const fs::path& base) {
  const fs::path relative = absoluteName(source).lexically_relative(absoluteName(base));
  // The base itself ("."), or a name above it, lies in no folder below it.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
  return relative;
}

JobOrder jobOrder(std::size_t count, std::size_t workers) {
  JobOrder order;
  order.count = count;
  order.workers = workers == 0 ? 1 : workers;
  order.stretch = std::min((count + order.workers - 1) / order.workers, kLongestStretch);
  if (order.stretch == 0) order.stretch = 1;
  return order;
}

std::size_t turnCount(const JobOrder& order) {
  // The list is taken in windows of one stretch for each worker.
  const std::size_t window = order.stretch * order.workers;
  return (order.count + window - 1) / window * window;
}

std::size_t jobAtTurn(const JobOrder& order, std::size_t turn) {
  const std::size_t window = order.stretch * order.workers;
  const std::size_t within = turn % window;
  const std::size_t job = turn - within + (within % order.workers) * order.stretch +
                          within / order.workers;
  return std::min(job, order.count);
}

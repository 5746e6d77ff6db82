// Where each source goes under --outdir: its path relative to a base folder,
// as esbuild keeps it, below the output folder.
#ifndef BREVEX_OUTDIR_H_
#define BREVEX_OUTDIR_H_

#include <cstddef>
#include <filesystem>
#include <vector>

// `path` made absolute and lexically normal, so that names compare.
std::filesystem::path absoluteName(const std::filesystem::path& path);

// The lowest folder that holds every source: the default base.
std::filesystem::path commonBase(const std::vector<std::filesystem::path>& sources);

// The source's path relative to `base`; empty when the source is not below
// it.
std::filesystem::path pathBelow(const std::filesystem::path& source,
                                const std::filesystem::path& base);

// The order in which `workers` workers take `count` jobs. Jobs next to each
// other in a list mostly lie in one folder, where the system creates and
// renames one file at a time: so each worker goes through a stretch of the
// list of its own, the stretches spread over it, instead of all of them
// working on neighbouring jobs.
struct JobOrder {
  std::size_t count = 0;
  std::size_t workers = 1;
  std::size_t stretch = 0;  // jobs in one worker's stretch
};

// Stretches are at most this long, so that the console of jobs finished
// ahead of the one printed next stays small however long the list is.
inline constexpr std::size_t kLongestStretch = 1024;

JobOrder jobOrder(std::size_t count, std::size_t workers);

// How many turns there are: each job is taken at one turn, and some turns
// take none.
std::size_t turnCount(const JobOrder& order);

// The job taken at `turn`, or `count` when that turn has none.
std::size_t jobAtTurn(const JobOrder& order, std::size_t turn);

#endif  // BREVEX_OUTDIR_H_

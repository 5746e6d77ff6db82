// Where each source goes under --outdir: its path relative to a base folder,
// as esbuild keeps it, below the output folder.
#ifndef BREVEX_OUTDIR_H_
#define BREVEX_OUTDIR_H_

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

#endif  // BREVEX_OUTDIR_H_

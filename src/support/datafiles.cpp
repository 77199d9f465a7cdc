/*
 * Finds the data files shipped with the programs. ownplaces gathers the running executable's path
 * and the folders recorded at build time. shippedfile turns these into an ordered list of
 * candidates and returns the first one that is a regular file, or the first candidate when none
 * is. inside decides whether the program runs from its build tree.
 */
#include "support/datafiles.h"

#include <filesystem>
#include <vector>

#include "buildpaths.h"

namespace quorvin {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies in the folder `folder` (both made absolute and normal first).
bool inside(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path p = fs::absolute(path).lexically_normal();
  const fs::path f = fs::absolute(folder).lexically_normal();
  // The comparison is lexical only, with no symlinks resolved. For a program /b/build/bin/x and a
  // folder /b/build, rel is "bin/x", so the program is inside. /b/other/x gives "../other/x", so
  // it is not.
  const fs::path rel = p.lexically_relative(f);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

shippedplaces ownplaces() {
  shippedplaces places;
  std::error_code error;
  // When the link cannot be read, program stays empty and shippedfile skips the build-tree
  // candidate and the one beside the program.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.program = self.string();
  places.datadir = buildpaths::datadir;
  places.builddir = buildpaths::builddir;
  places.sourcedir = buildpaths::sourcedir;
  return places;
}

std::string shippedfile(std::string_view name, const shippedplaces& places) {
  std::vector<fs::path> candidates;
  const fs::path program(places.program);
  if (!program.empty() && !places.sourcedir.empty() && inside(program, places.builddir)) {
    candidates.push_back(fs::path(places.sourcedir) / "config" / name);
  }
  if (!program.empty()) {
    // bin/../share/quorvin: the prefix the program was installed into, wherever it is.
    candidates.push_back(program.parent_path().parent_path() / "share" / "quorvin" / name);
  }
  if (!places.datadir.empty()) candidates.push_back(fs::path(places.datadir) / name);
  for (const fs::path& c : candidates) {
    std::error_code error;
    if (fs::is_regular_file(c, error)) return c.lexically_normal().string();
  }
  // With no candidates at all, the bare name is returned and is read from the working directory.
  return candidates.empty() ? std::string(name) : candidates.front().lexically_normal().string();
}

std::string shippedfile(std::string_view name) {
  return shippedfile(name, ownplaces());
}

}  // namespace quorvin

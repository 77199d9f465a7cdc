#pragma once

#include <string>
#include <string_view>

namespace quorvin {

// Where a program looks for the data files it ships with (the configuration, the demo
// seed). `program` is the running executable; empty parts are skipped.
struct shippedplaces {
  std::string program;   // the running executable's path
  std::string datadir;   // the data folder of the configured install prefix
  std::string builddir;  // the build tree the program was built in
  std::string sourcedir; // the source tree it was built from
};

// The places of this build and of the running program (/proc/self/exe).
shippedplaces ownplaces();

// The file `name` shipped with the programs. A program inside its build tree takes the
// source tree's config/ copy, the one it was built with; elsewhere the installed copy
// beside it (bin/../share/quorvin), else the one under the configured prefix. When none
// exists, the first place looked at, so a reader's error names a real candidate.
std::string shippedfile(std::string_view name, const shippedplaces& places);
std::string shippedfile(std::string_view name);

}  // namespace quorvin

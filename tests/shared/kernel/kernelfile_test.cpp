// Reading the kernel's made-up files without exceptions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/appfixture.h"
#include "kernel/kernelfile.h"

namespace quorvin {
namespace {

TEST(kernelfile, ReadsWholeFilesAndAnswersNothingForWhatCannotBeRead) {
  testing::tempdir dir;
  const std::string small = (dir.path() / "small").string();
  const std::string big = (dir.path() / "big").string();
  std::ofstream(small) << "one\ntwo\n";
  std::ofstream(big) << std::string(10000, 'x');

  EXPECT_EQ(readkernelfile(small), "one\ntwo\n");
  EXPECT_EQ(readkernelfile(big), std::string(10000, 'x'));
  // Past the limit the file is not what the caller expects: nothing, not a part.
  EXPECT_EQ(readkernelfile(big, 9999), std::nullopt);
  EXPECT_EQ(readkernelfile((dir.path() / "missing").string()), std::nullopt);
  // Opens, then fails at the read (EISDIR), as a process's file does once it has gone.
  EXPECT_EQ(readkernelfile(dir.path().string()), std::nullopt);
  // The kernel's own files, which report a size of 0.
  const auto stat = readkernelfile("/proc/" + std::to_string(::getpid()) + "/stat");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->rfind(std::to_string(::getpid()) + " (", 0), 0u) << *stat;
}

}  // namespace
}  // namespace quorvin

#include "support/scratchstore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/appfixture.h"

namespace quorvin {
namespace {

const std::string appkey = "Software\\zidavuz";

// A scratch store keeps the file format of the others: what it wrote is there for a plain
// store once it has closed, and it opens a plain store's file.
TEST(scratchstore, writesthefileaplainstorereads) {
  testing::tempdir dir;
  const std::string path = (dir.path() / "currentuser.db").string();
  {
    auto scratch = openscratchstore(path);
    scratch->batch([&] {
      scratch->createkey(appkey);
      scratch->write(appkey, "username", std::string("demo"));
      scratch->write(appkey, "savepassword", std::uint32_t{1});
    });
    scratch->close();
  }
  {
    auto plain = opensqlitestore(path);
    EXPECT_EQ(plain->read(appkey, "username"), std::optional<regvalue>("demo"));
    EXPECT_EQ(plain->read(appkey, "savepassword"), std::optional<regvalue>(1u));
    plain->write(appkey, "savelang", std::string("1"));
    plain->close();
  }
  auto again = openscratchstore(path);
  EXPECT_EQ(again->read(appkey, "savelang"), std::optional<regvalue>("1"));
  EXPECT_EQ(again->read(appkey, "username"), std::optional<regvalue>("demo"));
  again->close();
}

}  // namespace
}  // namespace quorvin

// The store's file: what a batch writes is what a reopened store reads,
// in the order it was stored; a batch is all or nothing; the writer's
// batches hold at most its number of changes; a visitor's fields come back
// whatever bytes they hold.
#include "store/store_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "store/store_writer.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

// The fifth field is empty for an odd number and "QpubB0002" for an even one. Equal arguments give
// equal messages, so a test can compare what it read with a fresh Line made from the same two
// values.
KeptMessage Line(int64_t number, const std::string& text) {
  return {number, "Ann", text, "pubA0001", number % 2 ? "" : "QpubB0002", "1767225600"};
}

TEST(StoreFile, WhatABatchWritesIsWhatAReopenedStoreReads) {
  test::ScopedWorkDir dir;
  const std::string path = dir.Path(kStoreFileName);
  std::string error, key;
  {
    // The inner block ends this StoreFile's life before the same path is opened again, so what
    // `again` reads must come from the file and not from this object.
    StoreFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask leaves the permission bits alone; 0600 lets the owner read and write and gives
    // group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    StoreContents fresh;
    ASSERT_TRUE(file.Read(fresh, error)) << error;
    // Kept for the comparison after the reopening: a key made anew at each opening would fail
    // there.
    key = fresh.idKey;
    EXPECT_EQ(key.size(), 64u);
    // Numbers wrap: the order is the order of storing, not of the numbers.
    ASSERT_TRUE(file.Apply({StoreChange::Forum(1, "Lounge", ""), StoreChange::Message(1, Line(999999998, "a")),
                            StoreChange::Message(1, Line(999999999, "b")), StoreChange::Message(1, Line(1, "c")),
                            StoreChange::Message(2, Line(5, "no forum row: not read")),
                            StoreChange::Visitor(3, {"hash", "pubA0001", "10.0.0.1", {"Ann", "", "x:1:y", "\r\n"}}),
                            StoreChange::Visitor(4, {"hash2", "pubB0002", "", {"Bob"}}),
                            StoreChange::Total("visitors", "2")},
                           error))
        << error;
    // After the first batch forum 1 holds 999999998, 999999999, 1. The first goes, and 999999999
    // is stored a second time, which moves it behind 1; the order read back is therefore 1,
    // 999999999.
    ASSERT_TRUE(file.Apply({StoreChange::MessageGone(1, 999999998), StoreChange::Message(1, Line(999999999, "b2")),
                            StoreChange::VisitorGone(4), StoreChange::Forum(1, "Lounge", "7")},
                           error))
        << error;
  }
  StoreFile again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  StoreContents c;
  ASSERT_TRUE(again.Read(c, error)) << error;
  EXPECT_EQ(c.idKey, key) << "the key of the hashes stays";
  // The message for forum 2 was accepted in the batch, yet it must not bring a forum into being.
  ASSERT_EQ(c.forums.size(), 1u);
  const KeptForum& lounge = c.forums.at(1);
  EXPECT_EQ(lounge.name, "Lounge");
  // The second Forum change for number 1 replaces the empty value by "7", and the forum's messages
  // outlive that change.
  EXPECT_EQ(lounge.held, "7");
  ASSERT_EQ(lounge.messages.size(), 2u);
  EXPECT_EQ(lounge.messages[0], Line(1, "c"));
  EXPECT_EQ(lounge.messages[1], Line(999999999, "b2")) << "stored anew: the newest";
  ASSERT_EQ(c.visitors.size(), 1u);
  EXPECT_EQ(c.visitors.at(3), (KeptVisitor{"hash", "pubA0001", "10.0.0.1", {"Ann", "", "x:1:y", "\r\n"}}));
  EXPECT_EQ(c.totals.at("visitors"), "2");

  // A rewrite of everything leaves only what it carries; a restart's
  // empties the visitors alone.
  StoreChange all;
  // The changes in `then` are the whole new content: forum 1, visitor 3 and the total are not
  // among them and must go.
  all.kind = StoreChange::kEverything;
  all.then = {StoreChange::Forum(0, "Main Forum", ""), StoreChange::Message(0, Line(3, "kept")),
              StoreChange::Visitor(9, {"h", "p", "", {"Cy"}})};
  ASSERT_TRUE(again.Apply({all}, error)) << error;
  ASSERT_TRUE(again.Apply({StoreChange::EveryVisitorGone()}, error)) << error;
  // `c` still holds the earlier reading, so the counts below also show that Read replaces what its
  // target held.
  ASSERT_TRUE(again.Read(c, error)) << error;
  ASSERT_EQ(c.forums.size(), 1u);
  EXPECT_EQ(c.forums.at(0).messages, std::vector<KeptMessage>{Line(3, "kept")});
  EXPECT_TRUE(c.visitors.empty());
  EXPECT_TRUE(c.totals.empty());
}

TEST(StoreWriter, BatchesHoldAtMostTheirNumberOfChangesAndFinishWritesAll) {
  test::ScopedWorkDir dir;
  const std::string path = dir.Path(kStoreFileName);
  std::string error;
  StoreFile file;
  ASSERT_TRUE(file.Open(path, error)) << error;
  StoreWriter writer;
  writer.Start(std::move(file));
  std::vector<StoreChange> changes;
  // Each total has a name of its own; with a repeated name a later change would replace an earlier
  // one and the count of 1200 could not show a loss.
  for (int i = 0; i < 1200; ++i) changes.push_back(StoreChange::Total("t" + std::to_string(i), std::to_string(i)));
  writer.Push(changes);
  EXPECT_TRUE(changes.empty()) << "taken";
  // Finish comes before the count and the reopening, as both rely on every pushed change having
  // been written.
  writer.Finish();
  // Written counts batches, not changes.
  EXPECT_EQ(writer.Written(), 3u) << "500 + 500 + 200";
  EXPECT_EQ(writer.TakeFailure(), "");
  StoreFile again;
  ASSERT_TRUE(again.Open(path, error)) << error;
  StoreContents c;
  ASSERT_TRUE(again.Read(c, error)) << error;
  EXPECT_EQ(c.totals.size(), 1200u);
  EXPECT_EQ(c.totals.at("t1199"), "1199");
}

TEST(StoreFields, ComeBackWhateverTheyHoldAndAMalformedTextIsRefused) {
  // No fields and one empty field must stay distinct. "12:34" looks like a length and its
  // separator, and the explicit size 3 keeps the bytes behind the NUL, which a plain literal would
  // lose.
  for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
           {}, {""}, {"Ann", "", "12:34", std::string("a\0b", 3)}, {std::string(1000, ':')}}) {
    std::vector<std::string> back;
    ASSERT_TRUE(SplitFields(JoinFields(fields), back));
    EXPECT_EQ(back, fields);
  }
  // In turn: a length greater than the text left, a length that is no number, no length at all, a
  // length without its colon, and a length far beyond the text.
  for (const char* bad : {"3:ab", "x:ab", ":", "2", "99999999999:a"}) {
    std::vector<std::string> back;
    EXPECT_FALSE(SplitFields(bad, back)) << bad;
  }
}

}  // namespace
}  // namespace pvx

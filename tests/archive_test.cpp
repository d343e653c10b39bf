// The packed archive's writer and reader against a real file: what is written reads back whole
// with its times, and damage of each kind is refused, never read as bytes.
#include <gtest/gtest.h>

#include "archive/compression.hpp"
#include "archive/zip_reader.hpp"
#include "archive/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::int64_t kTime = 1700000000;
const std::string kProgram(1000, 'P');  // stands for the launcher before the archive
const std::string kText = std::string(4000, 'a') + "text that deflates well";
const std::string kBinary = "\x89PNG\r\n\x1a\n" + std::string(5000, '\x07');

archive::Entry entry(std::string name, const std::string& bytes, bool deflate) {
  const std::string stored = deflate ? archive::Deflate(bytes) : bytes;
  return {std::move(name), false,        deflate, archive::Crc32(0, bytes),
          stored.size(),   bytes.size(), 0,       kTime};
}

// The file's bytes: the program, then an archive of a folder, a deflated text, a stored binary,
// an empty file, and any further entries given.
std::string written(const TempDir& dir,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
  auto out =
      platform::FileReplacement::Begin(dir / "program", ".test-", platform::Access::Executable)
          .value();
  EXPECT_TRUE(out.Append(kProgram));
  archive::ZipWriter zip(out);
  const auto add = [&](const archive::Entry& e, const std::string& stored) {
    EXPECT_TRUE(zip.Add(e, [&] { return out.Append(stored); }));
  };
  add({"d", true, false, 0, 0, 0, 0, kTime}, "");
  add(entry("d/a.txt", kText, true), archive::Deflate(kText));
  add(entry("b.png", kBinary, false), kBinary);
  add(entry("empty", "", false), "");
  for (const auto& [name, bytes] : more) add(entry(name, bytes, false), bytes);
  EXPECT_TRUE(zip.Finish());
  EXPECT_TRUE(out.Commit());
  return ReadFile(dir / "program");
}

archive::ReadBytes readerOf(const std::string& file) {
  return [&file](std::int64_t offset, std::size_t size) {
    return static_cast<std::size_t>(offset) > file.size() ? std::string()
                                                          : file.substr(offset, size);
  };
}

platform::Result<std::string> readEntry(const std::string& file, const std::string& name) {
  const auto read = readerOf(file);
  const archive::Directory directory =
      archive::ReadDirectory(read, kProgram.size(), file.size()).value();
  for (const archive::Entry& e : directory.entries)
    if (e.name == name)
      return archive::ReadEntry(read, e, archive::DataOffset(read, directory, e).value());
  return platform::Failed("no entry " + name);
}

}  // namespace

TEST(Archive, WhatIsWrittenReadsBackWholeWithItsTimes) {
  TempDir dir;
  const std::string file = written(dir);
  const platform::Result<archive::Directory> directory =
      archive::ReadDirectory(readerOf(file), kProgram.size(), file.size());
  ASSERT_TRUE(directory) << directory.error().Message();
  std::vector<std::string> names;
  for (const archive::Entry& e : directory->entries) {
    names.push_back(e.name + (e.isDirectory ? "/" : ""));
    EXPECT_EQ(e.modifiedSeconds, kTime) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/a.txt", "b.png", "empty"}));
  EXPECT_TRUE(directory->entries[1].deflated);
  EXPECT_LT(directory->entries[1].compressedSize, 100u);
  EXPECT_EQ(readEntry(file, "d/a.txt").value(), kText);
  EXPECT_EQ(readEntry(file, "b.png").value(), kBinary);
  EXPECT_EQ(readEntry(file, "empty").value(), "");
}

TEST(Archive, DamageIsRefusedWithItsReason) {
  TempDir dir;
  const std::string file = written(dir);
  const std::size_t deflatedData = file.find("d/a.txt") + 7 + 9;
  const std::size_t storedData = file.find("\x89PNG");
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;  // of the directory, or of reading the entry named
    std::string entry;
  };
  std::string flippedDeflated = file, flippedStored = file;
  flippedDeflated[deflatedData + 3] ^= 0x20;
  flippedStored[storedData + 4000] ^= 0x20;
  const Case cases[] = {
      {"cut short", file.substr(0, file.size() - 1), "the archive's end record is missing", ""},
      {"only an end", file.substr(file.size() - 22), "the archive's directory is out of place", ""},
      {"deflated bytes", flippedDeflated, "d/a.txt: ", "d/a.txt"},
      {"stored bytes", flippedStored, "b.png: the checksum does not match", "b.png"},
      {"a name above", written(dir, {{"../up", "x"}}),
       "an entry's name is not a plain relative path", ""},
      {"a name twice", written(dir, {{"b.png", "x"}}), "a name is in the archive twice: b.png", ""},
  };
  for (const Case& c : cases) {
    const auto read = readerOf(c.bytes);
    const std::int64_t start = c.name == "only an end" ? 0 : kProgram.size();
    const platform::Result<archive::Directory> directory =
        archive::ReadDirectory(read, start, c.bytes.size());
    if (c.entry.empty()) {
      ASSERT_FALSE(directory) << c.name;
      EXPECT_EQ(directory.error().Message(), c.reason) << c.name;
      continue;
    }
    ASSERT_TRUE(directory) << c.name;
    const platform::Result<std::string> bytes = readEntry(c.bytes, c.entry);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error().Message().rfind(c.reason, 0), 0u) << bytes.error().Message();
  }
}

// The packed archive's writer and reader against a real file: what is written reads back whole
// with its times, and damage of each kind is refused, never read as bytes.
#include <gtest/gtest.h>

#include <thread>

#include "archive/compression.hpp"
#include "archive/zip_reader.hpp"
#include "archive/zip_writer.hpp"
#include "http/archive_source.hpp"
#include "http/static_files.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::int64_t kTime = 1700000000;
// The archive therefore starts at offset 1000, and reading its directory has to be told so.
const std::string kProgram(1000, 'P');  // stands for the launcher before the archive
const std::string kText = std::string(4000, 'a') + "text that deflates well";
const std::string kBinary = "\x89PNG\r\n\x1a\n" + std::string(5000, '\x07');

// The checksum and the second size are of the plain bytes, the first size is of the bytes as
// stored. Without deflating, the two sizes are equal.
archive::Entry entry(std::string name, const std::string& bytes, bool deflate) {
  const std::string stored = deflate ? archive::Deflate(bytes) : bytes;
  return {std::move(name), false,        deflate, archive::Crc32(0, bytes),
          stored.size(),   bytes.size(), 0,       kTime};
}

// The file's bytes: the program, then an archive of a folder, a deflated text, a stored binary,
// an empty file, and any further entries given.
std::string written(const TempDir& dir,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
  // Every call writes the same path again, but hands back the bytes as a copy, so results of
  // earlier calls stay valid in a test that calls it several times.
  auto out =
      platform::FileReplacement::Begin(dir / "program", ".test-", platform::Access::Executable)
          .value();
  EXPECT_TRUE(out.Append(kProgram));
  archive::ZipWriter zip(out);
  const auto add = [&](const archive::Entry& e, const std::string& stored) {
    // The callback appends to the same output the writer uses, so an entry's data lands in the
    // file in step with the writer's own records.
    EXPECT_TRUE(zip.Add(e, [&] { return out.Append(stored); }));
  };
  add({"d", true, false, 0, 0, 0, 0, kTime}, "");
  add(entry("d/a.txt", kText, true), archive::Deflate(kText));
  add(entry("b.png", kBinary, false), kBinary);
  add(entry("empty", "", false), "");
  for (const auto& [name, bytes] : more) add(entry(name, bytes, false), bytes);
  // Finish comes before Commit, so that the archive is complete when the file takes its place; the
  // file is read back only after that.
  EXPECT_TRUE(zip.Finish());
  EXPECT_TRUE(out.Commit());
  return ReadFile(dir / "program");
}

archive::ReadBytes readerOf(const std::string& file) {
  // The string is held by reference and has to outlive the reader. An offset past the end gives an
  // empty string because substr would throw there; a read that runs over the end comes back short.
  return [&file](std::int64_t offset, std::size_t size) {
    return static_cast<std::size_t>(offset) > file.size() ? std::string()
                                                          : file.substr(offset, size);
  };
}

platform::Result<std::string> readEntry(const std::string& file, const std::string& name) {
  const auto read = readerOf(file);
  // Calling value() presumes a sound directory, so this helper is only for archives whose damage,
  // if any, lies in an entry's data.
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
    // A folder's name is held without a slash; the one added here tells folders from files in the
    // comparison below.
    names.push_back(e.name + (e.isDirectory ? "/" : ""));
    EXPECT_EQ(e.modifiedSeconds, kTime) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/a.txt", "b.png", "empty"}));
  EXPECT_TRUE(directory->entries[1].deflated);
  // The 4000 equal letters shrink to almost nothing, so a size under 100 shows that the entry
  // really was stored deflated.
  EXPECT_LT(directory->entries[1].compressedSize, 100u);
  EXPECT_EQ(readEntry(file, "d/a.txt").value(), kText);
  EXPECT_EQ(readEntry(file, "b.png").value(), kBinary);
  EXPECT_EQ(readEntry(file, "empty").value(), "");
}

TEST(Archive, DamageIsRefusedWithItsReason) {
  TempDir dir;
  const std::string file = written(dir);
  // The first hit is the name in the entry's own header, since the directory that repeats it
  // stands at the end of the file. 7 is the length of "d/a.txt".
  const std::size_t deflatedData = file.find("d/a.txt") + 7 + 9;
  // This entry is stored without deflating, so its first bytes can be found in the file as they
  // are.
  const std::size_t storedData = file.find("\x89PNG");
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;  // of the directory, or of reading the entry named
    std::string entry;
  };
  std::string flippedDeflated = file, flippedStored = file;
  // Flipping one bit keeps every size and offset as it was, so the directory still reads well and
  // the damage shows only when the entry itself is read.
  flippedDeflated[deflatedData + 3] ^= 0x20;
  flippedStored[storedData + 4000] ^= 0x20;
  // For the deflated entry only the name in front of the reason is expected, because a flipped bit
  // may break the inflating or just the checksum. "b.png/y.txt" is refused because b.png would
  // have to be a file and a folder at once.
  const Case cases[] = {
      {"cut short", file.substr(0, file.size() - 1), "the archive's end record is missing", ""},
      {"only an end", file.substr(file.size() - 22), "the archive's directory is out of place", ""},
      {"deflated bytes", flippedDeflated, "d/a.txt: ", "d/a.txt"},
      {"stored bytes", flippedStored, "b.png: the checksum does not match", "b.png"},
      {"a name above", written(dir, {{"../up", "x"}}),
       "an entry's name is not a plain relative path", ""},
      {"a name twice", written(dir, {{"b.png", "x"}}), "a name is in the archive twice: b.png", ""},
      {"a file below a file", written(dir, {{"b.png/y.txt", "x"}}),
       "a file of the archive is also a folder: b.png", ""},
      {"a folder below a file", written(dir, {{"empty/z/w.txt", "x"}}),
       "a file of the archive is also a folder: empty", ""},
  };
  for (const Case& c : cases) {
    const auto read = readerOf(c.bytes);
    // That case is only 22 bytes long, so a start of 1000 would lie beyond its end.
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
    // rfind from position 0 finds the reason only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(bytes.error().Message().rfind(c.reason, 0), 0u) << bytes.error().Message();
  }
}

namespace {

// The bytes the process has read so far, from files of any kind.
std::int64_t bytesReadByThisProcess() {
  // Linux counts in rchar what the whole process has read, this very file included, so callers
  // compare two readings and leave some room. 7 is the length of "rchar: ".
  const std::string io = ReadFile("/proc/self/io");
  return std::stoll(io.substr(io.find("rchar: ") + 7));
}

struct Packed {
  std::string name, bytes;
  bool deflate = false, damage = false;
};

// An archive of the entries alone, served as the packed program serves it.
std::unique_ptr<http::ArchiveSource> sourceOf(const TempDir& dir,
                                              const std::vector<Packed>& entries) {
  auto out = platform::FileReplacement::Begin(dir / "archive", ".test-", platform::Access::Everyone)
                 .value();
  archive::ZipWriter zip(out);
  for (const Packed& p : entries) {
    archive::Entry e = entry(p.name, p.bytes, p.deflate);
    // The bytes stay intact and only the recorded checksum is wrong, so the damage cannot be known
    // before the whole entry has been read.
    if (p.damage) e.crc ^= 1;
    const std::string stored = p.deflate ? archive::Deflate(p.bytes) : p.bytes;
    EXPECT_TRUE(zip.Add(e, [&] { return out.Append(stored); }));
  }
  EXPECT_TRUE(zip.Finish());
  // Taken once Finish has written the last record, this is the end of the archive that the
  // directory is looked for from.
  const std::int64_t end = out.Size();
  EXPECT_TRUE(out.Commit());
  platform::OpenedFile file = platform::OpenForReading(dir / "archive").value();
  const auto read = [&](std::int64_t offset, std::size_t size) {
    return platform::ReadAt(file.handle, size, offset);
  };
  archive::Directory directory = archive::ReadDirectory(read, 0, end).value();
  // The handle is moved away only here, after the directory has been read through it.
  return std::make_unique<http::ArchiveSource>(std::move(file.handle), std::move(directory));
}

std::string text(std::size_t size) {
  std::string bytes;
  // The changing numbers keep the text from deflating to next to nothing, and the same size gives
  // the same text on every call.
  for (std::size_t line = 0; bytes.size() < size; ++line)
    bytes += "line " + std::to_string(line * line % 9973) + " of the text\n";
  bytes.resize(size);
  return bytes;
}

}  // namespace

TEST(PackedEntries, AnInflatedEntryIsOneCopyForEveryAnswerAndRange) {
  TempDir dir;
  const std::string bytes = text(3 * 1024 * 1024);
  const auto source = sourceOf(dir, {{"big.txt", bytes, true}});
  std::shared_ptr<const std::string> first, second;
  // The two opens run one after the other on threads of their own, so equal pointers show that the
  // copy is shared between threads and not kept for each.
  std::thread([&] { first = source->Open("big.txt").file.contents; }).join();
  std::thread([&] { second = source->Open("big.txt").file.contents; }).join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, bytes);
  EXPECT_EQ(first.get(), second.get());

  http::Request request;
  request.message.method_string("GET");
  // Both ends of a range count, so 100-199 is 100 bytes, and -50 asks for the last 50.
  request.message.set(boost::beast::http::field::range, "bytes=100-199,-50");
  request.path = "/webapp/big.txt";
  http::Response response;
  http::ServeFile(response, request, *source, "big.txt");
  ASSERT_EQ(response.status, 206u);
  std::vector<std::string> parts;
  for (const http::BodyPiece& piece : response.body)
    if (piece.shared) {
      // The same pointer again: the pieces refer to the inflated copy instead of copying from it.
      // Pieces without shared bytes are skipped.
      EXPECT_EQ(piece.shared.get(), first.get());
      parts.emplace_back(piece.Bytes());
    }
  EXPECT_EQ(parts,
            (std::vector<std::string>{bytes.substr(100, 100), bytes.substr(bytes.size() - 50)}));
}

TEST(PackedEntries, LargeEntriesAreWorkedOnAwayFromTheLoopsOnceAndDamageIsRemembered) {
  TempDir dir;
  constexpr std::size_t kLarge = 3 * 1024 * 1024;
  const std::string stored = text(kLarge);
  const auto source = sourceOf(dir, {{"small.txt", "small", true},
                                     {"small.bin", text(100000), false},
                                     {"big.bin", stored, false},
                                     {"big.txt", stored, true},
                                     {"d/index.html", stored, true},
                                     {"bad.bin", stored, false, true},
                                     {"bad.txt", stored, true, true}});
  struct Case {
    std::string path;
    bool mayBlock, sound;
  };
  // The order of the rows matters. "d" may block because its index page is large, and is not sound
  // here only because it opens as a folder; it stops blocking once the next row has opened
  // "d/index.html", which is checked after the loop.
  const Case cases[] = {
      {"small.txt", false, true}, {"small.bin", false, true}, {"big.bin", true, true},
      {"big.txt", true, true},    {"d", true, false},         {"d/index.html", true, true},
      {"missing", false, false},  {"bad.bin", true, false},   {"bad.txt", true, false},
  };
  for (const Case& c : cases) {
    // Asked before the open, because opening does the work and the same question is then answered
    // with false.
    EXPECT_EQ(source->MayBlock(c.path), c.mayBlock) << c.path;
    const http::SourceEntry opened = source->Open(c.path);
    EXPECT_EQ(!opened.failure && !opened.isDirectory, c.sound) << c.path;
    // A folder's index page is worked on when it is opened as the file it is.
    if (c.path != "d") {
      EXPECT_FALSE(source->MayBlock(c.path)) << c.path;
    }
  }
  EXPECT_FALSE(source->MayBlock("d"));
  // A damaged entry is answered as damaged again without reading it again.
  for (const std::string path : {"bad.bin", "bad.txt"}) {
    const std::int64_t before = bytesReadByThisProcess();
    EXPECT_EQ(source->Open(path).failure, http::OpenFailure::Damaged) << path;
    // The entry in bad.bin is 3 MiB, so fewer than 4096 bytes read means that the first verdict
    // was kept.
    EXPECT_LT(bytesReadByThisProcess() - before, 4096) << path;
  }
}

TEST(PackedEntries, AFolderOfAsManyFilesAsAnArchiveHoldsListsEachOnce) {
  TempDir dir;
  std::vector<Packed> entries;
  // 65535 is the largest number the 16-bit entry count in a zip's end record can hold.
  for (int i = 0; i < 65535; ++i) entries.push_back({"many/" + std::to_string(i) + ".txt", ""});
  const auto source = sourceOf(dir, entries);
  const std::string page = *source->Listing("many", {}).value();
  std::size_t links = 0;
  // Moving on by one keeps the next search from finding the same link again.
  for (std::size_t at = 0; (at = page.find("<a href=", at)) != std::string::npos; ++at) ++links;
  EXPECT_EQ(links, 65535u);
  EXPECT_NE(page.find(">65534.txt<"), std::string::npos);
  // No entry was written for the folder itself, so it is known only from its files' names, and the
  // 65535 of them still give one line.
  EXPECT_EQ(*source->Listing("", {}).value(), "<pre>\n<a href=\"many/\">many/</a>\n</pre>\n");
}

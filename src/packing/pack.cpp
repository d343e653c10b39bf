/*
 * Turns a folder into one program file: the launcher's own bytes, then a zip archive of the
 * folder, with the archive's place and digest written over the mark inside those bytes. The folder
 * is listed and the icon, launcher bytes and size limit are checked before the output is begun, so
 * such failures cost no writing. After that each step adds to or overwrites the same uncommitted
 * file, and their order matters, since offsets, digest and checksum depend on what was written
 * before. Failures travel up as results, and PackApplication alone turns them into a message and
 * an exit status.
 */
#include "packing/pack.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/compression.hpp"
#include "archive/program_mark.hpp"
#include "archive/zip_writer.hpp"
#include "http/content_types.hpp"
#include "packing/program_digest.hpp"
#include "packing/program_identity.hpp"
#include "packing/program_image.hpp"
#include "platform/platform.hpp"

namespace {

using platform::Failed;
using platform::Failure;
using platform::Result;

// The most that the copying loops hold of a file at once; a file to be deflated is read whole
// instead.
constexpr std::uint64_t kPiece = 1024 * 1024;

// A file or folder of the application, by its path and its name in the archive.
struct Item {
  std::string path;
  // Relative to the packed folder with '/' between its parts, as in "img/logo.png"; a folder's
  // name has no '/' at its end.
  std::string name;
  bool isDirectory = false;
  // The size when listed, used for the totals and the size limit; addFile takes the size again
  // from the file it opens.
  std::int64_t size = 0;
  std::int64_t modified = 0;
};

// Prefers the system's own message and falls back to the failure's reason when there is no system
// code.
Failure unreadable(const std::string& path, const Failure& why) {
  return Failed("cannot read " + path + ": " +
                (why.system.code ? why.system.Message() : why.reason));
}

// The files and folders below a folder, each folder before what it holds, in byte order of names.
// Links are followed, as the server follows them; a folder that holds one of its own parents is
// refused, as packing it would never end.
Result<> collect(const std::string& folder, const std::string& prefix,
                 std::vector<platform::FileVersion>& parents, std::vector<Item>& items) {
  Result<std::vector<platform::DirectoryEntry>> listing = platform::ListDirectory(folder);
  if (!listing) return unreadable(folder, listing.error());
  // The sort makes the archive's order independent of the order in which the system lists a
  // folder.
  std::sort(listing->begin(), listing->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::DirectoryEntry& child : *listing) {
    Item item{platform::JoinPath({folder, child.name}), prefix + child.name};
    const Result<platform::FileStatus> status = platform::Stat(item.path);
    if (!status) return unreadable(item.path, status.error());
    if (status->kind == platform::EntryKind::Other) continue;  // no file a page could load
    item.isDirectory = status->kind == platform::EntryKind::Directory;
    item.size = item.isDirectory ? 0 : status->size;
    item.modified = status->modifiedSeconds;
    if (!item.isDirectory) {
      items.push_back(std::move(item));
      continue;
    }
    const platform::FileVersion self = status->version;
    // The parents are the chain from the packed folder down to this one, not every folder seen. A
    // folder linked from two places is therefore packed twice, while a link in a/b that leads back
    // to a is refused.
    if (std::any_of(parents.begin(), parents.end(), [&](const platform::FileVersion& parent) {
          return parent.device == self.device && parent.file == self.file;
        }))
      return Failed("cannot read " + item.path + ": the folder holds itself through a link");
    // Copied because the item is moved into the list on the next line, and a reference into the
    // list could dangle once the inner call makes it grow.
    const std::string path = item.path, name = item.name;
    items.push_back(std::move(item));
    parents.push_back(self);
    if (Result<> inner = collect(path, name + "/", parents, items); !inner) return inner;
    // Takes this folder off the chain so that its siblings are not compared with it. A failure
    // skips this, which does no harm because it ends the whole walk.
    parents.pop_back();
  }
  return {};
}

// What the program shows of itself on Windows: the application's icon (the file the settings
// name, else its icon.ico, when it has one) and a version resource naming its title and version.
Result<std::vector<platform::ProgramResource>> identityOf(const std::string& folder,
                                                          const std::string& output,
                                                          const PackedIdentity& settings) {
  std::vector<platform::ProgramResource> identity;
  const bool named = !settings.icon.empty();
  const std::string icon = platform::JoinPath({folder, named ? settings.icon : "icon.ico"});
  // An icon the settings name must exist and be readable; the default icon.ico may be missing.
  // This runs on other systems as well, so a bad icon stops the packing there too, although only
  // Windows gets the resources.
  if (named || platform::Exists(icon)) {
    const Result<std::string> bytes = platform::ReadFileWhole(icon);
    if (!bytes) return unreadable(icon, bytes.error());
    std::optional<std::vector<platform::ProgramResource>> images = IconResources(*bytes);
    if (!images) return Failed("the icon " + icon + " is not a Windows icon file (.ico)");
    identity = std::move(*images);
  }
  if (!FitsTheVersion(settings.title))
    platform::LogLine("the title is longer than the program's version holds: its first " +
                      std::to_string(kLongestVersionText) + " characters stand there");
  if (!FitsTheVersion(settings.version, kLongestVersionNumber))
    platform::LogLine("the version is longer than the program's version holds: its first " +
                      std::to_string(kLongestVersionNumber) + " characters stand there");
  identity.push_back(
      VersionResource(settings.title, settings.version, platform::FileNamePart(output)));
  return identity;
}

// Images, fonts, sound and film are compressed already; text and most else pays to deflate. The
// size is the one read, as a file may have grown since it was listed.
bool worthDeflating(const std::string& name, std::uint64_t size) {
  // An empty file has nothing to save, and the upper limit matters because addFile holds both the
  // file and its deflated form in memory.
  if (size == 0 || size > archive::kLargestDeflated) return false;
  const std::string_view type = http::ContentTypeByExtension(name);
  // SVG is text and deflates well; it has to be tested before the loop, where "image/" would match
  // it.
  if (type.starts_with("image/svg")) return true;
  for (const std::string_view media : {"image/", "audio/", "video/", "font/", "application/zip",
                                       "application/gzip", "application/pdf"})
    if (type.starts_with(media)) return false;
  return true;
}

struct Totals {
  std::size_t files = 0, folders = 0;
  std::uint64_t bytes = 0;
};

// Adds one file: deflated when that saves more than a sixteenth, else stored. The bytes are read
// twice, for the checksum the header needs first and then to copy them, and must agree.
Result<> addFile(archive::ZipWriter& zip, platform::FileReplacement& out, const Item& item) {
  Result<platform::OpenedFile> opened = platform::OpenForReading(item.path);
  if (!opened) return unreadable(item.path, opened.error());
  // Taken from the open file, so the checks below compare against the file being read and not
  // against the earlier listing.
  const std::uint64_t size = static_cast<std::uint64_t>(opened->status.size);
  const Failure changed = Failed("cannot read " + item.path + ": it changed while it was packed");
  // Starts out as a stored entry, with both sizes equal and a checksum of 0, which is already
  // right for an empty file; the branches below fill in the rest.
  archive::Entry entry{item.name, false, false, 0, size, size, 0, item.modified};

  if (worthDeflating(item.name, size)) {
    const std::string bytes = platform::ReadAt(opened->handle, size, 0);
    if (bytes.size() != size) return changed;
    entry.crc = archive::Crc32(0, bytes);
    const std::string deflated = archive::Deflate(bytes);
    // For 1600 bytes the limit is 1600 - 100 = 1500, so 1499 deflated bytes pay and 1500 do not.
    // Below 16 bytes the division gives 0 and a single byte saved is enough.
    const bool pays = deflated.size() < size - size / 16;
    entry.deflated = pays;
    entry.compressedSize = pays ? deflated.size() : size;
    // The checksum was taken from the very bytes still in memory, so this branch needs no second
    // reading.
    return zip.Add(entry, [&] { return out.Append(pays ? deflated : bytes); });
  }
  for (std::uint64_t done = 0; done < size; done += kPiece) {
    const std::string piece = platform::ReadAt(opened->handle, std::min(kPiece, size - done),
                                               static_cast<std::int64_t>(done));
    // A short piece means the file shrank. A file of 2.5 MiB is expected to give pieces of 1, 1
    // and 0.5 MiB.
    if (piece.size() != std::min(kPiece, size - done)) return changed;
    entry.crc = archive::Crc32(entry.crc, piece);
  }
  return zip.Add(entry, [&]() -> Result<> {
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < size; done += kPiece) {
      const std::string piece = platform::ReadAt(opened->handle, std::min(kPiece, size - done),
                                                 static_cast<std::int64_t>(done));
      if (piece.size() != std::min(kPiece, size - done)) return changed;
      crc = archive::Crc32(crc, piece);
      if (Result<> written = out.Append(piece); !written) return written;
    }
    // The bytes are already in the output by now, but the failure makes pack return before Commit.
    // It catches a file rewritten at the same length between the two readings, which the size
    // checks cannot see.
    if (crc != entry.crc) return changed;
    return {};
  });
}

// This launcher's own program, without an application it may carry already: only the bytes
// before that application are read, as it may be far larger than the launcher.
Result<std::string> launcherProgram() {
  const std::string path = platform::ExecutablePath();
  Result<platform::OpenedFile> opened = platform::OpenForReading(path);
  if (!opened) return unreadable(path, opened.error());
  const archive::ArchivePlace carried = archive::ThisProgramsArchive();
  // The application starts where the launcher ends, so its start is the launcher's length: with
  // one starting at 5,000,000 in a file of 90,000,000 bytes, 5,000,000 are read. The minimum keeps
  // the length within the file.
  const std::uint64_t size = static_cast<std::uint64_t>(
      carried.Empty() ? opened->status.size : std::min(carried.start, opened->status.size));
  std::string program;
  program.reserve(size);
  while (program.size() < size) {
    const std::string piece =
        platform::ReadAt(opened->handle, std::min(kPiece, size - program.size()),
                         static_cast<std::int64_t>(program.size()));
    // A piece may be short, as the loop asks again from where it stopped; an empty one has to end
    // it, or it would never finish.
    if (piece.empty()) return Failed("cannot read " + path + ": it ended while it was read");
    program += piece;
  }
  return program;
}

// The archive as the packed program will read it at its start: its directory and every entry's
// local header, read back from what was written.
Result<> readsBack(const platform::FileReplacement& out, const archive::ArchivePlace& place) {
  const auto read = [&out](std::int64_t offset, std::size_t size) {
    return out.ReadBack(offset, size);
  };
  const Result<archive::Directory> directory = archive::ReadDirectory(read, place.start, place.end);
  if (!directory) return directory.error();
  // The offsets themselves are not needed: what counts is that each local header can be read and
  // gives one.
  for (const archive::Entry& entry : directory->entries)
    if (const Result<std::uint64_t> data = archive::DataOffset(read, *directory, entry); !data)
      return data.error();
  return {};
}

// The header checksum of the whole written program, the application it carries included.
Result<> setChecksum(platform::FileReplacement& out) {
  // The place is looked for in the first 4096 bytes; a program without one is left as it is, which
  // counts as success.
  const std::optional<std::size_t> at = ImageChecksumOffset(out.ReadBack(0, 4096));
  if (!at) return {};
  const std::uint32_t sum = ImageChecksum(
      [&](std::uint64_t offset, std::size_t size) {
        return out.ReadBack(static_cast<std::int64_t>(offset), size);
      },
      static_cast<std::uint64_t>(out.Size()), *at);
  // Lowest byte first, whatever the machine's own order: 0x11223344 is written as 44 33 22 11.
  const char bytes[4] = {static_cast<char>(sum), static_cast<char>(sum >> 8),
                         static_cast<char>(sum >> 16), static_cast<char>(sum >> 24)};
  return out.WriteAt(std::string_view(bytes, 4), static_cast<std::int64_t>(*at));
}

std::string withThousands(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5, giving 1,234,567. The test for i > 0 keeps 123456 from starting with a
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

Result<std::string> pack(const std::string& folder, const std::string& output,
                         const PackedIdentity& settings) {
  const Result<platform::FileStatus> root = platform::Stat(folder);
  if (!root || root->kind != platform::EntryKind::Directory)
    return Failed("no folder at " + folder);
  const std::string index = platform::JoinPath({folder, "index.html"});
  if (const Result<platform::FileStatus> page = platform::Stat(index);
      !page || page->kind != platform::EntryKind::File)
    return Failed("no index.html in " + folder);
  std::vector<Item> items;
  // The packed folder itself starts the chain, so a link straight back to it is refused as well.
  std::vector<platform::FileVersion> parents{root->version};
  if (Result<> collected = collect(folder, "", parents, items); !collected)
    return collected.error();
  const Result<std::vector<platform::ProgramResource>> identity =
      identityOf(folder, output, settings);
  if (!identity) return identity.error();

  Result<std::string> program = launcherProgram();
  if (!program) return program.error();
  if constexpr (platform::kWindows) {
    // This has to come before the mark is searched for and the program's size is used, because
    // both must describe the bytes that are finally written.
    program = platform::ReplaceProgramResources(UnsignedProgram(std::move(*program)), *identity);
    if (!program) return Failed("cannot write " + output + ": " + program.error().Message());
  }
  const std::optional<std::size_t> mark = archive::FindMark(*program);
  if (!mark) return Failed("this launcher's program file has no place to name an application");
  Totals totals;
  // An upper limit for the finished file: the program, the archive's end and the most each entry
  // can take. Testing it here refuses an application that is too large before anything is written.
  std::uint64_t bound = program->size() + archive::ZipWriter::EndBytes();
  for (const Item& item : items) {
    ++(item.isDirectory ? totals.folders : totals.files);
    totals.bytes += static_cast<std::uint64_t>(item.size);
    bound +=
        archive::ZipWriter::MostBytesOf(item.name.size(), static_cast<std::uint64_t>(item.size));
  }
  if (items.size() > archive::ZipWriter::kMostEntries || bound > archive::ZipWriter::kLargestFile)
    return Failed("the application is too large to pack: " + withThousands(items.size()) +
                  " files and folders of " + withThousands(totals.bytes) +
                  " bytes; a packed program holds at most " +
                  withThousands(archive::ZipWriter::kMostEntries) +
                  " files and folders and ends below 4 GiB");

  Result<platform::FileReplacement> out =
      platform::FileReplacement::Begin(output, ".velmora-pack-", platform::Access::Executable);
  if (!out) return Failed("cannot write " + output + ": " + out.error().system.Message());
  // A failure with a system code is reported as trouble writing the output; one without, such as
  // addFile's own wording about a changed file, passes through unchanged.
  const auto written = [&](Result<> step) -> Result<> {
    if (step || step.error().system.code == 0) return step;
    return Failed("cannot write " + output + ": " + step.error().system.Message());
  };
  // The program goes first and unchanged in length, which is why its size serves below as the
  // archive's start.
  if (Result<> step = written(out->Append(*program)); !step) return step.error();
  archive::ZipWriter zip(*out);
  for (const Item& item : items) {
    // A folder is an entry without data: its sizes and checksum are 0 and its writing step adds
    // nothing.
    Result<> step = item.isDirectory ? zip.Add({item.name, true, false, 0, 0, 0, 0, item.modified},
                                               [] { return Result<>(); })
                                     : addFile(zip, *out, item);
    if (Result<> done = written(std::move(step)); !done) return done.error();
  }
  if (Result<> step = written(zip.Finish()); !step) return step.error();
  const std::int64_t archiveBytes = out->Size() - static_cast<std::int64_t>(program->size());
  // With a program of 5,000,000 bytes and an archive of 2,000,000 this is 5,000,000 to 7,000,000.
  // It can be known only after Finish has written the archive's directory.
  archive::ArchivePlace place{static_cast<std::int64_t>(program->size()), out->Size()};
  // The mark lies within the program's bytes, so this overwrites them in place. It is written
  // again below, once the digest is known.
  if (Result<> step = written(out->WriteAt(archive::MarkNaming(place), *mark)); !step)
    return step.error();
  if (Result<> sound = readsBack(*out, place); !sound)
    return Failed("the packed program would not start: " + sound.error().Message());
  // The digest last, of everything written before it: the packed program checks itself by it.
  const std::optional<std::uint32_t> digest = ProgramDigest(
      [&](std::int64_t offset, std::size_t size) { return out->ReadBack(offset, size); }, place);
  if (!digest) return Failed("the packed program would not start: it does not read back whole");
  place.digest = *digest;
  if (Result<> step = written(out->WriteAt(archive::MarkNaming(place), *mark)); !step)
    return step.error();
  // Comes after the last write of the mark, because the checksum covers the mark too and any later
  // change would make it wrong.
  if (platform::kWindows) {
    if (Result<> step = written(setChecksum(*out)); !step) return step.error();
  }
  const std::int64_t outputBytes = out->Size();
  // The last step that can fail; each return above leaves the replacement uncommitted.
  if (Result<> step = written(out->Commit()); !step) return step.error();
  // The packed folder itself is not counted, so one that holds nothing but index.html reports 1
  // files in 0 folders.
  return "packed " + folder + " into " + output + ": " + withThousands(totals.files) +
         " files in " + withThousands(totals.folders) + " folders, " + withThousands(totals.bytes) +
         " bytes; " + withThousands(archiveBytes) + " bytes packed; the program is " +
         withThousands(outputBytes) + " bytes\n";
}

}  // namespace

int PackApplication(const std::string& folder, const std::string& output,
                    const PackedIdentity& settings) {
  const Result<std::string> packed = pack(folder, output, settings);
  if (!packed) {
    platform::PrintError("velmora --pack: " + packed.error().Message() + "\n");
    return 1;
  }
  platform::PrintOut(*packed);
  return 0;
}

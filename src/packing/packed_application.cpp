/*
 * Finds the archive place named in the running program, checks the program's digest, and only then
 * reads the archive's directory from the same open file. The result is a source that takes over
 * the file handle and the directory.
 */
#include "packing/packed_application.hpp"

#include "archive/program_mark.hpp"
#include "packing/program_digest.hpp"
#include "platform/platform.hpp"

std::string DamagedProgramNotice() {
  return "This program file is damaged. Get a fresh copy of " +
         platform::FileNamePart(platform::ExecutablePath()) + ".";
}

std::shared_ptr<const http::ArchiveSource> OpenPackedApplication() {
  const archive::ArchivePlace place = archive::ThisProgramsArchive();
  if (place.Empty()) return nullptr;
  const std::string path = platform::ExecutablePath();
  // Relies on EndProcess not returning: the lines after each check use the value whose absence is
  // reported here. The exact reason goes to the log, while the user sees the plain notice.
  const auto damaged = [&](const std::string& why) {
    const std::string notice = DamagedProgramNotice();
    platform::PrintError(notice + "\n");
    platform::LogLine(path + ": " + why);
    platform::ShowError(platform::FileNamePart(path), notice);
    platform::EndProcess(1);
  };
  platform::Result<platform::OpenedFile> program = platform::OpenForReading(path);
  if (!program) damaged(program.error().Message());
  // Refers to the open file, so it must not be called after the handle is moved out below.
  const auto read = [&](std::int64_t offset, std::size_t size) {
    return platform::ReadAt(program->handle, size, offset);
  };
  const std::optional<std::uint32_t> digest = ProgramDigest(read, place);
  if (!digest) damaged("it ends before the application packed into it does");
  if (*digest != place.digest)
    damaged("its bytes are not those it was packed with (their digest differs)");
  platform::Result<archive::Directory> directory =
      archive::ReadDirectory(read, place.start, place.end);
  if (!directory) damaged(directory.error().Message());
  return std::make_shared<const http::ArchiveSource>(std::move(program->handle),
                                                     std::move(*directory), DamagedProgramNotice());
}

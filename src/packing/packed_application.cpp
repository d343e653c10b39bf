#include "packing/packed_application.hpp"

#include "archive/program_mark.hpp"
#include "platform/platform.hpp"

std::shared_ptr<const http::ArchiveSource> OpenPackedApplication() {
  const archive::ArchivePlace place = archive::ThisProgramsArchive();
  if (place.Empty()) return nullptr;
  const std::string path = platform::ExecutablePath();
  const auto damaged = [&](const std::string& why) {
    platform::PrintError("velmora: the application packed into " + path +
                         " is damaged and cannot be served: " + why + "\n");
    platform::EndProcess(1);
  };
  platform::Result<platform::OpenedFile> program = platform::OpenForReading(path);
  if (!program) damaged(program.error().Message());
  const auto read = [&](std::int64_t offset, std::size_t size) {
    return platform::ReadAt(program->handle, size, offset);
  };
  platform::Result<archive::Directory> directory =
      archive::ReadDirectory(read, place.start, place.end);
  if (!directory) damaged(directory.error().Message());
  return std::make_shared<const http::ArchiveSource>(std::move(program->handle),
                                                     std::move(*directory));
}

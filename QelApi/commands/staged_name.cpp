#include "commands/staged_name.h"

#include "commands/spelled_files.h"

namespace qel {

namespace {

// Where the file name of a path starts: after its last '/'.
std::size_t fileNameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string stagingFolderPath() { return "/proc/self/fd/" + std::to_string(kStagingFolderDescriptor) + "/"; }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string stagedOutputName(std::string_view output) {
  const std::string_view path = fileBehindFFmpegPath(output);
  return "file:" + stagingFolderPath() + std::string(path.substr(fileNameStart(path)));
}

std::string withOutputNames(std::string line, std::string_view output) {
  const std::string folder = stagingFolderPath();
  if (line.find(folder) == std::string::npos) return line;
  const std::string_view path = fileBehindFFmpegPath(output);
  replaceAll(line, stagedOutputName(output), output);
  // A frame of a sequence, as the picture writer names it ("file:" kept) or
  // as a message gives the path alone.
  const std::string_view spelledFolder = output.substr(0, output.size() - path.size() + fileNameStart(path));
  replaceAll(line, "file:" + folder, spelledFolder);
  replaceAll(line, folder, path.substr(0, fileNameStart(path)));
  return line;
}

}  // namespace qel

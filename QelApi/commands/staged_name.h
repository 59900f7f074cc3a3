// Where a command writes its output until it has succeeded: a private folder
// beside the output, and the name ffmpeg is given for the file in it. The
// engine makes the folder and moves the result into place
// (engine/staged_output.h); the write guard needs the name's length before
// anything runs, because ffmpeg's picture writer cuts a longer name than it
// holds without a word (allowed_outputs.h).
//
// ffmpeg reaches the folder through a descriptor it inherits, never through
// the folder's name: others who may write the output's folder may rename the
// private folder and put a link at its name, and ffmpeg would then write
// where the link leads. The name it is given is "file:/proc/self/fd/3/" and
// the output's file name, the same few bytes longer than the file name
// whatever the output's folder.
//
// Thread safety: free functions over their arguments.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The private folder's name, as mkdtemp takes it: "qel-" and six characters.
inline constexpr std::string_view kStagingFolderName = "qel-XXXXXX";

// The descriptor under which ffmpeg holds the private folder.
inline constexpr int kStagingFolderDescriptor = 3;

// The name ffmpeg is given for `output` (as a command spells it, a "file:"
// prefix allowed) written in the private folder that it holds as descriptor
// kStagingFolderDescriptor: "file:", so that ffmpeg opens exactly that file,
// "/proc/self/fd/3/" and the output's file name.
std::string stagedOutputName(std::string_view output);

// `line`, a line ffmpeg printed while it wrote `output` staged, with the
// names in the private folder given back as the user's: the staged name
// becomes `output` as spelled, and any other file in the folder (a frame of a
// sequence) the output's folder and that file's name. Messages name the
// user's files, never a descriptor.
std::string withOutputNames(std::string line, std::string_view output);

}  // namespace qel

// Whole-file reads and writes by native path.
//
// An output is written whole or not at all: its bytes go to a file without a name (or, where
// the file system has none, to a hidden file) in the output's folder, which is linked under a
// short hidden name of its own, ".chengyi-<pid>-<n>.part", and then renamed over the output in
// one step. The writer holds a lock on that file from before it has a name until it has been
// renamed, so a file of that pattern whose lock is free was left by a writer that no longer
// runs (a program killed between the two steps); RemoveAbandonedTemporaryFiles removes those.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/native_path.h"
#include "text/types.h"

// What reading an input gave: its bytes, or the system's error number (errno) when it could
// not be read.
struct InputRead {
    std::optional<Bytes> content;  // nullopt when the file could not be read
    int error = 0;                 // errno of the failure; EISDIR for a folder, ENOENT if gone
};

// Every byte of the regular file at `path`. A folder, a missing file or one that cannot be
// opened or read gives no content; an existing file of 0 bytes gives empty content.
InputRead ReadInputFile(const NativePath& path);

// Every byte of the file at `path`; empty when it is missing, empty or cannot be read.
Bytes ReadWholeFile(const NativePath& path);

// Writes `bytes` to the file at `path`, creating it or replacing it whole (see above), so that
// a failure or the end of the program part-way never leaves a cut or emptied file behind;
// nothing is committed after ReleaseGlobals (CommitUnlessReleased). 0 when written, else the
// errno of the step that failed (ECANCELED when the values had been released).
int WriteOutputFile(const NativePath& path, std::string_view bytes);

// WriteOutputFile of `bytes`; false when nothing was written.
bool WriteWholeFile(const NativePath& path, const Bytes& bytes);

// True when `name` (a name without folder) has the pattern of the hidden files above.
bool IsTemporaryOutputName(std::string_view name);

// Removes from `folder` the hidden files of the pattern above that no running writer holds:
// regular files of this user that a writer killed part-way left behind. Files of this process,
// files whose lock is held and every other name are left alone. Returns how many it removed.
int RemoveAbandonedTemporaryFiles(const NativePath& folder);

// The inputs among `files` that lie in `folder` (the same folder, however named: symlinks and
// "." resolved), either by their own name or, for a symlink, by the file it leads to: an output
// written into `folder` under the input's name would replace them.
std::vector<NativePath> InputsInFolder(const std::vector<NativePath>& files,
                                       const NativePath& folder);

// True when `folder` holds a regular file of the name of `input` that was modified after
// `input` was: the output of an earlier batch, which need not be made again.
bool HasNewerOutput(const NativePath& input, const NativePath& folder);

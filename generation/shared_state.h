// The two values that the batch buttons share: the save directory and the imported files.
//
// Only the window's thread replaces them; batch workers read them on their own threads. Every
// read returns a copy taken under a lock that a replacement also takes, so a read never sees a
// value half replaced or released. After ReleaseGlobals every read gives the empty value, and
// no output is committed any more.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/native_path.h"
#include "text/types.h"

// The GBK form of a native path; a character that GBK lacks becomes "?".
Text PathText(const NativePath& path);

// Gives both values their start-up state: no save directory and an empty list of files,
// open for reading, replacing and committing.
void InitGlobals();

// Releases both values at program end. It does not wait for workers: a worker that reads
// afterwards finds them empty, and an output whose commit has not begun is never committed.
void ReleaseGlobals();

// A copy of the save directory; empty when none is chosen.
NativePath SaveDirectory();
void SetSaveDirectory(NativePath directory);

// The number of imported files.
std::size_t ImportedFileCount();
// A copy of imported file `index` (1-based); nullopt when the index lies outside the list.
std::optional<NativePath> ImportedFile(int index);
// A copy of the whole list.
std::vector<NativePath> ImportedFiles();
void SetImportedFiles(std::vector<NativePath> files);

// Runs `commit` unless the values have been released, and keeps ReleaseGlobals from
// completing while it runs. False when it did not run or returned false. Commits are short
// (a rename), so program end never waits long.
bool CommitUnlessReleased(const std::function<bool()>& commit);

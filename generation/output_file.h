// Whole-file reads and writes by native path.
#pragma once

#include "generation/shared_state.h"
#include "text/types.h"

// Every byte of the file at `path`; empty when it is missing, empty or cannot be read.
Bytes ReadWholeFile(const NativePath& path);

// Writes `bytes` to the file at `path`, creating it or replacing it whole: the bytes go to an
// unnamed file in the same folder that takes the name only once it is complete (through
// CommitUnlessReleased), so that a failure or the end of the program part-way never leaves a
// cut or emptied file behind. False when nothing was written.
bool WriteWholeFile(const NativePath& path, const Bytes& bytes);

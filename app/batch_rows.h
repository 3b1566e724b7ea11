// The files of the batch that the window shows, one row each, kept from the pool's outcomes
// and live states: plain functions over plain values, so that the window and the list of
// files only show them.
#pragma once

#include <vector>

#include "base/native_path.h"
#include "generation/upload_job.h"
#include "generation/upload_pool.h"

// One file of a batch as the list shows it.
struct BatchFileRow {
    NativePath input;
    FileState state = FileState::Waiting;
    Failure failure;  // why it has no output, once it has ended without one
};

// One row per job, in the jobs' order: a job that is skipped (its output is there already) as
// Skipped with OutputExists, every other one as Waiting.
std::vector<BatchFileRow> RowsOf(std::vector<UploadJob> jobs);

// Gives each outcome of batch `batch` to its row (state and failure); outcomes of other
// batches and of no row are left out.
void TakeOutcomes(std::vector<BatchFileRow>& rows, int batch, std::vector<FileOutcome> outcomes);

// The rows whose file is on its way in `states` (the pool's, in the batch's order) show where
// it stands now; the ended ones keep their outcome.
void ShowLiveStates(std::vector<BatchFileRow>& rows, const std::vector<FileState>& states);

// True when no row is on its way any more.
bool AllEnded(const std::vector<BatchFileRow>& rows);

// True for a file that ended without an output and can be run again: failed or unprocessed.
bool NeedsAgain(FileState state);

// The files of `rows` that need running again, in the rows' order.
std::vector<NativePath> FilesToRunAgain(const std::vector<BatchFileRow>& rows);

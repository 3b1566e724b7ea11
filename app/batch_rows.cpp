/*
 * Builds and updates the rows that the batch list shows. Rows are matched to outcomes and live
 * states by position, so both must follow the jobs' order. Finished outcomes are written by
 * TakeOutcomes. Live states only overwrite rows whose state is still on its way, so a finished
 * outcome is not replaced by a later live state.
 */
#include "app/batch_rows.h"

#include <algorithm>
#include <utility>

std::vector<BatchFileRow> RowsOf(std::vector<UploadJob> jobs) {
    std::vector<BatchFileRow> rows;
    rows.reserve(jobs.size());
    for (UploadJob& job : jobs) {
        BatchFileRow row;
        row.input = std::move(job.input);
        row.state = job.skip ? FileState::Skipped : FileState::Waiting;
        if (job.skip) row.failure.kind = FailureKind::OutputExists;
        rows.push_back(std::move(row));
    }
    return rows;
}

void TakeOutcomes(std::vector<BatchFileRow>& rows, int batch, std::vector<FileOutcome> outcomes) {
    for (FileOutcome& outcome : outcomes) {
        // Outcomes from an older batch number, or with an index past the rows, are dropped.
        if (outcome.batch != batch || outcome.index >= rows.size()) continue;
        BatchFileRow& row = rows[outcome.index];
        row.state = outcome.state;
        row.failure = std::move(outcome.failure);
    }
}

void ShowLiveStates(std::vector<BatchFileRow>& rows, const std::vector<FileState>& states) {
    for (std::size_t i = 0; i < states.size() && i < rows.size(); ++i) {
        // An ended state here is ignored, so the row keeps the failure that TakeOutcomes gave it.
        if (OnTheWay(states[i])) rows[i].state = states[i];
    }
}

// An empty list counts as ended.
bool AllEnded(const std::vector<BatchFileRow>& rows) {
    return std::none_of(rows.begin(), rows.end(),
                        [](const BatchFileRow& row) { return OnTheWay(row.state); });
}

bool NeedsAgain(FileState state) {
    return state == FileState::Failed || state == FileState::Unprocessed;
}

std::vector<NativePath> FilesToRunAgain(const std::vector<BatchFileRow>& rows) {
    std::vector<NativePath> files;
    for (const BatchFileRow& row : rows) {
        if (NeedsAgain(row.state)) files.push_back(row.input);
    }
    return files;
}

// The rows of the batch that the window shows, kept from the pool's outcomes and live states:
// no window, no toolkit.
#include "app/batch_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using State = FileState;

// The rows' states, in their order.
std::vector<State> StatesOf(const std::vector<BatchFileRow>& rows) {
    // Copies each row's state in row order, so that a case's expected states compare as one vector
    // in a single EXPECT_EQ.
    std::vector<State> states;
    for (const BatchFileRow& row : rows) states.push_back(row.state);
    return states;
}

// Rows of the files "0", "1", ... in the given states.
std::vector<BatchFileRow> RowsIn(const std::vector<State>& states) {
    std::vector<BatchFileRow> rows;
    for (const State state : states) {
        BatchFileRow row;
        // Naming each row by its index as text makes row i the file "i": three rows are "0", "1"
        // and "2", the names that FilesToRunAgain must give back.
        row.input = std::to_string(rows.size());
        row.state = state;
        rows.push_back(row);
    }
    return rows;
}

FileOutcome OutcomeOf(int batch, std::size_t index, State state, FailureKind kind) {
    // Only batch, index, state and failure kind are set; every other field of the outcome keeps
    // its default.
    FileOutcome outcome;
    outcome.batch = batch;
    outcome.index = index;
    outcome.state = state;
    outcome.failure.kind = kind;
    return outcome;
}

TEST(BatchRows, AJobsRowWaitsUnlessItsOutputIsThereAlready) {
    struct Case {
        const char* name;
        UploadJob job;
        State state;
        FailureKind failure;
    };
    // A job whose third field is false gives a Waiting row with no failure; one whose third field
    // is true gives a Skipped row with OutputExists.
    const std::vector<Case> cases = {
        {"to be sent", {"in/a.txt", "out", false}, State::Waiting, FailureKind::None},
        {"skipped", {"in/b.txt", "out", true}, State::Skipped, FailureKind::OutputExists},
    };
    std::vector<UploadJob> jobs;
    for (const Case& c : cases) jobs.push_back(c.job);
    const std::vector<BatchFileRow> rows = RowsOf(jobs);
    // RowsOf gives one row per job, in the jobs' order, which the index-by-index checks below rely
    // on.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(rows[i].input, c.job.input) << c.name;
        EXPECT_EQ(rows[i].state, c.state) << c.name;
        EXPECT_EQ(rows[i].failure.kind, c.failure) << c.name;
    }
    EXPECT_TRUE(RowsOf({}).empty());
}

// Outcomes of the batch shown end their rows; those of another batch, or of a row that is not
// there, change nothing.
TEST(BatchRows, OnlyTheShownBatchsOutcomesEndItsRows) {
    const int shown = 4;
    struct Case {
        const char* name;
        std::vector<FileOutcome> outcomes;
        std::vector<State> states;
        FailureKind secondFailure;
    };
    // In "its own" the outcomes name rows 1 and 0 out of order, so rows are matched by index, and
    // row 2 stays Uploading for want of one; batch 3 is not the shown batch 4 and index 3 lies
    // past the three rows, so both leave every row as it was.
    const std::vector<Case> cases = {
        {"its own",
         {OutcomeOf(shown, 1, State::Failed, FailureKind::CannotConnect),
          OutcomeOf(shown, 0, State::Written, FailureKind::None)},
         {State::Written, State::Failed, State::Uploading},
         FailureKind::CannotConnect},
        {"an earlier batch's",
         {OutcomeOf(shown - 1, 1, State::Failed, FailureKind::Stopped)},
         {State::Waiting, State::Waiting, State::Uploading},
         FailureKind::None},
        {"of no row",
         {OutcomeOf(shown, 3, State::Written, FailureKind::None)},
         {State::Waiting, State::Waiting, State::Uploading},
         FailureKind::None},
    };
    for (const Case& c : cases) {
        // Fresh rows for each case keep one case's outcomes from reaching the next.
        std::vector<BatchFileRow> rows = RowsIn({State::Waiting, State::Waiting, State::Uploading});
        TakeOutcomes(rows, shown, c.outcomes);
        EXPECT_EQ(StatesOf(rows), c.states) << c.name;
        EXPECT_EQ(rows[1].failure.kind, c.secondFailure) << c.name;
    }
}

// A file on its way shows where it stands now; one that the pool has ended keeps its row as it
// is until its outcome is taken, so that the row never ends without its reason.
TEST(BatchRows, LiveStatesShowOnlyTheFilesOnTheirWay) {
    struct Case {
        const char* name;
        std::vector<State> rows;
        std::vector<State> pool;
        std::vector<State> shown;
    };
    // A pool state copies onto its row only while it is itself on its way: Written or Failed from
    // the pool leaves Uploading and Retrying as they are. A pool state past the last row is
    // dropped, and a row past the last pool state keeps its own.
    const std::vector<Case> cases = {
        {"on their way",
         {State::Waiting, State::Waiting, State::Uploading},
         {State::Uploading, State::Retrying, State::Waiting},
         {State::Uploading, State::Retrying, State::Waiting}},
        {"ended in the pool, outcome not taken yet",
         {State::Uploading, State::Retrying},
         {State::Written, State::Failed},
         {State::Uploading, State::Retrying}},
        {"outcome taken",
         {State::Written, State::Unprocessed},
         {State::Written, State::Unprocessed},
         {State::Written, State::Unprocessed}},
        {"fewer states than rows",
         {State::Waiting, State::Waiting},
         {State::Uploading},
         {State::Uploading, State::Waiting}},
        {"more states than rows",
         {State::Waiting},
         {State::Retrying, State::Uploading},
         {State::Retrying}},
    };
    for (const Case& c : cases) {
        std::vector<BatchFileRow> rows = RowsIn(c.rows);
        ShowLiveStates(rows, c.pool);
        EXPECT_EQ(StatesOf(rows), c.shown) << c.name;
    }
}

TEST(BatchRows, TheRowsHaveEndedWhenNoneIsOnItsWay) {
    struct Case {
        const char* name;
        std::vector<State> rows;
        bool ended;
    };
    // No rows count as ended; one row Waiting, Uploading or Retrying among final ones keeps
    // AllEnded false.
    const std::vector<Case> cases = {
        {"no rows", {}, true},
        {"every final state",
         {State::Written, State::Failed, State::Skipped, State::Unprocessed},
         true},
        {"one waiting", {State::Written, State::Waiting}, false},
        {"one uploading", {State::Uploading, State::Failed}, false},
        {"one retrying", {State::Skipped, State::Retrying, State::Unprocessed}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(AllEnded(RowsIn(c.rows)), c.ended) << c.name;
}

// The failed and unprocessed files, and only they, are run again, in the batch's order.
TEST(BatchRows, FailedAndUnprocessedFilesRunAgain) {
    struct Case {
        State state;
        bool again;
    };
    // Of the seven states listed, only Failed and Unprocessed are run again.
    const std::vector<Case> cases = {
        {State::Waiting, false},    {State::Uploading, false}, {State::Retrying, false},
        {State::Written, false},    {State::Failed, true},     {State::Skipped, false},
        {State::Unprocessed, true},
    };
    std::vector<State> states;
    std::vector<NativePath> again;
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsAgain(c.state), c.again) << static_cast<int>(c.state);
        // The name pushed is the row's index before its state is added, so Failed at index 4 and
        // Unprocessed at index 6 give the expected list "4", "6".
        if (c.again) again.push_back(std::to_string(states.size()));
        states.push_back(c.state);
    }
    // Compared as a vector, the result must hold exactly those names in row order.
    EXPECT_EQ(FilesToRunAgain(RowsIn(states)), again);
}

}  // namespace

#include "generation/shared_state.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/no_destructor.h"
#include "text/codepage.h"

namespace {

struct SharedState {
    std::mutex mutex;  // guards every field below
    NativePath saveDirectory;
    std::vector<NativePath> importedFiles;
    bool released = false;
    // Held shared by each commit and exclusively by ReleaseGlobals, so that program end never
    // lands between the start and the end of a commit.
    std::shared_mutex commitGate;
    bool commitsClosed = false;  // guarded by commitGate
};

// The state is never destroyed: workers that are still running when the process ends must
// not find it torn down under them.
SharedState& State() {
    static base::NoDestructor<SharedState> state;
    return *state;
}

}  // namespace

Text PathText(const NativePath& path) { return Utf8ToGbk(path); }

void InitGlobals() {
    SharedState& state = State();
    {
        std::unique_lock gate(state.commitGate);
        state.commitsClosed = false;
    }
    std::scoped_lock lock(state.mutex);
    state.released = false;
    state.saveDirectory.clear();
    state.importedFiles.clear();
}

void ReleaseGlobals() {
    SharedState& state = State();
    {
        std::unique_lock gate(state.commitGate);
        state.commitsClosed = true;
    }
    NativePath directory;
    std::vector<NativePath> files;
    {
        std::scoped_lock lock(state.mutex);
        state.released = true;
        directory.swap(state.saveDirectory);
        files.swap(state.importedFiles);
    }
    // The old values are freed here, outside the lock.
}

NativePath SaveDirectory() {
    SharedState& state = State();
    std::scoped_lock lock(state.mutex);
    return state.saveDirectory;
}

void SetSaveDirectory(NativePath directory) {
    SharedState& state = State();
    {
        std::scoped_lock lock(state.mutex);
        if (state.released) return;
        state.saveDirectory.swap(directory);
    }
    // `directory` now holds the old value, which is freed outside the lock.
}

std::size_t ImportedFileCount() {
    SharedState& state = State();
    std::scoped_lock lock(state.mutex);
    return state.importedFiles.size();
}

std::optional<NativePath> ImportedFile(int index) {
    SharedState& state = State();
    std::scoped_lock lock(state.mutex);
    if (index < 1 || static_cast<std::size_t>(index) > state.importedFiles.size()) {
        return std::nullopt;
    }
    return state.importedFiles[static_cast<std::size_t>(index) - 1];
}

std::vector<NativePath> ImportedFiles() {
    SharedState& state = State();
    std::scoped_lock lock(state.mutex);
    return state.importedFiles;
}

void SetImportedFiles(std::vector<NativePath> files) {
    SharedState& state = State();
    {
        std::scoped_lock lock(state.mutex);
        if (state.released) return;
        state.importedFiles.swap(files);
    }
}

bool CommitUnlessReleased(const std::function<bool()>& commit) {
    SharedState& state = State();
    std::shared_lock gate(state.commitGate);
    if (state.commitsClosed) return false;
    return commit();
}

// Whole-file reads and writes by native path.
//
// An output is written whole or not at all: its bytes go to a file without a name (or, where
// the file system has none, to a hidden file) in the output's folder, which is linked under a
// short hidden name of its own, ".chengyi-<pid>-<n>.part", and then renamed over the output in
// one step. The writer holds a lock on that file from before it has a name until it has been
// renamed, so a file of that pattern whose lock is free was left by a writer that no longer
// runs (a program killed between the two steps); RemoveAbandonedTemporaryFiles removes those.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/native_path.h"
#include "text/types.h"

// A file as the file system knows it, whatever the path that names it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry `path` names, a symbolic link itself rather than what it leads
// to; nullopt when it cannot be looked at.
std::optional<FileIdentity> EntryIdentity(const NativePath& path);

// What reading an input gave: its bytes, or the system's error number (errno) when it could
// not be read.
struct InputRead {
    std::optional<Bytes> content;  // nullopt when the file could not be read
    // errno of the failure; EISDIR for a folder, ENOENT if gone, EFBIG for a file over
    // base::kMaxInputBytes (which is not read at all)
    int error = 0;
    // The name no longer leads to the file that listing its folder found: another file, or a
    // symbolic link, took its place (error is then ESTALE).
    bool replaced = false;
    std::uint64_t size = 0;  // the file's size as the system told it
    // Its modification time as it was when the reading began: a change made while (or after)
    // it was read makes the file newer than this.
    std::timespec modified{};
};

// Every byte of the regular file at `path`, when it holds at most base::kMaxInputBytes. A
// folder, a missing file, one over that size or one that cannot be
// opened or read gives no content; an existing file of 0 bytes gives empty content.
//
// A file found by listing a folder is read with `listed`, the identity that the listing saw:
// its name is then opened without following a symbolic link, and must still lead to that
// same file (replaced otherwise), so that a link or another file put in its place after the
// listing is never read. A file named by the user (`listed` empty) is read through its link.
InputRead ReadInputFile(const NativePath& path,
                        const std::optional<FileIdentity>& listed = std::nullopt);

// Every byte of the file at `path`; empty when it is missing, empty or cannot be read.
Bytes ReadWholeFile(const NativePath& path);

// When the data of a written file is synced before it takes its name.
enum class DataSync {
    // Before it replaces an earlier file, so that a power cut never leaves a cut or empty file
    // where there was a whole one. A new file is made durable by the caller's SyncFileSystems
    // once it has written all it writes, which costs one sync instead of one per file.
    WhenReplacing,
    Always,
};

// Writes `bytes` to the file at `path`, creating it or replacing it whole (see above), so that
// a failure or the end of the program part-way never leaves a cut or emptied file behind; its
// data is synced as `sync` says, and every write, sync and close error is a failure. A file
// that replaces another keeps its mode and, where permitted, its group; a new one gets
// 0666 & ~umask. Nothing is committed after ReleaseGlobals (CommitUnlessReleased). 0 when
// written, else the errno of the step that failed (ECANCELED when the values had been
// released). With `modified`, the file gets that modification time before it takes its name
// (the time of the input it was made from, see HasNewerOutput).
int WriteOutputFile(const NativePath& path, std::string_view bytes,
                    DataSync sync = DataSync::WhenReplacing,
                    const std::optional<std::timespec>& modified = std::nullopt);

// Syncs the file systems that hold `folders`, each once (syncfs): the data of the files
// written there and their names survive a power cut from then on. A folder that no longer
// exists holds nothing to sync. 0 or the first errno.
int SyncFileSystems(const std::vector<NativePath>& folders);

// WriteOutputFile, then SyncFolder of the file's folder: for a single file whose writer
// reports success only once it would survive a power cut.
int WriteDurableFile(const NativePath& path, std::string_view bytes);

// Removes every hidden file that a writer of this process has linked and not yet renamed, and
// makes every later writer give up before it links one (ECANCELED): at program end, after
// ReleaseGlobals, so that a polite end leaves no hidden file behind.
void RemovePendingOutputs();

// Replaces the calls that make a written file durable (fdatasync), close it and sync a file
// system (syncfs), so that tests can make them fail; null restores the system's.
void SetFileSyncCallsForTesting(int (*dataSync)(int), int (*close)(int), int (*syncFs)(int));

// Makes the names in `folder` durable: fsync of the folder, so that outputs renamed into it
// survive a power cut. 0 or the errno of the failure.
int SyncFolder(const NativePath& folder);

// WriteDurableFile of `bytes`; false when nothing was written.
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

// True when `folder` holds a regular file of the name of `input`, other than `input` itself,
// that was modified after `input` was or at the same time: the output of an earlier batch,
// which need not be made again. A batch gives each output the modification time that its
// input had when it was read (WriteOutputFile's `modified`), so an input changed after it
// was read, even while its upload was under way, is newer than its output and is sent again;
// an output of an older program, stamped when it was written, counts as before.
bool HasNewerOutput(const NativePath& input, const NativePath& folder);

// HasNewerOutput of each of `inputs`: the folder is listed once, so that only the inputs whose
// name it holds are looked at.
std::vector<bool> NewerOutputs(const std::vector<NativePath>& inputs, const NativePath& folder);

// What the tool reads: the files that the batch's arguments name, and the article of rewrite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"
#include "generation/output_file.h"
#include "generation/shared_state.h"
#include "text/types.h"

struct InputFile {
    NativePath path;
    // Its folder below the folder named on the command line ("a/b"); empty for a file directly
    // in it or named itself.
    NativePath subfolder;
    // For a file found by listing a folder, the file the listing saw; empty for a file named
    // itself, which is read through its link.
    std::optional<FileIdentity> listed;
};

struct InputList {
    std::vector<InputFile> files;
    int skippedSubfolders = 0;  // without `recursive`: subfolders of the folders named
    int skippedLinks = 0;       // symbolic links found in folders
    NativePath skippedOut;      // where listing met the output folder; empty when it did not
    std::string error;          // empty when every argument named a file or a folder
};

// The files that `arguments` name, in order: a file as given (through a symbolic link too); a
// folder as the regular files directly in it (and in its subfolders when `recursive`), sorted by
// name, hidden names (".name") and symbolic links left out, each with the identity the listing
// saw. A subfolder that is the folder
// `out` (the same device and inode, however named) is left out with all below it, so that a
// run never takes earlier outputs as inputs; a folder or file named in `arguments` is taken as
// named. A missing path, one that is neither file nor folder, or a folder that cannot be read
// is an error in `language`.
InputList ExpandInputs(const std::vector<std::string>& arguments, bool recursive, Language language,
                       const NativePath& out = {});

// The output paths that several inputs share, each reported once: their outputs would
// overwrite each other.
std::vector<NativePath> SharedOutputs(const std::vector<NativePath>& outputs);

// The article as the window's box would hold it: `bytes` read in `encoding` (a UTF-8 byte-order
// mark dropped), every line break ("\r\n", a lone "\r" or "\n") made "\r\n", in GBK.
Text ArticleFromBytes(const Bytes& bytes, Encoding encoding);

// A GBK text as the window's box would show it, in `encoding`: every line break made "\n".
Bytes BytesFromArticle(const Text& text, Encoding encoding);

// Every byte of standard input ("-") or of a file: 0, or the errno of why it cannot be read
// (EISDIR for a folder).
int ReadInput(const std::string& path, Bytes& bytes);

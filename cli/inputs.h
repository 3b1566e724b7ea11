// What the tool reads: the files that the batch's arguments name, and the article of rewrite.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "generation/shared_state.h"
#include "text/types.h"

struct InputList {
    std::vector<NativePath> files;
    std::string error;  // empty when every argument named a file or a folder
};

// The files that `arguments` name, in order: a file as given; a folder as the regular files
// directly in it (and in its subfolders when `recursive`), sorted by name, hidden names
// (".name") left out. A missing path, or one that is neither file nor folder, is an error.
InputList ExpandInputs(const std::vector<std::string>& arguments, bool recursive);

// The inputs whose file names another input has too, each reported once: their outputs in
// one folder would overwrite each other.
std::vector<std::string> SharedNames(const std::vector<NativePath>& files);

// The file name of `path`: what follows its last "/".
NativePath FileNameOf(const NativePath& path);

// The article as the window's box would hold it: `bytes` read in `encoding` (a UTF-8 byte-order
// mark dropped), every line break ("\r\n", a lone "\r" or "\n") made "\r\n", in GBK.
Text ArticleFromBytes(const Bytes& bytes, Encoding encoding);

// A GBK text as the window's box would show it, in `encoding`: every line break made "\n".
Bytes BytesFromArticle(const Text& text, Encoding encoding);

// Every byte of standard input ("-") or of a file; false when it cannot be read.
bool ReadInput(const std::string& path, Bytes& bytes);

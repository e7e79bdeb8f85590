#pragma once

#include "cli/CommandLine.h"

#include <string>

namespace tallyfold::cli {

// The completion script for shell, made from the option table that --help shows: bash (the
// function _tallyfold_count, for share/bash-completion/completions) or zsh (for a folder in
// $fpath, as _tallyfold-count).
std::string completionScript(Shell shell);

} // namespace tallyfold::cli
